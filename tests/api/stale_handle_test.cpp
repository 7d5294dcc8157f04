// Handles a careless host keeps past TSFLclose_image. The system hands a
// freed handle out again for a new block, most recently freed first, so the
// stale handle soon names a block of another image: every entry point that
// takes an image must refuse it as it refuses any handle that is not a live
// image record, and touch nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/memhost.h"
#include "src/platform.h"
#include "support.h"

using namespace testhost;

namespace {

// A 4 x 3 8-bit page whose row r decodes to 4 bytes of r + 1.
Bytes small_page() {
    PcxPage page = page_8bit(4, 3, Bytes{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}, {});
    return page_bytes(page);
}

struct Image {
    OpenedStream stream{};
    TSFLIMAGE handle = nullptr;
};

Image open_image(MemHost &host) {
    Image image;
    image.stream = host.open_stream(small_page());
    EXPECT_EQ(TSFLinit_image(image.stream.source, &image.handle, image.stream.file, 0, 0,
                             &MemHost::procs),
              ST_OK);
    return image;
}

// The bytes of a live block, read through a lock of its own.
Bytes block_bytes(HGLOBAL block) {
    const SIZE_T size = GlobalSize(block);
    const auto *data = static_cast<const uint8_t *>(GlobalLock(block));
    if (data == nullptr) return {};
    Bytes bytes(data, data + size);
    GlobalUnlock(block);
    return bytes;
}

struct EntryCase {
    const char *name;
    uint32_t (*call)(TSFLIMAGE image);
};

const EntryCase kEntryPoints[] = {
    {"set_page", [](TSFLIMAGE image) { return TSFLset_page(image, 0); }},
    {"get_page",
     [](TSFLIMAGE image) {
         int32_t page = 7;
         const uint32_t status = TSFLget_page(image, &page);
         EXPECT_EQ(page, 7);
         return status;
     }},
    {"close_keep", [](TSFLIMAGE image) { return TSFLclose_keep(image); }},
    {"open", [](TSFLIMAGE image) { return TSFLopen(image); }},
    {"img_name", [](TSFLIMAGE image) { return TSFLimg_name(image, nullptr); }},
    {"set_row", [](TSFLIMAGE image) { return TSFLset_row(image, 1); }},
    {"read_rows",
     [](TSFLIMAGE image) {
         Bytes row(4, 0xAA);
         STATUSINFO progress{};
         const uint32_t status = TSFLread_rows(image, row.data(), 1, 4, 0, &progress);
         EXPECT_EQ(row, Bytes(4, 0xAA));
         EXPECT_EQ(progress.sinceReport, 0u);
         return status;
     }},
    {"buildDIBhead",
     [](TSFLIMAGE image) {
         IMAGEDESC desc;
         std::memset(&desc, 0x5C, sizeof desc);
         const uint32_t status = TSFLbuildDIBhead(image, &desc);
         EXPECT_EQ(desc.width, 0x5C5C5C5C);
         return status;
     }},
    {"close_image", [](TSFLIMAGE image) { return TSFLclose_image(image); }},
};

// Every entry point on `handle`: ST_BADHANDLE with ERR_HANDLE, no host call,
// the block behind the handle unchanged.
void expect_refused_everywhere(MemHost &host, TSFLIMAGE handle) {
    const auto block = static_cast<HGLOBAL>(handle);
    const Bytes before = block_bytes(block);
    for (const EntryCase &entry : kEntryPoints) {
        SCOPED_TRACE(entry.name);
        host.clear_log();
        set_print_error();
        EXPECT_EQ(entry.call(handle), ST_BADHANDLE);
        EXPECT_EQ(last_error_text(), message_text(ERR_HANDLE));
        EXPECT_TRUE(host.log().empty());
        EXPECT_EQ(block_bytes(block), before);
    }
}

// The image still reads its rows from the start.
void expect_working(TSFLIMAGE image) {
    ASSERT_EQ(TSFLset_row(image, 0), ST_OK);
    Bytes rows(8, 0xAA);
    EXPECT_EQ(TSFLread_rows(image, rows.data(), 2, 4, 0, nullptr), ST_OK);
    EXPECT_EQ(rows, (Bytes{2, 2, 2, 2, 1, 1, 1, 1}));
}

}  // namespace

TEST(StaleHandle, RefusedWhenTheSystemHandsItOutForAnotherImagesBlock) {
    MemHost host;
    Image first = open_image(host);
    const TSFLIMAGE stale = first.handle;
    ASSERT_EQ(TSFLclose_image(stale), ST_OK);

    // Open images until the freed handle names a block again, one that is
    // not an image record.
    std::vector<Image> others;
    bool reused = false;
    while (!reused && others.size() < 64) {
        others.push_back(open_image(host));
        bool isRecord = false;
        for (const Image &other : others) isRecord = isRecord || other.handle == stale;
        reused = !isRecord && GlobalSize(static_cast<HGLOBAL>(stale)) != 0;
    }
    ASSERT_TRUE(reused) << "the freed handle never came back in " << others.size() << " opens";

    expect_refused_everywhere(host, stale);
    for (const Image &other : others) {
        expect_working(other.handle);
        EXPECT_EQ(TSFLclose_image(other.handle), ST_OK);
    }
    EXPECT_EQ(host.open_count(), 0u);
}

TEST(StaleHandle, ClosingTwiceIsRefusedWhileNoBlockHasTheHandle) {
    MemHost host;
    Image image = open_image(host);
    ASSERT_EQ(TSFLclose_image(image.handle), ST_OK);
    host.clear_log();
    set_print_error();
    EXPECT_EQ(TSFLclose_image(image.handle), ST_BADHANDLE);
    EXPECT_EQ(last_error_text(), message_text(ERR_HANDLE));
    EXPECT_TRUE(host.log().empty());
}

// Blocks that lock but hold no image record: the host's own, one as large
// as a record (zeroed or full of 0xFF) and one of a few bytes.
TEST(StaleHandle, BlocksThatAreNoImageRecordAreRefused) {
    MemHost host;
    Image image = open_image(host);
    const SIZE_T recordSize = GlobalSize(static_cast<HGLOBAL>(image.handle));
    ASSERT_GT(recordSize, 0u);

    const struct {
        const char *what;
        SIZE_T size;
        uint8_t fill;
    } blocks[] = {{"record-sized, zero", recordSize, 0x00},
                  {"record-sized, 0xFF", recordSize, 0xFF},
                  {"small", 4, 0x00}};
    for (const auto &b : blocks) {
        SCOPED_TRACE(b.what);
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, b.size);
        ASSERT_NE(block, nullptr);
        std::memset(GlobalLock(block), b.fill, b.size);
        GlobalUnlock(block);
        expect_refused_everywhere(host, static_cast<TSFLIMAGE>(block));
        GlobalFree(block);
    }
    expect_working(image.handle);
    EXPECT_EQ(TSFLclose_image(image.handle), ST_OK);
}
