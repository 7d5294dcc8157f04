#include "progress.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr auto kQuietPeriod = std::chrono::milliseconds(500);
constexpr auto kRedrawPeriod = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;
// Reports per band: enough for a smooth bar, few enough to cost nothing.
constexpr uint32_t kReportsPerBand = 16;

bool stderr_is_terminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

void draw(Progress *progress, uint32_t permille) {
    int filled = static_cast<int>(permille * kBarWidth / 1000);
    char bar[kBarWidth + 1];
    for (int i = 0; i < kBarWidth; ++i) {
        bar[i] = i < filled ? '#' : '.';
    }
    bar[kBarWidth] = '\0';
    std::fprintf(stderr, "\r%s [%s] %3u%%", progress->label.c_str(), bar, permille / 10);
    std::fflush(stderr);
    progress->shown = true;
}

// The filter's progress procedure: the percentage is of the current band.
void on_progress(uintptr_t context, uint32_t percent, uint32_t /*tag*/) {
    auto *progress = reinterpret_cast<Progress *>(context);
    auto now = std::chrono::steady_clock::now();
    if (now - progress->started < kQuietPeriod || now - progress->lastDrawn < kRedrawPeriod) {
        return;
    }
    uint64_t done =
        progress->bandFirstRow * 100 + static_cast<uint64_t>(progress->bandRows) * percent;
    auto permille = static_cast<uint32_t>(done * 10 / progress->totalRows);
    if (permille == progress->lastPermille && progress->shown) {
        return;
    }
    progress->lastPermille = permille;
    progress->lastDrawn = now;
    draw(progress, permille);
}

}  // namespace

void progress_init(Progress *progress, bool wanted) {
    *progress = Progress{};
    progress->enabled = wanted && stderr_is_terminal();
}

void progress_start(Progress *progress, const std::string &label, uint64_t rows) {
    progress->label = label;
    progress->totalRows = rows > 0 ? rows : 1;
    progress->started = std::chrono::steady_clock::now();
    progress->lastDrawn = progress->started;
    progress->lastPermille = 0;
}

void progress_band(Progress *progress, STATUSINFO *status, uint64_t firstRow, uint32_t rows,
                   uint64_t stride) {
    *status = STATUSINFO{};
    if (!progress->enabled) {
        return;  // no callback: the filter only counts
    }
    progress->bandFirstRow = firstRow;
    progress->bandRows = rows;
    uint64_t bandBytes = stride * rows;
    status->callback = on_progress;
    status->totalBytes = static_cast<uint32_t>(bandBytes);
    uint64_t threshold = bandBytes / kReportsPerBand;
    status->threshold = static_cast<uint32_t>(threshold > 0 ? threshold : 1);
    status->context = reinterpret_cast<uintptr_t>(progress);
}

void progress_finish(Progress *progress) {
    if (progress->shown) {
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(progress->label.size()) + kBarWidth + 8,
                     "");
        std::fflush(stderr);
        progress->shown = false;
    }
}
