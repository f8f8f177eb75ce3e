#include "main/app/broadcast.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <deque>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>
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
    // Receivers not yet done with it, as `settle` counts them: those that have yet to take it,
    // and those that acknowledge and have yet to.
    size_t unsettled = 0;
};

// Where one receiver is, for `settle`.
struct Place {
    // The next text it has not taken, and the next it is not done with.
    uint64_t taken = 0;
    uint64_t settled = 0;
    // Done with a text once it acknowledges it, not once it takes it.
    bool acknowledges = false;
    // Told when the next text it has not taken is dropped.
    std::function<void()> lagged;
    // Where the texts due to it count, and their counts, by sequence number.
    std::shared_ptr<http::SendBudget> budget;
    std::shared_ptr<http::SendBudget::Client> client;
    std::deque<std::pair<uint64_t, http::SendBudget::Hold>> holds;

    // Lets go of the counts of the texts before `seq`, which it will never take.
    void drop_holds_before(uint64_t seq) {
        while (!holds.empty() && holds.front().first < seq) holds.pop_front();
    }
};

struct State {
    explicit State(size_t capacity) : ring(std::max<size_t>(capacity, 1)) {}

    std::mutex m;
    std::vector<Slot> ring;
    // Sequence number of the next text sent.
    uint64_t tail = 0;
    size_t receivers = 0;
    std::unordered_map<uint64_t, Place> places;
    uint64_t last_receiver = 0;
    bool closed = false;
    // A change not yet shown by a push, and whether a pusher is running to show it.
    bool changed = false;
    bool pushing = false;
    std::vector<std::shared_ptr<Wake>> waiting;
    // Senders waiting for the receivers to take the last text.
    std::vector<std::shared_ptr<Wake>> settling;

    Slot& slot(uint64_t seq) { return ring[seq % ring.size()]; }
    // The oldest sequence number still kept.
    uint64_t oldest() const { return tail > ring.size() ? tail - ring.size() : 0; }

    void forget_waiter(const std::shared_ptr<Wake>& w) { std::erase(waiting, w); }

    // The receiver at `p` is done with every text before `end`.
    void settle_before(Place& p, uint64_t end) {
        end = std::min(end, tail);
        for (uint64_t seq = std::max(p.settled, oldest()); seq < end; ++seq) {
            Slot& s = slot(seq);
            if (s.seq == seq && s.unsettled > 0) --s.unsettled;
        }
        p.settled = std::max(p.settled, end);
    }
    // The receiver at `p` has taken every text before `end`.
    void take_before(Place& p, uint64_t end) {
        p.taken = end;
        if (!p.acknowledges) settle_before(p, end);
    }

    // Every receiver but the stuck ones has taken the last text: those that still owe it are
    // the receivers that also owe the text kStuck before it.
    bool settled() {
        if (tail == 0) return true;
        const Slot& last = slot(tail - 1);
        uint64_t stuck = 0;
        if (tail > Broadcast::kStuck && tail - 1 - Broadcast::kStuck >= oldest()) {
            const Slot& behind = slot(tail - 1 - Broadcast::kStuck);
            if (behind.seq == tail - 1 - Broadcast::kStuck) stuck = behind.unsettled;
        }
        return last.unsettled <= stuck;
    }
    // After receivers took texts: wakes the senders waiting for that.
    void took(std::vector<std::shared_ptr<Wake>>& woken) {
        if (!settling.empty() && settled()) woken.swap(settling);
    }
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
        for (auto& w : state_->settling) waiters.push_back(std::move(w));
        state_->settling.clear();
    }
    broadcast_detail::wake_all(waiters);
}

bool Broadcast::mark_changed() {
    std::lock_guard lock(state_->m);
    state_->changed = true;
    return !std::exchange(state_->pushing, true);
}

bool Broadcast::take_change() {
    std::lock_guard lock(state_->m);
    if (!state_->changed) {
        state_->pushing = false;
        return false;
    }
    state_->changed = false;
    return true;
}

void Broadcast::pusher_ended() {
    std::lock_guard lock(state_->m);
    state_->pushing = false;
}

bool Broadcast::pushing() const {
    std::lock_guard lock(state_->m);
    return state_->pushing;
}

void Broadcast::send(std::shared_ptr<const std::string> text) {
    std::vector<std::shared_ptr<broadcast_detail::Wake>> waiters;
    // The text pushed out of the ring is let go after the lock is released.
    std::shared_ptr<const std::string> overwritten;
    std::vector<std::function<void()>> lagging;
    {
        std::lock_guard lock(state_->m);
        if (state_->receivers == 0) return;
        broadcast_detail::Slot& s = state_->slot(state_->tail);
        // Receivers that had yet to take the text dropped now are too far behind; each is told
        // once, when the first text it misses goes.
        if (s.seq != std::numeric_limits<uint64_t>::max() && s.remaining > 0)
            for (const auto& [id, place] : state_->places)
                if (place.taken == s.seq && place.lagged) lagging.push_back(place.lagged);
        overwritten = std::move(s.text);
        s.text = std::move(text);
        s.seq = state_->tail;
        // The text overwritten, if any, is one that no receiver will take any more.
        const uint64_t kept_from =
            state_->tail + 1 > state_->ring.size() ? state_->tail + 1 - state_->ring.size() : 0;
        for (auto& [id, place] : state_->places) {
            if (!place.budget) continue;
            place.drop_holds_before(kept_from);
            place.holds.emplace_back(
                s.seq, place.budget->hold(place.client, s.text.get(), s.text->size()));
        }
        s.remaining = state_->receivers;
        s.unsettled = state_->receivers;
        ++state_->tail;
        waiters.swap(state_->waiting);
    }
    broadcast_detail::wake_all(waiters);
    for (const auto& told : lagging) told();
}

Broadcast::Receiver Broadcast::subscribe() {
    std::lock_guard lock(state_->m);
    ++state_->receivers;
    const uint64_t id = ++state_->last_receiver;
    broadcast_detail::Place place;
    place.taken = place.settled = state_->tail;
    state_->places.emplace(id, std::move(place));
    return Receiver(state_, id, state_->tail);
}

bool Broadcast::has_receivers() const {
    std::lock_guard lock(state_->m);
    return state_->receivers > 0;
}

boost::asio::awaitable<void> Broadcast::settle(std::chrono::steady_clock::duration limit) {
    namespace asio = boost::asio;
    using namespace asio::experimental::awaitable_operators;
    // The state outlives the wait even if the Broadcast does not.
    const std::shared_ptr<State> st = state_;
    const auto ex = co_await asio::this_coro::executor;
    auto wake = std::make_shared<broadcast_detail::Wake>(ex);
    {
        std::lock_guard lock(st->m);
        if (st->closed || st->settled()) co_return;
        st->settling.push_back(wake);
    }
    asio::steady_timer timer(ex, limit);
    auto taken = wake->signal.async_receive(asio::as_tuple(asio::use_awaitable));
    auto late = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)co_await (std::move(taken) || std::move(late));
    std::lock_guard lock(st->m);
    std::erase(st->settling, wake);
}

Broadcast::Receiver::~Receiver() {
    if (!state_) return;
    std::vector<std::shared_ptr<broadcast_detail::Wake>> woken;
    {
        std::lock_guard lock(state_->m);
        --state_->receivers;
        if (wake_) state_->forget_waiter(wake_);
        // Texts still due to this receiver no longer wait for it.
        for (uint64_t seq = std::max(next_, state_->oldest()); seq < state_->tail; ++seq) {
            broadcast_detail::Slot& s = state_->slot(seq);
            if (--s.remaining == 0) s.text.reset();
        }
        if (auto p = state_->places.find(id_); p != state_->places.end()) {
            state_->settle_before(p->second, state_->tail);
            state_->places.erase(p);
        }
        state_->took(woken);
    }
    broadcast_detail::wake_all(woken);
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
            broadcast_detail::Place& place = st.places[id_];
            if (st.tail - next_ > st.ring.size()) {
                uint64_t lost = st.oldest() - next_;
                next_ = st.oldest();
                st.take_before(place, next_);
                place.drop_holds_before(next_);
                co_return Received{Kind::Lagged, nullptr, lost, 0, {}};
            }
            if (next_ < st.tail) {
                broadcast_detail::Slot& s = st.slot(next_);
                Received got{Kind::Text, s.text, 0, next_, {}};
                if (!place.holds.empty() && place.holds.front().first == next_) {
                    got.hold = std::move(place.holds.front().second);
                    place.holds.pop_front();
                }
                if (--s.remaining == 0) s.text.reset();
                ++next_;
                st.take_before(place, next_);
                std::vector<std::shared_ptr<broadcast_detail::Wake>> woken;
                st.took(woken);
                broadcast_detail::wake_all(woken);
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

void Broadcast::Receiver::count_in(std::shared_ptr<http::SendBudget> budget,
                                   std::shared_ptr<http::SendBudget::Client> client) {
    std::lock_guard lock(state_->m);
    auto& place = state_->places[id_];
    place.budget = std::move(budget);
    place.client = std::move(client);
}

void Broadcast::Receiver::on_lag(std::function<void()> lagged) {
    std::lock_guard lock(state_->m);
    state_->places[id_].lagged = std::move(lagged);
}

void Broadcast::Receiver::Acknowledge::operator()(uint64_t mark) const {
    std::vector<std::shared_ptr<broadcast_detail::Wake>> woken;
    {
        std::lock_guard lock(state_->m);
        auto p = state_->places.find(id_);
        if (p == state_->places.end()) return;
        p->second.acknowledges = true;
        // Marks past the end cannot overflow into "everything".
        const uint64_t end = mark < p->second.taken ? mark + 1 : p->second.taken;
        state_->settle_before(p->second, end);
        state_->took(woken);
    }
    broadcast_detail::wake_all(woken);
}

}  // namespace tracker
