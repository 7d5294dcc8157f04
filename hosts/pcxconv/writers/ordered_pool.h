// The writers' threads: a few threads that run jobs in the order they are
// handed over, and give them back done in that same order, with a bounded
// number in flight. PNG compresses its chunks on them, TIFF encodes its
// pages; each writer puts the finished jobs into its file in order, so the
// file does not depend on the number of threads.
#ifndef PCXCONV_ORDERED_POOL_H
#define PCXCONV_ORDERED_POOL_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct OrderedPoolState;

struct OrderedPool {
    OrderedPoolState *state;  // null until started
};

// The threads a writer uses for one file at most: `requested`, 0 for one per
// core, and never more than 16.
uint32_t ordered_pool_threads(int requested);

// `work(job, thread)` runs each job; `thread` (0 to threads - 1) names the
// thread's own scratch. It must not throw.
using OrderedWork = std::function<void(void *job, uint32_t thread)>;

// Starts `threads` threads; with 0 each job runs on the caller's thread as it
// is handed over. At most `mostInFlight` jobs are in flight: handed over and
// not yet taken back. False, with `error`, when a thread cannot be started or
// memory runs out; nothing is left running then.
bool ordered_pool_start(OrderedPool *pool, uint32_t threads, size_t mostInFlight, OrderedWork work,
                        std::string *error);

// Hands `job` over. There must be room: fewer than `mostInFlight` in flight
// (ordered_pool_take with TakeUntil::Room makes it).
void ordered_pool_submit(OrderedPool *pool, void *job);

enum class TakeUntil {
    Done,  // take only jobs already done
    Room,  // and wait for the oldest while the pool is full
    All,   // and wait for every job in flight
};

// The oldest job in flight, taken back once it is done; null when there is
// none to take (none in flight, or the oldest not done and no reason to wait).
// Call until null to take every job `until` asks for.
void *ordered_pool_take(OrderedPool *pool, TakeUntil until);

// Stops the threads once the jobs they are running end; jobs not begun are
// never run, and stay the caller's. Safe on a pool never started, and twice.
void ordered_pool_stop(OrderedPool *pool);

#endif
