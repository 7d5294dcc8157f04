// Holds the threads that arrive until `count` of them have, round after
// round, so that the suites' threads call the filter at the same moment.
#ifndef TSFL_TESTHOST_BARRIER_H
#define TSFL_TESTHOST_BARRIER_H

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace testhost {

class Barrier {
public:
    explicit Barrier(size_t count) : count_(count) {}
    void arrive_and_wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        const size_t generation = generation_;
        if (++waiting_ == count_) {
            waiting_ = 0;
            ++generation_;
            changed_.notify_all();
            return;
        }
        changed_.wait(lock, [&] { return generation != generation_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    const size_t count_;
    size_t waiting_ = 0;
    size_t generation_ = 0;
};

}  // namespace testhost

#endif  // TSFL_TESTHOST_BARRIER_H
