// PNG output. Palette pages stay palette images of the same bit depth (1, 4
// or 8 bits, so the DIB rows go out unchanged); 24-bit pages become RGB. The
// writer ties three parts together: the row filters (png_filters), the zlib
// stream deflated on several threads (png_deflate) and the file's chunks
// (png_chunks).
//
// Why not libpng: it deflates a file's one zlib stream on the caller's
// thread, and deflate is nearly all of a PNG's cost. Here the stream is cut
// into chunks deflated side by side, into a file that is the same byte for
// byte whatever the thread count. Measured (hyperfine, pcxconv to PNG at
// level 6 of an 8000 x 6000 24-bit page from `pcxgen 24bit photo`): 3.46 s
// on one core, one compressing thread; 0.77 s on eight cores, eight
// threads, next to 0.60 s for the same page to BMP, with no deflate.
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
