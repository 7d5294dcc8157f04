// Pixel decoding: the run-length code, the conversion of planar scan lines
// to DIB rows, row positioning and bottom-up row reading with progress
// reports, and the DIB header with its colour table.
#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "filter.h"

namespace {

constexpr int32_t kSeekStart = TSFL_SEEK_SET;
constexpr int32_t kSeekCurrent = TSFL_SEEK_CUR;
constexpr uint32_t kSeekFailed = TSFL_SEEK_FAILED;
constexpr uint32_t kTrailerBack = kTrailerSize + 1;  // marker + colours before the page's end

using GetcProc = int32_t (*)(TSFLFILE);

int handle_value(TSFLIMAGE image) { return static_cast<int>(reinterpret_cast<uintptr_t>(image)); }

uint32_t fail(uint32_t id, uint32_t status) {
    set_last_error(id);
    return status;
}

// One packet: 1 for a plain byte, 0..63 for a two-byte run, negative when
// the data ends before the packet is complete.
inline int32_t next_run(GetcProc getc, TSFLFILE file, uint8_t *value) {
    const int32_t first = getc(file);
    if (first < 0) return -1;
    if ((first & 0xC0) != 0xC0) {
        *value = static_cast<uint8_t>(first);
        return 1;
    }
    const int32_t second = getc(file);
    if (second < 0) return -1;
    *value = static_cast<uint8_t>(second);
    return first & 0x3F;
}

// ---- the page's layout, derived once from the header copy ----

enum class Conversion { Copy, Planar, Rgb24, None };

// Everything the decoder and the conversions may touch is bounded here:
// `decoded` bytes of the line buffer are filled (never more than it holds),
// and conversions read only those bytes, taking any byte past them as 0.
struct PageLayout {
    int32_t lineLength;  // BytesPerLine x NPlanes, signed; what skipping counts to
    int32_t decoded;     // bytes decoding writes into the line buffer
    int32_t bytesPerLine;
    int32_t planes;
    int32_t width;
    Conversion conversion;
};

constexpr int32_t kPlanarMaxPlanes = 4;

Conversion choose_conversion(const PCXHEADER &hdr) {
    const int32_t depth = int32_t{hdr.bitsPerPixel} * int32_t{hdr.nPlanes};
    if (hdr.nPlanes == 1) return Conversion::Copy;
    if (depth < 24) return hdr.nPlanes <= kPlanarMaxPlanes ? Conversion::Planar : Conversion::None;
    if (depth == 24) return Conversion::Rgb24;
    return Conversion::None;
}

PageLayout page_layout(const PCXIMAGE &image) {
    const PCXHEADER &hdr = image.hdr;
    PageLayout layout{};
    layout.lineLength = line_length(hdr);
    int64_t decoded = layout.lineLength > 0 ? layout.lineLength : 0;
    if (decoded > int64_t{image.lineBufSize}) decoded = image.lineBufSize;
    layout.decoded = static_cast<int32_t>(decoded);
    layout.bytesPerLine = hdr.bytesPerLine;
    layout.planes = hdr.nPlanes;
    layout.width = int32_t{hdr.xmax} - int32_t{hdr.xmin} + 1;
    layout.conversion = choose_conversion(hdr);
    return layout;
}

// ---- run-length decoding and skipping ----

// Stores a run of `count` (at most 63) copies of `value` with a few
// overlapping wide stores that write exactly the run's bytes: a library
// memset costs more than the store itself for runs this short.
inline void fill_run(uint8_t *pos, uint8_t value, uint32_t count) {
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

// Decoding and skipping take the stream one byte per getc and work out with
// masks, not branches, whether a byte starts a run, is a run's value or
// stands for itself: in photographs the kind of each packet is unpredictable,
// and a mispredicted branch costs more than the host call. The calls are the
// same as packet by packet: one per one-byte packet, two per two-byte packet.
struct PacketState {
    uint32_t yield =
        1;  // what the next value byte stands for: 1, or the count of the run just begun
    uint32_t inRun = 0;  // all ones while a run's value byte is due
};

// Takes one byte of the stream; returns how many bytes of the line it stands
// for: 0 for a run's first byte, the run's count for its value byte, 1 for a
// plain byte.
inline uint32_t take_byte(PacketState &state, uint32_t byte) {
    const uint32_t runStarts =
        ((byte + 0x40) >> 8) & ~state.inRun;  // both top bits set, no value due
    const uint32_t count = state.yield & (runStarts - 1);
    state.yield = runStarts != 0 ? (byte & 0x3F) : 1;
    state.inRun = 0 - runStarts;
    return count;
}

// Decodes one scan line into `line`; false when the data ends first.
bool decode_line(GetcProc getc, TSFLFILE file, uint8_t *line, int32_t length) {
    uint8_t *pos = line;
    uint8_t *const end = line + length;
    PacketState state;
    // While more than 63 bytes are left no count needs cutting. A byte that
    // stands for no bytes (a run's first byte, the value of a run of 0) is
    // stored at the fill position without moving it; a later byte overwrites it.
    uint8_t *const roomy = length > 63 ? end - 63 : line;
    while (pos < roomy) {
        const int32_t next = getc(file);
        if (next < 0) return false;
        const uint32_t byte = static_cast<uint32_t>(next) & 0xFF;
        const uint32_t count = take_byte(state, byte);
        if (count > 1)
            fill_run(pos, static_cast<uint8_t>(byte), count);
        else
            *pos = static_cast<uint8_t>(byte);
        pos += count;
    }
    // The line's last bytes, cut at its end: at least one packet, also when
    // the line is empty.
    do {
        const int32_t next = getc(file);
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
    // Only an empty line can end on a run's first byte; its value byte follows.
    return state.inRun == 0 || getc(file) >= 0;
}

// Skips `rows` scan lines by adding up packet counts; a run that reaches past
// a line's end is dropped there, as decoding drops it. False at the end of
// the data.
bool skip_rows(GetcProc getc, TSFLFILE file, int32_t lineLength, uint32_t rows) {
    for (uint32_t row = 0; row < rows; ++row) {
        int32_t sum = 0;
        PacketState state;
        do {
            const int32_t next = getc(file);
            if (next < 0) return false;
            sum += static_cast<int32_t>(take_byte(state, static_cast<uint32_t>(next) & 0xFF));
        } while (sum < lineLength);
        if (state.inRun != 0 && getc(file) < 0) return false;
    }
    return true;
}

// ---- conversions ----

// Byte `index` of the decoded line, 0 past its end.
inline uint8_t line_byte(const uint8_t *line, int32_t decoded, int64_t index) {
    return index >= 0 && index < decoded ? line[index] : 0;
}

// How many consecutive positions from `start` in plane `lastPlane` (the
// highest plane read) lie inside the decoded line.
int64_t positions_inside(const PageLayout &layout, int64_t start, int32_t lastPlane) {
    const int64_t first = int64_t{lastPlane} * layout.bytesPerLine + start;
    if (layout.bytesPerLine < 0 && lastPlane > 0) return 0;
    const int64_t inside = int64_t{layout.decoded} - first;
    return inside > 0 ? inside : 0;
}

void convert_copy(const PageLayout &layout, const uint8_t *line, int64_t start, uint8_t *dest,
                  int32_t rowSize) {
    int32_t count = rowSize < layout.bytesPerLine ? rowSize : layout.bytesPerLine;
    if (count <= 0) return;
    int64_t inside = layout.decoded - start;
    if (inside < 0) inside = 0;
    const auto copied = static_cast<int32_t>(inside < count ? inside : count);
    if (copied > 0) std::memcpy(dest, line + start, static_cast<size_t>(copied));
    if (copied < count) std::memset(dest + copied, 0, static_cast<size_t>(count - copied));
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

// Converts the first `groups` groups for the usual plane counts, unrolled;
// returns how many it converted (0 for other counts).
int64_t planar_whole_groups(int32_t planes, const uint8_t *source, int64_t bpl, uint8_t *dest,
                            int64_t groups) {
    switch (planes) {
        case 2:
            planar_groups<2>(source, bpl, dest, groups);
            return groups;
        case 3:
            planar_groups<3>(source, bpl, dest, groups);
            return groups;
        case 4:
            planar_groups<4>(source, bpl, dest, groups);
            return groups;
        default:
            return 0;
    }
}

void convert_planar(const PageLayout &layout, const uint8_t *line, int64_t start, uint8_t *dest,
                    int32_t rowSize) {
    const int32_t groups = (layout.width + 7) / 8;
    if (groups <= 0 || rowSize <= 0) return;
    const int32_t planes = layout.planes;
    const int64_t fit = (int64_t{rowSize} + 3) / 4;  // groups that start inside the row
    const int64_t total = groups < fit ? groups : fit;
    const int64_t inside = planes > 0 ? positions_inside(layout, start, planes - 1) : total;
    const int64_t fast = inside < total ? inside : total;
    const int64_t bpl = layout.bytesPerLine;

    uint8_t bytes[kPlanarMaxPlanes];
    uint8_t out[4];
    // Groups inside the decoded line that fit the row whole take the quick way.
    const int64_t whole = fast < rowSize / 4 ? fast : rowSize / 4;
    int64_t k = whole > 0 ? planar_whole_groups(planes, line + start, bpl, dest, whole) : 0;
    for (; k < fast; ++k) {
        for (int32_t p = 0; p < planes; ++p) bytes[p] = line[p * bpl + start + k];
        if (4 * k + 4 <= rowSize) {
            planar_group(bytes, planes, dest + 4 * k);
        } else {
            planar_group(bytes, planes, out);
            std::memcpy(dest + 4 * k, out, static_cast<size_t>(rowSize - 4 * k));
        }
    }
    for (; k < total; ++k) {
        for (int32_t p = 0; p < planes; ++p)
            bytes[p] = line_byte(line, layout.decoded, p * bpl + start + k);
        planar_group(bytes, planes, out);
        const int64_t room = rowSize - 4 * k;
        std::memcpy(dest + 4 * k, out, static_cast<size_t>(room < 4 ? room : 4));
    }
}

#if defined(__SSE2__)
// Sixteen pixels at once: the three planes' bytes interleaved into four
// vectors of four pixels blue, green, red, 0; each 64-bit half squeezed to
// six bytes and stored with an 8-byte store whose last two bytes the next
// store (or, after the last one, the next pixel) overwrites. Writes 50 bytes.
void rgb24_sixteen(const uint8_t *red, const uint8_t *green, const uint8_t *blue, uint8_t *dest) {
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

void convert_rgb24(const PageLayout &layout, const uint8_t *line, int64_t start, uint8_t *dest,
                   int32_t rowSize) {
    if (layout.width <= 0 || rowSize <= 0) return;
    const int64_t fit = (int64_t{rowSize} + 2) / 3;  // pixels that start inside the row
    const int64_t total = layout.width < fit ? layout.width : fit;
    const int64_t inside = positions_inside(layout, start, 2);
    int64_t fast = inside < total ? inside : total;
    if (fast > 0 && fast == total && 3 * total > rowSize)
        --fast;  // a cut last pixel goes the slow way
    const int64_t bpl = layout.bytesPerLine;

    int64_t j = 0;
    if (fast > 0) {
        const uint8_t *red = line + start;
        const uint8_t *green = red + bpl;
        const uint8_t *blue = green + bpl;
#if defined(__SSE2__)
        // A pixel after each block takes the block's two extra bytes.
        for (; j + 17 <= fast; j += 16) rgb24_sixteen(red + j, green + j, blue + j, dest + 3 * j);
#endif
        for (; j < fast; ++j) {
            dest[3 * j] = blue[j];
            dest[3 * j + 1] = green[j];
            dest[3 * j + 2] = red[j];
        }
    }
    for (; j < total; ++j) {
        const uint8_t pixel[3] = {line_byte(line, layout.decoded, 2 * bpl + start + j),
                                  line_byte(line, layout.decoded, bpl + start + j),
                                  line_byte(line, layout.decoded, start + j)};
        const int64_t room = rowSize - 3 * j;
        std::memcpy(dest + 3 * j, pixel, static_cast<size_t>(room < 3 ? room : 3));
    }
}

void convert_line(const PageLayout &layout, const uint8_t *line, int32_t offset, uint8_t *dest,
                  int32_t rowSize) {
    // The offset comes from an unsigned starting byte; a huge one only reads
    // bytes past the line, which count as 0.
    const int64_t start = static_cast<uint32_t>(offset);
    switch (layout.conversion) {
        case Conversion::Copy:
            convert_copy(layout, line, start, dest, rowSize);
            break;
        case Conversion::Planar:
            convert_planar(layout, line, start, dest, rowSize);
            break;
        case Conversion::Rgb24:
            convert_rgb24(layout, line, start, dest, rowSize);
            break;
        case Conversion::None:
            break;
    }
}

uint32_t decode_row_with(PCXIMAGE *image, const PageLayout &layout, uint8_t *destRow,
                         uint8_t *lineBuf, int32_t offset, int32_t rowSize) {
    if (!decode_line(image->io->getc, image->file, lineBuf, layout.decoded))
        return fail(ERR_EOF, ST_BADFILE);
    convert_line(layout, lineBuf, offset, destRow, rowSize);
    return ST_OK;
}

// ---- row reading ----

uint32_t start_byte_divisor(const PCXHEADER &hdr) {
    if (hdr.nPlanes == 4) return 4;
    if (hdr.nPlanes == 3) return hdr.bitsPerPixel == 8 ? 3 : 4;
    return 1;
}

uint32_t pixel_data_start(const PCXIMAGE &image) {
    return image.baseOffset + image.pageOffsets[image.curPage] + kPcxHeaderSize;
}

// Counts a delivered row and reports when more than `threshold` bytes are new.
void update_progress(STATUSINFO *progress, uint32_t stride) {
    progress->sinceReport += stride;
    if (progress->callback == nullptr || progress->sinceReport <= progress->threshold) return;
    uint64_t done = uint64_t{progress->doneBytes} + progress->sinceReport;
    if (done > progress->totalBytes) done = progress->totalBytes;
    progress->doneBytes = static_cast<uint32_t>(done);
    // A total of 0 bytes counts as complete.
    const uint32_t percent =
        progress->totalBytes != 0 ? static_cast<uint32_t>(done * 100 / progress->totalBytes) : 100;
    progress->callback(progress->context, percent, progress->tag);
    // A threshold of 0 reports after every row and keeps no remainder.
    progress->sinceReport =
        progress->threshold != 0 ? progress->sinceReport % progress->threshold : 0;
}

// ---- DIB header and colour table ----

struct DibFormat {
    uint16_t bitCount;
    uint32_t colours;
};

int32_t pixel_depth(const PCXHEADER &hdr) {
    return int32_t{hdr.bitsPerPixel} * int32_t{hdr.nPlanes};
}

DibFormat dib_format(int32_t depth) {
    if (depth == 1) return {1, 2};
    if (depth < 8) return {4, 16};
    if (depth < 24) return {8, 256};
    return {24, 0};
}

int32_t pels_per_metre(int16_t dpi) {
    return static_cast<int32_t>(static_cast<double>(dpi) * 39.37);
}

BITMAPINFOHEADER dib_header(const PCXHEADER &hdr, DibFormat format) {
    const int32_t width = int32_t{hdr.xmax} - int32_t{hdr.xmin} + 1;
    const int32_t height = int32_t{hdr.ymax} - int32_t{hdr.ymin} + 1;
    // Row bytes and image size in wrapping 32-bit arithmetic.
    const auto rowBits = static_cast<int32_t>(static_cast<uint32_t>(width) * format.bitCount + 31u);
    const int32_t rowWords = rowBits / 32;
    BITMAPINFOHEADER info{};
    info.biSize = sizeof(BITMAPINFOHEADER);
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = format.bitCount;
    info.biCompression = BI_RGB;
    info.biSizeImage = static_cast<uint32_t>(rowWords) * 4u * static_cast<uint32_t>(height);
    info.biXPelsPerMeter = pels_per_metre(hdr.hDpi);
    info.biYPelsPerMeter = pels_per_metre(hdr.vDpi);
    info.biClrUsed = format.colours;
    info.biClrImportant = 0;
    return info;
}

struct Rgb {
    uint8_t red, green, blue;
};

constexpr std::array<Rgb, 16> kFixedColours = {{
    {0, 0, 0},
    {84, 84, 255},
    {84, 255, 84},
    {84, 255, 255},
    {255, 84, 84},
    {255, 84, 255},
    {255, 255, 84},
    {255, 255, 255},
    {84, 84, 84},
    {0, 0, 168},
    {0, 168, 0},
    {0, 168, 168},
    {168, 0, 0},
    {168, 0, 168},
    {168, 168, 0},
    {168, 168, 168},
}};

void set_entry(RGBQUAD *table, uint32_t index, uint8_t red, uint8_t green, uint8_t blue) {
    table[index].rgbRed = red;
    table[index].rgbGreen = green;
    table[index].rgbBlue = blue;
}

void colours_from_triples(RGBQUAD *table, const uint8_t *triples, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        set_entry(table, i, triples[3 * i], triples[3 * i + 1], triples[3 * i + 2]);
}

void colours_from_colormap(RGBQUAD *table, const PCXHEADER &hdr, int32_t depth) {
    const uint32_t count = depth >= 4 ? 16u : 1u << depth;
    colours_from_triples(table, hdr.colormap, count);
}

enum class TrailerResult { Found, Absent, Stop };

// True when a one-byte read at the current position delivers the marker.
bool marker_follows(const IOPROCS *io, TSFLFILE file) {
    uint8_t marker = 0;
    return io->read(file, &marker, 1) == 1 && marker == kTrailerMarker;
}

// Looks for the 256-colour trailer: first where it belongs, 769 bytes before
// the page's end, then directly after the page's last row. Found leaves the
// stream at the 768 colour bytes.
TrailerResult find_trailer(PCXIMAGE *image) {
    const IOPROCS *io = image->io;
    const TSFLFILE file = image->file;
    const uint32_t pageStart = image->baseOffset + image->pageOffsets[image->curPage];
    const uint32_t probe = pageStart + image->pageSize - kTrailerBack;
    if (io->seek(file, static_cast<int32_t>(probe), kSeekStart) != kSeekFailed &&
        marker_follows(io, file))
        return TrailerResult::Found;

    if (io->seek(file, static_cast<int32_t>(pageStart + kPcxHeaderSize), kSeekStart) == kSeekFailed)
        return TrailerResult::Stop;
    const int32_t height = int32_t{image->hdr.ymax} - int32_t{image->hdr.ymin} + 1;
    const uint32_t rows = height > 0 ? static_cast<uint32_t>(height) : 0;  // no rows to skip
    if (!skip_rows(io->getc, file, line_length(image->hdr), rows)) {
        set_last_error(ERR_EOF);
        return TrailerResult::Stop;
    }
    return marker_follows(io, file) ? TrailerResult::Found : TrailerResult::Absent;
}

// Reads the trailer's colours; entries a short read did not deliver stay black.
void colours_from_trailer(RGBQUAD *table, PCXIMAGE *image) {
    std::array<uint8_t, kTrailerSize> triples{};
    image->io->read(image->file, triples.data(), kTrailerSize);
    colours_from_triples(table, triples.data(), 256);
}

}  // namespace

int32_t read_run(PCXIMAGE *image, uint8_t *value) {
    return next_run(image->io->getc, image->file, value);
}

uint32_t decode_row(PCXIMAGE *image, uint8_t *destRow, uint8_t *lineBuf, int32_t offset,
                    int32_t rowSize) {
    return decode_row_with(image, page_layout(*image), destRow, lineBuf, offset, rowSize);
}

void build_palette(uint8_t *block, PCXIMAGE *image) {
    const PCXHEADER &hdr = image->hdr;
    const int32_t depth = pixel_depth(hdr);
    if (depth > 8) return;
    auto *table = reinterpret_cast<RGBQUAD *>(block + sizeof(BITMAPINFOHEADER));
    if (depth == 1) {
        set_entry(table, 0, 0, 0, 0);
        set_entry(table, 1, 255, 255, 255);
        return;
    }
    if (hdr.version == 3 || hdr.version == 4) {
        for (uint32_t i = 0; i < kFixedColours.size(); ++i)
            set_entry(table, i, kFixedColours[i].red, kFixedColours[i].green,
                      kFixedColours[i].blue);
        return;
    }
    // A kept image has no stream to search: its colours come from the header.
    if (hdr.version == 5 && depth == 8 && image->file != 0) {
        const IOPROCS *io = image->io;
        // The search leaves the stream where it found it, in step with curRow.
        const uint32_t resume = io->seek(image->file, 0, kSeekCurrent);
        const TrailerResult result = find_trailer(image);
        if (result == TrailerResult::Found) colours_from_trailer(table, image);
        if (result == TrailerResult::Absent) colours_from_colormap(table, hdr, depth);
        io->seek(image->file, static_cast<int32_t>(resume), kSeekStart);
        return;
    }
    colours_from_colormap(table, hdr, depth);
}

extern "C" {

uint32_t TSFLset_row(TSFLIMAGE handle, uint32_t row) {
    trace(kTraceEntry, "\t%s-->set_row(%d,%d)", kSourceName, handle_value(handle),
          static_cast<int>(row));
    RecordLock lock(handle);
    PCXIMAGE *image = lock.get();
    if (image == nullptr) return fail(ERR_HANDLE, ST_BADHANDLE);
    if (image->file == 0) return fail(ERR_READ, ST_BADFILE);

    const IOPROCS *io = image->io;
    uint32_t skip = row - image->curRow;
    if (row == 0 || row < image->curRow || image->curRow == 0) {
        io->seek(image->file, static_cast<int32_t>(pixel_data_start(*image)), kSeekStart);
        skip = row;
    }
    if (!skip_rows(io->getc, image->file, line_length(image->hdr), skip))
        return fail(ERR_EOF, ST_BADFILE);
    image->curRow = row;
    return ST_OK;
}

uint32_t TSFLread_rows(TSFLIMAGE handle, void *buffer, uint32_t rows, uint32_t stride,
                       uint32_t startByte, STATUSINFO *progress) {
    const auto bufferAddress = reinterpret_cast<uintptr_t>(buffer);
    const auto progressAddress = reinterpret_cast<uintptr_t>(progress);
    trace(kTraceEntry, "\t%s-->%s(%d, %x:%x, %u, %u, %u, %x:%x)", kSourceName, "read_rows",
          handle_value(handle), static_cast<unsigned>((bufferAddress >> 16) & 0xFFFF),
          static_cast<unsigned>(bufferAddress & 0xFFFF), static_cast<unsigned>(rows),
          static_cast<unsigned>(stride), static_cast<unsigned>(startByte),
          static_cast<unsigned>((progressAddress >> 16) & 0xFFFF),
          static_cast<unsigned>(progressAddress & 0xFFFF));
    RecordLock lock(handle);
    PCXIMAGE *image = lock.get();
    if (image == nullptr) return fail(ERR_HANDLE, ST_BADHANDLE);
    if (buffer == nullptr && rows > 0) return ST_BADPTR;
    if (image->file == 0) return fail(ERR_READ, ST_BADFILE);

    const auto offset = static_cast<int32_t>(startByte / start_byte_divisor(image->hdr));
    auto *lineBuf =
        image->hLineBuf != nullptr ? static_cast<uint8_t *>(GlobalLock(image->hLineBuf)) : nullptr;
    if (lineBuf == nullptr) return fail(ERR_NOMEM, ST_NOMEM);

    image->curRow += rows;
    const PageLayout layout = page_layout(*image);
    const auto rowSize = static_cast<int32_t>(stride > 0x7FFFFFFFu ? 0x7FFFFFFFu : stride);
    // Bottom-up: the first row decoded goes to the buffer's last row.
    uint32_t status = ST_OK;
    for (uint32_t left = rows; left > 0 && status == ST_OK; --left) {
        uint8_t *dest = static_cast<uint8_t *>(buffer) + static_cast<size_t>(left - 1) * stride;
        status = decode_row_with(image, layout, dest, lineBuf, offset, rowSize);
        if (status == ST_OK && progress != nullptr) update_progress(progress, stride);
    }
    GlobalUnlock(image->hLineBuf);
    return status;
}

uint32_t TSFLbuildDIBhead(TSFLIMAGE handle, IMAGEDESC *desc) {
    trace(kTraceEntry, "\t%s-->buildDIBhead(%d)", kSourceName, handle_value(handle));
    RecordLock lock(handle);
    PCXIMAGE *image = lock.get();
    if (image == nullptr) return fail(ERR_HANDLE, ST_BADHANDLE);
    if (desc == nullptr) return ST_BADPTR;

    const DibFormat format = dib_format(pixel_depth(image->hdr));
    const BITMAPINFOHEADER info = dib_header(image->hdr, format);
    desc->width = info.biWidth;
    desc->height = info.biHeight;
    desc->reserved = 0;
    desc->pageCount = image->pageCount;

    HGLOBAL blockHandle =
        GlobalAlloc(kDibBlockFlags, sizeof(BITMAPINFOHEADER) + 4 * SIZE_T{format.colours});
    if (blockHandle == nullptr) return fail(ERR_NOMEM, ST_NOMEM);
    auto *block = static_cast<uint8_t *>(GlobalLock(blockHandle));
    if (block == nullptr) {
        GlobalFree(blockHandle);
        return fail(ERR_NOMEM, ST_NOMEM);
    }
    std::memcpy(block, &info, sizeof info);
    build_palette(block, image);
    desc->dibHeader = block;
    return ST_OK;
}

}  // extern "C"
