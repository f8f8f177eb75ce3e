#pragma once
// The snapshot broadcast: texts sent to every dashboard socket subscribed at the time. Sending
// never waits; a text sent while nobody is subscribed is dropped. The last `capacity` texts are
// kept for slow receivers; one that falls further behind loses the oldest and is told so.
//
// A text is held once, by shared pointer, however many receivers take it, and a kept slot lets
// go of its text as soon as every receiver that was due to take it has done so.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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

    // Snapshots built at once by different tasks can finish in any order. Each takes a ticket
    // before it reads anything; a text whose ticket is older than one already sent is dropped,
    // since the newer one shows every change the older one saw, and sending it last would leave
    // every dashboard on a stale view until the next change.
    uint64_t ticket();
    void send_newest(uint64_t ticket, std::shared_ptr<const std::string> text);
    // Whether a text with a ticket newer than `ticket` was sent (or dropped for want of
    // subscribers): it shows every change made before `ticket` was taken.
    bool sent_after(uint64_t ticket) const;

    // A receiver of the texts sent from now on.
    Receiver subscribe();
    // Whether anyone is subscribed: a text sent now would reach someone.
    bool has_receivers() const;

  private:
    // Sends unless `ticket` is older than the newest ticket sent.
    void send_if(std::optional<uint64_t> ticket, std::shared_ptr<const std::string> text);

    std::shared_ptr<broadcast_detail::State> state_;
};

class Broadcast::Receiver {
  public:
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
    };

    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) = delete;
    ~Receiver();

    // The next text. A waiting receive suspends the coroutine, never its thread. One receive at
    // a time per receiver.
    boost::asio::awaitable<Received> receive();

  private:
    friend class Broadcast;
    Receiver(std::shared_ptr<broadcast_detail::State> state, uint64_t next)
        : state_(std::move(state)), next_(next) {}

    std::shared_ptr<broadcast_detail::State> state_;
    // Sequence number of the next text due to this receiver.
    uint64_t next_ = 0;
    // Made on the first receive that has to wait, on that coroutine's executor.
    std::shared_ptr<broadcast_detail::Wake> wake_;
};

}  // namespace tracker
