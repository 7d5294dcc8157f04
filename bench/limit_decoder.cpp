#include "limit_decoder.h"

#include <array>
#include <cstring>

namespace bench {

namespace {

int32_t le16(const uint8_t *at) { return static_cast<int16_t>(at[0] | (at[1] << 8)); }

bool decode_line(const uint8_t *&src, const uint8_t *end, uint8_t *line, int32_t length) {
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
        int32_t count = first & 0x3F;
        if (count == 1) {
            *pos++ = value;
            continue;
        }
        const auto left = static_cast<int32_t>(stop - pos);
        if (count > left) count = left;
        std::memset(pos, value, static_cast<size_t>(count));
        pos += count;
    } while (pos < stop);
    src = in;
    return true;
}

constexpr std::array<uint16_t, 16> make_spread() {
    std::array<uint16_t, 16> table{};
    for (uint32_t v = 0; v < 16; ++v)
        table[v] = static_cast<uint16_t>(((v & 1) ? 0x0100 : 0) | ((v & 2) ? 0x1000 : 0) | ((v & 4) ? 0x0001 : 0) |
                                         ((v & 8) ? 0x0010 : 0));
    return table;
}
constexpr std::array<uint16_t, 16> kSpread = make_spread();

void planar_row(const LimitPage &page, const uint8_t *__restrict line, uint8_t *__restrict dest) {
    const int32_t groups = (page.width + 7) / 8;
    const int32_t bpl = page.bytesPerLine;
    for (int32_t k = 0; k < groups; ++k) {
        uint32_t high = 0;
        uint32_t low = 0;
        for (int32_t p = page.planes - 1; p >= 0; --p) {
            const uint8_t b = line[p * bpl + k];
            high = (high << 1) | kSpread[b >> 4];
            low = (low << 1) | kSpread[b & 0x0F];
        }
        const uint32_t word = (high & 0xFFFF) | (low << 16);
        std::memcpy(dest + 4 * k, &word, 4);
    }
}

void rgb_row(const LimitPage &page, const uint8_t *__restrict line, uint8_t *__restrict dest) {
    const uint8_t *red = line;
    const uint8_t *green = line + page.bytesPerLine;
    const uint8_t *blue = green + page.bytesPerLine;
    for (int32_t j = 0; j < page.width; ++j) {
        dest[3 * j] = blue[j];
        dest[3 * j + 1] = green[j];
        dest[3 * j + 2] = red[j];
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

bool limit_decode(const LimitPage &page, const uint8_t *data, const uint8_t *end, uint8_t *line, uint8_t *dib) {
    const int32_t length = page.bytesPerLine * page.planes;
    const size_t copy = page.stride < static_cast<uint32_t>(page.bytesPerLine) ? page.stride
                                                                               : static_cast<size_t>(page.bytesPerLine);
    for (int32_t y = 0; y < page.height; ++y) {
        if (!decode_line(data, end, line, length)) return false;
        uint8_t *dest = dib + static_cast<size_t>(page.height - 1 - y) * page.stride;
        if (page.planes == 1)
            std::memcpy(dest, line, copy);
        else if (page.planes * page.bitsPerPixel < 24)
            planar_row(page, line, dest);
        else
            rgb_row(page, line, dest);
    }
    return true;
}

const uint8_t *limit_skip(const LimitPage &page, const uint8_t *data, const uint8_t *end, uint32_t rows) {
    const int32_t length = page.bytesPerLine * page.planes;
    for (uint32_t row = 0; row < rows; ++row) {
        int32_t sum = 0;
        do {
            if (data == end) return nullptr;
            const uint8_t first = *data++;
            if (first < 0xC0) {
                ++sum;
                continue;
            }
            if (data == end) return nullptr;
            ++data;
            sum += first & 0x3F;
        } while (sum < length);
    }
    return data;
}

}  // namespace bench
