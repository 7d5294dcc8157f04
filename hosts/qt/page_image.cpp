// A page decoded band by band into a QImage: each DIB row of the clip is
// copied into Qt's own row layout (Mono rows are DIB rows, 4-bit indices
// spread to a byte each, BGR turned to RGB).
#include "page_image.h"

#include <QVector>

#include <cstring>

#include "bands.h"
#include "palette.h"

namespace {

// Rows are read from the filter in bands of about this many bytes.
constexpr uint64_t kBandBytes = 1u << 20;

// The 1-bit pixels from `left` on, most significant bit first as in the DIB.
void copy_mono_row(const uint8_t *row, uint32_t rowBytes, uint32_t left, uint32_t width,
                   uint8_t *out) {
    const uint8_t *from = row + left / 8;
    uint32_t shift = left % 8;
    uint32_t bytes = (width + 7) / 8;
    if (shift == 0) {
        std::memcpy(out, from, bytes);
        return;
    }
    const uint8_t *end = row + rowBytes;
    for (uint32_t i = 0; i < bytes; ++i) {
        uint8_t next = from + i + 1 < end ? from[i + 1] : 0;
        out[i] = static_cast<uint8_t>((from[i] << shift) | (next >> (8 - shift)));
    }
}

// 4-bit indices, the high nibble first, one a byte.
void spread_nibbles(const uint8_t *row, uint32_t left, uint32_t width, uint8_t *out) {
    for (uint32_t x = left; x < left + width; ++x) {
        uint8_t pair = row[x / 2];
        *out++ = x % 2 == 0 ? static_cast<uint8_t>(pair >> 4) : static_cast<uint8_t>(pair & 0x0F);
    }
}

void bgr_to_rgb(const uint8_t *bgr, uint32_t width, uint8_t *rgb) {
    for (uint32_t x = 0; x < width; ++x, bgr += 3, rgb += 3) {
        rgb[0] = bgr[2];
        rgb[1] = bgr[1];
        rgb[2] = bgr[0];
    }
}

void copy_row(const DibImage &dib, uint32_t stride, const uint8_t *row, const QRect &clip,
              uint8_t *out) {
    auto left = static_cast<uint32_t>(clip.left());
    auto width = static_cast<uint32_t>(clip.width());
    switch (dib.bitCount) {
        case 1:
            copy_mono_row(row, stride, left, width, out);
            break;
        case 4:
            spread_nibbles(row, left, width, out);
            break;
        case 8:
            std::memcpy(out, row + left, width);
            break;
        default:
            bgr_to_rgb(row + 3 * static_cast<size_t>(left), width, out);
            break;
    }
}

// Every index a page's depth can hold has an entry (black past the page's
// own table), so that no pixel of the picture is outside the table.
QVector<QRgb> colour_table(const DibImage &dib) {
    Palette palette = palette_of(dib);
    QVector<QRgb> table(1 << dib.bitCount);
    for (int i = 0; i < table.size(); ++i) {
        table[i] = palette.argb[i];
    }
    return table;
}

// The picture's memory, within Qt's limits: Qt 6 refuses a size beyond
// QImageReader::allocationLimit() before allocating.
bool allocate_picture(QSize size, QImage::Format format, QImage *out, std::string *error) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    if (!QImageIOHandler::allocateImage(size, format, out)) {
        *error = "a picture of " + std::to_string(size.width()) + " x " +
                 std::to_string(size.height()) +
                 " pixels is beyond the image allocation limit (QImageReader::allocationLimit)";
        return false;
    }
#else
    *out = QImage(size, format);
    if (out->isNull()) {
        *error = "not enough memory for a picture of " + std::to_string(size.width()) + " x " +
                 std::to_string(size.height()) + " pixels";
        return false;
    }
#endif
    return true;
}

// The picture of `size` in the page's format, with its colours and resolution.
bool make_picture(const DibImage &dib, QSize size, QImage *picture, std::string *error) {
    if (!allocate_picture(size, page_format(dib), picture, error)) {
        return false;
    }
    if (dib.bitCount <= 8) {
        picture->setColorTable(colour_table(dib));
    }
    if (dib.xPelsPerMeter > 0 && dib.yPelsPerMeter > 0) {
        picture->setDotsPerMeterX(dib.xPelsPerMeter);
        picture->setDotsPerMeterY(dib.yPelsPerMeter);
    }
    return true;
}

}  // namespace

QImage::Format page_format(const DibImage &dib) {
    switch (dib.bitCount) {
        case 1:
            return QImage::Format_Mono;
        case 4:
        case 8:
            return QImage::Format_Indexed8;
        default:
            return QImage::Format_RGB888;
    }
}

bool decode_page(const FilterApi &api, const OpenImage &image, const QRect &clip, QImage *out,
                 std::string *error, uint32_t *status) {
    const DibImage &dib = image.dib;
    *status = start_at_row(api, image, static_cast<uint32_t>(clip.top()));
    if (*status != ST_OK) {
        *error = filter_error(api);
        return false;
    }
    PageBands bands{};
    bands.height = static_cast<uint32_t>(clip.height());
    bands.stride = static_cast<uint32_t>(dib.stride);
    bands.rowsPerBand = rows_per_band(kBandBytes, dib.stride, bands.height);
    uint8_t *band = band_allocate(bands);
    if (band == nullptr) {
        *error = "not enough memory for a band of rows";
        return false;
    }
    // The first band is read before the picture is made, so that a file
    // whose data ends at once costs no picture's worth of memory.
    QImage picture;
    bool ok = true;
    for (uint32_t first = 0; first < bands.height; first += bands.rowsPerBand) {
        uint32_t rows = band_rows(bands, first);
        *status = read_band(api, image, bands, band, rows, nullptr);
        if (*status != ST_OK) {
            *error = filter_error(api);
            ok = false;
            break;
        }
        if (first == 0 && !make_picture(dib, clip.size(), &picture, error)) {
            ok = false;
            break;
        }
        for (uint32_t i = 0; i < rows; ++i) {
            copy_row(dib, bands.stride, band_row(bands, band, rows, i), clip,
                     picture.scanLine(static_cast<int>(first + i)));
        }
    }
    band_free(band);
    if (ok) {
        *out = picture;
    }
    return ok;
}
