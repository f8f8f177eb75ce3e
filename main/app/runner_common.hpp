#pragma once
// What the runner actions share: lenient payload readers, one query with its bindings, the
// lookups by uid, the closed-execution test and the reply shapes. Private to the actions.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.hpp"
#include "engine/sql/value/value.hpp"
#include "main/app/runner_actions.hpp"
#include "main/app/snapshot_store.hpp"
#include "main/json.hpp"
#include "main/records.hpp"

namespace tracker::runner {

using boost::asio::awaitable;

// Payload members: a payload that is no object, an absent key, or a member of another JSON
// kind reads as the default; no request is refused for its payload.
// A JSON string, empty ones included; a number is not text.
std::string payload_text(const Json& payload, std::string_view key, std::string_view fallback);
// Any JSON number, integers converted to the nearest float.
double payload_f64(const Json& payload, std::string_view key);
// A non-negative integer; floats (1024.0, 1e3) and negative integers read as 0.
uint64_t payload_u64(const Json& payload, std::string_view key);
// An integer within the signed 64-bit range; floats read as 0.
int64_t payload_i64(const Json& payload, std::string_view key);

// One query parameter, named without "$". Values are always bound, never spliced into text.
struct Binding {
    std::string_view name;
    engine::sql::Value value;
};

// The constant `text` as a query on the state's client with `bindings` bound. Built apart from
// its running so that no temporary stands inside an awaited expression.
client::QueryRequest make_query(const AppState& state, std::string_view text,
                                std::vector<Binding> bindings);

// Runs the query. Fails only when the awaited query fails; statement errors stay inside the
// response. A query that lost a write race to another is run again (write_conflict.hpp), so
// a conflict is reported only when the retries ran out.
awaitable<client::ClientResult<client::Response>> run_query(client::QueryRequest request);

// Runs a query that writes: fails as run_query does, and also with the error of the first
// statement that failed inside the engine, so a write that did not happen is never reported
// as done. The records it touched are marked for the dashboard snapshot; its statements are
// CREATE and UPDATE statements, which give back the records as stored.
awaitable<client::ClientStatus> run_write(const AppState& state, client::QueryRequest request);

// The rows of one table whose `uid` is `uid`, in the order the engine returned them. Fails
// only when the query does; rows that do not convert, or a failed statement, give no rows.
awaitable<client::ClientResult<std::vector<Execution>>> find_executions(const AppState& state,
                                                                        std::string uid);

// The rows above a suite or a test, as the actions on it look them up one after the other, read
// by one query: the tests of a uid; the suites of the first test's suite_uid (of a uid, for a
// suite); the executions of the first suite's exec_uid. A list is empty when the one before it
// is. Fails only when the query does; rows that do not convert, or a failed statement, give no
// rows, as for the lookups above.
struct RowsAbove {
    std::vector<Test> tests;
    std::vector<Suite> suites;
    std::vector<Execution> executions;
};
awaitable<client::ClientResult<RowsAbove>> find_above_suite(const AppState& state, std::string uid);
awaitable<client::ClientResult<RowsAbove>> find_above_test(const AppState& state, std::string uid);

// The first execution of the list is "complete" or "canceled"; an empty list is open.
bool is_closed(const std::vector<Execution>& executions);

Json reply_ok();
Json reply_ok_uid(const std::string& uid);
Json reply_ignored(std::string_view reason);
inline ActionOutcome failed(const client::ClientError& e) {
    return ActionOutcome::fail(e.message());
}

// The handlers of the action table, given the dispatcher's state and payload.
using Handler = awaitable<ActionOutcome> (*)(const AppState& state, const Json& payload);
awaitable<ActionOutcome> handle_execution_start(const AppState& state, const Json& payload);
awaitable<ActionOutcome> handle_execution_end(const AppState& state, const Json& payload);
awaitable<ActionOutcome> handle_heartbeat(const AppState& state, const Json& payload);
awaitable<ActionOutcome> handle_suite_start(const AppState& state, const Json& payload);
awaitable<ActionOutcome> handle_suite_end(const AppState& state, const Json& payload);
awaitable<ActionOutcome> handle_test_start(const AppState& state, const Json& payload);
awaitable<ActionOutcome> handle_test_end(const AppState& state, const Json& payload);

// The cascade behind finish_execution, on a state the caller keeps alive.
awaitable<ActionOutcome> finish(const AppState& state, const Json& payload,
                                std::string_view status);
// The start-up cancel behind cancel_abandoned_executions, on a state the caller keeps alive.
// With `running`, the running tests of each closed suite are taken from it (the kept
// snapshot's, when it is the stored one) instead of read.
awaitable<std::optional<std::string>> cancel_all_running(
    const AppState& state, const SnapshotStore::RunningTests* running = nullptr);

}  // namespace tracker::runner
