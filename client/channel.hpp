#pragma once
// A multi-producer, single-consumer channel whose receive (and, when bounded and full, send) is
// an Asio asynchronous operation: a waiting coroutine suspends and never holds a thread. A
// `try_send` that never waits is there for engine threads, which answer replies without an
// executor of their own. Completions always run through the waiting handler's executor.
//
// The channel closes when its receiver goes (queued items are dropped, later sends fail) or when
// its last sender goes (queued items are still received, then the receive reports closed).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace client {

namespace detail {

// A suspended operation's handler, type-erased, with a claim on its executor's work so that a
// context run until it has nothing left to do waits for the operation too. Invoking it posts
// the handler to that executor: it never runs inside the caller.
template <typename Sig>
class Waiter;

template <typename... A>
class Waiter<void(A...)> {
  public:
    template <typename H>
    requires(!std::is_same_v<std::decay_t<H>, Waiter>) explicit Waiter(H&& h)
        : impl_(std::make_unique<Impl<std::decay_t<H>>>(std::forward<H>(h))) {}
    Waiter(Waiter&&) noexcept = default;
    Waiter& operator=(Waiter&&) noexcept = default;

    void operator()(A... args) && {
        auto impl = std::move(impl_);
        impl->post(std::move(args)...);
    }

  private:
    struct Base {
        virtual ~Base() = default;
        virtual void post(A... args) = 0;
    };
    template <typename H>
    struct Impl final : Base {
        H handler;
        boost::asio::any_io_executor work;
        explicit Impl(H&& h)
            : handler(std::move(h)),
              work(boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                       boost::asio::execution::outstanding_work.tracked)) {}
        void post(A... args) override {
            boost::asio::post(work, [h = std::move(handler), ... a = std::move(args)]() mutable {
                std::move(h)(std::move(a)...);
            });
        }
    };
    std::unique_ptr<Base> impl_;
};

template <typename T>
struct ChannelState {
    using RecvHandler = Waiter<void(std::optional<T>)>;
    using SendHandler = Waiter<void(bool)>;

    explicit ChannelState(size_t cap) : capacity(cap) {}

    std::mutex m;
    const size_t capacity;  // 0: unbounded
    std::deque<T> queue;
    // Sends that wait for room, with their items.
    std::deque<std::pair<T, SendHandler>> blocked;
    std::optional<RecvHandler> waiting;
    size_t senders = 0;
    bool receiver_alive = true;
    // Told when an item is queued or the last sender goes, for a receiver that polls.
    std::shared_ptr<const std::function<void()>> waker;

    bool full() const { return capacity != 0 && queue.size() >= capacity; }
};

}  // namespace detail

template <typename T>
class Sender;
template <typename T>
class Receiver;
template <typename T>
struct ChannelEnds;
template <typename T>
ChannelEnds<T> make_channel(size_t capacity);

enum class SendOutcome : uint8_t { Sent, Full, Closed };

template <typename T>
class Sender {
  public:
    Sender() = default;
    Sender(const Sender& o) : s_(o.s_) { add(); }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~Sender() { release(); }

    explicit operator bool() const { return s_ != nullptr; }

    // Queues `item` unless the channel is full or closed; on failure `item` is left as it was.
    SendOutcome try_send(T& item) {
        if (!s_) return SendOutcome::Closed;
        std::optional<typename State::RecvHandler> wake;
        std::shared_ptr<const std::function<void()>> waker;
        {
            std::lock_guard lock(s_->m);
            if (!s_->receiver_alive) return SendOutcome::Closed;
            if (s_->waiting) {
                wake = std::move(s_->waiting);
                s_->waiting.reset();
            } else if (s_->full()) {
                return SendOutcome::Full;
            } else {
                s_->queue.push_back(std::move(item));
                waker = s_->waker;
            }
        }
        if (wake)
            std::move (*wake)(std::optional<T>(std::move(item)));
        else if (waker)
            (*waker)();
        return SendOutcome::Sent;
    }
    // The same for an item the caller gives up; false when it could not be queued.
    bool try_send_value(T item) { return try_send(item) == SendOutcome::Sent; }

    // Completes with true once the item is queued, waiting while a bounded channel is full; with
    // false when the channel is closed (the item is dropped).
    template <typename Token>
    auto async_send(T item, Token&& token) {
        return boost::asio::async_initiate<Token, void(bool)>(
            [this, it = std::move(item)](auto handler) mutable {
                typename State::SendHandler waiter(std::move(handler));
                switch (try_send(it)) {
                    case SendOutcome::Sent:
                        std::move(waiter)(true);
                        return;
                    case SendOutcome::Closed:
                        std::move(waiter)(false);
                        return;
                    case SendOutcome::Full:
                        break;
                }
                std::unique_lock lock(s_->m);
                if (!s_->receiver_alive) {
                    lock.unlock();
                    std::move(waiter)(false);
                    return;
                }
                s_->blocked.emplace_back(std::move(it), std::move(waiter));
                auto waker = s_->waker;
                lock.unlock();
                if (waker) (*waker)();
            },
            token);
    }

  private:
    using State = detail::ChannelState<T>;
    friend ChannelEnds<T> make_channel<T>(size_t);
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) { add(); }

    void add() {
        if (!s_) return;
        std::lock_guard lock(s_->m);
        ++s_->senders;
    }
    void release() {
        if (!s_) return;
        std::optional<typename State::RecvHandler> wake;
        std::shared_ptr<const std::function<void()>> waker;
        {
            std::lock_guard lock(s_->m);
            if (--s_->senders == 0) {
                if (s_->waiting) {
                    wake = std::move(s_->waiting);
                    s_->waiting.reset();
                }
                waker = s_->waker;
            }
        }
        if (wake) std::move (*wake)(std::optional<T>());
        if (waker) (*waker)();
        s_.reset();
    }

    std::shared_ptr<State> s_;
};

template <typename T>
class Receiver {
  public:
    Receiver() = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)) {}
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) {
            close();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    ~Receiver() { close(); }

    explicit operator bool() const { return s_ != nullptr; }

    // Completes with the next item, or with nothing once the channel is closed and empty. One
    // receive at a time.
    template <typename Token>
    auto async_receive(Token&& token) {
        return boost::asio::async_initiate<Token, void(std::optional<T>)>(
            [this](auto handler) {
                typename State::RecvHandler waiter(std::move(handler));
                std::optional<T> item;
                std::optional<typename State::SendHandler> unblocked;
                {
                    std::lock_guard lock(s_->m);
                    if (!take(item, unblocked) && s_->senders != 0) {
                        s_->waiting.emplace(std::move(waiter));
                        return;
                    }
                }
                if (unblocked) std::move (*unblocked)(true);
                std::move(waiter)(std::move(item));
            },
            token);
    }

    // What a receive that does not wait finds.
    struct Polled {
        std::optional<T> item;
        // No item, and none will come: every sender is gone.
        bool closed = false;
    };
    // The next item without waiting; for a receiver that waits on several sources at once
    // (with a waker) instead of on this channel alone.
    Polled try_receive() {
        Polled out;
        std::optional<typename State::SendHandler> unblocked;
        {
            std::lock_guard lock(s_->m);
            if (!take(out.item, unblocked)) out.closed = s_->senders == 0;
        }
        if (unblocked) std::move (*unblocked)(true);
        return out;
    }

    // `waker` is called, outside the channel's lock, after each item queued and when the last
    // sender goes, and once at once when items are already queued; an empty function removes it.
    void set_waker(std::function<void()> waker) {
        std::shared_ptr<const std::function<void()>> now;
        {
            std::lock_guard lock(s_->m);
            s_->waker =
                waker ? std::make_shared<const std::function<void()>>(std::move(waker)) : nullptr;
            if (!s_->queue.empty() || !s_->blocked.empty() || s_->senders == 0) now = s_->waker;
        }
        if (now) (*now)();
    }

    // Closes the channel: queued items are dropped and waiting senders fail.
    void close() {
        if (!s_) return;
        std::deque<T> dropped;
        std::deque<std::pair<T, typename State::SendHandler>> blocked;
        {
            std::lock_guard lock(s_->m);
            s_->receiver_alive = false;
            dropped.swap(s_->queue);
            blocked.swap(s_->blocked);
        }
        // Outside the lock: dropping an item may close other channels it carries.
        for (auto& [it, h] : blocked) std::move(h)(false);
        s_.reset();
    }

  private:
    using State = detail::ChannelState<T>;
    friend ChannelEnds<T> make_channel<T>(size_t);
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}

    // Under the lock: the next queued item (a blocked send moves into the freed slot), or the
    // first blocked send's item. False when there is none.
    bool take(std::optional<T>& item, std::optional<typename State::SendHandler>& unblocked) {
        if (!s_->queue.empty()) {
            item.emplace(std::move(s_->queue.front()));
            s_->queue.pop_front();
            if (!s_->blocked.empty()) {
                s_->queue.push_back(std::move(s_->blocked.front().first));
                unblocked.emplace(std::move(s_->blocked.front().second));
                s_->blocked.pop_front();
            }
            return true;
        }
        if (!s_->blocked.empty()) {
            item.emplace(std::move(s_->blocked.front().first));
            unblocked.emplace(std::move(s_->blocked.front().second));
            s_->blocked.pop_front();
            return true;
        }
        return false;
    }

    std::shared_ptr<State> s_;
};

template <typename T>
struct ChannelEnds {
    Sender<T> sender;
    Receiver<T> receiver;
};

// A new channel: capacity 0 is unbounded, N > 0 holds N items. (Structured bindings of the ends
// are best avoided in coroutines: gcc 12 destroys such bindings twice.)
template <typename T>
ChannelEnds<T> make_channel(size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace client
