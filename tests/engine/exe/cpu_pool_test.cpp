#include "engine/exe/cpu_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace engine::exe {
namespace {

using namespace std::chrono_literals;

TEST(CpuPool, ThirtyTwoJobsRunAtMostPoolSizeAtOnce) {
    CpuPool pool(3);
    std::atomic<int> now{0}, most{0};
    std::latch go(1);
    std::vector<std::shared_ptr<Reply<int>>> replies;
    for (int i = 0; i < 32; ++i)
        replies.push_back(spawn(pool, [&, i] {
            const int n = ++now;
            int m = most.load();
            while (n > m && !most.compare_exchange_weak(m, n)) {
            }
            go.wait();
            --now;
            return i;
        }));
    // Every thread holds a job before any may finish: the pool is as busy as it gets.
    while (pool.running() < 3) std::this_thread::yield();
    go.count_down();
    for (int i = 0; i < 32; ++i) {
        std::optional<int> r = replies[i]->wait([] { return false; }, 1ms);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, i);
    }
    EXPECT_LE(most.load(), 3);
    EXPECT_EQ(pool.peak_running(), 3u);
}

TEST(CpuPool, AWaiterThatGivesUpLeavesTheJobToFinish) {
    CpuPool pool(1);
    std::latch started(1), release(1);
    std::atomic<bool> finished{false};
    auto reply = spawn(pool, [&] {
        started.count_down();
        release.wait();
        finished = true;
        return 7;
    });
    started.wait();
    int asked = 0;
    EXPECT_FALSE(reply->wait([&] { return ++asked > 2; }, 1ms));
    EXPECT_EQ(pool.running(), 1u);
    release.count_down();
    // The dropped result does not stop the pool from taking the next job.
    auto next = spawn(pool, [] { return 8; });
    EXPECT_EQ(next->wait([] { return false; }, 1ms), 8);
    EXPECT_TRUE(finished.load());
}

}  // namespace
}  // namespace engine::exe
