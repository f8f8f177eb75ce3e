/*
 * Queues coroutines that find the gate held and wakes one per leave, with the flag and the queue
 * both guarded by one mutex.
 */
#include "main/app/snapshot_gate.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tracker {
namespace snapshot_gate_detail {

// Owned jointly by the queue and the suspended caller, so the channel outlives the send even if
// the waiter resumes and finishes first.
struct Wake {
    explicit Wake(const boost::asio::any_io_executor& ex) : signal(ex, 1) {}
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> signal;
};

}  // namespace snapshot_gate_detail

SnapshotGate::SnapshotGate() = default;
SnapshotGate::~SnapshotGate() = default;

boost::asio::awaitable<void> SnapshotGate::enter() {
    auto wake =
        std::make_shared<snapshot_gate_detail::Wake>(co_await boost::asio::this_coro::executor);
    {
        // Testing and queueing share one lock: otherwise a leave in between would find no waiter,
        // and this caller would sleep on an open gate.
        std::lock_guard lock(m_);
        if (!held_) {
            held_ = true;
            co_return;
        }
        waiting_.push_back(wake);
    }
    // The one-slot signal keeps a hand-over that comes before this wait begins.
    co_await wake->signal.async_receive(boost::asio::use_awaitable);
}

void SnapshotGate::leave() {
    std::shared_ptr<snapshot_gate_detail::Wake> next;
    {
        std::lock_guard lock(m_);
        if (waiting_.empty()) {
            // With A holding and B waiting, A's leave wakes B and skips this; B's leave then finds
            // the queue empty and clears the flag.
            held_ = false;
            return;
        }
        next = std::move(waiting_.front());
        waiting_.pop_front();
    }
    // The gate stays held: it passes to the waiter.
    next->signal.try_send(boost::system::error_code{});
}

}  // namespace tracker
