// The conversion of one page, driven as the toolkit's host drives the
// filter: open the image, make the page current, describe it, position at
// row 0, then read the page in bands of rows and hand each band to the
// writer. Memory is a few bands, never the page.
#ifndef PCXCONV_CONVERT_H
#define PCXCONV_CONVERT_H

#include <cstdint>
#include <string>
#include <vector>

#include "filter_api.h"
#include "image.h"
#include "page_rules.h"  // colour_table_warning, for the plan too
#include "progress.h"
#include "resolution.h"
#include "source.h"
#include "writer.h"

// The level of the common encoders' files, whose sizes pcxconv's match at
// it; the threads make up for its cost.
constexpr int kDefaultPngLevel = 6;

// Bytes of one band of rows, at most: small enough to stay in the caches
// between the reading thread and the writing one, and to leave little to
// write after the page's last row is read.
constexpr uint64_t kBandBytes = 1u << 20;
// The bands of a page of several in memory at once: the reader runs up to
// that many bands ahead of the writer.
constexpr uint32_t kBandsInFlight = 4;

struct ConvertSettings {
    WriterSettings writer;
    bool lenient;
    bool noClobber;
    bool partial;  // write the rows before the end of a page's data
    bool strict;   // a warning fails the page
    bool quiet;    // no warnings
    bool skipBad;  // a page of several that cannot be read is left out, reported
    DpiChoice dpi;  // the resolution written (--dpi)
};

// Pages of a later input of a --join job, in the order written after the
// job's own: the fields as PageJob's.
struct JoinedInput {
    const Source *source;
    int32_t pageCount;
    std::vector<int32_t> pages;
    std::vector<int32_t> repeats;  // indices in `pages`
};

// One output file: a page, or for a format of several pages (TIFF, PDF)
// every page the run takes of the input, and with --join of the inputs
// after it.
struct PageJob {
    const Source *source;
    int32_t pageCount;           // of the source, for the page's name in messages
    std::vector<int32_t> pages;  // 0-based, in the order written
    std::string output;          // as named, for messages
    std::string target;          // where it is written: a link's target; empty: `output`
    OutputFormat format;
    // For each of `pages`, the index in `pages` of an earlier page whose
    // directory entry names the same header, or -1; empty: none repeats. A
    // writer that can copies that page instead of decoding it again.
    std::vector<int32_t> repeats = {};
    std::vector<JoinedInput> joined = {};  // --join: the other inputs' pages, in order
};

// Partial: written with the rows a page's data held, and reported.
enum class JobResult { Written, Kept, Failed, Partial };

// Where the filter read a page's header, for a page that is not to be
// taken for a repeat of another (its header unread, say).
constexpr uint64_t kNoPosition = UINT64_MAX;

// For each of `pages` (0-based), the index in `pages` of the first earlier
// one whose header the filter read at the same position in the file
// (`positions`, by page): the same bytes, so the same page. -1 for the
// others.
std::vector<int32_t> repeated_pages(const std::vector<uint64_t> &positions,
                                    const std::vector<int32_t> &pages);

// Where the filter reads each page's header, by page, for the pages a job
// may write once and show again where another entry names them: not a page
// with a warning (`partial` as --partial), which each of its entries gives.
std::vector<uint64_t> reusable_positions(const FilterApi &api, OpenImage *image, bool partial);

// On failure `error` is a whole message that begins with the name it
// concerns, and no output file is left behind. Partial: the file is written
// and what it lacks already reported. Warnings go to `progress` too.
JobResult convert_page(const FilterApi &api, const PageJob &job, const ConvertSettings &settings,
                       ProgressSlot *progress, std::string *error);

#endif
