#pragma once
// The calling thread's random generator, seeded once per thread from the system; for the
// random permutations of ORDER BY RAND() and the ids of mock records.

#include <cstdint>
#include <random>
#include <string>

namespace engine::dbs {

std::mt19937_64& thread_rng();

// A uniformly drawn integer in [0, n].
uint64_t draw_up_to(uint64_t n);

// A new random record key: 20 characters drawn uniformly from 0-9 and a-z.
std::string random_record_key();

}  // namespace engine::dbs
