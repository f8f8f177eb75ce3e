#pragma once
// Live-query notifications and the channel they travel on. The datastore's channel is bounded
// (a sender waits while it is full); the executor buffers each transaction's notifications in
// an unbounded channel of its own and forwards them only after the commit succeeded. A reader
// that must not block (the embedding client's router) sets a waker and drains on each wake.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/sql/value/uuid.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

enum class NotificationAction : uint8_t { Create, Update, Delete, Killed };

struct Notification {
    Uuid id;  // the live query
    NotificationAction action = NotificationAction::Create;
    Value record;
    Value result;
};

class NotificationChannel {
  public:
    // `capacity` 0 makes the channel unbounded.
    explicit NotificationChannel(size_t capacity = 0) : capacity_(capacity) {}

    size_t capacity() const { return capacity_; }
    // Waits while a bounded channel is full; false once the channel is closed (the
    // notification is dropped).
    bool send(Notification n);
    std::optional<Notification> try_recv();
    // How many notifications the channel has accepted: a mark for `take_back`.
    uint64_t sent() const;
    // Drops what was accepted since `mark` and is still queued, and counts on from `mark`: a
    // transaction's buffer gives back what an attempt rolled back to its savepoint told.
    void take_back(uint64_t mark);
    // Everything buffered, in order.
    std::vector<Notification> drain();
    // A place in the order in which the channel forwards batches: taken before a commit and
    // filled after it, with the commit's notifications or with none, so that commits are
    // heard in their order. Of two transactions that change one record, the later to commit
    // commits only if it began after the earlier's commit (the commit checks its writes
    // against its snapshot), so it takes a later place. A batch waits until every earlier
    // place is filled, while the commits themselves run side by side. A place let go unfilled
    // is filled with nothing, so that no later one waits for it for ever.
    class Place {
      public:
        Place() = default;
        explicit Place(std::shared_ptr<NotificationChannel> channel);
        Place(Place&& other) noexcept;
        Place& operator=(Place&& other) noexcept;
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        ~Place();

        // Queues `items` behind the batches of every earlier place, without waiting: one task
        // at a time sends the queued batches on in order, waiting for room where the channel
        // is bounded.
        void fill(std::vector<Notification> items);

      private:
        std::shared_ptr<NotificationChannel> channel_;
        uint64_t number_ = 0;
    };
    // Takes the next place and fills it with `items` at once.
    static void send_in_order(const std::shared_ptr<NotificationChannel>& channel,
                              std::vector<Notification> items);
    // Wakes waiting senders, which then fail; buffered notifications stay readable.
    void close();
    bool empty() const;
    // Called after every accepted send, on the sender's thread and outside the channel's lock,
    // and once at once when notifications are already waiting; it must return quickly and never
    // wait for a receive. An empty function removes the waker.
    void set_waker(std::function<void()> waker);

  private:
    const size_t capacity_;
    mutable std::mutex m_;
    std::condition_variable not_full_;
    std::deque<Notification> queue_;
    uint64_t sent_ = 0;
    bool closed_ = false;
    std::shared_ptr<const std::function<void()>> waker_;
    // Sends what is pending, in order, until nothing is; runs as one task at a time.
    static void forward_pending(std::shared_ptr<NotificationChannel> channel);

    // Notifications of filled places waiting for the forwarding task, and whether it runs.
    std::deque<Notification> pending_;
    bool forwarding_ = false;
    // The next place to give, the place whose batch joins `pending_` next, and the batches of
    // places filled before an earlier one.
    uint64_t next_place_ = 0;
    uint64_t next_pending_ = 0;
    std::map<uint64_t, std::vector<Notification>> early_;
};

using NotificationSender = std::shared_ptr<NotificationChannel>;

}  // namespace engine::sql
