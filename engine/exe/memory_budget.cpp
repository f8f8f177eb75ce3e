/*
 * Gives a grant's bytes back to its budget, at most once, and wakes the callers waiting for room.
 */
#include "engine/exe/memory_budget.hpp"

#include <utility>

namespace engine::exe {

MemoryBudget::Grant& MemoryBudget::Grant::operator=(Grant&& other) noexcept {
    if (this != &other) {
        // Its own bytes go back first; the self-check above stops a grant from releasing itself.
        release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = other.bytes_;
    }
    return *this;
}

void MemoryBudget::Grant::release() noexcept {
    // Clearing budget_ makes a repeated release do nothing.
    if (MemoryBudget* b = std::exchange(budget_, nullptr)) b->give_back(bytes_);
}

uint64_t MemoryBudget::held() const {
    std::lock_guard lock(mu_);
    return held_;
}

std::size_t MemoryBudget::waiting() const {
    std::lock_guard lock(mu_);
    return waiting_;
}

void MemoryBudget::give_back(uint64_t bytes) noexcept {
    {
        std::lock_guard lock(mu_);
        held_ -= bytes;
    }
    // Each waiter asks whether its own amount fits now.
    freed_.notify_all();
}

}  // namespace engine::exe
