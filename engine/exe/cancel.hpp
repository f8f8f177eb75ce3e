#pragma once
// Cancel flags that wake their waiters. A flag is a plain atomic that running work looks at
// where it can stop; a thread that sleeps (waiting on a job of the CPU pool) cannot look, so
// whoever sets a flag does it with `raise_cancel`, which also wakes every sleeper that watches
// flags. A woken sleeper asks its own flags again and sleeps on when none of them is set.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace engine::exe {

// Sets `flag` and wakes the watching sleepers.
void raise_cancel(std::atomic<bool>& flag) noexcept;

// Counts the raises so far: a sleeper that wakes asks its flags only when it moved.
uint64_t cancel_epoch() noexcept;

// While it lives, a raise wakes whoever waits on `cv` with `mu`. Made before `mu` is locked
// and ended after it is released: a raise locks `mu` to wake the sleeper.
class CancelWatch {
  public:
    CancelWatch(std::mutex& mu, std::condition_variable& cv);
    ~CancelWatch();
    CancelWatch(const CancelWatch&) = delete;
    CancelWatch& operator=(const CancelWatch&) = delete;

  private:
    std::mutex* mu_;
    std::condition_variable* cv_;
};

}  // namespace engine::exe
