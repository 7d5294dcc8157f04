#include "png_writer.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>

namespace {

// Up to this zlib level the cheap Sub filter replaces libpng's adaptive
// choice for RGB rows: the fast levels are about speed, not the last byte.
constexpr int kFastLevels = 3;

PngWriter *writer_of(png_structp png) { return static_cast<PngWriter *>(png_get_io_ptr(png)); }

void on_error(png_structp png, png_const_charp message) {
    auto *writer = static_cast<PngWriter *>(png_get_error_ptr(png));
    std::snprintf(writer->message, sizeof writer->message, "%s", message);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, size_t bytes) {
    if (!output_append(writer_of(png)->output, data, bytes)) {
        png_error(png, "cannot write the PNG data");
    }
}

void on_flush(png_structp) {}

std::string failure(const PngWriter &writer) {
    if (writer.output->errorNumber != 0) {
        return std::string("cannot write: ") + std::strerror(writer.output->errorNumber);
    }
    return std::string("cannot write the PNG: ") + writer.message;
}

// Sets up the header, the palette and the row transformations. Kept apart
// from png_begin so that nothing with a destructor lives across setjmp.
bool describe_image(PngWriter *writer, const DibImage &dib, int level) {
    auto png = static_cast<png_structp>(writer->png);
    auto info = static_cast<png_infop>(writer->info);
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_write_fn(png, writer, on_write, on_flush);
    png_set_compression_level(png, level);
    bool palette = dib.bitCount != 24;
    if (!palette && level <= kFastLevels) {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    }
    png_set_IHDR(png, info, static_cast<png_uint_32>(dib.width),
                 static_cast<png_uint_32>(dib.height), palette ? dib.bitCount : 8,
                 palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (palette) {
        png_color colours[256];
        for (uint32_t i = 0; i < dib.colourCount; ++i) {
            const uint8_t *quad = dib.colourTable + 4 * i;
            colours[i].red = quad[2];
            colours[i].green = quad[1];
            colours[i].blue = quad[0];
        }
        png_set_PLTE(png, info, colours, static_cast<int>(dib.colourCount));
    }
    if (dib.xPelsPerMeter > 0 && dib.yPelsPerMeter > 0) {
        png_set_pHYs(png, info, static_cast<png_uint_32>(dib.xPelsPerMeter),
                     static_cast<png_uint_32>(dib.yPelsPerMeter), PNG_RESOLUTION_METER);
    }
    png_write_info(png, info);
    if (!palette) {
        png_set_bgr(png);
    }
    return true;
}

bool write_rows(PngWriter *writer, uint32_t rows, const uint8_t *band) {
    auto png = static_cast<png_structp>(writer->png);
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    for (uint32_t k = rows; k-- > 0;) {
        png_write_row(png, band + k * writer->stride);
    }
    return true;
}

bool write_end(PngWriter *writer) {
    auto png = static_cast<png_structp>(writer->png);
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_write_end(png, static_cast<png_infop>(writer->info));
    return true;
}

}  // namespace

bool png_begin(PngWriter *writer, OutputFile *output, const DibImage &dib, int level,
               std::string *error) {
    std::memset(writer, 0, sizeof *writer);
    writer->output = output;
    writer->stride = dib.stride;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, writer, on_error, on_warning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    writer->png = png;
    writer->info = info;
    if (info == nullptr) {
        *error = "out of memory for the PNG writer";
        return false;
    }
    if (!describe_image(writer, dib, level)) {
        *error = failure(*writer);
        return false;
    }
    return true;
}

bool png_write_band(PngWriter *writer, uint32_t rows, const uint8_t *band, std::string *error) {
    if (!write_rows(writer, rows, band)) {
        *error = failure(*writer);
        return false;
    }
    return true;
}

bool png_finish(PngWriter *writer, std::string *error) {
    if (!write_end(writer)) {
        *error = failure(*writer);
        return false;
    }
    return true;
}

void png_release(PngWriter *writer) {
    auto png = static_cast<png_structp>(writer->png);
    auto info = static_cast<png_infop>(writer->info);
    if (png != nullptr) {
        png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    }
    writer->png = nullptr;
    writer->info = nullptr;
}
