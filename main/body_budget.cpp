#include "main/body_budget.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <list>
#include <mutex>
#include <utility>

namespace tracker::http {

namespace asio = boost::asio;

struct Waiter {
    explicit Waiter(asio::any_io_executor executor, size_t wanted)
        : bytes(wanted), timer(std::move(executor)) {}
    const size_t bytes;
    bool granted = false;  // under the state's lock
    asio::steady_timer timer;
};

struct BodyBudget::State {
    explicit State(size_t bytes) : capacity(bytes), available(bytes) {}
    std::mutex m;
    const size_t capacity;
    size_t available;
    // In the order they asked; the first waits until its whole room is free, so a large body is
    // not passed over for good by a stream of small ones.
    std::list<std::shared_ptr<Waiter>> waiting;

    // Gives room to the waiters it now suffices for, first come first served. Their timers are
    // cancelled on their own executors: a timer may not be touched from two threads at once.
    void grant_waiting() {
        while (!waiting.empty() && waiting.front()->bytes <= available) {
            std::shared_ptr<Waiter> w = std::move(waiting.front());
            waiting.pop_front();
            available -= w->bytes;
            w->granted = true;
            auto executor = w->timer.get_executor();
            asio::post(executor, [w = std::move(w)] { w->timer.cancel(); });
        }
    }

    void give_back(size_t bytes) {
        if (bytes == 0) return;
        std::lock_guard lock(m);
        available += bytes;
        grant_waiting();
    }
};

BodyBudget::BodyBudget(size_t capacity) : state_(std::make_shared<State>(capacity)) {}

BodyBudget::~BodyBudget() = default;

BodyBudget::Lease::Lease(Lease&& other) noexcept
    : state_(std::move(other.state_)), bytes_(std::exchange(other.bytes_, 0)) {}

BodyBudget::Lease& BodyBudget::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        if (state_) state_->give_back(bytes_);
        state_ = std::move(other.state_);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

BodyBudget::Lease::~Lease() {
    if (state_) state_->give_back(bytes_);
}

void BodyBudget::Lease::shrink_to(size_t bytes) {
    if (!state_ || bytes >= bytes_) return;
    state_->give_back(bytes_ - bytes);
    bytes_ = bytes;
}

asio::awaitable<std::optional<BodyBudget::Lease>> BodyBudget::take(
    size_t bytes, std::chrono::steady_clock::duration patience) {
    auto executor = co_await asio::this_coro::executor;
    std::shared_ptr<Waiter> waiter;
    {
        std::lock_guard lock(state_->m);
        if (bytes > state_->capacity) co_return std::nullopt;
        if (state_->waiting.empty() && bytes <= state_->available) {
            state_->available -= bytes;
            co_return Lease(state_, bytes);
        }
        waiter = std::make_shared<Waiter>(std::move(executor), bytes);
        waiter->timer.expires_after(patience);
        state_->waiting.push_back(waiter);
    }
    boost::system::error_code ec;
    co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    std::lock_guard lock(state_->m);
    if (waiter->granted) co_return Lease(state_, bytes);
    state_->waiting.remove(waiter);
    // The first in line leaving may let those after it in.
    state_->grant_waiting();
    co_return std::nullopt;
}

size_t BodyBudget::capacity() const {
    return state_->capacity;
}

size_t BodyBudget::available() const {
    std::lock_guard lock(state_->m);
    return state_->available;
}

}  // namespace tracker::http
