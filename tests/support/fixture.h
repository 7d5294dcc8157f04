/*
 * fixture.h - builds PCX pages and DCX containers for the tests.
 *
 * A page is a 128-byte header, run-length packets for its scan lines (top
 * row first; each line is the bytes of plane 0, then plane 1, ...) and an
 * optional 256-colour trailer. A DCX container is the identifier, a
 * directory of 1024 page offsets counted from the start of the DCX data,
 * and the pages.
 */
#ifndef TSFL_TESTHOST_FIXTURE_H
#define TSFL_TESTHOST_FIXTURE_H

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "../../common/pcx_format.h"

namespace testhost {

using Bytes = std::vector<uint8_t>;

// The format's facts, as the filter has them.
using ::kDcxDirectorySize;
using ::kDcxIdentifier;
using ::kDcxMaxPages;
using ::kPcxHeaderSize;
using ::kTrailerColoursSize;
using ::kTrailerMarker;
using ::kTrailerSize;
constexpr uint32_t kDcxEntries = kDcxMaxPages;

// The header's 16 colours, and the trailer's 256 (triples red, green, blue).
using Colormap = std::array<uint8_t, pcx_field::kColormapSize>;
using Palette = std::array<uint8_t, kTrailerColoursSize>;

// Every field of the 128-byte header, in file order.
struct PcxHeaderFields {
    uint8_t manufacturer = kPcxManufacturer;
    uint8_t version = 5;
    uint8_t encoding = kPcxEncodingRle;
    uint8_t bitsPerPixel = 8;
    int16_t xmin = 0;
    int16_t ymin = 0;
    int16_t xmax = 0;
    int16_t ymax = 0;
    int16_t hDpi = 72;
    int16_t vDpi = 72;
    Colormap colormap{};
    uint8_t reserved = 0;
    uint8_t nPlanes = 1;
    int16_t bytesPerLine = 0;
    int16_t paletteInfo = 1;
    int16_t hScreenSize = 0;
    int16_t vScreenSize = 0;
    std::array<uint8_t, pcx_field::kFillerSize> filler{};
};

// The header as 128 little-endian bytes.
Bytes header_bytes(const PcxHeaderFields &fields);

// A header for a width x height page: bounds from (0, 0), bytesPerLine the
// even number of bytes that holds `width` pixels of bitsPerPixel bits.
PcxHeaderFields header_for(int32_t width, int32_t height, uint8_t bitsPerPixel, uint8_t nPlanes);
int16_t even_bytes_per_line(int32_t width, uint8_t bitsPerPixel);

// Run-length packets for one decoded scan line: runs of up to 63 bytes in
// two-byte packets, a lone byte below the run marker as itself, bytes of the
// marker and up always in two-byte packets. Packets end with the line.
Bytes encode_line(const Bytes &line);
// The scan line made of the planes' bytes, plane 0 first; and its packets.
Bytes join_planes(const std::vector<Bytes> &planes);
Bytes encode_planes(const std::vector<Bytes> &planes);

// A page under construction: the header, the encoded pixel data and the
// optional trailer. add_line / add_packets append to pixelData in order.
struct PcxPage {
    PcxHeaderFields header;
    Bytes pixelData;
    std::optional<Palette> palette;  // written after the marker
    uint8_t trailerMarker = kTrailerMarker;
};

void add_line(PcxPage &page, const Bytes &decodedLine);
void add_packets(PcxPage &page, const Bytes &packets);
// header + pixel data + (marker + palette, when a palette is set)
Bytes page_bytes(const PcxPage &page);

// Common layouts from a row-major pixel array (top row first). Padding bits
// and bytes are 0. The header is version 5 and can be changed afterwards.
// pixels: colour indices below 2^nPlanes, spread over nPlanes 1-bit planes
// (plane p = bit p); the header carries `colormap`.
PcxPage page_bit_planes(int32_t width, int32_t height, uint8_t nPlanes, const Bytes &pixels,
                        const Colormap &colormap = {});
// pixels: 0 or 1 each.
inline PcxPage page_1bit(int32_t width, int32_t height, const Bytes &pixels) {
    return page_bit_planes(width, height, 1, pixels);
}
// pixels: colour indices 0..15 over four 1-bit planes.
inline PcxPage page_4planes(int32_t width, int32_t height, const Bytes &pixels,
                            const Colormap &colormap = {}) {
    return page_bit_planes(width, height, 4, pixels, colormap);
}
// pixels: colour indices, one 8-bit plane; the palette goes to the trailer.
PcxPage page_8bit(int32_t width, int32_t height, const Bytes &pixels, const Palette &palette);
// rgb: 3 bytes per pixel, red, green, blue; three 8-bit planes R, G, B.
PcxPage page_24bit(int32_t width, int32_t height, const Bytes &rgb);
// rgba: 4 bytes per pixel, red, green, blue, alpha; four 8-bit planes.
PcxPage page_rgba(int32_t width, int32_t height, const Bytes &rgba);
// pixels: colour indices 0..3 in one 2-bit plane (CGA), the left pixel in a
// byte's top bits; the header carries `colormap`.
PcxPage page_2bit(int32_t width, int32_t height, const Bytes &pixels,
                  const Colormap &colormap = {});

// The identifier and the 1024 directory entries (4100 bytes); `entries`
// fills the first slots (at most 1024), the rest are 0.
Bytes dcx_directory(const std::vector<uint32_t> &entries);
// A container holding `pages` one after another right after the directory,
// the entries pointing at them and a 0 after the last (unless 1024 pages).
Bytes build_dcx(const std::vector<Bytes> &pages);
// Writes `bytes` at `offset` of `stream`, growing it with `fill` as needed.
void place(Bytes &stream, uint32_t offset, const Bytes &bytes, uint8_t fill = 0);
// `n` filler bytes followed by `bytes`: an image at base offset n.
Bytes prefix(const Bytes &bytes, uint32_t n, uint8_t fill = 0xEE);

}  // namespace testhost

#endif  // TSFL_TESTHOST_FIXTURE_H
