// The run's one progress bar on stderr, fed by every job. The filter reports
// through each job's STATUSINFO record as it delivers a band of rows; the bar
// shows the finished jobs plus the share done of those running. It appears
// only on a terminal and only once the run has taken a while, so quick
// conversions print nothing. Messages go through here too, so that a message
// never lands in the middle of the bar.
#ifndef PCXCONV_PROGRESS_H
#define PCXCONV_PROGRESS_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "tsfl.h"

// --progress: auto draws the bar on a terminal, and where stderr is no
// terminal (a log, a pipe) prints a line every few seconds once a batch has
// run long (half a minute: short runs print nothing); always prints those
// lines from a few seconds on.
enum class ProgressMode { Auto, Always, Never };

// "auto", "always" or "never".
bool parse_progress_mode(const std::string &word, ProgressMode *mode);

struct Progress {
    bool enabled;  // stderr is a terminal (or --progress=always) and --quiet was not given
    bool lines;    // stderr is no terminal: a line now and then, not a bar
    std::chrono::steady_clock::duration quiet;  // how long the run goes before the first
    std::mutex lock;
    bool shown;  // the bar is on screen and must be cleared
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point lastDrawn;
    uint32_t jobs;
    std::atomic<uint32_t> finished;
    uint32_t workers;
    std::unique_ptr<std::atomic<uint32_t>[]> running;  // permille of each worker's job
};

// What one worker tells the bar about its current job.
struct ProgressSlot {
    Progress *run;
    uint32_t worker;
    uint64_t totalRows;
    uint64_t bandFirstRow;
    uint32_t bandRows;
};

// `wanted` is false under --quiet.
void progress_init(Progress *progress, bool wanted, ProgressMode mode = ProgressMode::Auto);
void progress_begin(Progress *progress, uint32_t jobs, uint32_t workers);
ProgressSlot progress_slot(Progress *progress, uint32_t worker);
void progress_start_page(ProgressSlot *slot, uint64_t rows);
// Prepares `status` for one band of rows of `stride` bytes each.
void progress_band(ProgressSlot *slot, STATUSINFO *status, uint64_t firstRow, uint32_t rows,
                   uint64_t stride);
void progress_job_done(ProgressSlot *slot);
// Prints "pcxconv: MESSAGE" on stderr.
void progress_report(Progress *progress, const std::string &message);
// Removes the bar from the screen, if it is there.
void progress_finish(Progress *progress);

#endif
