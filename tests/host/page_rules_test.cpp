// The rules every host applies to a page (page_rules.h) and their plain-C
// face (host_c.h): the fewest bytes a page's rows take, exact for every line
// length; the refusals and their order; the warnings; a cut page's colours;
// whole dots per inch; and what the files the filter does not open are.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "bands.h"
#include "host_c.h"
#include "image.h"
#include "page_rules.h"

namespace {

using testhost::Bytes;

constexpr const char *kEof = "Unexpected End of PCX File reached.";
constexpr const char *kTableWarning =
    "no 256-colour table (the file may be cut short); colours from the header";

class PageRules_ : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        api = shared_filter(&error);
        ASSERT_NE(api, nullptr) << error;
    }
    void TearDown() override {
        if (image.handle != nullptr) image_close(*api, &image);
    }
    // Opens `file` (kept) and makes `page` current.
    void open(const Bytes &bytes, int32_t page = 0) {
        file = bytes;
        std::string error;
        ASSERT_TRUE(image_open_memory(*api, file.data(), file.size(), &image, &error)) << error;
        ASSERT_TRUE(image_select(*api, &image, page, &error)) << error;
    }
    // check_page's verdict, its message and the filter's status.
    PageRefusal check(PageRules rules, std::string *error, uint32_t *status = nullptr) {
        return check_page(*api, image, rules, error, status);
    }
    const FilterApi *api = nullptr;
    Bytes file;
    OpenImage image{};
};

// A header of `height` rows of `bytesPerLine` x `planes` bytes, and for each
// row the fewest packets that decode it: runs of 63, then one plain byte for
// a single byte left, a run for more; a line of no bytes takes a plain byte.
Bytes least_page(uint8_t bits, uint8_t planes, int16_t bytesPerLine, int32_t width,
                 int32_t height) {
    testhost::PcxPage page;
    page.header = testhost::header_for(width, height, bits, planes);
    page.header.bytesPerLine = bytesPerLine;
    page.header.version = 3;  // no 256-colour table is looked for after the data
    int32_t length = int32_t{bytesPerLine} * planes;
    Bytes line;
    for (int32_t left = length; left >= 63; left -= 63) line.insert(line.end(), {0xFF, 0x00});
    int32_t rest = length > 0 ? length % 63 : 1;
    if (rest == 1) line.push_back(0x00);
    if (rest > 1) line.insert(line.end(), {static_cast<uint8_t>(0xC0 | rest), 0x00});
    for (int32_t y = 0; y < height; ++y) testhost::add_packets(page, line);
    return testhost::page_bytes(page);
}

// For every line length, the fewest bytes are exactly what the filter takes:
// a page of them is accepted and decodes whole; a byte less and the filter
// itself refuses it, before any row is read, with the message a host would
// have met reading the rows.
TEST_F(PageRules_, TheFewestBytesAreExactlyWhatTheRowsTake) {
    struct Case {
        uint8_t bits, planes;
        int16_t bytesPerLine;
        int32_t width;
    };
    const Case cases[] = {
        {8, 1, 0, 10},   {8, 1, -2, 10}, {1, 1, 1, 8},     {1, 1, 2, 16},    {8, 1, 62, 62},
        {8, 1, 63, 63},  {8, 1, 64, 64}, {8, 1, 65, 65},   {2, 1, 40, 160},  {1, 4, 20, 160},
        {1, 3, 21, 168}, {8, 3, 64, 64}, {8, 4, 127, 127}, {4, 1, 126, 252}, {1, 2, 32, 256},
    };
    const int32_t height = 9;
    for (const Case &c : cases) {
        int32_t length = int32_t{c.bytesPerLine} * c.planes;
        SCOPED_TRACE("BytesPerLine " + std::to_string(c.bytesPerLine) + " x " +
                     std::to_string(c.planes) + " planes");
        Bytes whole = least_page(c.bits, c.planes, c.bytesPerLine, c.width, height);
        EXPECT_EQ(least_data_bytes(length, height), whole.size() - kPcxHeaderSize);

        open(whole);
        std::string error;
        ASSERT_EQ(check({true, false}, &error), PageRefusal::None) << error;
        PageBands bands = page_bands(image.dib, 1u << 20);
        Bytes band(static_cast<size_t>(bands.stride) * bands.height);
        ASSERT_EQ(start_at_row(*api, image, 0), ST_OK);
        EXPECT_EQ(read_band(*api, image, bands, band.data(), bands.height, nullptr), ST_OK);
        image_close(*api, &image);

        open(Bytes(whole.begin(), whole.end() - 1));
        uint32_t status = ST_OK;
        EXPECT_EQ(check({true, false}, &error, &status), PageRefusal::ShortData);
        EXPECT_EQ(status, ST_BADFILE);
        EXPECT_EQ(error, kEof);
        // --partial takes the rows there are.
        EXPECT_EQ(check({true, true}, &error), PageRefusal::None);
        image_close(*api, &image);
    }
}

// The page that made a loader allocate 1.7 GB: 140 bytes declaring 28234 x
// 23927 pixels of 24 bits with BytesPerLine 0. Refused before any row.
TEST_F(PageRules_, RefusesRowsTheBytesCannotHold) {
    testhost::PcxPage page;
    page.header = testhost::header_for(28234, 23927, 8, 3);
    page.header.bytesPerLine = 0;
    testhost::add_packets(page, Bytes(12, 0x00));
    Bytes bytes = testhost::page_bytes(page);
    ASSERT_EQ(bytes.size(), 140u);
    open(bytes);
    std::string error;
    uint32_t status = ST_OK;
    for (PageRules rules : {PageRules{false, false}, PageRules{true, false}}) {
        EXPECT_EQ(check(rules, &error, &status), PageRefusal::ShortData);
        EXPECT_EQ(error, kEof);
        EXPECT_EQ(status, ST_BADFILE);
    }
    EXPECT_FALSE(data_can_hold_rows(image.facts, image.dib, image.file->size));
}

// The refusals in their order, each with its message: no image, then rows
// beyond the data, then lines too short (unless lenient).
TEST_F(PageRules_, EachRefusalAndItsMessage) {
    auto with = [](int32_t width, int32_t height, int16_t bytesPerLine, uint32_t dataBytes,
                   int16_t xmin = 0) {
        testhost::PcxPage page;
        page.header = testhost::header_for(width, height, 8, 1);
        page.header.version = 3;
        page.header.bytesPerLine = bytesPerLine;
        page.header.xmin = xmin;
        page.header.xmax = static_cast<int16_t>(xmin + width - 1);
        testhost::add_packets(page, Bytes(dataBytes, 0x00));
        return testhost::page_bytes(page);
    };
    struct Case {
        const char *name;
        Bytes file;
        PageRules rules;
        PageRefusal refusal;
        std::string message;
    };
    const Case cases[] = {
        {"Xmax below Xmin",
         with(-1, 4, 8, 64, 5),
         {true, true},
         PageRefusal::NoImage,
         "the page describes no image"},
        {"no width",
         with(0, 4, 8, 64),
         {false, false},
         PageRefusal::NoImage,
         "the page describes no image"},
        {"lines too short",
         with(640, 4, 639, 640 * 4),
         {false, false},
         PageRefusal::ShortLines,
         "BytesPerLine 639 is too small for 640 pixels of 8 bits"},
        {"lines too short, lenient",
         with(640, 4, 639, 640 * 4),
         {true, false},
         PageRefusal::None,
         ""},
        {"BytesPerLine 0 over data enough",
         with(640, 4, 0, 4),
         {false, false},
         PageRefusal::ShortLines,
         "BytesPerLine 0 is too small for 640 pixels of 8 bits"},
        {"lines too short and the data shorter",
         with(640, 4, 639, 3),
         {false, false},
         PageRefusal::ShortData,
         kEof},
        {"a whole page", with(16, 4, 16, 64), {false, false}, PageRefusal::None, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open(c.file);
        std::string error;
        EXPECT_EQ(check(c.rules, &error), c.refusal);
        EXPECT_EQ(error, c.message);
        image_close(*api, &image);
    }
}

// A 256-colour page of 4 rows whose colour table is left off, whole or cut.
Bytes page_without_table(size_t cutTo = 0) {
    testhost::Colormap colormap{};
    for (size_t i = 0; i < colormap.size(); ++i) colormap[i] = static_cast<uint8_t>(10 + i);
    testhost::PcxPage page = testhost::page_8bit(8, 4, Bytes(32, 3), testhost::Palette{});
    page.header.colormap = colormap;
    page.palette.reset();
    Bytes bytes = testhost::page_bytes(page);
    if (cutTo > 0) bytes.resize(cutTo);
    return bytes;
}

// A complete page without its table warns and has the header's colours (the
// filter's); a cut one has lost them: it gets the same colours, and warns
// only where the host writes the rows it holds.
TEST_F(PageRules_, APageWithoutItsTableWarnsAndHasTheHeadersColours) {
    for (size_t cut : {size_t{0}, size_t{kPcxHeaderSize + 3}}) {
        SCOPED_TRACE(cut == 0 ? "whole" : "cut");
        open(page_without_table(cut));
        EXPECT_EQ(image.facts.dataEnded, cut != 0);
        EXPECT_EQ(colour_table_warning(image.facts), cut == 0 ? kTableWarning : "");
        EXPECT_EQ(colour_table_warning(image.facts, true), kTableWarning);
        for (uint32_t i = 0; i < 256; ++i) {
            const uint8_t *quad = image.dib.colourTable + 4 * i;
            uint8_t red = i < 16 ? static_cast<uint8_t>(10 + 3 * i) : 0;
            EXPECT_EQ(quad[2], red) << "entry " << i;
            EXPECT_EQ(quad[0], i < 16 ? red + 2 : 0) << "entry " << i;
        }
        image_close(*api, &image);
    }
    Bytes whole =
        testhost::page_bytes(testhost::page_8bit(8, 4, Bytes(32, 3), testhost::Palette{}));
    open(whole);
    EXPECT_EQ(colour_table_warning(image.facts, true), "");
}

TEST(PageWarnings, ADirectoryWithoutAnEnd) {
    EXPECT_EQ(directory_warning(1), "");
    EXPECT_EQ(directory_warning(1023), "");
    EXPECT_EQ(directory_warning(1024),
              "the DCX directory does not end within its 1024 entries; pages after the 1024th "
              "are not read");
}

// The filter truncates dpi x 39.37; the whole dpi comes back, and PNG's
// metres say it exactly.
TEST(PageResolution, WholeDotsPerInch) {
    struct Case {
        int32_t pelsPerMeter, dpi;
        uint32_t metres;
    };
    const Case cases[] = {
        {3936, 100, 3937},         {8031, 204, 8031}, {2834, 72, 2835}, {11810, 300, 11811},
        {1290036, 32767, 1290039}, {39, 1, 39},       {0, 0, 0},        {-39, 0, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(whole_dpi(c.pelsPerMeter), c.dpi) << c.pelsPerMeter;
        EXPECT_EQ(pels_per_metre(c.dpi), c.metres) << c.dpi;
        EXPECT_EQ(whole_dpi(static_cast<int32_t>(pels_per_metre(c.dpi))), c.dpi) << c.dpi;
    }
    for (int32_t dpi = 1; dpi <= 32767; ++dpi) {
        ASSERT_EQ(whole_dpi(static_cast<int32_t>(dpi * 39.37)), dpi);
    }
}

// What a file the filter does not open is, opening it over memory.
TEST_F(PageRules_, WhatAFileTheFilterDoesNotOpenIs) {
    Bytes pcx = testhost::page_bytes(testhost::page_1bit(16, 2, Bytes(32, 1)));
    Bytes uncompressed = pcx;
    uncompressed[pcx_field::kEncoding] = 0;
    Bytes dcxId = testhost::dcx_directory({});
    dcxId.resize(4);
    Bytes emptyDirectory = dcxId;
    emptyDirectory.resize(8);
    Bytes padded = dcxId;
    padded.resize(208);
    Bytes outside = testhost::dcx_directory({99999});
    struct Case {
        const char *name;
        Bytes file;
        std::string message;
    };
    const Case cases[] = {
        {"text", Bytes{'n', 'o', 't', 'e', 's'}, "not a PCX or DCX file"},
        {"an uncompressed PCX", uncompressed,
         "an uncompressed PCX file (Encoding 0), which is not read"},
        {"a DCX identifier alone", dcxId, "the DCX container lists no pages"},
        {"an empty DCX directory", emptyDirectory, "the DCX container lists no pages"},
        {"an empty DCX directory, zeros after", padded, "the DCX container lists no pages"},
        {"a DCX page past the end", outside, "a DCX page lies past the end of the file"},
        {"a header cut short", Bytes(pcx.begin(), pcx.begin() + 60), "Error reading from file."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(image_open_memory(*api, c.file.data(), c.file.size(), &image, &error));
        EXPECT_EQ(error, c.message);
    }
    // A later page past the end, and one whose header is cut.
    Bytes dcx = testhost::build_dcx({pcx, pcx});
    testhost::place(dcx, 12, {0x00, 0x00, 0x01, 0x00});  // page 3 at 65536
    Bytes cut = dcx;
    cut.resize(cut.size() - 100);
    for (const Bytes *bytes : {&dcx, &cut}) {
        std::string error;
        ASSERT_TRUE(image_open_memory(*api, bytes->data(), bytes->size(), &image, &error)) << error;
        EXPECT_FALSE(image_select(*api, &image, bytes == &dcx ? 2 : 1, &error));
        EXPECT_EQ(image.failedStatus, ST_BADFILE);
        EXPECT_EQ(error, bytes == &dcx ? "a DCX page lies past the end of the file"
                                       : "Error reading from file.");
        image_close(*api, &image);
    }
}

// The plain-C face rules as check_page does, over a stream of host_c.h: the
// refusal and its message (the filter's its last error), the warning, the
// whole dpi and the settled colours, written into the filter's own block.
TEST(PageRulesC, RuleTheDescribedPage) {
    std::string error;
    const FilterApi *api = shared_filter(&error);
    ASSERT_NE(api, nullptr) << error;
    testhost::PcxPage lines = testhost::page_24bit(640, 2, Bytes(640 * 2 * 3, 9));
    lines.header.bytesPerLine = 600;
    lines.header.hDpi = 100;
    lines.header.vDpi = 204;
    testhost::PcxPage shortData = testhost::page_24bit(64, 64, Bytes(64 * 64 * 3, 9));
    Bytes shortBytes = testhost::page_bytes(shortData);
    shortBytes.resize(200);
    struct Case {
        const char *name;
        Bytes file;
        int32_t refusal;
        std::string message, warning;
        int32_t dpi[2];
    };
    const Case cases[] = {
        {"lines too short",
         testhost::page_bytes(lines),
         TSPCX_PAGE_SHORT_LINES,
         "BytesPerLine 600 is too small for 640 pixels of 8 bits",
         "",
         {100, 204}},
        {"rows beyond the data", shortBytes, TSPCX_PAGE_SHORT_DATA, kEof, "", {72, 72}},
        {"a cut page's colours",
         page_without_table(kPcxHeaderSize + 3),
         TSPCX_PAGE_SHORT_DATA,
         kEof,
         "",
         {72, 72}},
        {"no table", page_without_table(), TSPCX_PAGE_ACCEPTED, "", kTableWarning, {72, 72}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TSPCX_MEMORY_SOURCE source{c.file.data(), c.file.size()};
        TSFLFILE file = tspcx_host_open_memory(c.file.data(), c.file.size());
        TSFLIMAGE handle = nullptr;
        ASSERT_EQ(api->init_image(reinterpret_cast<uintptr_t>(&source), &handle, file, 0, 0,
                                  tspcx_host_memory_procs()),
                  ST_OK);
        IMAGEDESC desc{};
        ASSERT_EQ(api->build_dib_head(handle, &desc), ST_OK);
        TSPCX_PAGE_RULING ruling;
        std::memset(&ruling, 0x55, sizeof ruling);
        ASSERT_EQ(tspcx_host_rule_page(file, handle, api->set_row, desc.dibHeader, 0, &ruling), 1);
        EXPECT_EQ(ruling.refusal, c.refusal);
        std::string message =
            c.refusal == TSPCX_PAGE_SHORT_DATA ? filter_error(*api) : std::string(ruling.message);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(ruling.status, c.refusal == TSPCX_PAGE_SHORT_DATA ? ST_BADFILE : ST_OK);
        EXPECT_EQ(std::string(ruling.warning), c.warning);
        EXPECT_EQ(ruling.dpi[0], c.dpi[0]);
        EXPECT_EQ(ruling.dpi[1], c.dpi[1]);
        if (c.file.size() == kPcxHeaderSize + 3) {
            const auto *quads = static_cast<const uint8_t *>(desc.dibHeader) + kInfoHeaderBytes;
            EXPECT_EQ(quads[2], 10);  // entry 0's red, the header's
            EXPECT_EQ(quads[4 * 15 + 2], 10 + 45);
        }
        EXPECT_EQ(tspcx_host_rule_page(file, handle, api->set_row, nullptr, 0, &ruling), 0);
        free_dib_header(*api, desc.dibHeader);
        api->close_image(handle);
    }
}

TEST(PageRulesC, TheTextsOfFilesNotOpened) {
    const uint8_t uncompressed[4] = {10, 5, 0, 8};
    char text[80];
    tspcx_host_unrecognised_text(uncompressed, 4, text, sizeof text);
    EXPECT_STREQ(text, "an uncompressed PCX file (Encoding 0), which is not read");
    tspcx_host_unrecognised_text(uncompressed, 2, text, 10);  // cut to the room there is
    EXPECT_STREQ(text, "not a PCX");
    const uint8_t dcx[8] = {0xB1, 0x68, 0xDE, 0x3A, 0x10, 0x27, 0, 0};  // page 1 at 10000
    EXPECT_EQ(tspcx_host_open_failure_text(dcx, 8, 9999, text, sizeof text), 1);
    EXPECT_STREQ(text, "a DCX page lies past the end of the file");
    EXPECT_EQ(tspcx_host_open_failure_text(dcx, 8, 20000, text, sizeof text), 0);
    EXPECT_EQ(tspcx_host_open_failure_text(dcx, 4, 20000, text, sizeof text), 1);
    EXPECT_STREQ(text, "the DCX container lists no pages");
    EXPECT_EQ(tspcx_host_directory_warning(1024, text, sizeof text), 1);
    EXPECT_EQ(tspcx_host_directory_warning(1023, text, sizeof text), 0);
    EXPECT_EQ(tspcx_host_page_failure_text(0, text, sizeof text), 0);
}

}  // namespace
