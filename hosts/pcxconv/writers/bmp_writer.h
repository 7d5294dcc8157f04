// BMP output. A BMP stores its rows bottom-up, as the filter delivers a band:
// each band of rows is one contiguous stretch of the file, written with one
// seek and one large write. The top band therefore lands last in the file.
#ifndef PCXCONV_BMP_WRITER_H
#define PCXCONV_BMP_WRITER_H

#include <cstdint>
#include <string>

#include "dib.h"
#include "output_file.h"

struct BmpWriter {
    OutputFile *output;
    uint64_t pixelStart;  // file offset of the bottom row
    uint64_t stride;
    uint32_t height;
};

// Writes the file header, the info header and the colour table.
bool bmp_begin(BmpWriter *writer, OutputFile *output, const DibImage &dib, std::string *error);
// Writes `rows` rows whose top row is image row `firstRow`; `band` holds them
// bottom-up, its first row being image row firstRow + rows - 1.
bool bmp_write_band(BmpWriter *writer, uint32_t firstRow, uint32_t rows, const uint8_t *band);

#endif
