// Null addresses from a careless host: TSFLinit_image without a handle
// variable, an I/O table or one of the table's procedures, TSFLbuildDIBhead without an IMAGEDESC,
// TSFLread_rows without a buffer and TSFLget_page without a place for the
// page are refused with ST_BADPTR before anything happens: no host call, no
// block, no change, LastError as it was. The handle test still comes first.
// Every other address an entry point takes may be null too, each with the
// answer the table below gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "support/fixture.h"
#include "support/memhost.h"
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

// A table without one of the procedures the filter calls is refused like a
// missing table, before any procedure is called. `write` is never called:
// MemHost's table leaves it null, and the image opens.
TEST(NullAddress, InitImageWithoutAProcedureCallsNothing) {
    struct Slot {
        const char *name;
        void (*clear)(IOPROCS &procs);
    };
    const Slot slots[] = {
        {"open", [](IOPROCS &p) { p.open = nullptr; }},
        {"close", [](IOPROCS &p) { p.close = nullptr; }},
        {"read", [](IOPROCS &p) { p.read = nullptr; }},
        {"seek", [](IOPROCS &p) { p.seek = nullptr; }},
        {"getc", [](IOPROCS &p) { p.getc = nullptr; }},
    };
    for (const Slot &slot : slots) {
        SCOPED_TRACE(slot.name);
        MemHost host;
        const OpenedStream s = host.open_stream(small_page());
        IOPROCS procs = MemHost::procs;
        slot.clear(procs);
        TSFLIMAGE handle = reinterpret_cast<TSFLIMAGE>(uintptr_t{0x1234});
        const size_t blocks = live_blocks();
        set_print_error();
        EXPECT_EQ(TSFLinit_image(s.source, &handle, s.file, 0, 0, &procs), ST_BADPTR);
        EXPECT_EQ(handle, reinterpret_cast<TSFLIMAGE>(uintptr_t{0x1234}));
        EXPECT_EQ(last_error_text(), message_text(ERR_PRINT));
        EXPECT_TRUE(host.log().empty());
        EXPECT_EQ(host.getc_count(), 0u);
        EXPECT_TRUE(host.is_open(s.file));  // still the host's to close
        EXPECT_EQ(live_blocks(), blocks);
    }

    MemHost host;
    const OpenedStream s = host.open_stream(small_page());
    ASSERT_EQ(MemHost::procs.write, nullptr);
    TSFLIMAGE handle = nullptr;
    ASSERT_EQ(TSFLinit_image(s.source, &handle, s.file, 0, 0, &MemHost::procs), ST_OK);
    EXPECT_EQ(TSFLclose_image(handle), ST_OK);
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
    set_print_error();
    EXPECT_EQ(TSFLget_page(nullptr, nullptr), ST_BADHANDLE);
    EXPECT_EQ(last_error_text(), message_text(ERR_HANDLE));
    EXPECT_TRUE(host.log().empty());
}

// Every address a host can leave null, on a live image: the answer, and
// nothing else happens. TSFLprint stores the same message set_print_error
// stored, so "LastError as it was" holds for it too.
TEST(NullAddress, EveryAddressMayBeNull) {
    struct Case {
        const char *call;
        std::function<uint32_t(TSFLIMAGE)> run;
        uint32_t expected;
    };
    char names[16] = {};
    uint8_t value[4] = {};
    uint32_t type = 0;
    uint32_t size = 4;
    const Case cases[] = {
        {"TSFLget_page(image, null)", [](TSFLIMAGE h) { return TSFLget_page(h, nullptr); },
         ST_BADPTR},
        {"TSFLbuildDIBhead(image, null)", [](TSFLIMAGE h) { return TSFLbuildDIBhead(h, nullptr); },
         ST_BADPTR},
        {"TSFLread_rows(image, null, 1, ...)",
         [](TSFLIMAGE h) { return TSFLread_rows(h, nullptr, 1, 4, 0, nullptr); }, ST_BADPTR},
        {"TSFLverify_img(null)", [](TSFLIMAGE) { return TSFLverify_img(nullptr); }, 0u},
        {"TSFLerror_string(null, 256)", [](TSFLIMAGE) { return TSFLerror_string(nullptr, 256); },
         ST_OK},
        {"TSFLimg_name(image, null)", [](TSFLIMAGE h) { return TSFLimg_name(h, nullptr); }, ST_OK},
        {"TSFLset_ext(0, null)", [](TSFLIMAGE) { return TSFLset_ext(0, nullptr); }, ST_OK},
        {"TSFLOptionNames(0, null, null)",
         [](TSFLIMAGE) { return TSFLOptionNames(0, nullptr, nullptr); }, ST_NOMEM},
        {"TSFLOptionNames(0, names, null)",
         [&](TSFLIMAGE) { return TSFLOptionNames(0, names, nullptr); }, ST_NOMEM},
        {"TSFLOptionValue(0, null, value, &type, &size)",
         [&](TSFLIMAGE) { return TSFLOptionValue(0, nullptr, value, &type, &size); },
         ST_NOTSUPPORTED},
        {"TSFLOptionValue(0, EXTENSION, null, null, null)",
         [](TSFLIMAGE) { return TSFLOptionValue(0, "EXTENSION", nullptr, nullptr, nullptr); },
         ST_NOMEM},
        {"TSFLOptionValue(0, EXTENSION, value, null, null)",
         [&](TSFLIMAGE) { return TSFLOptionValue(0, "EXTENSION", value, nullptr, nullptr); },
         ST_NOMEM},
        {"TSFLescape(image, 0, null)", [](TSFLIMAGE h) { return TSFLescape(h, 0, nullptr); },
         ST_NOESCAPE},
        {"TSFLprint(image, null)", [](TSFLIMAGE h) { return TSFLprint(h, nullptr); },
         ST_NOTSUPPORTED},
        {"TSFLrender(image, null)", [](TSFLIMAGE h) { return TSFLrender(h, nullptr); }, 0u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        OpenImage image(small_page());
        ASSERT_EQ(TSFLset_row(image.handle, 1), ST_OK);
        image.host.clear_log();
        const size_t blocks = live_blocks();
        set_print_error();
        EXPECT_EQ(c.run(image.handle), c.expected);
        EXPECT_EQ(last_error_text(), message_text(ERR_PRINT));
        EXPECT_TRUE(image.host.log().empty());
        EXPECT_EQ(image.host.count(Proc::Getc), 0u);
        EXPECT_EQ(live_blocks(), blocks);
        int32_t page = -1;
        EXPECT_EQ(TSFLget_page(image.handle, &page), ST_OK);
        EXPECT_EQ(page, 0);
        EXPECT_EQ(image.read(1, 4), Bytes(4, 2));  // still at row 1
    }
    // Nothing was written where an address was given.
    EXPECT_EQ(std::string(names, sizeof names), std::string(sizeof names, '\0'));
    EXPECT_EQ(Bytes(value, value + sizeof value), Bytes(4, 0));
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(size, 4u);
}
