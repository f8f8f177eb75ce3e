// One thread that frees what is dropped aside, started at the first drop and joined at exit
// once it has freed everything handed to it.

#include "engine/exe/drop_aside.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/exe/alloc_account.hpp"

namespace engine::exe {

namespace {

// How many drops may wait at once.
constexpr std::size_t kMostWaiting = 4;

class Dropper {
  public:
    ~Dropper() {
        {
            std::lock_guard lock(m_);
            closing_ = true;
        }
        cv_.notify_all();
        if (thread_ && thread_->joinable()) thread_->join();
    }

    // Whether `d` was taken; else it is left with the caller.
    bool take(std::unique_ptr<Dropped>& d) noexcept {
        std::lock_guard lock(m_);
        if (closing_ || waiting_ >= kMostWaiting) return false;
        if (!thread_) {
            try {
                thread_.emplace([this] { run(); });
            } catch (...) {
                return false;
            }
        }
        try {
            queue_.push_back(std::move(d));
        } catch (...) {
            return false;
        }
        ++waiting_;
        cv_.notify_one();
        return true;
    }

    std::size_t waiting() {
        std::lock_guard lock(m_);
        return waiting_;
    }

  private:
    void run() {
        std::unique_lock lock(m_);
        for (;;) {
            cv_.wait(lock, [&] { return closing_ || !queue_.empty(); });
            if (queue_.empty()) return;
            std::unique_ptr<Dropped> d = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            d.reset();
            lock.lock();
            --waiting_;
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::unique_ptr<Dropped>> queue_;
    std::size_t waiting_ = 0;
    bool closing_ = false;
    std::optional<std::thread> thread_;
};

Dropper& dropper() {
    static Dropper d;
    return d;
}

}  // namespace

void drop_aside(std::unique_ptr<Dropped> d) noexcept {
    if (!d) return;
    // Nothing here may be refused: a throw would end the process.
    const AccountPause uncharged;
    if (!dropper().take(d)) d.reset();
}

std::size_t drops_waiting() noexcept {
    return dropper().waiting();
}

}  // namespace engine::exe
