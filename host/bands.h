// A page read from the filter in bands of rows, as every host that decodes a
// whole page does: a band of about a host's chosen size, cleared before each
// read (the filter leaves the bytes a short row does not fill as they were,
// and a row's padding must not carry an earlier band's pixels), filled
// through TSFLread_rows bottom-up, and walked top-down.
#ifndef TSPCX_HOST_BANDS_H
#define TSPCX_HOST_BANDS_H

#include <cstdint>

#include "dib.h"
#include "filter_api.h"
#include "image.h"

// How a page divides into bands.
struct PageBands {
    uint32_t height;       // the page's rows
    uint32_t stride;       // bytes per DIB row: a PCX page's rows are far below 4 GiB
    uint32_t rowsPerBand;  // 1 to `height`
};

// Rows of `stride` bytes in a band of about `bandBytes`: at least one, at
// most the page's `height`.
uint32_t rows_per_band(uint64_t bandBytes, uint64_t stride, uint32_t height);

// The bands of about `bandBytes` of a page that describes an image
// (page_describes_image).
PageBands page_bands(const DibImage &dib, uint64_t bandBytes);

// The rows of the band that begins at page row `first`: the last band may
// be short.
uint32_t band_rows(const PageBands &bands, uint32_t first);

// A band's memory, `rowsPerBand` rows; null without memory. band_free
// releases it (null is ignored).
uint8_t *band_allocate(const PageBands &bands);
void band_free(uint8_t *band);

// Positions the page at row `row` (from the top), where the next read
// begins; the filter's status.
uint32_t start_at_row(const FilterApi &api, const OpenImage &image, uint32_t row);

// Clears `rows` rows at `band` and reads the next `rows` rows of the page
// into them, bottom-up (the first row read is the band's last); `status`
// (may be null) receives the filter's progress. The filter's status.
uint32_t read_band(const FilterApi &api, const OpenImage &image, const PageBands &bands,
                   uint8_t *band, uint32_t rows, STATUSINFO *status);

// Row `i` from the top of a bottom-up band of `rows` rows.
inline uint8_t *band_row(const PageBands &bands, uint8_t *band, uint32_t rows, uint32_t i) {
    return band + static_cast<size_t>(rows - 1 - i) * bands.stride;
}
inline const uint8_t *band_row(const PageBands &bands, const uint8_t *band, uint32_t rows,
                               uint32_t i) {
    return band + static_cast<size_t>(rows - 1 - i) * bands.stride;
}

#endif
