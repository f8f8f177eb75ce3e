#include "engine/exe/stack.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace engine::exe {
namespace {

// Recurses until the stack check says stop; gives the depth reached.
[[gnu::noinline]] std::size_t descend(std::size_t depth) {
    char frame[512];
    // Keeps the frame alive across the call, so the recursion cannot become a loop.
    asm volatile("" : : "r"(frame) : "memory");
    if (!stack_has_room()) return depth;
    const std::size_t reached = descend(depth + 1);
    asm volatile("" : : "r"(frame) : "memory");
    return reached;
}

TEST(BigStack, RunsOnAnEngineThreadAndGivesTheResult) {
    EXPECT_FALSE(on_big_stack());
    const auto caller = std::this_thread::get_id();
    auto [id, big] = run_on_big_stack([] {
        return std::pair{std::this_thread::get_id(), on_big_stack()};
    });
    EXPECT_NE(id, caller);
    EXPECT_TRUE(big);
    EXPECT_EQ(run_on_big_stack([] { return std::string(100, 'x'); }).size(), 100u);
    int touched = 0;
    run_on_big_stack([&] { touched = 1; });
    EXPECT_EQ(touched, 1);
}

TEST(BigStack, ACallerThatGaveUpLookingAndSleptIsWoken) {
    // Longer than a caller looks for the answer before it sleeps; queued posts in a row too.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(run_on_big_stack([i] {
                      std::this_thread::sleep_for(std::chrono::milliseconds(5));
                      return i;
                  }),
                  i);
}

TEST(BigStack, NestedCallsRunInPlace) {
    run_on_big_stack([] {
        const auto outer = std::this_thread::get_id();
        EXPECT_EQ(run_on_big_stack([] { return std::this_thread::get_id(); }), outer);
    });
}

TEST(BigStack, ExceptionsReachTheCaller) {
    EXPECT_THROW(run_on_big_stack([]() -> int { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    // The pool still works after a task failed.
    EXPECT_EQ(run_on_big_stack([] { return 7; }), 7);
}

TEST(BigStack, DeepRecursionFitsAndTheCheckStopsItBeforeTheEnd) {
    const std::size_t engine_depth = run_on_big_stack([] { return descend(0); });
    // Hundreds of MiB of frames of at least half a KiB each.
    EXPECT_GT(engine_depth, 200'000u);
    EXPECT_LT(run_on_big_stack([] { return stack_remaining(); }), big_stack_size);
    // An ordinary thread knows its own bounds too and stops short of them.
    std::size_t plain_depth = 0;
    std::thread([&] { plain_depth = descend(0); }).join();
    EXPECT_GT(plain_depth, 0u);
    EXPECT_LT(plain_depth, engine_depth);
}

TEST(BigStack, ManyCallersAtOnce) {
    std::atomic<int> sum{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 16; ++i) {
        callers.emplace_back([&, i] {
            for (int j = 0; j < 50; ++j) sum += run_on_big_stack([&] { return i; });
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(sum.load(), 50 * (15 * 16 / 2));
}

thread_local int t_marker = 0;

// Recurses `depth` levels through `grow`, frames of half a KiB, and checks on the way back that
// every level still sees its own frame and the thread's own thread-local state.
[[gnu::noinline]] std::size_t grow_descend(std::size_t depth, std::uintptr_t* lowest) {
    char frame[512];
    frame[0] = static_cast<char>(depth);
    asm volatile("" : : "r"(frame) : "memory");
    const auto here = reinterpret_cast<std::uintptr_t>(&frame[0]);
    if (here < *lowest) *lowest = here;
    if (depth == 0) {
        ++t_marker;
        return 0;
    }
    const std::size_t below = grow([&] { return grow_descend(depth - 1, lowest); });
    EXPECT_EQ(frame[0], static_cast<char>(depth));
    return below + 1;
}

TEST(GrowingStack, RecursionFarBeyondTheThreadsStackCompletesOnTheSameThread) {
    // 300 000 frames of half a KiB: far more than a plain thread's 8 MiB, and more than one
    // segment, on the test's own thread and on a small one.
    for (std::size_t stack : {std::size_t{0}, std::size_t{256} << 10}) {
        std::size_t reached = 0;
        std::thread::id inside, outside;
        int marker_after = 0;
        auto body = [&] {
            outside = std::this_thread::get_id();
            std::uintptr_t lowest = UINTPTR_MAX;
            t_marker = 41;
            reached = grow_descend(300'000, &lowest);
            inside = std::this_thread::get_id();
            marker_after = t_marker;
            // Back on the thread's own stack, with its own bounds.
            EXPECT_GT(stack_remaining(), 0u);
        };
        if (stack == 0) {
            std::thread(body).join();
        } else {
            pthread_attr_t attr;
            pthread_attr_init(&attr);
            pthread_attr_setstacksize(&attr, stack);
            pthread_t t;
            auto run = [](void* p) -> void* {
                (*static_cast<decltype(body)*>(p))();
                return nullptr;
            };
            ASSERT_EQ(pthread_create(&t, &attr, run, &body), 0);
            pthread_attr_destroy(&attr);
            pthread_join(t, nullptr);
        }
        EXPECT_EQ(reached, 300'000u);
        EXPECT_EQ(inside, outside);
        EXPECT_EQ(marker_after, 42);
    }
}

TEST(GrowingStack, ResultsAndExceptionsCrossSegments) {
    std::uintptr_t lowest = UINTPTR_MAX;
    // A chain deep enough to need segments, ending in a throw.
    std::function<int(int)> down = [&](int n) -> int {
        char frame[1024];
        asm volatile("" : : "r"(frame) : "memory");
        if (n == 0) throw std::runtime_error("bottom");
        return grow([&] { return down(n - 1); }) + 1;
    };
    EXPECT_THROW(down(100'000), std::runtime_error);
    (void)lowest;
    // A moved-only result comes back whole.
    auto big = grow([] { return std::make_unique<std::string>(1000, 'y'); }, SIZE_MAX / 2);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->size(), 1000u);
}

TEST(GrowingStack, CrossingOneBoundaryManyTimes) {
    // Forcing a new segment for each call (no stack is ever that large) reuses the spare one.
    long sum = 0;
    for (int i = 0; i < 20'000; ++i)
        sum += grow([i] { return static_cast<long>(i); }, SIZE_MAX / 2);
    EXPECT_EQ(sum, 20'000L * 19'999 / 2);
    // Segments nest: each call on a segment asks for yet another.
    std::function<int(int)> nest = [&](int n) {
        return n == 0 ? 0 : grow([&] { return nest(n - 1); }, SIZE_MAX / 2) + 1;
    };
    EXPECT_EQ(nest(64), 64);
}

TEST(BigStack, ThreadsThatRetireAfterIdlingLeaveCleanly) {
    // Bursts of engine threads that all go idle and leave at about the same time: a thread's
    // stack must outlive the whole of its exit.
    set_thread_idle_limit(std::chrono::milliseconds(5));
    constexpr int kThreads = 32;
    for (int round = 0; round < 15; ++round) {
        std::latch all_running(kThreads);
        std::latch finished(kThreads);
        struct Arg {
            std::latch* running;
            std::latch* finished;
        } arg{&all_running, &finished};
        for (int i = 0; i < kThreads; ++i) {
            post(
                [](void* p) {
                    auto* a = static_cast<Arg*>(p);
                    // Each task holds its thread until all are running, so the pool starts
                    // one thread per task.
                    a->running->arrive_and_wait();
                    a->finished->count_down();
                },
                &arg);
        }
        finished.wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    set_thread_idle_limit(std::chrono::seconds(60));
    EXPECT_EQ(run_on_big_stack([] { return 5; }), 5);
}

// Holds the first engine thread, caps the address space just above what the process then
// holds, so that no second thread can be started, and posts more work: it must wait for the
// first thread instead of ending the process. Exits 0 once all of it ran.
[[noreturn]] void post_where_no_thread_can_start() {
    constexpr int kWaiting = 3;
    struct Shared {
        std::latch running{1};
        std::latch go{1};
        std::latch finished{kWaiting + 1};
    } shared;
    post(
        [](void* p) {
            auto* s = static_cast<Shared*>(p);
            s->running.count_down();
            s->go.wait();
            s->finished.count_down();
        },
        &shared);
    shared.running.wait();
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t cap = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (rlim_t{64} << 20);
    const rlimit limit{cap, cap};
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
    for (int i = 0; i < kWaiting; ++i)
        post([](void* p) { static_cast<Shared*>(p)->finished.count_down(); }, &shared);
    shared.go.count_down();
    shared.finished.wait();
    std::_Exit(0);
}

TEST(BigStackDeathTest, WorkWaitsWhenNoThreadCanBeStarted) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(post_where_no_thread_can_start(), ::testing::ExitedWithCode(0),
                "cannot start an engine thread: .*; work waits for a free one");
}

}  // namespace
}  // namespace engine::exe
