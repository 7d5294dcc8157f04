// The host layer's stream over bytes in memory (input_open_memory and its
// IOPROCS table), and an image opened over them (image_open_memory), as the
// desktop loaders use them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "image.h"
#include "input_file.h"

namespace {

using testhost::Bytes;

Bytes counting(size_t n) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}

TEST(MemoryStream, DeliversTheBytesAndSeeksWithin) {
    Bytes bytes = counting(300);
    InputFile *input = input_open_memory(bytes.data(), bytes.size());
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input_getc(input), bytes[0]);
    uint8_t part[10];
    EXPECT_EQ(input_read(input, part, 10), 10u);
    EXPECT_EQ(0, std::memcmp(part, bytes.data() + 1, 10));
    EXPECT_EQ(input_seek(input, 290, TSFL_SEEK_SET), 290u);
    EXPECT_EQ(input_read(input, part, 10), 10u);
    EXPECT_EQ(input_getc(input), -1);
    EXPECT_EQ(input_seek(input, -5, TSFL_SEEK_END), 295u);
    EXPECT_EQ(input_getc(input), bytes[295]);
    EXPECT_EQ(input_seek(input, -100, TSFL_SEEK_CUR), 196u);
    EXPECT_EQ(input_getc(input), bytes[196]);
    EXPECT_EQ(input_seek(input, -1, TSFL_SEEK_CUR), 196u);
    input_close(input);
}

TEST(MemoryStream, EndsAtItsSizeWhereverItIsPlaced) {
    Bytes bytes = counting(50);
    InputFile *input = input_open_memory(bytes.data(), bytes.size());
    ASSERT_NE(input, nullptr);
    uint8_t part[64];
    // A read across the end delivers what there is.
    EXPECT_EQ(input_seek(input, 40, TSFL_SEEK_SET), 40u);
    EXPECT_EQ(input_read(input, part, 64), 10u);
    // Past the end: a position, but nothing to read; back inside reads again.
    EXPECT_EQ(input_seek(input, 1000, TSFL_SEEK_SET), 1000u);
    EXPECT_EQ(input_getc(input), -1);
    EXPECT_EQ(input_read(input, part, 4), 0u);
    EXPECT_EQ(input_seek(input, 3, TSFL_SEEK_SET), 3u);
    EXPECT_EQ(input_getc(input), bytes[3]);
    // Before the start: refused, the position kept.
    EXPECT_EQ(input_seek(input, -10, TSFL_SEEK_CUR), UINT64_MAX);
    EXPECT_EQ(input_position(input), 4u);
    input_close(input);
}

TEST(MemoryStream, RefusesWhatTheFilterCannotAddress) {
    uint8_t byte = 0;
    EXPECT_EQ(input_open_memory(&byte, TSFL_SEEK_FAILED), nullptr);
    EXPECT_EQ(input_open_memory(nullptr, 1), nullptr);
    InputFile *empty = input_open_memory(nullptr, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(input_getc(empty), -1);
    input_close(empty);
}

TEST(MemoryStream, ProceduresSeekReadAndReopen) {
    Bytes bytes = counting(200);
    const IOPROCS *procs = input_memory_procs();
    MemorySource source{bytes.data(), bytes.size()};
    TSFLFILE file = 0;
    ASSERT_EQ(procs->open(reinterpret_cast<uintptr_t>(&source), 0, &file), 1);
    ASSERT_NE(file, 0u);
    EXPECT_EQ(procs->seek(file, 150, TSFL_SEEK_SET), 150u);
    EXPECT_EQ(procs->getc(file), bytes[150]);
    EXPECT_EQ(procs->seek(file, -500, TSFL_SEEK_CUR), TSFL_SEEK_FAILED);
    uint8_t part[8];
    EXPECT_EQ(procs->seek(file, 0, TSFL_SEEK_SET), 0u);
    EXPECT_EQ(procs->read(file, part, 8), 8u);
    EXPECT_EQ(0, std::memcmp(part, bytes.data(), 8));
    // A second stream over the same bytes is independent of the first.
    TSFLFILE second = 0;
    ASSERT_EQ(procs->open(reinterpret_cast<uintptr_t>(&source), 0, &second), 1);
    EXPECT_EQ(procs->getc(second), bytes[0]);
    EXPECT_EQ(procs->getc(file), bytes[8]);
    procs->close(second);
    procs->close(file);
    EXPECT_EQ(procs->open(0, 0, &file), 0);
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
