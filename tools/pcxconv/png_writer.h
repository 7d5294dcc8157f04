// PNG output through libpng. Palette pages stay palette images of the same
// bit depth (1, 4 or 8 bits, so the DIB rows go out unchanged); 24-bit pages
// become RGB, with libpng turning the DIB's blue-green-red order around.
// Rows are emitted top-down, band by band.
#ifndef PCXCONV_PNG_WRITER_H
#define PCXCONV_PNG_WRITER_H

#include <cstdint>
#include <string>

#include "dib.h"
#include "output_file.h"

struct PngWriter {
    void *png;   // png_structp
    void *info;  // png_infop
    OutputFile *output;
    uint64_t stride;
    char message[256];  // libpng's last error text
};

// `level` is the zlib compression level, 0 to 9.
bool png_begin(PngWriter *writer, OutputFile *output, const DibImage &dib, int level,
               std::string *error);
// `band` holds `rows` rows bottom-up; they are written from its last row up.
bool png_write_band(PngWriter *writer, uint32_t rows, const uint8_t *band, std::string *error);
bool png_finish(PngWriter *writer, std::string *error);
// Frees libpng's state; safe after png_finish or a failure.
void png_release(PngWriter *writer);

#endif
