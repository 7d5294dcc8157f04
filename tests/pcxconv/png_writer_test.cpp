// pcxconv's PNG writer on its own: pages of every depth written at several
// levels and thread counts, read back here (chunk CRCs, one zlib stream
// inflated and checked by zlib, rows unfiltered) and compared with the rows
// that went in; and the same file whatever the thread count. And libdeflate's
// whole streams left open, joined into one.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>
#if defined(PCXCONV_HAVE_LIBDEFLATE)
#include <libdeflate.h>

#include "png_whole_deflate.h"
#endif

#include "dib.h"
#include "output_file.h"
#include "png_writer.h"

namespace {

struct Page {
    DibImage dib;
    std::vector<uint8_t> rows;  // bottom-up DIB rows, `dib.stride` bytes each
};

// A page with gradients, grain and flat stretches, so that every row filter
// gets chosen somewhere and deflate finds matches across chunks.
Page make_page(int32_t width, int32_t height, uint16_t bits) {
    Page page{};
    DibImage &dib = page.dib;
    dib.width = width;
    dib.height = height;
    dib.bitCount = bits;
    dib.colourCount = bits == 24 ? 0 : 1u << bits;
    dib.stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
    dib.xPelsPerMeter = dib.yPelsPerMeter = 2835;
    for (uint32_t i = 0; i < dib.colourCount; ++i) {
        dib.colourTable[4 * i] = static_cast<uint8_t>(i * 7);
        dib.colourTable[4 * i + 1] = static_cast<uint8_t>(i * 3);
        dib.colourTable[4 * i + 2] = static_cast<uint8_t>(255 - i);
    }
    page.rows.resize(static_cast<size_t>(dib.stride) * height);
    uint32_t seed = 12345;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t *row = page.rows.data() + static_cast<size_t>(y) * dib.stride;
        for (uint64_t i = 0; i < dib.stride; ++i) {
            seed = seed * 1103515245u + 12345u;
            uint32_t grain = (seed >> 16) & 7;
            bool flat = (y / 16 + i / 512) % 3 == 0;
            row[i] = static_cast<uint8_t>(flat ? 40 : (i / 3 + y + grain));
        }
    }
    return page;
}

uint32_t be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

uint8_t paeth(int a, int b, int c) {
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

struct Decoded {
    uint32_t width, height;
    uint8_t depth, colourType;
    std::vector<uint8_t> palette;  // RGB triples
    std::vector<uint8_t> rows;     // top-down, unfiltered
    std::vector<uint8_t> filters;  // each row's filter type, top-down
    std::string error;
};

Decoded decode_png(const std::vector<uint8_t> &file) {
    Decoded out{};
    static const uint8_t kSignature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
    if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) {
        out.error = "no PNG signature";
        return out;
    }
    std::vector<uint8_t> stream;
    size_t at = 8;
    bool ended = false;
    while (!ended && at + 12 <= file.size()) {
        uint32_t length = be32(&file[at]);
        if (at + 12 + length > file.size()) break;
        const uint8_t *type = &file[at + 4];
        const uint8_t *data = type + 4;
        uLong crc = crc32(0L, type, 4 + length);
        if (crc != be32(data + length)) {
            out.error = "bad CRC in " + std::string(reinterpret_cast<const char *>(type), 4);
            return out;
        }
        std::string name(reinterpret_cast<const char *>(type), 4);
        if (name == "IHDR") {
            out.width = be32(data);
            out.height = be32(data + 4);
            out.depth = data[8];
            out.colourType = data[9];
        } else if (name == "PLTE") {
            out.palette.assign(data, data + length);
        } else if (name == "IDAT") {
            stream.insert(stream.end(), data, data + length);
        } else if (name == "IEND") {
            ended = true;
        }
        at += 12 + length;
    }
    if (!ended || at != file.size()) {
        out.error = "no IEND at the end";
        return out;
    }
    uint32_t channels = out.colourType == 2 ? 3 : 1;
    size_t rowBytes = (static_cast<size_t>(out.width) * out.depth * channels + 7) / 8;
    std::vector<uint8_t> filtered((rowBytes + 1) * out.height);
    uLongf size = filtered.size();
    // uncompress checks the zlib header and the Adler-32 at the end.
    if (uncompress(filtered.data(), &size, stream.data(), stream.size()) != Z_OK ||
        size != filtered.size()) {
        out.error = "the zlib stream does not inflate to the rows";
        return out;
    }
    size_t bpp = out.depth == 8 ? channels : 1;
    out.rows.assign(rowBytes * out.height, 0);
    out.filters.assign(out.height, 0);
    std::vector<uint8_t> zero(rowBytes, 0);
    for (uint32_t y = 0; y < out.height; ++y) {
        const uint8_t *in = &filtered[y * (rowBytes + 1)];
        out.filters[y] = in[0];
        uint8_t *row = &out.rows[y * rowBytes];
        const uint8_t *prior = y > 0 ? row - rowBytes : zero.data();
        for (size_t i = 0; i < rowBytes; ++i) {
            int a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
            int predicted = in[0] == 0   ? 0
                            : in[0] == 1 ? a
                            : in[0] == 2 ? b
                            : in[0] == 3 ? (a + b) / 2
                                         : paeth(a, b, c);
            if (in[0] > 4) {
                out.error = "unknown filter";
                return out;
            }
            row[i] = static_cast<uint8_t>(in[1 + i] + predicted);
        }
    }
    return out;
}

std::vector<uint8_t> read_file(const std::string &path) {
    std::vector<uint8_t> bytes;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    uint8_t buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    std::fclose(file);
    return bytes;
}

// A file name of the running test's own: ctest runs the cases side by side.
std::string temp_path(const char *what) {
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + "png_writer_" + test->name() + "_" + what + ".png";
}

// Writes the page as pcxconv does: bands of `bandRows` rows from the top,
// each band bottom-up.
std::vector<uint8_t> write_png(const Page &page, int level, int threads, uint32_t bandRows) {
    std::string path = temp_path("pixels");
    OutputFile output{};
    std::string error;
    EXPECT_TRUE(output_open(&output, path, false, false, &error)) << error;
    PngWriter writer{};
    bool ok = png_begin(&writer, &output, page.dib, level, threads, &error);
    auto height = static_cast<uint32_t>(page.dib.height);
    for (uint32_t top = 0; ok && top < height; top += bandRows) {
        uint32_t rows = height - top < bandRows ? height - top : bandRows;
        // The band's first row is image row top + rows - 1: DIB row height - top - rows.
        const uint8_t *band = page.rows.data() + (height - top - rows) * page.dib.stride;
        ok = png_write_band(&writer, rows, band, &error);
    }
    ok = ok && png_finish(&writer, &error);
    png_release(&writer);
    EXPECT_TRUE(ok) << error;
    EXPECT_TRUE(ok && output_commit(&output, &error)) << error;
    output_discard(&output);
    std::vector<uint8_t> bytes = read_file(path);
    std::remove(path.c_str());
    return bytes;
}

void expect_same_pixels(const Page &page, const Decoded &png, const std::string &what) {
    ASSERT_EQ(png.error, "") << what;
    const DibImage &dib = page.dib;
    ASSERT_EQ(png.width, static_cast<uint32_t>(dib.width)) << what;
    ASSERT_EQ(png.height, static_cast<uint32_t>(dib.height)) << what;
    EXPECT_EQ(png.depth, dib.bitCount == 24 ? 8 : dib.bitCount) << what;
    EXPECT_EQ(png.colourType, dib.bitCount == 24 ? 2 : 3) << what;
    if (dib.bitCount != 24) {
        ASSERT_EQ(png.palette.size(), 3 * dib.colourCount) << what;
        for (uint32_t i = 0; i < dib.colourCount; ++i) {
            const uint8_t *quad = dib.colourTable + 4 * i;
            uint8_t rgb[3] = {quad[2], quad[1], quad[0]};
            ASSERT_EQ(std::memcmp(&png.palette[3 * i], rgb, 3), 0) << what << ", colour " << i;
        }
    }
    size_t rowBytes = png.rows.size() / png.height;
    for (uint32_t y = 0; y < png.height; ++y) {
        const uint8_t *dibRow = page.rows.data() + (png.height - 1 - y) * dib.stride;
        const uint8_t *pngRow = &png.rows[y * rowBytes];
        for (size_t i = 0; i < rowBytes; ++i) {
            size_t source = dib.bitCount == 24 ? i - i % 3 + 2 - i % 3 : i;  // BGR to RGB
            ASSERT_EQ(pngRow[i], dibRow[source]) << what << ": row " << y << ", byte " << i;
        }
    }
}

struct Layout {
    const char *name;
    int32_t width, height;
    uint16_t bits;
};

// Several chunks each; the last, rows of 300 KB, bigger than a chunk.
// Palette pages over 1 MB go in chunks deflated whole, and 1-bit chunks are
// parts of 256 KB that choose their own way.
const Layout kLayouts[] = {
    {"24-bit", 700, 400, 24},
    {"8-bit", 1500, 500, 8},
    {"8-bit, whole chunks", 1999, 1700, 8},
    {"4-bit", 2001, 700, 4},
    {"4-bit, whole chunks", 4001, 1100, 4},
    {"1-bit", 9000, 600, 1},
    {"1-bit, several chunks of parts", 9000, 2600, 1},
    {"one row", 333, 1, 24},
    {"one pixel", 1, 1, 8},
    {"24-bit, wide rows", 100000, 7, 24},
};

TEST(PngWriter, PixelsAtEveryLevelAndThreadCount) {
    for (const Layout &layout : kLayouts) {
        Page page = make_page(layout.width, layout.height, layout.bits);
        for (int level : {0, 1, 6, 9}) {
            std::vector<uint8_t> single = write_png(page, level, 1, 37);
            std::string what = std::string(layout.name) + ", level " + std::to_string(level);
            expect_same_pixels(page, decode_png(single), what);
            for (int threads : {2, 5, 0}) {
                EXPECT_TRUE(write_png(page, level, threads, 64) == single)
                    << what << ": " << threads << " threads write other bytes";
            }
        }
    }
}

// Row `y` of a halftoned picture: round dots whose size follows the tone.
void draw_dots(uint8_t *row, int32_t y, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        int dx = x % 6 - 3, dy = y % 6 - 3;
        int level = (x / 40 + y / 30) % 18;  // the picture's tone, cell by cell
        bool black = dx * dx + dy * dy < level;
        if (black)
            row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
        else
            row[x / 8] = static_cast<uint8_t>(row[x / 8] & ~(0x80 >> (x % 8)));
    }
}

// A 1-bit page whose bands change between halftoned dots (unfiltered rows
// compress best) and text-like rows that repeat (filtered rows do), so that
// chunks choose differently from the chunk before them, whose choice their
// dictionary follows.
Page make_halftone_and_text_page(int32_t width, int32_t height) {
    Page page = make_page(width, height, 1);
    uint32_t seed = 99;
    std::vector<uint8_t> line(page.dib.stride);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t *row = page.rows.data() + static_cast<size_t>(y) * page.dib.stride;
        if ((y / 700) % 2 == 0) {
            draw_dots(row, y, width);
        } else {
            if (y % 9 == 0) {
                for (uint8_t &byte : line) {
                    seed = seed * 1103515245u + 12345u;
                    byte = (seed >> 20) % 5 == 0 ? static_cast<uint8_t>(seed >> 8) : 0xFF;
                }
            }
            std::memcpy(row, line.data(), line.size());
        }
    }
    return page;
}

// Runs of a few colours over several whole chunks: libdeflate deflates them
// to a sliver, and zlib tries them too, part by part.
TEST(PngWriter, PalettePageOfRunsAtEveryThreadCount) {
    Page page = make_page(3000, 1000, 8);
    for (size_t i = 0; i < page.rows.size(); ++i) {
        page.rows[i] = static_cast<uint8_t>((i / 700 + i / 90001) % 3);
    }
    for (int level : {6, 9}) {
        std::vector<uint8_t> single = write_png(page, level, 1, 37);
        std::string what = "runs, level " + std::to_string(level);
        expect_same_pixels(page, decode_png(single), what);
        EXPECT_LT(single.size(), page.rows.size() / 100) << what;
        for (int threads : {2, 0}) {
            EXPECT_TRUE(write_png(page, level, threads, 64) == single)
                << what << ": " << threads << " threads write other bytes";
        }
    }
}

TEST(PngWriter, HalftoneAndTextBandsOnOnePage) {
    Page page = make_halftone_and_text_page(2480, 4200);
    std::vector<uint8_t> single = write_png(page, 6, 1, 37);
    expect_same_pixels(page, decode_png(single), "1-bit halftone and text");
    for (int threads : {2, 5, 0}) {
        EXPECT_TRUE(write_png(page, 6, threads, 64) == single)
            << threads << " threads write other bytes";
    }
}

// A photograph halftoned on a page with a white margin above it: the chunk
// that starts in the margin goes on into the picture, and is judged by it.
TEST(PngWriter, HalftoneBelowAWhiteMarginIsUnfiltered) {
    const int32_t width = 2480, height = 1700, margin = 150;
    Page page = make_page(width, height, 1);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t *row = page.rows.data() + static_cast<size_t>(height - 1 - y) * page.dib.stride;
        if (y < margin)
            std::memset(row, 0xFF, page.dib.stride);
        else
            draw_dots(row, y, width);
    }
    Decoded png = decode_png(write_png(page, 6, 0, 64));
    expect_same_pixels(page, png, "1-bit halftone below a margin");
    for (uint32_t y = 0; y < png.height; ++y) {
        ASSERT_EQ(png.filters[y], 0) << "row " << y;
    }
}

// Typed text on a small 1-bit page (strokes of glyph-like blocks between
// white gaps), enlarged `scale` times by repeating pixels and rows, as a
// viewer or a fax's fine mode enlarges it.
Page make_enlarged_text_page(int32_t smallWidth, int32_t smallHeight, int32_t scale) {
    Page page = make_page(smallWidth * scale, smallHeight * scale, 1);
    std::vector<uint8_t> small(static_cast<size_t>(smallWidth) * smallHeight, 1);
    uint32_t seed = 7;
    for (int32_t line = 20; line + 12 < smallHeight; line += 16) {
        for (int32_t x = 30; x < smallWidth - 30; ++x) {
            seed = seed * 1103515245u + 12345u;
            if ((seed >> 16) % 6 == 0) continue;  // between letters and words
            int32_t top = line + static_cast<int32_t>((seed >> 8) % 4);
            for (int32_t y = top; y < line + 10; ++y)
                small[static_cast<size_t>(y) * smallWidth + x] = 0;
        }
    }
    for (int32_t y = 0; y < page.dib.height; ++y) {
        uint8_t *row =
            page.rows.data() + static_cast<size_t>(page.dib.height - 1 - y) * page.dib.stride;
        std::memset(row, 0, page.dib.stride);
        for (int32_t x = 0; x < page.dib.width; ++x) {
            if (small[static_cast<size_t>(y / scale) * smallWidth + x / scale] != 0)
                row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
        }
    }
    return page;
}

// The size of the page's rows unfiltered in one zlib stream at `level`:
// what the common encoders write below 8 bits.
size_t unfiltered_stream_bytes(const Decoded &png, int level) {
    size_t rowBytes = png.rows.size() / png.height;
    std::vector<uint8_t> rows;
    for (uint32_t y = 0; y < png.height; ++y) {
        rows.push_back(0);
        rows.insert(rows.end(), png.rows.begin() + y * rowBytes,
                    png.rows.begin() + (y + 1) * rowBytes);
    }
    std::vector<uint8_t> out(compressBound(rows.size()));
    uLongf size = out.size();
    EXPECT_EQ(compress2(out.data(), &size, rows.data(), rows.size(), level), Z_OK);
    return size;
}

// 1-bit rows filter with None, Sub or Up only (Average and Paeth predict
// packed bits from their sum), and a page whose rows repeat further back
// than the choice's sample sees (text enlarged 4 x) is deflated with string
// matches, not as runs alone: smaller than its rows unfiltered in one stream.
TEST(PngWriter, OneBitPagesFilterWithNoneSubOrUpAndBeatUnfilteredRows) {
    struct Case {
        const char *what;
        Page page;
    };
    Case cases[] = {
        {"text enlarged 4 x", make_enlarged_text_page(1728 / 4, 1143 / 4 * 2, 4)},
        {"halftone and text", make_halftone_and_text_page(2480, 4200)},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> file = write_png(c.page, 6, 0, 64);
        Decoded png = decode_png(file);
        expect_same_pixels(c.page, png, c.what);
        for (uint32_t y = 0; y < png.height; ++y) {
            ASSERT_LE(png.filters[y], 2) << c.what << ": row " << y;
        }
        EXPECT_LT(file.size(), unfiltered_stream_bytes(png, 6)) << c.what;
    }
}

TEST(PngWriter, HigherLevelsWriteSmallerFiles) {
    Page page = make_page(1200, 700, 24);
    size_t stored = write_png(page, 0, 3, 100).size();
    size_t fast = write_png(page, 1, 3, 100).size();
    size_t best = write_png(page, 9, 3, 100).size();
    EXPECT_LT(fast, stored);
    EXPECT_LE(best, fast);
}

TEST(PngWriter, TooManyRowsAreRefused) {
    Page page = make_page(10, 4, 8);
    std::string path = temp_path("extra");
    OutputFile output{};
    std::string error;
    ASSERT_TRUE(output_open(&output, path, false, false, &error)) << error;
    PngWriter writer{};
    ASSERT_TRUE(png_begin(&writer, &output, page.dib, 6, 2, &error)) << error;
    EXPECT_TRUE(png_write_band(&writer, 4, page.rows.data(), &error)) << error;
    EXPECT_FALSE(png_write_band(&writer, 1, page.rows.data(), &error));
    EXPECT_EQ(error, "more rows than the page has");
    png_release(&writer);
    output_discard(&output);
}

TEST(PngWriter, FinishingShortOfTheLastRowFails) {
    Page page = make_page(700, 400, 24);
    std::string path = temp_path("short");
    OutputFile output{};
    std::string error;
    ASSERT_TRUE(output_open(&output, path, false, false, &error)) << error;
    PngWriter writer{};
    ASSERT_TRUE(png_begin(&writer, &output, page.dib, 6, 4, &error)) << error;
    EXPECT_TRUE(png_write_band(&writer, 300, page.rows.data() + 100 * page.dib.stride, &error));
    EXPECT_FALSE(png_finish(&writer, &error));
    EXPECT_EQ(error, "the page ended before its last row");
    png_release(&writer);  // with chunks still queued on the threads
    output_discard(&output);
}

#if defined(PCXCONV_HAVE_LIBDEFLATE)
// Streams of many lengths and contents, so that their last blocks end on
// every bit of a byte: left open, they follow each other in one stream that
// inflates to all their data.
TEST(PngWholeDeflate, OpenStreamsJoinIntoOne) {
    libdeflate_compressor *compressor = libdeflate_alloc_compressor(6);
    ASSERT_NE(compressor, nullptr);
    z_stream scan{};
    ASSERT_EQ(inflateInit2(&scan, -15), Z_OK);
    std::vector<uint8_t> window(1024);
    std::vector<uint8_t> joined, expected;
    std::set<size_t> added;  // 4 or 5 bytes, as the header fits the last byte or not
    uint32_t seed = 99;
    const int kStreams = 60;
    for (int s = 0; s < kStreams; ++s) {
        std::vector<uint8_t> data(1 + static_cast<size_t>(s) * 311);
        for (uint8_t &byte : data) {
            seed = seed * 1103515245u + 12345u;
            byte = static_cast<uint8_t>((seed >> 16) % static_cast<uint32_t>(s % 7 + 2));
        }
        std::vector<uint8_t> out(libdeflate_deflate_compress_bound(compressor, data.size()) +
                                 kPngOpenBytes);
        size_t bytes = libdeflate_deflate_compress(compressor, data.data(), data.size(), out.data(),
                                                   out.size() - kPngOpenBytes);
        ASSERT_GT(bytes, 0u);
        if (s + 1 < kStreams) {
            size_t whole = bytes;
            ASSERT_TRUE(
                png_leave_stream_open(out.data(), &bytes, &scan, window.data(), window.size()));
            added.insert(bytes - whole);
        }
        joined.insert(joined.end(), out.begin(), out.begin() + static_cast<long>(bytes));
        expected.insert(expected.end(), data.begin(), data.end());
    }
    EXPECT_EQ(added, (std::set<size_t>{4, 5}));
    std::vector<uint8_t> inflated(expected.size() + 1);
    ASSERT_EQ(inflateReset(&scan), Z_OK);
    scan.next_in = joined.data();
    scan.avail_in = static_cast<uInt>(joined.size());
    scan.next_out = inflated.data();
    scan.avail_out = static_cast<uInt>(inflated.size());
    EXPECT_EQ(inflate(&scan, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(scan.avail_in, 0u);
    inflated.resize(inflated.size() - scan.avail_out);
    EXPECT_TRUE(inflated == expected);

    // No whole stream: cut short, or bytes that are no deflate data.
    std::vector<uint8_t> cut(joined.begin(), joined.begin() + 40);
    size_t cutBytes = cut.size();
    cut.resize(cutBytes + kPngOpenBytes);
    EXPECT_FALSE(png_leave_stream_open(cut.data(), &cutBytes, &scan, window.data(), window.size()));
    std::vector<uint8_t> junk(64, 0xff);
    size_t junkBytes = 32;
    EXPECT_FALSE(
        png_leave_stream_open(junk.data(), &junkBytes, &scan, window.data(), window.size()));
    inflateEnd(&scan);
    libdeflate_free_compressor(compressor);
}
#endif

}  // namespace
