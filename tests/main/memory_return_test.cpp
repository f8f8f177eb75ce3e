// When freed memory goes back to the system, and that it does.
#include "main/memory_return.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tracker {
namespace {

TEST(FreeMemoryReturn, ReturnsOnceWhatWasFreedSinceTheLastReturnPassesTheLimit) {
    struct Look {
        size_t free_now;
        bool due;
    };
    constexpr size_t kMiB = size_t{1} << 20;
    // The limit is 10 MiB; a return follows every yes.
    const Look looks[] = {
        {50 * kMiB, false},  // the first look is the base: nothing known to be resident yet
        {58 * kMiB, false},
        {61 * kMiB, true},  // 11 MiB freed since
        {61 * kMiB, false},  // all of it given back
        {20 * kMiB, false},  // 41 MiB taken again
        {29 * kMiB, false},
        {31 * kMiB, true},  // 11 MiB above the fewest since the return
        {90 * kMiB, true},
        {95 * kMiB, false},
    };
    FreeMemoryReturn policy(10 * kMiB);
    int i = 0;
    for (const Look& l : looks) {
        SCOPED_TRACE("look " + std::to_string(i++));
        const bool due = policy.due(l.free_now);
        EXPECT_EQ(due, l.due);
        if (due) policy.returned(l.free_now);
    }
}

// Resident memory in kilobytes, as the kernel counts it.
long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Small blocks freed among blocks still held stay in the heaps, resident, until they are given
// back: the connections' buffers after thousands of connections have gone.
TEST(FreeMemoryReturn, FreedSmallBlocksGoBackToTheSystem) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator keeps memory its own way";
#else
    constexpr size_t kBlocks = 32'000, kSize = 1000;  // about 32 MB
    std::vector<std::unique_ptr<char[]>> blocks(kBlocks);
    for (auto& b : blocks) {
        b.reset(new char[kSize]);
        std::fill_n(b.get(), kSize, 'x');
    }
    // One in 64 stays, so that no heap shrinks from its top by itself.
    for (size_t i = 0; i < kBlocks; ++i)
        if (i % 64 != 0) blocks[i].reset();
    const size_t freed = heap_free_bytes();
    const long before = resident_kib();
    return_free_memory();
    const long after = resident_kib();
    ASSERT_GT(freed, size_t{24} << 20);
    // Most of it, not all: pages that a held block shares stay.
    EXPECT_GT(before - after, 16 * 1024) << before << " kB before, " << after << " kB after";
#endif
}

}  // namespace
}  // namespace tracker
