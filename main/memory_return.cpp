#include "main/memory_return.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <thread>

#ifdef QVR_JEMALLOC
#include <jemalloc/jemalloc.h>

// Read by the allocator as it starts. Each arena gives back the pages freed in it once they
// have been unused for a second, from a thread of the allocator's own, so no thread's freed
// memory waits for another allocation in its arena; the pages go back at once, not marked for
// the kernel to take when it wants, which would leave them counted resident meanwhile. Eight
// arenas, where the default is four a core: threads share them, and what one frees the next
// takes again (on 15 cores the peak of a burst fell and its large answers went no slower).
// No huge pages in its arenas, whatever the system's mode: the kernel would collapse a 2 MiB
// stretch that is partly in use into one whole resident page, filling in again what the arena
// gave back, in pages the allocator does not know of and cannot give back; an idle tracker's
// memory crept back up so by a hundred megabytes. Its own bookkeeping is not put on huge pages
// either. Huge pages bought the snapshot's builds and the restart nothing measurable.
extern "C" const char* malloc_conf;
const char* malloc_conf =
    "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0,narenas:8,"
    "thp:never,metadata_thp:disabled";
#endif

namespace tracker {

void tune_allocator() {
#if !defined(QVR_JEMALLOC) && defined(M_MMAP_THRESHOLD)
    // Setting either fixes both, where the allocator would raise them as it goes.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedBlock));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimmedTop));
#endif
#if !defined(QVR_JEMALLOC) && defined(M_TOP_PAD)
    mallopt(M_TOP_PAD, static_cast<int>(kGrowthPad));
#endif
}

bool FreeMemoryReturn::due(size_t unused_now) {
    fewest_ = std::min(fewest_, unused_now);
    ++looks_;
    return unused_now - fewest_ > limit_ || (unused_now > limit_ && looks_ >= kLooksBeforeRetry);
}

size_t allocated_bytes() {
#ifdef QVR_JEMALLOC
    // The allocator's statistics are brought up to date by a new epoch.
    uint64_t epoch = 1;
    size_t size = sizeof epoch;
    if (mallctl("epoch", &epoch, &size, &epoch, size) != 0) return 0;
    size_t allocated = 0;
    size = sizeof allocated;
    return mallctl("stats.allocated", &allocated, &size, nullptr, 0) == 0 ? allocated : 0;
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 heaps = mallinfo2();
    return heaps.uordblks + heaps.hblkhd;
#else
    return 0;
#endif
}

size_t resident_anonymous_bytes() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    size_t kib = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr)
        found = std::sscanf(line, "RssAnon: %zu kB", &kib) == 1;
    std::fclose(status);
    return found ? kib << 10 : 0;
}

size_t resident_unused_bytes() {
    const size_t resident = resident_anonymous_bytes();
    const size_t used = allocated_bytes();
    return resident > used && used != 0 ? resident - used : 0;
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

void populate_for_writing(void* data, size_t size) {
#ifdef MADV_POPULATE_WRITE
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    auto* at = static_cast<char*>(data);
    char* const end = at + size;
    while (at < end) {
        // To the next boundary of a piece, so each piece past the first is a whole one.
        const uintptr_t next =
            (reinterpret_cast<uintptr_t>(at) + kPopulatePiece) & ~(kPopulatePiece - 1);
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
#ifdef QVR_JEMALLOC
    // The allocator's own threads purge each arena a little at a time as its pages age, and a
    // purge asked for while one of them is purging that arena finds the purge under way and
    // gives back nothing. Stopping them waits for each to end the work it is doing, so the purge
    // below empties every arena; they are started again after it. Meanwhile the threads that
    // free memory decay their arenas themselves, as they do whenever the allocator runs without
    // its own threads.
    bool wanted = false, off = false;
    size_t size = sizeof wanted;
    if (mallctl("opt.background_thread", &wanted, &size, nullptr, 0) != 0) wanted = false;
    if (wanted) (void)mallctl("background_thread", nullptr, nullptr, &off, sizeof off);
    static_assert(MALLCTL_ARENAS_ALL == 4096, "the name below selects every arena");
    (void)mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
    // Asked again at every return, so threads that could not be started once are started at the
    // next. Should they fail now, the allocator is left without them rather than waiting on
    // threads it does not have: the threads that free memory then decay it themselves.
    if (wanted && mallctl("background_thread", nullptr, nullptr, &wanted, sizeof wanted) != 0)
        (void)mallctl("background_thread", nullptr, nullptr, &off, sizeof off);
#elif defined(__GLIBC__)
    malloc_trim(0);
#endif
}

bool return_if_due(FreeMemoryReturn& policy) {
    if (!policy.due(resident_unused_bytes())) return false;
    return_free_memory();
    policy.returned(resident_unused_bytes());
    return true;
}

void start_returning_free_memory(std::chrono::milliseconds interval, size_t limit, bool report) {
    std::thread([interval, limit, report] {
        FreeMemoryReturn policy(limit);
        for (;;) {
            std::this_thread::sleep_for(interval);
            (void)return_if_due(policy);
            if (report)
                std::fprintf(stderr, "Memory: %zu bytes resident, %zu allocated\n",
                             resident_anonymous_bytes(), allocated_bytes());
        }
    }).detach();
}

}  // namespace tracker
