#pragma once
// The calling thread's random generator, seeded from the system's random source on first use.
// Built-ins that draw values (the random family, array::shuffle) share it, so no draw takes a
// lock.

#include <random>

namespace engine::fnc {
std::mt19937_64& thread_rng();
}
