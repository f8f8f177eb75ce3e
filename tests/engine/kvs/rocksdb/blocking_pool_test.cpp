// The storage thread pool: closures run on its named threads and hand their result back.

#include <pthread.h>

#include <atomic>
#include <thread>

#include "kvs_test_util.hpp"

namespace kvs_test {
namespace {

// Names the thread that calls it, so it tells of the pool only from inside a closure given to run.
std::string thread_name() {
    char name[32] = {};
    // Linux names hold at most 15 bytes and a terminator, so the buffer has room to spare.
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(BlockingPool, RunsOnItsNamedThreadsAndHandsResultsBack) {
    BlockingPool pool(2, BlockingPool::kThreadName);
    EXPECT_EQ(pool.run([] { return thread_name(); }), "nimbraldb-threa");  // 15 bytes kept
    const auto caller = std::this_thread::get_id();
    EXPECT_NE(pool.run([] { return std::this_thread::get_id(); }), caller);
    std::string borrowed = "from the caller";
    // The closure changes the caller's local by reference and the next line reads it without a
    // lock, so run must not return before the closure has finished.
    pool.run([&] { borrowed += ", changed"; });
    EXPECT_EQ(borrowed, "from the caller, changed");
}

TEST(BlockingPool, ManyCallersAtOnceAllGetTheirOwnResult) {
    BlockingPool pool(3, "test-pool");
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 16; ++t)
        callers.emplace_back([&, t] {
            // With i below 200 no two calls share a value (t 2, i 5 gives 2005), so a result
            // handed to another caller counts as wrong.
            for (int i = 0; i < 200; ++i)
                if (pool.run([=] { return t * 1000 + i; }) != t * 1000 + i) ++wrong;
        });
    for (auto& c : callers) c.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(BlockingPool, TheFirstProcessPoolStays) {
    BlockingPool& first = BlockingPool::init_global();
    EXPECT_EQ(&BlockingPool::init_global(), &first);
    EXPECT_EQ(BlockingPool::global(), &first);
    EXPECT_GE(first.size(), 8u);
    EXPECT_EQ(first.name(), "nimbraldb-threadpool");
}

}  // namespace
}  // namespace kvs_test
