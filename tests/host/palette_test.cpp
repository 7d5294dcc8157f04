// The host layer's colour tables (palette.h): each form an entry takes (RGB,
// RGBA, 0xAARRGGBB, grey), black past the table's count, the kind of a
// table's colours, and the tests of one entry.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "palette.h"

namespace {

// Components stand in reading order, red first; dib_with puts them into the table's blue, green,
// red order.
struct Colour {
    uint8_t red, green, blue;
};

// A DIB of `bits` bits whose table holds `colours` (its count theirs).
DibImage dib_with(uint16_t bits, const std::vector<Colour> &colours) {
    DibImage dib;
    // Zeroing the whole block leaves the entries past the given colours black, so a test that
    // needs something else there must write it itself.
    std::memset(&dib, 0, sizeof dib);
    dib.bitCount = bits;
    dib.width = 1;
    dib.height = 1;
    dib.colourCount = static_cast<uint32_t>(colours.size());
    for (size_t i = 0; i < colours.size(); ++i) {
        uint8_t *quad = dib.colourTable + 4 * i;  // blue, green, red, reserved
        quad[0] = colours[i].blue;
        quad[1] = colours[i].green;
        quad[2] = colours[i].red;
        // Unlike the 255 expected as alpha, so a conversion that copied this byte into RGBA or
        // ARGB would fail the comparison.
        quad[3] = 0xAB;  // never read
    }
    return dib;
}

TEST(Palette, EachFormOfAnEntryAndBlackPastTheTable) {
    DibImage dib = dib_with(4, {{0x12, 0x34, 0x56}, {255, 255, 255}, {7, 7, 7}});
    // Byte 14 is the red of entry 3, the first past the count of 3. dib_with left it zero, so
    // without this value a conversion that ignored the count would still give black and pass.
    dib.colourTable[4 * 3 + 2] = 0x77;  // beyond the count: ignored
    Palette palette = palette_of(dib);
    EXPECT_EQ(palette.count, 3u);
    struct Case {
        uint32_t index;
        std::vector<uint8_t> rgb, rgba;
        uint32_t argb;
        uint8_t grey;
    };
    // Entry 0 has unequal components to show their order, and its grey is its red byte, 0x12, not
    // the mean, 0x34. Indices 3 and 255 are the first past the count and the last an 8-bit pixel
    // can name.
    const Case cases[] = {
        {0, {0x12, 0x34, 0x56}, {0x12, 0x34, 0x56, 255}, 0xFF123456u, 0x12},
        {1, {255, 255, 255}, {255, 255, 255, 255}, 0xFFFFFFFFu, 255},
        {2, {7, 7, 7}, {7, 7, 7, 255}, 0xFF070707u, 7},
        {3, {0, 0, 0}, {0, 0, 0, 255}, 0xFF000000u, 0},
        {255, {0, 0, 0}, {0, 0, 0, 255}, 0xFF000000u, 0},
    };
    for (const Case &c : cases) {
        const uint8_t *rgb = palette.rgb + 3 * c.index;
        const uint8_t *rgba = palette.rgba + 4 * c.index;
        EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 3), c.rgb) << "entry " << c.index;
        EXPECT_EQ(std::vector<uint8_t>(rgba, rgba + 4), c.rgba) << "entry " << c.index;
        EXPECT_EQ(palette.argb[c.index], c.argb) << "entry " << c.index;
        EXPECT_EQ(palette.grey[c.index], c.grey) << "entry " << c.index;
    }
    EXPECT_EQ(palette_of(dib_with(24, {})).count, 0u);
}

TEST(Palette, KindsOfColours) {
    struct Case {
        const char *what;
        uint16_t bits;
        std::vector<Colour> colours;
        PaletteKind kind;
    };
    // Two entries alone do not make black and white: 0 with 128 is Grey. One step of difference in
    // a single component, {1, 1, 2}, makes the whole table Colour, and 24 bits with no table is
    // Colour too.
    const Case cases[] = {
        {"black and white", 1, {{0, 0, 0}, {255, 255, 255}}, PaletteKind::BlackAndWhite},
        {"white and black", 1, {{255, 255, 255}, {0, 0, 0}}, PaletteKind::BlackAndWhite},
        {"black and a grey", 1, {{0, 0, 0}, {128, 128, 128}}, PaletteKind::Grey},
        {"greys", 4, {{0, 0, 0}, {17, 17, 17}, {255, 255, 255}}, PaletteKind::Grey},
        {"one colour among greys", 8, {{0, 0, 0}, {1, 1, 2}}, PaletteKind::Colour},
        {"24 bits", 24, {}, PaletteKind::Colour},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(palette_kind(dib_with(c.bits, c.colours)), c.kind) << c.what;
    }
}

TEST(Palette, OneEntrysLevelAndBrightness) {
    DibImage dib = dib_with(4, {{0, 0, 0}, {255, 255, 255}, {10, 20, 30}, {9, 9, 9}});
    struct Case {
        uint32_t index;
        uint8_t level;
        bool is;
        int brightness;
    };
    // Brightness is the plain sum of the components: 10 + 20 + 30 = 60, and 3 x 255 = 765 for
    // white. A level matches only if all three equal it, so entry 2 is not level 10 although its
    // red is. Entry 4's bytes are zero, yet it is not level 0, because it lies past the count.
    const Case cases[] = {
        {0, 0, true, 0},    {1, 255, true, 765}, {1, 0, false, 765},
        {2, 10, false, 60}, {3, 9, true, 27},    {4, 0, false, 0},  // past the count
    };
    for (const Case &c : cases) {
        EXPECT_EQ(palette_entry_is(dib, c.index, c.level), c.is)
            << "entry " << c.index << ", level " << int{c.level};
        EXPECT_EQ(palette_brightness(dib, c.index), c.brightness) << "entry " << c.index;
    }
}

}  // namespace
