/*
 * Holds a key for as long as it has an entry in `held_`: `enter` either inserts the entry or
 * queues a signal under it, and `leave` either pops the front signal or erases the entry. Both
 * decide under `m_` and let it go before waiting or sending. Every completed `enter` needs one
 * `leave`.
 */
#include "main/app/keyed_gate.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tracker {
namespace keyed_gate_detail {

struct Wake {
    explicit Wake(const boost::asio::any_io_executor& ex) : signal(ex, 1) {}
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> signal;
};

}  // namespace keyed_gate_detail

KeyedGate::KeyedGate() = default;
KeyedGate::~KeyedGate() = default;

boost::asio::awaitable<void> KeyedGate::enter(std::string key) {
    const auto executor = co_await boost::asio::this_coro::executor;
    std::shared_ptr<keyed_gate_detail::Wake> wake;
    {
        std::lock_guard lock(m_);
        auto [at, fresh] = held_.try_emplace(std::move(key));
        if (fresh) co_return;
        // Shared by the queue and this frame, so the channel lives until both have let go.
        wake = std::make_shared<keyed_gate_detail::Wake>(executor);
        at->second.push_back(wake);
    }
    // The one-slot signal keeps a hand-over that comes before this wait begins.
    co_await wake->signal.async_receive(boost::asio::use_awaitable);
}

void KeyedGate::leave(const std::string& key) {
    std::shared_ptr<keyed_gate_detail::Wake> next;
    {
        std::lock_guard lock(m_);
        auto at = held_.find(key);
        if (at == held_.end()) return;
        // With B and C waiting behind A, the first leave wakes B, the second C, and the third
        // finds no waiter and erases the key.
        if (at->second.empty()) {
            held_.erase(at);
            return;
        }
        next = std::move(at->second.front());
        at->second.pop_front();
    }
    // The key stays held: it passes to the waiter.
    next->signal.try_send(boost::system::error_code{});
}

}  // namespace tracker
