// A page as the filter describes it: the BITMAPINFOHEADER and colour table
// from TSFLbuildDIBhead, copied out of the global-memory block so that the
// block can be released at once.
#ifndef TSPCX_HOST_DIB_H
#define TSPCX_HOST_DIB_H

#include <cstdint>
#include <string>

#include "pcx_format.h"  // the little-endian reads and writes

constexpr uint32_t kInfoHeaderBytes = 40;

struct DibImage {
    int32_t width;
    int32_t height;
    uint16_t bitCount;     // 1, 4, 8 or 24
    uint32_t colourCount;  // colour-table entries, 0 for 24 bits
    uint64_t stride;       // bytes per DIB row, a multiple of 4; 0 without pixels
    int32_t xPelsPerMeter;
    int32_t yPelsPerMeter;
    uint8_t infoHeader[kInfoHeaderBytes];
    uint8_t colourTable[256 * 4];  // RGBQUADs: blue, green, red, reserved
};

// Reads the header block; refuses a depth other than 1, 4, 8 and 24. The
// size is checked with the page header's fields (page.h).
bool read_dib_header(const void *block, DibImage *dib, std::string *error);

// A page whose width or height is not positive describes no image and has
// no rows: every host refuses it, `error` saying "the page describes no image".
bool page_describes_image(const DibImage &dib, std::string *error);

#endif
