// A DIB row as RGB pixels: palette indices of 1, 4 or 8 bits looked up in
// the page's colour table, 24-bit BGR reordered; or as one palette index a
// byte. For hosts whose pictures are RGB or indices (the gdk-pixbuf loader,
// the Python package).
#ifndef TSPCX_HOST_PIXELS_H
#define TSPCX_HOST_PIXELS_H

#include <cstdint>

#include "dib.h"
#include "tsfl.h"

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

// Writes the `width` palette indices of the DIB row `row` of `bitCount` 1,
// 4 or 8 bits one a byte to `indices` (nothing for another depth).
void expand_row_indices(uint16_t bitCount, uint32_t width, const uint8_t *row, uint8_t *indices);

// What a page's rows become in a host's array: 24-bit rows red, green,
// blue; palette rows one index a byte, or (`rgb`) their colours.
struct PixelRows {
    RgbExpansion expansion;
    bool rgb;
};

// The pixels of a page of `bitCount` 1, 4, 8 or 24 bits, `width` wide, as
// indices or, with `colours` (256 triples red, green, blue), as colours.
PixelRows pixel_rows(uint16_t bitCount, uint32_t width, const uint8_t *colours);

// Decodes the next `rows` rows of `image`'s current page through its
// TSFLread_rows straight into `out`, top-down, `outStride` bytes apart: a
// few rows a call into a buffer that stays in cache (the bytes the filter
// leaves unwritten 0), each converted as it comes. The filter's status.
uint32_t read_pixel_rows(PFN_TSFLread_rows readRows, TSFLIMAGE image, const PixelRows &pixels,
                         uint32_t rows, uint8_t *out, uint64_t outStride);

#endif
