#include "engine/exe/cpu_pool.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/exe/alloc_account.hpp"
#include "engine/exe/cancel.hpp"

namespace engine::exe {
namespace {

using namespace std::chrono_literals;

// The pool's one thread busy with a job of the test's, started, until `release` counts down.
std::shared_ptr<Reply<int>> hold_the_thread(CpuPool& pool, std::latch& release) {
    auto started = std::make_shared<std::latch>(1);
    auto busy = spawn(pool, [started, &release] {
        started->count_down();
        release.wait();
        return 0;
    });
    started->wait();
    return busy;
}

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
        EXPECT_EQ(replies[i]->wait(), i);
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
    // At its deadline the waiter gives up; the job runs on.
    EXPECT_FALSE(reply->wait([] { return false; }, std::chrono::steady_clock::now() + 1ms));
    EXPECT_EQ(pool.running(), 1u);
    release.count_down();
    // The dropped result does not stop the pool from taking the next job.
    auto next = spawn(pool, [] { return 8; });
    EXPECT_EQ(next->wait(), 8);
    EXPECT_TRUE(finished.load());
}

// A job whose every reply was let go leaves the pool: queued, it is dropped at once and never
// starts; running, it ends with its result dropped. The pool then takes the next job.
TEST(CpuPool, AJobNobodyWaitsForLeavesThePool) {
    CpuPool pool(1);
    std::latch release(1);
    auto busy = hold_the_thread(pool, release);
    std::atomic<int> calls{0};
    for (int i = 0; i < 5; ++i) {
        auto reply = spawn(pool, [&] { return ++calls; });
        EXPECT_EQ(pool.queued(), 1u);
        // The waiter gives up at its deadline and lets go of the reply.
        EXPECT_FALSE(reply->wait([] { return false; }, std::chrono::steady_clock::now()));
    }
    EXPECT_EQ(pool.queued(), 0u);
    // A job given up while it runs.
    busy.reset();
    release.count_down();
    pool.drain();
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(pool.jobs_run(), 1u);
    auto next = spawn(pool, [] { return 8; });
    EXPECT_EQ(next->wait(), 8);
    // The count follows the reply: the job is done counting once the pool is drained.
    pool.drain();
    EXPECT_EQ(pool.jobs_run(), 2u);
}

// A job that throws (an allocation it could not get) hands the exception to its waiter, on the
// waiter's thread, and the pool goes on taking jobs.
TEST(CpuPool, WhatAJobThrowsReachesItsWaiter) {
    CpuPool pool(1);
    auto failing = spawn(pool, []() -> int { throw std::bad_alloc(); });
    EXPECT_THROW(failing->wait(), std::bad_alloc);
    auto next = spawn(pool, [] { return 8; });
    EXPECT_EQ(next->wait(), 8);
}

// A waiter sleeps until its reply: it asks whether to stop once, not again on a timer. The job
// gives a waiter that looks on a timer ample time to look twice, and ends as soon as it does.
TEST(CpuPool, AWaiterAsksOnceAndSleepsUntilItsReply) {
    CpuPool pool(1);
    std::atomic<int> asked{0};
    auto reply = spawn(pool, [&] {
        for (int i = 0; i < 300 && asked.load() < 2; ++i) std::this_thread::sleep_for(1ms);
        return 7;
    });
    EXPECT_EQ(reply->wait(
                  [&] {
                      ++asked;
                      return false;
                  },
                  std::nullopt),
              7);
    EXPECT_LE(asked.load(), 1);
}

// Raising a cancel flag wakes a sleeping waiter, which then finds its flag set and gives up
// while the job still runs.
TEST(CpuPool, ARaisedCancelWakesTheWaiter) {
    CpuPool pool(1);
    std::latch release(1);
    auto reply = spawn(pool, [&] {
        release.wait();
        return 1;
    });
    std::atomic<bool> flag{false}, looked{false};
    std::thread raiser([&] {
        while (!looked.load()) std::this_thread::yield();
        raise_cancel(flag);
    });
    EXPECT_FALSE(reply->wait(
        [&] {
            looked = true;
            return flag.load();
        },
        std::nullopt));
    EXPECT_TRUE(flag.load());
    release.count_down();
    raiser.join();
    EXPECT_EQ(reply->wait(), 1);
}

// Under an account swept byte by byte from no room to more than a job's input and all the pool's
// bookkeeping together, a caller builds the input (or is refused it), hands the job over while the
// pool's one thread is held, gives it up at its deadline and lets its reply go, which withdraws
// it: the hand-off and the withdrawal are charged nothing and never refused, so the reply's
// destructor never throws.
TEST(CpuPool, HandingAJobOverAndGivingItUpAreNeverRefused) {
    // The input is charged what the allocator holds for its 1,001 bytes: glibc may hand a
    // block of that request a few bytes more one time than another, so each round's input is
    // weighed as it is made, and none is charged this much or more.
    constexpr int64_t kInputAsked = 1001, kInputChargeBound = 1500;
    CpuPool pool(1);
    std::latch release(1);
    auto busy = hold_the_thread(pool, release);
    std::atomic<int> ran{0};
    for (int64_t room = 0; room <= kInputChargeBound; ++room) {
        AllocAccount account;
        account.room = room;
        AllocAccount* const saved = set_thread_account(&account);
        bool input_refused = false, hand_off_refused = false;
        int64_t charged = -1, after = -1;
        try {
            std::string input(kInputAsked - 1, 'x');
            charged = account.live;
            try {
                auto reply = spawn(pool, [&ran, in = std::move(input)] { return ++ran; });
                after = account.live;
                EXPECT_FALSE(reply->wait([] { return false; }, std::chrono::steady_clock::now()));
            } catch (const std::bad_alloc&) {
                hand_off_refused = true;
            }
        } catch (const std::bad_alloc&) {
            input_refused = true;
        }
        set_thread_account(saved);
        SCOPED_TRACE("room " + std::to_string(room));
        EXPECT_FALSE(hand_off_refused);
        if (room < kInputAsked) {
            EXPECT_TRUE(input_refused);
        }
        if (input_refused) {
            EXPECT_LT(room, kInputChargeBound);
        }
        if (!input_refused) {
            // Made only within the room, and the hand-off charged nothing beside it.
            EXPECT_GE(charged, kInputAsked);
            EXPECT_LE(charged, room);
            EXPECT_EQ(after, charged);
        }
        EXPECT_LE(account.live, room);
        EXPECT_EQ(pool.queued(), 0u);
    }
    release.count_down();
    pool.drain();
    EXPECT_EQ(ran.load(), 0);
}

// A pool made under an account swept across the allocation of each thread's state starts the
// threads it is given room for and runs on them, or starts none and fails; never a thread
// started and then dropped running.
TEST(CpuPool, APoolMadeWithRoomForSomeThreadsRunsOnThoseOrRefuses) {
    std::size_t most = 0;
    for (int64_t room = 0; room <= 1000; ++room) {
        AllocAccount account;
        account.room = room;
        AllocAccount* const saved = set_thread_account(&account);
        std::optional<CpuPool> pool;
        try {
            pool.emplace(4);
        } catch (const std::system_error& e) {
            EXPECT_STREQ(e.what(), "cannot start a thread of the CPU pool: Cannot allocate memory");
        } catch (const std::bad_alloc&) {
            // Its queue, before any thread.
        }
        set_thread_account(saved);
        const std::size_t size = pool ? pool->size() : 0;
        EXPECT_GE(size, most) << room;
        most = size;
        if (pool) {
            EXPECT_EQ(spawn(*pool, [] { return 7; })->wait(), 7) << room;
        }
    }
    EXPECT_EQ(most, 4u);
}

// In a child: caps the address space so that `room` default thread stacks fit above what is
// mapped, then makes a pool of four. Ends 0 when it runs on the threads it could start, or
// refuses with its message when it could start none.
[[noreturn]] void make_a_pool_with_room_for(double room) {
    pthread_attr_t attr;
    size_t stack = 0;
    if (pthread_getattr_default_np(&attr) != 0 || pthread_attr_getstacksize(&attr, &stack) != 0)
        std::_Exit(2);
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const auto cap = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE) + room * stack);
    const rlimit limit{cap, cap};
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
    try {
        CpuPool pool(4);
        if (pool.size() == 0 || pool.size() == 4) std::_Exit(4);
        const bool ran = spawn(pool, [] { return 7; })->wait() == 7;
        std::_Exit(ran ? 0 : 5);
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::_Exit(0);
    }
}

TEST(CpuPoolDeathTest, ThreadsTheSystemRefusesLeaveAPoolOfThoseItHasOrNone) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves address space of its own";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(make_a_pool_with_room_for(1.5), ::testing::ExitedWithCode(0),
                "cannot start a thread of the CPU pool: .*; it runs on 1\n");
    EXPECT_EXIT(make_a_pool_with_room_for(0.5), ::testing::ExitedWithCode(0),
                "^cannot start a thread of the CPU pool: .*\n$");
}

}  // namespace
}  // namespace engine::exe
