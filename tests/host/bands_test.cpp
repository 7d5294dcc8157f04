// The host layer's band reader (bands.h) over pages in memory: the rows a
// band takes, a page read band by band and walked top-down, each band
// cleared first, the data ending inside a band, and the page check that
// comes before (page_describes_image).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bands.h"
#include "image.h"
#include "support/fixture.h"

namespace {

using testhost::Bytes;

TEST(Bands, RowsPerBand) {
    struct Case {
        uint64_t bandBytes, stride;
        uint32_t height, rows;
    };
    const Case cases[] = {
        {1u << 20, 8, 100, 100},       // the page in one band
        {100, 40, 10, 2},              // whole rows only
        {10, 40, 10, 1},               // at least one row
        {8u << 20, 4500, 2500, 1864},  // pcxconv's bands of a wide page
        {1u << 20, 0, 7, 7},           // no stride: one band
    };
    for (const Case &c : cases) {
        EXPECT_EQ(rows_per_band(c.bandBytes, c.stride, c.height), c.rows)
            << c.bandBytes << " bytes, stride " << c.stride << ", " << c.height << " rows";
    }
}

TEST(Bands, EveryRowOnceTheLastBandShort) {
    DibImage dib;
    std::memset(&dib, 0, sizeof dib);
    dib.width = 10;
    dib.height = 7;
    dib.stride = 12;
    PageBands bands = page_bands(dib, 3 * 12);
    EXPECT_EQ(bands.height, 7u);
    EXPECT_EQ(bands.stride, 12u);
    EXPECT_EQ(bands.rowsPerBand, 3u);
    std::vector<uint32_t> sizes;
    for (uint32_t first = 0; first < bands.height; first += bands.rowsPerBand) {
        sizes.push_back(band_rows(bands, first));
    }
    EXPECT_EQ(sizes, (std::vector<uint32_t>{3, 3, 1}));
}

TEST(Bands, PageDescribesImage) {
    struct Case {
        int32_t width, height;
        bool describes;
    };
    const Case cases[] = {
        {1, 1, true}, {0, 5, false}, {5, 0, false}, {-3, 2, false}, {2, -1, false}};
    for (const Case &c : cases) {
        DibImage dib;
        std::memset(&dib, 0, sizeof dib);
        dib.width = c.width;
        dib.height = c.height;
        std::string error;
        EXPECT_EQ(page_describes_image(dib, &error), c.describes) << c.width << " x " << c.height;
        EXPECT_EQ(error, c.describes ? "" : "the page describes no image")
            << c.width << " x " << c.height;
    }
}

class BandReader : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        api = shared_filter(&error);
        ASSERT_NE(api, nullptr) << error;
    }
    const FilterApi *api = nullptr;
};

// An 8-bit page of 5 x 7 whose row y holds 10 y + x: a stride of 8, so
// every row has 3 bytes of padding.
Bytes numbered_page() {
    Bytes pixels;
    for (uint8_t y = 0; y < 7; ++y) {
        for (uint8_t x = 0; x < 5; ++x) pixels.push_back(static_cast<uint8_t>(10 * y + x));
    }
    return testhost::page_bytes(testhost::page_8bit(5, 7, pixels, testhost::Palette{}));
}

TEST_F(BandReader, ReadsThePageTopDownInClearedBands) {
    Bytes file = numbered_page();
    OpenImage image;
    std::string error;
    ASSERT_TRUE(image_open_memory(*api, file.data(), file.size(), &image, &error)) << error;
    ASSERT_TRUE(page_describes_image(image.dib, &error));
    PageBands bands = page_bands(image.dib, 3 * image.dib.stride);
    ASSERT_EQ(bands.stride, 8u);
    uint8_t *band = band_allocate(bands);
    ASSERT_NE(band, nullptr);
    ASSERT_EQ(start_at_row(*api, image, 0), ST_OK);
    std::vector<Bytes> rows;
    for (uint32_t first = 0; first < bands.height; first += bands.rowsPerBand) {
        uint32_t count = band_rows(bands, first);
        std::memset(band, 0xEE, static_cast<size_t>(bands.rowsPerBand) * bands.stride);
        ASSERT_EQ(read_band(*api, image, bands, band, count, nullptr), ST_OK) << "row " << first;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t *row = band_row(bands, static_cast<const uint8_t *>(band), count, i);
            rows.emplace_back(row, row + bands.stride);
        }
    }
    band_free(band);
    image_close(*api, &image);
    ASSERT_EQ(rows.size(), 7u);
    for (uint8_t y = 0; y < 7; ++y) {
        Bytes expected(8, 0);  // the padding cleared, not the 0xEE put there
        for (uint8_t x = 0; x < 5; ++x) expected[x] = static_cast<uint8_t>(10 * y + x);
        EXPECT_EQ(rows[y], expected) << "row " << int{y};
    }
}

TEST_F(BandReader, ReportsTheDataEndingInsideABand) {
    // A 1-bit page of 16 x 40 rows (2 bytes of data a row) cut after row 20.
    Bytes file = testhost::page_bytes(testhost::page_1bit(16, 40, Bytes(16 * 40, 1)));
    file.resize(kPcxHeaderSize + 20 * 2 + 1);
    OpenImage image;
    std::string error;
    ASSERT_TRUE(image_open_memory(*api, file.data(), file.size(), &image, &error)) << error;
    PageBands bands = page_bands(image.dib, 1u << 20);
    ASSERT_EQ(bands.rowsPerBand, 40u);
    uint8_t *band = band_allocate(bands);
    ASSERT_NE(band, nullptr);
    ASSERT_EQ(start_at_row(*api, image, 0), ST_OK);
    EXPECT_EQ(read_band(*api, image, bands, band, 40, nullptr), ST_BADFILE);
    EXPECT_EQ(filter_error(*api), "Unexpected End of PCX File reached.");
    // Read again one row at a time, the rows before the end are there.
    ASSERT_EQ(start_at_row(*api, image, 0), ST_OK);
    uint32_t good = 0;
    while (good < 40 &&
           read_band(*api, image, bands, band_row(bands, band, 40, good), 1, nullptr) == ST_OK) {
        ++good;
    }
    EXPECT_EQ(good, 20u);
    EXPECT_EQ(band_row(bands, band, 40, 0)[0], 0xFF);
    band_free(band);
    image_close(*api, &image);
}

}  // namespace
