#pragma once
// The runner protocol's actions on the tables `execution`, `suite` and `test`: the dispatcher
// the runner socket calls for every request, and the finish-and-cancel cascade.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "main/json.hpp"

namespace tracker {

class AppState;

// The outcome of one action: the reply payload, or the error text sent back to the runner.
struct ActionOutcome {
    std::optional<Json> value;
    std::string error;

    static ActionOutcome ok(Json v) { return {std::move(v), {}}; }
    static ActionOutcome fail(std::string e) { return {std::nullopt, std::move(e)}; }
    bool succeeded() const { return value.has_value(); }
};

// Runs the action named `action` with its payload (only read).
boost::asio::awaitable<ActionOutcome> handle_request(std::shared_ptr<AppState> state,
                                                     std::string action, Json payload);

// Ends the execution whose uid is the payload's "uid" with `status` ("complete" or
// "canceled"), canceling its running tests and completing its running suites first.
boost::asio::awaitable<ActionOutcome> finish_execution(std::shared_ptr<AppState> state,
                                                       Json payload, std::string status);

}  // namespace tracker
