// Recognising a DCX stream, reading its directory, and reading and
// validating a page header, through the filter's internal functions.
#include <gtest/gtest.h>

#include <vector>

#include "filter.h"
#include "support/fixture.h"
#include "support/memhost.h"

using namespace testhost;

namespace {

PcxHeaderFields small_header(uint8_t version = 5) {
    PcxHeaderFields fields = header_for(8, 2, 8, 1);
    fields.version = version;
    return fields;
}

// `host` is declared before `opened` because members are initialised in that order and opening the
// stream uses the host. The position is read from the host's own stream record, so a test can see
// where the code under test left it without making a seek that would be recorded.
struct Stream {
    MemHost host;
    OpenedStream opened;
    explicit Stream(Bytes bytes) : opened(host.open_stream(std::move(bytes))) {}
    const IOPROCS *io() const { return &MemHost::procs; }
    TSFLFILE file() const { return opened.file; }
    uint32_t position() { return static_cast<uint32_t>(host.stream(opened.source).pos); }
};

}  // namespace

TEST(DcxRecognition, IdentifierAtBaseOffset) {
    // The one page is a bare header with no pixel data, since recognition looks no further than
    // the identifier.
    Bytes dcx = build_dcx({header_bytes(small_header())});
    for (uint32_t base : {0u, 512u}) {
        Stream s(prefix(dcx, base));
        EXPECT_TRUE(is_dcx_stream(s.io(), s.file(), base));
        EXPECT_EQ(s.position(), base);
        // The two seeks are one to the base from the start of the stream and one back over the
        // four identifier bytes from the current position. That puts the stream at the base again
        // for whatever reads next.
        EXPECT_EQ(s.host.seeks(),
                  (std::vector<std::pair<int32_t, int32_t>>{{int32_t(base), 0}, {-4, 1}}));
    }
}

TEST(DcxRecognition, PlainPcxAndShortStreamsAreNotDcx) {
    Stream pcx(header_bytes(small_header()));
    EXPECT_FALSE(is_dcx_stream(pcx.io(), pcx.file(), 0));
    // The identifier's first three bytes only: unread bytes never complete it.
    Stream cut(Bytes{0xB1, 0x68, 0xDE});
    EXPECT_FALSE(is_dcx_stream(cut.io(), cut.file(), 0));
}

TEST(DcxDirectory, CountsEntriesUpToFirstZero) {
    // The 7000 after the zero must not be counted: the first zero ends the directory, so the
    // result is 2.
    Bytes stream = dcx_directory({5000, 9000, 0, 7000});
    Stream s(prefix(stream, 512));
    uint32_t offsets[kDcxMaxPages] = {};
    // The directory is read from where the stream stands, so the test puts it at the identifier
    // first. The base passed below serves for the final seek.
    s.host.stream(s.opened.source).pos = 512;
    EXPECT_EQ(read_dcx_directory(s.io(), s.file(), 512, offsets), 2);
    EXPECT_EQ(offsets[0], 5000u);
    EXPECT_EQ(offsets[1], 9000u);
    // Entries count from the identifier, not from the start of the stream, so page 0 lies at 512 +
    // 5000 = 5512.
    EXPECT_EQ(s.position(), 512u + 5000u);  // at page 0's header
}

TEST(DcxDirectory, FullDirectoryHas1024Pages) {
    // All the entries are nonzero, so no zero ends the list and the reading has to stop at the
    // table's own size.
    std::vector<uint32_t> entries(kDcxMaxPages);
    for (uint32_t i = 0; i < entries.size(); ++i)
        entries[i] = kDcxDirectorySize + kPcxHeaderSize * i;
    Stream s(dcx_directory(entries));
    uint32_t offsets[kDcxMaxPages] = {};
    EXPECT_EQ(read_dcx_directory(s.io(), s.file(), 0, offsets), 1024);
    EXPECT_EQ(offsets[1023], kDcxDirectorySize + kPcxHeaderSize * 1023u);
}

TEST(DcxDirectory, EmptyDirectorySeeksBackToIdentifier) {
    Stream s(dcx_directory({}));
    uint32_t offsets[kDcxMaxPages] = {};
    // With no pages the first offset is 0, so the seek to page 0 lands on the base itself.
    EXPECT_EQ(read_dcx_directory(s.io(), s.file(), 0, offsets), 0);
    EXPECT_EQ(s.position(), 0u);
}

TEST(DcxDirectory, EntriesAShortReadDidNotDeliverAreNotTaken) {
    // Identifier, one whole entry and two bytes of the next.
    Bytes stream = dcx_directory({4100, 0x01010101});
    // The two bytes left of the second entry are both nonzero. Taken as an entry they would count
    // as a page and make the result 2.
    stream.resize(4 + 4 + 2);
    Stream s(stream);
    uint32_t offsets[kDcxMaxPages] = {};
    EXPECT_EQ(read_dcx_directory(s.io(), s.file(), 0, offsets), 1);
}

struct HeaderCase {
    uint8_t manufacturer;
    uint8_t version;
    MessageId error;
};

class HeaderValidation : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderValidation, ManufacturerThenVersion) {
    PcxHeaderFields fields = small_header(GetParam().version);
    fields.manufacturer = GetParam().manufacturer;
    fields.encoding = 0;  // the encoding byte is not tested here
    Stream s(header_bytes(fields));
    PCXHEADER header{};
    EXPECT_EQ(read_page_header(s.io(), s.file(), &header), GetParam().error);
    // The fields are filled in even when the header is refused, so the version can be checked in
    // every case.
    EXPECT_EQ(header.version, GetParam().version);
    EXPECT_EQ(s.position(), 128u);
}

// The last case has both a wrong manufacturer and a wrong version and expects the Header message,
// which fixes the order of the two checks. Version 1 is refused although 0 and 2 are accepted, so
// a plain range test would not do.
INSTANTIATE_TEST_SUITE_P(
    Versions, HeaderValidation,
    ::testing::Values(HeaderCase{10, 0, MessageId::None}, HeaderCase{10, 2, MessageId::None},
                      HeaderCase{10, 3, MessageId::None}, HeaderCase{10, 4, MessageId::None},
                      HeaderCase{10, 5, MessageId::None}, HeaderCase{10, 1, MessageId::Version},
                      HeaderCase{10, 6, MessageId::Version}, HeaderCase{10, 99, MessageId::Version},
                      HeaderCase{0, 5, MessageId::Header}, HeaderCase{177, 99, MessageId::Header}));

TEST(HeaderRead, ShortReadIsReadError) {
    Bytes bytes = header_bytes(small_header());
    // This is one byte less than a whole header.
    bytes.resize(127);
    Stream s(bytes);
    PCXHEADER header{};
    // The mark shows that the caller's header is written only after a complete read.
    header.version = 77;
    EXPECT_EQ(read_page_header(s.io(), s.file(), &header), MessageId::Read);
    EXPECT_EQ(header.version, 77);  // untouched
}

TEST(HeaderRead, FieldsReadWithTheirSigns) {
    PcxHeaderFields fields = small_header();
    // From -10 to 9 inclusive is 20 pixels. Read as unsigned, -10 would be 65526 and the width
    // would come out negative.
    fields.xmin = -10;
    fields.xmax = 9;
    fields.bytesPerLine = static_cast<int16_t>(0x8000);
    fields.nPlanes = 3;
    Stream s(header_bytes(fields));
    PCXHEADER header{};
    ASSERT_EQ(read_page_header(s.io(), s.file(), &header), MessageId::None);
    EXPECT_EQ(int32_t{header.xmax} - int32_t{header.xmin} + 1, 20);
    EXPECT_EQ(header.bytesPerLine, -32768);
    // The product is -98304, which does not fit in 16 bits, so the line length has to be worked
    // out in 32.
    EXPECT_EQ(line_length(header), -32768 * 3);
}
