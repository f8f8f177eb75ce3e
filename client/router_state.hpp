#pragma once
// The connection state that the router task creates and every route task shares: the
// datastore, the session, the variables and the live-query map, each map behind its own
// reader-writer lock. Commands run on engine threads, where plain locks are the right form; the
// locks are mutable so that commands which only read the state take it const. The lock order is
// always session, then variables.

#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include "client/channel.hpp"
#include "client/response.hpp"
#include "engine/ds/datastore.hpp"
#include "engine/iam/session.hpp"
#include "engine/sql/value/uuid.hpp"
#include "engine/sql/value/value.hpp"

namespace client {

struct UuidHash {
    size_t operator()(const engine::sql::Uuid& u) const noexcept;
};

struct RouterState {
    std::shared_ptr<const engine::ds::Datastore> datastore;

    mutable std::shared_mutex session_lock;
    engine::iam::Session session;

    mutable std::shared_mutex variables_lock;
    // Kept in name order.
    engine::sql::Object variables;

    mutable std::shared_mutex live_queries_lock;
    std::unordered_map<engine::sql::Uuid, Sender<Notification>, UuidHash> live_queries;
};

}  // namespace client
