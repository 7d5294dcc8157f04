// The handler's work for QImageReader: content detection, the pages of a
// DCX, the options answered from a page's header, and reading a page (or a
// clip of it) through page_image. Failures are logged in the category
// tspcx.imageformats with the filter's message; QImageReader itself says
// only that the data could not be read.
#include "pcx_handler.h"

#include <QFile>
#include <QFileDevice>
#include <QLoggingCategory>
#include <QVariant>

#include <cstring>

#include "dib.h"
#include "page_image.h"
#include "pcx_format.h"

namespace {

Q_LOGGING_CATEGORY(lcPcx, "tspcx.imageformats")

// The filter's stream positions are 32-bit; TSFL_SEEK_FAILED is not one.
// (Qt 5's byte arrays stop at 2 GiB before that, Qt 6's do not.)
bool beyond_filter_positions(qint64 size) { return size >= static_cast<qint64>(TSFL_SEEK_FAILED); }

// The path (as input_file.h opens it) of a device the filter can read in
// place: a file of the file system at its start. Empty for every other
// device (sequential ones, buffers, Qt resources, a file read from within).
std::string file_path_of(QIODevice *device) {
    auto *file = qobject_cast<QFile *>(device);
    if (file == nullptr || file->isSequential() || file->handle() == -1 || file->pos() != 0 ||
        file->fileName().isEmpty()) {
        return {};
    }
#ifdef _WIN32
    return file->fileName().toUtf8().toStdString();
#else
    return QFile::encodeName(file->fileName()).toStdString();
#endif
}

}  // namespace

PcxHandler::PcxHandler() = default;

PcxHandler::~PcxHandler() {
    if (state_ == State::Open) {
        image_close(*api_, &image_);
    }
}

bool PcxHandler::canRead(QIODevice *device) {
    if (device == nullptr) {
        return false;
    }
    QByteArray probe = device->peek(kPcxHeaderSize);
    if (probe.size() < 4) {
        return false;
    }
    std::string message;
    const FilterApi *api = shared_filter(&message);
    if (api == nullptr) {
        qCWarning(lcPcx, "the PCX filter: %s", message.c_str());
        return false;
    }
    uint8_t header[kPcxHeaderSize] = {};
    std::memcpy(header, probe.constData(), static_cast<size_t>(probe.size()));
    return api->verify_img(header) == 1;
}

bool PcxHandler::canRead() const {
    if (state_ == State::Failed) {
        return false;
    }
    return state_ == State::Open || canRead(device());
}

void PcxHandler::report(const std::string &message) const {
    QString name = QStringLiteral("the image");
    if (auto *file = qobject_cast<QFileDevice *>(device())) {
        name = file->fileName();
    }
    std::string label = page_label(name.toStdString(), state_ == State::Open ? image_.pageCount : 1,
                                   state_ == State::Open ? image_.current : 0);
    qCWarning(lcPcx, "%s: %s", label.c_str(), message.c_str());
}

bool PcxHandler::ensure_open() const {
    if (state_ != State::Unopened) {
        return state_ == State::Open;
    }
    state_ = State::Failed;
    std::string message;
    api_ = shared_filter(&message);
    if (api_ == nullptr) {
        report("the PCX filter: " + message);
        return false;
    }
    if (device() == nullptr) {
        report("no device to read");
        return false;
    }
    // A file is read in place, in the file stream's blocks; any other
    // device, its bytes from where it stands, at once.
    path_ = file_path_of(device());
    if (path_.empty()) {
        bytes_ = device()->readAll();
    }
    if (beyond_filter_positions(path_.empty() ? bytes_.size() : device()->size())) {
        bytes_.clear();
        report("the file is larger than the 4 GiB the PCX filter reads");
        return false;
    }
    const auto *bytes = reinterpret_cast<const uint8_t *>(bytes_.constData());
    auto size = static_cast<uint64_t>(bytes_.size());
    bool opened = path_.empty() ? image_open_memory(*api_, bytes, size, &image_, &message)
                                : image_open(*api_, path_, &image_, &message);
    if (!opened) {
        report(message);
        return false;
    }
    state_ = State::Open;
    return true;
}

bool PcxHandler::read(QImage *image) {
    if (!ensure_open()) {
        return false;
    }
    std::string message;
    if (!image_.described) {
        report(pageError_);
        return false;
    }
    if (!page_describes_image(image_.dib, &message)) {
        report(message);
        return false;
    }
    QRect page(0, 0, image_.dib.width, image_.dib.height);
    QRect clip = clip_.isValid() ? clip_ : page;
    // Only the rows of the clip within the page are decoded; what lies
    // outside the page is 0, as QImage::copy leaves it (and as QImageReader
    // clips for handlers that cannot). A clip wholly outside decodes one pixel.
    QRect inside = clip & page;
    if (inside.isEmpty()) inside = QRect(0, 0, 1, 1);
    uint32_t status = 0;
    QImage picture;
    if (!decode_page(*api_, image_, inside, &picture, &message, &status)) {
        report(message);
        return false;
    }
    if (inside != clip) {
        picture = picture.copy(clip.translated(-inside.topLeft()));
    }
    if (scaledSize_.isValid() && scaledSize_ != picture.size()) {
        // As QImageReader scales for handlers that cannot.
        picture = picture.scaled(scaledSize_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    *image = picture;
    return true;
}

bool PcxHandler::supportsOption(ImageOption option) const {
    return option == Size || option == ImageFormat || option == ClipRect || option == ScaledSize;
}

QVariant PcxHandler::option(ImageOption option) const {
    if (option == ClipRect) return clip_;
    if (option == ScaledSize) return scaledSize_;
    if ((option != Size && option != ImageFormat) || !ensure_open() || !image_.described) {
        return {};
    }
    std::string message;
    if (!page_describes_image(image_.dib, &message)) {
        return {};
    }
    if (option == Size) return QSize(image_.dib.width, image_.dib.height);
    return static_cast<int>(page_format(image_.dib));
}

void PcxHandler::setOption(ImageOption option, const QVariant &value) {
    if (option == ClipRect) clip_ = value.toRect();
    if (option == ScaledSize) scaledSize_ = value.toSize();
}

int PcxHandler::imageCount() const { return ensure_open() ? image_.pageCount : 0; }

int PcxHandler::currentImageNumber() const { return ensure_open() ? image_.current : 0; }

bool PcxHandler::jumpToImage(int imageNumber) {
    if (!ensure_open() || imageNumber < 0 || imageNumber >= image_.pageCount) {
        return false;
    }
    // A page that cannot be described is still the current one: reading it
    // says why, as reading any damaged page does.
    pageError_.clear();
    if (!image_select(*api_, &image_, imageNumber, &pageError_) && pageError_.empty()) {
        pageError_ = "the page cannot be described";
    }
    return true;
}

bool PcxHandler::jumpToNextImage() { return jumpToImage(currentImageNumber() + 1); }
