// libdeflate's whole streams, left open for the next chunk of the PNG stream.
#include "png_whole_deflate.h"

#include <cstdlib>
#include <new>

#include <libdeflate.h>
#include <zlib.h>

namespace {

// Where the inflater finding the blocks writes, over and over: the bytes are
// not needed, only the block boundaries.
constexpr size_t kScanWindowBytes = 64u << 10;

}  // namespace

struct PngWholeDeflaterState {
    libdeflate_compressor *compressor;
    z_stream scan;
    bool scanReady;
    uint8_t *window;
};

bool png_whole_begin(PngWholeDeflater *deflater, int level) {
    auto *whole = new (std::nothrow) PngWholeDeflaterState{};
    deflater->state = whole;
    if (whole == nullptr) return false;
    whole->compressor = libdeflate_alloc_compressor(level);
    whole->window = static_cast<uint8_t *>(std::malloc(kScanWindowBytes));
    whole->scanReady = inflateInit2(&whole->scan, -15) == Z_OK;
    return whole->compressor != nullptr && whole->window != nullptr && whole->scanReady;
}

size_t png_whole_bound(size_t bytes) {
    return libdeflate_deflate_compress_bound(nullptr, bytes) + kPngOpenBytes;
}

size_t png_whole_deflate(PngWholeDeflater *deflater, const uint8_t *data, size_t bytes, bool last,
                         uint8_t *out, size_t capacity) {
    PngWholeDeflaterState *whole = deflater->state;
    if (capacity < kPngOpenBytes) return 0;
    size_t written =
        libdeflate_deflate_compress(whole->compressor, data, bytes, out, capacity - kPngOpenBytes);
    if (written == 0 || last) return written;
    bool open = png_leave_stream_open(out, &written, &whole->scan, whole->window, kScanWindowBytes);
    return open ? written : 0;
}

void png_whole_end(PngWholeDeflater *deflater) {
    PngWholeDeflaterState *whole = deflater->state;
    if (whole == nullptr) return;
    if (whole->compressor != nullptr) libdeflate_free_compressor(whole->compressor);
    if (whole->scanReady) inflateEnd(&whole->scan);
    std::free(whole->window);
    delete whole;
    deflater->state = nullptr;
}

// Inflates the stream a block at a time (Z_BLOCK stops after each block's
// end code, with the unused bits of the last byte read in data_type, plus 64
// once the last block is read) to find the bit where the last block starts
// and the bit where it ends.
bool png_leave_stream_open(uint8_t *stream, size_t *bytes, z_stream_s *scan, uint8_t *window,
                           size_t windowBytes) {
    if (inflateReset(scan) != Z_OK) return false;
    scan->next_in = stream;
    scan->avail_in = static_cast<uInt>(*bytes);
    scan->avail_out = 0;
    uint64_t lastStart = 0;  // the bit where the block after the last boundary starts
    for (;;) {
        if (scan->avail_out == 0) {
            scan->next_out = window;
            scan->avail_out = static_cast<uInt>(windowBytes);
        }
        int status = inflate(scan, Z_BLOCK);
        if (status != Z_OK) return false;
        if ((scan->data_type & 128) == 0) continue;  // output full, or mid-block
        uint64_t used = static_cast<uint64_t>(scan->next_in - stream) * 8 - (scan->data_type & 7);
        if ((scan->data_type & 64) == 0) {
            lastStart = used;
            continue;
        }
        // The last block has ended, with `unused` zero bits after it.
        unsigned unused = static_cast<unsigned>(scan->data_type & 7);
        if (scan->avail_in != 0) return false;
        stream[lastStart / 8] &= static_cast<uint8_t>(~(1u << (lastStart % 8)));
        // An empty stored block: three bits of header (not final, stored),
        // in the unused bits if they hold them, then its length and the
        // length's complement from the next byte boundary.
        size_t end = *bytes;
        if (unused > 0) stream[end - 1] &= static_cast<uint8_t>(0xff >> unused);
        if (unused < 3) stream[end++] = 0;
        stream[end++] = 0x00;
        stream[end++] = 0x00;
        stream[end++] = 0xff;
        stream[end++] = 0xff;
        *bytes = end;
        return true;
    }
}
