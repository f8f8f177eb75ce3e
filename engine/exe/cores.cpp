/*
 * Counts the calling thread's affinity mask afresh at each call, with the standard library's count
 * as fallback.
 */
#include "engine/exe/cores.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace engine::exe {

std::size_t usable_cores() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (::sched_getaffinity(0, sizeof mask, &mask) == 0) {
        const int count = CPU_COUNT(&mask);
        if (count > 0) return static_cast<std::size_t>(count);
    }
    // hardware_concurrency may answer 0 when it cannot tell, hence the floor of 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace engine::exe
