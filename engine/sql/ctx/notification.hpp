#pragma once
// Live-query notifications and the channel they travel on. The datastore's channel is bounded
// (a sender waits while it is full); the executor buffers each transaction's notifications in
// an unbounded channel of its own and forwards them only after the commit succeeded. A reader
// that must not block (the embedding client's router) sets a waker and drains on each wake.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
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
    // Everything buffered, in order.
    std::vector<Notification> drain();
    // Queues `items` behind every batch queued before, without waiting: one task at a time
    // sends the queued batches on in order, waiting for room where the channel is bounded.
    // What the executor forwards after each commit, so that commits are heard in their order.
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
    bool closed_ = false;
    std::shared_ptr<const std::function<void()>> waker_;
    // Batches waiting for send_in_order's task, and whether it runs.
    std::deque<Notification> pending_;
    bool forwarding_ = false;
};

using NotificationSender = std::shared_ptr<NotificationChannel>;

}  // namespace engine::sql
