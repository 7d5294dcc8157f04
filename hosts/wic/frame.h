// A frame of the WIC decoder: one page with a filter image of its own over
// the decoder's stream, released with the frame; CopyPixels reads its rows.
#ifndef TSPCX_WIC_FRAME_H
#define TSPCX_WIC_FRAME_H

#include <wincodec.h>

#include "filter_api.h"
#include "image.h"

// A new frame over `image` (from open_page), which the frame owns from here
// on; it holds a reference on `decoder` for its life. A page that describes
// no image is refused. On failure the image is closed.
HRESULT create_frame(IUnknown *decoder, const FilterApi &api, OpenImage *image,
                     IWICBitmapFrameDecode **frame);

#endif
