// Row positioning and row reading: TSFLset_row's seek-or-skip rules, the
// bottom-up placement of TSFLread_rows, its starting byte and row size, the
// end of the data, and the progress record.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/memhost.h"
#include "open_image.h"
#include "support.h"

using namespace testhost;

namespace {

using Seeks = std::vector<std::pair<int32_t, int32_t>>;

// Line r of a numbered page: distinct bytes below 0xC0, each its own packet.
Bytes numbered_line(uint32_t r, uint32_t width = 4, uint8_t seed = 0) {
    Bytes line(width);
    for (uint32_t i = 0; i < width; ++i) line[i] = static_cast<uint8_t>(seed + r * width + i);
    return line;
}

// An 8-bit page whose lines are numbered_line(0), numbered_line(1), ...
PcxPage numbered_page(uint32_t rows, uint32_t width = 4, uint8_t seed = 0) {
    PcxPage page;
    page.header = header_for(static_cast<int32_t>(width), static_cast<int32_t>(rows), 8, 1);
    for (uint32_t r = 0; r < rows; ++r) add_line(page, numbered_line(r, width, seed));
    return page;
}

// A progress record whose callback collects its reports.
struct Progress {
    struct Report {
        uint64_t getcCalls;  // how far decoding had got
        uint32_t percent;
        uint32_t tag;
        uint32_t doneBytes;
        bool operator==(const Report &o) const {
            return getcCalls == o.getcCalls && percent == o.percent && tag == o.tag &&
                   doneBytes == o.doneBytes;
        }
    };
    static constexpr uint32_t kTag = 0x7A6;

    const MemHost &host;
    STATUSINFO info{};
    std::vector<Report> reports;

    Progress(const MemHost &h, uint32_t threshold, uint32_t totalBytes) : host(h) {
        info.callback = &Progress::record;
        info.threshold = threshold;
        info.totalBytes = totalBytes;
        info.tag = kTag;
        info.context = reinterpret_cast<uintptr_t>(this);
    }
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    std::vector<uint32_t> percents() const {
        std::vector<uint32_t> out;
        for (const Report &r : reports) out.push_back(r.percent);
        return out;
    }

    static void record(uintptr_t context, uint32_t percent, uint32_t tag) {
        auto *self = reinterpret_cast<Progress *>(context);
        self->reports.push_back({self->host.getc_count(), percent, tag, self->info.doneBytes});
    }
};

void PrintTo(const Progress::Report &r, std::ostream *os) {
    *os << "{getc " << r.getcCalls << ", " << r.percent << "%, tag " << r.tag << ", done "
        << r.doneBytes << "}";
}

bool same_progress(const STATUSINFO &a, const STATUSINFO &b) {
    return a.callback == b.callback && a.threshold == b.threshold && a.totalBytes == b.totalBytes &&
           a.doneBytes == b.doneBytes && a.sinceReport == b.sinceReport && a.tag == b.tag &&
           a.context == b.context;
}

}  // namespace

// ---- TSFLset_row ----

struct SetRowCase {
    const char *name;
    uint32_t curRow;  // where the image stands before
    uint32_t row;
    bool seeks;
    uint32_t linesSkipped;
};

class SetRow : public ::testing::TestWithParam<SetRowCase> {};

TEST_P(SetRow, SeeksOnlyWhenItMust) {
    const SetRowCase &c = GetParam();
    OpenImage img(page_bytes(numbered_page(10)));
    if (c.curRow != 0) {
        ASSERT_EQ(TSFLset_row(img.handle, c.curRow), ST_OK);
    }
    img.host.clear_log();

    EXPECT_EQ(TSFLset_row(img.handle, c.row), ST_OK);
    EXPECT_EQ(img.host.seeks(), (c.seeks ? Seeks{{kPcxHeaderSize, TSFL_SEEK_SET}} : Seeks{}));
    EXPECT_EQ(img.host.getc_count(), 4u * c.linesSkipped);  // four one-byte packets a line
    EXPECT_EQ(img.host.count(Proc::Read), 0u);
    EXPECT_EQ(img.read(1, 4), numbered_line(c.row));
}

INSTANTIATE_TEST_SUITE_P(Rules, SetRow,
                         ::testing::Values(SetRowCase{"RowZeroFromZero", 0, 0, true, 0},
                                           SetRowCase{"RowZeroFromSeven", 7, 0, true, 0},
                                           SetRowCase{"FiveFromZero", 0, 5, true, 5},
                                           SetRowCase{"FiveFromThree", 3, 5, false, 2},
                                           SetRowCase{"FiveFromSeven", 7, 5, true, 5},
                                           SetRowCase{"FiveFromFive", 5, 5, false, 0}),
                         [](const ::testing::TestParamInfo<SetRowCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(SetRowSkip, TakesExactlyThePacketsDecodingTakes) {
    PcxPage page;
    page.header = header_for(4, 3, 8, 1);
    add_packets(page,
                {0xC3, 0x11, 0xC3, 0x22});  // 11 11 11 22; the run's other two bytes are dropped
    add_packets(page, {0xC2, 0x33, 0x01, 0x02});
    add_packets(page, {0xC4, 0x55});
    OpenImage img(page_bytes(page));

    EXPECT_EQ(TSFLset_row(img.handle, 1), ST_OK);
    EXPECT_EQ(img.host.getc_count(), 4u);
    EXPECT_EQ(img.read(1, 4), (Bytes{0x33, 0x33, 0x01, 0x02}));

    EXPECT_EQ(TSFLset_row(img.handle, 0), ST_OK);
    EXPECT_EQ(TSFLset_row(img.handle, 2), ST_OK);  // lines 0 and 1 in one skip
    EXPECT_EQ(img.read(1, 4), (Bytes{0x55, 0x55, 0x55, 0x55}));
}

TEST(SetRowSkip, EndOfDataKeepsTheRow) {
    OpenImage img(page_bytes(numbered_page(3)));
    ASSERT_EQ(TSFLset_row(img.handle, 2), ST_OK);
    set_print_error();
    EXPECT_EQ(TSFLset_row(img.handle, 9), ST_BADFILE);
    EXPECT_EQ(last_error_text(), message_text(ERR_EOF));

    // Still at row 2: positioning there again needs no host call.
    img.host.clear_log();
    EXPECT_EQ(TSFLset_row(img.handle, 2), ST_OK);
    EXPECT_TRUE(img.host.log().empty());
    EXPECT_EQ(img.host.getc_count(), 0u);

    EXPECT_EQ(TSFLset_row(img.handle, 1), ST_OK);
    EXPECT_EQ(img.read(1, 4), numbered_line(1));
}

TEST(SetRowSkip, PixelDataOfDcxPagesAtBaseOffset) {
    const Bytes page0 = page_bytes(numbered_page(3, 4, 0x00));
    const Bytes page1 = page_bytes(numbered_page(6, 4, 0x40));
    OpenImage img(prefix(build_dcx({page0, page1}), 512), 512);
    const auto start0 = static_cast<int32_t>(512 + kDcxDirectorySize + kPcxHeaderSize);
    const auto start1 = start0 + static_cast<int32_t>(page0.size());

    EXPECT_EQ(TSFLset_row(img.handle, 2), ST_OK);
    EXPECT_EQ(img.host.seeks(), (Seeks{{start0, TSFL_SEEK_SET}}));
    EXPECT_EQ(img.read(1, 4), numbered_line(2, 4, 0x00));

    ASSERT_EQ(TSFLset_page(img.handle, 1), ST_OK);
    img.host.clear_log();
    EXPECT_EQ(TSFLset_row(img.handle, 0), ST_OK);
    EXPECT_EQ(TSFLset_row(img.handle, 3), ST_OK);
    EXPECT_EQ(img.host.seeks(), (Seeks{{start1, TSFL_SEEK_SET}, {start1, TSFL_SEEK_SET}}));
    EXPECT_EQ(img.read(1, 4), numbered_line(3, 4, 0x40));
}

// ---- failures common to both ----

TEST(RowAccess, HandleZero) {
    Bytes buffer(8, kUntouched);
    STATUSINFO progress{};
    progress.threshold = 3;
    set_print_error();
    EXPECT_EQ(TSFLset_row(nullptr, 0), ST_BADHANDLE);
    EXPECT_EQ(last_error_text(), message_text(ERR_HANDLE));
    set_print_error();
    EXPECT_EQ(TSFLread_rows(nullptr, buffer.data(), 1, 8, 0, &progress), ST_BADHANDLE);
    EXPECT_EQ(last_error_text(), message_text(ERR_HANDLE));
    EXPECT_EQ(buffer, Bytes(8, kUntouched));
    EXPECT_EQ(progress.sinceReport, 0u);
}

TEST(RowAccess, KeptImageReadsNothingAndChangesNothing) {
    OpenImage img(page_bytes(numbered_page(4)));
    ASSERT_EQ(TSFLset_row(img.handle, 1), ST_OK);
    ASSERT_EQ(TSFLclose_keep(img.handle), ST_OK);
    img.host.clear_log();

    STATUSINFO progress{};
    set_print_error();
    EXPECT_EQ(TSFLset_row(img.handle, 3), ST_BADFILE);
    EXPECT_EQ(last_error_text(), message_text(ERR_READ));
    set_print_error();
    EXPECT_EQ(img.read(2, 4, 0, &progress, ST_BADFILE), Bytes(8, kUntouched));
    EXPECT_EQ(last_error_text(), message_text(ERR_READ));
    EXPECT_EQ(progress.sinceReport, 0u);
    EXPECT_TRUE(img.host.log().empty());
    EXPECT_EQ(img.host.zero_handle_calls(), 0u);

    // Reopened, the image still stands at row 1.
    ASSERT_EQ(TSFLopen(img.handle), ST_OK);
    img.host.clear_log();
    EXPECT_EQ(TSFLset_row(img.handle, 1), ST_OK);
    EXPECT_TRUE(img.host.log().empty());
    EXPECT_EQ(img.read(1, 4), numbered_line(1));
}

// ---- TSFLread_rows ----

TEST(ReadRows, BottomUpAndContinuing) {
    OpenImage img(page_bytes(numbered_page(6, 8)));
    const Bytes first = img.read(3, 8);
    EXPECT_EQ(Bytes(first.begin() + 16, first.end()), numbered_line(0, 8));
    EXPECT_EQ(Bytes(first.begin() + 8, first.begin() + 16), numbered_line(1, 8));
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 8), numbered_line(2, 8));

    // curRow is 3 now: positioning there is free.
    img.host.clear_log();
    EXPECT_EQ(TSFLset_row(img.handle, 3), ST_OK);
    EXPECT_TRUE(img.host.log().empty());

    const Bytes next = img.read(2, 8);
    EXPECT_EQ(Bytes(next.begin() + 8, next.end()), numbered_line(3, 8));
    EXPECT_EQ(Bytes(next.begin(), next.begin() + 8), numbered_line(4, 8));
}

TEST(ReadRows, ZeroRowsChangeNothing) {
    OpenImage img(page_bytes(numbered_page(3)));
    ASSERT_EQ(TSFLset_row(img.handle, 1), ST_OK);
    img.host.clear_log();
    Progress progress(img.host, 0, 10);
    progress.info.doneBytes = 3;
    progress.info.sinceReport = 5;
    const STATUSINFO before = progress.info;

    uint8_t byte = kUntouched;
    EXPECT_EQ(TSFLread_rows(img.handle, &byte, 0, 4, 0, &progress.info), ST_OK);
    EXPECT_EQ(byte, kUntouched);
    EXPECT_TRUE(same_progress(progress.info, before));
    EXPECT_TRUE(progress.reports.empty());
    EXPECT_TRUE(img.host.log().empty());
    EXPECT_EQ(img.host.getc_count(), 0u);

    EXPECT_EQ(TSFLset_row(img.handle, 1), ST_OK);
    EXPECT_TRUE(img.host.log().empty());
    EXPECT_EQ(img.read(1, 4), numbered_line(1));
}

// startByte 7 into a line whose plane bytes are 0 except a marker at the
// byte of each plane that the expected offset names (for a 2-bit plane, the
// byte that holds the row's first two pixels).
struct StartByteCase {
    const char *name;
    uint8_t bits;
    uint8_t planes;
    int32_t width;
    uint32_t stride;
    int32_t offset;
    Bytes markers;  // one per plane
    Bytes rowStart;
};

class StartByte : public ::testing::TestWithParam<StartByteCase> {};

TEST_P(StartByte, DividedByTheLayoutsDivisor) {
    const StartByteCase &c = GetParam();
    PcxPage page;
    page.header = header_for(c.width, 1, c.bits, c.planes);
    page.header.bytesPerLine = 8;
    std::vector<Bytes> planes(c.planes, Bytes(8, 0));
    for (size_t p = 0; p < planes.size(); ++p)
        planes[p][static_cast<size_t>(c.offset)] = c.markers[p];
    add_packets(page, encode_planes(planes));
    OpenImage img(page_bytes(page));

    Bytes expected(c.stride, 0);
    std::copy(c.rowStart.begin(), c.rowStart.end(), expected.begin());
    EXPECT_EQ(img.read(1, c.stride, 7), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, StartByte,
    ::testing::Values(
        StartByteCase{"ThreeBytePlanes", 8, 3, 8, 24, 2, {0x10, 0x20, 0x30}, {0x30, 0x20, 0x10}},
        StartByteCase{"FourBitPlanes", 1, 4, 64, 32, 1, {0x80, 0x80, 0x80, 0x80}, {0xF0}},
        StartByteCase{"ThreeBitPlanes", 1, 3, 64, 32, 1, {0x80, 0x80, 0x80}, {0x70}},
        StartByteCase{"TwoBitPlanes", 1, 2, 64, 32, 7, {0x80, 0x80}, {0x30}},
        StartByteCase{
            "FourBytePlanes", 8, 4, 8, 24, 2, {0x10, 0x20, 0x30, 0x40}, {0x30, 0x20, 0x10}},
        // DIB byte 7 holds pixels 14 and 15: the low half of plane byte 3.
        StartByteCase{"TwoBitPlane", 2, 1, 32, 1, 3, {0x1B}, {0x23}},
        StartByteCase{"OneBytePlane", 8, 1, 8, 1, 7, {0x5A}, {0x5A}},
        StartByteCase{"OneBitPlane", 1, 1, 64, 1, 7, {0x5A}, {0x5A}}),
    [](const ::testing::TestParamInfo<StartByteCase> &info) {
        return std::string(info.param.name);
    });

// Two rows whose lines are all `values[r]`, read into rows of `stride`
// bytes followed by guard bytes: each row gets `written` bytes.
struct RowSizeCase {
    const char *name;
    uint8_t bits;
    uint8_t planes;
    int32_t width;
    uint32_t stride;
    Bytes values;  // per line
    Bytes output;  // per row, what each written byte becomes
    uint32_t written;
};

class RowSize : public ::testing::TestWithParam<RowSizeCase> {};

TEST_P(RowSize, StrideBoundsEveryRow) {
    const RowSizeCase &c = GetParam();
    PcxPage page;
    page.header = header_for(c.width, 2, c.bits, c.planes);
    const auto lineLength = static_cast<size_t>(page.header.bytesPerLine) * c.planes;
    for (uint8_t value : c.values) add_line(page, Bytes(lineLength, value));
    OpenImage img(page_bytes(page));

    constexpr size_t kGuard = 8;
    Bytes buffer(2 * c.stride + kGuard, kUntouched);
    EXPECT_EQ(TSFLread_rows(img.handle, buffer.data(), 2, c.stride, 0, nullptr), ST_OK);
    Bytes expected(buffer.size(), kUntouched);
    std::fill_n(expected.begin() + c.stride, c.written, c.output[0]);  // the first line, bottom row
    std::fill_n(expected.begin(), c.written, c.output[1]);
    EXPECT_EQ(buffer, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Strides, RowSize,
    ::testing::Values(RowSizeCase{"CopyStrideBelowLine", 8, 1, 8, 5, {0x11, 0x22}, {0x11, 0x22}, 5},
                      RowSizeCase{"CopyStrideAboveLine", 8, 1, 6, 8, {0x11, 0x22}, {0x11, 0x22}, 6},
                      RowSizeCase{
                          "Rgb24Width5Stride16", 8, 3, 5, 16, {0x11, 0x22}, {0x11, 0x22}, 15},
                      RowSizeCase{"PlanarWidth9Stride8", 1, 4, 9, 8, {0xFF, 0x00}, {0xFF, 0x00}, 8},
                      RowSizeCase{"StrideZero", 8, 1, 8, 0, {0x11, 0x22}, {0x11, 0x22}, 0}),
    [](const ::testing::TestParamInfo<RowSizeCase> &info) { return std::string(info.param.name); });

// Headers that describe no image: each line still takes its packets (one
// here, a run of 63), and no write leaves the host's buffer.
struct OddHeaderCase {
    const char *name;
    uint8_t bits;
    uint8_t planes;
    int32_t width;
    int16_t bytesPerLine;
    uint32_t stride;
    bool rowsUnwritten;
};

class OddHeader : public ::testing::TestWithParam<OddHeaderCase> {};

TEST_P(OddHeader, WritesStayInsideTheBuffer) {
    const OddHeaderCase &c = GetParam();
    PcxPage page;
    page.header = header_for(c.width, 2, c.bits, c.planes);
    page.header.bytesPerLine = c.bytesPerLine;
    add_packets(page, Bytes(64, 0xFF));  // runs of 63 bytes FF
    OpenImage img(page_bytes(page));

    constexpr size_t kGuard = 16;
    Bytes buffer(kGuard + 2 * c.stride + kGuard, kUntouched);
    EXPECT_EQ(TSFLread_rows(img.handle, buffer.data() + kGuard, 2, c.stride, 0, nullptr), ST_OK);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + kGuard), Bytes(kGuard, kUntouched));
    EXPECT_EQ(Bytes(buffer.end() - kGuard, buffer.end()), Bytes(kGuard, kUntouched));
    if (c.rowsUnwritten) {
        EXPECT_EQ(buffer, Bytes(buffer.size(), kUntouched));
    }
    EXPECT_EQ(img.host.getc_count(), 4u);  // each line took its one packet
}

INSTANTIATE_TEST_SUITE_P(
    Headers, OddHeader,
    ::testing::Values(OddHeaderCase{"BytesPerLineZero", 8, 1, 16, 0, 16, true},
                      OddHeaderCase{"NegativeBytesPerLine", 8, 1, 16, -4, 16, true},
                      OddHeaderCase{"NegativeBytesPerLinePlanar", 1, 4, 16, -2, 8, false},
                      OddHeaderCase{"NoPlanes", 8, 0, 16, 4, 8, false},
                      OddHeaderCase{"FivePlanes", 1, 5, 16, 2, 8, true},
                      OddHeaderCase{"TwoBitBytesPerLineZero", 2, 1, 16, 0, 8, true},
                      OddHeaderCase{"TwoBitNegativeBytesPerLine", 2, 1, 16, -4, 8, true},
                      OddHeaderCase{"FourBytePlanes", 8, 4, 4, 4, 12, false},
                      OddHeaderCase{"TwoSixteenBitPlanes", 16, 2, 4, 4, 12, true},
                      OddHeaderCase{"PlanarWiderThanPlanes", 1, 4, 64, 2, 32, false},
                      OddHeaderCase{"Rgb24WiderThanPlanes", 8, 3, 16, 2, 48, false}),
    [](const ::testing::TestParamInfo<OddHeaderCase> &info) {
        return std::string(info.param.name);
    });

TEST(ReadRows, DataEndsInTheSecondOfThreeRows) {
    PcxPage page = numbered_page(1, 8);
    add_packets(page, {0x01, 0x02, 0x03});
    OpenImage img(page_bytes(page));
    STATUSINFO progress{};
    progress.threshold = 1000;

    set_print_error();
    const Bytes buffer = img.read(3, 8, 0, &progress, ST_BADFILE);
    EXPECT_EQ(last_error_text(), message_text(ERR_EOF));
    EXPECT_EQ(Bytes(buffer.begin() + 16, buffer.end()), numbered_line(0, 8));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 16), Bytes(16, kUntouched));
    EXPECT_EQ(progress.sinceReport, 8u);
    EXPECT_EQ(progress.doneBytes, 0u);

    // curRow has grown by 3 all the same.
    img.host.clear_log();
    EXPECT_EQ(TSFLset_row(img.handle, 3), ST_OK);
    EXPECT_TRUE(img.host.log().empty());
}

// ---- progress ----

TEST(Progress, ReportsCarryOverCalls) {
    PcxPage page;
    page.header = header_for(4, 11, 8, 1);
    for (uint8_t r = 0; r < 11; ++r) add_line(page, Bytes(4, r));  // one two-byte packet a line
    OpenImage img(page_bytes(page));
    Progress progress(img.host, 1000, 3000);

    constexpr uint32_t kStride = 300;
    Bytes image(11 * kStride, kUntouched);
    uint32_t done = 0;
    for (uint32_t rows : {5u, 3u, 3u}) {
        uint8_t *chunk = image.data() + (11 - done - rows) * kStride;
        EXPECT_EQ(TSFLread_rows(img.handle, chunk, rows, kStride, 0, &progress.info), ST_OK);
        done += rows;
    }
    // Two getc calls a line: reports after rows 4 and 8, each counting again
    // from 0; rows 9 to 11 bring sinceReport to 900, not above the threshold.
    constexpr uint32_t kTag = Progress::kTag;
    EXPECT_EQ(progress.reports,
              (std::vector<Progress::Report>{{8, 40, kTag, 1200}, {16, 80, kTag, 2400}}));
    EXPECT_EQ(progress.info.doneBytes, 2400u);
    EXPECT_EQ(progress.info.sinceReport, 900u);
    for (uint32_t r = 0; r < 11; ++r) EXPECT_EQ(image[(10 - r) * kStride + 3], r);
}

// A page whose lines each take one two-byte packet (two getc calls).
PcxPage one_packet_lines(uint32_t rows) {
    PcxPage page;
    page.header = header_for(4, static_cast<int32_t>(rows), 8, 1);
    for (uint32_t r = 0; r < rows; ++r) add_line(page, Bytes(4, static_cast<uint8_t>(r)));
    return page;
}

// Each report moves every byte counted into doneBytes, and counting starts
// again from 0: reports after rows 4 and 8, none after row 10.
TEST(Progress, EveryByteCountsOnce) {
    OpenImage img(page_bytes(one_packet_lines(10)));
    Progress progress(img.host, 1000, 3000);
    img.read(10, 300, 0, &progress.info);
    constexpr uint32_t kTag = Progress::kTag;
    EXPECT_EQ(progress.reports,
              (std::vector<Progress::Report>{{8, 40, kTag, 1200}, {16, 80, kTag, 2400}}));
    EXPECT_EQ(progress.info.doneBytes, 2400u);
    EXPECT_EQ(progress.info.sinceReport, 600u);
}

// A long page read in bands, as a host reads it: at every report doneBytes
// is the bytes of the rows delivered and the percentage follows them, so
// 100 comes with the last row and not before.
TEST(Progress, LongPageReportsTheRowsDelivered) {
    constexpr uint32_t kRows = 90;
    constexpr uint32_t kStride = 28;
    constexpr uint32_t kTotal = kRows * kStride;
    OpenImage img(page_bytes(one_packet_lines(kRows)));
    Progress progress(img.host, kTotal / 10 + 1, kTotal);  // a report every 10 rows
    Bytes image(kTotal, kUntouched);
    for (uint32_t done = 0; done < kRows;) {
        const uint32_t rows = std::min(16u, kRows - done);
        uint8_t *band = image.data() + (kRows - done - rows) * kStride;
        ASSERT_EQ(TSFLread_rows(img.handle, band, rows, kStride, 0, &progress.info), ST_OK);
        done += rows;
    }
    ASSERT_EQ(progress.reports.size(), 9u);
    for (size_t i = 0; i < progress.reports.size(); ++i) {
        const Progress::Report &report = progress.reports[i];
        const auto rows = static_cast<uint32_t>(report.getcCalls / 2);
        EXPECT_EQ(rows, 10 * (i + 1));
        EXPECT_EQ(report.doneBytes, rows * kStride);
        EXPECT_EQ(report.percent, rows * kStride * 100 / kTotal);
    }
    EXPECT_EQ(progress.reports.back().percent, 100u);
    EXPECT_EQ(progress.info.doneBytes, kTotal);
    EXPECT_EQ(progress.info.sinceReport, 0u);
}

TEST(Progress, NullCallbackOnlyCounts) {
    OpenImage img(page_bytes(numbered_page(3)));
    STATUSINFO progress{};
    progress.totalBytes = 100;
    progress.doneBytes = 7;
    progress.sinceReport = 5;
    img.read(3, 10, 0, &progress);
    EXPECT_EQ(progress.sinceReport, 35u);
    EXPECT_EQ(progress.doneBytes, 7u);
}

TEST(Progress, NullRecordStillDecodes) {
    OpenImage img(page_bytes(numbered_page(2)));
    const Bytes buffer = img.read(2, 4, 0, nullptr);
    EXPECT_EQ(buffer, (Bytes{4, 5, 6, 7, 0, 1, 2, 3}));
}

struct ZeroFieldCase {
    const char *name;
    uint32_t threshold;
    uint32_t totalBytes;
    std::vector<uint32_t> percents;
    uint32_t doneBytes;
};

class ProgressZeroField : public ::testing::TestWithParam<ZeroFieldCase> {};

// A threshold of 0 reports after every row and keeps no remainder; a total
// of 0 counts as complete.
TEST_P(ProgressZeroField, RowsDecodeAndReportsStayInRange) {
    const ZeroFieldCase &c = GetParam();
    OpenImage img(page_bytes(numbered_page(3)));
    Progress progress(img.host, c.threshold, c.totalBytes);
    const Bytes buffer = img.read(3, 10, 0, &progress.info);
    EXPECT_EQ(Bytes(buffer.begin() + 20, buffer.begin() + 24), numbered_line(0));
    EXPECT_EQ(progress.percents(), c.percents);
    EXPECT_EQ(progress.info.doneBytes, c.doneBytes);
    EXPECT_EQ(progress.info.sinceReport, 0u);
}

INSTANTIATE_TEST_SUITE_P(Fields, ProgressZeroField,
                         ::testing::Values(ZeroFieldCase{"ThresholdZero", 0, 100, {10, 20, 30}, 30},
                                           ZeroFieldCase{"TotalZero", 5, 0, {100, 100, 100}, 0},
                                           ZeroFieldCase{"BothZero", 0, 0, {100, 100, 100}, 0}),
                         [](const ::testing::TestParamInfo<ZeroFieldCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(Progress, PercentageOfTotalsAbove43MB) {
    struct Case {
        uint32_t doneBefore;
        uint32_t percent;
    };
    // doneBytes x 100 passes 32 bits in every case.
    for (const Case c :
         {Case{42949673, 42}, Case{60000000, 60}, Case{99999990, 99}, Case{99999999, 100}}) {
        OpenImage img(page_bytes(numbered_page(1)));
        Progress progress(img.host, 0, 100000000);
        progress.info.doneBytes = c.doneBefore;
        img.read(1, 8, 0, &progress.info);
        EXPECT_EQ(progress.percents(), std::vector<uint32_t>{c.percent}) << c.doneBefore;
    }
}
