#pragma once
// RouterState: what every command of one connection shares: the datastore, the session, the
// connection's variables and its live queries. The router creates it once per connection.
//
// Commands run on engine threads, so the guards are plain reader-writer locks; the lock order
// is always session, then variables.

#include <cstdint>
#include <cstring>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include "engine/ds/datastore.hpp"
#include "engine/iam/session.hpp"
#include "engine/sql/value/uuid.hpp"
#include "engine/sql/value/value.hpp"

namespace client {

// The sending end of one live query's notification channel; dropping it closes the channel.
// The channel itself belongs to the client's stream side.
struct LiveQueryChannel;
using LiveQuerySender = std::shared_ptr<LiveQueryChannel>;

struct UuidHash {
    size_t operator()(const engine::sql::Uuid& u) const noexcept {
        uint64_t a, b;
        std::memcpy(&a, u.bytes.data(), 8);
        std::memcpy(&b, u.bytes.data() + 8, 8);
        return a ^ (b * 0x9e3779b97f4a7c15ULL);
    }
};

struct RouterState {
    std::shared_ptr<const engine::ds::Datastore> datastore;

    mutable std::shared_mutex session_lock;
    engine::iam::Session session;

    mutable std::shared_mutex variables_lock;
    // Kept in name order.
    engine::sql::Object variables;

    mutable std::shared_mutex live_queries_lock;
    std::unordered_map<engine::sql::Uuid, LiveQuerySender, UuidHash> live_queries;
};

}  // namespace client
