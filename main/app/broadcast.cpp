#include "main/app/broadcast.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

namespace tracker {
namespace broadcast_detail {

// One receiver's wake-up call: a one-slot signal, so a send that comes between the receiver's
// look at the ring and its wait is never missed, and a second signal before the wait is dropped.
struct Wake {
    explicit Wake(const boost::asio::any_io_executor& ex) : signal(ex, 1) {}
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> signal;
};

struct Slot {
    std::shared_ptr<const std::string> text;
    uint64_t seq = std::numeric_limits<uint64_t>::max();
    // Receivers that have yet to take this text; the text is let go at zero.
    size_t remaining = 0;
};

struct State {
    explicit State(size_t capacity) : ring(std::max<size_t>(capacity, 1)) {}

    std::mutex m;
    std::vector<Slot> ring;
    // Sequence number of the next text sent.
    uint64_t tail = 0;
    size_t receivers = 0;
    bool closed = false;
    // The next ticket handed out, and the newest one whose text was sent.
    uint64_t next_ticket = 1;
    uint64_t newest_sent = 0;
    std::vector<std::shared_ptr<Wake>> waiting;

    Slot& slot(uint64_t seq) { return ring[seq % ring.size()]; }
    // The oldest sequence number still kept.
    uint64_t oldest() const { return tail > ring.size() ? tail - ring.size() : 0; }

    void forget_waiter(const std::shared_ptr<Wake>& w) { std::erase(waiting, w); }
};

void wake_all(std::vector<std::shared_ptr<Wake>>& waiters) {
    for (auto& w : waiters) w->signal.try_send(boost::system::error_code{});
}

}  // namespace broadcast_detail

using broadcast_detail::State;

Broadcast::Broadcast(size_t capacity) : state_(std::make_shared<State>(capacity)) {}

Broadcast::~Broadcast() {
    std::vector<std::shared_ptr<broadcast_detail::Wake>> waiters;
    {
        std::lock_guard lock(state_->m);
        state_->closed = true;
        waiters.swap(state_->waiting);
    }
    broadcast_detail::wake_all(waiters);
}

void Broadcast::send(std::shared_ptr<const std::string> text) {
    send_if(std::nullopt, std::move(text));
}

uint64_t Broadcast::ticket() {
    std::lock_guard lock(state_->m);
    return state_->next_ticket++;
}

void Broadcast::send_newest(uint64_t ticket, std::shared_ptr<const std::string> text) {
    send_if(ticket, std::move(text));
}

bool Broadcast::sent_after(uint64_t ticket) const {
    std::lock_guard lock(state_->m);
    return state_->newest_sent > ticket;
}

void Broadcast::send_if(std::optional<uint64_t> ticket, std::shared_ptr<const std::string> text) {
    std::vector<std::shared_ptr<broadcast_detail::Wake>> waiters;
    // The text pushed out of the ring is let go after the lock is released.
    std::shared_ptr<const std::string> overwritten;
    {
        std::lock_guard lock(state_->m);
        if (ticket) {
            if (*ticket < state_->newest_sent) return;
            state_->newest_sent = *ticket;
        }
        if (state_->receivers == 0) return;
        broadcast_detail::Slot& s = state_->slot(state_->tail);
        overwritten = std::move(s.text);
        s.text = std::move(text);
        s.seq = state_->tail;
        s.remaining = state_->receivers;
        ++state_->tail;
        waiters.swap(state_->waiting);
    }
    broadcast_detail::wake_all(waiters);
}

Broadcast::Receiver Broadcast::subscribe() {
    std::lock_guard lock(state_->m);
    ++state_->receivers;
    return Receiver(state_, state_->tail);
}

bool Broadcast::has_receivers() const {
    std::lock_guard lock(state_->m);
    return state_->receivers > 0;
}

Broadcast::Receiver::~Receiver() {
    if (!state_) return;
    std::lock_guard lock(state_->m);
    --state_->receivers;
    if (wake_) state_->forget_waiter(wake_);
    // Texts still due to this receiver no longer wait for it.
    for (uint64_t seq = std::max(next_, state_->oldest()); seq < state_->tail; ++seq) {
        broadcast_detail::Slot& s = state_->slot(seq);
        if (--s.remaining == 0) s.text.reset();
    }
}

boost::asio::awaitable<Broadcast::Receiver::Received> Broadcast::Receiver::receive() {
    using Kind = Received::Kind;
    namespace asio = boost::asio;
    for (;;) {
        if (!wake_)
            wake_ = std::make_shared<broadcast_detail::Wake>(co_await asio::this_coro::executor);
        {
            std::lock_guard lock(state_->m);
            State& st = *state_;
            if (st.tail - next_ > st.ring.size()) {
                uint64_t lost = st.oldest() - next_;
                next_ = st.oldest();
                co_return Received{Kind::Lagged, nullptr, lost};
            }
            if (next_ < st.tail) {
                broadcast_detail::Slot& s = st.slot(next_);
                Received got{Kind::Text, s.text, 0};
                if (--s.remaining == 0) s.text.reset();
                ++next_;
                co_return got;
            }
            if (st.closed) co_return Received{};
            // A stale signal can wake a receiver that is still listed.
            if (std::find(st.waiting.begin(), st.waiting.end(), wake_) == st.waiting.end())
                st.waiting.push_back(wake_);
        }
        auto [ec] = co_await wake_->signal.async_receive(asio::as_tuple(asio::use_awaitable));
        if (ec) {
            std::lock_guard lock(state_->m);
            state_->forget_waiter(wake_);
            co_return Received{};
        }
    }
}

}  // namespace tracker
