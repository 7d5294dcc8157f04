// PNG's chunks written into the output: lengths, types, data and CRCs.
#include "png_chunks.h"

#include <cstring>

#include <zlib.h>

#include "page_rules.h"
#include "palette.h"

namespace {

// Every chunk leaves through write_chunk, which is given a finished CRC: small chunks have theirs
// computed here from type and data, while an IDAT's is derived from the CRC its caller already
// holds. The caller keeps the order, head first, then the IDATs, then the end. A failed append
// returns false and leaves the bytes already appended in the output.
constexpr uint8_t kSignature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};

// A chunk's CRC covers its type and data but not its length, so each one starts from these four
// letters.
uint32_t type_crc(const char *type) {
    return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef *>(type), 4));
}

bool write_chunk(OutputFile *output, const char *type, const uint8_t *data, uint32_t bytes,
                 uint32_t crc) {
    uint8_t head[8];
    png_put_be32(head, bytes);
    std::memcpy(head + 4, type, 4);
    uint8_t tail[4];
    png_put_be32(tail, crc);
    return output_append(output, head, sizeof head) &&
           (bytes == 0 || output_append(output, data, bytes)) &&
           output_append(output, tail, sizeof tail);
}

bool write_small_chunk(OutputFile *output, const char *type, const uint8_t *data, uint32_t bytes) {
    uLong crc = type_crc(type);
    if (bytes > 0) {  // zlib takes a null buffer as a request for the start value
        crc = crc32(crc, data, bytes);
    }
    return write_chunk(output, type, data, bytes, static_cast<uint32_t>(crc));
}

}  // namespace

// Shifts make the result independent of the host's byte order: 11811 (0x2E23) becomes 0, 0, 0x2E,
// 0x23.
void png_put_be32(uint8_t *bytes, uint32_t value) {
    bytes[0] = static_cast<uint8_t>(value >> 24);
    bytes[1] = static_cast<uint8_t>(value >> 16);
    bytes[2] = static_cast<uint8_t>(value >> 8);
    bytes[3] = static_cast<uint8_t>(value);
}

bool png_write_head(OutputFile *output, const DibImage &dib) {
    bool palette = dib.bitCount != 24;
    uint8_t header[13];
    png_put_be32(header, static_cast<uint32_t>(dib.width));
    png_put_be32(header + 4, static_cast<uint32_t>(dib.height));
    // PNG counts depth per sample: a palette index has the DIB's own bits, a 24-bit pixel three
    // samples of 8.
    header[8] = static_cast<uint8_t>(palette ? dib.bitCount : 8);
    header[9] = palette ? 3 : 2;  // colour type: palette, or RGB
    header[10] = 0;               // deflate
    header[11] = 0;               // the five row filters
    header[12] = 0;               // not interlaced
    if (!output_append(output, kSignature, sizeof kSignature) ||
        !write_small_chunk(output, "IHDR", header, sizeof header)) {
        return false;
    }
    if (palette) {
        Palette colours = palette_of(dib);
        // Three bytes an entry, so 16 colours make 48 bytes.
        if (!write_small_chunk(output, "PLTE", colours.rgb, 3 * colours.count)) return false;
    }
    // The header's whole dots per inch, not the DIB's truncated metres.
    uint32_t across = pels_per_metre(whole_dpi(dib.xPelsPerMeter));
    uint32_t down = pels_per_metre(whole_dpi(dib.yPelsPerMeter));
    // With either direction unknown (0), pHYs is left out.
    if (across > 0 && down > 0) {
        uint8_t physical[9];
        png_put_be32(physical, across);
        png_put_be32(physical + 4, down);
        physical[8] = 1;  // pixels per metre
        if (!write_small_chunk(output, "pHYs", physical, sizeof physical)) return false;
    }
    return true;
}

bool png_write_idat(OutputFile *output, const uint8_t *data, uint32_t bytes, uint32_t dataCrc) {
    // Joins the two CRCs without rereading the data; `bytes` must be exactly the length `dataCrc`
    // covers.
    uint32_t crc = static_cast<uint32_t>(
        crc32_combine(type_crc("IDAT"), dataCrc, static_cast<z_off_t>(bytes)));
    return write_chunk(output, "IDAT", data, bytes, crc);
}

bool png_write_end(OutputFile *output) { return write_small_chunk(output, "IEND", nullptr, 0); }
