// A page made smaller as its rows are decoded: each pixel of the smaller
// picture is the average of the box of page pixels it covers, in RGB (a 1-bit
// page averages to the greys between its two colours), so that a host asked
// for a thumbnail holds one row of sums, never the full-size page.
#ifndef TSPCX_HOST_SCALE_H
#define TSPCX_HOST_SCALE_H

#include <cstdint>
#include <vector>

#include "dib.h"
#include "pixels.h"

// Output column x covers page columns [x * W / w, (x + 1) * W / w), output
// row y page rows [y * H / h, (y + 1) * H / h) (whole pixels, rounded down);
// each channel is the box's sum over its pixel count, rounded to nearest.
struct BoxScale {
    RgbExpansion colours;  // the page's depth, width and colours
    uint32_t pageHeight;
    uint32_t width, height;              // the picture made
    std::vector<uint32_t> columnStarts;  // width + 1 page columns: where each output column begins
    // Per output column: the count of 1 bits for a 1-bit page, else red,
    // green and blue sums, over the rows of the output row so far.
    std::vector<uint64_t> sums;
    uint32_t pageRow;  // page rows added so far
    uint32_t row;      // output rows finished so far
};

// Whether a page of `pageWidth` x `pageHeight` is made smaller, not larger,
// at `width` x `height` (and not kept as it is): what box_scale_new takes.
bool box_scale_shrinks(uint32_t pageWidth, uint32_t pageHeight, uint32_t width, uint32_t height);

// The scale of the page `dib` describes to `width` x `height`
// (box_scale_shrinks holds).
BoxScale box_scale_new(const DibImage &dib, uint32_t width, uint32_t height);

// Adds the next page row (a DIB row, top-down order); when it finishes an
// output row, writes that row's `width` RGB pixels to `rgb` and returns true.
bool box_scale_add_row(BoxScale *scale, const uint8_t *row, uint8_t *rgb);

#endif
