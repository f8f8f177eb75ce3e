#include "engine/exe/stack.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace engine::exe
