// The jobs of a run side by side: each thread takes the next job as it is free.
#include "pool.h"

#include <atomic>
#include <exception>
#include <thread>
#include <vector>

void run_pool(size_t count, uint32_t workers,
              const std::function<void(size_t job, uint32_t worker)> &work) {
    std::atomic<size_t> next{0};
    auto worker_loop = [&](uint32_t worker) {
        for (size_t job = next++; job < count; job = next++) {
            work(job, worker);
        }
    };
    if (workers <= 1 || count <= 1) {
        worker_loop(0);
        return;
    }
    std::vector<std::thread> threads;
    try {
        threads.reserve(workers - 1);
        for (uint32_t worker = 1; worker < workers; ++worker) {
            threads.emplace_back(worker_loop, worker);
        }
    } catch (const std::exception &) {
        // A thread the system will not start (out of memory for its stack):
        // the threads that did start, and this one, take every job.
    }
    worker_loop(0);
    for (std::thread &thread : threads) {
        thread.join();
    }
}
