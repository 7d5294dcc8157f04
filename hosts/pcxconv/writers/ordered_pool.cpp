// The writers' ordered pool: a ring of the jobs in flight, in the order they
// were handed over, taken by the threads from its front and given back from
// its back.
#include "ordered_pool.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "files.h"
#include "resource_failure.h"

namespace {

constexpr uint32_t kMostThreads = 16;

}  // namespace

// The counters only grow, with taken <= begun <= submitted, and a job's slot is its number modulo
// the ring size: in a ring of 3, job 4 uses slot 1. With threads running, the mutex guards the
// counters, the ring and the done marks.
struct OrderedPoolState {
    OrderedWork work;
    // Job n is in ring[n % ring.size()] from its handing over until taken back.
    std::vector<void *> ring;
    std::vector<uint8_t> done;
    uint64_t submitted;
    uint64_t begun;
    uint64_t taken;
    std::mutex mutex;
    std::condition_variable queued;    // a job was handed over, or stop
    std::condition_variable finished;  // a job is done
    bool stopping;
    std::vector<std::thread> threads;
};

namespace {

void thread_loop(OrderedPoolState *pool, uint32_t thread) {
    std::unique_lock<std::mutex> lock(pool->mutex);
    for (;;) {
        pool->queued.wait(lock, [pool] { return pool->stopping || pool->begun < pool->submitted; });
        // Tested before looking for work, so jobs still queued at a stop are left alone.
        if (pool->stopping) return;
        // The job is claimed under the lock, so no two threads get the same one.
        size_t at = pool->begun++ % pool->ring.size();
        void *job = pool->ring[at];
        lock.unlock();
        pool->work(job, thread);
        lock.lock();
        // The slot is still this job's: it cannot be taken back, and so not reused, before this
        // mark is set.
        pool->done[at] = 1;
        pool->finished.notify_all();
    }
}

}  // namespace

uint32_t ordered_pool_threads(int requested) {
    uint32_t threads = requested > 0 ? static_cast<uint32_t>(requested) : processor_count();
    if (threads > kMostThreads) threads = kMostThreads;
    return threads > 0 ? threads : 1;
}

bool ordered_pool_start(OrderedPool *pool, uint32_t threads, size_t mostInFlight, OrderedWork work,
                        std::string *error) {
    pool->state = nullptr;
    try {
        // Stored in the pool before anything else can throw, so the handler's stop finds the
        // threads already started and joins them.
        pool->state = new OrderedPoolState{};
        OrderedPoolState *state = pool->state;
        state->work = std::move(work);
        state->ring.assign(mostInFlight > 0 ? mostInFlight : 1, nullptr);
        state->done.assign(state->ring.size(), 0);
        state->threads.reserve(threads);
        for (uint32_t thread = 0; thread < threads; ++thread) {
            state->threads.emplace_back(thread_loop, state, thread);
        }
    } catch (const std::exception &) {
        *error = resource_failure_text();
        ordered_pool_stop(pool);
        return false;
    }
    return true;
}

void ordered_pool_submit(OrderedPool *pool, void *job) {
    OrderedPoolState *state = pool->state;
    size_t at = state->submitted % state->ring.size();
    // Without threads nothing else touches the state, so no lock is needed, and the job is done
    // before the call returns.
    if (state->threads.empty()) {
        state->ring[at] = job;
        state->work(job, 0);
        state->done[at] = 1;
        ++state->submitted;
        ++state->begun;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->ring[at] = job;
        // Clears the mark of the slot's previous job; otherwise a take could return this one
        // before it has run.
        state->done[at] = 0;
        ++state->submitted;
    }
    state->queued.notify_one();
}

void *ordered_pool_take(OrderedPool *pool, TakeUntil until) {
    OrderedPoolState *state = pool->state;
    if (state == nullptr) return nullptr;
    std::unique_lock<std::mutex> lock(state->mutex);
    uint64_t inFlight = state->submitted - state->taken;
    if (inFlight == 0) return nullptr;
    size_t at = state->taken % state->ring.size();
    // With a ring of 4, Room waits only when 4 jobs are in flight; with 3 it returns null if the
    // oldest is still running.
    bool full = inFlight >= state->ring.size();
    bool wait = until == TakeUntil::All || (until == TakeUntil::Room && full);
    if (state->done[at] == 0) {
        if (!wait) return nullptr;
        state->finished.wait(lock, [state, at] { return state->done[at] != 0; });
    }
    ++state->taken;
    return state->ring[at];
}

void ordered_pool_stop(OrderedPool *pool) {
    OrderedPoolState *state = pool->state;
    if (state == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->stopping = true;
    }
    state->queued.notify_all();
    // Each thread must be joined before the state goes, since it uses the mutex until it returns.
    for (std::thread &thread : state->threads) thread.join();
    delete state;
    pool->state = nullptr;
}
