/*
 * Gives each thread its own Mersenne Twister, seeded on first use, so that draws share no state
 * and need no lock.
 */
#include "engine/dbs/random.hpp"

namespace engine::dbs {

std::mt19937_64& thread_rng() {
    thread_local std::mt19937_64 rng = [] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd()};
        return std::mt19937_64(seq);
    }();
    return rng;
}

uint64_t draw_up_to(uint64_t n) {
    return std::uniform_int_distribution<uint64_t>(0, n)(thread_rng());
}

}  // namespace engine::dbs
