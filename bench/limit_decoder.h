// The limit the filter is measured against: tight run-length decoders over
// an in-memory buffer, with no host calls, that produce the same DIB rows
// (bottom-up, whole rows) as TSFLread_rows does for the usual layouts. There
// are two: packet by packet with a branch on the packet kind (fastest on long
// runs), and byte by byte with the packet kind worked out with masks, as the
// filter does (fastest on noise). A case's limit is the faster of the two.
#ifndef TSFL_BENCH_LIMIT_DECODER_H
#define TSFL_BENCH_LIMIT_DECODER_H

#include <cstdint>

namespace bench {

struct LimitPage {
    int32_t width;
    int32_t height;
    int32_t bytesPerLine;
    int32_t planes;
    int32_t bitsPerPixel;
    uint32_t stride;  // DIB row length
};

enum class LimitStyle { Packets, Bytewise };

// Reads the header fields the decoder needs from a 128-byte PCX header.
LimitPage limit_page(const uint8_t *header, uint32_t dibStride);

// Decodes every row of the pixel data at `data` into `dib` (height x stride
// bytes, last row first), using `line` (BytesPerLine x planes bytes) as the
// scan-line buffer. Returns false when the data ends first.
bool limit_decode(LimitStyle style, const LimitPage &page, const uint8_t *data, const uint8_t *end,
                  uint8_t *line, uint8_t *dib);

// Skips `rows` scan lines by adding up packet counts; the position after
// them, or null when the data ends first.
const uint8_t *limit_skip(LimitStyle style, const LimitPage &page, const uint8_t *data,
                          const uint8_t *end, uint32_t rows);

}  // namespace bench

#endif
