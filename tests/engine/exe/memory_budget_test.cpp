#include "engine/exe/memory_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "engine/exe/cancel.hpp"

namespace engine::exe {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const auto never = [] { return false; };

// Grants are given while they fit, whatever waits: a small one runs beside a large one that
// holds most of the budget, and a second large one waits for the first to give its bytes back.
TEST(MemoryBudget, GrantsWhileTheyFitAndWaitsForTheRest) {
    MemoryBudget budget(100);
    std::optional<MemoryBudget::Grant> big = budget.acquire(80, never, std::nullopt);
    ASSERT_TRUE(big);
    std::optional<MemoryBudget::Grant> small = budget.acquire(20, never, std::nullopt);
    ASSERT_TRUE(small);
    EXPECT_EQ(budget.held(), 100u);
    small->release();
    small->release();  // once only
    EXPECT_EQ(budget.held(), 80u);

    std::atomic<bool> granted{false};
    std::thread second([&] {
        std::optional<MemoryBudget::Grant> g = budget.acquire(80, never, std::nullopt);
        granted = g.has_value();
    });
    while (budget.waiting() == 0) std::this_thread::yield();
    // Room for small ones remains while the large one waits.
    EXPECT_TRUE(budget.acquire(20, never, Clock::now()));
    EXPECT_FALSE(granted);
    big.reset();
    second.join();
    EXPECT_TRUE(granted);
    EXPECT_EQ(budget.held(), 0u);
}

// A waiter gives up at its deadline, or as soon as a cancel flag it watches is raised, and
// holds nothing afterwards.
TEST(MemoryBudget, AWaiterGivesUpAtItsDeadlineOrItsCancel) {
    MemoryBudget budget(100);
    std::optional<MemoryBudget::Grant> all = budget.acquire(100, never, std::nullopt);
    ASSERT_TRUE(all);
    const auto start = Clock::now();
    EXPECT_FALSE(budget.acquire(1, never, start + 50ms));
    EXPECT_GE(Clock::now() - start, 50ms);

    std::atomic<bool> cancelled{false};
    std::optional<bool> got;
    std::thread waiter([&] {
        got = budget
                  .acquire(
                      1, [&] { return cancelled.load(); }, std::nullopt)
                  .has_value();
    });
    while (budget.waiting() == 0) std::this_thread::yield();
    raise_cancel(cancelled);
    waiter.join();
    EXPECT_EQ(got, false);
    EXPECT_EQ(budget.held(), 100u);
    EXPECT_EQ(budget.waiting(), 0u);
}

}  // namespace
}  // namespace engine::exe
