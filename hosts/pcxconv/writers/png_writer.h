// PNG output on zlib, compressed on several threads. Palette pages stay
// palette images of the same bit depth (1, 4 or 8 bits, so the DIB rows go
// out unchanged); 24-bit pages become RGB.
//
// The rows are cut into chunks of a fixed number of rows (set by the row
// length alone). Each chunk is filtered and deflated on its own, with the
// 32 KiB of filtered rows before it as the deflate dictionary, and ends on a
// byte boundary; the chunks follow each other in order in one zlib stream,
// one IDAT each, with their Adler-32 values combined. The caller's thread
// only copies rows into chunks and writes finished chunks, so the decoder
// goes on while the workers compress. The file is the same byte for byte
// whatever the thread count, and memory stays a few chunks per thread.
#ifndef PCXCONV_PNG_WRITER_H
#define PCXCONV_PNG_WRITER_H

#include <cstdint>
#include <string>

#include "dib.h"
#include "output_file.h"

struct PngState;

struct PngWriter {
    PngState *state;
};

// `level` is the zlib compression level, 0 to 9. `threads` is the most
// compressing threads to use, 0 for one per core; a page of a single chunk
// is compressed on the caller's thread.
bool png_begin(PngWriter *writer, OutputFile *output, const DibImage &dib, int level, int threads,
               std::string *error);
// `band` holds `rows` rows bottom-up, `dib.stride` bytes apart; they are
// written from its last row up.
bool png_write_band(PngWriter *writer, uint32_t rows, const uint8_t *band, std::string *error);
bool png_finish(PngWriter *writer, std::string *error);
// Stops the threads and frees everything; safe after png_finish, after a
// failure, and after a png_begin that failed.
void png_release(PngWriter *writer);

#endif
