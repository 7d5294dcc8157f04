// Runs `count` jobs on `workers` threads, each taking the next job as it
// becomes free. Jobs share nothing but what `work` makes them share; `work`
// catches what its job may throw. A thread the system will not start leaves
// its share to the threads that did start (the caller's thread is one).
#ifndef PCXCONV_POOL_H
#define PCXCONV_POOL_H

#include <cstddef>
#include <cstdint>
#include <functional>

void run_pool(size_t count, uint32_t workers,
              const std::function<void(size_t job, uint32_t worker)> &work);

#endif
