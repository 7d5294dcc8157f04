// Checks of the memory host and the fixture builder themselves.
#include <gtest/gtest.h>

#include "fixture.h"
#include "memhost.h"

namespace testhost {
namespace {

// Each byte equals its position modulo 256, so a value that a test reads back tells where the
// stream stood.
Bytes iota_bytes(size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i);
    return out;
}

uint32_t le32(const Bytes &b, size_t at) { return read_le32(b.data() + at); }

// Decodes packets into lines of `lineLength` bytes, cutting runs at line ends.
std::vector<Bytes> decode_lines(const Bytes &packets, size_t lineLength) {
    std::vector<Bytes> lines;
    size_t i = 0;
    // A lineLength of 0 needs empty packets: the inner loop would otherwise take nothing and this
    // one would never end.
    while (i < packets.size()) {
        Bytes line;
        while (line.size() < lineLength && i < packets.size()) {
            size_t count = 1;
            uint8_t value = packets[i++];
            if (value >= 0xC0) {
                count = value & 0x3Fu;
                // at() throws when a run's length byte is the last one, so a packet cut in half
                // fails the test.
                value = packets.at(i++);
            }
            // The part of a run beyond the line end is dropped, not carried over to the next line.
            line.insert(line.end(), std::min(count, lineLength - line.size()), value);
        }
        lines.push_back(line);
    }
    return lines;
}

// Each step starts where the one before left the stream: 4, back 2 to 2, then 3 before the end of
// 10 bytes, so a read of 16 gets 3.
TEST(MemStream, SeekReadGetcBehaveLikeAFile) {
    MemStream s{iota_bytes(10), 0};
    uint8_t buf[16] = {};
    EXPECT_EQ(s.seek(4, TSFL_SEEK_SET), 4u);
    EXPECT_EQ(s.seek(-2, TSFL_SEEK_CUR), 2u);
    EXPECT_EQ(s.seek(-3, TSFL_SEEK_END), 7u);
    EXPECT_EQ(s.read(buf, 16), 3u);
    EXPECT_EQ(buf[0], 7);
    EXPECT_EQ(s.getc(), -1);
    EXPECT_EQ(s.seek(-11, TSFL_SEEK_END), kSeekFailed);
    // The refused seek to -1 must leave the position where the read ended.
    EXPECT_EQ(s.pos, 10);
    EXPECT_EQ(s.seek(5, 3), kSeekFailed);
    EXPECT_EQ(s.seek(20, TSFL_SEEK_SET), 20u);  // past the end is allowed, reads give nothing
    EXPECT_EQ(s.read(buf, 4), 0u);
    EXPECT_EQ(s.getc(), -1);
    EXPECT_EQ(s.seek(1, TSFL_SEEK_SET), 1u);
    EXPECT_EQ(s.getc(), 1);
}

TEST(MemHost, LogsCallsThroughTheTable) {
    MemHost host;
    const IOPROCS &io = MemHost::procs;
    EXPECT_EQ(io.write, nullptr);
    const OpenedStream opened = host.open_stream(iota_bytes(300));
    ASSERT_NE(opened.file, 0u);
    uint8_t buf[128];
    EXPECT_EQ(io.seek(opened.file, 100, TSFL_SEEK_SET), 100u);
    EXPECT_EQ(io.read(opened.file, buf, 128), 128u);
    // The read began at 100 and took 128 bytes, so the next byte is number 228.
    EXPECT_EQ(io.getc(opened.file), 228);
    EXPECT_EQ(io.getc(opened.file), 229);
    // A seek by 0 from the current position only reports it, but it is logged like the others and
    // appears as {0, 1} in seeks() below.
    EXPECT_EQ(io.seek(opened.file, 0, TSFL_SEEK_CUR), 230u);
    io.close(opened.file);
    EXPECT_FALSE(host.is_open(opened.file));

    TSFLFILE again = 0;
    EXPECT_EQ(io.open(opened.source, 0, &again), 1);
    EXPECT_NE(again, 0u);
    // The closed handle's record is kept, so the same source gets a handle with a new value.
    EXPECT_NE(again, opened.file);
    EXPECT_EQ(io.getc(again), 0);  // reopened at position 0

    using Seek = std::pair<int32_t, int32_t>;
    EXPECT_EQ(host.seeks(), (std::vector<Seek>{{100, 0}, {0, 1}}));
    // Two calls before the close and one after the reopening.
    EXPECT_EQ(host.count(Proc::Getc), 3u);
    EXPECT_TRUE(host.calls(Proc::Getc).empty());  // counted, not logged, by default
    ASSERT_EQ(host.calls(Proc::Read).size(), 1u);
    EXPECT_EQ(host.calls(Proc::Read)[0].count, 128u);
    EXPECT_EQ(host.calls(Proc::Read)[0].result, 128);
    // Entry 0 is the reopening, since open_stream makes its handle without going through the table
    // and leaves no Open in the log.
    const Call open = host.calls(Proc::Open).at(0);
    EXPECT_EQ(open.source, opened.source);
    EXPECT_EQ(open.file, again);
    EXPECT_EQ(host.open_count(), 1u);

    host.logGetcCalls = true;
    io.getc(again);
    ASSERT_EQ(host.calls(Proc::Getc).size(), 1u);
    EXPECT_EQ(host.calls(Proc::Getc)[0].result, 1);
    host.clear_log();
    EXPECT_TRUE(host.log().empty());
    EXPECT_EQ(host.getc_count(), 0u);
}

TEST(MemHost, ReadFaultsShortenDelivery) {
    MemHost host;
    const OpenedStream s = host.open_stream(iota_bytes(1000));
    uint8_t buf[128];
    // Only the second read from here on is cut, to 5 bytes; the first and the third are whole.
    host.short_read(2, 5);
    EXPECT_EQ(MemHost::procs.read(s.file, buf, 128), 128u);
    EXPECT_EQ(MemHost::procs.read(s.file, buf, 128), 5u);
    EXPECT_EQ(MemHost::procs.read(s.file, buf, 128), 128u);
    // With nth 0 the fault hits each read until clear_faults.
    host.short_read(0, 0);
    EXPECT_EQ(MemHost::procs.read(s.file, buf, 128), 0u);
    EXPECT_EQ(MemHost::procs.read(s.file, buf, 4), 0u);
    host.clear_faults();
    EXPECT_EQ(MemHost::procs.read(s.file, buf, 4), 4u);
}

TEST(MemHost, OpenFaultsReturnTheChosenResult) {
    MemHost host;
    const OpenedStream s = host.open_stream(iota_bytes(4));
    TSFLFILE file = 0;
    host.fail_open(0, 0);
    EXPECT_EQ(MemHost::procs.open(s.source, 0, &file), 0);
    EXPECT_EQ(file, 0u);
    // Setting a fault again starts its count afresh, so the next open is number 1. It returns 2
    // and still stores a usable handle.
    host.fail_open(1, 2, /*storeHandle=*/true);
    EXPECT_EQ(MemHost::procs.open(s.source, 0, &file), 2);
    EXPECT_TRUE(host.is_open(file));
    // The fault is still set, but this is the second open since then and only the first was to
    // fail.
    EXPECT_EQ(MemHost::procs.open(s.source, 0, &file), 1);
}

TEST(MemHost, SeekAndGetcFaults) {
    MemHost host;
    const OpenedStream s = host.open_stream(iota_bytes(100));
    // The seek asks for 50 and lands at 7, and the getc after it proves that the stream really
    // moved there.
    host.misplace_seek(1, 7);
    EXPECT_EQ(MemHost::procs.seek(s.file, 50, TSFL_SEEK_SET), 7u);
    EXPECT_EQ(MemHost::procs.getc(s.file), 7);
    host.misplace_seek(0, kSeekFailed);
    EXPECT_EQ(MemHost::procs.seek(s.file, 50, TSFL_SEEK_SET), kSeekFailed);
    EXPECT_EQ(MemHost::procs.getc(s.file), 8);  // the failed seek did not move
    host.clear_faults();
    // The limit counts from this call, not from the start of the stream: bytes 9 and 10 are
    // delivered, then -1 with the position still at 11.
    host.getc_limit(2);
    EXPECT_EQ(MemHost::procs.getc(s.file), 9);
    EXPECT_EQ(MemHost::procs.getc(s.file), 10);
    EXPECT_EQ(MemHost::procs.getc(s.file), -1);
    EXPECT_EQ(host.stream(s.source).pos, 11);
}

TEST(MemHost, CountsZeroAndClosedHandles) {
    MemHost host;
    const OpenedStream s = host.open_stream(iota_bytes(10));
    uint8_t buf[4];
    // A zero handle names no host, so these calls are counted by the newest live host of the
    // thread, which is `host` here.
    EXPECT_EQ(MemHost::procs.read(0, buf, 4), 0u);
    EXPECT_EQ(MemHost::procs.seek(0, 0, TSFL_SEEK_SET), kSeekFailed);
    EXPECT_EQ(MemHost::procs.getc(0), -1);
    MemHost::procs.close(0);
    EXPECT_EQ(host.zero_handle_calls(), 4u);
    MemHost::procs.close(s.file);
    EXPECT_EQ(MemHost::procs.getc(s.file), -1);
    MemHost::procs.close(s.file);
    // The getc and the second close; the first close was a proper one.
    EXPECT_EQ(host.closed_handle_calls(), 2u);
    EXPECT_EQ(host.open_count(), 0u);
}

TEST(Fixture, EncodeLineRoundTrips) {
    // The values lie on both sides of the run marker, and the long lines exceed one packet: 200
    // bytes need runs of 63, 63, 63 and 11.
    const std::vector<Bytes> lines = {
        {},
        {0x00},
        {0xBF},
        {0xC0},
        {0xFF, 0xFF},
        {1, 2, 3, 3, 3, 0xC5},
        Bytes(64, 0x20),
        Bytes(200, 0xD7),
    };
    for (const Bytes &line : lines) {
        const Bytes packets = encode_line(line);
        std::vector<Bytes> decoded = decode_lines(packets, line.size());
        if (line.empty()) {
            EXPECT_TRUE(packets.empty());
            continue;
        }
        ASSERT_EQ(decoded.size(), 1u);
        EXPECT_EQ(decoded[0], line);
    }
    EXPECT_EQ(encode_line({0x05}), (Bytes{0x05}));
    EXPECT_EQ(encode_line({0xC0}), (Bytes{0xC1, 0xC0}));
    EXPECT_EQ(encode_line(Bytes(64, 7)), (Bytes{0xFF, 7, 7}));
    // Equal bytes across a line end stay in separate packets.
    PcxPage page;
    add_line(page, Bytes(3, 9));
    add_line(page, Bytes(3, 9));
    EXPECT_EQ(page.pixelData, (Bytes{0xC3, 9, 0xC3, 9}));
}

TEST(Fixture, HeaderAndLayouts) {
    PcxHeaderFields fields = header_for(20, 3, 1, 4);
    // Negative values check the sign and the byte order: -10 is F6 FF and -32768 is 00 80.
    fields.xmin = -10;
    fields.bytesPerLine = int16_t(-32768);
    const Bytes h = header_bytes(fields);
    ASSERT_EQ(h.size(), 128u);
    EXPECT_EQ((Bytes{h[0], h[1], h[2], h[3]}), (Bytes{10, 5, 1, 1}));
    EXPECT_EQ((Bytes{h[4], h[5], h[8], h[9]}), (Bytes{0xF6, 0xFF, 19, 0}));
    EXPECT_EQ((Bytes{h[65], h[66], h[67]}), (Bytes{4, 0x00, 0x80}));

    const PcxPage p24 = page_24bit(1, 1, {0x10, 0x20, 0x30});
    // One pixel takes one byte per plane, rounded up to two, hence the 0 after each colour.
    EXPECT_EQ(p24.pixelData, (Bytes{0x10, 0x00, 0x20, 0x00, 0x30, 0x00}));
    const PcxPage p4 = page_4planes(1, 1, {9});
    // Index 9 is binary 1001, so planes 0 and 3 have their top bit set. Four planes of 2 bytes
    // make the 8-byte line.
    EXPECT_EQ(decode_lines(p4.pixelData, 8)[0], (Bytes{0x80, 0, 0, 0, 0, 0, 0x80, 0}));
    Palette palette{};
    palette[3] = 0xAA;
    const Bytes p8 = page_bytes(page_8bit(2, 1, {1, 1}, palette));
    // The two equal pixels make a single two-byte packet, the 2 in this sum.
    ASSERT_EQ(p8.size(), 128u + 2 + kTrailerSize);
    EXPECT_EQ(p8[p8.size() - kTrailerSize], kTrailerMarker);
    EXPECT_EQ(p8[p8.size() - kTrailerColoursSize + 3], 0xAA);
}

TEST(Fixture, DcxLayout) {
    const Bytes a(200, 1), b(300, 2);
    const Bytes dcx = build_dcx({a, b});
    ASSERT_EQ(dcx.size(), kDcxDirectorySize + 500);
    EXPECT_EQ((Bytes{dcx[0], dcx[1], dcx[2], dcx[3]}), (Bytes{0xB1, 0x68, 0xDE, 0x3A}));
    EXPECT_EQ(le32(dcx, 4), kDcxDirectorySize);
    EXPECT_EQ(le32(dcx, 8), kDcxDirectorySize + 200);
    EXPECT_EQ(le32(dcx, 12), 0u);
    EXPECT_EQ(dcx[kDcxDirectorySize + 200], 2);

    // Entries are stored as given, even a 0 before a used slot: 7000 is in slot 3, at byte 4 + 4 *
    // 3 = 16.
    Bytes custom = dcx_directory({5000, 9000, 0, 7000});
    place(custom, 5000, a);
    place(custom, 9000, b);
    ASSERT_EQ(custom.size(), 9300u);
    EXPECT_EQ(le32(custom, 16), 7000u);
    EXPECT_EQ(custom[5000], 1);
    EXPECT_EQ(custom[kDcxDirectorySize], 0);  // gap filler

    const Bytes full = dcx_directory(std::vector<uint32_t>(kDcxEntries, 4100));
    // The last of the 1024 slots ends exactly where the directory does.
    EXPECT_EQ(le32(full, kDcxDirectorySize - 4), 4100u);

    const Bytes shifted = prefix(dcx, 77);
    EXPECT_EQ(shifted.size(), dcx.size() + 77);
    EXPECT_EQ(shifted[76], 0xEE);
    EXPECT_EQ(shifted[77], 0xB1);
}

}  // namespace
}  // namespace testhost
