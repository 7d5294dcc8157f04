// What every host decides about a page before it decodes it, so that each
// refuses the same pages with the same message and gives the same warnings
// in its own idiom: a header that describes no image or scan lines too
// short for its width, rows the file's bytes cannot hold, a 256-colour page
// without its table, a DCX directory without an end; the colours of a cut
// page, the whole dots per inch of its resolution, and what a file the
// filter does not open is.
#ifndef TSPCX_HOST_PAGE_RULES_H
#define TSPCX_HOST_PAGE_RULES_H

#include <cstdint>
#include <string>

#include "dib.h"
#include "filter_api.h"
#include "image.h"

// What a host takes beyond the pages every host decodes (pcxconv's options).
struct PageRules {
    bool lenient;  // a BytesPerLine too small for the width is decoded as the filter decodes it
    bool partial;  // rows the data cannot hold are the host's to fill in
};

// Why a page is refused.
enum class PageRefusal {
    None,
    NoImage,     // the header describes no image: a width or height below 1
    ShortLines,  // BytesPerLine cannot hold a scan line of one plane
    ShortData,   // the filter cannot deliver the rows from the bytes there are
};

// The header's verdict: NoImage ("the page describes no image"), ShortLines
// (unless `lenient`) or None; `error` says why.
PageRefusal check_page_header(const PageFacts &facts, const DibImage &dib, bool lenient,
                              std::string *error);

// The fewest bytes of run-length data that decode `rows` scan lines of
// `lineLength` (BytesPerLine x NPlanes) bytes: the filter decodes each line
// on its own, a two-byte packet yields at most 63 bytes, a single byte one,
// and a line of no bytes still takes one.
uint64_t least_data_bytes(int32_t lineLength, uint32_t rows);

// Whether the bytes after the page's header, in a file of `fileSize`, can
// hold the rows of the page `dib` describes.
bool data_can_hold_rows(const PageFacts &facts, const DibImage &dib, uint64_t fileSize);

// The page `facts` and `dib` describe, in a file of `fileSize` bytes, against
// every rule: NoImage first; then, unless `partial`, rows the data cannot
// hold, for which the filter is asked through `setRow` (its TSFLset_row for
// `handle`) to skip them all, which it cannot: its status (to
// `filterStatus`) and message (filter_error, not in `error`) are the
// refusal, the failure a host would meet reading them, met before any host
// allocates a picture for them; then ShortLines unless `lenient`.
PageRefusal rule_page(PFN_TSFLset_row setRow, TSFLIMAGE handle, const PageFacts &facts,
                      const DibImage &dib, uint64_t fileSize, const PageRules &rules,
                      std::string *error, uint32_t *filterStatus);

// rule_page for the current page of `image`, `error` the filter's message
// for ShortData; `filterStatus` may be null. The image is positioned again
// before any row is read (start_at_row).
PageRefusal check_page(const FilterApi &api, const OpenImage &image, const PageRules &rules,
                       std::string *error, uint32_t *filterStatus);

// The warning for a version-5 page of 256 colours whose table the filter did
// not find, whose colours are the header's; empty for none. A page whose
// data ends before the table (a cut page) fails anyway: it warns only where
// the host writes the rows it holds (`partial`).
std::string colour_table_warning(const PageFacts &facts, bool partial = false);

// The warning for a DCX whose directory does not end within its 1024
// entries, the most the filter reads; empty for none.
std::string directory_warning(int32_t pageCount);

// The header's 16 colours in the 256 RGBQUADs at `quads` of a version-5
// page of 256 colours whose data ended before its table (the filter found
// none and left them black): the colours of a complete page that lacks its
// table, the other entries black. Any other page is left as it is.
void settle_colours(const PageFacts &facts, uint8_t *quads);

// The whole dots per inch a DIB's pixels per metre stand for: the filter
// truncates dpi x 39.37 (100 dpi gives 3936), and the nearest integer to
// pixels per metre / 39.37 is the header's dpi again. 0 for none (0 or below).
int32_t whole_dpi(int32_t pelsPerMeter);

// The pixels per metre that give `dpi` back to a reader that rounds (3937
// for 100), for formats that store metres (PNG's pHYs); 0 for none.
uint32_t pels_per_metre(int32_t dpi);

// What first bytes the filter does not recognise are: an uncompressed PCX
// (Encoding 0) is named as one, which is not read; else "not a PCX or DCX
// file".
std::string unrecognised_file_message(const uint8_t *first, uint32_t count);

// What a DCX whose first page the filter cannot open lacks, from its first
// `count` bytes and its size: "the DCX container lists no pages", or "a DCX
// page lies past the end of the file"; empty where the filter's message
// says it.
std::string dcx_open_message(const uint8_t *first, uint32_t count, uint64_t fileSize);

// The same for a page the filter could not make current: a header read
// from past the end of the file is a DCX page beyond it; else empty.
std::string dcx_page_message(const PageFacts &facts, uint64_t fileSize);

#endif
