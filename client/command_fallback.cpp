// STAND-IN until the full command set lands: runs Use, Query and Version only, the commands the
// client's own tests send. Delete this file when the command set's execution is merged.

#include <mutex>
#include <shared_mutex>

#include "client/command.hpp"
#include "client/router_state.hpp"

namespace client::local {

ClientResult<CommandReply> router(Command command, RouterState& state) {
    using engine::sql::Value;
    if (auto* use = std::get_if<command::Use>(&command)) {
        if (use->ns) {
            std::unique_lock lock(state.session_lock);
            state.session.ns = std::move(use->ns);
        }
        if (use->db) {
            std::unique_lock lock(state.session_lock);
            state.session.db = std::move(use->db);
        }
        return CommandReply::other(Value());
    }
    if (auto* query = std::get_if<command::Query>(&command)) {
        engine::sql::Object vars;
        {
            std::shared_lock lock(state.variables_lock);
            vars = state.variables;
        }
        for (auto& [k, v] : query->variables) vars.insert(k, std::move(v));
        std::shared_lock lock(state.session_lock);
        auto responses = state.datastore->process(query->query, state.session, std::move(vars));
        if (!responses) return std::move(responses).error();
        return CommandReply::query(Response::from_engine(std::move(responses).value()));
    }
    if (std::holds_alternative<command::Version>(command))
        return CommandReply::other(Value("2.6.0"));
    return api::Error::internal("command not available");
}

}  // namespace client::local
