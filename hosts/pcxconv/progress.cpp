/*
 * Gathers what each worker reports of its page and shows the sum on stderr, as a bar redrawn in
 * place or as occasional lines. progress_init settles which, and progress_begin allocates the
 * per-worker counters, so both must run before a slot is used. A page goes through
 * progress_start_page, then progress_band for a band of rows; the filter's callback turns the
 * band's percentage into a permille of the page and may draw. Workers store their counters without
 * the mutex, which serialises drawings and messages.
 */
#include "progress.h"

#include <cstdio>
#include <utility>

#include "cleanup.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr auto kQuietPeriod = std::chrono::milliseconds(500);
constexpr auto kRedrawPeriod = std::chrono::milliseconds(100);
// Where no bar can be redrawn in place, a line this often, from the first
// period on (--progress=always) or once a batch has run long (auto).
constexpr auto kLinePeriod = std::chrono::seconds(5);
constexpr auto kLongBatch = std::chrono::seconds(30);
constexpr int kBarWidth = 30;
// The fixed text, the bar and the percentage take 47 columns, which leaves 23 for the job counts
// when the line is blanked.
constexpr int kLineWidth = kBarWidth + 40;
// Reports per band: enough for a smooth bar, few enough to cost nothing.
constexpr uint32_t kReportsPerBand = 16;

bool stderr_is_terminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

// The caller holds progress->lock. `shown` stays set when cleanup_line_begin refuses, since
// nothing was erased.
void clear_locked(Progress *progress) {
    if (progress->shown && cleanup_line_begin()) {
        std::fprintf(stderr, "\r%*s\r", kLineWidth, "");
        progress->shown = false;
        cleanup_line_end(false);
    }
}

// Draws the bar if the run has taken a while and the last drawing is old.
void maybe_draw(Progress *progress) {
    auto now = std::chrono::steady_clock::now();
    auto quiet = progress->quiet;
    auto redraw = progress->lines ? kLinePeriod : kRedrawPeriod;
    // lastDrawn starts equal to started, so the first drawing waits for the longer of the two
    // periods.
    if (now - progress->started < quiet || now - progress->lastDrawn < redraw) {
        return;
    }
    // Only trying the lock keeps a worker from waiting on the terminal; a skipped drawing loses
    // nothing, as the next one sums the counters afresh.
    std::unique_lock<std::mutex> held(progress->lock, std::try_to_lock);
    if (!held.owns_lock()) {
        return;  // another worker is drawing
    }
    progress->lastDrawn = now;
    // A job is worth 1000: with 4 jobs, 1 finished and two running at 500 and 250, done is 1750,
    // which gives 437 permille, 43% and 13 of 30 cells.
    uint64_t done = static_cast<uint64_t>(progress->finished.load()) * 1000;
    for (uint32_t i = 0; i < progress->workers; ++i) {
        done += progress->running[i].load();
    }
    auto permille = static_cast<uint32_t>(done / (progress->jobs > 0 ? progress->jobs : 1));
    if (permille > 1000) {
        permille = 1000;
    }
    if (progress->lines) {
        std::fprintf(stderr, "pcxconv: %u%% done, %u of %u\n", permille / 10,
                     progress->finished.load(), progress->jobs);
        std::fflush(stderr);
        return;
    }
    int filled = static_cast<int>(permille * kBarWidth / 1000);
    char bar[kBarWidth + 1];
    for (int i = 0; i < kBarWidth; ++i) {
        bar[i] = i < filled ? '#' : '.';
    }
    bar[kBarWidth] = '\0';
    if (!cleanup_line_begin()) {
        return;  // interrupted: the line is being ended
    }
    std::fprintf(stderr, "\rpcxconv [%s] %3u%%  %u of %u", bar, permille / 10,
                 progress->finished.load(), progress->jobs);
    std::fflush(stderr);
    progress->shown = true;
    cleanup_line_end(true);
}

// The filter's progress procedure: the percentage is of the current band.
void on_progress(uintptr_t context, uint32_t percent, uint32_t /*tag*/) {
    auto *slot = reinterpret_cast<ProgressSlot *>(context);
    // Rows done times 100: half of a 100-row band that starts at row 200 of 400 gives 25000, and
    // so 625 permille.
    uint64_t done = slot->bandFirstRow * 100 + static_cast<uint64_t>(slot->bandRows) * percent;
    slot->run->running[slot->worker].store(static_cast<uint32_t>(done * 10 / slot->totalRows));
    maybe_draw(slot->run);
}

}  // namespace

bool parse_progress_mode(const std::string &word, ProgressMode *mode) {
    const std::pair<const char *, ProgressMode> kModes[] = {{"auto", ProgressMode::Auto},
                                                            {"always", ProgressMode::Always},
                                                            {"never", ProgressMode::Never}};
    for (const auto &known : kModes) {
        if (word == known.first) {
            *mode = known.second;
            return true;
        }
    }
    return false;
}

void progress_init(Progress *progress, bool wanted, ProgressMode mode) {
    bool terminal = stderr_is_terminal();
    progress->enabled = wanted && mode != ProgressMode::Never;
    progress->lines = progress->enabled && !terminal;
    // Auto and Always differ only off a terminal, in the wait before the first line: 30 seconds
    // against 5.
    progress->quiet = !progress->lines                 ? std::chrono::steady_clock::duration(kQuietPeriod)
                      : mode == ProgressMode::Always ? std::chrono::steady_clock::duration(kLinePeriod)
                                                     : std::chrono::steady_clock::duration(kLongBatch);
    progress->shown = false;
    progress->jobs = 0;
    progress->finished.store(0);
    progress->workers = 0;
    progress->started = std::chrono::steady_clock::now();
    progress->lastDrawn = progress->started;
}

void progress_begin(Progress *progress, uint32_t jobs, uint32_t workers) {
    progress->jobs = jobs;
    progress->workers = workers;
    progress->running.reset(new std::atomic<uint32_t>[workers]);
    for (uint32_t i = 0; i < workers; ++i) {
        progress->running[i].store(0);
    }
    // The clock restarts, so time spent since progress_init does not count towards the quiet
    // period.
    progress->started = std::chrono::steady_clock::now();
    progress->lastDrawn = progress->started;
}

ProgressSlot progress_slot(Progress *progress, uint32_t worker) {
    return ProgressSlot{progress, worker, 1, 0, 0};
}

void progress_start_page(ProgressSlot *slot, uint64_t rows) {
    slot->totalRows = rows > 0 ? rows : 1;
    slot->run->running[slot->worker].store(0);
}

void progress_band(ProgressSlot *slot, STATUSINFO *status, uint64_t firstRow, uint32_t rows,
                   uint64_t stride) {
    *status = STATUSINFO{};
    slot->bandFirstRow = firstRow;
    slot->bandRows = rows;
    if (!slot->run->enabled) {
        return;  // no callback: the filter only counts
    }
    uint64_t bandBytes = stride * rows;
    status->callback = on_progress;
    status->totalBytes = static_cast<uint32_t>(bandBytes);
    // 64 rows of 300 bytes make 19200 bytes and a threshold of 1200; a band under 16 bytes would
    // give 0 and gets 1.
    uint64_t threshold = bandBytes / kReportsPerBand;
    status->threshold = static_cast<uint32_t>(threshold > 0 ? threshold : 1);
    status->context = reinterpret_cast<uintptr_t>(slot);
}

void progress_job_done(ProgressSlot *slot) {
    // Cleared before the job is counted: a drawing in between shows the job missing for a moment,
    // never counted twice.
    slot->run->running[slot->worker].store(0);
    slot->run->finished.fetch_add(1);
    if (slot->run->enabled) {
        maybe_draw(slot->run);
    }
}

void progress_report(Progress *progress, const std::string &message) {
    // Waits for the lock, unlike a drawing, so no message is dropped; `enabled` is not consulted,
    // so messages appear under --quiet too.
    std::lock_guard<std::mutex> held(progress->lock);
    clear_locked(progress);
    std::fprintf(stderr, "pcxconv: %s\n", message.c_str());
    std::fflush(stderr);
}

void progress_finish(Progress *progress) {
    std::lock_guard<std::mutex> held(progress->lock);
    clear_locked(progress);
    std::fflush(stderr);
}
