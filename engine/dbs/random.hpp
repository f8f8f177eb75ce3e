#pragma once
// The calling thread's random generator, seeded once per thread from the system; for the
// random permutations of ORDER BY RAND() and the sampling of large results.

#include <cstdint>
#include <random>

namespace engine::dbs {

std::mt19937_64& thread_rng();

// A uniformly drawn integer in [0, n].
uint64_t draw_up_to(uint64_t n);

}  // namespace engine::dbs
