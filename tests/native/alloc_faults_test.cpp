// Allocation failures of the image record's blocks, the line buffer's
// growth and the DIB header block, with the native platform layer's fault
// control and block accounting.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "api/support.h"
#include "support/fixture.h"
#include "support/memhost.h"
#include "platform/testing.h"
#include "src/platform.h"

using namespace testhost;

namespace {

Palette grey() {
    Palette palette{};
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i / 3);
    return palette;
}

// A version-5 8-bit page whose row r decodes to width bytes of r + 1.
PcxPage page8(int32_t width, int32_t height) {
    Bytes pixels(static_cast<size_t>(width * height));
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i / static_cast<size_t>(width) + 1);
    return page_8bit(width, height, pixels, grey());
}

// A one-row 24-bit page; pixel x is red x, green 2x, blue 255 - x.
PcxPage page24(int32_t width) {
    Bytes rgb;
    for (int32_t x = 0; x < width; ++x) {
        rgb.push_back(static_cast<uint8_t>(x));
        rgb.push_back(static_cast<uint8_t>(2 * x));
        rgb.push_back(static_cast<uint8_t>(255 - x));
    }
    return page_24bit(width, 1, rgb);
}

// A host with one stream handed to TSFLinit_image.
struct Session {
    MemHost host;
    OpenedStream s;
    TSFLIMAGE image = nullptr;
    uint32_t status = 0;

    explicit Session(Bytes bytes) : s(host.open_stream(std::move(bytes))) {
        status = TSFLinit_image(s.source, &image, s.file, 0, 0, &MemHost::procs);
    }
    ~Session() {
        if (image != nullptr) TSFLclose_image(image);
    }
    int32_t page() const {
        int32_t page = -99;
        EXPECT_EQ(TSFLget_page(image, &page), ST_OK);
        return page;
    }
};

void free_dib(IMAGEDESC &desc) {
    HGLOBAL block = GlobalHandle(desc.dibHeader);
    GlobalUnlock(block);
    GlobalFree(block);
    desc.dibHeader = nullptr;
}

// Every test ends with no fault armed and no block left.
class AllocFaults : public ::testing::Test {
protected:
    const size_t baseline = platform_live_blocks();

    void TearDown() override {
        platform_fail_nth_allocation(0);
        EXPECT_EQ(platform_live_blocks(), baseline);
    }
};

}  // namespace

// ---- TSFLinit_image: page table, record, line buffer ----

struct InitStream {
    const char *name;
    Bytes bytes;
    uint32_t base;
};

void PrintTo(const InitStream &c, std::ostream *os) { *os << c.name; }

class InitAllocation : public AllocFaults, public ::testing::WithParamInterface<InitStream> {};

TEST_P(InitAllocation, EachFailureClosesTheFileAndFreesEverything) {
    const InitStream &c = GetParam();
    auto *const untouched = reinterpret_cast<TSFLIMAGE>(uintptr_t{0x5A5A});
    unsigned failures = 0;
    for (unsigned n = 1; n <= 8; ++n) {
        MemHost host;
        const OpenedStream s = host.open_stream(c.bytes);
        TSFLIMAGE image = untouched;
        const size_t before = platform_live_blocks();
        platform_fail_nth_allocation(n);
        const uint32_t status =
            TSFLinit_image(s.source, &image, s.file, c.base,
                           static_cast<uint32_t>(c.bytes.size() - c.base), &MemHost::procs);
        platform_fail_nth_allocation(0);
        if (status == ST_OK) {
            EXPECT_EQ(platform_live_blocks(), before + 3);  // page table, record, line buffer
            EXPECT_EQ(TSFLclose_image(image), ST_OK);
            break;
        }
        ++failures;
        EXPECT_EQ(status, ST_NOMEM) << "allocation " << n;
        EXPECT_EQ(last_error_text(), message_text(ERR_NOMEM));
        // The page table comes before the record; from the record on, 0 is stored.
        EXPECT_EQ(image, n == 1 ? untouched : nullptr) << "allocation " << n;
        ASSERT_EQ(host.count(Proc::Close), 1u) << "allocation " << n;
        EXPECT_EQ(host.log().back().proc, Proc::Close);
        EXPECT_FALSE(host.is_open(s.file));
        EXPECT_EQ(host.zero_handle_calls() + host.closed_handle_calls(), 0u);
        EXPECT_EQ(platform_live_blocks(), before) << "allocation " << n;
    }
    EXPECT_EQ(failures, 3u);
}

INSTANTIATE_TEST_SUITE_P(Streams, InitAllocation,
                         ::testing::Values(InitStream{"PlainPcx", page_bytes(page8(8, 2)), 0},
                                           InitStream{"ThreePageDcxAtBase512",
                                                      prefix(build_dcx({page_bytes(page8(8, 2)),
                                                                        page_bytes(page8(16, 2)),
                                                                        page_bytes(page8(4, 2))}),
                                                             512),
                                                      512}),
                         [](const ::testing::TestParamInfo<InitStream> &info) {
                             return std::string(info.param.name);
                         });

// ---- TSFLset_page: the line buffer's enlargement ----

class LineBufferEnlargement : public AllocFaults, public ::testing::WithParamInterface<uint8_t> {};

// The new page's Manufacturer: 10 would switch with ST_OK, 0 with
// ST_BADFILE; the memory failure takes the place of either.
TEST_P(LineBufferEnlargement, FailureSwitchesThePageWithoutLineBuffer) {
    PcxPage wide = page8(40, 2);
    wide.header.manufacturer = GetParam();
    {
        Session session(build_dcx({page_bytes(page8(8, 2)), page_bytes(wide)}));
        ASSERT_EQ(session.status, ST_OK);
        const size_t open = platform_live_blocks();
        platform_fail_nth_allocation(1);
        EXPECT_EQ(TSFLset_page(session.image, 1), ST_NOMEM);
        EXPECT_EQ(last_error_text(), message_text(ERR_NOMEM));
        platform_fail_nth_allocation(0);
        EXPECT_EQ(platform_live_blocks(), open - 1);  // the old line buffer is freed
        EXPECT_EQ(session.page(), 1);
        IMAGEDESC desc{};
        ASSERT_EQ(TSFLbuildDIBhead(session.image, &desc), ST_OK);
        EXPECT_EQ(desc.width, 40);
        free_dib(desc);

        // Rows cannot be decoded without a line buffer.
        ASSERT_EQ(TSFLset_row(session.image, 0), ST_OK);
        session.host.clear_log();
        set_print_error();
        Bytes row(40, 0xAA);
        STATUSINFO progress{};
        EXPECT_EQ(TSFLread_rows(session.image, row.data(), 1, 40, 0, &progress), ST_NOMEM);
        EXPECT_EQ(last_error_text(), message_text(ERR_NOMEM));
        EXPECT_EQ(row, Bytes(40, 0xAA));
        EXPECT_EQ(session.host.getc_count(), 0u);
        EXPECT_EQ(progress.sinceReport, 0u);
    }  // TSFLclose_image frees the record and the page table
}

INSTANTIATE_TEST_SUITE_P(Manufacturer, LineBufferEnlargement,
                         ::testing::Values(uint8_t{10}, uint8_t{0}),
                         [](const ::testing::TestParamInfo<uint8_t> &info) {
                             return info.param == 10 ? std::string("GoodHeader")
                                                     : std::string("BadHeader");
                         });

// After a failed enlargement the next page switch gives the image a new line
// buffer, and rows decode again.
TEST_F(AllocFaults, LineBufferComesBackAfterFailedEnlargement) {
    Session session(build_dcx({page_bytes(page8(8, 2)), page_bytes(page8(40, 2))}));
    ASSERT_EQ(session.status, ST_OK);
    platform_fail_nth_allocation(1);
    ASSERT_EQ(TSFLset_page(session.image, 1), ST_NOMEM);
    platform_fail_nth_allocation(0);

    EXPECT_EQ(TSFLset_page(session.image, 0), ST_OK);
    Bytes row(8, 0xAA);
    STATUSINFO progress{};
    ASSERT_EQ(TSFLread_rows(session.image, row.data(), 1, 8, 0, &progress), ST_OK);
    EXPECT_EQ(row, Bytes(8, 1));
}

// Scan lines of 100 x 3, 200 x 1 and 160 x 3 bytes: the 302-byte buffer
// holds 200, and 480 needs a larger one; going back to shorter lines keeps it.
TEST_F(AllocFaults, LineBufferOnlyGrows) {
    Session session(
        build_dcx({page_bytes(page24(100)), page_bytes(page8(200, 1)), page_bytes(page24(160))}));
    ASSERT_EQ(session.status, ST_OK);
    const unsigned start = platform_allocation_count();
    const size_t blocks = platform_live_blocks();

    EXPECT_EQ(TSFLset_page(session.image, 1), ST_OK);
    EXPECT_EQ(platform_allocation_count(), start);
    EXPECT_EQ(TSFLset_page(session.image, 2), ST_OK);
    EXPECT_EQ(platform_allocation_count(), start + 1);
    for (int32_t page : {0, 1, 2}) EXPECT_EQ(TSFLset_page(session.image, page), ST_OK);
    EXPECT_EQ(platform_allocation_count(), start + 1);
    EXPECT_EQ(platform_live_blocks(), blocks);

    // The enlarged buffer holds the whole 480-byte line: BGR pixels.
    Bytes row(480, 0xAA);
    STATUSINFO progress{};
    ASSERT_EQ(TSFLread_rows(session.image, row.data(), 1, 480, 0, &progress), ST_OK);
    for (size_t x = 0; x < 160; ++x) {
        ASSERT_EQ(row[3 * x], static_cast<uint8_t>(255 - x)) << x;
        ASSERT_EQ(row[3 * x + 1], static_cast<uint8_t>(2 * x)) << x;
        ASSERT_EQ(row[3 * x + 2], static_cast<uint8_t>(x)) << x;
    }
}

// ---- TSFLbuildDIBhead ----

TEST_F(AllocFaults, DibHeaderFailureLeavesTheBlockAddress) {
    Session session(build_dcx({page_bytes(page8(12, 3)), page_bytes(page8(8, 2))}));
    ASSERT_EQ(session.status, ST_OK);
    session.host.clear_log();
    IMAGEDESC desc;
    std::memset(&desc, 0, sizeof desc);
    int marker = 0;
    desc.dibHeader = &marker;
    const size_t blocks = platform_live_blocks();
    platform_fail_nth_allocation(1);
    EXPECT_EQ(TSFLbuildDIBhead(session.image, &desc), ST_NOMEM);
    EXPECT_EQ(last_error_text(), message_text(ERR_NOMEM));
    EXPECT_EQ(desc.dibHeader, &marker);
    EXPECT_EQ(desc.width, 12);
    EXPECT_EQ(desc.height, 3);
    EXPECT_EQ(desc.pageCount, 2);
    EXPECT_EQ(platform_live_blocks(), blocks);
    EXPECT_TRUE(session.host.log().empty());

    // The next call gets its block; the host frees it.
    ASSERT_EQ(TSFLbuildDIBhead(session.image, &desc), ST_OK);
    EXPECT_NE(desc.dibHeader, &marker);
    EXPECT_EQ(platform_live_blocks(), blocks + 1);
    free_dib(desc);
}
