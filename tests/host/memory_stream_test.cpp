// The host layer's stream over bytes in memory (input_open_memory and its
// IOPROCS table, and host_c.h's of the same) where it differs from a file's:
// what it refuses to stand over; and an image opened over bytes in memory
// (image_open_memory), as the desktop loaders use them. What it shares with
// a file's stream is in host_stream_test.cpp's table of both kinds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixture.h"
#include "host_c.h"
#include "image.h"
#include "input_file.h"

namespace {

using testhost::Bytes;

// What a stream over memory cannot stand over: no bytes with a size, or
// more than the filter's 32-bit positions reach (TSFL_SEEK_FAILED is no
// position), refused alike through the C++ and the C interface.
TEST(MemoryStream, RefusesWhatTheFilterCannotAddress) {
    uint8_t byte = 0;
    struct Refused {
        const uint8_t *data;
        uint64_t size;
    };
    for (Refused refused : {Refused{nullptr, 1}, Refused{nullptr, 10},
                            Refused{&byte, TSFL_SEEK_FAILED}, Refused{&byte, uint64_t{1} << 32}}) {
        EXPECT_EQ(input_open_memory(refused.data, refused.size), nullptr) << refused.size;
        EXPECT_EQ(tspcx_host_open_memory(refused.data, refused.size), 0u) << refused.size;
    }
    // No bytes: a stream at its end.
    InputFile *empty = input_open_memory(nullptr, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(input_getc(empty), -1);
    input_close(empty);
    TSFLFILE handle = tspcx_host_open_memory(nullptr, 0);
    ASSERT_NE(handle, 0u);
    EXPECT_LT(tspcx_host_memory_procs()->getc(handle), 0);
    tspcx_host_close(handle);
    tspcx_host_close(0);
}

// Without a source to stand over, the memory table's open refuses and leaves
// the handle as it was.
TEST(MemoryStream, TableRefusesNoSource) {
    for (const IOPROCS *procs : {input_memory_procs(), tspcx_host_memory_procs()}) {
        TSFLFILE none = 0;
        EXPECT_EQ(procs->open(0, 0, &none), 0);
        EXPECT_EQ(none, 0u);
    }
}

class MemoryImage : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(load_filter(default_filter_path(), &api, &error)) << error;
    }
    FilterApi api{};
};

TEST_F(MemoryImage, OpensEveryPageOfADcxInMemory) {
    Bytes rgb(5 * 3 * 3, 0x40);
    std::vector<Bytes> pages = {
        testhost::page_bytes(testhost::page_1bit(9, 2, Bytes(18, 1))),
        testhost::page_bytes(testhost::page_24bit(5, 3, rgb)),
        testhost::page_bytes(testhost::page_4planes(7, 4, Bytes(28, 5))),
    };
    Bytes container = testhost::build_dcx(pages);
    OpenImage image;
    std::string error;
    ASSERT_TRUE(image_open_memory(api, container.data(), container.size(), &image, &error))
        << error;
    EXPECT_EQ(image.pageCount, 3);
    EXPECT_EQ(image.dib.width, 9);
    EXPECT_EQ(image.dib.bitCount, 1);
    ASSERT_TRUE(image_select(api, &image, 1, &error)) << error;
    EXPECT_EQ(image.dib.width, 5);
    EXPECT_EQ(image.dib.height, 3);
    EXPECT_EQ(image.dib.bitCount, 24);
    ASSERT_EQ(api.set_row(image.handle, 0), ST_OK);
    Bytes band(3 * image.dib.stride);
    ASSERT_EQ(api.read_rows(image.handle, band.data(), 3, static_cast<uint32_t>(image.dib.stride),
                            0, nullptr),
              ST_OK);
    EXPECT_EQ(band[0], 0x40);
    ASSERT_TRUE(image_select(api, &image, 2, &error)) << error;
    EXPECT_EQ(image.dib.bitCount, 4);
    EXPECT_EQ(image.failedStatus, 0u);
    image_close(api, &image);
}

TEST_F(MemoryImage, ReportsTheFiltersStatusAndMessage) {
    Bytes page = testhost::page_bytes(testhost::page_1bit(9, 2, Bytes(18, 1)));
    Bytes cut(page.begin(), page.begin() + 60);  // the header cut short
    OpenImage image;
    std::string error;
    EXPECT_FALSE(image_open_memory(api, cut.data(), cut.size(), &image, &error));
    EXPECT_EQ(image.failedStatus, ST_BADFILE);
    EXPECT_EQ(error, "Error reading from file.");

    Bytes other = {'G', 'I', 'F', '8', '9', 'a'};
    EXPECT_FALSE(image_open_memory(api, other.data(), other.size(), &image, &error));
    EXPECT_EQ(error, "not a PCX or DCX file");
    EXPECT_EQ(image.failedStatus, 0u);
}

}  // namespace
