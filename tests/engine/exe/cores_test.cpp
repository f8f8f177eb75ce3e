#include "engine/exe/cores.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace {

// A thread pinned to fewer processors than the machine has counts only those.
TEST(UsableCores, FollowTheAffinityMaskNotTheMachine) {
    cpu_set_t own;
    CPU_ZERO(&own);
    ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
    EXPECT_EQ(engine::exe::usable_cores(), static_cast<size_t>(CPU_COUNT(&own)));
    int first = 0;
    while (!CPU_ISSET(first, &own)) ++first;
    size_t pinned = 0;
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (::sched_setaffinity(0, sizeof one, &one) == 0) pinned = engine::exe::usable_cores();
    }).join();
    EXPECT_EQ(pinned, 1u);
}

}  // namespace
