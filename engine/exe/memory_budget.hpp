#pragma once
// Memory that jobs of the CPU pool may hold together (the working sets of password hashes).
// A job asks for what it will use before it is handed over; what cannot be had yet is waited
// for by its caller, under the caller's deadline and cancel, so that a job whose caller left
// never starts. Grants are given whenever they fit, in no order: a small one never waits
// behind a large one while room remains.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "engine/exe/cancel.hpp"

namespace engine::exe {

class MemoryBudget {
  public:
    explicit MemoryBudget(uint64_t limit) : limit_(limit) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Bytes held until released or destroyed.
    class Grant {
      public:
        Grant() = default;
        Grant(Grant&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
            other.budget_ = nullptr;
        }
        Grant& operator=(Grant&& other) noexcept;
        ~Grant() { release(); }
        void release() noexcept;

      private:
        friend class MemoryBudget;
        Grant(MemoryBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
        MemoryBudget* budget_ = nullptr;
        uint64_t bytes_ = 0;
    };

    uint64_t limit() const { return limit_; }
    // Bytes granted now, and callers waiting for a grant.
    uint64_t held() const;
    std::size_t waiting() const;

    // `bytes` (at most the limit) once the grants held leave room for them; none once `stop()`
    // says to give up or `deadline` passes first (see wait_watching).
    template <typename Stop>
    std::optional<Grant> acquire(uint64_t bytes, Stop stop,
                                 std::optional<std::chrono::steady_clock::time_point> deadline) {
        const CancelWatch watch(mu_, freed_);
        std::unique_lock lock(mu_);
        ++waiting_;
        const bool fits = wait_watching(
            lock, freed_, [&] { return bytes <= limit_ - held_; }, stop, deadline);
        --waiting_;
        if (!fits) return std::nullopt;
        held_ += bytes;
        return Grant(this, bytes);
    }

  private:
    void give_back(uint64_t bytes) noexcept;

    const uint64_t limit_;
    mutable std::mutex mu_;
    std::condition_variable freed_;
    uint64_t held_ = 0;
    std::size_t waiting_ = 0;
};

}  // namespace engine::exe
