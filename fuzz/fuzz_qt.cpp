// libFuzzer target over the Qt image plugin's handler, as QImageReader
// drives it: the input in a QBuffer, the pages counted, a clip rectangle
// and a scaled size of the input's choosing, each visited page read. Every
// message goes through Qt's logging, which the run collects. Whatever the
// bytes: a failed read said why, a picture is the clip's or the scaled size
// (else the page's), and a whole page whose rows ran past the data never
// reads without a word. Built against each Qt the plugin is built for:
// fuzz_qt (Qt 6) and fuzz_qt5 (Qt 5).
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QtGlobal>

#include <string>

#include "choices.h"
#include "host_fuzz.h"
#include "pcx_handler.h"

namespace {

int g_messages = 0;  // messages the handler logged

void collect(QtMsgType, const QMessageLogContext &, const QString &) { ++g_messages; }

// Whether the host layer reads page `page` as cut.
bool page_truncated(const uint8_t *data, size_t size, int page) {
    const FilterApi &api = host_fuzz_filter();
    OpenImage image{};
    std::string error;
    if (!image_open_memory(api, data, size, &image, &error)) return false;
    bool truncated = false;
    if (image_select(api, &image, page, &error)) {
        PageReading reading = read_whole_page(api, image);
        truncated = reading.delivered && reading.truncated;
    }
    image_close(api, &image);
    return truncated;
}

void read_page(PcxHandler *handler, Choices *choices, const uint8_t *data, size_t size) {
    QSize page = handler->option(QImageIOHandler::Size).toSize();
    if (page.isValid() &&
        static_cast<uint64_t>(page.width()) * static_cast<uint64_t>(page.height()) > kMaxDecodedPixels) {
        return;
    }
    QRect clip;
    if (page.isValid() && choices->flag()) {
        int w = page.width(), h = page.height();
        clip = QRect(static_cast<int>(choices->below(2 * w)) - w / 2,
                     static_cast<int>(choices->below(2 * h)) - h / 2,
                     1 + static_cast<int>(choices->below(w)), 1 + static_cast<int>(choices->below(h)));
    }
    QSize scaled;
    if (choices->small(4) == 1) {
        scaled = QSize(1 + static_cast<int>(choices->small(64)), 1 + static_cast<int>(choices->small(64)));
    }
    handler->setOption(QImageIOHandler::ClipRect, clip);
    handler->setOption(QImageIOHandler::ScaledSize, scaled);
    int before = g_messages;
    QImage picture;
    if (!handler->read(&picture)) {
        HOST_FUZZ_CHECK(g_messages > before);
        return;
    }
    HOST_FUZZ_CHECK(!picture.isNull());
    QSize expected = scaled.isValid() ? scaled : clip.isValid() ? clip.size() : page;
    HOST_FUZZ_CHECK(picture.size() == expected);
    if (g_messages == before && !clip.isValid()) {
        HOST_FUZZ_CHECK(!page_truncated(data, size, handler->currentImageNumber()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool installed = [] {
        qInstallMessageHandler(collect);
        return true;
    }();
    (void)installed;
    Choices choices{data, size};
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data),
                                               static_cast<int>(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    if (!PcxHandler::canRead(&buffer)) return 0;
    HOST_FUZZ_CHECK(buffer.pos() == 0);  // only peeked
    PcxHandler handler;
    handler.setDevice(&buffer);
    int before = g_messages;
    int pages = handler.imageCount();
    if (pages == 0) {
        HOST_FUZZ_CHECK(g_messages > before);
        return 0;
    }
    HOST_FUZZ_CHECK(pages >= 1 && pages <= kDcxMaxPages);
    read_page(&handler, &choices, data, size);
    for (uint32_t more = choices.small(3); more > 0; --more) {
        if (!handler.jumpToImage(static_cast<int>(choices.below(static_cast<uint32_t>(pages))))) continue;
        read_page(&handler, &choices, data, size);
    }
    return 0;
}
