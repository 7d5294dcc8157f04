// The row index (row_index.h through host_c.h): a page's rows decoded from
// the checkpoint before any row, on a stream that restarts the page there,
// equal the rows read forward, each reached within a band; from bytes in
// memory and from a file, on a DCX's pages (an 8-bit page with its colours
// at its end among them); streams apart, several decoded at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host_c.h"
#include "image.h"
#include "support/fixture.h"

namespace {

using testhost::Bytes;

// The pages built below have 17 and 14 rows, and neither is a multiple of 3, so each page ends in
// a short band of two rows. The checkpoints then fall at rows 0, 3, ... 15 and 0, 3, ... 12.
constexpr uint32_t kBandRows = 3;

// With seed 7 the bytes start 7, 38, 69, and byte 5 is 7 again. Byte 6 is 193, which has both top
// bits set, so PCX can store it only as a run, even when it stands alone.
Bytes pattern(size_t count, uint32_t seed) {
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) {
        // Runs and single bytes both: a run every few bytes.
        bytes[i] = static_cast<uint8_t>(i % 5 == 0 ? seed : (i * 31 + seed) % 251);
    }
    return bytes;
}

// Both widths leave padding at the end of a DIB row: 23 pixels of 8 bits take 23 bytes in a stride
// of 24, and 19 pixels of 24 bits take 57 in a stride of 60. The two pages also differ in size and
// depth, so nothing kept from page 0 would fit page 1.
Bytes two_page_dcx() {
    testhost::Palette palette{};
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * 3);
    return testhost::build_dcx(
        {testhost::page_bytes(testhost::page_8bit(23, 17, pattern(23 * 17, 7), palette)),
         testhost::page_bytes(testhost::page_24bit(19, 14, pattern(19 * 14 * 3, 9)))});
}

const FilterApi &filter() {
    std::string error;
    const FilterApi *api = shared_filter(&error);
    EXPECT_NE(api, nullptr) << error;
    return *api;
}

// Every row of the current page, read forward a row at a time, each noted.
std::vector<Bytes> read_forward(const OpenImage &image, TSPCX_ROW_INDEX *index, uint32_t stride) {
    // The rewind to row 0 comes first, so the result's element i is row i of the page whatever was
    // read before.
    const FilterApi &api = filter();
    std::vector<Bytes> rows;
    EXPECT_EQ(api.set_row(image.handle, 0), ST_OK);
    for (int32_t row = 0; row < image.dib.height; ++row) {
        Bytes line(stride);
        EXPECT_EQ(api.read_rows(image.handle, line.data(), 1, stride, 0, nullptr), ST_OK);
        // The note has to follow its own read directly: the stream has then given up the data of
        // row + 1 rows, and that count is what is passed. Noting later would pair the count with a
        // position further on.
        tspcx_host_row_index_note(index, reinterpret_cast<TSFLFILE>(image.file),
                                  static_cast<uint32_t>(row + 1));
        rows.push_back(line);
    }
    return rows;
}

// Row `row` decoded on a stream restarted at the checkpoint before it.
Bytes restarted_row(TSPCX_ROW_INDEX *index, uint32_t row, uint32_t stride, uint32_t *first) {
    const FilterApi &api = filter();
    // `first` receives the page row at which the stream restarts, and the image opened on that
    // stream counts its own rows from there.
    TSFLFILE stream = tspcx_host_row_index_resume(index, row, first);
    EXPECT_NE(stream, 0u);
    TSFLIMAGE restarted = nullptr;
    EXPECT_EQ(api.init_image(0, &restarted, stream, 0, 0, tspcx_host_reader_procs()), ST_OK);
    IMAGEDESC desc{};
    EXPECT_EQ(api.build_dib_head(restarted, &desc), ST_OK);
    free_dib_header(api, desc.dibHeader);
    EXPECT_EQ(api.set_row(restarted, 0), ST_OK);
    // Row 0 of the restarted image is row `first` of the page, so the wanted row is reached by
    // decoding row - first + 1 rows. For row 8 with a checkpoint at 6 that is three rows, and row
    // 8 lies in the first `stride` bytes of the buffer.
    Bytes lines(static_cast<size_t>(row - *first + 1) * stride);
    EXPECT_EQ(api.read_rows(restarted, lines.data(), row - *first + 1, stride, 0, nullptr), ST_OK);
    api.close_image(restarted);
    return Bytes(lines.begin(), lines.begin() + stride);  // bottom-up: the last row first
}

// Every checkpoint's stream apart made first, an image opened on each, then
// each one's first row decoded, the last made first: streams apart share
// nothing. Only over bytes in memory.
void expect_parts_at_once(TSPCX_ROW_INDEX *index, const std::vector<Bytes> &forward,
                          uint32_t stride, bool inMemory) {
    const FilterApi &api = filter();
    std::vector<TSFLIMAGE> parts;
    std::vector<uint32_t> firsts;
    for (uint32_t row = 0; row < forward.size(); row += kBandRows) {
        // Neither page has a row 99, so a call that leaves `first` unwritten fails the comparison
        // with `row` below.
        uint32_t first = 99;
        TSFLFILE stream = tspcx_host_row_index_resume_apart(index, row, &first);
        // For a file's index the first request settles the matter, and the function returns before
        // any image is opened.
        if (!inMemory) {
            EXPECT_EQ(stream, 0u) << "a file's index makes no streams apart";
            return;
        }
        ASSERT_NE(stream, 0u);
        EXPECT_EQ(first, row);
        TSFLIMAGE part = nullptr;
        ASSERT_EQ(api.init_image(0, &part, stream, 0, 0, tspcx_host_reader_procs()), ST_OK);
        IMAGEDESC desc{};
        EXPECT_EQ(api.build_dib_head(part, &desc), ST_OK);
        free_dib_header(api, desc.dibHeader);
        EXPECT_EQ(api.set_row(part, 0), ST_OK);
        parts.push_back(part);
        firsts.push_back(first);
    }
    // The decrement inside the condition lets an unsigned index count down to 0 and stop: six
    // parts are visited as 5, 4, ... 0. Reading in the opposite order to opening would expose a
    // position shared between streams.
    for (size_t i = parts.size(); i-- > 0;) {
        Bytes line(stride);
        EXPECT_EQ(api.read_rows(parts[i], line.data(), 1, stride, 0, nullptr), ST_OK);
        EXPECT_EQ(line, forward[firsts[i]]) << "part from row " << firsts[i];
        api.close_image(parts[i]);
    }
    // The row count is one past the last row, so it has no checkpoint to resume from. The null
    // pointer shows that the caller need not ask for the first row.
    EXPECT_EQ(
        tspcx_host_row_index_resume_apart(index, static_cast<uint32_t>(forward.size()), nullptr),
        0u);
}

// The image is opened from memory in both uses. `path` changes only what the index is given: null
// for an index over the bytes, a name for one over the file.
void expect_rows_from_checkpoints(const Bytes &bytes, const char *path) {
    const FilterApi &api = filter();
    OpenImage image{};
    std::string error;
    ASSERT_TRUE(image_open_memory(api, bytes.data(), bytes.size(), &image, &error)) << error;
    for (int32_t page = 0; page < image.pageCount; ++page) {
        ASSERT_TRUE(image_select(api, &image, page, &error)) << error;
        // Rows are padded to whole 32-bit units: 23 pixels of 8 bits give (184 + 31) / 32 * 4 = 24
        // bytes.
        uint32_t stride =
            (static_cast<uint32_t>(image.dib.width) * image.dib.bitCount + 31) / 32 * 4;
        // The index belongs to the page selected just above and is freed before the next one is
        // selected. It must come after image_select, because an index is refused on a stream
        // through which no header has been read.
        TSPCX_ROW_INDEX *index = tspcx_host_row_index_new(
            reinterpret_cast<TSFLFILE>(image.file), path, bytes.data(), bytes.size(), kBandRows);
        ASSERT_NE(index, nullptr);
        // This pass must come before any resume: it notes the rows in the index and also supplies
        // the pixels that the restarted rows are compared with.
        std::vector<Bytes> forward = read_forward(image, index, stride);
        // Going from the last row to the first makes the restarts move backwards through the data,
        // so a row cannot come out right merely because the stream was already standing there.
        for (uint32_t row = static_cast<uint32_t>(forward.size()); row-- > 0;) {
            uint32_t first = 0;
            EXPECT_EQ(restarted_row(index, row, stride, &first), forward[row])
                << "page " << page << " row " << row;
            // This is checked apart from the distance because row - first is unsigned and would
            // wrap to a huge number if `first` lay past the row. Row 16, for example, may start at
            // 14, 15 or 16.
            EXPECT_LE(first, row);
            EXPECT_LT(row - first, kBandRows) << "page " << page << " row " << row;
        }
        uint32_t first = 99;
        EXPECT_EQ(tspcx_host_row_index_resume(index, static_cast<uint32_t>(forward.size()), &first),
                  0u);
        expect_parts_at_once(index, forward, stride, path == nullptr);
        tspcx_host_row_index_free(index);
    }
    image_close(api, &image);
}

TEST(RowIndex, RowsFromCheckpointsEqualTheForwardRead) {
    Bytes dcx = two_page_dcx();
    expect_rows_from_checkpoints(dcx, nullptr);
    const char *folder = std::getenv("TSPCX_TEST_TEMP");
    std::string path = std::string(folder ? folder : ".") + "/row_index.dcx";
    std::FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(dcx.data(), 1, dcx.size(), file);
    // The file is closed before an index is made over it, so that the buffered bytes have reached
    // it.
    std::fclose(file);
    expect_rows_from_checkpoints(dcx, path.c_str());
    std::remove(path.c_str());
}

TEST(RowIndex, PartsDecodedAtOnceEqualThePixelsReadForward) {
    Bytes dcx = two_page_dcx();
    const FilterApi &api = filter();
    OpenImage image{};
    std::string error;
    ASSERT_TRUE(image_open_memory(api, dcx.data(), dcx.size(), &image, &error)) << error;
    const std::string module = default_filter_path();
    for (int32_t page = 0; page < image.pageCount; ++page) {
        ASSERT_TRUE(image_select(api, &image, page, &error)) << error;
        const auto width = static_cast<uint32_t>(image.dib.width);
        const auto height = static_cast<uint32_t>(image.dib.height);
        const uint32_t bits = image.dib.bitCount;
        // Pixels come out here without row padding: 23 bytes a row for the 8-bit page and 57 for
        // the 24-bit one, unlike the strides of 24 and 60 used with read_rows.
        const uint64_t rowBytes = uint64_t{width} * (bits == 24 ? 3 : 1);
        Bytes forward(height * rowBytes);
        ASSERT_EQ(api.set_row(image.handle, 0), ST_OK);
        ASSERT_EQ(tspcx_host_read_pixels(image.handle, api.read_rows, bits, width, nullptr, height,
                                         forward.data(), rowBytes),
                  ST_OK);
        auto file = reinterpret_cast<TSFLFILE>(image.file);
        // The cast gives both list elements the type const char *; a bare nullptr would keep the
        // list's type from being deduced. No file called unused.dcx is written, so making the
        // index must succeed without one.
        for (const char *path : {static_cast<const char *>(nullptr), "unused.dcx"}) {
            TSPCX_ROW_INDEX *index =
                tspcx_host_row_index_new(file, path, dcx.data(), dcx.size(), kBandRows);
            ASSERT_NE(index, nullptr);
            // The fill makes a row that no part wrote differ from the forward read.
            Bytes parts(forward.size(), 0xEE);
            // Only an index over bytes in memory decodes in parts.
            EXPECT_EQ(tspcx_host_row_index_decode_parts(index, nullptr, module.c_str(),
                                                        image.handle, file, bits, width, nullptr, 2,
                                                        parts.data(), rowBytes),
                      path == nullptr ? 1 : 0)
                << "page " << page;
            if (path == nullptr) EXPECT_EQ(parts, forward) << "page " << page;
            tspcx_host_row_index_free(index);
        }
    }
    image_close(api, &image);
}

TEST(RowIndex, RefusesWhatItCannotIndex) {
    Bytes bytes(200, 0);
    // The stream is opened but no image is opened on it, so no page header has passed through it
    // when the index is asked for.
    TSFLFILE stream = tspcx_host_open_memory(bytes.data(), bytes.size());
    // No header read through the stream yet; no stream at all.
    EXPECT_EQ(tspcx_host_row_index_new(stream, nullptr, bytes.data(), bytes.size(), 4), nullptr);
    EXPECT_EQ(tspcx_host_row_index_new(0, nullptr, bytes.data(), bytes.size(), 4), nullptr);
    EXPECT_EQ(tspcx_host_row_index_resume(nullptr, 0, nullptr), 0u);
    EXPECT_EQ(tspcx_host_row_index_resume_apart(nullptr, 0, nullptr), 0u);
    // These two calls return nothing to compare; a null index passes if they simply come back.
    tspcx_host_row_index_note(nullptr, stream, 1);
    tspcx_host_row_index_free(nullptr);
    tspcx_host_close(stream);
}

}  // namespace
