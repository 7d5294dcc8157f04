// The decoding kernels, free of I/O: the page's layout derived once from
// its header, the run-length packets, line decoding and skipping over a
// byte source, and the conversion of decoded scan lines to DIB rows after a
// plan made once per call. The filter runs them over the host's getc (one
// call per byte); the benchmarks' in-memory limit over a plain buffer.
//
// A byte source is any type with `int32_t next()`: the next byte (0..255),
// or a negative value when the data has ended.
#ifndef TSFL_PCX_DECODE_H
#define TSFL_PCX_DECODE_H

#include <array>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "../common/pcx_format.h"
#include "tsfl_assert.h"

namespace pcx {

// ---- the page's layout, derived once from the header copy ----

enum class Conversion { Copy, TwoBit, Planar, Rgb24, None };

constexpr int32_t kPlanarMaxPlanes = 4;

// Everything decoding, skipping and the conversions may touch is bounded
// here: `decoded` bytes of the line buffer are filled (never more than it
// holds), and conversions read only those bytes, taking any byte past them
// as 0.
struct PageLayout {
    int32_t lineLength;  // BytesPerLine x NPlanes, signed; what skipping counts to
    int32_t decoded;     // bytes decoding writes into the line buffer
    int32_t bytesPerLine;
    int32_t planes;
    int32_t width;
    uint32_t rows;  // scan lines of the page (0 for reversed bounds)
    Conversion conversion;
};

inline Conversion choose_conversion(const PCXHEADER &header) {
    const int32_t depth = pixel_depth(header);
    // One plane of 2 bits (CGA's four colours) has a 4-bit DIB row: each
    // pixel is widened. Every other single plane is already a DIB row.
    if (header.nPlanes == 1)
        return header.bitsPerPixel == 2 ? Conversion::TwoBit : Conversion::Copy;
    if (depth < 24)
        return header.nPlanes <= kPlanarMaxPlanes ? Conversion::Planar : Conversion::None;
    if (depth == 24) return Conversion::Rgb24;
    // Four 8-bit planes (red, green, blue and alpha or padding): the colours
    // of the first three, as for three planes; the fourth is not shown.
    if (header.nPlanes == 4 && header.bitsPerPixel == 8) return Conversion::Rgb24;
    return Conversion::None;
}

// `lineBufferLength`: the bytes the line buffer holds for decoded data.
inline PageLayout page_layout(const PCXHEADER &header, uint32_t lineBufferLength) {
    PageLayout layout{};
    layout.lineLength = line_length(header);
    int64_t decoded = layout.lineLength > 0 ? layout.lineLength : 0;
    if (decoded > int64_t{lineBufferLength}) decoded = lineBufferLength;
    layout.decoded = static_cast<int32_t>(decoded);
    layout.bytesPerLine = header.bytesPerLine;
    layout.planes = header.nPlanes;
    layout.width = pcx_width(header);
    const int32_t height = pcx_height(header);
    layout.rows = height > 0 ? static_cast<uint32_t>(height) : 0;
    layout.conversion = choose_conversion(header);
    return layout;
}

// ---- byte sources ----

// A plain buffer of pixel data.
struct BufferSource {
    const uint8_t *pos;
    const uint8_t *end;
    int32_t next() { return pos != end ? *pos++ : -1; }
};

// ---- run-length packets ----

// Decoding and skipping take the data one byte at a time and work out with
// masks, not branches, whether a byte starts a run, is a run's value or
// stands for itself: in photographs the kind of each packet is
// unpredictable, and a mispredicted branch costs more than taking a byte.
// The bytes taken are the same as packet by packet.
struct PacketState {
    uint32_t yield = 1;     // what the next value byte stands for: 1, or the count of the run begun
    uint32_t valueDue = 0;  // 1 while a run's value byte is due
};

// 1 when `byte` (0 to 255) begins a two-byte packet, else 0: it is
// kPcxRunMarker or above (adding the complement carries into bit 8) and no
// run's value byte is due (`valueDue` 0 or 1). Without a branch.
inline uint32_t run_starts(uint32_t byte, uint32_t valueDue) {
    return ((byte + (0x100u - kPcxRunMarker)) >> 8) & (valueDue ^ 1);
}

// Takes one byte; returns how many bytes of the line it stands for: 0 for a
// run's first byte, the run's count for its value byte, 1 for a plain byte.
// Written with masks throughout: a conditional here lets the compiler turn
// the loop into one copy per packet kind, with a branch between them. Only
// `valueDue` carries from byte to byte, in two operations: that chain, not
// the work around it, sets the pace between the host's getc calls.
inline uint32_t take_byte(PacketState &state, uint32_t byte) {
    const uint32_t runStarts = run_starts(byte, state.valueDue);
    const uint32_t startMask = 0 - runStarts;
    const uint32_t count = state.yield & ~startMask;
    state.yield = (byte & 0x3F & startMask) | (~startMask & 1);
    state.valueDue = runStarts;
    return count;
}

// Stores a run of `count` (at most 63) copies of `value` with a few
// overlapping wide stores that write exactly the run's bytes: a library
// memset costs more than the store itself for runs this short.
inline void fill_run(uint8_t *pos, uint8_t value, uint32_t count) {
    TSFL_ASSERT(count <= kPcxMaxRun);
    if (count >= 16) {
        uint8_t pattern[16];
        std::memset(pattern, value, sizeof pattern);
        std::memcpy(pos, pattern, 16);
        if (count > 32) std::memcpy(pos + 16, pattern, 16);
        if (count > 48) std::memcpy(pos + 32, pattern, 16);
        std::memcpy(pos + count - 16, pattern, 16);
    } else if (count >= 8) {
        const uint64_t pattern = value * 0x0101010101010101ull;
        std::memcpy(pos, &pattern, 8);
        std::memcpy(pos + count - 8, &pattern, 8);
    } else if (count >= 4) {
        const uint32_t pattern = value * 0x01010101u;
        std::memcpy(pos, &pattern, 4);
        std::memcpy(pos + count - 4, &pattern, 4);
    } else if (count != 0) {
        pos[0] = value;
        pos[count / 2] = value;
        pos[count - 1] = value;
    }
}

// Decodes one scan line of `length` bytes into `line`; false when the data
// ends first. A run that reaches past the line's end is cut there.
template <typename Source>
bool decode_line(Source &source, uint8_t *line, int32_t length) {
    uint8_t *pos = line;
    uint8_t *const end = line + length;
    PacketState state;
    // While more than 63 bytes are left no count needs cutting. A byte that
    // stands for no bytes (a run's first byte, the value of a run of 0) is
    // stored at the fill position without moving it; a later byte overwrites it.
    uint8_t *const roomy = length > 63 ? end - 63 : line;
    //
    // Whatever the byte stands for, eight copies of it are stored first: that
    // is the whole store for up to eight bytes, so that the short runs and
    // single bytes of photographs take no branch on the count; only longer
    // runs go on to fill_run.
    while (pos < roomy) {
        const int32_t next = source.next();
        if (next < 0) return false;
        const uint32_t byte = static_cast<uint32_t>(next) & 0xFF;
        const uint32_t count = take_byte(state, byte);
        const uint64_t pattern = byte * 0x0101010101010101ull;
        std::memcpy(pos, &pattern, 8);
        if (count > 8) fill_run(pos, static_cast<uint8_t>(byte), count);
        pos += count;
    }
    // The line's last bytes, cut at its end: at least one packet, also when
    // the line is empty.
    do {
        const int32_t next = source.next();
        if (next < 0) return false;
        const uint32_t byte = static_cast<uint32_t>(next) & 0xFF;
        uint32_t count = take_byte(state, byte);
        const auto left = static_cast<uint32_t>(end - pos);
        if (count > left) count = left;
        if (count > 1)
            fill_run(pos, static_cast<uint8_t>(byte), count);
        else if (left != 0)
            *pos = static_cast<uint8_t>(byte);
        pos += count;
    } while (pos < end);
    TSFL_ASSERT(pos == end || length <= 0);
    // Only an empty line can end on a run's first byte; its value byte follows.
    return state.valueDue == 0 || source.next() >= 0;
}

// Skips `rows` scan lines of the layout's line length by adding up packet
// counts; a run that reaches past a line's end is dropped there, as decoding
// drops it. False at the end of the data.
//
// Only the sum matters here, so a run's first byte adds its count less one
// and its value byte the one, as a plain byte does: the line ends after the
// same packet, and the only state carried from byte to byte is whether a
// value is due (two operations, as in take_byte; a running sum in place of
// the count of the run begun). A line that ends on a run's first byte (its
// count reaches the end) takes the value byte after the loop.
template <typename Source>
bool skip_rows(Source &source, const PageLayout &layout, uint32_t rows) {
    const int32_t lineLength = layout.lineLength;
    for (uint32_t row = 0; row < rows; ++row) {
        int32_t sum = 0;
        uint32_t valueDue = 0;
        do {
            const int32_t next = source.next();
            if (next < 0) return false;
            const uint32_t byte = static_cast<uint32_t>(next) & 0xFF;
            const uint32_t runStarts = run_starts(byte, valueDue);
            const uint32_t startMask = 0 - runStarts;
            sum += 1 + static_cast<int32_t>(((byte & 0x3F) - 2) & startMask);
            valueDue = runStarts;
        } while (sum < lineLength);
        if (valueDue != 0 && source.next() < 0) return false;
    }
    return true;
}

// ---- the row plan: what one call's rows take from the decoded line ----

// Made once per call from the layout, the DIB row's length and the starting
// offset into each plane; every bound the conversions use is set here.
// Units are bytes for Copy, DIB bytes (two pixels, half a source byte) for
// TwoBit, groups of eight pixels (four bytes out) for Planar, pixels (three
// bytes out) for Rgb24.
struct RowPlan {
    Conversion conversion;
    int32_t planes;
    int32_t decoded;       // bytes of the line decoding fills; bytes past them read as 0
    int64_t bytesPerLine;  // distance between planes in the decoded line
    int64_t start;         // each plane's first byte for the row
    int32_t rowSize;       // bytes of the DIB row that may be written
    int64_t total;         // units that start inside the row
    int64_t fast;          // of them, units read wholly inside the decoded line
    int64_t whole;         // of them, units the quick loop converts (written whole)
};

// How many consecutive positions from `start` in plane `lastPlane` (the
// highest plane read) lie inside the decoded line.
inline int64_t positions_inside(const PageLayout &layout, int64_t start, int32_t lastPlane) {
    if (layout.bytesPerLine < 0 && lastPlane > 0) return 0;
    const int64_t first = int64_t{lastPlane} * layout.bytesPerLine + start;
    const int64_t inside = int64_t{layout.decoded} - first;
    return inside > 0 ? inside : 0;
}

inline int64_t smaller(int64_t a, int64_t b) { return a < b ? a : b; }

// `offset`: the unsigned starting byte, already divided per plane; a huge
// one only reads bytes past the line, which count as 0.
inline RowPlan row_plan(const PageLayout &layout, uint32_t offset, int32_t rowSize) {
    RowPlan plan{};
    plan.conversion = layout.conversion;
    plan.planes = layout.planes;
    plan.decoded = layout.decoded;
    plan.bytesPerLine = layout.bytesPerLine;
    plan.start = offset;
    plan.rowSize = rowSize;
    if (rowSize <= 0) return plan;
    switch (layout.conversion) {
        case Conversion::Copy: {
            const int64_t count = smaller(rowSize, layout.bytesPerLine);
            if (count <= 0) break;
            const int64_t inside = layout.decoded - plan.start;
            plan.total = count;
            plan.fast = inside > 0 ? smaller(inside, count) : 0;
            plan.whole = plan.fast;
            break;
        }
        case Conversion::TwoBit: {
            // DIB byte k holds pixels 2(start + k) and 2(start + k) + 1, both
            // in source byte (start + k) / 2, while start + k < 2 x BytesPerLine.
            const int64_t count = smaller(rowSize, 2 * int64_t{layout.bytesPerLine} - plan.start);
            if (count <= 0) break;
            const int64_t inside = 2 * int64_t{layout.decoded} - plan.start;
            plan.total = count;
            plan.fast = inside > 0 ? smaller(inside, count) : 0;
            plan.whole = plan.fast;
            break;
        }
        case Conversion::Planar: {
            const int64_t groups = (int64_t{layout.width} + 7) / 8;
            if (groups <= 0) break;
            plan.total = smaller(groups, (int64_t{rowSize} + 3) / 4);
            const int64_t inside = layout.planes > 0
                                       ? positions_inside(layout, plan.start, layout.planes - 1)
                                       : plan.total;
            plan.fast = smaller(inside, plan.total);
            // The unrolled loops cover the usual plane counts.
            const bool unrolled = layout.planes >= 2 && layout.planes <= kPlanarMaxPlanes;
            plan.whole = unrolled ? smaller(plan.fast, rowSize / 4) : 0;
            break;
        }
        case Conversion::Rgb24: {
            if (layout.width <= 0) break;
            plan.total = smaller(layout.width, (int64_t{rowSize} + 2) / 3);
            plan.fast = smaller(positions_inside(layout, plan.start, 2), plan.total);
            if (plan.fast > 0 && plan.fast == plan.total && 3 * plan.total > rowSize)
                --plan.fast;  // a cut last pixel goes the slow way
            // Blocks of sixteen, each followed by a pixel that takes the
            // block's two extra bytes.
            plan.whole = plan.fast >= 17 ? (plan.fast - 1) / 16 * 16 : 0;
            break;
        }
        case Conversion::None:
            break;
    }
    return plan;
}

// ---- conversions ----

// Byte `index` of the decoded line, 0 past its end.
inline uint8_t line_byte(const RowPlan &plan, const uint8_t *line, int64_t index) {
    return index >= 0 && index < plan.decoded ? line[index] : 0;
}

inline void convert_copy(const RowPlan &plan, const uint8_t *line, uint8_t *dest) {
    TSFL_ASSERT(plan.fast == 0 || plan.start + plan.fast <= plan.decoded);
    TSFL_ASSERT(plan.total <= plan.rowSize);
    if (plan.fast > 0) std::memcpy(dest, line + plan.start, static_cast<size_t>(plan.fast));
    if (plan.fast < plan.total)
        std::memset(dest + plan.fast, 0, static_cast<size_t>(plan.total - plan.fast));
}

// Two 2-bit pixels (a half byte of the line, the left pixel in its high
// bits) as one DIB byte of two 4-bit pixels.
constexpr std::array<uint8_t, 16> make_two_bit_table() {
    std::array<uint8_t, 16> table{};
    for (uint32_t v = 0; v < 16; ++v) table[v] = static_cast<uint8_t>((v >> 2) << 4 | (v & 3));
    return table;
}
constexpr std::array<uint8_t, 16> kTwoBitPairs = make_two_bit_table();

// DIB byte `at` (counted from the row's start in the whole line) from the
// source byte that holds its two pixels.
inline uint8_t two_bit_pair(uint8_t source, int64_t at) {
    return kTwoBitPairs[(at & 1) != 0 ? source & 0x0F : source >> 4];
}

inline void convert_two_bit(const RowPlan &plan, const uint8_t *line, uint8_t *dest) {
    TSFL_ASSERT(plan.fast == 0 || (plan.start + plan.fast - 1) / 2 < plan.decoded);
    TSFL_ASSERT(plan.total <= plan.rowSize);
    int64_t k = 0;
    for (; k < plan.fast; ++k) {
        const int64_t at = plan.start + k;
        dest[k] = two_bit_pair(line[at / 2], at);
    }
    for (; k < plan.total; ++k) {
        const int64_t at = plan.start + k;
        dest[k] = two_bit_pair(line_byte(plan, line, at / 2), at);
    }
}

// Spreads a half byte of a 1-bit plane into the low bits of four 4-bit
// pixels, in the places they take in two output bytes (little-endian).
constexpr std::array<uint16_t, 16> make_spread_table() {
    std::array<uint16_t, 16> table{};
    for (uint32_t v = 0; v < 16; ++v) {
        uint16_t entry = 0;
        if (v & 1) entry |= 0x0100;
        if (v & 2) entry |= 0x1000;
        if (v & 4) entry |= 0x0001;
        if (v & 8) entry |= 0x0010;
        table[v] = entry;
    }
    return table;
}
constexpr std::array<uint16_t, 16> kSpread = make_spread_table();

// Both half bytes of a plane byte at once: the entry of the high half in the
// low 16 bits (pixels 0 to 3), that of the low half in the high 16 bits
// (pixels 4 to 7); the two accumulators then share one 32-bit word, and three
// shifts never carry from one half into the other.
constexpr std::array<uint32_t, 256> make_byte_spread_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t b = 0; b < 256; ++b)
        table[b] = kSpread[b >> 4] | (uint32_t{kSpread[b & 0x0F]} << 16);
    return table;
}
constexpr std::array<uint32_t, 256> kSpreadBoth = make_byte_spread_table();

// Eight pixels from one byte of each plane, as four bytes of 4-bit pixels.
inline void planar_group(const uint8_t *bytes, int32_t planes, uint8_t out[4]) {
    uint32_t high = 0;
    uint32_t low = 0;
    for (int32_t p = planes - 1; p >= 0; --p) {
        high = (high << 1) | kSpread[bytes[p] >> 4];
        low = (low << 1) | kSpread[bytes[p] & 0x0F];
    }
    out[0] = static_cast<uint8_t>(high);
    out[1] = static_cast<uint8_t>(high >> 8);
    out[2] = static_cast<uint8_t>(low);
    out[3] = static_cast<uint8_t>(low >> 8);
}

// Whole groups of a page of `Planes` planes, plane p's bytes at `source` +
// p x `bpl`.
template <int32_t Planes>
void planar_groups(const uint8_t *source, int64_t bpl, uint8_t *dest, int64_t groups) {
    for (int64_t k = 0; k < groups; ++k) {
        uint32_t both = 0;
        for (int32_t p = Planes - 1; p >= 0; --p)
            both = (both << 1) | kSpreadBoth[source[p * bpl + k]];
        uint8_t *out = dest + 4 * k;
        out[0] = static_cast<uint8_t>(both);
        out[1] = static_cast<uint8_t>(both >> 8);
        out[2] = static_cast<uint8_t>(both >> 16);
        out[3] = static_cast<uint8_t>(both >> 24);
    }
}

inline void planar_whole_groups(int32_t planes, const uint8_t *source, int64_t bpl, uint8_t *dest,
                                int64_t groups) {
    switch (planes) {
        case 2:
            planar_groups<2>(source, bpl, dest, groups);
            break;
        case 3:
            planar_groups<3>(source, bpl, dest, groups);
            break;
        default:
            planar_groups<4>(source, bpl, dest, groups);
            break;
    }
}

inline void convert_planar(const RowPlan &plan, const uint8_t *line, uint8_t *dest) {
    const int32_t planes = plan.planes;
    const int64_t bpl = plan.bytesPerLine;
    TSFL_ASSERT(plan.fast == 0 || planes == 0 ||
                (bpl >= 0 && (planes - 1) * bpl + plan.start + plan.fast <= plan.decoded));
    TSFL_ASSERT(4 * plan.whole <= plan.rowSize && plan.whole <= plan.fast);
    TSFL_ASSERT(planes <= kPlanarMaxPlanes);
    uint8_t bytes[kPlanarMaxPlanes];
    uint8_t out[4];
    int64_t k = 0;
    if (plan.whole > 0) {
        planar_whole_groups(planes, line + plan.start, bpl, dest, plan.whole);
        k = plan.whole;
    }
    for (; k < plan.fast; ++k) {
        for (int32_t p = 0; p < planes; ++p) bytes[p] = line[p * bpl + plan.start + k];
        if (4 * k + 4 <= plan.rowSize) {
            planar_group(bytes, planes, dest + 4 * k);
        } else {
            planar_group(bytes, planes, out);
            std::memcpy(dest + 4 * k, out, static_cast<size_t>(plan.rowSize - 4 * k));
        }
    }
    for (; k < plan.total; ++k) {
        for (int32_t p = 0; p < planes; ++p)
            bytes[p] = line_byte(plan, line, p * bpl + plan.start + k);
        planar_group(bytes, planes, out);
        const int64_t room = plan.rowSize - 4 * k;
        std::memcpy(dest + 4 * k, out, static_cast<size_t>(room < 4 ? room : 4));
    }
}

#if defined(__SSE2__)
// Sixteen pixels at once: the three planes' bytes interleaved into four
// vectors of four pixels blue, green, red, 0; each 64-bit half squeezed to
// six bytes and stored with an 8-byte store whose last two bytes the next
// store (or, after the last one, the next pixel) overwrites. Writes 50 bytes.
inline void rgb24_sixteen(const uint8_t *red, const uint8_t *green, const uint8_t *blue,
                          uint8_t *dest) {
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i *>(red));
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i *>(green));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(blue));
    const __m128i zero = _mm_setzero_si128();
    const __m128i blueGreenLow = _mm_unpacklo_epi8(b, g);
    const __m128i blueGreenHigh = _mm_unpackhi_epi8(b, g);
    const __m128i redLow = _mm_unpacklo_epi8(r, zero);
    const __m128i redHigh = _mm_unpackhi_epi8(r, zero);
    const __m128i quads[4] = {
        _mm_unpacklo_epi16(blueGreenLow, redLow), _mm_unpackhi_epi16(blueGreenLow, redLow),
        _mm_unpacklo_epi16(blueGreenHigh, redHigh), _mm_unpackhi_epi16(blueGreenHigh, redHigh)};
    const __m128i firstPixel = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
    for (int i = 0; i < 4; ++i) {
        const __m128i pairs =
            _mm_or_si128(_mm_and_si128(quads[i], firstPixel),
                         _mm_srli_epi64(_mm_andnot_si128(firstPixel, quads[i]), 8));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dest + 12 * i), pairs);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dest + 12 * i + 6),
                         _mm_unpackhi_epi64(pairs, pairs));
    }
}
#endif

inline void convert_rgb24(const RowPlan &plan, const uint8_t *line, uint8_t *dest) {
    const int64_t bpl = plan.bytesPerLine;
    TSFL_ASSERT(plan.fast == 0 || (bpl >= 0 && 2 * bpl + plan.start + plan.fast <= plan.decoded));
    TSFL_ASSERT(3 * plan.fast <= plan.rowSize && plan.whole <= plan.fast);
    int64_t j = 0;
    if (plan.fast > 0) {
        const uint8_t *red = line + plan.start;
        const uint8_t *green = red + bpl;
        const uint8_t *blue = green + bpl;
#if defined(__SSE2__)
        for (; j < plan.whole; j += 16) rgb24_sixteen(red + j, green + j, blue + j, dest + 3 * j);
#endif
        for (; j < plan.fast; ++j) {
            dest[3 * j] = blue[j];
            dest[3 * j + 1] = green[j];
            dest[3 * j + 2] = red[j];
        }
    }
    for (; j < plan.total; ++j) {
        const uint8_t pixel[3] = {line_byte(plan, line, 2 * bpl + plan.start + j),
                                  line_byte(plan, line, bpl + plan.start + j),
                                  line_byte(plan, line, plan.start + j)};
        const int64_t room = plan.rowSize - 3 * j;
        std::memcpy(dest + 3 * j, pixel, static_cast<size_t>(room < 3 ? room : 3));
    }
}

// Converts a decoded scan line to one DIB row after the call's plan.
inline void convert_row(const RowPlan &plan, const uint8_t *line, uint8_t *dest) {
    switch (plan.conversion) {
        case Conversion::Copy:
            convert_copy(plan, line, dest);
            break;
        case Conversion::TwoBit:
            convert_two_bit(plan, line, dest);
            break;
        case Conversion::Planar:
            convert_planar(plan, line, dest);
            break;
        case Conversion::Rgb24:
            convert_rgb24(plan, line, dest);
            break;
        case Conversion::None:
            break;
    }
}

}  // namespace pcx

#endif
