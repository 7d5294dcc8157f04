// Writes the fuzzers' seed inputs, built with the test fixtures: small pages
// of every layout the filter converts, the palette sources, a few damaged
// pages and a DCX container. Usage: fuzz_make_seeds DIRECTORY
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/fixture.h"

using namespace testhost;

namespace {

struct Seed {
    std::string name;
    Bytes bytes;
};

Bytes pattern(size_t count, uint32_t step) {
    Bytes out(count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(i * step + i / 3);
    return out;
}

std::array<uint8_t, 768> ramp_palette() {
    std::array<uint8_t, 768> palette{};
    for (size_t i = 0; i < 256; ++i) {
        palette[3 * i] = static_cast<uint8_t>(i);
        palette[3 * i + 1] = static_cast<uint8_t>(255 - i);
        palette[3 * i + 2] = static_cast<uint8_t>(i / 2);
    }
    return palette;
}

std::array<uint8_t, 48> colormap() {
    std::array<uint8_t, 48> map{};
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint8_t>(i * 5);
    return map;
}

Bytes bits(size_t count) {
    Bytes out(count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>((i * 7 + i / 5) & 1);
    return out;
}

// A page of `planes` planes of `bpp` bits from raw scan-line bytes.
PcxPage raw_page(int32_t width, int32_t height, uint8_t bpp, uint8_t planes, uint8_t version) {
    PcxPage page;
    page.header = header_for(width, height, bpp, planes);
    page.header.version = version;
    page.header.colormap = colormap();
    const size_t line = static_cast<size_t>(page.header.bytesPerLine) * planes;
    for (int32_t y = 0; y < height; ++y)
        add_line(page, pattern(line, static_cast<uint32_t>(y + 3)));
    return page;
}

// Four 8-bit planes, red, green, blue and alpha (`alpha` for every pixel,
// or a mix when negative).
PcxPage rgba_page(int32_t width, int32_t height, int32_t alpha) {
    PcxPage page;
    page.header = header_for(width, height, 8, 4);
    const auto bpl = static_cast<size_t>(page.header.bytesPerLine);
    for (int32_t y = 0; y < height; ++y) {
        std::vector<Bytes> planes;
        for (uint32_t p = 0; p < 3; ++p)
            planes.push_back(pattern(bpl, 5 + 2 * p + static_cast<uint32_t>(y)));
        Bytes alphas(bpl, static_cast<uint8_t>(alpha));
        if (alpha < 0) alphas = pattern(bpl, 97);
        planes.push_back(alphas);
        add_packets(page, encode_planes(planes));
    }
    return page;
}

std::vector<Seed> seeds() {
    std::vector<Seed> out;
    out.push_back({"1bit.pcx", page_bytes(page_1bit(13, 5, bits(65)))});

    PcxPage planes4 = page_4planes(10, 4, pattern(40, 5), colormap());
    out.push_back({"4planes-v5.pcx", page_bytes(planes4)});
    planes4.header.version = 3;
    out.push_back({"4planes-v3.pcx", page_bytes(planes4)});

    const PcxPage indexed = page_8bit(9, 4, pattern(36, 11), ramp_palette());
    out.push_back({"8bit-trailer.pcx", page_bytes(indexed)});
    Bytes appended = page_bytes(indexed);
    appended.insert(appended.end(), {1, 2, 3, 4, 5});
    out.push_back({"8bit-trailer-then-bytes.pcx", appended});
    PcxPage noTrailer = indexed;
    noTrailer.palette.reset();
    noTrailer.header.colormap = colormap();
    out.push_back({"8bit-no-trailer.pcx", page_bytes(noTrailer)});
    Bytes truncated = page_bytes(noTrailer);
    truncated.resize(truncated.size() - 6);
    out.push_back({"8bit-truncated.pcx", truncated});
    PcxPage version2 = noTrailer;
    version2.header.version = 2;
    out.push_back({"8bit-v2.pcx", page_bytes(version2)});

    out.push_back({"24bit.pcx", page_bytes(page_24bit(5, 3, pattern(45, 13)))});
    out.push_back({"2bit-1plane.pcx", page_bytes(raw_page(8, 2, 2, 1, 5))});
    out.push_back({"1bit-2planes.pcx", page_bytes(raw_page(12, 2, 1, 2, 5))});
    out.push_back({"1bit-3planes-v4.pcx", page_bytes(raw_page(9, 3, 1, 3, 4))});
    out.push_back({"8bit-4planes.pcx", page_bytes(raw_page(3, 2, 8, 4, 5))});
    // CGA's four colours at an odd width, version 3 (the fixed table).
    out.push_back({"2bit-1plane-v3-odd.pcx", page_bytes(raw_page(13, 3, 2, 1, 3))});
    out.push_back({"8bit-4planes-rgba.pcx", page_bytes(rgba_page(7, 3, -1))});
    out.push_back({"8bit-4planes-opaque.pcx", page_bytes(rgba_page(1, 2, 255))});
    // 32 bits in another layout: no conversion.
    out.push_back({"16bit-2planes.pcx", page_bytes(raw_page(3, 2, 16, 2, 5))});

    PcxPage shifted = raw_page(6, 2, 8, 1, 5);
    shifted.header.xmin = -10;
    shifted.header.xmax = -5;
    shifted.header.hDpi = 300;
    shifted.header.vDpi = -300;
    out.push_back({"8bit-negative-bounds.pcx", page_bytes(shifted)});

    PcxPage empty = raw_page(4, 2, 8, 1, 0);
    empty.header.bytesPerLine = 0;
    empty.pixelData = {0xC0, 0x00, 0x07};
    out.push_back({"zero-bytes-per-line.pcx", page_bytes(empty)});

    const std::vector<Bytes> pages = {page_bytes(page_1bit(8, 2, bits(16))), page_bytes(indexed),
                                      page_bytes(page_24bit(2, 2, pattern(12, 9)))};
    out.push_back({"three-pages.dcx", build_dcx(pages)});
    out.push_back({"one-page-at-offset.dcx", prefix(build_dcx({page_bytes(planes4)}), 16)});
    out.push_back({"cga-and-rgba-pages.dcx", build_dcx({page_bytes(raw_page(9, 2, 2, 1, 5)),
                                                        page_bytes(rgba_page(5, 2, 0))})});
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    for (const Seed &seed : seeds()) {
        const std::string path = std::string(argv[1]) + "/" + seed.name;
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char *>(seed.bytes.data()),
                   static_cast<std::streamsize>(seed.bytes.size()));
        if (!file) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
