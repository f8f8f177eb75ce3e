#pragma once
// How many processors this process may run on: what sizes its thread pools.

#include <cstddef>

namespace engine::exe {

// The processors in this process's affinity mask, as a pinned process (taskset, a container's
// cpuset) is given fewer than the machine has; the machine's count where the mask cannot be
// read. At least 1.
std::size_t usable_cores();

}  // namespace engine::exe
