// The limit the filter is measured against: the filter's own kernels
// (pcx_decode.h) over the pixel data in memory, with no host calls, giving
// the same DIB rows (bottom-up, whole rows) as TSFLread_rows.
#ifndef TSFL_BENCH_LIMIT_DECODER_H
#define TSFL_BENCH_LIMIT_DECODER_H

#include <cstdint>

#include "pcx_decode.h"

namespace bench {

struct LimitPage {
    pcx::PageLayout layout;
    int32_t width;
    int32_t height;
    int32_t bytesPerLine;
    int32_t planes;
    uint32_t stride;  // DIB row length
};

// The page's layout from its 128-byte PCX header, as the filter derives it.
LimitPage limit_page(const uint8_t *header, uint32_t dibStride);

// Decodes every row of the pixel data at `data` into `dib` (height x stride
// bytes, last row first), using `line` (BytesPerLine x planes bytes) as the
// scan-line buffer. Returns false when the data ends first.
bool limit_decode(const LimitPage &page, const uint8_t *data, const uint8_t *end, uint8_t *line,
                  uint8_t *dib);

// Skips `rows` scan lines by adding up packet counts; the position after
// them, or null when the data ends first.
const uint8_t *limit_skip(const LimitPage &page, const uint8_t *data, const uint8_t *end,
                          uint32_t rows);

}  // namespace bench

#endif
