// When freed memory goes back to the system, and that it does.
#include "main/memory_return.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tracker {
namespace {

TEST(FreeMemoryReturn, ReturnsOnceWhatWasFreedSinceTheLastReturnPassesTheLimit) {
    struct Look {
        size_t unused_now;
        bool due;
        size_t unused_after;  // found right after the return that follows a yes
    };
    constexpr size_t kMiB = size_t{1} << 20;
    // The limit is 10 MiB.
    const Look looks[] = {
        {8 * kMiB, false, 0},
        {12 * kMiB, true, 3 * kMiB},   // what the start-up freed, before any return
        {9 * kMiB, false, 0},          // 6 MiB above what the return left
        {2 * kMiB, false, 0},          // taken again
        {13 * kMiB, true, 4 * kMiB},   // 11 MiB above the fewest since the return
        {40 * kMiB, true, 39 * kMiB},  // a return that gave little back: new stacks
        {45 * kMiB, false, 0},         // not due again at every look after it
        {50 * kMiB, true, 39 * kMiB},
        // What it left, past the limit, is tried again every sixth look: pages a held block
        // shared may have come free since without anything more being freed.
        {39 * kMiB, false, 0},
        {39 * kMiB, false, 0},
        {39 * kMiB, false, 0},
        {39 * kMiB, false, 0},
        {39 * kMiB, false, 0},
        {39 * kMiB, true, 8 * kMiB},
        // Within the limit it is left as it is.
        {9 * kMiB, false, 0},
        {9 * kMiB, false, 0},
        {9 * kMiB, false, 0},
        {9 * kMiB, false, 0},
        {9 * kMiB, false, 0},
        {9 * kMiB, false, 0},
        {9 * kMiB, false, 0},
    };
    FreeMemoryReturn policy(10 * kMiB);
    int i = 0;
    for (const Look& l : looks) {
        SCOPED_TRACE("look " + std::to_string(i++));
        const bool due = policy.due(l.unused_now);
        EXPECT_EQ(due, l.due);
        if (due) policy.returned(l.unused_after);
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

constexpr size_t kBlocks = 32'000, kSize = 1000;  // about 32 MB

// Blocks of `kSize` bytes, written through.
struct Blocks {
    std::vector<std::unique_ptr<char[]>> held{kBlocks};
    // Every block not held, taken and written.
    void fill() {
        for (auto& b : held)
            if (!b) {
                b.reset(new char[kSize]);
                std::fill_n(b.get(), kSize, 'x');
            }
    }
    // One in 64 stays, so that no heap shrinks from its top by itself.
    void free_most() {
        for (size_t i = 0; i < kBlocks; ++i)
            if (i % 64 != 0) held[i].reset();
    }
};

// Small blocks freed among blocks still held stay in the heaps, resident, until they are given
// back: the connections' buffers after thousands of connections have gone.
TEST(FreeMemoryReturn, FreedSmallBlocksGoBackToTheSystem) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator keeps memory its own way";
#else
    Blocks blocks;
    blocks.fill();
    const long filled = resident_kib();
    blocks.free_most();
    return_free_memory();
    const long after = resident_kib();
    // Most of it, not all: pages that a held block shares stay.
    EXPECT_GT(filled - after, 16 * 1024) << filled << " kB filled, " << after << " kB after";
#endif
}

// A burst between two looks that takes freed memory from the heaps and frees it again, as a
// snapshot's build does, leaves the heaps' free bytes as they were and the memory resident: the
// look after it must find it (a tracker kept a quarter of a gigabyte so, never returned). Once
// the look is made, what the burst freed is back within the limit, by that look or before it.
TEST(FreeMemoryReturn, MemoryTakenAndFreedAgainBetweenTwoLooksIsFoundAndGivenBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator keeps memory its own way";
#else
    constexpr size_t kLimit = size_t{16} << 20;
    Blocks blocks;
    blocks.fill();
    blocks.free_most();
    FreeMemoryReturn policy(kLimit);
    return_free_memory();
    policy.returned(resident_unused_bytes());
    const size_t unused_before = resident_unused_bytes();
    EXPECT_FALSE(return_if_due(policy));
    // The burst: the freed blocks taken again, written, and freed.
    blocks.fill();
    blocks.free_most();
    (void)return_if_due(policy);
    EXPECT_LT(resident_unused_bytes(), unused_before + kLimit);
#endif
}

// What threads that come and go free, each in an arena of its own, goes back by itself, with no
// return asked for: within the allocator's decay, a second, which the wait below outlasts many
// times over on a loaded machine.
TEST(FreeMemoryReturn, WhatAnyThreadFreesGoesBackByItself) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator keeps memory its own way";
#else
    return_free_memory();
    const long before = resident_kib();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            Blocks blocks;
            blocks.fill();
            blocks.free_most();
        });
    for (auto& t : threads) t.join();
    long now = resident_kib();
    for (int i = 0; i < 300 && now - before > 32 * 1024; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        now = resident_kib();
    }
    // The threads' blocks came to 256 MB.
    EXPECT_LE(now - before, 32 * 1024) << before << " kB before, " << now << " kB after";
#endif
}

// The flags of the mapping that holds `at`, as the kernel lists them; none where no mapping does.
std::vector<std::string> mapping_flags(const void* at) {
    const auto address = reinterpret_cast<uintptr_t>(at);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool holds = false;
    while (std::getline(smaps, line)) {
        if (line.rfind("VmFlags:", 0) == 0) {
            if (!holds) continue;
            std::istringstream listed(line.substr(8));
            std::vector<std::string> flags;
            for (std::string flag; listed >> flag;) flags.push_back(flag);
            return flags;
        }
        // A mapping's first line: "begin-end perms ...", in hexadecimal.
        const size_t dash = line.find('-'), blank = line.find(' ');
        if (dash == std::string::npos || blank == std::string::npos || dash > blank) continue;
        if (line.find_first_not_of("0123456789abcdef") != dash) continue;
        const uintptr_t begin = std::stoull(line.substr(0, dash), nullptr, 16);
        const uintptr_t end = std::stoull(line.substr(dash + 1, blank - dash - 1), nullptr, 16);
        holds = begin <= address && address < end;
    }
    return {};
}

// The kernel would collapse a 2 MiB stretch of the allocator's that is partly in use into one
// whole resident huge page, filling in again what the allocator gave back, in pages it cannot
// give back: every block the allocator hands out, small or large, from any thread, lies in a
// mapping the kernel is told never to back with huge pages, whatever the system's mode.
TEST(FreeMemoryReturn, NoBlockOfTheAllocatorsLiesWhereHugePagesMayBackIt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator keeps memory its own way";
#else
    std::ifstream mode_file("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string mode;
    if (!std::getline(mode_file, mode)) GTEST_SKIP() << "this kernel has no transparent huge pages";
    if (mode.find("[never]") != std::string::npos)
        GTEST_SKIP() << "this system backs nothing with huge pages";
    const auto look = [](const char* where) {
        // From a small block to one past the size the allocator keeps in an arena of its own.
        for (const size_t size : {size_t{64}, size_t{100} << 10, size_t{3} << 20, size_t{20} << 20}) {
            const std::unique_ptr<char[]> block(new char[size]);
            std::fill_n(block.get(), size, 'x');
            for (const char* at : {block.get(), block.get() + size - 1}) {
                const std::vector<std::string> flags = mapping_flags(at);
                SCOPED_TRACE(std::string(where) + ", a block of " + std::to_string(size) +
                             " bytes");
                ASSERT_FALSE(flags.empty());
                EXPECT_NE(std::find(flags.begin(), flags.end(), "nh"), flags.end());
                EXPECT_EQ(std::find(flags.begin(), flags.end(), "hg"), flags.end());
            }
        }
    };
    look("this thread");
    std::thread([&] { look("another thread"); }).join();
#endif
}

// Which of the `pages` pages from `room` are resident.
std::vector<bool> resident(const char* room, size_t pages) {
    std::vector<unsigned char> in(pages);
    EXPECT_EQ(::mincore(const_cast<char*>(room), pages * ::sysconf(_SC_PAGESIZE), in.data()), 0);
    std::vector<bool> out(pages);
    for (size_t i = 0; i < pages; ++i) out[i] = (in[i] & 1) != 0;
    return out;
}

TEST(PopulateForWriting, FaultsInTheWholePagesInsideTheBufferAndLeavesWhatTheyHold) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    constexpr size_t kPages = 16;
    struct Case {
        const char* what;
        size_t at, size;
        // The pages faulted in: [from, to).
        size_t from, to;
    };
    const Case cases[] = {
        {"aligned at both ends", 0, 8 * page, 0, 8},
        {"one byte past a boundary", 1, 8 * page, 1, 8},
        {"ending one byte short", 2 * page, 6 * page - 1, 2, 7},
        {"within one page", 4 * page + 1, page - 2, 0, 0},
        {"empty", 4 * page, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        void* map = ::mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(map, MAP_FAILED);
        char* room = static_cast<char*>(map);
        // A page written before, inside the range: its bytes stay.
        room[3 * page + 5] = 'x';
        populate_for_writing(room + c.at, c.size);
        const std::vector<bool> in = resident(room, kPages);
        for (size_t i = 0; i < kPages; ++i)
            EXPECT_EQ(in[i], i == 3 || (i >= c.from && i < c.to)) << "page " << i;
        EXPECT_EQ(room[3 * page + 5], 'x');
        EXPECT_EQ(room[3 * page + 4], '\0');
        ::munmap(map, kPages * page);
    }
}

}  // namespace
}  // namespace tracker
