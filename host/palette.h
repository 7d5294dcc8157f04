// A page's colour table as the hosts' pictures want it. The DIB's table is
// RGBQUADs (blue, green, red, reserved); hosts want RGB triples (PNG, PNM,
// gdk-pixbuf, Python), RGBA or 0xAARRGGBB words (WIC), grey levels (PGM) or
// what kind of colours they are (black and white, greys, colours). One
// expansion for every host; entries past the table's count are black.
#ifndef TSPCX_HOST_PALETTE_H
#define TSPCX_HOST_PALETTE_H

#include <cstdint>

#include "dib.h"

constexpr uint32_t kMaxPaletteColours = 256;

struct Palette {
    uint32_t count;  // entries the DIB's table holds (0 for 24 bits), at most 256
    uint8_t rgb[kMaxPaletteColours * 3];   // red, green, blue
    uint8_t rgba[kMaxPaletteColours * 4];  // red, green, blue, 255
    uint32_t argb[kMaxPaletteColours];     // 0xFFRRGGBB, as WICColor
    uint8_t grey[kMaxPaletteColours];      // the red level: the grey of a grey entry
};

// What the colours are, for writers that pick the smallest fitting form.
enum class PaletteKind {
    BlackAndWhite,  // every entry pure black or pure white
    Grey,           // every entry a grey (red = green = blue)
    Colour,         // anything else, and every 24-bit page
};

Palette palette_of(const DibImage &dib);
PaletteKind palette_kind(const DibImage &dib);
// Entry `index` of the DIB's table is the grey level `level` (every channel).
bool palette_entry_is(const DibImage &dib, uint32_t index, uint8_t level);
// The brightness of entry `index` as red + green + blue, 0 to 765.
int palette_brightness(const DibImage &dib, uint32_t index);

#endif
