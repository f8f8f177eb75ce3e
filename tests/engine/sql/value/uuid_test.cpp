#include "engine/sql/value/uuid.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace engine::sql {
namespace {

uint64_t unix_ms() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

uint64_t ms_of(const Uuid& u) {
    uint64_t ms = 0;
    for (int i = 0; i < 6; ++i) ms = ms << 8 | u.bytes[static_cast<size_t>(i)];
    return ms;
}

// Made in a burst, far more than one per millisecond: each sorts after the one before, carries
// version 7 and the RFC variant, and the time of its making.
TEST(UuidV7, IncreasesWithinOneMillisecondAndCarriesItsTime) {
    const uint64_t before = unix_ms();
    std::vector<Uuid> made;
    for (int i = 0; i < 20000; ++i) made.push_back(Uuid::new_v7());
    const uint64_t after = unix_ms();
    for (size_t i = 0; i < made.size(); ++i) {
        const Uuid& u = made[i];
        EXPECT_EQ(u.bytes[6] >> 4, 7) << i;
        EXPECT_EQ(u.bytes[8] >> 6, 2) << i;
        EXPECT_GE(ms_of(u), before) << i;
        EXPECT_LE(ms_of(u), after) << i;
        if (i > 0) {
            EXPECT_LT(made[i - 1].bytes, u.bytes) << i;
        }
    }
}

// Threads making UUIDs at once never make the same one, and each thread's own sequence still
// increases.
TEST(UuidV7, ThreadsMakeDistinctIncreasingIds) {
    constexpr int kThreads = 4;
    constexpr int kEach = 5000;
    std::vector<std::vector<Uuid>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kEach; ++i) made[static_cast<size_t>(t)].push_back(Uuid::new_v7());
        });
    for (auto& th : threads) th.join();
    std::set<std::array<uint8_t, 16>> all;
    for (const auto& seq : made) {
        for (size_t i = 0; i < seq.size(); ++i) {
            all.insert(seq[i].bytes);
            if (i > 0) {
                EXPECT_LT(seq[i - 1].bytes, seq[i].bytes);
            }
        }
    }
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace engine::sql
