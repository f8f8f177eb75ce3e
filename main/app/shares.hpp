#pragma once
// Work over many items of uneven size, spread over a few threads for large copies.

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/exe/cores.hpp"

namespace tracker {

// The threads a copy of `bytes` is spread over: the texts of a whole table run to hundreds of
// megabytes, written into fresh memory whose first touch (a page fault each 4 KiB) costs more
// than the copy; one thread alone waits for every fault in turn.
inline size_t copy_threads(size_t bytes) {
    constexpr size_t kPerThread = 8u << 20;
    const size_t most = std::clamp<size_t>(engine::exe::usable_cores(), 1, 8);
    return std::clamp<size_t>(bytes / kPerThread, 1, most);
}

// Runs `work(args...)` on a thread of its own, added to `running`, or here when the system
// cannot start one (its limits on threads or memory).
template <typename Work, typename... Args>
void start_or_run(std::vector<std::thread>& running, Work& work, Args... args) {
    try {
        running.emplace_back(work, args...);
    } catch (const std::system_error&) {
        work(args...);
    }
}

// `work(begin, end)` over ranges that together cover [0, ends.size()) once, cut where the
// running totals `ends` (one per item, ascending) pass an even share of `ends.back()`: on
// `threads` threads of their own when that is more than one, here otherwise.
template <typename Work>
void in_shares(const std::vector<size_t>& ends, size_t threads, Work work) {
    if (threads <= 1 || ends.size() <= 1) {
        work(size_t{0}, ends.size());
        return;
    }
    const size_t total = ends.back();
    std::vector<std::thread> running;
    size_t begin = 0;
    for (size_t k = 1; k <= threads; ++k) {
        const auto from = ends.begin() + static_cast<std::ptrdiff_t>(begin);
        const size_t end =
            k == threads
                ? ends.size()
                : static_cast<size_t>(std::lower_bound(from, ends.end(), total / threads * k) -
                                      ends.begin());
        if (end > begin) start_or_run(running, work, begin, end);
        begin = std::max(begin, end);
    }
    for (std::thread& t : running) t.join();
}

// As above, on the threads `copy_threads` gives for the whole.
template <typename Work>
void in_shares(const std::vector<size_t>& ends, Work work) {
    in_shares(ends, copy_threads(ends.empty() ? 0 : ends.back()), work);
}

}  // namespace tracker
