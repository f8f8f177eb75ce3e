#pragma once
// Signal: a wake-up that any thread may raise without waiting and one coroutine awaits. A raise
// while nobody waits is kept (once), so a waiter that looked at its sources and found nothing
// cannot miss a raise that came before its wait began.

#include <mutex>
#include <optional>

#include "client/channel.hpp"

namespace client {

class Signal {
  public:
    // Wakes the waiter, or keeps the signal raised for the next wait.
    void raise() {
        std::optional<detail::Waiter<void()>> wake;
        {
            std::lock_guard lock(m_);
            if (waiting_) {
                wake = std::move(waiting_);
                waiting_.reset();
            } else {
                raised_ = true;
            }
        }
        if (wake) std::move (*wake)();
    }

    // Completes once the signal was raised since the last wait ended. One wait at a time.
    template <typename Token>
    auto async_wait(Token&& token) {
        return boost::asio::async_initiate<Token, void()>(
            [this](auto handler) {
                detail::Waiter<void()> waiter(std::move(handler));
                {
                    std::lock_guard lock(m_);
                    if (!raised_) {
                        waiting_.emplace(std::move(waiter));
                        return;
                    }
                    raised_ = false;
                }
                std::move(waiter)();
            },
            token);
    }

  private:
    std::mutex m_;
    bool raised_ = false;
    std::optional<detail::Waiter<void()>> waiting_;
};

}  // namespace client
