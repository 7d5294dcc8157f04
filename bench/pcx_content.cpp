#include "pcx_content.h"

#include "../tests/host/fixture.h"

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

// Flat areas with line art: bands 256 rows high of blocks 320 pixels wide,
// each block one colour, black grid lines one pixel wide between them and a
// diagonal stroke per band.
uint32_t runs_colour(int32_t x, int32_t y, uint32_t colours) {
    if (x % 320 == 0 || y % 256 == 0) return 0;
    if ((x - y) % 256 == 0) return colours - 1;
    return 1 + static_cast<uint32_t>(x / 320 * 7 + y / 256 * 3) % (colours - 1);
}

void put_bit(Bytes &line, int32_t at, int32_t x) {
    line[static_cast<size_t>(at + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
}

Bytes runs_line(Layout layout, int32_t width, int32_t y) {
    const int32_t bpl = bytes_per_line(layout, width);
    const LayoutInfo info = layout_info(layout);
    Bytes line(static_cast<size_t>(bpl) * info.planes, 0);
    for (int32_t x = 0; x < width; ++x) {
        switch (layout) {
            case Layout::Bits1:
                if (runs_colour(x, y, 2) != 0) put_bit(line, 0, x);
                break;
            case Layout::Planes4: {
                const uint32_t index = runs_colour(x, y, 16);
                for (int32_t p = 0; p < 4; ++p)
                    if ((index >> p) & 1) put_bit(line, p * bpl, x);
                break;
            }
            case Layout::Bits8:
                line[static_cast<size_t>(x)] = static_cast<uint8_t>(runs_colour(x, y, 256));
                break;
            case Layout::Rgb24: {
                const uint32_t c = runs_colour(x, y, 256);
                line[static_cast<size_t>(x)] = static_cast<uint8_t>(c * 5);
                line[static_cast<size_t>(bpl + x)] = static_cast<uint8_t>(c * 11);
                line[static_cast<size_t>(2 * bpl + x)] = static_cast<uint8_t>(c * 17);
                break;
            }
        }
    }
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

const char *content_name(Content content) { return content == Content::Runs ? "runs" : "noise"; }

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
    for (int32_t y = 0; y < height; ++y) {
        if (content == Content::Runs) {
            line(runs_line(layout, width, y));
        } else {
            for (uint8_t &b : bytes) b = noise.next();
            line(bytes);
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
    Bytes trailer(1 + 768);
    trailer[0] = testhost::kTrailerMarker;
    for (size_t i = 0; i < 768; ++i) trailer[1 + i] = static_cast<uint8_t>(i * 7 + i / 3);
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
