// The progress bar on stderr. The filter reports through the host's
// STATUSINFO record as it delivers rows; the record spans one band, and the
// bar combines the band's percentage with the rows of the bands before it.
// The bar appears only on a terminal and only once the work has taken a
// while, so quick conversions print nothing.
#ifndef PCXCONV_PROGRESS_H
#define PCXCONV_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

#include "tsfl.h"

struct Progress {
    bool enabled;  // stderr is a terminal and --quiet was not given
    bool shown;    // the bar is on screen and must be cleared
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point lastDrawn;
    std::string label;
    uint64_t totalRows;
    uint64_t bandFirstRow;
    uint32_t bandRows;
    uint32_t lastPermille;
};

// `wanted` is false under --quiet.
void progress_init(Progress *progress, bool wanted);
// Starts a page of `rows` rows; the label names it on the bar.
void progress_start(Progress *progress, const std::string &label, uint64_t rows);
// Prepares `status` for one band of rows of `stride` bytes each.
void progress_band(Progress *progress, STATUSINFO *status, uint64_t firstRow, uint32_t rows,
                   uint64_t stride);
// Removes the bar from the screen, if it is there.
void progress_finish(Progress *progress);

#endif
