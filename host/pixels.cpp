// Palette expansion and channel order, one row at a time.
#include "pixels.h"

#include <cstring>

#include "palette.h"

namespace {

inline void put_colour(const RgbExpansion &expansion, uint32_t index, uint8_t *out) {
    std::memcpy(out, expansion.colours + 3 * index, 3);
}

}  // namespace

RgbExpansion rgb_expansion(const DibImage &dib) {
    RgbExpansion expansion;
    std::memset(&expansion, 0, sizeof expansion);
    expansion.bitCount = dib.bitCount;
    expansion.width = dib.width > 0 ? static_cast<uint32_t>(dib.width) : 0;
    Palette palette = palette_of(dib);
    static_assert(sizeof expansion.colours == sizeof palette.rgb, "one RGB triple an entry");
    std::memcpy(expansion.colours, palette.rgb, sizeof expansion.colours);
    return expansion;
}

void expand_row_rgb(const RgbExpansion &expansion, const uint8_t *row, uint8_t *rgb) {
    uint32_t width = expansion.width;
    switch (expansion.bitCount) {
        case 1: {
            uint32_t x = 0;
            for (; x + 8 <= width; x += 8) {
                uint32_t bits = row[x / 8];
                for (int bit = 7; bit >= 0; --bit, rgb += 3) {
                    put_colour(expansion, (bits >> bit) & 1u, rgb);
                }
            }
            for (; x < width; ++x, rgb += 3) {
                put_colour(expansion, (row[x / 8] >> (7 - x % 8)) & 1u, rgb);
            }
            break;
        }
        case 4:
            for (uint32_t x = 0; x < width; ++x, rgb += 3) {
                uint32_t pair = row[x / 2];
                put_colour(expansion, x % 2 == 0 ? pair >> 4 : pair & 0x0Fu, rgb);
            }
            break;
        case 8:
            for (uint32_t x = 0; x < width; ++x, rgb += 3) {
                put_colour(expansion, row[x], rgb);
            }
            break;
        case 24:
            for (uint32_t x = 0; x < width; ++x, rgb += 3, row += 3) {
                rgb[0] = row[2];
                rgb[1] = row[1];
                rgb[2] = row[0];
            }
            break;
        default:
            // read_dib_header refuses every other depth; nothing is written.
            break;
    }
}
