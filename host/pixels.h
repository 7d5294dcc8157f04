// A DIB row as RGB pixels: palette indices of 1, 4 or 8 bits looked up in
// the page's colour table, 24-bit BGR reordered. For hosts whose pictures
// are RGB (the gdk-pixbuf loader, the Python package).
#ifndef TSPCX_HOST_PIXELS_H
#define TSPCX_HOST_PIXELS_H

#include <cstdint>

#include "dib.h"

// What one page's rows need: its depth, width and colours as RGB triples.
struct RgbExpansion {
    uint16_t bitCount;  // 1, 4, 8 or 24
    uint32_t width;
    uint8_t colours[256 * 3];  // red, green, blue; black past the table's end
};

// The expansion of the page `dib` describes (read_dib_header's result).
RgbExpansion rgb_expansion(const DibImage &dib);

// Writes the `width` pixels of the DIB row `row` (at least the DIB stride
// long) as 3 bytes each, red, green, blue, to `rgb`.
void expand_row_rgb(const RgbExpansion &expansion, const uint8_t *row, uint8_t *rgb);

#endif
