// A page of the decoder's stream, opened through the host layer's image;
// its failures as WIC codes, and open images counted for DllCanUnloadNow.
#ifndef TSPCX_WIC_PAGE_H
#define TSPCX_WIC_PAGE_H

#include <windows.h>

#include <cstdint>

#include "filter_api.h"
#include "image.h"
#include "stream_procs.h"

// The failure of a filter call that answered `status`: E_OUTOFMEMORY or
// WINCODEC_ERR_BADIMAGE, with the filter's message as the error text.
HRESULT filter_failure(const FilterApi &api, uint32_t status);

// Opens `shared` through the filter into `image` and makes `page` current;
// on failure nothing is left open.
HRESULT open_page(const FilterApi &api, SharedStream *shared, int32_t page, OpenImage *image);
// Closes an image of open_page, if it is open, and empties the record.
void close_page(const FilterApi &api, OpenImage *image);

#endif
