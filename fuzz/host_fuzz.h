// What the hosts' fuzz targets share: a broken rule aborts (so libFuzzer keeps
// the input), the filter module bound once, and the host layer's own reading
// of a page, the yardstick the hosts' answers are held against.
#ifndef TSFL_FUZZ_HOST_FUZZ_H
#define TSFL_FUZZ_HOST_FUZZ_H

#include <cstdint>
#include <string>

#include "filter_api.h"
#include "image.h"

[[noreturn]] void host_fuzz_broken(const char *rule, const char *file, int line);

#define HOST_FUZZ_CHECK(condition)                                        \
    do {                                                                  \
        if (!(condition)) host_fuzz_broken(#condition, __FILE__, __LINE__); \
    } while (0)

// The input as a stream a host reads through its own read procedure.
struct FuzzBytes {
    const uint8_t *data;
    uint64_t size;
};

// Reads `count` bytes of the FuzzBytes `context` at `position` (fewer at
// its end, none past it): a host's positioned read over the input.
uint32_t fuzz_bytes_read_at(void *context, uint64_t position, void *destination, uint32_t count);

// The filter beside the host layer, bound on the first call; aborts when it
// cannot be loaded (the run would test nothing).
const FilterApi &host_fuzz_filter();

// The most pixels of a page the targets decode whole: a page the data can
// hold and still larger than this is described, never decoded, which keeps
// a run within its memory bound whatever the header declares.
constexpr uint64_t kMaxDecodedPixels = 16u << 20;

// How the page `image` has current reads when every row is asked for, as
// every host asks (positioned at row 0, bands of rows).
struct PageReading {
    bool refused;    // check_page refuses the page (rules: none)
    bool delivered;  // every row came with ST_OK
    bool truncated;  // the filter's reads met the end of the data
};
PageReading read_whole_page(const FilterApi &api, const OpenImage &image);

// Whether the image's current page is small enough to decode whole.
bool decodable(const DibImage &dib);

#endif
