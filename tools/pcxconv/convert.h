// The conversion of one page, driven as the toolkit's host drives the
// filter: open the image, make the page current, describe it, position at
// row 0, then read the page in bands of rows and hand each band to the
// writer. Memory is a band or two, never the page.
#ifndef PCXCONV_CONVERT_H
#define PCXCONV_CONVERT_H

#include <cstdint>
#include <string>

#include "filter_api.h"
#include "progress.h"
#include "source.h"
#include "writer.h"

// The level of the common encoders' files, whose sizes pcxconv's match at
// it; the threads make up for its cost.
constexpr int kDefaultPngLevel = 6;

// Bytes of one band of rows, at most.
constexpr uint64_t kBandBytes = 8u << 20;

struct ConvertSettings {
    WriterSettings writer;
    bool lenient;
    bool noClobber;
};

struct PageJob {
    const Source *source;
    int32_t pageCount;  // of the source, for the page's name in messages
    int32_t page;       // 0-based
    std::string output;
    OutputFormat format;
};

enum class JobResult { Written, Kept, Failed };

// The rows per band for rows of `stride` bytes: at least one.
uint32_t band_rows(uint64_t stride, uint32_t height);

// On failure `error` is a whole message that begins with the name it
// concerns, and no output file is left behind.
JobResult convert_page(const FilterApi &api, const PageJob &job, const ConvertSettings &settings,
                       ProgressSlot *progress, std::string *error);

#endif
