#pragma once
// System figures reported by INFO: sampled when the node registers or refreshes itself, all
// zero until then. Refreshes are serialised by the sampler's lock, which is always taken
// before the figures' lock; readers take only the figures' lock.

#include <array>
#include <cstdint>

namespace engine::sys {

struct Information {
    uint64_t available_parallelism = 0;
    float cpu_usage = 0;                   // percent of one processor since the previous refresh
    std::array<double, 3> load_average{};  // 1, 5 and 15 minutes
    uint64_t memory_usage = 0;             // resident bytes of this process
    uint64_t physical_cores = 0;
    uint64_t memory_allocated = 0;  // not tracked: always 0
    uint64_t threads = 0;           // not tracked: always 0
};

// Samples the host and this process into the shared figures. Never fails: a figure that
// cannot be read is 0.
void refresh();

// A copy of the last sampled figures.
Information information();

}  // namespace engine::sys
