// What a decoder and its frames answer for the pieces a PCX has none of:
// metadata, colour profiles and a thumbnail of its own.
#ifndef TSPCX_WIC_NO_EXTRAS_H
#define TSPCX_WIC_NO_EXTRAS_H

#include <wincodec.h>

inline HRESULT no_metadata(IWICMetadataQueryReader **reader) {
    if (reader == nullptr) return E_INVALIDARG;
    *reader = nullptr;
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
}

inline HRESULT no_colour_contexts(UINT *actual) {
    if (actual == nullptr) return E_INVALIDARG;
    *actual = 0;
    return S_OK;
}

inline HRESULT no_thumbnail(IWICBitmapSource **thumbnail) {
    if (thumbnail == nullptr) return E_INVALIDARG;
    *thumbnail = nullptr;
    return WINCODEC_ERR_CODECNOTHUMBNAIL;
}

#endif
