#pragma once
// STAND-IN until the full command set lands: only the commands that the client methods send,
// with the names and fields of the full set. Replaced whole by the command set's own header.

#include <optional>
#include <string>
#include <variant>

#include "client/channel.hpp"
#include "client/error.hpp"
#include "client/response.hpp"
#include "engine/sql/value/uuid.hpp"
#include "engine/sql/value/value.hpp"

namespace client {

struct RouterState;

namespace command {
struct Use {
    std::optional<std::string> ns;
    std::optional<std::string> db;
};
struct Query {
    engine::sql::Query query;
    engine::sql::Object variables;
};
struct Health {};
struct Version {};
struct SubscribeLive {
    engine::sql::Uuid uuid;
    Sender<Notification> notification_sender;
};
struct Kill {
    engine::sql::Uuid uuid;
};
}  // namespace command

using Command = std::variant<command::Use, command::Query, command::Health, command::Version,
                             command::SubscribeLive, command::Kill>;

struct CommandReply {
    // Query: the per-statement response; Other: one value.
    std::variant<Response, engine::sql::Value> reply;
    static CommandReply other(engine::sql::Value v) { return {std::move(v)}; }
    static CommandReply query(Response r) { return {std::move(r)}; }
};

namespace local {
// Runs one command against the connection's state, on an engine thread (it may block there).
ClientResult<CommandReply> router(Command command, RouterState& state);
}  // namespace local

}  // namespace client
