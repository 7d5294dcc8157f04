// The WIC decoder's COM-free logic (frame_logic.h): streams recognised,
// pages opened, a frame's facts, and CopyPixels' checks and row reads.
#include "frame_logic.h"

#include <cstring>
#include <new>

namespace {

// DIB bytes made from one byte of each plane, where the filter's starting
// byte (a DIB byte, divided by a divisor of the header's) lands exactly on
// the DIB byte asked for, the row read from there the same bytes as the
// whole row; 0 where it does not. One plane is copied byte for byte; three
// or four planes below 24 bits give four bytes of 4-bit pixels per plane
// byte, which are the DIB's pixels only in a 4-bit DIB (below 8 bits: in an
// 8-bit one a whole row stops where those bytes do, a row read from a later
// byte does not); three 8-bit planes give three bytes of 24-bit pixels.
uint32_t exact_start_ratio(uint8_t bitsPerPixel, uint8_t planes) {
    if (planes == 1) return 1;
    uint32_t depth = static_cast<uint32_t>(bitsPerPixel) * planes;
    if ((planes == 3 || planes == 4) && depth < 8) return 4;
    if (planes == 3 && bitsPerPixel == 8) return 3;
    return 0;
}

// Copies `bits` bits from `source`, starting `shift` bits in, to `dest`.
void copy_bits(const uint8_t *source, size_t sourceBytes, uint64_t shift, uint8_t *dest,
               uint64_t bits) {
    size_t skip = static_cast<size_t>(shift / 8);
    unsigned left = static_cast<unsigned>(shift % 8);
    size_t count = static_cast<size_t>((bits + 7) / 8);
    if (left == 0) {
        std::memcpy(dest, source + skip, count);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        size_t at = skip + i;
        unsigned high = source[at];
        unsigned low = at + 1 < sourceBytes ? source[at + 1] : 0;
        dest[i] = static_cast<uint8_t>(high << left | low >> (8 - left));
    }
}

// Why the host layer could not open or select a page: a filter call failed
// (or memory ran out), the page was described but the filter counts no
// pages, or the filter describes a bitmap the host layer does not take.
OpenFailure open_failure(const OpenImage &image) {
    if (image.failedStatus != ST_OK) return status_failure(image.failedStatus);
    if (image.described) return OpenFailure::BadImage;
    return OpenFailure::UnsupportedFormat;
}

}  // namespace

bool stream_recognised(const FilterApi &api, InputReadAt readAt, void *context,
                       std::string *message) {
    uint8_t probe[4] = {};
    uint32_t got = readAt(context, 0, probe, sizeof probe);
    if (got == sizeof probe && api.verify_img(probe) == 1) return true;
    *message = unrecognised_file_message(probe, got);
    return false;
}

OpenFailure status_failure(uint32_t status) {
    return status == ST_NOMEM ? OpenFailure::OutOfMemory : OpenFailure::BadImage;
}

OpenFailure open_stream_page(const FilterApi &api, InputReadAt readAt, void *context, uint64_t size,
                             int32_t page, OpenImage *image, std::string *error) {
    if (!image_open_reader(api, readAt, context, size, kStreamBufferBytes, image, error)) {
        return open_failure(*image);
    }
    if (!image_select(api, image, page, error)) {
        OpenFailure failure = open_failure(*image);
        image_close(api, image);  // closes the file too
        *image = OpenImage{};
        return failure;
    }
    return OpenFailure::None;
}

PageRefusal check_frame_page(const FilterApi &api, const OpenImage &image, std::string *message,
                             uint32_t *status) {
    return check_page(api, image, PageRules{false, false}, message, status);
}

FrameSize frame_size(const DibImage &dib) {
    return FrameSize{static_cast<uint32_t>(dib.width), static_cast<uint32_t>(dib.height)};
}

FramePixelFormat frame_pixel_format(const DibImage &dib) {
    switch (dib.bitCount) {
        case 1:
            return FramePixelFormat::Indexed1;
        case 4:
            return FramePixelFormat::Indexed4;
        case 8:
            return FramePixelFormat::Indexed8;
        default:
            return FramePixelFormat::Bgr24;
    }
}

FrameResolution frame_resolution(const DibImage &dib) {
    int32_t across = whole_dpi(dib.xPelsPerMeter);
    int32_t down = whole_dpi(dib.yPelsPerMeter);
    return FrameResolution{across > 0 ? across : 96.0, down > 0 ? down : 96.0};
}

CopyCheck check_copy(const DibImage &dib, const FrameRegion *rect, uint32_t stride,
                     uint32_t bufferSize, const void *buffer, FrameRegion *chosen) {
    const FrameRegion whole = {0, 0, dib.width, dib.height};
    const FrameRegion &r = rect != nullptr ? *rect : whole;
    *chosen = r;
    if (r.x < 0 || r.y < 0 || r.width < 0 || r.height < 0 || int64_t{r.x} + r.width > dib.width ||
        int64_t{r.y} + r.height > dib.height) {
        return CopyCheck::InvalidArgument;
    }
    if (r.width == 0 || r.height == 0) return CopyCheck::Nothing;
    if (buffer == nullptr) return CopyCheck::InvalidArgument;
    uint64_t rowBytes = rect_row_bytes(dib, r);
    if (stride < rowBytes) return CopyCheck::InvalidArgument;
    if (static_cast<uint64_t>(stride) * (r.height - 1) + rowBytes > bufferSize) {
        return CopyCheck::BufferTooSmall;
    }
    return CopyCheck::Copy;
}

uint64_t rect_row_bytes(const DibImage &dib, const FrameRegion &rect) {
    return (static_cast<uint64_t>(rect.width) * dib.bitCount + 7) / 8;
}

// Positions at the rectangle's first row and reads it row by row, each
// straight into its place in the caller's buffer: one row per call, so the
// filter's bottom-up order needs no flip. Where the columns start on a byte
// the filter's starting byte skips the columns before them; otherwise a row
// is read from the nearest byte before them and shifted into place.
RowCopy copy_rows(const FilterApi &api, const OpenImage &image, const FrameRegion &rect,
                  uint32_t stride, uint8_t *buffer, std::vector<uint8_t> *row) {
    const DibImage &dib = image.dib;
    uint32_t status = api.set_row(image.handle, static_cast<uint32_t>(rect.y));
    if (status != ST_OK) return RowCopy{CopyOutcome::FilterFailed, status};

    uint64_t bitStart = static_cast<uint64_t>(rect.x) * dib.bitCount;
    uint64_t bits = static_cast<uint64_t>(rect.width) * dib.bitCount;
    auto rowBytes = static_cast<uint32_t>((bits + 7) / 8);
    uint32_t ratio = exact_start_ratio(image.facts.bitsPerPixel, image.facts.planes);
    uint64_t startByte = ratio == 0 ? 0 : bitStart / 8 / ratio * ratio;
    uint64_t shift = bitStart - startByte * 8;
    uint32_t readBytes = rowBytes;
    if (shift != 0) {
        // Whole groups of four bytes from the starting byte, within the row.
        uint64_t reach = (bitStart + bits + 7) / 8 - startByte;
        reach = (reach + 3) / 4 * 4;
        if (reach > dib.stride - startByte) reach = dib.stride - startByte;
        readBytes = static_cast<uint32_t>(reach);
        if (row->size() < readBytes) {
            try {
                row->resize(readBytes);
            } catch (const std::bad_alloc &) {
                return RowCopy{CopyOutcome::OutOfMemory, ST_OK};
            }
        }
    }
    for (int32_t y = 0; y < rect.height; ++y) {
        uint8_t *dest = buffer + static_cast<size_t>(stride) * y;
        // The filter leaves bytes a short line does not reach as they were.
        uint8_t *into = shift == 0 ? dest : row->data();
        std::memset(into, 0, readBytes);
        status = api.read_rows(image.handle, into, 1, readBytes, static_cast<uint32_t>(startByte),
                               nullptr);
        if (status != ST_OK) return RowCopy{CopyOutcome::FilterFailed, status};
        if (shift != 0) copy_bits(row->data(), readBytes, shift, dest, bits);
    }
    return RowCopy{CopyOutcome::Done, ST_OK};
}
