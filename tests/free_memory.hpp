#pragma once
// What a test that works over large inputs one case after another gives back between cases, so
// that its peak is what one case holds: kept by the allocator, the peaks of cases run on
// different threads (each with heaps of its own) add up, far past what any one holds.

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tests {

// Large blocks of their own, given back when freed: past a freed block of a size the allocator
// would serve the next ones of that size from heaps it keeps. Called once, before the inputs
// are built.
inline void give_back_large_blocks() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

// What is freed goes back to the system: called after each case.
inline void return_free_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace tests
