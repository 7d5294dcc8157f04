// Null addresses from a careless host: TSFLinit_image without a handle
// variable or an I/O table, TSFLbuildDIBhead without an IMAGEDESC and
// TSFLread_rows without a buffer are refused with ST_BADPTR before anything
// happens: no host call, no block, no change, LastError as it was. The
// handle test still comes first.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host/fixture.h"
#include "host/memhost.h"
#include "open_image.h"
#include "support.h"

#if !defined(_WIN32)
#include "platform/testing.h"
#endif

using namespace testhost;

namespace {

// A 4 x 3 8-bit page whose row r decodes to 4 bytes of r + 1.
Bytes small_page() {
    return page_bytes(page_8bit(4, 3, Bytes{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}, {}));
}

// Blocks allocated since construction (native build; 0 on Windows).
size_t live_blocks() {
#if !defined(_WIN32)
    return platform_live_blocks();
#else
    return 0;
#endif
}

}  // namespace

TEST(NullAddress, InitImageWithoutHandleVariableOrTableCallsNothing) {
    for (const bool withTable : {false, true}) {
        SCOPED_TRACE(withTable ? "null outHandle" : "null IOPROCS");
        MemHost host;
        const OpenedStream s = host.open_stream(small_page());
        TSFLIMAGE handle = nullptr;
        const size_t blocks = live_blocks();
        set_print_error();
        const uint32_t status =
            withTable ? TSFLinit_image(s.source, nullptr, s.file, 0, 0, &MemHost::procs)
                      : TSFLinit_image(s.source, &handle, s.file, 0, 0, nullptr);
        EXPECT_EQ(status, ST_BADPTR);
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(last_error_text(), message_text(ERR_PRINT));
        EXPECT_TRUE(host.log().empty());
        EXPECT_TRUE(host.is_open(s.file));  // still the host's to close
        EXPECT_EQ(live_blocks(), blocks);
    }
}

TEST(NullAddress, BuildDibHeadWithoutImageDescChangesNothing) {
    OpenImage image(small_page());
    ASSERT_EQ(TSFLset_row(image.handle, 1), ST_OK);
    image.host.clear_log();
    const size_t blocks = live_blocks();
    set_print_error();
    EXPECT_EQ(TSFLbuildDIBhead(image.handle, nullptr), ST_BADPTR);
    EXPECT_EQ(last_error_text(), message_text(ERR_PRINT));
    EXPECT_TRUE(image.host.log().empty());
    EXPECT_EQ(live_blocks(), blocks);
    EXPECT_EQ(image.read(1, 4), Bytes(4, 2));  // still at row 1
}

TEST(NullAddress, ReadRowsWithoutBufferReadsNothing) {
    OpenImage image(small_page());
    ASSERT_EQ(TSFLset_row(image.handle, 0), ST_OK);
    image.host.clear_log();
    STATUSINFO progress{};
    progress.threshold = 1;
    progress.totalBytes = 12;
    set_print_error();
    EXPECT_EQ(TSFLread_rows(image.handle, nullptr, 2, 4, 0, &progress), ST_BADPTR);
    EXPECT_EQ(last_error_text(), message_text(ERR_PRINT));
    EXPECT_TRUE(image.host.log().empty());
    EXPECT_EQ(progress.sinceReport, 0u);

    // No rows, no buffer needed.
    EXPECT_EQ(TSFLread_rows(image.handle, nullptr, 0, 4, 0, &progress), ST_OK);
    EXPECT_EQ(image.read(1, 4), Bytes(4, 1));  // row 0 is still next
}

TEST(NullAddress, KeptImageWithoutBufferIsRefusedForTheAddress) {
    OpenImage image(small_page());
    ASSERT_EQ(TSFLclose_keep(image.handle), ST_OK);
    image.host.clear_log();
    set_print_error();
    EXPECT_EQ(TSFLread_rows(image.handle, nullptr, 1, 4, 0, nullptr), ST_BADPTR);
    EXPECT_EQ(last_error_text(), message_text(ERR_PRINT));
    EXPECT_TRUE(image.host.log().empty());
}

TEST(NullAddress, TheHandleTestComesFirst) {
    MemHost host;
    set_print_error();
    EXPECT_EQ(TSFLbuildDIBhead(nullptr, nullptr), ST_BADHANDLE);
    EXPECT_EQ(last_error_text(), message_text(ERR_HANDLE));
    set_print_error();
    EXPECT_EQ(TSFLread_rows(nullptr, nullptr, 1, 4, 0, nullptr), ST_BADHANDLE);
    EXPECT_EQ(last_error_text(), message_text(ERR_HANDLE));
    EXPECT_TRUE(host.log().empty());
}
