// libFuzzer target over the WIC decoder's logic that needs no COM
// (hosts/wic/frame_logic.h), natively: the input as the decoder's stream,
// every page opened as GetFrame opens it, each frame's size, pixel format,
// resolution and palette, and CopyPixels' checks and row copy with
// rectangles, strides and buffers of the input's choosing, into a buffer of
// exactly the size it is told. Whatever the bytes: every failure is one the
// frame reports, a copy is allowed only where it fits the buffer, no byte
// outside the rectangle's rows changes, and the rows are the host layer's
// reading of the page. The COM shell is replayed under Wine (tests/wic).
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bands.h"
#include "choices.h"
#include "frame_logic.h"
#include "host_fuzz.h"
#include "palette.h"

namespace {

// The most bytes a copy's buffer takes, and the pixel bytes the copies and
// their yardstick read per input: a DCX may list one page a thousand times.
constexpr uint32_t kMaxBufferBytes = 8u << 20;
constexpr uint64_t kPixelBudget = 32u << 20;

// The byte CopyPixels must leave alone outside the rectangle's rows.
constexpr uint8_t kUntouched = 0xA5;

// The page as the host layer reads it whole, rows top-down; empty when the
// filter did not deliver every row.
std::vector<uint8_t> reference_rows(const FilterApi &api, FuzzBytes *bytes, int32_t page) {
    OpenImage image{};
    std::string error;
    std::vector<uint8_t> rows;
    if (open_stream_page(api, fuzz_bytes_read_at, bytes, bytes->size, page, &image, &error) !=
        OpenFailure::None) {
        return rows;
    }
    PageBands bands = page_bands(image.dib, 1u << 20);
    std::vector<uint8_t> band(static_cast<size_t>(bands.stride) * bands.rowsPerBand);
    rows.resize(static_cast<size_t>(bands.stride) * bands.height);
    bool read = start_at_row(api, image, 0) == ST_OK;
    for (uint32_t first = 0; read && first < bands.height; first += bands.rowsPerBand) {
        uint32_t count = band_rows(bands, first);
        read = read_band(api, image, bands, band.data(), count, nullptr) == ST_OK;
        for (uint32_t i = 0; read && i < count; ++i) {
            std::memcpy(&rows[static_cast<size_t>(first + i) * bands.stride],
                        band_row(bands, band.data(), count, i), bands.stride);
        }
    }
    if (!read) rows.clear();
    image_close(api, &image);
    return rows;
}

// Bit `index` of a row, the first pixel's highest bit first.
unsigned bit_at(const uint8_t *row, uint64_t index) {
    return row[index / 8] >> (7 - index % 8) & 1u;
}

// Whether `bits` bits of `copied` are those of `row` from bit `start` on:
// whole bytes at a time, then the last bits one by one.
bool same_bits(const uint8_t *row, uint64_t start, const uint8_t *copied, uint64_t bits) {
    const uint8_t *from = row + start / 8;
    unsigned left = static_cast<unsigned>(start % 8);
    size_t bytes = static_cast<size_t>(bits / 8);
    if (left == 0) {
        if (std::memcmp(from, copied, bytes) != 0) return false;
    } else {
        for (size_t i = 0; i < bytes; ++i) {
            auto expected = static_cast<uint8_t>(from[i] << left | from[i + 1] >> (8 - left));
            if (copied[i] != expected) return false;
        }
    }
    for (uint64_t i = bytes * 8; i < bits; ++i) {
        if (bit_at(row, start + i) != bit_at(copied, i)) return false;
    }
    return true;
}

// Whether the `count` bytes at `bytes` are all kUntouched.
bool untouched(const uint8_t *bytes, uint64_t count) {
    static const std::vector<uint8_t> block(1u << 16, kUntouched);
    for (uint64_t done = 0; done < count; done += block.size()) {
        size_t part =
            static_cast<size_t>(count - done < block.size() ? count - done : block.size());
        if (std::memcmp(bytes + done, block.data(), part) != 0) return false;
    }
    return true;
}

// CopyPixels' verdict on its arguments, said once more from what WIC asks
// of a decoder: the rectangle inside the frame, then nothing to copy, then a
// buffer, rows that fit the stride and rows that fit the buffer.
CopyCheck expected_check(const DibImage &dib, const FrameRegion &r, uint32_t stride,
                         uint32_t bufferSize, bool buffer) {
    bool inside = r.x >= 0 && r.y >= 0 && r.width >= 0 && r.height >= 0 &&
                  int64_t{r.x} + r.width <= dib.width && int64_t{r.y} + r.height <= dib.height;
    if (!inside) return CopyCheck::InvalidArgument;
    if (r.width == 0 || r.height == 0) return CopyCheck::Nothing;
    uint64_t rowBits = static_cast<uint64_t>(r.width) * dib.bitCount;
    if (!buffer || uint64_t{stride} * 8 < rowBits) return CopyCheck::InvalidArgument;
    uint64_t need = uint64_t{stride} * static_cast<uint64_t>(r.height - 1) + (rowBits + 7) / 8;
    return need > bufferSize ? CopyCheck::BufferTooSmall : CopyCheck::Copy;
}

// A number below `n` (above 0) of the input's choosing.
int32_t below(int32_t n, Choices *choices) {
    return static_cast<int32_t>(choices->below(static_cast<uint32_t>(n)));
}

// A rectangle of the input's choosing: the whole frame (null) by default,
// else inside it, empty, just outside, or any four numbers.
bool choose_rect(const DibImage &dib, Choices *choices, FrameRegion *rect) {
    int32_t w = dib.width, h = dib.height;
    switch (choices->small(8)) {
        case 0:
            return false;
        case 1:
            *rect = FrameRegion{0, 0, w, h};
            break;
        case 2: {
            int32_t x = below(w, choices), y = below(h, choices);
            *rect = FrameRegion{x, y, 1 + below(w - x, choices), 1 + below(h - y, choices)};
            break;
        }
        case 3: {  // a band of rows, as a program that reads in bands asks
            int32_t y = below(h, choices);
            *rect = FrameRegion{0, y, w, 1 + below(h - y, choices)};
            break;
        }
        case 4:  // a column
            *rect = FrameRegion{below(w, choices), 0, 1, h};
            break;
        case 5:  // empty
            *rect = FrameRegion{below(w, choices), below(h, choices), choices->flag() ? 0 : 1, 0};
            break;
        case 6:  // one past an edge
            *rect = choices->flag() ? FrameRegion{1, 0, w, h} : FrameRegion{0, h, w, 1};
            break;
        default: {
            uint32_t x = choices->u32(), y = choices->u32();
            uint32_t width = choices->u32(), height = choices->u32();
            *rect = FrameRegion{static_cast<int32_t>(x), static_cast<int32_t>(y),
                                static_cast<int32_t>(width), static_cast<int32_t>(height)};
            break;
        }
    }
    return true;
}

// A stride of the input's choosing: the tightest by default, wider, one
// byte short, none, or any.
uint32_t choose_stride(uint64_t rowBytes, Choices *choices) {
    auto tight = static_cast<uint32_t>(rowBytes);  // a row of a frame is far below 4 GiB
    switch (choices->small(5)) {
        case 0:
            return tight;
        case 1:
            return tight + 1 + choices->small(16);
        case 2:
            return tight > 0 ? tight - 1 : 0;
        case 3:
            return 0;
        default:
            return choices->u32();
    }
}

// A buffer size of the input's choosing: exactly what the rows need by
// default, a byte short, some bytes over, none, or any.
uint32_t choose_buffer_size(uint64_t need, Choices *choices) {
    uint64_t size = need;
    switch (choices->small(5)) {
        case 0:
            break;
        case 1:
            size = need > 0 ? need - 1 : 0;
            break;
        case 2:
            size = need + 1 + choices->small(64);
            break;
        case 3:
            size = 0;
            break;
        default:
            size = choices->u32();
            break;
    }
    // More than a page over is no other case; past the most a copy takes,
    // any size short of the rows is the same case.
    if (size > need + 4096) size = need + 4096;
    if (size > kMaxBufferBytes) size = need > kMaxBufferBytes ? 4096 : kMaxBufferBytes;
    return static_cast<uint32_t>(size);
}

// One CopyPixels on the frame `image`: its verdict as WIC asks, then the
// rows into an exact buffer, compared with the page read whole (`page`,
// empty when that reading failed).
void copy_once(const FilterApi &api, const OpenImage &image, const std::vector<uint8_t> &page,
               std::vector<uint8_t> *scratch, Choices *choices, uint64_t *budget) {
    const DibImage &dib = image.dib;
    FrameRegion asked{};
    bool given = choose_rect(dib, choices, &asked);
    FrameRegion shown = given ? asked : FrameRegion{0, 0, dib.width, dib.height};
    uint64_t rowBytes = shown.width > 0 ? rect_row_bytes(dib, shown) : 0;
    uint32_t stride = choose_stride(rowBytes, choices);
    uint64_t need = shown.height > 0 ? uint64_t{stride} * (shown.height - 1) + rowBytes : 0;
    uint32_t bufferSize = choose_buffer_size(need, choices);
    bool noBuffer = choices->small(16) == 15;
    if (bufferSize > *budget) return;  // the rest of the pages get their facts only
    *budget -= bufferSize;

    std::unique_ptr<uint8_t[]> buffer(new uint8_t[bufferSize]);  // ASan bounds it exactly
    std::memset(buffer.get(), kUntouched, bufferSize);
    FrameRegion chosen{};
    CopyCheck check = check_copy(dib, given ? &asked : nullptr, stride, bufferSize,
                                 noBuffer ? nullptr : buffer.get(), &chosen);
    HOST_FUZZ_CHECK(check == expected_check(dib, shown, stride, bufferSize, !noBuffer));
    if (check != CopyCheck::Copy) return;
    HOST_FUZZ_CHECK(chosen.x == shown.x && chosen.y == shown.y && chosen.width == shown.width &&
                    chosen.height == shown.height);

    RowCopy copy = copy_rows(api, image, chosen, stride, buffer.get(), scratch);
    if (copy.outcome == CopyOutcome::FilterFailed) {
        HOST_FUZZ_CHECK(copy.status != ST_OK && !filter_error(api).empty());
    }
    // Bytes beyond each row of the rectangle stay as they were.
    for (int32_t y = 0; y + 1 < chosen.height; ++y) {
        uint64_t gap = static_cast<uint64_t>(stride) * y + rowBytes;
        HOST_FUZZ_CHECK(untouched(buffer.get() + gap, stride - rowBytes));
    }
    uint64_t end = need;
    HOST_FUZZ_CHECK(untouched(buffer.get() + end, bufferSize - end));
    if (page.empty()) return;
    // A page the host layer reads whole reads in any rectangle, the same pixels.
    HOST_FUZZ_CHECK(copy.outcome == CopyOutcome::Done);
    uint64_t bitStart = static_cast<uint64_t>(chosen.x) * dib.bitCount;
    uint64_t bits = static_cast<uint64_t>(chosen.width) * dib.bitCount;
    for (int32_t y = 0; y < chosen.height; ++y) {
        const uint8_t *row = &page[static_cast<size_t>(dib.stride) * (chosen.y + y)];
        HOST_FUZZ_CHECK(same_bits(row, bitStart, &buffer[static_cast<size_t>(stride) * y], bits));
    }
}

// What a frame reports of its page: the size the header declares, the
// format of its depth, the header's resolution (96 without one), and a
// palette for an indexed format only.
void check_facts(const OpenImage &image) {
    const DibImage &dib = image.dib;
    const PageFacts &facts = image.facts;
    FrameSize size = frame_size(dib);
    HOST_FUZZ_CHECK(size.width >= 1 && size.height >= 1);
    HOST_FUZZ_CHECK(size.width == static_cast<uint32_t>(facts.xmax - facts.xmin + 1) &&
                    size.height == static_cast<uint32_t>(facts.ymax - facts.ymin + 1));
    FramePixelFormat format = frame_pixel_format(dib);
    const FramePixelFormat formats[] = {FramePixelFormat::Indexed1, FramePixelFormat::Indexed4,
                                        FramePixelFormat::Indexed8, FramePixelFormat::Bgr24};
    const uint16_t depths[] = {1, 4, 8, 24};
    bool known = false;
    for (int i = 0; i < 4; ++i) {
        known = known || (format == formats[i] && dib.bitCount == depths[i]);
    }
    HOST_FUZZ_CHECK(known);
    FrameResolution resolution = frame_resolution(dib);
    HOST_FUZZ_CHECK(resolution.dpiX == (facts.hDpi > 0 ? facts.hDpi : 96.0));
    HOST_FUZZ_CHECK(resolution.dpiY == (facts.vDpi > 0 ? facts.vDpi : 96.0));
    Palette palette = palette_of(dib);
    HOST_FUZZ_CHECK(palette.count == (dib.bitCount == 24 ? 0u : 1u << dib.bitCount));
    for (uint32_t i = 0; i < palette.count; ++i) HOST_FUZZ_CHECK(palette.argb[i] >> 24 == 0xFF);
}

// Page `page` as GetFrame makes a frame of it (`image`, open): refused as
// create_frame refuses, or its facts and some CopyPixels.
void visit_frame(const FilterApi &api, FuzzBytes *bytes, const OpenImage &image, int32_t page,
                 Choices *choices, uint64_t *budget) {
    std::string message;
    uint32_t status = ST_OK;
    PageRefusal refusal = check_frame_page(api, image, &message, &status);
    if (refusal == PageRefusal::ShortData) {
        HOST_FUZZ_CHECK(status != ST_OK && !filter_error(api).empty());
        return;
    }
    if (refusal != PageRefusal::None) {
        HOST_FUZZ_CHECK(!message.empty());
        return;
    }
    check_facts(image);
    std::vector<uint8_t> whole;
    uint64_t pageBytes = image.dib.stride * static_cast<uint64_t>(image.dib.height);
    if (decodable(image.dib) && pageBytes <= *budget) {
        *budget -= pageBytes;
        whole = reference_rows(api, bytes, page);
    }
    std::vector<uint8_t> scratch;  // the frame's row buffer, kept between copies
    uint32_t copies = 1 + choices->small(4);
    for (uint32_t i = 0; i < copies; ++i) copy_once(api, image, whole, &scratch, choices, budget);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const FilterApi &api = host_fuzz_filter();
    Choices choices{data, size};
    FuzzBytes bytes{data, size};
    std::string error;
    if (!stream_recognised(api, fuzz_bytes_read_at, &bytes, &error)) {
        HOST_FUZZ_CHECK(!error.empty());
        return 0;
    }
    // Initialize opens page 0, which tells the pages; GetFrame(0) takes it.
    OpenImage image{};
    OpenFailure failure = open_stream_page(api, fuzz_bytes_read_at, &bytes, size, 0, &image, &error);
    if (failure != OpenFailure::None) {
        HOST_FUZZ_CHECK(image.handle == nullptr && !error.empty());
        return 0;
    }
    int32_t pageCount = image.pageCount;
    HOST_FUZZ_CHECK(pageCount >= 1 && pageCount <= kDcxMaxPages);
    uint64_t budget = kPixelBudget;
    for (int32_t page = 0; page < pageCount; ++page) {
        if (page > 0) {
            error.clear();
            failure = open_stream_page(api, fuzz_bytes_read_at, &bytes, size, page, &image, &error);
            if (failure != OpenFailure::None) {
                HOST_FUZZ_CHECK(image.handle == nullptr && !error.empty());
                continue;
            }
        }
        HOST_FUZZ_CHECK(image.described && image.current == page);
        visit_frame(api, &bytes, image, page, &choices, &budget);
        image_close(api, &image);
    }
    return 0;
}
