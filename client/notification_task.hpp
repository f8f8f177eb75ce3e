#pragma once
// The notification task: hands live-query notifications from the datastore to the streams of
// their live queries. A stream whose receiver is gone loses its entry, and its live query is
// killed in the engine (the kill's outcome is dropped); a notification without an entry is
// dropped.

#include <deque>
#include <memory>
#include <mutex>

#include "client/router_state.hpp"
#include "engine/sql/ctx/notification.hpp"

namespace client {

// Blocks on the state's locks and, for the kill, on the datastore: call it on an engine thread.
void forward_notification(RouterState& state, engine::sql::Notification n);

// Forwards notifications one after another, in the order they were pushed, on an engine
// thread: a live query's stream hears a record created before it hears it updated. At most one
// forwarding task runs; it drains the queue and ends when the queue is empty.
class NotificationPump : public std::enable_shared_from_this<NotificationPump> {
  public:
    explicit NotificationPump(std::shared_ptr<RouterState> state) : state_(std::move(state)) {}
    // Only queues, so the router's loop never waits on a stream or the engine.
    void push(engine::sql::Notification n);

  private:
    static void drain(void* self);

    std::shared_ptr<RouterState> state_;
    std::mutex mutex_;
    std::deque<engine::sql::Notification> queue_;
    bool draining_ = false;
};

}  // namespace client
