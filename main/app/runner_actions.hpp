#pragma once
// The runner protocol's actions on the tables `execution`, `suite` and `test`: the dispatcher
// the runner socket calls for every request, and the finish-and-cancel cascade.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "main/json.hpp"
#include "main/quote_bound.hpp"

namespace tracker {

class AppState;

// The outcome of one action: the reply payload, or the error text sent back to the runner.
struct ActionOutcome {
    std::optional<Json> value;
    std::string error;

    static ActionOutcome ok(Json v) { return {std::move(v), {}}; }
    // The text is bounded as every text the tracker sends a runner is: an engine's message or
    // a refusal may quote a long payload member.
    static ActionOutcome fail(std::string_view e) { return {std::nullopt, line_excerpt(e)}; }
    bool succeeded() const { return value.has_value(); }
};

// The longest texts a request may give the fields it stores, in bytes. Every stored text is
// kept in its row, in each snapshot the tracker holds and sends, and a uid also in the lookup
// index and the rows below it: one long text costs many times its length for as long as it is
// kept. The bounds lie far beyond what runners send.
// Identifiers and labels: `uid`, `exec_uid`, `suite_uid`, `uuid`, `host`, `project_id` and a
// test's `status`; runners make them of a few dozen bytes.
inline constexpr size_t kUidLimit = 1024;
// Names: of executions, suites and tests, and a test's `package`; long parametrised test names
// run to a few hundred bytes.
inline constexpr size_t kNameLimit = size_t{16} << 10;
// Free texts: an execution's `comment` and `suites`, a few KiB to tens of KiB in real use.
inline constexpr size_t kFreeTextLimit = size_t{256} << 10;

// The refusal of a request of `action` whose payload gives a field it stores a string longer
// than the field's bound: "<member> is longer than <bound> bytes", naming the first such member
// in the order the action reads them. None for a request within the bounds, and for an action
// that is none of the seven.
std::optional<std::string> oversized_member(std::string_view action, const Json& payload);

// Runs the action named `action` (one of "execution.start", "execution.end", "heartbeat",
// "suite.start", "suite.end", "test.start", "test.end", compared exactly) with its payload, each
// of its statements a query of its own. Missing or ill-typed payload members take defaults. A
// value is {"status":"ok"}, {"status":"ok","uid":...} or {"status":"ignored","reason":...};
// an error is "Unknown action: <action>", the refusal of `oversized_member` (given before
// anything runs), or the message of the query or write that failed.
boost::asio::awaitable<ActionOutcome> handle_request(std::shared_ptr<AppState> state,
                                                     std::string action, Json payload);

// Ends the execution whose uid is the payload's "uid" with `status` ("complete" or
// "canceled"), canceling its running tests and completing its running suites first. An unknown
// or already closed execution gives {"status":"ignored","reason":"execution already complete
// or not found"} and changes nothing; a write that fails does not stop the writes after it, and
// the first failure's message is the result.
boost::asio::awaitable<ActionOutcome> finish_execution(std::shared_ptr<AppState> state,
                                                       Json payload, std::string status);

// Cancels every execution still "running" as `finish_execution` does for a lost connection.
// Run at start-up before the listener opens: no runner can be connected then, so whatever is
// still running was left by an earlier process that was killed or crashed, and no one would
// ever end it. Each execution is canceled even when one before it failed; the result is the
// report of the first failure, for the start-up to stop with, none when everything went. The
// snapshot's rows are read first, under the snapshot gate, and the running tests to cancel found
// among them; a table that cannot be read (a damaged store) gives its failure and nothing is
// canceled.
boost::asio::awaitable<std::optional<std::string>> cancel_abandoned_executions(
    std::shared_ptr<AppState> state);

// Defines, when missing, the indexes on the fields the actions look rows up by (uid,
// suite_uid, exec_uid), so that a lookup does not read every stored row. Run at start-up;
// the result is the failure's message, none when they stand.
boost::asio::awaitable<std::optional<std::string>> define_lookup_indexes(
    std::shared_ptr<AppState> state);

}  // namespace tracker
