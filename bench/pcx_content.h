// PCX pages for the benchmarks, in the four layouts the filter delivers and
// five kinds of content: long runs (flat areas and line art), noise (no runs
// at all), a photograph with sensor grain (in the palette layouts its colours
// taken to the nearest palette entry), the same photograph dithered to the
// palette (Floyd-Steinberg), and scanned text.
#ifndef TSFL_BENCH_PCX_CONTENT_H
#define TSFL_BENCH_PCX_CONTENT_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

using Bytes = std::vector<uint8_t>;

enum class Layout { Bits1, Planes4, Bits8, Rgb24 };
enum class Content { Runs, Noise, Photo, Dithered, Text };

struct LayoutInfo {
    const char *name;
    uint8_t bitsPerPixel;
    uint8_t planes;
    uint32_t dibBits;  // bits per pixel of the DIB rows the filter delivers
};

LayoutInfo layout_info(Layout layout);
const char *content_name(Content content);
// The content of that name; false for a name that is none.
bool parse_content(const char *name, Content *content);

// The header fields a page of this layout gets: version 5, bounds from
// (0, 0), the even BytesPerLine that holds `width` pixels of one plane.
int32_t bytes_per_line(Layout layout, int32_t width);
uint32_t dib_stride(Layout layout, int32_t width);

// Calls `line` once per scan line, top row first, with the decoded line
// (plane 0's bytes, then plane 1's, ...). Every content is the same for a
// given layout and size whatever the caller.
void for_each_line(Layout layout, Content content, int32_t width, int32_t height,
                   const std::function<void(const Bytes &)> &line);

// The 128-byte header of such a page.
Bytes page_header(Layout layout, int32_t width, int32_t height);
// The 256-colour trailer: the marker and the 256 colours.
Bytes colour_trailer();

// A whole page in memory: header, packets and, for 8 bits, the trailer;
// `tail` extra bytes after it (so that the trailer no longer ends the page).
Bytes make_page(Layout layout, Content content, int32_t width, int32_t height, uint32_t tail = 0);

}  // namespace bench

#endif
