/*
 * Carries live-query notifications from the router's loop to their streams on an engine thread.
 * push queues an item and posts a drain task if none is running; drain passes the items one by one
 * to forward_notification, which looks up the stream by live-query id. The queue and the draining
 * flag share one mutex, which is what limits the pump to a single task.
 */
#include "client/notification_task.hpp"

#include <mutex>
#include <shared_mutex>

#include "client/command.hpp"
#include "engine/exe/stack.hpp"

namespace client {

void forward_notification(RouterState& state, engine::sql::Notification n) {
    const engine::sql::Uuid id = n.id;
    {
        std::shared_lock lock(state.live_queries_lock);
        const auto it = state.live_queries.find(id);
        if (it == state.live_queries.end()) return;
        Notification item(std::move(n));
        // Live streams are unbounded: a send fails only when the stream's receiver is gone.
        if (it->second.try_send(item) != SendOutcome::Closed) return;
    }
    {
        // The shared lock had to end first: a shared_mutex cannot be upgraded, so asking for
        // exclusive access while holding it would deadlock.
        std::unique_lock lock(state.live_queries_lock);
        state.live_queries.erase(id);
    }
    std::shared_lock session(state.session_lock);
    std::shared_lock variables(state.variables_lock);
    (void)local::kill_live_query(*state.datastore, id, state.session, state.variables);
}

}  // namespace client

namespace client {

void NotificationPump::push(engine::sql::Notification n) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(n));
        if (draining_) return;
        draining_ = true;
    }
    // The task keeps the pump alive until the queue is drained.
    engine::exe::post(&NotificationPump::drain,
                      new std::shared_ptr<NotificationPump>(shared_from_this()));
}

void NotificationPump::drain(void* p) {
    const std::unique_ptr<std::shared_ptr<NotificationPump>> owner(
        static_cast<std::shared_ptr<NotificationPump>*>(p));
    NotificationPump& pump = **owner;
    for (;;) {
        engine::sql::Notification n;
        {
            std::lock_guard lock(pump.mutex_);
            // Checking and clearing the flag under one lock loses no item: a push either lands
            // before the check or finds the flag false and posts a new task.
            if (pump.queue_.empty()) {
                pump.draining_ = false;
                return;
            }
            n = std::move(pump.queue_.front());
            pump.queue_.pop_front();
        }
        forward_notification(*pump.state_, std::move(n));
    }
}

}  // namespace client
