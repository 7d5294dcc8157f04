// A small Qt program that reads files through QImageReader, as Qt
// programs do, with the plugin found through QT_PLUGIN_PATH. Built for Qt 6
// and for Qt 5 from this one source; with the sanitizers it runs the plugin
// over the fuzz corpora. For every file and page (four at most): the size
// the header gives equals the picture's, a centre clip equals that part of
// the whole page, and a page that cannot be read gives QImageReader's error
// and the plugin's message, never a picture and never neither.
//   qt_reader_host FILE-OR-FOLDER...
#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <cstdio>

namespace {

int g_pluginMessages = 0;  // messages of the plugin's category since the last look

// Qt's own messages (an image beyond the allocation limit) are not shown:
// the corpora are mostly damaged files.
void on_message(QtMsgType, const QMessageLogContext &context, const QString &) {
    if (context.category != nullptr && qstrcmp(context.category, "tspcx.imageformats") == 0) {
        ++g_pluginMessages;
    }
}

struct Totals {
    int files = 0;
    int pages = 0;
    int refused = 0;
    int problems = 0;
};

void problem(Totals *totals, const QString &what, const char *text) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(what), text);
    ++totals->problems;
}

// Page `page` of `path` read whole, or clipped to `clip`.
QImage read_page(const QString &path, int page, const QRect &clip,
                 QImageReader::ImageReaderError *error) {
    QImageReader reader(path);
    if (page > 0 && !reader.jumpToImage(page)) {
        *error = QImageReader::UnknownError;
        return {};
    }
    if (clip.isValid()) reader.setClipRect(clip);
    QImage picture = reader.read();
    *error = reader.error();
    return picture;
}

void check_page(const QString &path, int page, QSize declared, Totals *totals) {
    QString what = path + " page " + QString::number(page + 1);
    g_pluginMessages = 0;
    QImageReader::ImageReaderError error;
    QImage whole = read_page(path, page, QRect(), &error);
    if (whole.isNull()) {
        ++totals->refused;
        if (error != QImageReader::InvalidDataError || g_pluginMessages == 0) {
            problem(totals, what, "refused without the reader's error and the plugin's message");
        }
        return;
    }
    ++totals->pages;
    if (whole.size() != declared) problem(totals, what, "the picture's size is not the header's");
    QRect clip(whole.width() / 4, whole.height() / 4, (whole.width() + 1) / 2,
               (whole.height() + 1) / 2);
    QImage part = read_page(path, page, clip, &error);
    if (part != whole.copy(clip))
        problem(totals, what, "a clip differs from that part of the page");
}

void check_file(const QString &path, Totals *totals) {
    ++totals->files;
    QImageReader reader(path);
    int count = reader.imageCount();
    if (count <= 0) {
        g_pluginMessages = 0;
        if (!reader.read().isNull()) problem(totals, path, "read a picture of a file of no pages");
        ++totals->refused;
        return;
    }
    for (int page = 0; page < count && page < 4; ++page) {
        if (page > 0 && !reader.jumpToImage(page)) {
            problem(totals, path, "cannot jump to a page imageCount counts");
            return;
        }
        // A damaged page's size is not known: the header's says nothing then.
        check_page(path, page, reader.size(), totals);
    }
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(on_message);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QImageReader::setAllocationLimit(512);  // MiB: the largest pages of the corpora
#endif
    QList<QByteArray> formats = QImageReader::supportedImageFormats();
    if (!formats.contains("pcx") || !formats.contains("dcx")) {
        std::fprintf(stderr, "QImageReader lists no pcx and dcx: the plugin is not found\n");
        return 2;
    }
    Totals totals;
    for (int i = 1; i < argc; ++i) {
        QString argument = QString::fromLocal8Bit(argv[i]);
        if (!QFileInfo(argument).isDir()) {
            check_file(argument, &totals);
            continue;
        }
        QDirIterator files(argument, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) check_file(files.next(), &totals);
    }
    std::printf("%d files: %d pages read, %d refused, %d problems\n", totals.files, totals.pages,
                totals.refused, totals.problems);
    return totals.problems == 0 && totals.files > 0 ? 0 : 1;
}
