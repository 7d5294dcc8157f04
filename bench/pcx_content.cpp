#include "pcx_content.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "../tests/support/fixture.h"

namespace bench {

namespace {

// A small fixed-seed generator, so that every run sees the same noise.
struct Noise {
    uint64_t state;
    uint8_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint8_t>(state >> 24);
    }
};

void put_bit(Bytes &line, int32_t at, int32_t x) {
    line[static_cast<size_t>(at + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
}

// Stores pixel `x` of a scan line: a colour index in the palette layouts
// (one bit per plane), red << 16 | green << 8 | blue in the 24-bit one.
void store_pixel(Bytes &line, Layout layout, int32_t bpl, int32_t x, uint32_t value) {
    switch (layout) {
        case Layout::Bits1:
            if (value != 0) put_bit(line, 0, x);
            break;
        case Layout::Planes4:
            for (int32_t p = 0; p < 4; ++p)
                if ((value >> p) & 1) put_bit(line, p * bpl, x);
            break;
        case Layout::Bits8:
            line[static_cast<size_t>(x)] = static_cast<uint8_t>(value);
            break;
        case Layout::Rgb24:
            line[static_cast<size_t>(x)] = static_cast<uint8_t>(value >> 16);
            line[static_cast<size_t>(bpl + x)] = static_cast<uint8_t>(value >> 8);
            line[static_cast<size_t>(2 * bpl + x)] = static_cast<uint8_t>(value);
            break;
    }
}

Bytes blank_line(Layout layout, int32_t width) {
    return Bytes(static_cast<size_t>(bytes_per_line(layout, width)) * layout_info(layout).planes,
                 0);
}

// ---- long runs ----

// Flat areas with line art: bands 256 rows high of blocks 320 pixels wide,
// each block one colour, black grid lines one pixel wide between them and a
// diagonal stroke per band.
uint32_t runs_colour(int32_t x, int32_t y, uint32_t colours) {
    if (x % 320 == 0 || y % 256 == 0) return 0;
    if ((x - y) % 256 == 0) return colours - 1;
    return 1 + static_cast<uint32_t>(x / 320 * 7 + y / 256 * 3) % (colours - 1);
}

Bytes runs_line(Layout layout, int32_t width, int32_t y) {
    const int32_t bpl = bytes_per_line(layout, width);
    Bytes line = blank_line(layout, width);
    for (int32_t x = 0; x < width; ++x) {
        uint32_t value = 0;
        switch (layout) {
            case Layout::Bits1:
                value = runs_colour(x, y, 2);
                break;
            case Layout::Planes4:
                value = runs_colour(x, y, 16);
                break;
            case Layout::Bits8:
                value = runs_colour(x, y, 256);
                break;
            case Layout::Rgb24: {
                const uint32_t c = runs_colour(x, y, 256);
                value = (c * 5 & 0xFF) << 16 | (c * 11 & 0xFF) << 8 | (c * 17 & 0xFF);
                break;
            }
        }
        store_pixel(line, layout, bpl, x, value);
    }
    return line;
}

// ---- the photograph ----

uint32_t hash3(int32_t x, int32_t y, uint32_t seed) {
    uint32_t h = static_cast<uint32_t>(x) * 0x8DA6B343u ^ static_cast<uint32_t>(y) * 0xD8163841u ^
                 seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return h;
}

float lattice(int32_t x, int32_t y, uint32_t seed) {
    return static_cast<float>(hash3(x, y, seed) & 0xFFFF) / 65535.0f;
}

// Smooth value noise in [0, 1] with detail at four scales.
float texture(float x, float y, uint32_t seed) {
    float sum = 0;
    float amplitude = 0.5f;
    for (int octave = 0; octave < 4; ++octave) {
        const float fx = std::floor(x);
        const float fy = std::floor(y);
        const auto ix = static_cast<int32_t>(fx);
        const auto iy = static_cast<int32_t>(fy);
        float tx = x - fx;
        float ty = y - fy;
        tx = tx * tx * (3 - 2 * tx);
        ty = ty * ty * (3 - 2 * ty);
        const float top = lattice(ix, iy, seed) * (1 - tx) + lattice(ix + 1, iy, seed) * tx;
        const float bottom =
            lattice(ix, iy + 1, seed) * (1 - tx) + lattice(ix + 1, iy + 1, seed) * tx;
        sum += amplitude * (top * (1 - ty) + bottom * ty);
        amplitude *= 0.5f;
        x *= 2.03f;
        y *= 2.03f;
        seed += 101;
    }
    return sum / 0.9375f;
}

struct Colour {
    float red, green, blue;
};

// A landscape at (u, v), both 0 to 1: a sky with clouds and a sun over a
// wooded hillside, a building with windows, darker towards the corners.
Colour scene(float u, float v) {
    const float horizon = 0.42f + 0.04f * std::sin(7 * u) + 0.02f * std::sin(23 * u + 1);
    Colour c{};
    if (v < horizon) {
        const float t = v / horizon;
        const float cloud = std::max(0.0f, texture(u * 6, v * 14, 7) - 0.5f) * 2.2f;
        c = {70 + 90 * t + 150 * cloud, 120 + 80 * t + 110 * cloud, 210 + 30 * t + 20 * cloud};
        const float du = u - 0.75f;
        const float dv = (v - 0.16f) * 1.3f;
        const float sun = 1 - std::sqrt(du * du + dv * dv) / 0.06f;
        if (sun > 0) {
            const float glow = std::min(1.0f, sun * 4);
            c = {c.red + (250 - c.red) * glow, c.green + (238 - c.green) * glow,
                 c.blue + (200 - c.blue) * glow};
        }
    } else {
        const float leaves = texture(u * 90, v * 70, 11);
        const float depth = 0.65f + 0.6f * (v - horizon);
        c = {(45 + 80 * leaves) * depth, (70 + 110 * leaves) * depth, (30 + 45 * leaves) * depth};
    }
    if (u > 0.14f && u < 0.34f && v > 0.27f && v < horizon + 0.12f) {
        const float shade = 0.75f + 0.35f * (u - 0.14f) / 0.2f;
        const bool window =
            std::fmod((u - 0.14f) * 60, 1.0f) > 0.45f && std::fmod((v - 0.27f) * 45, 1.0f) > 0.5f;
        c = window ? Colour{40, 48, 60} : Colour{168 * shade, 150 * shade, 128 * shade};
    }
    const float du = u - 0.5f;
    const float dv = v - 0.5f;
    const float vignette = 1 - 0.45f * (du * du + dv * dv);
    return {c.red * vignette, c.green * vignette, c.blue * vignette};
}

// Sensor grain: a triangular spread of about +-6 levels shared by the
// channels and +-3 of their own.
struct Grain {
    Noise noise{0xD1B54A32D192ED03ull};
    float uniform() { return static_cast<float>(noise.next()) / 255.0f; }
    float triangular(float spread) { return (uniform() + uniform() - 1) * spread; }
};

uint8_t clamp_level(float value) {
    if (value <= 0) return 0;
    if (value >= 255) return 255;
    return static_cast<uint8_t>(value + 0.5f);
}

// The palettes the photograph is taken to: a colour cube of 6 x 7 x 6 levels
// (252 of the 256 entries) and one of 2 x 4 x 2 (16 entries).
struct Cube {
    int32_t levels[3];
};

Cube palette_cube(Layout layout) {
    if (layout == Layout::Bits8) return {{6, 7, 6}};
    if (layout == Layout::Planes4) return {{2, 4, 2}};
    return {{2, 2, 2}};  // 1 bit: grey, below
}

int32_t nearest_level(float value, int32_t levels) {
    const float step = 255.0f / static_cast<float>(levels - 1);
    const float at = std::round(value / step);
    return at < 0 ? 0
                  : (at > static_cast<float>(levels - 1) ? levels - 1 : static_cast<int32_t>(at));
}

float level_value(int32_t level, int32_t levels) {
    return static_cast<float>(level) * 255.0f / static_cast<float>(levels - 1);
}

// Writes the photograph line by line; for the palette layouts each channel
// goes to the nearest level of the palette's cube, with the error carried
// on to the neighbours when dithering.
class PhotoLines {
public:
    PhotoLines(Layout layout, bool dither, int32_t width, int32_t height)
        : layout_(layout),
          dither_(dither),
          width_(width),
          height_(height),
          cube_(palette_cube(layout)),
          errors_(2 * 3 * (static_cast<size_t>(width) + 2), 0.0f) {}

    Bytes line(int32_t y) {
        const int32_t bpl = bytes_per_line(layout_, width_);
        Bytes line = blank_line(layout_, width_);
        const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(height_);
        const size_t row = 3 * (static_cast<size_t>(width_) + 2);
        float *here = errors_.data() + (y % 2) * row;
        float *below = errors_.data() + ((y + 1) % 2) * row;
        std::fill(below, below + row, 0.0f);
        for (int32_t x = 0; x < width_; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(width_);
            const Colour c = scene(u, v);
            const float shared = grain_.triangular(6);
            float channel[3] = {c.red + shared + grain_.triangular(3),
                                c.green + shared + grain_.triangular(3),
                                c.blue + shared + grain_.triangular(3)};
            uint32_t value = 0;
            if (layout_ == Layout::Rgb24) {
                value = uint32_t{clamp_level(channel[0])} << 16 |
                        uint32_t{clamp_level(channel[1])} << 8 | clamp_level(channel[2]);
            } else if (layout_ == Layout::Bits1) {
                const float grey = 0.3f * channel[0] + 0.59f * channel[1] + 0.11f * channel[2];
                value = static_cast<uint32_t>(quantise(grey, 2, here, below, x, 0));
            } else {
                for (size_t k = 0; k < 3; ++k) {
                    const int32_t levels = cube_.levels[k];
                    const int32_t level = quantise(channel[k], levels, here, below, x, k);
                    value = value * static_cast<uint32_t>(levels) + static_cast<uint32_t>(level);
                }
            }
            store_pixel(line, layout_, bpl, x, value);
        }
        return line;
    }

private:
    // The nearest level of `value` (plus the error carried here); when
    // dithering, its error goes 7/16 right, 3/16, 5/16 and 1/16 below.
    int32_t quantise(float value, int32_t levels, float *here, float *below, int32_t x, size_t k) {
        const size_t at = 3 * (static_cast<size_t>(x) + 1) + k;
        const float wanted = value + (dither_ ? here[at] : 0.0f);
        const int32_t level = nearest_level(wanted, levels);
        if (dither_) {
            const float error = wanted - level_value(level, levels);
            here[at + 3] += error * 7 / 16;
            below[at - 3] += error * 3 / 16;
            below[at] += error * 5 / 16;
            below[at + 3] += error / 16;
        }
        return level;
    }

    Layout layout_;
    bool dither_;
    int32_t width_;
    int32_t height_;
    Cube cube_;
    Grain grain_;
    std::vector<float> errors_;  // two rows of carried errors, a pixel of margin each side
};

// ---- scanned text ----

// A page of text as a scanner delivers it: margins, lines of words 40 rows
// apart, glyphs of 5 x 7 cells three pixels square, a blank line between
// paragraphs, ragged paragraph ends, and a dark speck here and there.
bool text_ink(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (hash3(x, y, 5) % 4096 == 0) return true;  // dust
    const int32_t left = width / 12;
    const int32_t top = height / 16;
    if (x < left || x >= width - left || y < top || y >= height - top) return false;
    const int32_t lineNo = (y - top) / 40;
    const int32_t inLine = (y - top) % 40;
    if (lineNo % 12 == 11 || inLine >= 21) return false;  // paragraph gap, line spacing
    const int32_t lineEnd =
        lineNo % 12 == 10 ? left + (width - 2 * left) * 2 / 5 : width - left;  // ragged
    if (x >= lineEnd) return false;
    // Words of 2 to 9 glyphs 18 pixels apart, with a glyph's room between.
    int32_t at = x - left;
    uint32_t word = 0;
    for (;;) {
        const int32_t glyphs =
            2 + static_cast<int32_t>(hash3(lineNo, static_cast<int32_t>(word), 3) % 8);
        const int32_t length = glyphs * 18 + 18;
        if (at < length) break;
        at -= length;
        ++word;
    }
    const int32_t glyph = at / 18;
    const int32_t glyphs =
        2 + static_cast<int32_t>(hash3(lineNo, static_cast<int32_t>(word), 3) % 8);
    if (glyph >= glyphs || at % 18 >= 15) return false;
    const uint32_t shape = hash3(static_cast<int32_t>(hash3(lineNo, glyph, word) % 60), 0, 9);
    const int32_t cell = (inLine / 3) * 5 + (at % 18) / 3;
    return ((shape >> (cell % 32)) & 1) != 0 && ((shape >> ((cell + 13) % 32)) & 1) != 0;
}

Bytes text_line(Layout layout, int32_t width, int32_t height, int32_t y) {
    const int32_t bpl = bytes_per_line(layout, width);
    Bytes line = blank_line(layout, width);
    const uint32_t paper = layout == Layout::Bits1     ? 1
                           : layout == Layout::Planes4 ? 15
                           : layout == Layout::Bits8   ? 255
                                                       : 0xF4F1EA;
    const uint32_t ink = layout == Layout::Rgb24 ? 0x141414 : 0;
    for (int32_t x = 0; x < width; ++x)
        store_pixel(line, layout, bpl, x, text_ink(x, y, width, height) ? ink : paper);
    return line;
}

}  // namespace

LayoutInfo layout_info(Layout layout) {
    switch (layout) {
        case Layout::Bits1:
            return {"1bit", 1, 1, 1};
        case Layout::Planes4:
            return {"4planes", 1, 4, 4};
        case Layout::Bits8:
            return {"8bit", 8, 1, 8};
        case Layout::Rgb24:
            return {"24bit", 8, 3, 24};
    }
    return {"?", 0, 0, 0};
}

constexpr const char *kContentNames[] = {"runs", "noise", "photo", "dithered", "text"};

const char *content_name(Content content) { return kContentNames[static_cast<int>(content)]; }

bool parse_content(const char *name, Content *content) {
    for (int i = 0; i < 5; ++i) {
        if (std::strcmp(name, kContentNames[i]) == 0) {
            *content = static_cast<Content>(i);
            return true;
        }
    }
    return false;
}

int32_t bytes_per_line(Layout layout, int32_t width) {
    return testhost::even_bytes_per_line(width, layout_info(layout).bitsPerPixel);
}

uint32_t dib_stride(Layout layout, int32_t width) {
    return (static_cast<uint32_t>(width) * layout_info(layout).dibBits + 31) / 32 * 4;
}

void for_each_line(Layout layout, Content content, int32_t width, int32_t height,
                   const std::function<void(const Bytes &)> &line) {
    const LayoutInfo info = layout_info(layout);
    const auto length = static_cast<size_t>(bytes_per_line(layout, width)) * info.planes;
    Noise noise{0x9E3779B97F4A7C15ull};
    Bytes bytes(length);
    PhotoLines photo(layout, content == Content::Dithered, width, height);
    for (int32_t y = 0; y < height; ++y) {
        switch (content) {
            case Content::Runs:
                line(runs_line(layout, width, y));
                break;
            case Content::Noise:
                for (uint8_t &b : bytes) b = noise.next();
                line(bytes);
                break;
            case Content::Photo:
            case Content::Dithered:
                line(photo.line(y));
                break;
            case Content::Text:
                line(text_line(layout, width, height, y));
                break;
        }
    }
}

Bytes page_header(Layout layout, int32_t width, int32_t height) {
    const LayoutInfo info = layout_info(layout);
    testhost::PcxHeaderFields fields =
        testhost::header_for(width, height, info.bitsPerPixel, info.planes);
    for (size_t i = 0; i < fields.colormap.size(); ++i)
        fields.colormap[i] = static_cast<uint8_t>(i * 5);
    return testhost::header_bytes(fields);
}

Bytes colour_trailer() {
    Bytes trailer(testhost::kTrailerSize);
    trailer[0] = testhost::kTrailerMarker;
    for (size_t i = 0; i < testhost::kTrailerColoursSize; ++i)
        trailer[1 + i] = static_cast<uint8_t>(i * 7 + i / 3);
    return trailer;
}

Bytes make_page(Layout layout, Content content, int32_t width, int32_t height, uint32_t tail) {
    Bytes page = page_header(layout, width, height);
    for_each_line(layout, content, width, height, [&page](const Bytes &line) {
        const Bytes packets = testhost::encode_line(line);
        page.insert(page.end(), packets.begin(), packets.end());
    });
    if (layout == Layout::Bits8) {
        const Bytes trailer = colour_trailer();
        page.insert(page.end(), trailer.begin(), trailer.end());
    }
    page.insert(page.end(), tail, 0);
    return page;
}

}  // namespace bench
