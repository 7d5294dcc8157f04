// The Qt image I/O plugin: the formats `pcx` and `dcx`, recognised by their
// content, read through PcxHandler. Built for Qt 6 and for Qt 5 from this
// one source.
#ifndef TSPCX_QT_PCX_PLUGIN_H
#define TSPCX_QT_PCX_PLUGIN_H

#include <QImageIOPlugin>

class PcxPlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "tspcx.json")

public:
    Capabilities capabilities(QIODevice *device, const QByteArray &format) const override;
    QImageIOHandler *create(QIODevice *device, const QByteArray &format) const override;
};

#endif
