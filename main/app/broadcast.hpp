#pragma once
// The snapshot broadcast: texts sent to every dashboard socket subscribed at the time. Sending
// never waits; a text sent while nobody is subscribed is dropped. The last `capacity` texts are
// kept for slow receivers; one that falls further behind loses the oldest and is told so.
//
// A text is held once, by shared pointer, however many receivers take it, and a kept slot lets
// go of its text as soon as every receiver that was due to take it has done so.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "main/send_budget.hpp"

namespace tracker {

namespace broadcast_detail {
struct State;
struct Wake;
}  // namespace broadcast_detail

class Broadcast {
  public:
    static constexpr size_t kCapacity = 128;

    class Receiver;

    explicit Broadcast(size_t capacity = kCapacity);
    // Receivers still take what was kept for them, then report Closed.
    ~Broadcast();
    Broadcast(const Broadcast&) = delete;
    Broadcast& operator=(const Broadcast&) = delete;

    // Shares the text with every current subscriber; never copies it per subscriber.
    void send(std::shared_ptr<const std::string> text);

    // The pusher: one task at a time builds the snapshot and sends it, so that a change never
    // waits for the dashboards and they are never sent more than they take. A change only marks
    // the snapshot as changed; the pusher clears the mark before it builds, so a change marked
    // while it builds or sends is shown by its next push.
    //
    // Marks the snapshot as changed. True when no pusher is running: the caller starts one.
    bool mark_changed();
    // For the pusher: clears the mark and tells whether it was set. When it was not, the pusher
    // is over, and the next mark asks for another.
    bool take_change();
    // The pusher ended before it saw the mark cleared (it failed): the next mark starts another.
    void pusher_ended();
    // Whether a pusher is running.
    bool pushing() const;

    // A receiver of the texts sent from now on.
    Receiver subscribe();
    // Whether anyone is subscribed: a text sent now would reach someone.
    bool has_receivers() const;

    // A receiver this many texts behind is taken for stuck: nobody waits for it, and the lag
    // rule deals with it.
    static constexpr uint64_t kStuck = 16;
    // Completes once every receiver that keeps up is done with the last text sent (has taken
    // it, or for one that acknowledges, has acknowledged it), or when `limit` has passed. A
    // sender that waits here first sends what it makes meanwhile no faster than the receivers
    // take it, instead of queueing texts that the next one makes stale. It races the wake-up
    // against a timer: run it on a strand (or a one-thread context), as the pusher does.
    boost::asio::awaitable<void> settle(std::chrono::steady_clock::duration limit);

  private:
    std::shared_ptr<broadcast_detail::State> state_;
};

class Broadcast::Receiver {
  public:
    // Tells the broadcast that its receiver's peer has got every text up to the one of a mark.
    // Copied freely, called from any thread; once the receiver is gone it does nothing.
    class Acknowledge {
      public:
        // Marks beyond the last text received are taken as that one: a peer can only
        // acknowledge what it was given.
        void operator()(uint64_t mark) const;

      private:
        friend class Receiver;
        Acknowledge(std::shared_ptr<broadcast_detail::State> state, uint64_t id)
            : state_(std::move(state)), id_(id) {}
        std::shared_ptr<broadcast_detail::State> state_;
        uint64_t id_;
    };

    struct Received {
        enum class Kind {
            Text,
            // More than the capacity was sent since the last receive: `lost` texts are gone and
            // the next receive gives the oldest one kept.
            Lagged,
            // The Broadcast is gone and everything kept has been taken, or the wait was
            // cancelled through Asio's cancellation.
            Closed,
        };
        Kind kind = Kind::Closed;
        std::shared_ptr<const std::string> text;
        uint64_t lost = 0;
        // The text's place in the broadcast, which acknowledges it.
        uint64_t mark = 0;
        // The text's count in the receiver's budget, if it has one: kept while it is sent.
        http::SendBudget::Hold hold;
    };

    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) = delete;
    ~Receiver();

    // The next text. A waiting receive suspends the coroutine, never its thread. One receive at
    // a time per receiver.
    boost::asio::awaitable<Received> receive();

    // `lagged` is called once, on the sending thread, when a text this receiver has yet to take
    // is dropped to keep the capacity: it has fallen too far behind, and its next receive says
    // so. A receiver busy with something else (a send its peer does not take) hears of it now,
    // not once it is done. Set before the texts it is about.
    void on_lag(std::function<void()> lagged);

    // From now on each text sent to this receiver counts in `budget` for `client`, from when it
    // is sent until the receiver has taken it and let go of the hold it came with
    // (Received::hold). Set before the texts it is about.
    void count_in(std::shared_ptr<http::SendBudget> budget,
                  std::shared_ptr<http::SendBudget::Client> client);

    // Where the receiver's peer acknowledges the texts it got. From the first acknowledgement on,
    // a text counts for `settle` once it is acknowledged, not once it is taken: a sender that
    // settles then waits for the texts to reach the peer rather than only its socket's buffers.
    // Receiving is unchanged: texts are never held back for it.
    Acknowledge acknowledgement() const { return Acknowledge(state_, id_); }

  private:
    friend class Broadcast;
    Receiver(std::shared_ptr<broadcast_detail::State> state, uint64_t id, uint64_t next)
        : state_(std::move(state)), id_(id), next_(next) {}

    std::shared_ptr<broadcast_detail::State> state_;
    uint64_t id_ = 0;
    // Sequence number of the next text due to this receiver.
    uint64_t next_ = 0;
    // Made on the first receive that has to wait, on that coroutine's executor.
    std::shared_ptr<broadcast_detail::Wake> wake_;
};

}  // namespace tracker
