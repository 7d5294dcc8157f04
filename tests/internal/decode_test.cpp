// The run-length decoder and the scan-line conversions, through read_run and
// decode_row on a record that the test sets up itself.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filter.h"
#include "host/fixture.h"
#include "host/memhost.h"

using namespace testhost;

namespace {

// A record over a memory stream of packets, with a line buffer of its own.
struct Decoder {
    MemHost host;
    PCXIMAGE image{};
    std::vector<uint8_t> lineBuf;

    Decoder(const PcxHeaderFields &fields, Bytes packets) {
        const OpenedStream opened = host.open_stream(std::move(packets));
        image.file = opened.file;
        image.io = &MemHost::procs;
        const Bytes raw = header_bytes(fields);
        std::memcpy(&image.hdr, raw.data(), sizeof image.hdr);
        const int32_t length = line_length(image.hdr);
        image.lineBufSize = length > 0 ? static_cast<uint32_t>(length) : 0;
        lineBuf.assign(image.lineBufSize + 2, 0xEE);
    }

    // Decodes one row into a destination pre-filled with 0xAA.
    std::vector<uint8_t> row(int32_t rowSize, int32_t offset = 0, uint32_t *status = nullptr) {
        std::vector<uint8_t> dest(static_cast<size_t>(rowSize > 0 ? rowSize : 0) + 4, 0xAA);
        const uint32_t result = decode_row(&image, dest.data(), lineBuf.data(), offset, rowSize);
        if (status != nullptr) *status = result;
        return dest;
    }
};

PcxHeaderFields layout(int32_t width, uint8_t bits, uint8_t planes, int16_t bytesPerLine) {
    PcxHeaderFields fields = header_for(width, 1, bits, planes);
    fields.bytesPerLine = bytesPerLine;
    return fields;
}

Bytes prefix_of(const std::vector<uint8_t> &bytes, size_t n) {
    return Bytes(bytes.begin(), bytes.begin() + n);
}

}  // namespace

struct PacketCase {
    Bytes packets;
    int32_t count;
    uint8_t value;
    uint64_t getcCalls;
};

class Packets : public ::testing::TestWithParam<PacketCase> {};

TEST_P(Packets, CountAndValue) {
    Decoder d(layout(8, 8, 1, 8), GetParam().packets);
    uint8_t value = 0x5A;
    EXPECT_EQ(read_run(&d.image, &value), GetParam().count);
    EXPECT_EQ(value, GetParam().value);
    EXPECT_EQ(d.host.getc_count(), GetParam().getcCalls);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Packets,
    ::testing::Values(PacketCase{{0xC5, 0x20}, 5, 0x20, 2}, PacketCase{{0xC0, 0x33}, 0, 0x33, 2},
                      PacketCase{{0xC1, 0xD7}, 1, 0xD7, 2}, PacketCase{{0xBF}, 1, 0xBF, 1},
                      PacketCase{{0x00}, 1, 0x00, 1}, PacketCase{{0xFF, 0x01}, 63, 0x01, 2},
                      // the data ends before the packet is complete
                      PacketCase{{}, -1, 0x5A, 1}, PacketCase{{0xC5}, -1, 0x5A, 2}));

TEST(DecodeRow, RunPastLineEndIsDroppedNotCarried) {
    Decoder d(layout(32, 1, 1, 4), {0xC3, 0x11, 0xC3, 0x22, 0xC2, 0x33, 0x01, 0x02});
    EXPECT_EQ(prefix_of(d.row(4), 5), (Bytes{0x11, 0x11, 0x11, 0x22, 0xAA}));
    EXPECT_EQ(prefix_of(d.row(4), 4), (Bytes{0x33, 0x33, 0x01, 0x02}));
}

TEST(DecodeRow, EndOfDataLeavesDestinationUntouched) {
    for (const Bytes &packets : {Bytes{0x01, 0x02}, Bytes{0xC5}}) {
        Decoder d(layout(32, 1, 1, 4), packets);
        set_last_error(0);
        uint32_t status = 0;
        EXPECT_EQ(d.row(4, 0, &status), Bytes(8, 0xAA));
        EXPECT_EQ(status, ST_BADFILE);
    }
}

TEST(DecodeRow, ZeroLengthLineTakesExactlyOnePacket) {
    Decoder d(layout(8, 8, 1, 0), {0xC5, 0x20, 0x07});
    d.row(8);
    EXPECT_EQ(d.host.getc_count(), 2u);
    d.row(8);
    EXPECT_EQ(d.host.getc_count(), 3u);
}

TEST(DecodeRow, NegativeLineLengthDecodesNothing) {
    Decoder d(layout(8, 8, 1, -4), {0x07, 0x08});
    EXPECT_EQ(d.lineBuf.size(), 2u);
    uint32_t status = 0;
    EXPECT_EQ(prefix_of(d.row(8, 0, &status), 2), (Bytes{0xAA, 0xAA}));
    EXPECT_EQ(status, ST_OK);
    EXPECT_EQ(d.host.getc_count(), 1u);
}

struct ConversionCase {
    const char *name;
    int32_t width;
    uint8_t bits;
    uint8_t planes;
    int16_t bytesPerLine;
    Bytes line;  // decoded scan line (plane 0, plane 1, ...)
    int32_t rowSize;
    int32_t offset;
    Bytes expected;  // the destination's first bytes; 0xAA = not written
};

class Conversions : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversions, RowBytes) {
    const ConversionCase &c = GetParam();
    Decoder d(layout(c.width, c.bits, c.planes, c.bytesPerLine), encode_line(c.line));
    uint32_t status = 0;
    const std::vector<uint8_t> dest = d.row(c.rowSize, c.offset, &status);
    EXPECT_EQ(status, ST_OK);
    EXPECT_EQ(prefix_of(dest, c.expected.size()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Conversions,
    ::testing::Values(
        ConversionCase{"FourPlanes",
                       8,
                       1,
                       4,
                       1,
                       {0x80, 0x00, 0x00, 0x80},
                       4,
                       0,
                       {0x90, 0x00, 0x00, 0x00, 0xAA}},
        ConversionCase{
            "ThreePlanes", 8, 1, 3, 1, {0xFF, 0x0F, 0xF0}, 4, 0, {0x55, 0x55, 0x33, 0x33}},
        ConversionCase{"TwoPlanes", 8, 1, 2, 1, {0xAA, 0xCC}, 4, 0, {0x32, 0x10, 0x32, 0x10}},
        ConversionCase{"FourPlanesLowBit",
                       8,
                       1,
                       4,
                       1,
                       {0x01, 0x01, 0x01, 0x01},
                       4,
                       0,
                       {0x00, 0x00, 0x00, 0x0F}},
        ConversionCase{"PlanarWidth1",
                       1,
                       1,
                       4,
                       2,
                       {0x80, 0, 0xFF, 0, 0, 0, 0, 0},
                       4,
                       0,
                       {0x32, 0x22, 0x22, 0x22, 0xAA}},
        ConversionCase{"PlanarWidth9",
                       9,
                       1,
                       4,
                       2,
                       {0, 0x80, 0, 0, 0, 0, 0, 0},
                       8,
                       0,
                       {0, 0, 0, 0, 0x10, 0, 0, 0, 0xAA}},
        ConversionCase{"PlanarOffset",
                       8,
                       1,
                       4,
                       3,
                       {0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                       4,
                       2,
                       {0x11, 0x11, 0x11, 0x11}},
        ConversionCase{"PlanarCutGroup",
                       16,
                       1,
                       4,
                       2,
                       Bytes(8, 0xFF),
                       6,
                       0,
                       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA}},
        ConversionCase{
            "Rgb24", 1, 8, 3, 2, {0x10, 0, 0x20, 0, 0x30, 0}, 3, 0, {0x30, 0x20, 0x10, 0xAA}},
        ConversionCase{"Rgb24Width5Row16", 5, 8, 3, 6, Bytes(18, 0x07), 16, 0,
                       Bytes{0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07,
                             0x07, 0x07, 0x07, 0xAA}},
        ConversionCase{"Rgb24Offset",
                       2,
                       8,
                       3,
                       4,
                       {1, 2, 3, 4, 11, 12, 13, 14, 21, 22, 23, 24},
                       6,
                       2,
                       {23, 13, 3, 24, 14, 4}},
        ConversionCase{
            "Rgb24CutPixel", 2, 8, 3, 2, {1, 2, 11, 12, 21, 22}, 5, 0, {21, 11, 1, 22, 12, 0xAA}},
        ConversionCase{"CopyShorterLine",
                       48,
                       1,
                       1,
                       6,
                       {1, 2, 3, 4, 5, 6},
                       8,
                       0,
                       {1, 2, 3, 4, 5, 6, 0xAA, 0xAA}},
        ConversionCase{"CopyShorterRow", 48, 1, 1, 6, {1, 2, 3, 4, 5, 6}, 4, 0, {1, 2, 3, 4, 0xAA}},
        ConversionCase{
            "CopyOffsetReadsZeroPastLine", 32, 8, 1, 4, {1, 2, 3, 4}, 4, 2, {3, 4, 0, 0, 0xAA}},
        ConversionCase{"TwoBitPlaneCopied", 8, 2, 1, 2, {0x1B, 0xE4}, 4, 0, {0x1B, 0xE4, 0xAA}},
        ConversionCase{"RowSizeZero", 8, 8, 1, 8, {1, 2, 3, 4, 5, 6, 7, 8}, 0, 0, {0xAA}},
        ConversionCase{"FourBytePlanesWriteNothing",
                       2,
                       8,
                       4,
                       2,
                       {1, 2, 3, 4, 5, 6, 7, 8},
                       8,
                       0,
                       Bytes(8, 0xAA)},
        ConversionCase{"FivePlanesWriteNothing",
                       8,
                       1,
                       5,
                       1,
                       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                       4,
                       0,
                       Bytes(4, 0xAA)},
        // Plane 0 reads on into plane 1, plane 1 past the line (bytes there are 0).
        ConversionCase{
            "PlanarWiderThanPlanes",
            32,
            1,
            2,
            1,
            {0xFF, 0xFF},
            16,
            0,
            {0x33, 0x33, 0x33, 0x33, 0x11, 0x11, 0x11, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA}}),
    [](const ::testing::TestParamInfo<ConversionCase> &info) {
        return std::string(info.param.name);
    });

TEST(DecodeRow, HugeOffsetReadsNothingOutsideTheLine) {
    Decoder d(layout(4, 8, 3, 4), encode_line(Bytes(12, 0x55)));
    EXPECT_EQ(prefix_of(d.row(12, -8), 13), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA}));
}
