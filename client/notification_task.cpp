#include "client/notification_task.hpp"

#include <mutex>
#include <shared_mutex>

#include "client/command.hpp"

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
        std::unique_lock lock(state.live_queries_lock);
        state.live_queries.erase(id);
    }
    std::shared_lock session(state.session_lock);
    std::shared_lock variables(state.variables_lock);
    (void)local::kill_live_query(*state.datastore, id, state.session, state.variables);
}

}  // namespace client
