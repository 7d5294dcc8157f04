// The DIB header and its colour table (TSFLbuildDIBhead), and whole pages
// decoded end to end: header, positioning, rows in several calls.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/memhost.h"
#include "open_image.h"
#include "support.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include "platform/testing.h"
#include "platform/winapi.h"
#endif

using namespace testhost;

namespace {

struct Rgb {
    uint8_t red, green, blue;
    bool operator==(const Rgb &o) const {
        return red == o.red && green == o.green && blue == o.blue;
    }
};

std::ostream &operator<<(std::ostream &os, const Rgb &c) {
    return os << '(' << int(c.red) << ',' << int(c.green) << ',' << int(c.blue) << ')';
}

using Colours = std::vector<Rgb>;

constexpr std::array<Rgb, 16> kFixedColours = {{
    {0, 0, 0},
    {84, 84, 255},
    {84, 255, 84},
    {84, 255, 255},
    {255, 84, 84},
    {255, 84, 255},
    {255, 255, 84},
    {255, 255, 255},
    {84, 84, 84},
    {0, 0, 168},
    {0, 168, 0},
    {0, 168, 168},
    {168, 0, 0},
    {168, 0, 168},
    {168, 168, 0},
    {168, 168, 168},
}};

// Colour entries from red, green, blue triples; black from `count` on.
Colours from_triples(const uint8_t *triples, size_t count, size_t entries) {
    Colours out(entries, Rgb{0, 0, 0});
    for (size_t i = 0; i < count; ++i)
        out[i] = {triples[3 * i], triples[3 * i + 1], triples[3 * i + 2]};
    return out;
}

Colormap test_colormap() {
    Colormap map{};
    for (size_t i = 0; i < 16; ++i) {
        map[3 * i] = static_cast<uint8_t>(16 * i + 1);
        map[3 * i + 1] = static_cast<uint8_t>(200 - 8 * i);
        map[3 * i + 2] = static_cast<uint8_t>(40 + 5 * i);
    }
    return map;
}

Palette test_palette(uint8_t seed = 0) {
    Palette palette{};
    for (size_t i = 0; i < 256; ++i) {
        palette[3 * i] = static_cast<uint8_t>(i);
        palette[3 * i + 1] = static_cast<uint8_t>(255 - i);
        palette[3 * i + 2] = static_cast<uint8_t>(7 * i + seed);
    }
    return palette;
}

HGLOBAL block_of(const void *header) { return GlobalHandle(header); }

int lock_count(HGLOBAL block) {
#if defined(_WIN32)
    return static_cast<int>(GlobalFlags(block) & GMEM_LOCKCOUNT);
#else
    return platform_lock_count(block);
#endif
}

// Releases a DIB header block as the host does.
void release_dib(void *header) {
    HGLOBAL block = block_of(header);
    GlobalUnlock(block);
    GlobalFree(block);
}

// What TSFLbuildDIBhead handed over, copied out of the block, which is freed.
struct Dib {
    uint32_t status = 0;
    IMAGEDESC desc{};
    BITMAPINFOHEADER info{};
    size_t blockSize = 0;
    Colours colours;
    bool reservedZero = true;  // rgbReserved of every entry
};

Dib build_dib(TSFLIMAGE image) {
    Dib dib;
    dib.status = TSFLbuildDIBhead(image, &dib.desc);
    if (dib.status != ST_OK || dib.desc.dibHeader == nullptr) return dib;
    const auto *block = static_cast<const uint8_t *>(dib.desc.dibHeader);
    dib.blockSize = GlobalSize(block_of(block));
    std::memcpy(&dib.info, block, sizeof dib.info);
    const size_t entries =
        dib.blockSize >= sizeof dib.info ? (dib.blockSize - sizeof dib.info) / 4 : 0;
    for (size_t i = 0; i < entries; ++i) {
        RGBQUAD q;
        std::memcpy(&q, block + sizeof dib.info + 4 * i, sizeof q);
        dib.colours.push_back({q.rgbRed, q.rgbGreen, q.rgbBlue});
        dib.reservedZero = dib.reservedZero && q.rgbReserved == 0;
    }
    release_dib(dib.desc.dibHeader);
    return dib;
}

PcxPage header_page(int32_t width, int32_t height, uint8_t bits, uint8_t planes,
                    uint8_t version = 5) {
    PcxPage page;
    page.header = header_for(width, height, bits, planes);
    page.header.version = version;
    page.header.colormap = test_colormap();
    return page;
}

}  // namespace

// ---- the header, field by field ----

struct DepthCase {
    const char *name;
    uint8_t bits;
    uint8_t planes;
    int32_t width;
    int32_t height;
    uint16_t bitCount;
    uint32_t clrUsed;
    size_t blockSize;
    uint32_t sizeImage;
    bool blackTable;
};

class DibDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(DibDepth, HeaderFields) {
    const DepthCase &c = GetParam();
    PcxPage page = header_page(c.width, c.height, c.bits, c.planes);
    page.palette = test_palette();  // a trailer at the page's end
    OpenImage img(page_bytes(page));
    const Dib dib = build_dib(img.handle);
    ASSERT_EQ(dib.status, ST_OK);

    EXPECT_EQ(dib.info.biSize, 40u);
    EXPECT_EQ(dib.info.biWidth, c.width);
    EXPECT_EQ(dib.info.biHeight, c.height);
    EXPECT_EQ(dib.info.biPlanes, 1);
    EXPECT_EQ(dib.info.biBitCount, c.bitCount);
    EXPECT_EQ(dib.info.biCompression, 0u);
    EXPECT_EQ(dib.info.biSizeImage, c.sizeImage);
    EXPECT_EQ(dib.info.biXPelsPerMeter, 2834);
    EXPECT_EQ(dib.info.biYPelsPerMeter, 2834);
    EXPECT_EQ(dib.info.biClrUsed, c.clrUsed);
    EXPECT_EQ(dib.info.biClrImportant, 0u);
    EXPECT_EQ(dib.blockSize, c.blockSize);
    EXPECT_TRUE(dib.reservedZero);
    if (c.blackTable) {
        EXPECT_EQ(dib.colours, Colours(256, Rgb{0, 0, 0}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Depths, DibDepth,
    ::testing::Values(DepthCase{"OneBit", 1, 1, 640, 480, 1, 2, 48, 38400, false},
                      DepthCase{"OneBit33x2", 1, 1, 33, 2, 1, 2, 48, 16, false},
                      DepthCase{"TwoBitPlane", 2, 1, 640, 480, 4, 16, 104, 153600, false},
                      DepthCase{"ThreeBitPlanes", 1, 3, 640, 480, 4, 16, 104, 153600, false},
                      DepthCase{"FourBitPlanes", 1, 4, 640, 480, 4, 16, 104, 153600, false},
                      DepthCase{"DepthZero", 0, 1, 640, 480, 4, 16, 104, 153600, false},
                      DepthCase{"EightBit", 8, 1, 640, 480, 8, 256, 1064, 307200, false},
                      DepthCase{"Depth9", 9, 1, 640, 480, 8, 256, 1064, 307200, true},
                      DepthCase{"Depth16", 4, 4, 640, 480, 8, 256, 1064, 307200, true},
                      DepthCase{"Depth23", 23, 1, 640, 480, 8, 256, 1064, 307200, true},
                      DepthCase{"Rgb24", 8, 3, 640, 480, 24, 0, 40, 921600, false},
                      DepthCase{"Rgb24Of3x1", 8, 3, 3, 1, 24, 0, 40, 12, false},
                      DepthCase{"Depth32", 8, 4, 640, 480, 24, 0, 40, 921600, false}),
    [](const ::testing::TestParamInfo<DepthCase> &info) { return std::string(info.param.name); });

struct DpiCase {
    int16_t dpi;
    int32_t pelsPerMetre;
};

class DibResolution : public ::testing::TestWithParam<DpiCase> {};

TEST_P(DibResolution, PelsPerMetreTruncated) {
    PcxPage page = header_page(8, 2, 1, 1);
    page.header.hDpi = GetParam().dpi;
    page.header.vDpi = static_cast<int16_t>(-GetParam().dpi);
    OpenImage img(page_bytes(page));
    const Dib dib = build_dib(img.handle);
    EXPECT_EQ(dib.info.biXPelsPerMeter, GetParam().pelsPerMetre);
    EXPECT_EQ(dib.info.biYPelsPerMeter, -GetParam().pelsPerMetre);
}

INSTANTIATE_TEST_SUITE_P(Dpi, DibResolution,
                         ::testing::Values(DpiCase{72, 2834}, DpiCase{96, 3779}, DpiCase{100, 3936},
                                           DpiCase{200, 7873}, DpiCase{300, 11811}, DpiCase{0, 0},
                                           DpiCase{-300, -11811}));

TEST(DibHeader, SignedBounds) {
    PcxPage page = header_page(20, 10, 8, 3);
    page.header.xmin = -10;
    page.header.xmax = 9;
    page.header.ymin = -5;
    page.header.ymax = 4;
    OpenImage img(page_bytes(page));
    const Dib dib = build_dib(img.handle);
    EXPECT_EQ(dib.info.biWidth, 20);
    EXPECT_EQ(dib.info.biHeight, 10);
    EXPECT_EQ(dib.desc.width, 20);
    EXPECT_EQ(dib.desc.height, 10);
    EXPECT_EQ(dib.info.biSizeImage, 600u);
}

// ---- IMAGEDESC ----

TEST(DibDescription, WritesFiveFieldsByOffsetAndNothingElse) {
    const Bytes small = page_bytes(header_page(5, 3, 8, 3));
    const Bytes wide = page_bytes(header_page(300, 7, 8, 3));
    OpenImage img(build_dcx({small, wide, small}));
    ASSERT_EQ(TSFLset_page(img.handle, 1), ST_OK);

    struct Guarded {
        IMAGEDESC desc;
        uint8_t after[16];
    } guarded;
    std::memset(&guarded, 0x5C, sizeof guarded);
    ASSERT_EQ(TSFLbuildDIBhead(img.handle, &guarded.desc), ST_OK);
    Bytes raw(sizeof guarded);
    std::memcpy(raw.data(), &guarded, sizeof guarded);

    auto field32 = [&](size_t at) {
        int32_t value;
        std::memcpy(&value, raw.data() + at, 4);
        return value;
    };
    void *header = nullptr;
    std::memcpy(&header, raw.data() + 8, sizeof header);
    EXPECT_EQ(header, guarded.desc.dibHeader);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(field32(16), 0);
    EXPECT_EQ(field32(20), 300);
    EXPECT_EQ(field32(24), 7);
    EXPECT_EQ(field32(128), 3);
    Bytes expected(raw.size(), 0x5C);
    std::copy(raw.begin() + 8, raw.begin() + 28, expected.begin() + 8);
    std::copy(raw.begin() + 128, raw.begin() + 132, expected.begin() + 128);
    EXPECT_EQ(raw, expected);
    release_dib(header);
}

TEST(DibDescription, PageCountWhicheverPageIsCurrent) {
    const int32_t widths[3] = {5, 9, 2};
    const Bytes pages[3] = {page_bytes(header_page(widths[0], 3, 1, 1)),
                            page_bytes(header_page(widths[1], 4, 8, 3)),
                            page_bytes(header_page(widths[2], 6, 1, 4))};
    OpenImage img(build_dcx({pages[0], pages[1], pages[2]}));
    for (int32_t page : {2, 0, 1}) {
        ASSERT_EQ(TSFLset_page(img.handle, page), ST_OK);
        const Dib dib = build_dib(img.handle);
        EXPECT_EQ(dib.desc.pageCount, 3) << page;
        EXPECT_EQ(dib.desc.width, widths[page]) << page;
    }
    OpenImage plain(pages[0]);
    EXPECT_EQ(build_dib(plain.handle).desc.pageCount, 1);
}

TEST(DibDescription, HandleZeroTouchesNothing) {
    IMAGEDESC desc;
    std::memset(&desc, 0x5C, sizeof desc);
    Bytes before(sizeof desc);
    std::memcpy(before.data(), &desc, sizeof desc);
#if !defined(_WIN32)
    const unsigned allocations = platform_allocation_count();
#endif
    set_print_error();
    EXPECT_EQ(TSFLbuildDIBhead(nullptr, &desc), ST_BADHANDLE);
    EXPECT_EQ(last_error_text(), message_text(ERR_HANDLE));
    Bytes after(sizeof desc);
    std::memcpy(after.data(), &desc, sizeof desc);
    EXPECT_EQ(after, before);
#if !defined(_WIN32)
    EXPECT_EQ(platform_allocation_count(), allocations);
#endif
}

TEST(DibDescription, EachCallHandsOverANewLockedBlock) {
    OpenImage img(page_bytes(header_page(16, 4, 1, 4)));
    IMAGEDESC first{};
    IMAGEDESC second{};
    ASSERT_EQ(TSFLbuildDIBhead(img.handle, &first), ST_OK);
    ASSERT_EQ(TSFLbuildDIBhead(img.handle, &second), ST_OK);
    EXPECT_NE(first.dibHeader, second.dibHeader);
    EXPECT_NE(block_of(first.dibHeader), block_of(second.dibHeader));
    EXPECT_EQ(std::memcmp(first.dibHeader, second.dibHeader, 104), 0);

    // Both stay the host's, locked, after the image is gone.
    TSFLclose_image(img.handle);
    img.handle = nullptr;
    EXPECT_EQ(lock_count(block_of(first.dibHeader)), 1);
    EXPECT_EQ(lock_count(block_of(second.dibHeader)), 1);
    release_dib(first.dibHeader);
    release_dib(second.dibHeader);
}

// ---- colour sources ----

enum class Source { BlackWhite, FixedTable, Colormap, Trailer, Black };
enum class Data {
    Rows,              // the page's rows only
    Trailer,           // rows and the trailer at the page's end
    TrailerThenBytes,  // bytes follow the trailer
    RowsCutShort,      // the data ends inside the last row
    TrailerCutShort,   // the stream ends 300 bytes into the trailer's colours
};

struct ColourCase {
    const char *name;
    uint8_t version;
    uint8_t bits;
    uint8_t planes;
    Data data;
    Source source;
    size_t count;  // entries taken from the source; the rest are black
    size_t entries;
    bool searches;  // moves the stream (and puts it back)
    const char *error;
};

class DibColours : public ::testing::TestWithParam<ColourCase> {};

Colours expected_colours(const ColourCase &c) {
    switch (c.source) {
        case Source::BlackWhite:
            return {{0, 0, 0}, {255, 255, 255}};
        case Source::FixedTable: {
            Colours out(c.entries, Rgb{0, 0, 0});
            std::copy(kFixedColours.begin(), kFixedColours.end(), out.begin());
            return out;
        }
        case Source::Colormap:
            return from_triples(test_colormap().data(), c.count, c.entries);
        case Source::Trailer:
            return from_triples(test_palette().data(), c.count, c.entries);
        case Source::Black:
            break;
    }
    return Colours(c.entries, Rgb{0, 0, 0});
}

Bytes colour_page(const ColourCase &c) {
    PcxPage page = header_page(6, 3, c.bits, c.planes, c.version);
    const auto lineLength = static_cast<size_t>(page.header.bytesPerLine) * c.planes;
    for (uint8_t r = 0; r < (c.data == Data::RowsCutShort ? 2 : 3); ++r) {
        if (lineLength == 0) add_packets(page, {r});  // an empty line still takes a packet
        add_line(page, Bytes(lineLength, r));
    }
    if (c.data == Data::RowsCutShort) add_packets(page, {0x01});
    if (c.data != Data::Rows && c.data != Data::RowsCutShort) page.palette = test_palette();
    Bytes bytes = page_bytes(page);
    if (c.data == Data::TrailerThenBytes) bytes.resize(bytes.size() + 1000, 0);
    if (c.data == Data::TrailerCutShort) bytes.resize(bytes.size() - 468);
    return bytes;
}

TEST_P(DibColours, TableFromItsSource) {
    const ColourCase &c = GetParam();
    OpenImage img(colour_page(c));
    ASSERT_EQ(TSFLset_row(img.handle, 1), ST_OK);
    const int64_t before = img.position();
    img.host.clear_log();

    set_print_error();
    const Dib dib = build_dib(img.handle);
    EXPECT_EQ(dib.status, ST_OK);
    EXPECT_EQ(dib.colours, expected_colours(c));
    EXPECT_TRUE(dib.reservedZero);
    EXPECT_EQ(last_error_text(), c.error != nullptr ? c.error : message_text(ERR_PRINT));
    EXPECT_EQ(img.position(), before);
    EXPECT_EQ(img.host.log().empty(), !c.searches);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, DibColours,
    ::testing::Values(
        ColourCase{"OneBitVersion5", 5, 1, 1, Data::Rows, Source::BlackWhite, 2, 2, false, nullptr},
        ColourCase{"OneBitVersion3", 3, 1, 1, Data::Rows, Source::BlackWhite, 2, 2, false, nullptr},
        ColourCase{"FourPlanesVersion3", 3, 1, 4, Data::Rows, Source::FixedTable, 16, 16, false,
                   nullptr},
        ColourCase{"FourPlanesVersion4", 4, 1, 4, Data::Rows, Source::FixedTable, 16, 16, false,
                   nullptr},
        ColourCase{"EightBitVersion4", 4, 8, 1, Data::Trailer, Source::FixedTable, 16, 256, false,
                   nullptr},
        ColourCase{"DepthZeroVersion3", 3, 0, 1, Data::Rows, Source::FixedTable, 16, 16, false,
                   nullptr},
        ColourCase{"FourPlanesVersion5", 5, 1, 4, Data::Rows, Source::Colormap, 16, 16, false,
                   nullptr},
        ColourCase{"ThreePlanesVersion5", 5, 1, 3, Data::Rows, Source::Colormap, 8, 16, false,
                   nullptr},
        ColourCase{"TwoBitVersion5", 5, 2, 1, Data::Rows, Source::Colormap, 4, 16, false, nullptr},
        ColourCase{"DepthZeroVersion5", 5, 0, 1, Data::Rows, Source::Colormap, 1, 16, false,
                   nullptr},
        ColourCase{"EightBitVersion0", 0, 8, 1, Data::Trailer, Source::Colormap, 16, 256, false,
                   nullptr},
        ColourCase{"EightBitVersion2", 2, 8, 1, Data::Trailer, Source::Colormap, 16, 256, false,
                   nullptr},
        ColourCase{"Rgb24", 5, 8, 3, Data::Trailer, Source::Black, 0, 0, false, nullptr},
        ColourCase{"TrailerAtPageEnd", 5, 8, 1, Data::Trailer, Source::Trailer, 256, 256, true,
                   nullptr},
        ColourCase{"TrailerFoundByScan", 5, 8, 1, Data::TrailerThenBytes, Source::Trailer, 256, 256,
                   true, nullptr},
        ColourCase{"NoTrailer", 5, 8, 1, Data::Rows, Source::Colormap, 16, 256, true, nullptr},
        ColourCase{"DataEndsInsideScan", 5, 8, 1, Data::RowsCutShort, Source::Black, 0, 256, true,
                   message_text(ERR_EOF)},
        ColourCase{"TrailerReadCutShort", 5, 8, 1, Data::TrailerCutShort, Source::Trailer, 100, 256,
                   true, nullptr}),
    [](const ::testing::TestParamInfo<ColourCase> &info) { return std::string(info.param.name); });

TEST(DibColourSearch, TrailerAtPageEndIsFoundWithoutScanning) {
    PcxPage page = header_page(6, 3, 8, 1);
    for (uint8_t r = 0; r < 3; ++r) add_line(page, Bytes(6, r));
    page.palette = test_palette();
    OpenImage img(page_bytes(page));
    const Dib dib = build_dib(img.handle);
    EXPECT_EQ(dib.colours, from_triples(test_palette().data(), 256, 256));
    EXPECT_EQ(img.host.getc_count(), 0u);
}

TEST(DibColourSearch, KeptImageMakesNoHostCall) {
    PcxPage page = header_page(6, 3, 8, 1);
    for (uint8_t r = 0; r < 3; ++r) add_line(page, Bytes(6, r));
    page.palette = test_palette();
    OpenImage img(page_bytes(page));
    ASSERT_EQ(TSFLclose_keep(img.handle), ST_OK);
    img.host.clear_log();

    const Dib dib = build_dib(img.handle);
    EXPECT_EQ(dib.status, ST_OK);
    EXPECT_TRUE(img.host.log().empty());
    EXPECT_EQ(img.host.zero_handle_calls(), 0u);
    EXPECT_EQ(dib.info.biWidth, 6);
    EXPECT_EQ(dib.info.biHeight, 3);
    EXPECT_EQ(dib.info.biBitCount, 8);
    EXPECT_EQ(dib.colours, from_triples(test_colormap().data(), 16, 256));
}

// ---- whole pages ----

// A picture and what its page must decode to.
struct Picture {
    Bytes pcx;
    int32_t width;
    int32_t height;
    uint16_t bitCount;
    Bytes dib;  // bottom-up rows, padding 0
    Colours colours;
};

uint32_t dib_stride(int32_t width, uint16_t bitCount) {
    return ((static_cast<uint32_t>(width) * bitCount + 31) / 32) * 4;
}

// Runs of four along a row, row 1 one run across the whole width.
uint8_t pattern(int32_t x, int32_t y, uint32_t levels) {
    if (y == 1) return static_cast<uint8_t>(levels - 1);
    return static_cast<uint8_t>((static_cast<uint32_t>(x / 4) * 37 + static_cast<uint32_t>(y) * 11 +
                                 ((x + y) % 7 == 0 ? 5u : 0u)) %
                                levels);
}

Picture blank_picture(int32_t width, int32_t height, uint16_t bitCount) {
    Picture p{{}, width, height, bitCount, {}, {}};
    p.dib.assign(static_cast<size_t>(dib_stride(width, bitCount)) * static_cast<size_t>(height), 0);
    return p;
}

// Puts a pixel of 1, 4 or 8 bits into the bottom-up DIB.
void put_pixel(Picture &p, int32_t x, int32_t y, uint8_t value) {
    const size_t row = static_cast<size_t>(p.height - 1 - y) * dib_stride(p.width, p.bitCount);
    const auto ux = static_cast<size_t>(x);
    if (p.bitCount == 1) p.dib[row + ux / 8] |= static_cast<uint8_t>((value & 1) << (7 - ux % 8));
    if (p.bitCount == 4)
        p.dib[row + ux / 2] |= static_cast<uint8_t>(value << (ux % 2 == 0 ? 4 : 0));
    if (p.bitCount == 8) p.dib[row + ux] = value;
}

Bytes indexed_pixels(Picture &p, uint32_t levels) {
    Bytes pixels;
    for (int32_t y = 0; y < p.height; ++y) {
        for (int32_t x = 0; x < p.width; ++x) {
            pixels.push_back(pattern(x, y, levels));
            put_pixel(p, x, y, pixels.back());
        }
    }
    return pixels;
}

Picture one_bit(int32_t width, int32_t height) {
    Picture p = blank_picture(width, height, 1);
    p.pcx = page_bytes(page_1bit(width, height, indexed_pixels(p, 2)));
    p.colours = {{0, 0, 0}, {255, 255, 255}};
    return p;
}

Picture four_planes(int32_t width, int32_t height) {
    Picture p = blank_picture(width, height, 4);
    p.pcx = page_bytes(page_4planes(width, height, indexed_pixels(p, 16), test_colormap()));
    p.colours = from_triples(test_colormap().data(), 16, 16);
    return p;
}

Picture three_planes(int32_t width, int32_t height) {
    Picture p = blank_picture(width, height, 4);
    p.pcx = page_bytes(page_bit_planes(width, height, 3, indexed_pixels(p, 8), test_colormap()));
    p.colours = from_triples(test_colormap().data(), 8, 16);
    return p;
}

Picture four_bit_plane(int32_t width, int32_t height) {
    Picture p = blank_picture(width, height, 4);
    const Bytes pixels = indexed_pixels(p, 16);
    PcxPage page = header_page(width, height, 4, 1);
    for (int32_t y = 0; y < height; ++y) {
        Bytes line(static_cast<size_t>(page.header.bytesPerLine), 0);
        for (int32_t x = 0; x < width; ++x)
            line[static_cast<size_t>(x / 2)] |= static_cast<uint8_t>(
                pixels[static_cast<size_t>(y * width + x)] << (x % 2 == 0 ? 4 : 0));
        add_line(page, line);
    }
    p.pcx = page_bytes(page);
    p.colours = from_triples(test_colormap().data(), 16, 16);
    return p;
}

Picture eight_bit(int32_t width, int32_t height, uint8_t paletteSeed) {
    Picture p = blank_picture(width, height, 8);
    p.pcx = page_bytes(page_8bit(width, height, indexed_pixels(p, 256), test_palette(paletteSeed)));
    p.colours = from_triples(test_palette(paletteSeed).data(), 256, 256);
    return p;
}

Picture eight_bit(int32_t width, int32_t height) { return eight_bit(width, height, 0); }

Picture rgb24(int32_t width, int32_t height) {
    Picture p = blank_picture(width, height, 24);
    Bytes rgb;
    const uint32_t stride = dib_stride(width, 24);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const size_t at =
                static_cast<size_t>(height - 1 - y) * stride + 3 * static_cast<size_t>(x);
            for (int32_t c = 0; c < 3; ++c) {
                rgb.push_back(pattern(x + 13 * c, y, 256));
                p.dib[at + 2 - static_cast<size_t>(c)] = rgb.back();  // blue, green, red
            }
        }
    }
    p.pcx = page_bytes(page_24bit(width, height, rgb));
    return p;
}

// One plane of 2 bits (CGA's four colours) in a 4-bit DIB: each pixel an
// index 0 to 3.
Picture two_bit_plane(int32_t width, int32_t height) {
    Picture p = blank_picture(width, height, 4);
    p.pcx = page_bytes(page_2bit(width, height, indexed_pixels(p, 4), test_colormap()));
    p.colours = from_triples(test_colormap().data(), 4, 16);
    return p;
}

// Four 8-bit planes, red, green, blue and alpha (`alpha` 0 or 255 for every
// pixel, or -1 for a mix): the 24-bit DIB shows the colours and no alpha.
Picture rgba(int32_t width, int32_t height, int32_t alpha) {
    Picture p = blank_picture(width, height, 24);
    Bytes pixels;
    const uint32_t stride = dib_stride(width, 24);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const size_t at =
                static_cast<size_t>(height - 1 - y) * stride + 3 * static_cast<size_t>(x);
            for (int32_t c = 0; c < 3; ++c) {
                pixels.push_back(pattern(x + 13 * c, y, 256));
                p.dib[at + 2 - static_cast<size_t>(c)] = pixels.back();  // blue, green, red
            }
            pixels.push_back(static_cast<uint8_t>(alpha >= 0 ? alpha : (x * 37 + y * 101) % 256));
        }
    }
    p.pcx = page_bytes(page_rgba(width, height, pixels));
    return p;
}

Picture rgba_mixed(int32_t width, int32_t height) { return rgba(width, height, -1); }

// Header, then row 0, then the rows in calls of 1, 2 and the rest, each
// call's buffer where its rows belong in the bottom-up DIB.
void expect_decodes(TSFLIMAGE image, const Picture &p) {
    const Dib dib = build_dib(image);
    ASSERT_EQ(dib.status, ST_OK);
    EXPECT_EQ(dib.info.biWidth, p.width);
    EXPECT_EQ(dib.info.biHeight, p.height);
    ASSERT_EQ(dib.info.biBitCount, p.bitCount);
    EXPECT_EQ(dib.colours, p.colours);

    const uint32_t stride = dib_stride(p.width, p.bitCount);
    const auto height = static_cast<uint32_t>(p.height);
    Bytes rows(p.dib.size(), 0);
    ASSERT_EQ(TSFLset_row(image, 0), ST_OK);
    uint32_t done = 0;
    for (uint32_t call = 1; done < height; ++call) {
        const uint32_t count = call < 3 && done + call < height ? call : height - done;
        uint8_t *at = rows.data() + static_cast<size_t>(height - done - count) * stride;
        ASSERT_EQ(TSFLread_rows(image, at, count, stride, 0, nullptr), ST_OK);
        done += count;
    }
    EXPECT_EQ(rows, p.dib);
}

struct Layout {
    const char *name;
    Picture (*make)(int32_t width, int32_t height);
};

class WholePage : public ::testing::TestWithParam<std::tuple<Layout, int32_t>> {};

TEST_P(WholePage, DecodesPixelForPixel) {
    const Picture p = std::get<0>(GetParam()).make(std::get<1>(GetParam()), 7);
    OpenImage img(p.pcx);
    expect_decodes(img.handle, p);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, WholePage,
    ::testing::Combine(::testing::Values(Layout{"OneBit", one_bit},
                                         Layout{"FourPlanes", four_planes},
                                         Layout{"ThreePlanes", three_planes},
                                         Layout{"FourBitPlane", four_bit_plane},
                                         Layout{"EightBitWithTrailer", eight_bit},
                                         Layout{"Rgb24", rgb24},
                                         Layout{"TwoBitPlane", two_bit_plane},
                                         Layout{"FourBytePlanes", rgba_mixed}),
                       ::testing::Values(13, 70)),
    [](const ::testing::TestParamInfo<std::tuple<Layout, int32_t>> &info) {
        return std::string(std::get<0>(info.param).name) + "Width" +
               std::to_string(std::get<1>(info.param));
    });

// Alpha 0, 255 and mixed, at widths of 1 pixel, an odd number and more.
class FourBytePlanes : public ::testing::TestWithParam<std::tuple<int32_t, int32_t>> {};

TEST_P(FourBytePlanes, ShowTheColoursWithoutAlpha) {
    const Picture p = rgba(std::get<1>(GetParam()), 5, std::get<0>(GetParam()));
    OpenImage img(p.pcx);
    expect_decodes(img.handle, p);
}

INSTANTIATE_TEST_SUITE_P(Alphas, FourBytePlanes,
                         ::testing::Combine(::testing::Values(0, 255, -1),
                                            ::testing::Values(1, 13, 70)),
                         [](const ::testing::TestParamInfo<std::tuple<int32_t, int32_t>> &info) {
                             const int32_t alpha = std::get<0>(info.param);
                             return std::string(alpha < 0 ? "Mixed"
                                                          : "Alpha" + std::to_string(alpha)) +
                                    "Width" + std::to_string(std::get<1>(info.param));
                         });

// Starting bytes and short rows: each row from pixel startByte / 3, at most
// `stride` bytes, the pixel cut at the row's end written as far as it fits.
TEST(FourBytePlanes, StartByteAndShortStride) {
    const Picture p = rgba(13, 4, -1);
    const uint32_t full = dib_stride(13, 24);
    for (uint32_t startByte : {0u, 3u, 7u, 30u}) {
        for (uint32_t stride : {1u, 5u, 9u}) {
            SCOPED_TRACE(std::to_string(startByte) + " " + std::to_string(stride));
            OpenImage img(p.pcx);
            const Bytes rows = img.read(4, stride, startByte);
            const uint32_t first = startByte / 3 * 3;
            for (uint32_t r = 0; r < 4; ++r) {
                const size_t dibRow = static_cast<size_t>(3 - r) * full;  // row r, bottom-up
                for (uint32_t k = 0; k < stride; ++k) {
                    const uint8_t expected =
                        first + k < 3 * 13 ? p.dib[dibRow + first + k] : kUntouched;
                    EXPECT_EQ(rows[(3 - r) * stride + k], expected) << r << " " << k;
                }
            }
        }
    }
}

TEST(WholeDcx, PagesOfEveryLayoutAtBaseOffset) {
    const std::vector<Picture> pictures = {eight_bit(13, 4, 0), one_bit(70, 3), rgb24(9, 5),
                                           four_planes(13, 6), eight_bit(20, 3, 99)};
    std::vector<Bytes> pages;
    for (const Picture &p : pictures) pages.push_back(p.pcx);
    OpenImage img(prefix(build_dcx(pages), 512), 512);
    for (int32_t page : {4, 0, 3, 1, 2, 0}) {
        SCOPED_TRACE(page);
        ASSERT_EQ(TSFLset_page(img.handle, page), ST_OK);
        expect_decodes(img.handle, pictures[static_cast<size_t>(page)]);
    }
}

// Pages stored in the reverse of the directory's order, one listed twice:
// each page ends where the next page in the file begins, so each 256-colour
// page finds its own trailer.
TEST(WholeDcx, PagesStoredOutOfDirectoryOrder) {
    const std::vector<Picture> pictures = {eight_bit(13, 4, 0), eight_bit(20, 3, 99),
                                           eight_bit(7, 5, 42)};
    for (uint32_t base : {0u, 512u}) {
        SCOPED_TRACE(base);
        Bytes stream = dcx_directory({});
        std::vector<uint32_t> offsets(pictures.size());
        for (size_t i = pictures.size(); i-- > 0;) {  // the last page first in the file
            offsets[i] = static_cast<uint32_t>(stream.size());
            place(stream, offsets[i], pictures[i].pcx);
        }
        place(stream, 0, dcx_directory({offsets[0], offsets[1], offsets[2], offsets[1]}));
        OpenImage img(base != 0 ? prefix(stream, base) : stream, base);
        const std::vector<size_t> listed = {0, 1, 2, 1};
        for (int32_t page : {0, 1, 2, 3, 1}) {
            SCOPED_TRACE(page);
            ASSERT_EQ(TSFLset_page(img.handle, page), ST_OK);
            expect_decodes(img.handle, pictures[listed[static_cast<size_t>(page)]]);
        }
    }
}

TEST(WholePageAfterHeader, ReadingGoesOnAfterTheTrailerSearch) {
    for (bool bytesAfterTrailer : {false, true}) {
        SCOPED_TRACE(bytesAfterTrailer);
        Picture p = eight_bit(13, 6);
        if (bytesAfterTrailer) p.pcx.resize(p.pcx.size() + 1000, 0);  // the search scans the rows
        OpenImage img(p.pcx);
        const uint32_t stride = dib_stride(13, 8);
        Bytes rows(p.dib.size(), 0);
        ASSERT_EQ(TSFLset_row(img.handle, 0), ST_OK);
        ASSERT_EQ(TSFLread_rows(img.handle, rows.data() + 4 * stride, 2, stride, 0, nullptr),
                  ST_OK);
        EXPECT_EQ(build_dib(img.handle).colours, p.colours);
        ASSERT_EQ(TSFLread_rows(img.handle, rows.data(), 4, stride, 0, nullptr), ST_OK);
        EXPECT_EQ(rows, p.dib);
    }
}
