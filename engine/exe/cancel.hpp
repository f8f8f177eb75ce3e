#pragma once
// Cancel flags that wake their waiters. A flag is a plain atomic that running work looks at
// where it can stop; a thread that sleeps (waiting on a job of the CPU pool) cannot look, so
// whoever sets a flag does it with `raise_cancel`, which also wakes every sleeper that watches
// flags. A woken sleeper asks its own flags again and sleeps on when none of them is set.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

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

// Sleeps on `cv` under `lock` until `ready()`, `stop()` or `deadline`: whether `ready()` came
// first. `stop` (what it watches being cancel flags) is asked first and again whenever a flag
// is raised, never on a timer; the caller's CancelWatch on `cv` must live across the wait.
template <typename Ready, typename Stop>
bool wait_watching(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Ready ready,
                   Stop stop, std::optional<std::chrono::steady_clock::time_point> deadline) {
    uint64_t seen = cancel_epoch();
    if (!ready() && stop()) return false;
    while (!ready()) {
        if (!deadline)
            cv.wait(lock);
        else if (cv.wait_until(lock, *deadline) == std::cv_status::timeout && !ready())
            return false;
        if (ready()) break;
        if (const uint64_t now = cancel_epoch(); now != seen) {
            seen = now;
            if (stop()) return false;
        }
    }
    return true;
}

}  // namespace engine::exe
