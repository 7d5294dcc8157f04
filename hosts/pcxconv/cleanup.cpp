// The temporary files removed when the process is interrupted (cleanup.h).
#include "cleanup.h"

#include <atomic>
#include <csignal>
#include <cstring>

#include "files.h"
#include "windows_headers.h"

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#else
#include <time.h>
#include <unistd.h>
#endif

namespace {

// Room for every job of the largest pool with its output and spool.
constexpr int kSlots = 600;
constexpr size_t kPathBytes = 1024;

struct Slot {
    std::atomic<int> state;  // 0 free, 1 being filled, 2 holds a name
    char path[kPathBytes];
#if defined(_WIN32)
    wchar_t wide[kPathBytes];
#endif
};

Slot g_slots[kSlots];
std::atomic<bool> g_lineOpen{false};
std::atomic<bool> g_interrupted{false};
std::atomic<int> g_lineWriters{0};

// How long an interrupt waits for a writer of the progress line: the signal
// may have landed on the writer's own thread, which waits for nothing.
constexpr int kLineWaitMilliseconds = 200;

void pause_a_millisecond() {
#if defined(_WIN32)
    Sleep(1);
#else
    timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
#endif
}

#if defined(_WIN32)
constexpr int kInterruptedBase = 128;  // the status of a process ended by signal N is 128 + N
#endif

extern "C" void remove_pending_and_exit(int signalNumber) {
    for (Slot &slot : g_slots) {
        if (slot.state.load() == 2) {
#if defined(_WIN32)
            DeleteFileW(slot.wide);
#else
            unlink(slot.path);
#endif
        }
    }
    g_interrupted.store(true);
    for (int waited = 0; g_lineWriters.load() != 0 && waited < kLineWaitMilliseconds; ++waited) {
        pause_a_millisecond();
    }
    // A writer still inside was interrupted on this very thread, mid-line.
    if (g_lineOpen.load() || g_lineWriters.load() != 0) {
#if defined(_WIN32)
        _write(2, "\n", 1);
#else
        (void)!write(STDERR_FILENO, "\n", 1);
#endif
    }
#if defined(_WIN32)
    // The runtime's own default would end the process with status 3.
    _exit(kInterruptedBase + signalNumber);
#else
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
#endif
}

}  // namespace

int cleanup_register(const std::string &path) {
    if (path.size() >= kPathBytes) {
        return -1;
    }
#if defined(_WIN32)
    std::wstring wide = widen(path);
    if (wide.size() >= kPathBytes) {
        return -1;
    }
#endif
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (g_slots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
#if defined(_WIN32)
            std::memcpy(g_slots[i].wide, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
#endif
            g_slots[i].state.store(2);
            return i;
        }
    }
    return -1;
}

void cleanup_release(int slot) {
    if (slot >= 0 && slot < kSlots) {
        g_slots[slot].state.store(0);
    }
}

bool cleanup_line_begin() {
    g_lineWriters.fetch_add(1);
    if (g_interrupted.load()) {
        g_lineWriters.fetch_sub(1);
        return false;
    }
    return true;
}

void cleanup_line_end(bool open) {
    g_lineOpen.store(open);
    g_lineWriters.fetch_sub(1);
}

void install_interrupt_cleanup() {
    std::signal(SIGINT, remove_pending_and_exit);
    std::signal(SIGTERM, remove_pending_and_exit);
#if !defined(_WIN32)
    std::signal(SIGHUP, remove_pending_and_exit);
    std::signal(SIGPIPE, remove_pending_and_exit);
#endif
}
