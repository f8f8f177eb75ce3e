// Work spread over threads by size: every item is worked on once, whatever the sizes and the
// number of threads, and each range stays whole.
#include "main/app/shares.hpp"
#include "tests/drawn_seed.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace tracker::testing {
namespace {

// Each item's visits, and whether every range handed out was in bounds and not empty.
struct Visits {
    // An array rather than a vector, because atomics can be neither copied nor moved. make_unique
    // starts each count at zero.
    std::unique_ptr<std::atomic<int>[]> of;
    std::atomic<bool> ranges_sound{true};
};

// `ends` holds running totals, not sizes: {10, 20, 30} is three items of size 10.
void expect_each_once(const std::vector<size_t>& ends, size_t threads, const std::string& what) {
    Visits v;
    v.of = std::make_unique<std::atomic<int>[]>(ends.size());
    // The lambda captures locals by reference and the counts are read right after, so in_shares
    // must have finished every call when it returns.
    in_shares(ends, threads, [&](size_t begin, size_t end) {
        if (begin >= end || end > ends.size()) v.ranges_sound = false;
        // The second bound keeps a range that runs too far from writing past the counts, so it
        // shows as a failed check instead.
        for (size_t i = begin; i < end && i < ends.size(); ++i) ++v.of[i];
    });
    EXPECT_TRUE(v.ranges_sound) << what;
    for (size_t i = 0; i < ends.size(); ++i) EXPECT_EQ(v.of[i], 1) << what << ", item " << i;
}

TEST(InShares, EveryItemOnceForSizesThatShareBadly) {
    struct Case {
        const char* what;
        std::vector<size_t> ends;
        size_t threads;
    };
    // Equal neighbours are items of size zero: {1000, 1000, 1000, 1000} is one item of 1000 and
    // three of nothing.
    const std::vector<Case> cases{
        {"one item", {100}, 4},
        {"fewer items than threads", {1, 2, 3}, 8},
        {"all the size in the first item", {1000, 1000, 1000, 1000}, 3},
        {"all the size in the last item", {0, 0, 0, 1000}, 3},
        {"items of no size", {0, 0, 0, 0, 0}, 4},
        {"one thread", {5, 10, 15}, 1},
        {"even items", {10, 20, 30, 40, 50, 60}, 3},
    };
    for (const Case& c : cases) expect_each_once(c.ends, c.threads, c.what);
}

TEST(InShares, EveryItemOnceForGeneratedSizes) {
    const uint64_t seed = qvr_test::drawn_seed("QVR_SHARES_SEED");
    SCOPED_TRACE(qvr_test::replay_note("QVR_SHARES_SEED", seed));
    std::mt19937 rng(seed);
    for (int round = 0; round < 200; ++round) {
        std::vector<size_t> ends(std::uniform_int_distribution<size_t>(1, 60)(rng));
        size_t total = 0;
        // About a quarter of the items are forced to size zero. Adding to `total` keeps the ends
        // from ever decreasing: sizes 5, 0, 7 give 5, 5, 12.
        for (size_t& e : ends)
            e = total += rng() % 4 == 0 ? 0 : std::uniform_int_distribution<size_t>(0, 1000)(rng);
        const size_t threads = std::uniform_int_distribution<size_t>(1, 9)(rng);
        expect_each_once(ends, threads,
                         "seed " + std::to_string(seed) + ", round " + std::to_string(round));
        // Later rounds would only bury the first failure. All rounds draw from one generator, so
        // replaying a round means running those before it from the same seed.
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace tracker::testing
