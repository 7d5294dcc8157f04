#include "limit_decoder.h"

#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bench {

namespace {

int32_t le16(const uint8_t *at) { return static_cast<int16_t>(at[0] | (at[1] << 8)); }

// ---- run-length decoding ----

// Stores a run of at most 63 bytes with a few overlapping wide stores, as
// the filter does.
inline void fill(uint8_t *pos, uint8_t value, uint32_t count) {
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

bool decode_line_packets(const uint8_t *&src, const uint8_t *end, uint8_t *line, int32_t length) {
    uint8_t *pos = line;
    uint8_t *const stop = line + length;
    const uint8_t *in = src;
    do {
        if (in == end) return false;
        const uint8_t first = *in++;
        if (first < 0xC0) {
            *pos++ = first;
            continue;
        }
        if (in == end) return false;
        const uint8_t value = *in++;
        uint32_t count = first & 0x3Fu;
        const auto left = static_cast<uint32_t>(stop - pos);
        if (count > left) count = left;
        if (count == 1)
            *pos = value;
        else
            fill(pos, value, count);
        pos += count;
    } while (pos < stop);
    src = in;
    return true;
}

// One byte at a time, as the filter takes them, with the packet kind worked
// out with masks: the read position moves by one whatever the data.
struct ByteState {
    uint32_t yield = 1;
    uint32_t inRun = 0;
};

inline uint32_t take_byte(ByteState &state, uint32_t byte) {
    const uint32_t runStarts = ((byte + 0x40) >> 8) & ~state.inRun;
    const uint32_t count = state.yield & (runStarts - 1);
    state.yield = runStarts != 0 ? (byte & 0x3F) : 1;
    state.inRun = 0 - runStarts;
    return count;
}

bool decode_line_bytewise(const uint8_t *&src, const uint8_t *end, uint8_t *line, int32_t length) {
    uint8_t *pos = line;
    uint8_t *const stop = line + length;
    const uint8_t *in = src;
    ByteState state;
    uint8_t *const roomy = length > 63 ? stop - 63 : line;
    while (pos < roomy) {
        if (in == end) return false;
        const uint32_t byte = *in++;
        const uint32_t count = take_byte(state, byte);
        if (count > 1)
            fill(pos, static_cast<uint8_t>(byte), count);
        else
            *pos = static_cast<uint8_t>(byte);
        pos += count;
    }
    do {
        if (in == end) return false;
        const uint32_t byte = *in++;
        uint32_t count = take_byte(state, byte);
        const auto left = static_cast<uint32_t>(stop - pos);
        if (count > left) count = left;
        if (count > 1)
            fill(pos, static_cast<uint8_t>(byte), count);
        else if (left != 0)
            *pos = static_cast<uint8_t>(byte);
        pos += count;
    } while (pos < stop);
    src = in;
    return true;
}

const uint8_t *skip_line_bytewise(const uint8_t *in, const uint8_t *end, int32_t length) {
    int32_t sum = 0;
    ByteState state;
    do {
        if (in == end) return nullptr;
        sum += static_cast<int32_t>(take_byte(state, *in++));
    } while (sum < length);
    return in;
}

const uint8_t *skip_line_packets(const uint8_t *in, const uint8_t *end, int32_t length) {
    int32_t sum = 0;
    do {
        if (in == end) return nullptr;
        const uint8_t first = *in++;
        if (first < 0xC0) {
            ++sum;
            continue;
        }
        if (in == end) return nullptr;
        ++in;
        sum += first & 0x3F;
    } while (sum < length);
    return in;
}

// ---- conversions, as tight as the filter's ----

constexpr std::array<uint32_t, 256> make_spread() {
    std::array<uint32_t, 16> half{};
    for (uint32_t v = 0; v < 16; ++v)
        half[v] = ((v & 1) ? 0x0100 : 0) | ((v & 2) ? 0x1000 : 0) | ((v & 4) ? 0x0001 : 0) |
                  ((v & 8) ? 0x0010 : 0);
    std::array<uint32_t, 256> table{};
    for (uint32_t b = 0; b < 256; ++b) table[b] = half[b >> 4] | (half[b & 0x0F] << 16);
    return table;
}
constexpr std::array<uint32_t, 256> kSpread = make_spread();

template <int32_t Planes>
void planar_row(const LimitPage &page, const uint8_t *__restrict line, uint8_t *__restrict dest) {
    const int32_t groups = (page.width + 7) / 8;
    const int32_t bpl = page.bytesPerLine;
    for (int32_t k = 0; k < groups; ++k) {
        uint32_t both = 0;
        for (int32_t p = Planes - 1; p >= 0; --p) both = (both << 1) | kSpread[line[p * bpl + k]];
        std::memcpy(dest + 4 * k, &both, 4);
    }
}

#if defined(__SSE2__)
// Sixteen pixels with SSE2, as the filter converts them; writes two bytes
// past the sixteenth pixel, which the next pixel overwrites.
void rgb_sixteen(const uint8_t *red, const uint8_t *green, const uint8_t *blue, uint8_t *dest) {
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i *>(red));
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i *>(green));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(blue));
    const __m128i zero = _mm_setzero_si128();
    const __m128i bgLow = _mm_unpacklo_epi8(b, g);
    const __m128i bgHigh = _mm_unpackhi_epi8(b, g);
    const __m128i rLow = _mm_unpacklo_epi8(r, zero);
    const __m128i rHigh = _mm_unpackhi_epi8(r, zero);
    const __m128i quads[4] = {_mm_unpacklo_epi16(bgLow, rLow), _mm_unpackhi_epi16(bgLow, rLow),
                              _mm_unpacklo_epi16(bgHigh, rHigh), _mm_unpackhi_epi16(bgHigh, rHigh)};
    const __m128i first = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
    for (int i = 0; i < 4; ++i) {
        const __m128i pairs = _mm_or_si128(_mm_and_si128(quads[i], first),
                                           _mm_srli_epi64(_mm_andnot_si128(first, quads[i]), 8));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dest + 12 * i), pairs);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dest + 12 * i + 6),
                         _mm_unpackhi_epi64(pairs, pairs));
    }
}
#endif

void rgb_row(const LimitPage &page, const uint8_t *__restrict line, uint8_t *__restrict dest) {
    const uint8_t *red = line;
    const uint8_t *green = line + page.bytesPerLine;
    const uint8_t *blue = green + page.bytesPerLine;
    int32_t j = 0;
#if defined(__SSE2__)
    for (; j + 17 <= page.width; j += 16) rgb_sixteen(red + j, green + j, blue + j, dest + 3 * j);
#endif
    for (; j < page.width; ++j) {
        dest[3 * j] = blue[j];
        dest[3 * j + 1] = green[j];
        dest[3 * j + 2] = red[j];
    }
}

void convert_row(const LimitPage &page, const uint8_t *line, uint8_t *dest) {
    if (page.planes == 1) {
        std::memcpy(dest, line,
                    page.stride < static_cast<uint32_t>(page.bytesPerLine)
                        ? page.stride
                        : static_cast<size_t>(page.bytesPerLine));
    } else if (page.planes * page.bitsPerPixel >= 24) {
        rgb_row(page, line, dest);
    } else if (page.planes == 4) {
        planar_row<4>(page, line, dest);
    } else if (page.planes == 3) {
        planar_row<3>(page, line, dest);
    } else {
        planar_row<2>(page, line, dest);
    }
}

}  // namespace

LimitPage limit_page(const uint8_t *header, uint32_t dibStride) {
    LimitPage page{};
    page.width = le16(header + 8) - le16(header + 4) + 1;
    page.height = le16(header + 10) - le16(header + 6) + 1;
    page.bitsPerPixel = header[3];
    page.planes = header[65];
    page.bytesPerLine = le16(header + 66);
    page.stride = dibStride;
    return page;
}

bool limit_decode(LimitStyle style, const LimitPage &page, const uint8_t *data, const uint8_t *end,
                  uint8_t *line, uint8_t *dib) {
    const int32_t length = page.bytesPerLine * page.planes;
    const auto decode = style == LimitStyle::Packets ? decode_line_packets : decode_line_bytewise;
    for (int32_t y = 0; y < page.height; ++y) {
        if (!decode(data, end, line, length)) return false;
        convert_row(page, line, dib + static_cast<size_t>(page.height - 1 - y) * page.stride);
    }
    return true;
}

const uint8_t *limit_skip(LimitStyle style, const LimitPage &page, const uint8_t *data,
                          const uint8_t *end, uint32_t rows) {
    const int32_t length = page.bytesPerLine * page.planes;
    const auto skip = style == LimitStyle::Packets ? skip_line_packets : skip_line_bytewise;
    for (uint32_t row = 0; row < rows && data != nullptr; ++row) data = skip(data, end, length);
    return data;
}

}  // namespace bench
