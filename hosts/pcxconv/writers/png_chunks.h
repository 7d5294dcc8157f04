// A PNG file's framing: the signature, and chunks of a length, a type, the
// data and a CRC-32 of the type and data. The head is IHDR, PLTE for palette
// pages and pHYs for a page with a resolution; then the IDATs of one zlib
// stream, then IEND.
#ifndef PCXCONV_PNG_CHUNKS_H
#define PCXCONV_PNG_CHUNKS_H

#include <cstdint>

#include "dib.h"
#include "output_file.h"

// PNG's byte order: big-endian.
void png_put_be32(uint8_t *bytes, uint32_t value);

// The signature, IHDR (palette pages at their own depth, 24-bit pages RGB),
// PLTE and pHYs.
bool png_write_head(OutputFile *output, const DibImage &dib);
// An IDAT of `bytes` bytes of the zlib stream, whose CRC-32 alone (computed
// where the data was made) is `dataCrc`.
bool png_write_idat(OutputFile *output, const uint8_t *data, uint32_t bytes, uint32_t dataCrc);
bool png_write_end(OutputFile *output);

#endif
