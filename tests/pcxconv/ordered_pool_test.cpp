// The writers' ordered pool on its own: jobs of uneven lengths come back in
// the order they went in, each run once, never more in flight than the
// bound; with no threads each runs as it is handed over.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ordered_pool.h"

namespace {

struct Job {
    int number;
    std::atomic<int> runs{0};
};

void run_job(void *job, uint32_t) {
    auto *j = static_cast<Job *>(job);
    // Later jobs are shorter, so that they finish before earlier ones.
    std::this_thread::sleep_for(std::chrono::microseconds(((j->number * 7) % 5) * 200));
    ++j->runs;
}

// Hands over `count` jobs as a writer does: room first, then the jobs
// already done, then every job at the end. Returns the numbers taken, in
// order; `mostSeen` gets the most in flight at once.
std::vector<int> hand_over(uint32_t threads, size_t mostInFlight, std::vector<Job> *jobs,
                           size_t *mostSeen) {
    OrderedPool pool{};
    std::string error;
    EXPECT_TRUE(ordered_pool_start(&pool, threads, mostInFlight, run_job, &error)) << error;
    std::vector<int> taken;
    size_t inFlight = 0;
    *mostSeen = 0;
    auto take = [&](TakeUntil until) {
        while (void *job = ordered_pool_take(&pool, until)) {
            taken.push_back(static_cast<Job *>(job)->number);
            --inFlight;
        }
    };
    for (Job &job : *jobs) {
        take(TakeUntil::Room);
        ordered_pool_submit(&pool, &job);
        *mostSeen = ++inFlight > *mostSeen ? inFlight : *mostSeen;
        take(TakeUntil::Done);
    }
    take(TakeUntil::All);
    ordered_pool_stop(&pool);
    return taken;
}

TEST(OrderedPool, JobsComeBackInOrderWithinTheBound) {
    struct Case {
        uint32_t threads;
        size_t mostInFlight;
    };
    for (Case c : {Case{0, 1}, Case{1, 2}, Case{3, 4}, Case{8, 12}}) {
        std::vector<Job> jobs(40);
        std::vector<int> expected;
        for (int i = 0; i < 40; ++i) {
            jobs[i].number = i;
            expected.push_back(i);
        }
        size_t mostSeen = 0;
        std::string what = std::to_string(c.threads) + " threads";
        EXPECT_EQ(hand_over(c.threads, c.mostInFlight, &jobs, &mostSeen), expected) << what;
        EXPECT_LE(mostSeen, c.mostInFlight) << what;
        for (const Job &job : jobs) EXPECT_EQ(job.runs.load(), 1) << what << ", job " << job.number;
    }
}

TEST(OrderedPool, WithoutThreadsAJobRunsAsItIsHandedOver) {
    OrderedPool pool{};
    std::string error;
    ASSERT_TRUE(ordered_pool_start(&pool, 0, 1, run_job, &error)) << error;
    Job job;
    job.number = 1;
    ordered_pool_submit(&pool, &job);
    EXPECT_EQ(job.runs.load(), 1);
    EXPECT_EQ(ordered_pool_take(&pool, TakeUntil::Done), &job);
    EXPECT_EQ(ordered_pool_take(&pool, TakeUntil::All), nullptr);
    ordered_pool_stop(&pool);
}

}  // namespace
