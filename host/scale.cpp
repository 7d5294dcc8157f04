// Box-filtered downscaling, one page row at a time (scale.h).
#include "scale.h"

#include <algorithm>
#include <cstring>

namespace {

// Where output step `index` of `size` begins on a page side of `page` pixels.
uint32_t box_edge(uint32_t index, uint32_t page, uint32_t size) {
    // The product is taken in 64 bits because index times page can pass 32. An index equal to
    // `size` gives `page` exactly, so neighbouring boxes share an edge and cover the side without
    // gap or overlap: a side of 10 in 4 steps has edges 0, 2, 5, 7, 10.
    return static_cast<uint32_t>(static_cast<uint64_t>(index) * page / size);
}

uint32_t ones_in_word(uint64_t word) { return static_cast<uint32_t>(__builtin_popcountll(word)); }

// The 1 bits among pixels [begin, end) of a 1-bit row (the first pixel in
// the top bit of the first byte); begin < end.
uint64_t ones_between(const uint8_t *row, uint32_t begin, uint32_t end) {
    uint32_t first = begin / 8;
    uint32_t last = (end - 1) / 8;
    // `head` drops the pixels before `begin`, `tail` those from `end` on. For [3, 13) they are
    // 0x1F on byte 0 and 0xF8 on byte 1, five pixels each.
    auto head = static_cast<uint8_t>(0xFFu >> (begin % 8));
    auto tail = static_cast<uint8_t>(0xFFu << (7 - (end - 1) % 8));
    // A range within one byte needs both masks at once; counted separately, that byte would be
    // added twice.
    if (first == last) {
        return ones_in_word(row[first] & head & tail);
    }
    uint64_t ones = ones_in_word(row[first] & head) + ones_in_word(row[last] & tail);
    uint32_t byte = first + 1;
    // Whole bytes strictly between the two masked ones, eight at a time; memcpy allows any
    // alignment, and byte order does not change a count of bits.
    for (; byte + 8 <= last; byte += 8) {
        uint64_t word;
        std::memcpy(&word, row + byte, sizeof word);
        ones += ones_in_word(word);
    }
    for (; byte < last; ++byte) {
        ones += ones_in_word(row[byte]);
    }
    return ones;
}

// Keeps one count per output column, not three sums; finish_row brings in the two colours.
void add_bilevel_row(BoxScale *scale, const uint8_t *row) {
    for (uint32_t x = 0; x < scale->width; ++x) {
        scale->sums[x] += ones_between(row, scale->columnStarts[x], scale->columnStarts[x + 1]);
    }
}

// The index of pixel `column` of a row of palette indices.
uint32_t index_at(const uint8_t *row, uint16_t bitCount, uint32_t column) {
    if (bitCount == 8) {
        return row[column];
    }
    // Two 4-bit pixels share a byte, the left one in the high half: column 5 is the low half of
    // byte 2.
    uint32_t pair = row[column / 2];
    return column % 2 == 0 ? pair >> 4 : pair & 0x0Fu;
}

void add_palette_row(BoxScale *scale, const uint8_t *row) {
    const uint8_t *colours = scale->colours.colours;
    uint64_t *sums = scale->sums.data();
    for (uint32_t x = 0; x < scale->width; ++x, sums += 3) {
        uint64_t red = 0, green = 0, blue = 0;
        for (uint32_t column = scale->columnStarts[x]; column < scale->columnStarts[x + 1];
             ++column) {
            const uint8_t *colour = colours + 3 * index_at(row, scale->colours.bitCount, column);
            red += colour[0];
            green += colour[1];
            blue += colour[2];
        }
        sums[0] += red;
        sums[1] += green;
        sums[2] += blue;
    }
}

void add_rgb_row(BoxScale *scale, const uint8_t *row) {
    uint64_t *sums = scale->sums.data();
    for (uint32_t x = 0; x < scale->width; ++x, sums += 3) {
        uint64_t red = 0, green = 0, blue = 0;
        // Widened before the multiplication so that the byte offset is not computed in 32 bits.
        const uint8_t *pixel = row + static_cast<size_t>(scale->columnStarts[x]) * 3;
        const uint8_t *end = row + static_cast<size_t>(scale->columnStarts[x + 1]) * 3;
        for (; pixel < end; pixel += 3) {  // a DIB's 24-bit pixels are blue, green, red
            blue += pixel[0];
            green += pixel[1];
            red += pixel[2];
        }
        sums[0] += red;
        sums[1] += green;
        sums[2] += blue;
    }
}

uint8_t rounded_mean(uint64_t sum, uint64_t count) {
    // Adding half the count first rounds to nearest: sum 7 over 2 pixels gives 4. `count` must not
    // be 0; a sum of at most 255 per pixel keeps the result within a byte.
    return static_cast<uint8_t>((sum + count / 2) / count);
}

// Writes the finished output row of `rows` page rows and clears the sums.
void finish_row(BoxScale *scale, uint32_t rows, uint8_t *rgb) {
    const uint8_t *paper = scale->colours.colours;  // a 1-bit page's colours 0 and 1
    const uint8_t *ink = scale->colours.colours + 3;
    for (uint32_t x = 0; x < scale->width; ++x, rgb += 3) {
        // Worked out per column because box widths differ when the sides do not divide evenly.
        uint64_t count =
            static_cast<uint64_t>(scale->columnStarts[x + 1] - scale->columnStarts[x]) * rows;
        if (scale->colours.bitCount == 1) {
            uint64_t ones = scale->sums[x];
            for (int channel = 0; channel < 3; ++channel) {
                // With 3 ones among 4 pixels, ink 0 and paper 255, this is (255 + 2) / 4 = 64.
                rgb[channel] =
                    rounded_mean(ones * ink[channel] + (count - ones) * paper[channel], count);
            }
        } else {
            for (size_t channel = 0; channel < 3; ++channel) {
                rgb[channel] = rounded_mean(scale->sums[3 * size_t{x} + channel], count);
            }
        }
    }
    std::fill(scale->sums.begin(), scale->sums.end(), 0);
}

}  // namespace

bool box_scale_shrinks(uint32_t pageWidth, uint32_t pageHeight, uint32_t width, uint32_t height) {
    // Sides no larger than the page's give each box at least one pixel, which ones_between and the
    // division in rounded_mean rely on.
    return width > 0 && height > 0 && width <= pageWidth && height <= pageHeight &&
           (width < pageWidth || height < pageHeight);
}

BoxScale box_scale_new(const DibImage &dib, uint32_t width, uint32_t height) {
    BoxScale scale;
    scale.colours = rgb_expansion(dib);
    scale.pageHeight = static_cast<uint32_t>(dib.height);
    scale.width = width;
    scale.height = height;
    // The extra last entry is the page width, so that the last column also finds its end at x + 1.
    scale.columnStarts.resize(size_t{width} + 1);
    for (uint32_t x = 0; x <= width; ++x) {
        scale.columnStarts[x] = box_edge(x, scale.colours.width, width);
    }
    scale.sums.assign(dib.bitCount == 1 ? width : size_t{width} * 3, 0);
    scale.pageRow = 0;
    scale.row = 0;
    return scale;
}

bool box_scale_add_row(BoxScale *scale, const uint8_t *row, uint8_t *rgb) {
    switch (scale->colours.bitCount) {
        case 1:
            add_bilevel_row(scale, row);
            break;
        case 4:
        case 8:
            add_palette_row(scale, row);
            break;
        default:
            add_rgb_row(scale, row);
            break;
    }
    ++scale->pageRow;
    // Ten page rows made into 4 finish output rows after page rows 2, 5, 7 and 10. A box has at
    // least one row, so one call finishes at most one output row; until then `rgb` is left
    // untouched.
    uint32_t rowEnd = box_edge(scale->row + 1, scale->pageHeight, scale->height);
    if (scale->pageRow < rowEnd) {
        return false;
    }
    // Both edges come from `row`, so it moves on only after this call.
    finish_row(scale, rowEnd - box_edge(scale->row, scale->pageHeight, scale->height), rgb);
    ++scale->row;
    return true;
}
