// The WIC decoder of PCX images and DCX containers: one frame per page
// (frame.h), each with a filter image of its own over the decoder's stream.
#ifndef TSPCX_WIC_DECODER_H
#define TSPCX_WIC_DECODER_H

#include <windows.h>

// A new decoder, asked for `iid`.
HRESULT create_decoder(REFIID iid, void **out);

#endif
