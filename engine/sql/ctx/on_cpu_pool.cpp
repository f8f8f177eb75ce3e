#include "engine/sql/ctx/on_cpu_pool.hpp"

#include <string>

#include "engine/cnf/settings.hpp"

namespace engine::sql {

exe::MemoryBudget& hash_memory() {
    // Never destroyed: hashes whose callers gave up may still hold grants at exit.
    static exe::MemoryBudget* budget = new exe::MemoryBudget(cnf::HASH_MEMORY_LIMIT());
    return *budget;
}

Error beyond_hash_memory(uint64_t memory) {
    return Error::make(
        ErrorKind::InsufficientReserve,
        "a password hash of " + std::to_string(memory) + " bytes: running hashes may hold " +
            std::to_string(hash_memory().limit()) + " bytes together (NIMBRAL_HASH_MEMORY_LIMIT)");
}

}  // namespace engine::sql
