#include "main/memory_return.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <thread>

namespace tracker {

void tune_allocator() {
#ifdef M_MMAP_THRESHOLD
    // Setting either fixes both, where the allocator would raise them as it goes.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedBlock));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimmedTop));
#endif
#ifdef M_TOP_PAD
    mallopt(M_TOP_PAD, static_cast<int>(kGrowthPad));
#endif
}

bool FreeMemoryReturn::due(size_t unused_now) {
    fewest_ = std::min(fewest_, unused_now);
    return unused_now - fewest_ > limit_;
}

size_t resident_unused_bytes() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    size_t kib = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr)
        found = std::sscanf(line, "RssAnon: %zu kB", &kib) == 1;
    std::fclose(status);
    if (!found) return 0;
    const struct mallinfo2 heaps = mallinfo2();
    const size_t used = heaps.uordblks + heaps.hblkhd;
    const size_t resident = kib << 10;
    return resident > used ? resident - used : 0;
#else
    return 0;
#endif
}

namespace {

// The advice for the whole `unit`-sized, `unit`-aligned stretches inside [data, data + size).
void advise_inside(void* data, size_t size, uintptr_t unit, int advice) {
    const auto at = reinterpret_cast<uintptr_t>(data);
    const uintptr_t begin = (at + unit - 1) & ~(unit - 1);
    const uintptr_t end = (at + size) & ~(unit - 1);
    if (end <= begin) return;
    ::madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

}  // namespace

void prefer_huge_pages(void* data, size_t size) {
#ifdef MADV_HUGEPAGE
    advise_inside(data, size, kHugePage, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

void populate_for_writing(void* data, size_t size) {
#ifdef MADV_POPULATE_WRITE
    // A huge page at a time: the kernel holds the process's memory map for the whole of each
    // call, and a thread being started or a block being mapped meanwhile waits for it to end.
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    auto* at = static_cast<char*>(data);
    char* const end = at + size;
    while (at < end) {
        // To the next huge-page boundary, so each piece past the first is one whole such page.
        const uintptr_t next = (reinterpret_cast<uintptr_t>(at) + kHugePage) & ~(kHugePage - 1);
        char* const upto = std::min(end, at + (next - reinterpret_cast<uintptr_t>(at)));
        advise_inside(at, static_cast<size_t>(upto - at), page, MADV_POPULATE_WRITE);
        at = upto;
    }
#else
    (void)data;
    (void)size;
#endif
}

void return_free_memory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

bool return_if_due(FreeMemoryReturn& policy) {
    if (!policy.due(resident_unused_bytes())) return false;
    return_free_memory();
    policy.returned(resident_unused_bytes());
    return true;
}

void start_returning_free_memory(std::chrono::milliseconds interval, size_t limit) {
    std::thread([interval, limit] {
        FreeMemoryReturn policy(limit);
        for (;;) {
            std::this_thread::sleep_for(interval);
            (void)return_if_due(policy);
        }
    }).detach();
}

}  // namespace tracker
