#pragma once
// The seed of a test that draws its case afresh on every run: a new draw is how such a test
// finds a case no one wrote down, and the variable that replays it turns the draw of a failure
// into a fixed case.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace qvr_test {

// The seed in the variable `name` when it is set, else 64 bits drawn from std::random_device.
// A drawn seed is printed at once too, so that a draw that crashes or hangs the test, which
// then reports no failure of its own, can still be replayed.
inline uint64_t drawn_seed(const char* name) {
    if (const char* given = std::getenv(name); given != nullptr && *given != '\0')
        return std::strtoull(given, nullptr, 10);
    std::random_device rd;
    const uint64_t seed = (uint64_t{rd()} << 32) | rd();
    std::fprintf(stderr, "drawn %s=%llu\n", name, static_cast<unsigned long long>(seed));
    return seed;
}

// What a failure prints of its draw: the assignment that replays it.
inline std::string replay_note(const char* name, uint64_t seed) {
    return std::string(name) + "=" + std::to_string(seed) + " replays this draw";
}

}  // namespace qvr_test
