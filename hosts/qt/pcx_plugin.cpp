// The plugin's answers to Qt: it reads (never writes) PCX and DCX, and says
// so for a device only when the device's bytes are one.
#include "pcx_plugin.h"

#include "pcx_handler.h"

namespace {

bool is_our_format(const QByteArray &format) {
    const QByteArray name = format.toLower();
    return name == "pcx" || name == "dcx";
}

}  // namespace

QImageIOPlugin::Capabilities PcxPlugin::capabilities(QIODevice *device,
                                                     const QByteArray &format) const {
    // With a format named, Qt asks what the plugin can do for it; with a
    // device, whether this device holds it.
    if (!format.isEmpty() && !is_our_format(format)) {
        return {};
    }
    if (device == nullptr) {
        return CanRead;
    }
    return device->isReadable() && PcxHandler::canRead(device) ? CanRead : Capabilities();
}

QImageIOHandler *PcxPlugin::create(QIODevice *device, const QByteArray &format) const {
    auto *handler = new PcxHandler;
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? QByteArray("pcx") : format);
    return handler;
}
