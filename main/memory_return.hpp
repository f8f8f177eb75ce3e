#pragma once
// The allocator keeps what is freed for reuse: the memory of connections that are gone, of long
// messages and of old snapshots stays resident though nothing holds it, and a server whose
// connections come and go in thousands would keep its highest mark for good. The tracker's
// allocator (jemalloc, but under the sanitizers) gives back from every arena by itself what has
// been freed there and not taken again for a second, whichever thread freed it; glibc's, left in
// the sanitizer's builds, maps large blocks apart to go back when freed. Beside either, what the
// process keeps resident and does not use is given back once enough of it has piled up.

#include <chrono>
#include <cstddef>

namespace tracker {

// The allocator's settings for such a server. Called once at start-up, before any thread.
// glibc's heaps are not trimmed at every free: what a burst frees (the rows of a large read) is
// taken again by the next one without being faulted in afresh, and the periodic return below
// gives it back once it piles up.
void tune_allocator();

// glibc's settings. Blocks from this size on are mapped apart and unmapped when freed: a
// message, a snapshot, a long field. Fixed, where the allocator would raise it after every large
// free and from then on keep such blocks in its heaps.
inline constexpr size_t kMappedBlock = size_t{256} << 10;
// Freed memory that may pile up in the heaps before it is given back.
inline constexpr size_t kKeptFreeLimit = size_t{64} << 20;
// Free memory at the top of a heap that a free gives back at once, and what a heap grows by
// beyond what it needs, so that it grows in few steps.
inline constexpr size_t kTrimmedTop = kKeptFreeLimit;
inline constexpr size_t kGrowthPad = size_t{16} << 20;
// How often the heaps are looked at.
inline constexpr std::chrono::seconds kReturnInterval{5};

// Decides when to give freed memory back, from the memory the process holds resident and does
// not use, looked at now and then (`resident_unused_bytes`). A count of the heaps' free bytes
// cannot tell: a burst between two looks that takes free memory and frees it again leaves the
// count as it was and the memory resident, and a tracker whose start-up or snapshots did that
// kept a quarter of a gigabyte it had freed. Some of what is found cannot be given back (thread
// stacks, the pages a held block shares): what is found right after a return is the base, and
// what is found above the fewest since then piled up since. Once that passes the limit, it is
// time. Before the first return the base is nothing, so that what the start-up freed goes back.
// What a return left may come free later without anything more being freed (a held block that
// shared its pages goes, and the pages with it): while what is unused stays past the limit, the
// return is tried again every kLooksBeforeRetry looks, so the base is not kept for good.
class FreeMemoryReturn {
  public:
    explicit FreeMemoryReturn(size_t limit = kKeptFreeLimit) : limit_(limit) {}
    // Whether to return now, given the resident unused bytes of this look; `returned` must
    // follow a yes.
    bool due(size_t unused_now);
    // The memory was given back, and `unused_after` was found right after.
    void returned(size_t unused_after) {
        fewest_ = unused_after;
        looks_ = 0;
    }

  private:
    size_t limit_;
    size_t fewest_ = 0;
    // Since the last return.
    unsigned looks_ = 0;
};
inline constexpr unsigned kLooksBeforeRetry = 6;

// Faults in every page that lies wholly inside [data, data + size), writable, leaving what the
// buffer holds as it is: a buffer that is about to be written through can be made ready ahead,
// on another thread, even while it is written. Best effort: a kernel that cannot do it changes
// nothing. It goes kPopulatePiece at a time, so that the process's memory map is never held for
// long: a thread being started or a block being mapped meanwhile waits for the piece under way.
void populate_for_writing(void* data, size_t size);
inline constexpr size_t kPopulatePiece = size_t{2} << 20;

// What the allocator has handed out and not had back, in its heaps and in blocks mapped apart;
// nothing where it cannot be read.
size_t allocated_bytes();
// The process's resident anonymous memory, as the kernel counts it.
size_t resident_anonymous_bytes();
// The process's resident anonymous memory less what the allocator has handed out: the freed
// memory the allocator keeps resident, and what lies outside it (thread stacks). Nothing where
// either cannot be read.
size_t resident_unused_bytes();
// Gives what the allocator holds free back to the system, every arena's free pages, even where
// the allocator's own threads were giving some back at the same time.
void return_free_memory();
// One look of the thread below: gives the memory back if `policy` says it is time, and whether
// it did.
bool return_if_due(FreeMemoryReturn& policy);
// Starts a thread of its own that looks every `interval` for the life of the process. With
// `report`, each look writes the process's resident and allocated bytes to standard error, as
// "Memory: <resident> bytes resident, <allocated> allocated".
void start_returning_free_memory(std::chrono::milliseconds interval = kReturnInterval,
                                 size_t limit = kKeptFreeLimit, bool report = false);

}  // namespace tracker
