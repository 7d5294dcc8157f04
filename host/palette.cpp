// The colour table expanded once per page for every host's picture.
#include "palette.h"

#include <cstring>

namespace {

// Reads a DIB's four-byte colour entries and either expands them into parallel RGB, RGBA, ARGB and
// grey arrays or answers questions about them. Both paths take their bound from the clamped entry
// count, so no index passes 255. Nothing is cached: every call rereads the DIB's table.
const uint8_t *quad_of(const DibImage &dib, uint32_t index) { return dib.colourTable + 4 * index; }

uint32_t table_count(const DibImage &dib) {
    return dib.colourCount <= kMaxPaletteColours ? dib.colourCount : kMaxPaletteColours;
}

}  // namespace

Palette palette_of(const DibImage &dib) {
    Palette palette;
    std::memset(&palette, 0, sizeof palette);
    palette.count = table_count(dib);
    // Runs over all 256 slots, not just the filled ones, so padding entries come out opaque black
    // instead of transparent.
    for (uint32_t i = 0; i < kMaxPaletteColours; ++i) {
        palette.rgba[4 * i + 3] = 255;
        palette.argb[i] = 0xFF000000u;
    }
    for (uint32_t i = 0; i < palette.count; ++i) {
        const uint8_t *quad = quad_of(dib, i);  // blue, green, red, reserved
        uint8_t red = quad[2], green = quad[1], blue = quad[0];
        palette.rgb[3 * i] = red;
        palette.rgb[3 * i + 1] = green;
        palette.rgb[3 * i + 2] = blue;
        palette.rgba[4 * i] = red;
        palette.rgba[4 * i + 1] = green;
        palette.rgba[4 * i + 2] = blue;
        // Bytes 10 20 30 00 (hex) become 0xFF302010; the reserved byte is ignored and alpha is
        // forced to 255.
        palette.argb[i] = 0xFF000000u | static_cast<uint32_t>(red) << 16 |
                          static_cast<uint32_t>(green) << 8 | blue;
        palette.grey[i] = red;
    }
    return palette;
}

PaletteKind palette_kind(const DibImage &dib) {
    // Without this early return, an empty table would leave both flags true and report
    // BlackAndWhite.
    if (dib.bitCount == 24) {
        return PaletteKind::Colour;
    }
    bool blackAndWhite = true;
    bool grey = true;
    for (uint32_t i = 0; i < table_count(dib); ++i) {
        const uint8_t *quad = quad_of(dib, i);
        bool same = quad[0] == quad[1] && quad[1] == quad[2];
        grey = grey && same;
        blackAndWhite = blackAndWhite && same && (quad[0] == 0 || quad[0] == 255);
    }
    return blackAndWhite ? PaletteKind::BlackAndWhite : grey ? PaletteKind::Grey : PaletteKind::Colour;
}

bool palette_entry_is(const DibImage &dib, uint32_t index, uint8_t level) {
    // Past the table the answer is false even for level 0, although palette_of pads those entries
    // with black.
    if (index >= table_count(dib)) {
        return false;
    }
    const uint8_t *quad = quad_of(dib, index);
    return quad[0] == level && quad[1] == level && quad[2] == level;
}

int palette_brightness(const DibImage &dib, uint32_t index) {
    if (index >= table_count(dib)) {
        return 0;
    }
    const uint8_t *quad = quad_of(dib, index);
    // The bytes promote to int before adding, so white gives 765 without wrapping.
    return quad[0] + quad[1] + quad[2];
}
