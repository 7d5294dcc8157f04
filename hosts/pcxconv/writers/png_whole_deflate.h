// Chunks of a zlib stream deflated whole by libdeflate (about twice zlib's
// speed at the same level, and smaller on palette rows), then left open so
// that the next chunk's deflate data follows on: the last block's final bit
// cleared and an empty stored block after it, ending on a byte boundary. The
// blocks are found by zlib's inflate, which reports each block boundary and
// the last block. Built where libdeflate is (PCXCONV_HAVE_LIBDEFLATE).
#ifndef PCXCONV_PNG_WHOLE_DEFLATE_H
#define PCXCONV_PNG_WHOLE_DEFLATE_H

#include <cstddef>
#include <cstdint>

struct PngWholeDeflaterState;

struct PngWholeDeflater {
    PngWholeDeflaterState *state;
};

// `level` is libdeflate's, 1 to 12. False when out of memory.
bool png_whole_begin(PngWholeDeflater *deflater, int level);
// The most bytes png_whole_deflate writes for `bytes` bytes of data.
size_t png_whole_bound(size_t bytes);
// Deflates `bytes` bytes of data into `out`: with the final block when
// `last`, else left open. Returns the bytes written, 0 on failure.
size_t png_whole_deflate(PngWholeDeflater *deflater, const uint8_t *data, size_t bytes, bool last,
                         uint8_t *out, size_t capacity);
// Frees everything; safe after a png_whole_begin that failed.
void png_whole_end(PngWholeDeflater *deflater);

// Leaves a whole raw deflate stream of `*bytes` bytes open, as above, with
// `scan` (an inflater readied by inflateInit2 with -15) and `window` as
// scratch for finding its blocks; adds at most kPngOpenBytes bytes, for
// which `stream` has room. False when the data is no whole deflate stream.
constexpr size_t kPngOpenBytes = 5;
struct z_stream_s;
bool png_leave_stream_open(uint8_t *stream, size_t *bytes, z_stream_s *scan, uint8_t *window,
                           size_t windowBytes);

#endif
