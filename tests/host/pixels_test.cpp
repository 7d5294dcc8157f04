// The host layer's RGB expansion of DIB rows and their unpacking to one
// index a byte: each depth, the bit and nibble order, the colour table's
// channel order, odd widths.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pixels.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A DIB of `bits` bits, `width` pixels wide, with `colours` entries whose
// index i is red i, green 2i, blue 3i (mod 256).
DibImage dib_of(uint16_t bits, int32_t width, uint32_t colours) {
    DibImage dib;
    std::memset(&dib, 0, sizeof dib);
    dib.bitCount = bits;
    dib.width = width;
    dib.height = 1;
    dib.colourCount = colours;
    dib.stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
    for (uint32_t i = 0; i < colours; ++i) {
        dib.colourTable[4 * i] = static_cast<uint8_t>(3 * i);      // blue
        dib.colourTable[4 * i + 1] = static_cast<uint8_t>(2 * i);  // green
        dib.colourTable[4 * i + 2] = static_cast<uint8_t>(i);      // red
        dib.colourTable[4 * i + 3] = 0xAB;                         // reserved, unused
    }
    return dib;
}

Bytes rgb_of_indices(const std::vector<uint32_t> &indices) {
    Bytes rgb;
    for (uint32_t i : indices) {
        rgb.push_back(static_cast<uint8_t>(i));
        rgb.push_back(static_cast<uint8_t>(2 * i));
        rgb.push_back(static_cast<uint8_t>(3 * i));
    }
    return rgb;
}

struct Case {
    const char *what;
    uint16_t bits;
    int32_t width;
    uint32_t colours;
    Bytes row;
    Bytes expected;
};

TEST(Pixels, ExpandsEachDepthToRgb) {
    const Case cases[] = {
        {"1 bit, most significant bit first, 11 pixels",
         1,
         11,
         2,
         {0xA5, 0xE0, 0x00, 0x00},
         rgb_of_indices({1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 1})},
        {"1 bit, one pixel", 1, 1, 2, {0x80, 0, 0, 0}, rgb_of_indices({1})},
        {"4 bits, high nibble first, odd width",
         4,
         5,
         16,
         {0x1F, 0x2E, 0x30, 0},
         rgb_of_indices({1, 15, 2, 14, 3})},
        {"8 bits", 8, 3, 256, {0, 200, 255, 0}, rgb_of_indices({0, 200, 255})},
        {"24 bits: blue, green, red in, red, green, blue out",
         24,
         2,
         0,
         {1, 2, 3, 4, 5, 6, 0, 0},
         {3, 2, 1, 6, 5, 4}},
    };
    for (const Case &c : cases) {
        DibImage dib = dib_of(c.bits, c.width, c.colours);
        RgbExpansion expansion = rgb_expansion(dib);
        Bytes out(c.expected.size() + 3, 0xEE);
        expand_row_rgb(expansion, c.row.data(), out.data());
        EXPECT_EQ(Bytes(out.begin(), out.end() - 3), c.expected) << c.what;
        EXPECT_EQ(Bytes(out.end() - 3, out.end()), Bytes(3, 0xEE))
            << c.what << ": wrote past the row";
    }
}

TEST(Pixels, UnpacksEachPaletteDepthToIndices) {
    struct IndexCase {
        const char *what;
        uint16_t bits;
        uint32_t width;
        Bytes row;
        Bytes expected;
    };
    const IndexCase cases[] = {
        {"1 bit, most significant bit first, 19 pixels",
         1,
         19,
         {0xA5, 0x3C, 0xE0, 0x00},
         {1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 0, 0, 1, 1, 1}},
        {"1 bit, one pixel", 1, 1, {0x80, 0, 0, 0}, {1}},
        {"4 bits, high nibble first, odd width", 4, 5, {0x1F, 0x2E, 0x30, 0}, {1, 15, 2, 14, 3}},
        {"8 bits", 8, 3, {0, 200, 255, 9}, {0, 200, 255}},
    };
    for (const IndexCase &c : cases) {
        Bytes out(c.expected.size() + 3, 0xEE);
        expand_row_indices(c.bits, c.width, c.row.data(), out.data());
        EXPECT_EQ(Bytes(out.begin(), out.end() - 3), c.expected) << c.what;
        EXPECT_EQ(Bytes(out.end() - 3, out.end()), Bytes(3, 0xEE))
            << c.what << ": wrote past the row";
    }
    // 24 bits have no indices: nothing is written.
    Bytes out(4, 0xEE);
    const uint8_t row[4] = {1, 2, 3, 0};
    expand_row_indices(24, 1, row, out.data());
    EXPECT_EQ(out, Bytes(4, 0xEE));
}

TEST(Pixels, IndicesPastTheColourTableAreBlack) {
    // An 8-bit DIB with a two-entry table: nothing past it is read.
    DibImage dib = dib_of(8, 2, 2);
    dib.colourTable[4 * 5 + 2] = 0x77;  // beyond colourCount: ignored
    RgbExpansion expansion = rgb_expansion(dib);
    const uint8_t row[4] = {1, 5, 0, 0};
    uint8_t out[6];
    expand_row_rgb(expansion, row, out);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{1, 2, 3, 0, 0, 0}));
}

}  // namespace
