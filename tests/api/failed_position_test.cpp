// Seeks that answer the failure value (TSFL_SEEK_FAILED). A host whose
// position query fails while the image is kept answers 0xFFFFFFFF, which
// becomes the kept position; the seek back to it answers the same value on
// failure. That answer never counts as arriving: the reopen fails with
// ST_OPENFAIL and ERR_OPEN instead of reading rows from wherever the stream
// stands. Likewise TSFLset_row and the colour-table search of
// TSFLbuildDIBhead fail with ST_BADFILE and ERR_READ when they cannot seek
// to the pixel data; the filter's other seeks stay unexamined.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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

using Seeks = std::vector<std::pair<int32_t, int32_t>>;

Bytes small_page() {
    return page_bytes(page_8bit(4, 3, Bytes{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}, {}));
}

// An 8-bit page whose line r is four bytes r + 1, each its own packet.
PcxPage counted_page(uint32_t rows) {
    PcxPage page;
    page.header = header_for(4, static_cast<int32_t>(rows), 8, 1);
    for (uint32_t r = 0; r < rows; ++r) add_packets(page, Bytes(4, static_cast<uint8_t>(r + 1)));
    return page;
}

// Blocks allocated in the process (native build; 0 on Windows).
size_t live_blocks() {
#if !defined(_WIN32)
    return platform_live_blocks();
#else
    return 0;
#endif
}

}  // namespace

TEST(FailedPosition, ReopenAtTheFailureValueFails) {
    OpenImage image(small_page());
    ASSERT_EQ(TSFLset_row(image.handle, 1), ST_OK);
    image.host.misplace_seek(1, kSeekFailed);  // the position query of TSFLclose_keep
    image.host.clear_log();
    ASSERT_EQ(TSFLclose_keep(image.handle), ST_OK);
    EXPECT_EQ(image.host.seeks(), (Seeks{{0, TSFL_SEEK_CUR}}));
    image.host.clear_faults();

    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        image.host.clear_log();
        EXPECT_EQ(TSFLopen(image.handle), ST_OPENFAIL);
        EXPECT_EQ(last_error_text(), message_text(ERR_OPEN));
        // Reopened once; each try seeks to the kept 0xFFFFFFFF and misses.
        EXPECT_EQ(image.host.count(Proc::Open), attempt == 0 ? 1u : 0u);
        EXPECT_EQ(image.host.seeks(), (Seeks{{-1, TSFL_SEEK_SET}}));
        EXPECT_EQ(image.host.calls(Proc::Seek).at(0).result, int64_t{kSeekFailed});
        EXPECT_EQ(image.host.getc_count(), 0u);
    }
    EXPECT_EQ(image.host.open_count(), 1u);
}

// ---- TSFLset_row ----

struct SetRowSeekCase {
    const char *name;
    uint32_t curRow;  // where the image stands before
    uint32_t row;
    uint32_t landAt;  // what the seek to the pixel data answers
    uint32_t status;
};

class SetRowSeek : public ::testing::TestWithParam<SetRowSeekCase> {};

TEST_P(SetRowSeek, FailureValueReadsNothing) {
    const SetRowSeekCase &c = GetParam();
    OpenImage image(page_bytes(counted_page(8)));
    if (c.curRow != 0) {
        ASSERT_EQ(TSFLset_row(image.handle, c.curRow), ST_OK);
    }
    image.host.clear_log();
    image.host.misplace_seek(1, c.landAt);
    set_print_error();
    EXPECT_EQ(TSFLset_row(image.handle, c.row), c.status);
    EXPECT_EQ(image.host.seeks(), (Seeks{{kPcxHeaderSize, TSFL_SEEK_SET}}));
    image.host.clear_faults();
    if (c.status == ST_OK) {
        // Not the failure value: the answer is not examined, the rows are
        // skipped from wherever the stream stands.
        EXPECT_EQ(last_error_text(), message_text(ERR_PRINT));
        return;
    }
    EXPECT_EQ(last_error_text(), message_text(ERR_READ));
    EXPECT_EQ(image.host.getc_count(), 0u);
    image.host.clear_log();
    if (c.curRow != 0) {
        // curRow unchanged, the stream still at its line: no host call.
        EXPECT_EQ(TSFLset_row(image.handle, c.curRow), ST_OK);
        EXPECT_TRUE(image.host.log().empty());
        EXPECT_EQ(image.host.getc_count(), 0u);
    }
    EXPECT_EQ(TSFLset_row(image.handle, c.row), ST_OK);
    EXPECT_EQ(image.read(1, 4), Bytes(4, static_cast<uint8_t>(c.row + 1)));
}

INSTANTIATE_TEST_SUITE_P(
    Seeks, SetRowSeek,
    ::testing::Values(SetRowSeekCase{"RowZero", 3, 0, kSeekFailed, ST_BADFILE},
                      SetRowSeekCase{"ForwardFromRowZero", 0, 5, kSeekFailed, ST_BADFILE},
                      SetRowSeekCase{"Backward", 6, 2, kSeekFailed, ST_BADFILE},
                      SetRowSeekCase{"ElsewhereIsNotExamined", 3, 0, 0, ST_OK}),
    [](const ::testing::TestParamInfo<SetRowSeekCase> &info) {
        return std::string(info.param.name);
    });

// ---- the colour-table search of TSFLbuildDIBhead ----

// A version-5, 8-bit page whose trailer is followed by 100 bytes: the probe
// at the page's end misses, and the search scans the pixel data. Its seeks:
// the position query (restored at the end), the probe, the pixel data, the
// restore.
struct SearchSeekCase {
    const char *name;
    uint32_t nth;  // which of the search's seeks answers the failure value
    uint32_t status;
    bool trailerColours;
};

class SearchSeek : public ::testing::TestWithParam<SearchSeekCase> {};

TEST_P(SearchSeek, OnlyThePixelDataSeekFailsTheCall) {
    const SearchSeekCase &c = GetParam();
    PcxPage page = counted_page(3);
    Palette palette{};
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * 7 + 1);
    page.palette = palette;
    Bytes bytes = page_bytes(page);
    bytes.resize(bytes.size() + 100, 0);
    OpenImage image(bytes);
    ASSERT_EQ(TSFLset_row(image.handle, 1), ST_OK);
    image.host.clear_log();
    image.host.misplace_seek(c.nth, kSeekFailed);

    IMAGEDESC desc;
    std::memset(&desc, 0xCD, sizeof desc);
    const size_t blocks = live_blocks();
    set_print_error();
    EXPECT_EQ(TSFLbuildDIBhead(image.handle, &desc), c.status);
    image.host.clear_faults();
    EXPECT_EQ(desc.width, 4);
    EXPECT_EQ(desc.height, 3);
    EXPECT_EQ(desc.reserved, 0u);
    EXPECT_EQ(desc.pageCount, 1);
    if (c.status == ST_OK) {
        EXPECT_EQ(last_error_text(), message_text(ERR_PRINT));
        const auto *block = static_cast<const uint8_t *>(desc.dibHeader);
        const uint8_t *entry1 = block + sizeof(BITMAPINFOHEADER) + 4;
        EXPECT_EQ(entry1[2], c.trailerColours ? palette[3] : 0);  // red of entry 1
        GlobalUnlock(GlobalHandle(desc.dibHeader));
        GlobalFree(GlobalHandle(desc.dibHeader));
        return;
    }
    EXPECT_EQ(last_error_text(), message_text(ERR_READ));
    EXPECT_EQ(image.host.getc_count(), 0u);  // no row was scanned
    EXPECT_EQ(live_blocks(), blocks);        // the new block was freed
    const auto *raw = reinterpret_cast<const uint8_t *>(&desc.dibHeader);
    EXPECT_EQ(Bytes(raw, raw + sizeof desc.dibHeader), Bytes(sizeof desc.dibHeader, 0xCD));
    // The image goes on: a second call finds the colours.
    IMAGEDESC again{};
    ASSERT_EQ(TSFLbuildDIBhead(image.handle, &again), ST_OK);
    GlobalUnlock(GlobalHandle(again.dibHeader));
    GlobalFree(GlobalHandle(again.dibHeader));
}

INSTANTIATE_TEST_SUITE_P(Seeks, SearchSeek,
                         ::testing::Values(SearchSeekCase{"PositionQuery", 1, ST_OK, true},
                                           SearchSeekCase{"Probe", 2, ST_OK, true},
                                           SearchSeekCase{"PixelData", 3, ST_BADFILE, false},
                                           SearchSeekCase{"Restore", 4, ST_OK, true}),
                         [](const ::testing::TestParamInfo<SearchSeekCase> &info) {
                             return std::string(info.param.name);
                         });

// ---- the seeks that stay unexamined ----

// Opening a plain page (seeks: to the identifier, back by 4, then the page
// length's position query, end and return) and switching to page 1 of a
// DCX container (seeks: to the page's header, then the same three): what
// the call answers when one of them fails, and the first row afterwards.
struct OtherSeekCase {
    const char *name;
    bool switchPage;  // TSFLset_page(1) of a DCX container, else TSFLinit_image
    uint32_t nth;
    uint32_t status;
    uint32_t message;  // 0: none stored
    bool rowReadable;  // row 0 of the page reads as written
};

class OtherSeek : public ::testing::TestWithParam<OtherSeekCase> {};

TEST_P(OtherSeek, AnswerAsBefore) {
    const OtherSeekCase &c = GetParam();
    const Bytes page0 = page_bytes(counted_page(3));
    const Bytes page1 = page_bytes(counted_page(2));
    MemHost host;
    const OpenedStream s = host.open_stream(c.switchPage ? build_dcx({page0, page1}) : page0);
    if (!c.switchPage) host.misplace_seek(c.nth, kSeekFailed);
    TSFLIMAGE handle = nullptr;
    set_print_error();
    const uint32_t opened = TSFLinit_image(s.source, &handle, s.file, 0, 0, &MemHost::procs);
    uint32_t status = opened;
    if (c.switchPage && opened == ST_OK) {
        host.misplace_seek(c.nth, kSeekFailed);
        status = TSFLset_page(handle, 1);
    }
    host.clear_faults();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(last_error_text(), message_text(c.message != 0 ? c.message : ERR_PRINT));
    if (handle == nullptr) return;
    if (c.rowReadable) {
        Bytes row(4, kUntouched);
        EXPECT_EQ(TSFLset_row(handle, 0), ST_OK);
        EXPECT_EQ(TSFLread_rows(handle, row.data(), 1, 4, 0, nullptr), ST_OK);
        EXPECT_EQ(row, Bytes(4, 1));
    }
    EXPECT_EQ(TSFLclose_image(handle), ST_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Seeks, OtherSeek,
    ::testing::Values(OtherSeekCase{"InitIdentifier", false, 1, ST_OK, 0, true},
                      OtherSeekCase{"InitBackBy4", false, 2, ST_BADFILE, ERR_HEADER, false},
                      OtherSeekCase{"InitPositionQuery", false, 3, ST_OK, 0, true},
                      OtherSeekCase{"InitEnd", false, 4, ST_OK, 0, true},
                      OtherSeekCase{"InitReturn", false, 5, ST_OK, 0, true},
                      OtherSeekCase{"PageHeader", true, 1, ST_BADFILE, ERR_HEADER, false},
                      OtherSeekCase{"PagePositionQuery", true, 2, ST_OK, 0, true},
                      OtherSeekCase{"PageEnd", true, 3, ST_OK, 0, true},
                      OtherSeekCase{"PageReturn", true, 4, ST_OK, 0, true}),
    [](const ::testing::TestParamInfo<OtherSeekCase> &info) {
        return std::string(info.param.name);
    });
