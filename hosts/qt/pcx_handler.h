// Reads PCX pages and DCX containers for QImageReader through the filter:
// a file is read in place through the host's file stream, any other
// device's bytes are taken into memory once (the filter seeks, and Qt
// devices may be sequential), and each page is described from its header
// and decoded only when read.
#ifndef TSPCX_QT_PCX_HANDLER_H
#define TSPCX_QT_PCX_HANDLER_H

#include <QByteArray>
#include <QImageIOHandler>
#include <QRect>
#include <QSize>

#include <string>

#include "image.h"

class PcxHandler : public QImageIOHandler {
public:
    PcxHandler();
    ~PcxHandler() override;

    // The first bytes of `device` are a PCX header or a DCX identifier
    // (peeked: the device is not moved).
    static bool canRead(QIODevice *device);

    bool canRead() const override;
    bool read(QImage *image) override;

    QVariant option(ImageOption option) const override;
    void setOption(ImageOption option, const QVariant &value) override;
    bool supportsOption(ImageOption option) const override;

    int imageCount() const override;
    bool jumpToImage(int imageNumber) override;
    bool jumpToNextImage() override;
    int currentImageNumber() const override;

private:
    enum class State { Unopened, Open, Failed };

    // Opens the device's file, or takes its bytes and opens them; false (and said why, once)
    // when they cannot be opened. Called lazily: Qt may create a handler
    // only to ask for its format.
    bool ensure_open() const;
    void report(const std::string &message) const;

    mutable State state_ = State::Unopened;
    mutable std::string path_;  // the file read in place: the filter may open it again
    mutable QByteArray bytes_;
    mutable OpenImage image_{};
    mutable const FilterApi *api_ = nullptr;
    std::string pageError_;  // why the current page cannot be described
    QRect clip_;
    QSize scaledSize_;
};

#endif
