#include "engine/exe/drop_aside.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace engine::exe {
namespace drop_aside_test {

// How long a test waits for the dropping thread to come to what it was handed: a bound on a
// hang, far past what any machine takes.
constexpr auto kHang = std::chrono::seconds(60);

// Waits until `done()`, at most `kHang`; whether it came.
template <typename Done>
bool comes(Done done) {
    const auto until = std::chrono::steady_clock::now() + kHang;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

// Something whose freeing says on which thread it ran, and which the test can hold up.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int entered = 0;
    std::vector<std::thread::id> freed_on;
};

struct Held final : Dropped {
    Gate& gate;
    bool holds_up;
    Held(Gate& g, bool hold) : gate(g), holds_up(hold) {}
    ~Held() override {
        std::unique_lock lock(gate.m);
        gate.freed_on.push_back(std::this_thread::get_id());
        ++gate.entered;
        gate.cv.notify_all();
        if (holds_up) gate.cv.wait(lock, [&] { return gate.open; });
    }
};

// Drops are freed on the dropping thread; while a few wait there, the next one is freed by its
// caller at once, so that what waits stays bounded; once the thread catches up, every drop has
// been freed once.
TEST(DropAside, DropsAreFreedOffTheCallersThreadAndAFewWaitAtMost) {
    Gate gate;
    const std::thread::id here = std::this_thread::get_id();
    drop_aside(std::make_unique<Held>(gate, true));
    {
        // The first is being freed, held up there.
        std::unique_lock lock(gate.m);
        ASSERT_TRUE(gate.cv.wait_for(lock, kHang, [&] { return gate.entered == 1; }));
        EXPECT_NE(gate.freed_on[0], here);
    }
    size_t kept_by_caller = 0;
    for (int i = 0; i < 8; ++i) {
        const size_t before = [&] {
            std::lock_guard lock(gate.m);
            return gate.freed_on.size();
        }();
        drop_aside(std::make_unique<Held>(gate, false));
        std::lock_guard lock(gate.m);
        if (gate.freed_on.size() > before && gate.freed_on.back() == here) ++kept_by_caller;
    }
    // Four wait at most (the one held up among them): the other five were freed here.
    EXPECT_EQ(drops_waiting(), 4u);
    EXPECT_EQ(kept_by_caller, 5u);
    {
        std::lock_guard lock(gate.m);
        gate.open = true;
    }
    gate.cv.notify_all();
    std::unique_lock lock(gate.m);
    ASSERT_TRUE(gate.cv.wait_for(lock, kHang, [&] { return gate.entered == 9; }));
    lock.unlock();
    ASSERT_TRUE(comes([] { return drops_waiting() == 0; }));
    EXPECT_EQ(gate.freed_on.size(), 9u);
}

// A value moved aside leaves the caller an empty one and is freed whole.
TEST(DropAside, AMovedValueIsFreedThere) {
    auto counted = std::make_shared<int>(0);
    std::vector<std::shared_ptr<int>> many(1000, counted);
    drop_aside(std::move(many));
    EXPECT_TRUE(many.empty());  // NOLINT(bugprone-use-after-move): moved from, and so empty
    EXPECT_TRUE(comes([&] { return counted.use_count() == 1 && drops_waiting() == 0; }));
}

}  // namespace drop_aside_test
}  // namespace engine::exe
