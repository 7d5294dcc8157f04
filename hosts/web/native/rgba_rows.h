// DIB rows straight to RGBA in one pass: the web package's pixel kernel
// (palette indices through per-page lookup tables, 24-bit BGR shuffled with
// WebAssembly SIMD when the build has it).
#ifndef TSPCX_WEB_RGBA_ROWS_H
#define TSPCX_WEB_RGBA_ROWS_H

#include <cstdint>
#include <cstring>

#ifdef __wasm_simd128__
#include <wasm_simd128.h>
#endif

// One page's lookups: the RGBA of each index, and for 1 and 4 bits the
// RGBA of every byte's 8 or 2 pixels, so that a byte becomes one copy.
struct RgbaExpansion {
    uint16_t bitCount;  // 1, 4, 8 or 24
    uint32_t width;
    uint32_t colours[256];          // RGBA in memory order, 255 alpha; black past the table's end
    uint32_t byteColours[256 * 8];  // 1 bit: 8 pixels a byte; 4 bits: 2 pixels a byte
};

namespace rgba_rows_detail {

inline void expand_bits(const RgbaExpansion &e, const uint8_t *row, uint8_t *out,
                        uint32_t perByte) {
    const uint32_t width = e.width;
    const uint32_t whole = width / perByte;
    for (uint32_t i = 0; i < whole; ++i, out += 4 * perByte) {
        std::memcpy(out, e.byteColours + perByte * row[i], 4 * perByte);
    }
    const uint32_t rest = width - whole * perByte;
    if (rest != 0) std::memcpy(out, e.byteColours + perByte * row[whole], 4 * rest);
}

inline void expand_indices(const RgbaExpansion &e, const uint8_t *row, uint8_t *out) {
    for (uint32_t x = 0; x < e.width; ++x, out += 4) {
        std::memcpy(out, &e.colours[row[x]], 4);
    }
}

inline void expand_bgr(uint32_t width, const uint8_t *row, uint8_t *out) {
    uint32_t x = 0;
#ifdef __wasm_simd128__
    // Four BGR pixels (12 of 16 bytes loaded) to four RGBA pixels.
    const v128_t order = wasm_i8x16_make(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const v128_t alpha = wasm_i32x4_splat(static_cast<int32_t>(0xFF000000u));
    for (; x + 16 <= width; x += 16, row += 48, out += 64) {
        for (int q = 0; q < 4; ++q) {
            v128_t bgr = wasm_v128_load(row + 12 * q);
            wasm_v128_store(out + 16 * q, wasm_v128_or(wasm_i8x16_swizzle(bgr, order), alpha));
        }
    }
#endif
    for (; x < width; ++x, row += 3, out += 4) {
        out[0] = row[2];
        out[1] = row[1];
        out[2] = row[0];
        out[3] = 255;
    }
}

}  // namespace rgba_rows_detail

// The lookups for a page of `bitCount` bits, `width` pixels a row, whose
// colour table is `rgba` (256 entries of red, green, blue, alpha).
inline void rgba_expansion(RgbaExpansion *e, uint16_t bitCount, uint32_t width,
                           const uint8_t *rgba) {
    e->bitCount = bitCount;
    e->width = width;
    std::memcpy(e->colours, rgba, sizeof e->colours);
    const uint32_t perByte = bitCount == 1 ? 8 : bitCount == 4 ? 2 : 0;
    const uint32_t bits = perByte == 0 ? 0 : 8 / perByte;
    for (uint32_t byte = 0; byte < 256 && perByte != 0; ++byte) {
        for (uint32_t i = 0; i < perByte; ++i) {
            const uint32_t index = (byte >> (8 - bits * (i + 1))) & ((1u << bits) - 1);
            e->byteColours[perByte * byte + i] = e->colours[index];
        }
    }
}

// Writes the `width` pixels of the DIB row `row` as RGBA to `out`. A 24-bit
// row may be read up to 4 bytes past its last pixel (the caller's slack).
inline void expand_row_rgba(const RgbaExpansion &e, const uint8_t *row, uint8_t *out) {
    switch (e.bitCount) {
        case 1:
            rgba_rows_detail::expand_bits(e, row, out, 8);
            break;
        case 4:
            rgba_rows_detail::expand_bits(e, row, out, 2);
            break;
        case 8:
            rgba_rows_detail::expand_indices(e, row, out);
            break;
        case 24:
            rgba_rows_detail::expand_bgr(e.width, row, out);
            break;
        default:
            // read_dib_header refuses every other depth; nothing is written.
            break;
    }
}

#endif
