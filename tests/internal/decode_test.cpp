// The decoding kernels on their own: packets, line decoding and skipping
// over a counted buffer source, and the conversions after a row plan.
#include <gtest/gtest.h>

#include <vector>

#include "support/fixture.h"
#include "pcx_decode.h"

using namespace testhost;

namespace {

// A buffer source that counts its calls, as a host counts getc calls.
struct CountingSource {
    pcx::BufferSource buffer;
    uint64_t calls = 0;
    int32_t next() {
        ++calls;
        return buffer.next();
    }
};

// A page's layout and pixel data, decoded row by row as the filter does:
// the line buffer sized as the filter sizes it, two bytes more, 0xEE.
struct Decoder {
    Bytes data;
    CountingSource source;
    pcx::PageLayout layout;
    std::vector<uint8_t> lineBuf;

    Decoder(const PcxHeaderFields &fields, Bytes packets) : data(std::move(packets)) {
        source.buffer = {data.data(), data.data() + data.size()};
        const PCXHEADER header = pcx_header_from_bytes(header_bytes(fields).data());
        const int32_t length = line_length(header);
        const uint32_t bufferLength = length > 0 ? static_cast<uint32_t>(length) : 0;
        layout = pcx::page_layout(header, bufferLength);
        lineBuf.assign(bufferLength + 2, 0xEE);
    }

    // Decodes one row into a destination pre-filled with 0xAA; `decoded`
    // tells whether the data held the whole line.
    std::vector<uint8_t> row(int32_t rowSize, uint32_t offset = 0, bool *decoded = nullptr) {
        std::vector<uint8_t> dest(static_cast<size_t>(rowSize > 0 ? rowSize : 0) + 4, 0xAA);
        const pcx::RowPlan plan = pcx::row_plan(layout, offset, rowSize);
        const bool whole = pcx::decode_line(source, lineBuf.data(), layout.decoded);
        if (whole) pcx::convert_row(plan, lineBuf.data(), dest.data());
        if (decoded != nullptr) *decoded = whole;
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

// Takes bytes from `source` until a packet is complete: the count it stands
// for, and its value; -1 when the data ends first (`value` untouched).
int32_t take_packet(CountingSource &source, uint8_t *value) {
    pcx::PacketState state;
    for (;;) {
        const int32_t next = source.next();
        if (next < 0) return -1;
        const uint32_t count = pcx::take_byte(state, static_cast<uint32_t>(next));
        if (state.valueDue == 0) {
            *value = static_cast<uint8_t>(next);
            return static_cast<int32_t>(count);
        }
    }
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
    const Bytes &packets = GetParam().packets;
    CountingSource source{{packets.data(), packets.data() + packets.size()}};
    uint8_t value = 0x5A;
    EXPECT_EQ(take_packet(source, &value), GetParam().count);
    EXPECT_EQ(value, GetParam().value);
    EXPECT_EQ(source.calls, GetParam().getcCalls);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Packets,
    ::testing::Values(PacketCase{{0xC5, 0x20}, 5, 0x20, 2}, PacketCase{{0xC0, 0x33}, 0, 0x33, 2},
                      PacketCase{{0xC1, 0xD7}, 1, 0xD7, 2}, PacketCase{{0xBF}, 1, 0xBF, 1},
                      PacketCase{{0x00}, 1, 0x00, 1}, PacketCase{{0xFF, 0x01}, 63, 0x01, 2},
                      // the data ends before the packet is complete
                      PacketCase{{}, -1, 0x5A, 1}, PacketCase{{0xC5}, -1, 0x5A, 2}));

// Bytes of every kind in any order, as a hostile file has them: skipping
// and decoding agree on every line, to the end of the data.
TEST(Skipping, TakesTheBytesDecodingTakesOnArbitraryData) {
    Bytes data(4000);
    uint32_t state = 12345;
    for (uint8_t &byte : data) {
        state = state * 1103515245u + 12345u;
        const auto value = static_cast<uint8_t>(state >> 16);
        byte = (state >> 28) < 7 ? static_cast<uint8_t>(0xC0 | value) : value;  // half start runs
    }
    for (int16_t bytesPerLine : {1, 5, 37, 64, 130}) {
        Decoder decoding(layout(8, 8, 1, bytesPerLine), data);
        uint32_t rows = 0;
        bool decoded = true;
        std::vector<uint64_t> calls;
        for (;;) {
            decoding.row(8, 0, &decoded);
            if (!decoded) break;
            ++rows;
            calls.push_back(decoding.source.calls);
        }
        ASSERT_GT(rows, 10u) << bytesPerLine;
        Decoder skipping(layout(8, 8, 1, bytesPerLine), data);
        for (uint32_t row = 0; row < rows; ++row) {
            ASSERT_TRUE(pcx::skip_rows(skipping.source, skipping.layout, 1)) << bytesPerLine;
            ASSERT_EQ(skipping.source.calls, calls[row]) << bytesPerLine << ", row " << row;
        }
        EXPECT_FALSE(pcx::skip_rows(skipping.source, skipping.layout, 1)) << bytesPerLine;
    }
}

TEST(DecodeRow, RunPastLineEndIsDroppedNotCarried) {
    Decoder d(layout(32, 1, 1, 4), {0xC3, 0x11, 0xC3, 0x22, 0xC2, 0x33, 0x01, 0x02});
    EXPECT_EQ(prefix_of(d.row(4), 5), (Bytes{0x11, 0x11, 0x11, 0x22, 0xAA}));
    EXPECT_EQ(prefix_of(d.row(4), 4), (Bytes{0x33, 0x33, 0x01, 0x02}));
}

TEST(DecodeRow, EndOfDataLeavesDestinationUntouched) {
    for (const Bytes &packets : {Bytes{0x01, 0x02}, Bytes{0xC5}}) {
        Decoder d(layout(32, 1, 1, 4), packets);
        bool decoded = true;
        EXPECT_EQ(d.row(4, 0, &decoded), Bytes(8, 0xAA));
        EXPECT_FALSE(decoded);
    }
}

TEST(DecodeRow, ZeroLengthLineTakesExactlyOnePacket) {
    Decoder d(layout(8, 8, 1, 0), {0xC5, 0x20, 0x07});
    d.row(8);
    EXPECT_EQ(d.source.calls, 2u);
    d.row(8);
    EXPECT_EQ(d.source.calls, 3u);
}

TEST(DecodeRow, NegativeLineLengthDecodesNothing) {
    Decoder d(layout(8, 8, 1, -4), {0x07, 0x08});
    EXPECT_EQ(d.lineBuf.size(), 2u);
    bool decoded = false;
    EXPECT_EQ(prefix_of(d.row(8, 0, &decoded), 2), (Bytes{0xAA, 0xAA}));
    EXPECT_TRUE(decoded);
    EXPECT_EQ(d.source.calls, 1u);
}

// Skipping takes exactly the bytes decoding takes, line after line: runs cut
// at a line's end, a run's value byte after an empty line, long lines.
struct SkipCase {
    const char *name;
    int16_t bytesPerLine;
    Bytes packets;
    uint32_t rows;
};

class Skipping : public ::testing::TestWithParam<SkipCase> {};

TEST_P(Skipping, TakesTheBytesDecodingTakes) {
    const SkipCase &c = GetParam();
    Decoder decoding(layout(8, 8, 1, c.bytesPerLine), c.packets);
    Decoder skipping(layout(8, 8, 1, c.bytesPerLine), c.packets);
    for (uint32_t row = 0; row < c.rows; ++row) {
        bool decoded = false;
        decoding.row(8, 0, &decoded);
        ASSERT_TRUE(decoded) << "row " << row;
    }
    EXPECT_TRUE(pcx::skip_rows(skipping.source, skipping.layout, c.rows));
    EXPECT_EQ(skipping.source.calls, decoding.source.calls);
    EXPECT_FALSE(pcx::skip_rows(skipping.source, skipping.layout, 1));  // the data has ended
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Skipping,
    ::testing::Values(
        SkipCase{"RunsCutAtLineEnd", 4, {0xC3, 0x11, 0xC3, 0x22, 0xC2, 0x33, 1, 2}, 2},
        SkipCase{"ZeroLengthLines", 0, {0xC5, 0x20, 0x07, 0xC0, 0x01}, 3},
        SkipCase{"NegativeLineLength", -4, {0xC0, 0x01, 0x07}, 2},
        // a run whose count reaches the line's end; runs of none and of one
        // whose values have both top bits set
        SkipCase{"RunsAtTheLineEnd",
                 4,
                 {0x01, 0x02, 0x03, 0xC2, 0xC7, 0xC0, 0x44, 0xC1, 0xC5, 0xC4, 0x09},
                 2},
        SkipCase{"LongMixedLine", 200, encode_line([] {
                     Bytes line(400);
                     for (size_t i = 0; i < line.size(); ++i)
                         line[i] = static_cast<uint8_t>(i % 7 < 3 ? 0xC8 : i * 37);
                     return line;
                 }()),
                 2}),
    [](const ::testing::TestParamInfo<SkipCase> &info) { return std::string(info.param.name); });

struct ConversionCase {
    const char *name;
    int32_t width;
    uint8_t bits;
    uint8_t planes;
    int16_t bytesPerLine;
    Bytes line;  // decoded scan line (plane 0, plane 1, ...)
    int32_t rowSize;
    uint32_t offset;
    Bytes expected;  // the destination's first bytes; 0xAA = not written
};

class Conversions : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversions, RowBytes) {
    const ConversionCase &c = GetParam();
    Decoder d(layout(c.width, c.bits, c.planes, c.bytesPerLine), encode_line(c.line));
    bool decoded = false;
    const std::vector<uint8_t> dest = d.row(c.rowSize, c.offset, &decoded);
    EXPECT_TRUE(decoded);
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
        // Each 2-bit pixel becomes a 4-bit pixel: 1B is the pixels 0 1 2 3.
        ConversionCase{
            "TwoBitPlaneWidened", 8, 2, 1, 2, {0x1B, 0xE4}, 4, 0, {0x01, 0x23, 0x32, 0x10, 0xAA}},
        // DIB byte k holds pixels 2(offset + k) and 2(offset + k) + 1.
        ConversionCase{"TwoBitOffset", 8, 2, 1, 2, {0x1B, 0xE4}, 4, 1, {0x23, 0x32, 0x10, 0xAA}},
        ConversionCase{"TwoBitShortRow", 8, 2, 1, 2, {0x1B, 0xE4}, 3, 0, {0x01, 0x23, 0x32, 0xAA}},
        ConversionCase{
            "TwoBitRowAboveLine", 8, 2, 1, 2, {0x1B, 0xE4}, 6, 0, {0x01, 0x23, 0x32, 0x10, 0xAA}},
        ConversionCase{"TwoBitOddWidth", 5, 2, 1, 2, {0xFF, 0xC0}, 4, 0, {0x33, 0x33, 0x30, 0x00}},
        ConversionCase{"TwoBitOffsetAtLineEnd", 8, 2, 1, 2, {0x1B, 0xE4}, 4, 4, {0xAA}},
        ConversionCase{"TwoBitHugeOffset", 8, 2, 1, 2, {0x1B, 0xE4}, 4, 0xFFFFFFF8u, {0xAA}},
        ConversionCase{"TwoBitOffsetStopsAtLineEnd",
                       16,
                       2,
                       1,
                       4,
                       {0x1B, 0xE4, 0x55, 0xAA},
                       8,
                       3,
                       {0x10, 0x11, 0x11, 0x22, 0x22, 0xAA}},
        ConversionCase{"RowSizeZero", 8, 8, 1, 8, {1, 2, 3, 4, 5, 6, 7, 8}, 0, 0, {0xAA}},
        // Red, green and blue from planes 0 to 2; plane 3 (alpha) is not shown.
        ConversionCase{"FourBytePlanesAsRgb",
                       2,
                       8,
                       4,
                       2,
                       {1, 2, 3, 4, 5, 6, 7, 8},
                       8,
                       0,
                       {5, 3, 1, 6, 4, 2, 0xAA, 0xAA}},
        ConversionCase{"TwoSixteenBitPlanesWriteNothing",
                       2,
                       16,
                       2,
                       4,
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
    EXPECT_EQ(prefix_of(d.row(12, 0xFFFFFFF8u), 13),
              (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA}));
}
