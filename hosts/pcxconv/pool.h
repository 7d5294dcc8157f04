// Runs `count` jobs on `workers` threads, each taking the next job as it
// becomes free. Jobs share nothing but what `work` makes them share.
#ifndef PCXCONV_POOL_H
#define PCXCONV_POOL_H

#include <cstddef>
#include <cstdint>
#include <functional>

void run_pool(size_t count, uint32_t workers,
              const std::function<void(size_t job, uint32_t worker)> &work);

#endif
