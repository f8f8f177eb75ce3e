// The system figures: zero until sampled, then read from the host and this process.

#include <gtest/gtest.h>

#include "engine/sys/information.hpp"

namespace engine::sys {
namespace {

TEST(Information, ZeroUntilTheFirstRefreshThenSampled) {
    // This executable samples nothing before this point.
    auto before = information();
    EXPECT_EQ(before.available_parallelism, 0u);
    EXPECT_EQ(before.cpu_usage, 0.0f);
    EXPECT_EQ(before.load_average, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(before.memory_usage, 0u);
    EXPECT_EQ(before.physical_cores, 0u);

    refresh();
    refresh();  // a second sample measures CPU use against the first
    auto after = information();
    EXPECT_GT(after.available_parallelism, 0u);
    EXPECT_GT(after.memory_usage, 0u);
    EXPECT_GE(after.cpu_usage, 0.0f);
    EXPECT_LE(after.physical_cores, after.available_parallelism);
    EXPECT_EQ(after.memory_allocated, 0u);
    EXPECT_EQ(after.threads, 0u);
}

}  // namespace
}  // namespace engine::sys
