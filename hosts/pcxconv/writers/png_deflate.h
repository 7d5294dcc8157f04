// A page's rows filtered and deflated into one zlib stream, on several
// threads. The rows are cut into chunks of a fixed number of rows (set by
// the row length, the depth and the page's size). Each chunk is filtered and
// deflated on its own, by zlib with the 32 KiB of filtered rows before it as
// the deflate dictionary, or for palette pages over 1 MB by libdeflate whole
// (png_whole_deflate.h), and ends on a byte boundary; the chunks follow each
// other in order in the stream, with their Adler-32 values combined. The caller's thread only
// copies rows into chunks and hands finished chunks on, so the decoder goes
// on while the threads compress. The stream is the same byte for byte
// whatever the thread count, and memory stays a few chunks per thread.
#ifndef PCXCONV_PNG_DEFLATE_H
#define PCXCONV_PNG_DEFLATE_H

#include <cstdint>
#include <functional>
#include <string>

#include "dib.h"

// A compressed chunk's part of the stream, in order; the last one ends with
// the stream's Adler-32. `crc` is the CRC-32 of `data` alone.
struct DeflatedChunk {
    const uint8_t *data;
    uint32_t bytes;
    uint32_t crc;
};

// Takes each compressed chunk in turn; false, with `error`, stops the stream.
using DeflatedChunkSink = std::function<bool(const DeflatedChunk &chunk, std::string *error)>;

struct PngDeflateState;

struct PngDeflate {
    PngDeflateState *state;
};

// `level` is zlib's, 0 to 9 (whole_level in the source maps it to
// libdeflate's). `threads` is the most compressing threads, 0 for one per
// core; a page of a single chunk is compressed on the caller's thread. Every
// buffer is allocated here.
bool png_deflate_begin(PngDeflate *deflate, const DibImage &dib, int level, int threads,
                       DeflatedChunkSink sink, std::string *error);
// The next row, top-down, in the DIB's byte order.
bool png_deflate_row(PngDeflate *deflate, const uint8_t *row, std::string *error);
// After the page's last row: the chunks still compressing go to the sink.
bool png_deflate_finish(PngDeflate *deflate, std::string *error);
// Stops the threads and frees everything; safe after a failure, and after a
// png_deflate_begin that failed.
void png_deflate_release(PngDeflate *deflate);

#endif
