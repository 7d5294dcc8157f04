// Palette expansion, channel order and unpacked indices, one row at a time.
#include "pixels.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "palette.h"

namespace {

inline void put_colour(const RgbExpansion &expansion, uint32_t index, uint8_t *out) {
    std::memcpy(out, expansion.colours + 3 * index, 3);
}

// The eight pixels of a 1-bit byte, one a byte from the top bit on, and the
// two of a 4-bit byte, high nibble first: one store a source byte.
struct UnpackTables {
    uint64_t eight[256];
    uint16_t two[256];
};

UnpackTables make_unpack_tables() {
    UnpackTables tables{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint8_t pixels[8];
        for (int bit = 0; bit < 8; ++bit) pixels[bit] = (byte >> (7 - bit)) & 1u;
        std::memcpy(&tables.eight[byte], pixels, 8);
        const uint8_t pair[2] = {static_cast<uint8_t>(byte >> 4), static_cast<uint8_t>(byte & 15u)};
        std::memcpy(&tables.two[byte], pair, 2);
    }
    return tables;
}

// The DIB rows one filter call decodes in read_pixel_rows: a buffer that
// stays in the second-level cache while its rows are converted.
constexpr size_t kPixelChunkBytes = 128u << 10;

const UnpackTables &unpack_tables() {
    static const UnpackTables tables = make_unpack_tables();
    return tables;
}

}  // namespace

RgbExpansion rgb_expansion(const DibImage &dib) {
    RgbExpansion expansion;
    std::memset(&expansion, 0, sizeof expansion);
    expansion.bitCount = dib.bitCount;
    expansion.width = dib.width > 0 ? static_cast<uint32_t>(dib.width) : 0;
    Palette palette = palette_of(dib);
    static_assert(sizeof expansion.colours == sizeof palette.rgb, "one RGB triple an entry");
    std::memcpy(expansion.colours, palette.rgb, sizeof expansion.colours);
    return expansion;
}

void expand_row_rgb(const RgbExpansion &expansion, const uint8_t *row, uint8_t *rgb) {
    uint32_t width = expansion.width;
    switch (expansion.bitCount) {
        case 1: {
            uint32_t x = 0;
            for (; x + 8 <= width; x += 8) {
                uint32_t bits = row[x / 8];
                for (int bit = 7; bit >= 0; --bit, rgb += 3) {
                    put_colour(expansion, (bits >> bit) & 1u, rgb);
                }
            }
            for (; x < width; ++x, rgb += 3) {
                put_colour(expansion, (row[x / 8] >> (7 - x % 8)) & 1u, rgb);
            }
            break;
        }
        case 4:
            for (uint32_t x = 0; x < width; ++x, rgb += 3) {
                uint32_t pair = row[x / 2];
                put_colour(expansion, x % 2 == 0 ? pair >> 4 : pair & 0x0Fu, rgb);
            }
            break;
        case 8:
            for (uint32_t x = 0; x < width; ++x, rgb += 3) {
                put_colour(expansion, row[x], rgb);
            }
            break;
        case 24:
            // A pixel a word: B G R and the next pixel's first byte loaded,
            // swapped to R G B and stored whole, the fourth byte written
            // over by the next pixel; the last pixel byte by byte, so that
            // nothing past either row is read or written (little-endian, as
            // every build of the host layer is).
            for (uint32_t x = 0; x + 1 < width; ++x, rgb += 3, row += 3) {
                uint32_t bgr;
                std::memcpy(&bgr, row, sizeof bgr);
                uint32_t rgbWord = __builtin_bswap32(bgr) >> 8;
                std::memcpy(rgb, &rgbWord, sizeof rgbWord);
            }
            if (width > 0) {
                rgb[0] = row[2];
                rgb[1] = row[1];
                rgb[2] = row[0];
            }
            break;
        default:
            // read_dib_header refuses every other depth; nothing is written.
            break;
    }
}

void expand_row_indices(uint16_t bitCount, uint32_t width, const uint8_t *row, uint8_t *indices) {
    const UnpackTables &tables = unpack_tables();
    switch (bitCount) {
        case 1: {
            uint32_t x = 0;
            for (; x + 8 <= width; x += 8) std::memcpy(indices + x, &tables.eight[row[x / 8]], 8);
            for (; x < width; ++x) indices[x] = (row[x / 8] >> (7 - x % 8)) & 1u;
            break;
        }
        case 4: {
            uint32_t x = 0;
            for (; x + 2 <= width; x += 2) std::memcpy(indices + x, &tables.two[row[x / 2]], 2);
            if (x < width) indices[x] = row[x / 2] >> 4;
            break;
        }
        case 8:
            std::memcpy(indices, row, width);
            break;
        default:
            // Only palette depths have indices; nothing is written.
            break;
    }
}

PixelRows pixel_rows(uint16_t bitCount, uint32_t width, const uint8_t *colours) {
    PixelRows pixels;
    std::memset(&pixels, 0, sizeof pixels);
    pixels.expansion.bitCount = bitCount;
    pixels.expansion.width = width;
    pixels.rgb = bitCount == 24 || colours != nullptr;
    if (colours != nullptr) {
        std::memcpy(pixels.expansion.colours, colours, sizeof pixels.expansion.colours);
    }
    return pixels;
}

uint32_t read_pixel_rows(PFN_TSFLread_rows readRows, TSFLIMAGE image, const PixelRows &pixels,
                         uint32_t rows, uint8_t *out, uint64_t outStride) {
    const RgbExpansion &expansion = pixels.expansion;
    // A row and the array fit in the address space, so sizes are size_t.
    const auto stride =
        static_cast<size_t>((uint64_t{expansion.width} * expansion.bitCount + 31) / 32 * 4);
    const auto rowStride = static_cast<size_t>(outStride);
    const size_t perChunk = std::max<size_t>(1, kPixelChunkBytes / std::max<size_t>(1, stride));
    std::vector<uint8_t> chunk;
    for (uint32_t done = 0; done < rows;) {
        const auto count = static_cast<uint32_t>(std::min<size_t>(perChunk, rows - done));
        chunk.assign(count * stride, 0);
        uint32_t status =
            readRows(image, chunk.data(), count, static_cast<uint32_t>(stride), 0, nullptr);
        if (status != ST_OK) return status;
        // The filter's rows are bottom-up: the chunk's first row is its last.
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t *row = chunk.data() + (count - 1 - i) * stride;
            uint8_t *target = out + (done + i) * rowStride;
            if (pixels.rgb) {
                expand_row_rgb(expansion, row, target);
            } else {
                expand_row_indices(expansion.bitCount, expansion.width, row, target);
            }
        }
        done += count;
    }
    return ST_OK;
}
