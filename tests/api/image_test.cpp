// Image records and their lifetime: opening plain PCX and DCX streams,
// page selection, keeping the file closed and reopening it, and closing,
// observed through the host's call log.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/memhost.h"
#include "src/platform.h"
#include "support.h"

#if !defined(_WIN32)
#include "platform/testing.h"
#endif

using namespace testhost;

namespace {

Palette ramp_palette() {
    Palette palette{};
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i / 3);
    return palette;
}

Bytes trailer() {
    const auto palette = ramp_palette();
    Bytes bytes(1 + palette.size(), kTrailerMarker);
    std::copy(palette.begin(), palette.end(), bytes.begin() + 1);
    return bytes;
}

// A version-5 8-bit page whose row r decodes to width bytes of r + 1.
PcxPage striped(int32_t width, int32_t height) {
    Bytes pixels(static_cast<size_t>(width * height));
    for (int32_t r = 0; r < height; ++r)
        for (int32_t x = 0; x < width; ++x)
            pixels[static_cast<size_t>(r * width + x)] = static_cast<uint8_t>(r + 1);
    return page_8bit(width, height, pixels, ramp_palette());
}

Bytes striped_page(int32_t width, int32_t height) { return page_bytes(striped(width, height)); }

Bytes without_trailer(int32_t width, int32_t height) {
    PcxPage page = striped(width, height);
    page.palette.reset();
    return page_bytes(page);
}

// Entries 4100 and 20000 in a 30000-byte container; each page's trailer
// ends where the page ends.
Bytes dcx_30000() {
    Bytes stream = dcx_directory({4100, 20000});
    place(stream, 4100, without_trailer(8, 4));
    place(stream, 20000 - kTrailerSize, trailer());
    place(stream, 20000, without_trailer(16, 2));
    place(stream, 30000 - kTrailerSize, trailer());
    return stream;
}

// Three pages of different sizes, one after another behind the directory.
std::vector<Bytes> three_pages() {
    return {striped_page(8, 4), striped_page(16, 2), striped_page(4, 3)};
}

std::vector<uint32_t> entries_of(const std::vector<Bytes> &pages) {
    std::vector<uint32_t> entries;
    uint32_t at = kDcxDirectorySize;
    for (const Bytes &page : pages) {
        entries.push_back(at);
        at += static_cast<uint32_t>(page.size());
    }
    return entries;
}

std::string seek(uint32_t offset, int32_t origin) {
    return "seek(" + std::to_string(static_cast<int32_t>(offset)) + "," + std::to_string(origin) +
           ")";
}

// The log as "seek(512,0) read(4) close open(0) ...".
std::string render(const std::vector<Call> &calls) {
    std::string out;
    for (const Call &call : calls) {
        if (!out.empty()) out += ' ';
        switch (call.proc) {
            case Proc::Open:
                out += "open(" + std::to_string(call.mode) + ")";
                break;
            case Proc::Close:
                out += "close";
                break;
            case Proc::Read:
                out += "read(" + std::to_string(call.count) + ")";
                break;
            case Proc::Seek:
                out += seek(static_cast<uint32_t>(call.offset), call.origin);
                break;
            case Proc::Getc:
                out += "getc";
                break;
        }
    }
    return out;
}

bool all_calls_on(const MemHost &host, TSFLFILE file) {
    for (const Call &call : host.log())
        if (call.file != file) return false;
    return true;
}

// Blocks allocated since construction; the native build counts them, the
// Windows build has no count and always answers 0.
class BlockCount {
public:
#if !defined(_WIN32)
    size_t added() const { return platform_live_blocks() - before_; }

private:
    size_t before_ = platform_live_blocks();
#else
    size_t added() const { return 0; }
#endif
};

// A host with one stream handed to TSFLinit_image.
struct Session {
    MemHost host;
    OpenedStream s;
    TSFLIMAGE image = nullptr;
    uint32_t status = 0;

    explicit Session(Bytes bytes, uint32_t base = 0, uint32_t length = 0)
        : s(host.open_stream(std::move(bytes))) {
        status = TSFLinit_image(s.source, &image, s.file, base, length, &MemHost::procs);
    }
    ~Session() {
        if (image != nullptr) TSFLclose_image(image);
    }
    uint32_t close() {
        const uint32_t result = TSFLclose_image(image);
        image = nullptr;
        return result;
    }
    uint32_t position() { return static_cast<uint32_t>(host.stream(s.source).pos); }
    int32_t page() const {
        int32_t page = -99;
        EXPECT_EQ(TSFLget_page(image, &page), ST_OK);
        return page;
    }
    // One row decoded at the current row position.
    Bytes row(uint32_t width, uint32_t *status = nullptr) const {
        Bytes buffer(width, 0xAA);
        STATUSINFO progress{};
        const uint32_t result = TSFLread_rows(image, buffer.data(), 1, width, 0, &progress);
        if (status != nullptr) *status = result;
        return buffer;
    }
};

// Builds the DIB header and frees the block at once; the description stays.
IMAGEDESC dib_of(TSFLIMAGE image, uint32_t *status = nullptr) {
    IMAGEDESC desc{};
    const uint32_t result = TSFLbuildDIBhead(image, &desc);
    if (status != nullptr) *status = result;
    if (result == ST_OK && desc.dibHeader != nullptr) {
        HGLOBAL block = GlobalHandle(desc.dibHeader);
        GlobalUnlock(block);
        GlobalFree(block);
    }
    return desc;
}

}  // namespace

// ---- opening: page table, stream position and page lengths ----

struct LayoutCase {
    const char *name;
    bool dcx;
    uint32_t base;
    int32_t page;         // made current after opening
    uint32_t entry;       // the page's directory entry
    uint32_t pageLength;  // 0: the plain page's own length
    const char *calls;    // host calls of TSFLinit_image and the page switch
};

void PrintTo(const LayoutCase &c, std::ostream *os) { *os << c.name; }

class Layout : public ::testing::TestWithParam<LayoutCase> {};

// The trailer probe of TSFLbuildDIBhead stands 769 bytes before the end of
// the current page, which shows the page length the record holds.
TEST_P(Layout, OpensAtPixelDataAndMeasuresThePage) {
    const LayoutCase &c = GetParam();
    const Bytes plain = striped_page(8, 4);
    Bytes stream = c.dcx ? dcx_30000() : plain;
    const uint32_t dataLength = static_cast<uint32_t>(stream.size());
    stream = prefix(stream, c.base);
    // Bytes after the data count only when the base offset is 0.
    if (c.base != 0) stream.resize(stream.size() + 300, 0xEE);
    // streamLength is ignored at base offset 0.
    Session session(stream, c.base, c.base != 0 ? dataLength : 7);
    ASSERT_EQ(session.status, ST_OK);
    if (c.page != 0) EXPECT_EQ(TSFLset_page(session.image, c.page), ST_OK);

    EXPECT_EQ(render(session.host.log()), c.calls);
    EXPECT_TRUE(all_calls_on(session.host, session.s.file));
    const uint32_t pixelData = c.base + c.entry + kPcxHeaderSize;
    EXPECT_EQ(session.position(), pixelData);
    EXPECT_EQ(session.page(), c.page);

    const uint32_t length = c.pageLength != 0 ? c.pageLength : static_cast<uint32_t>(plain.size());
    session.host.clear_log();
    uint32_t status = 0;
    const IMAGEDESC desc = dib_of(session.image, &status);
    EXPECT_EQ(status, ST_OK);
    EXPECT_EQ(desc.pageCount, c.dcx ? 2 : 1);
    EXPECT_EQ(render(session.host.log()), seek(0, 1) + " " +
                                              seek(c.base + c.entry + length - kTrailerSize, 0) +
                                              " read(1) read(768) " + seek(pixelData, 0));
}

INSTANTIATE_TEST_SUITE_P(
    PageLayouts, Layout,
    ::testing::Values(
        LayoutCase{"PlainAtBase0", false, 0, 0, 0, 0,
                   "seek(0,0) read(4) seek(-4,1) read(128) seek(0,1) seek(0,2) seek(128,0)"},
        LayoutCase{"PlainAtBase512", false, 512, 0, 0, 0,
                   "seek(512,0) read(4) seek(-4,1) read(128)"},
        LayoutCase{"DcxAtBase0Page0", true, 0, 0, 4100, 15900,
                   "seek(0,0) read(4) seek(-4,1) read(4100) seek(4100,0) read(128)"},
        LayoutCase{"DcxAtBase0Page1", true, 0, 1, 20000, 10000,
                   "seek(0,0) read(4) seek(-4,1) read(4100) seek(4100,0) read(128) "
                   "seek(20000,0) read(128) seek(0,1) seek(0,2) seek(20128,0)"},
        LayoutCase{"DcxAtBase512Page0", true, 512, 0, 4100, 15900,
                   "seek(512,0) read(4) seek(-4,1) read(4100) seek(4612,0) read(128)"},
        LayoutCase{"DcxAtBase512Page1", true, 512, 1, 20000, 10000,
                   "seek(512,0) read(4) seek(-4,1) read(4100) seek(4612,0) read(128) seek(20512,0) "
                   "read(128)"}),
    [](const ::testing::TestParamInfo<LayoutCase> &info) { return std::string(info.param.name); });

// ---- opening failures ----

struct InitFailureCase {
    const char *name;
    Bytes stream;
    uint32_t base;
    uint32_t shortReadNth;  // the read that comes up short (127 bytes), 0 for none
    const char *text;
};

void PrintTo(const InitFailureCase &c, std::ostream *os) { *os << c.name; }

class InitFailure : public ::testing::TestWithParam<InitFailureCase> {};

TEST_P(InitFailure, ClosesTheFileOnceAndLeavesTheHandle) {
    const InitFailureCase &c = GetParam();
    BlockCount blocks;
    MemHost host;
    const OpenedStream s = host.open_stream(prefix(c.stream, c.base));
    if (c.shortReadNth != 0) host.short_read(c.shortReadNth, 127);
    auto *const untouched = reinterpret_cast<TSFLIMAGE>(uintptr_t{0x5A5A});
    TSFLIMAGE image = untouched;

    EXPECT_EQ(TSFLinit_image(s.source, &image, s.file, c.base, 0, &MemHost::procs), ST_BADFILE);
    EXPECT_EQ(last_error_text(), c.text);
    EXPECT_EQ(image, untouched);
    ASSERT_EQ(host.count(Proc::Close), 1u);
    EXPECT_EQ(host.log().back().proc, Proc::Close);  // nothing after the close
    EXPECT_TRUE(all_calls_on(host, s.file));
    EXPECT_FALSE(host.is_open(s.file));
    EXPECT_EQ(host.zero_handle_calls() + host.closed_handle_calls(), 0u);
    EXPECT_EQ(blocks.added(), 0u);
}

namespace {

Bytes with_header(uint8_t manufacturer, uint8_t version) {
    PcxPage page = striped(8, 4);
    page.header.manufacturer = manufacturer;
    page.header.version = version;
    return page_bytes(page);
}

Bytes first_bytes(const Bytes &bytes, size_t n) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
}

Bytes dcx_with_page0(const Bytes &page) { return build_dcx({page, striped_page(8, 4)}); }

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    BadStreams, InitFailure,
    ::testing::Values(
        InitFailureCase{"Manufacturer0", with_header(0, 5), 0, 0, message_text(ERR_HEADER)},
        InitFailureCase{"Version1", with_header(10, 1), 0, 0, message_text(ERR_VERSION)},
        InitFailureCase{"BothWrongReportsHeader", with_header(11, 99), 512, 0,
                        message_text(ERR_HEADER)},
        InitFailureCase{"StreamShorterThanHeader", first_bytes(striped_page(8, 4), 100), 0, 0,
                        message_text(ERR_READ)},
        InitFailureCase{"ShortHeaderRead", striped_page(8, 4), 512, 2, message_text(ERR_READ)},
        InitFailureCase{"DcxWithoutPages", dcx_directory({}), 0, 0, message_text(ERR_HEADER)},
        InitFailureCase{"DcxPage0Version6", dcx_with_page0(with_header(10, 6)), 512, 0,
                        message_text(ERR_VERSION)},
        InitFailureCase{"DcxPage0ShortRead", dcx_with_page0(striped_page(8, 4)), 512, 3,
                        message_text(ERR_READ)}),
    [](const ::testing::TestParamInfo<InitFailureCase> &info) {
        return std::string(info.param.name);
    });

// ---- page selection ----

class Pages : public ::testing::Test {
protected:
    std::vector<Bytes> pages = three_pages();
    std::vector<uint32_t> entries = entries_of(pages);
    Session session{build_dcx(pages)};

    void SetUp() override {
        ASSERT_EQ(session.status, ST_OK);
        session.host.clear_log();
    }
};

TEST_F(Pages, SwitchReadsTheNewHeaderAndReportsThePage) {
    EXPECT_EQ(TSFLset_page(session.image, 1), ST_OK);
    EXPECT_EQ(render(session.host.log()), seek(entries[1], 0) + " read(128)");
    EXPECT_EQ(session.position(), entries[1] + kPcxHeaderSize);
    EXPECT_EQ(session.page(), 1);
    const IMAGEDESC desc = dib_of(session.image);
    EXPECT_EQ(desc.width, 16);
    EXPECT_EQ(desc.height, 2);
    EXPECT_EQ(desc.pageCount, 3);
    EXPECT_EQ(session.row(16), Bytes(16, 1));
}

TEST_F(Pages, SelectingTheCurrentPageRereadsItAndRestartsAtRow0) {
    ASSERT_EQ(TSFLset_row(session.image, 2), ST_OK);
    session.host.clear_log();
    EXPECT_EQ(TSFLset_page(session.image, 0), ST_OK);
    EXPECT_EQ(render(session.host.log()), seek(entries[0], 0) + " read(128)");
    // From row 0, row 3 is three rows on from the pixel data; had the row
    // count stayed at 2 it would be one row on.
    ASSERT_EQ(TSFLset_row(session.image, 3), ST_OK);
    EXPECT_EQ(session.row(8), Bytes(8, 4));
}

TEST_F(Pages, PageOutOfRangeReadsNothing) {
    ASSERT_EQ(TSFLset_page(session.image, 2), ST_OK);
    session.host.clear_log();
    for (int32_t page : {-1, 3, 1024, INT32_MIN, INT32_MAX}) {
        set_print_error();
        EXPECT_EQ(TSFLset_page(session.image, page), ST_BADFILE) << page;
        EXPECT_EQ(last_error_text(), message_text(ERR_READ));
    }
    EXPECT_TRUE(session.host.log().empty());
    EXPECT_EQ(session.page(), 2);
    EXPECT_EQ(session.row(4), Bytes(4, 1));
}

TEST_F(Pages, ShortHeaderReadLeavesTheRecord) {
    session.host.short_read(1, 127);
    EXPECT_EQ(TSFLset_page(session.image, 2), ST_BADFILE);
    EXPECT_EQ(last_error_text(), message_text(ERR_READ));
    EXPECT_EQ(render(session.host.log()), seek(entries[2], 0) + " read(128)");
    EXPECT_EQ(session.page(), 0);
    // Page 0's header, length and place in the page table are still in place.
    session.host.clear_log();
    const IMAGEDESC desc = dib_of(session.image);
    EXPECT_EQ(desc.width, 8);
    EXPECT_EQ(desc.height, 4);
    EXPECT_EQ(session.host.seeks().at(1),
              std::make_pair(static_cast<int32_t>(entries[1] - kTrailerSize), TSFL_SEEK_SET));
    ASSERT_EQ(TSFLset_row(session.image, 0), ST_OK);
    EXPECT_EQ(session.host.seeks().back(),
              std::make_pair(static_cast<int32_t>(entries[0] + kPcxHeaderSize), TSFL_SEEK_SET));
    EXPECT_EQ(session.row(8), Bytes(8, 1));
}

struct BadPageCase {
    uint8_t manufacturer;
    uint8_t version;
    const char *text;
};

void PrintTo(const BadPageCase &c, std::ostream *os) {
    *os << "manufacturer " << int{c.manufacturer} << ", version " << int{c.version};
}

class BadPage : public ::testing::TestWithParam<BadPageCase> {};

TEST_P(BadPage, SwitchesAllTheSame) {
    PcxPage bad = striped(12, 3);
    bad.header.manufacturer = GetParam().manufacturer;
    bad.header.version = GetParam().version;
    Session session(build_dcx({striped_page(8, 4), page_bytes(bad)}));
    ASSERT_EQ(session.status, ST_OK);
    EXPECT_EQ(TSFLset_page(session.image, 1), ST_BADFILE);
    EXPECT_EQ(last_error_text(), GetParam().text);
    EXPECT_EQ(session.page(), 1);
    EXPECT_EQ(dib_of(session.image).width, 12);
    EXPECT_EQ(session.row(12), Bytes(12, 1));
}

INSTANTIATE_TEST_SUITE_P(Headers, BadPage,
                         ::testing::Values(BadPageCase{0, 5, message_text(ERR_HEADER)},
                                           BadPageCase{0, 1, message_text(ERR_HEADER)},
                                           BadPageCase{10, 1, message_text(ERR_VERSION)},
                                           BadPageCase{10, 7, message_text(ERR_VERSION)}));

// ---- keeping the file closed and reopening it ----

class KeepAndReopen : public ::testing::Test {
protected:
    Session session{striped_page(8, 4)};
    uint32_t kept = 0;  // the position at TSFLclose_keep

    void SetUp() override {
        ASSERT_EQ(session.status, ST_OK);
        ASSERT_EQ(TSFLset_row(session.image, 2), ST_OK);
        kept = session.position();
        session.host.clear_log();
    }
    TSFLFILE last_opened() const { return session.host.calls(Proc::Open).back().file; }
};

TEST_F(KeepAndReopen, KeepSavesThePositionAndCloses) {
    EXPECT_EQ(TSFLclose_keep(session.image), ST_OK);
    EXPECT_EQ(render(session.host.log()), "seek(0,1) close");
    EXPECT_TRUE(all_calls_on(session.host, session.s.file));
    EXPECT_EQ(session.host.open_count(), 0u);

    // A second keep changes nothing and calls nothing.
    session.host.clear_log();
    EXPECT_EQ(TSFLclose_keep(session.image), ST_OK);
    EXPECT_TRUE(session.host.log().empty());
    EXPECT_EQ(session.page(), 0);

    EXPECT_EQ(TSFLopen(session.image), ST_OK);
    EXPECT_EQ(render(session.host.log()), "open(0) " + seek(kept, 0));
    const Call open = session.host.calls(Proc::Open).at(0);
    EXPECT_EQ(open.source, session.s.source);
    EXPECT_EQ(session.host.log().back().file, open.file);
    EXPECT_EQ(session.position(), kept);
    // The image reads on from where it was kept.
    EXPECT_EQ(session.row(8), Bytes(8, 3));
}

TEST_F(KeepAndReopen, ReopenedImageHasNoPendingPosition) {
    ASSERT_EQ(TSFLclose_keep(session.image), ST_OK);
    ASSERT_EQ(TSFLopen(session.image), ST_OK);
    session.host.clear_log();
    EXPECT_EQ(TSFLopen(session.image), ST_OK);
    EXPECT_EQ(render(session.host.log()), "seek(0,0)");
    EXPECT_EQ(session.position(), 0u);
}

TEST_F(KeepAndReopen, OpenOnAnImageNeverKeptSeeksToTheStart) {
    EXPECT_EQ(TSFLopen(session.image), ST_OK);
    EXPECT_EQ(render(session.host.log()), "seek(0,0)");
    EXPECT_TRUE(all_calls_on(session.host, session.s.file));
    EXPECT_EQ(session.position(), 0u);
}

struct OpenFaultCase {
    int32_t result;
    bool storesHandle;
};

void PrintTo(const OpenFaultCase &c, std::ostream *os) {
    *os << "open returns " << c.result << (c.storesHandle ? ", handle stored" : "");
}

class OpenFault : public ::testing::TestWithParam<OpenFaultCase> {};

TEST_P(OpenFault, ImageStaysKept) {
    Session session(striped_page(8, 4));
    ASSERT_EQ(session.status, ST_OK);
    const uint32_t kept = session.position();
    ASSERT_EQ(TSFLclose_keep(session.image), ST_OK);
    session.host.fail_open(1, GetParam().result, GetParam().storesHandle);
    session.host.clear_log();

    EXPECT_EQ(TSFLopen(session.image), ST_OPENFAIL);
    EXPECT_EQ(last_error_text(), message_text(ERR_OPEN));
    EXPECT_EQ(render(session.host.log()), "open(0)");

    // Still kept: nothing reads, and the next TSFLopen opens again.
    session.host.clear_log();
    EXPECT_EQ(TSFLset_page(session.image, 0), ST_BADFILE);
    EXPECT_TRUE(session.host.log().empty());
    EXPECT_EQ(TSFLopen(session.image), ST_OK);
    EXPECT_EQ(render(session.host.log()), "open(0) " + seek(kept, 0));
    EXPECT_EQ(session.host.zero_handle_calls(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Results, OpenFault,
                         ::testing::Values(OpenFaultCase{0, false}, OpenFaultCase{-1, false},
                                           OpenFaultCase{2, true}));

TEST_F(KeepAndReopen, SeekThatMissesIsRetriedWithoutReopening) {
    ASSERT_EQ(TSFLclose_keep(session.image), ST_OK);
    for (uint32_t landAt : {5u, kSeekFailed}) {
        session.host.misplace_seek(1, landAt);
        session.host.clear_log();
        EXPECT_EQ(TSFLopen(session.image), ST_OPENFAIL);
        EXPECT_EQ(last_error_text(), message_text(ERR_OPEN));
        EXPECT_EQ(session.host.open_count(), 1u);
    }
    EXPECT_EQ(render(session.host.log()), seek(kept, 0));  // the second try did not reopen
    session.host.clear_faults();
    session.host.clear_log();
    EXPECT_EQ(TSFLopen(session.image), ST_OK);
    EXPECT_EQ(render(session.host.log()), seek(kept, 0));
    EXPECT_EQ(session.row(8), Bytes(8, 3));
    EXPECT_EQ(session.host.count(Proc::Open), 0u);
}

TEST_F(KeepAndReopen, KeptImageNeverCallsTheHostWithHandle0) {
    ASSERT_EQ(TSFLclose_keep(session.image), ST_OK);
    session.host.clear_log();
    set_print_error();
    EXPECT_EQ(TSFLset_page(session.image, 0), ST_BADFILE);
    EXPECT_EQ(last_error_text(), message_text(ERR_READ));
    set_print_error();
    EXPECT_EQ(TSFLset_row(session.image, 0), ST_BADFILE);
    EXPECT_EQ(last_error_text(), message_text(ERR_READ));
    set_print_error();
    uint32_t status = 0;
    const Bytes untouched = session.row(8, &status);
    EXPECT_EQ(status, ST_BADFILE);
    EXPECT_EQ(last_error_text(), message_text(ERR_READ));
    EXPECT_EQ(untouched, Bytes(8, 0xAA));
    const IMAGEDESC desc = dib_of(session.image, &status);
    EXPECT_EQ(status, ST_OK);
    EXPECT_EQ(desc.width, 8);
    EXPECT_EQ(session.page(), 0);

    EXPECT_TRUE(session.host.log().empty());
    EXPECT_EQ(session.host.zero_handle_calls(), 0u);
    EXPECT_EQ(session.host.closed_handle_calls(), 0u);

    // None of it moved the kept position.
    EXPECT_EQ(TSFLopen(session.image), ST_OK);
    EXPECT_EQ(render(session.host.log()), "open(0) " + seek(kept, 0));
}

// ---- closing ----

TEST(CloseImage, ClosesTheOpenFileOnce) {
    BlockCount blocks;
    Session session(striped_page(8, 4));
    ASSERT_EQ(session.status, ST_OK);
    session.host.clear_log();
    EXPECT_EQ(session.close(), ST_OK);
    EXPECT_EQ(render(session.host.log()), "close");
    EXPECT_TRUE(all_calls_on(session.host, session.s.file));
    EXPECT_EQ(session.host.open_count(), 0u);
    EXPECT_EQ(blocks.added(), 0u);
}

TEST(CloseImage, KeptImageCallsNoClose) {
    BlockCount blocks;
    Session session(build_dcx(three_pages()));
    ASSERT_EQ(session.status, ST_OK);
    ASSERT_EQ(TSFLclose_keep(session.image), ST_OK);
    session.host.clear_log();
    EXPECT_EQ(session.close(), ST_OK);
    EXPECT_TRUE(session.host.log().empty());
    EXPECT_EQ(session.host.zero_handle_calls(), 0u);
    EXPECT_EQ(blocks.added(), 0u);
}

// ---- the handle test ----

struct HandleCase {
    const char *name;
    uint32_t (*call)();
};

class NullHandle : public ::testing::TestWithParam<HandleCase> {};

TEST_P(NullHandle, FailsWithoutCallingTheHost) {
    MemHost host;  // takes any call that names no host
    set_print_error();
    EXPECT_EQ(GetParam().call(), ST_BADHANDLE);
    EXPECT_EQ(last_error_text(), message_text(ERR_HANDLE));
    EXPECT_TRUE(host.log().empty());
    EXPECT_EQ(host.zero_handle_calls(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    EntryPoints, NullHandle,
    ::testing::Values(HandleCase{"set_page", [] { return TSFLset_page(nullptr, 0); }},
                      HandleCase{"get_page",
                                 [] {
                                     int32_t page = 7;
                                     const uint32_t status = TSFLget_page(nullptr, &page);
                                     EXPECT_EQ(page, 7);
                                     return status;
                                 }},
                      HandleCase{"close_keep", [] { return TSFLclose_keep(nullptr); }},
                      HandleCase{"open", [] { return TSFLopen(nullptr); }},
                      HandleCase{"close_image", [] { return TSFLclose_image(nullptr); }},
                      HandleCase{"img_name", [] { return TSFLimg_name(nullptr, nullptr); }},
                      HandleCase{"set_row", [] { return TSFLset_row(nullptr, 0); }},
                      HandleCase{"read_rows",
                                 [] {
                                     uint8_t row[8] = {};
                                     STATUSINFO progress{};
                                     return TSFLread_rows(nullptr, row, 1, sizeof row, 0,
                                                          &progress);
                                 }},
                      HandleCase{"buildDIBhead",
                                 [] {
                                     IMAGEDESC desc;
                                     std::memset(&desc, 0x5C, sizeof desc);
                                     const uint32_t status = TSFLbuildDIBhead(nullptr, &desc);
                                     IMAGEDESC untouched;
                                     std::memset(&untouched, 0x5C, sizeof untouched);
                                     EXPECT_EQ(std::memcmp(&desc, &untouched, sizeof desc), 0);
                                     return status;
                                 }}),
    [](const ::testing::TestParamInfo<HandleCase> &info) { return std::string(info.param.name); });

TEST(ImageName, LiveImageIsConfirmed) {
    Session session(striped_page(8, 4));
    ASSERT_EQ(session.status, ST_OK);
    session.host.clear_log();
    set_print_error();
    char name[16] = "unchanged";
    EXPECT_EQ(TSFLimg_name(session.image, name), ST_OK);
    EXPECT_STREQ(name, "unchanged");
    EXPECT_EQ(last_error_text(), message_text(ERR_PRINT));
    EXPECT_TRUE(session.host.log().empty());
}

// ---- whole sessions at base offset 512 ----

TEST(Lifetime, PlainPcxAtBase512) {
    BlockCount blocks;
    const Bytes page = striped_page(8, 4);
    MemHost host;
    const OpenedStream s = host.open_stream(prefix(page, 512));
    TSFLIMAGE image = nullptr;
    ASSERT_EQ(TSFLinit_image(s.source, &image, s.file, 512, static_cast<uint32_t>(page.size()),
                             &MemHost::procs),
              ST_OK);
    int32_t current = -1;
    EXPECT_EQ(TSFLset_page(image, 0), ST_OK);
    EXPECT_EQ(TSFLget_page(image, &current), ST_OK);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(TSFLclose_keep(image), ST_OK);
    EXPECT_EQ(TSFLopen(image), ST_OK);
    EXPECT_EQ(TSFLget_page(image, &current), ST_OK);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(TSFLclose_image(image), ST_OK);

    EXPECT_EQ(render(host.log()),
              "seek(512,0) read(4) seek(-4,1) read(128) "  // TSFLinit_image
              "seek(512,0) read(128) "                     // TSFLset_page(0)
              "seek(0,1) close "                           // TSFLclose_keep
              "open(0) seek(640,0) "                       // TSFLopen
              "close");                                    // TSFLclose_image
    const std::vector<Call> &log = host.log();
    const TSFLFILE reopened = host.calls(Proc::Open).at(0).file;
    EXPECT_EQ(host.calls(Proc::Open).at(0).source, s.source);
    for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i].file, i < 8 ? s.file : reopened) << i;
    EXPECT_EQ(host.calls(Proc::Seek).at(3).result, 640);  // the kept position
    EXPECT_EQ(host.open_count(), 0u);
    EXPECT_EQ(host.zero_handle_calls() + host.closed_handle_calls(), 0u);
    EXPECT_EQ(blocks.added(), 0u);
}

TEST(Lifetime, ThreePageDcxAtBase512) {
    BlockCount blocks;
    const std::vector<Bytes> pages = three_pages();
    const std::vector<uint32_t> e = entries_of(pages);
    const Bytes dcx = build_dcx(pages);
    MemHost host;
    const OpenedStream s = host.open_stream(prefix(dcx, 512));
    TSFLIMAGE image = nullptr;
    ASSERT_EQ(TSFLinit_image(s.source, &image, s.file, 512, static_cast<uint32_t>(dcx.size()),
                             &MemHost::procs),
              ST_OK);
    int32_t current = -1;
    EXPECT_EQ(TSFLget_page(image, &current), ST_OK);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(TSFLset_page(image, 2), ST_OK);
    EXPECT_EQ(TSFLget_page(image, &current), ST_OK);
    EXPECT_EQ(current, 2);
    EXPECT_EQ(TSFLset_page(image, 1), ST_OK);
    EXPECT_EQ(TSFLclose_keep(image), ST_OK);
    EXPECT_EQ(TSFLopen(image), ST_OK);
    EXPECT_EQ(TSFLget_page(image, &current), ST_OK);
    EXPECT_EQ(current, 1);
    EXPECT_EQ(TSFLclose_image(image), ST_OK);

    const uint32_t kept = 512 + e[1] + kPcxHeaderSize;
    EXPECT_EQ(render(host.log()), "seek(512,0) read(4) seek(-4,1) read(4100) " +
                                      seek(512 + e[0], 0) + " read(128) " +  // init
                                      seek(512 + e[2], 0) + " read(128) " +  // page 2
                                      seek(512 + e[1], 0) + " read(128) " +  // page 1
                                      "seek(0,1) close " +                   // keep
                                      "open(0) " + seek(kept, 0) + " " +     // open
                                      "close");                              // close
    const std::vector<Call> &log = host.log();
    const TSFLFILE reopened = host.calls(Proc::Open).at(0).file;
    for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i].file, i < 12 ? s.file : reopened) << i;
    EXPECT_EQ(host.calls(Proc::Seek).at(5).result, kept);
    EXPECT_EQ(host.open_count(), 0u);
    EXPECT_EQ(host.zero_handle_calls() + host.closed_handle_calls(), 0u);
    EXPECT_EQ(blocks.added(), 0u);
}

// A page whose BytesPerLine reads as negative (FF FF: -1) needs no line
// buffer room: taken as an unsigned length it would ask for a 4 GB buffer, or,
// with the 2 extra bytes added in 32 bits, leave a 1-byte buffer that never
// grows. The image opens, and the next page's lines get a buffer that holds them.
TEST(LineBuffer, NegativeLineLengthThenOrdinaryPage) {
    PcxPage negative;
    negative.header = header_for(8, 1, 8, 1);
    negative.header.bytesPerLine = -1;
    add_packets(negative, {0x01});
    Bytes pixels(64 * 2);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i & 0x7F);
    Palette palette{};
    const Bytes dcx =
        build_dcx({page_bytes(negative), page_bytes(page_8bit(64, 2, pixels, palette))});

    MemHost host;
    const OpenedStream s = host.open_stream(dcx);
    TSFLIMAGE image = nullptr;
    ASSERT_EQ(TSFLinit_image(s.source, &image, s.file, 0, 0, &MemHost::procs), ST_OK);
    ASSERT_EQ(TSFLset_page(image, 1), ST_OK);
    ASSERT_EQ(TSFLset_row(image, 0), ST_OK);
    Bytes rows(2 * 64, 0xAA);
    STATUSINFO progress{};
    ASSERT_EQ(TSFLread_rows(image, rows.data(), 2, 64, 0, &progress), ST_OK);
    EXPECT_EQ(Bytes(rows.begin() + 64, rows.end()), Bytes(pixels.begin(), pixels.begin() + 64));
    EXPECT_EQ(Bytes(rows.begin(), rows.begin() + 64), Bytes(pixels.begin() + 64, pixels.end()));
    EXPECT_EQ(TSFLclose_image(image), ST_OK);
}
