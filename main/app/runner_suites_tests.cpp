// The actions that open and close the suites and tests of an execution. Each looks up the rows
// above the one it touches and declines once their execution is closed.

#include "main/app/app_state.hpp"
#include "main/app/runner_common.hpp"

namespace tracker::runner {
namespace {

// Sent by the three handlers that refuse both ended states. handle_test_end words its own reason,
// because it refuses only a complete execution.
constexpr std::string_view kClosed = "execution already complete or canceled";

}  // namespace

// A declined start is still an ok outcome carrying a reason, so the runner's socket loop reports
// success; only a failed lookup or write becomes an error.
awaitable<ActionOutcome> handle_suite_start(const AppState& state, const Json& payload) {
    std::string uid = payload_text(payload, "uid", "");
    std::string exec_uid = payload_text(payload, "exec_uid", "");
    std::string name = payload_text(payload, "name", "");

    auto executions = co_await find_executions(state, exec_uid);
    if (!executions) co_return failed(executions.error());
    if (is_closed(*executions)) co_return ActionOutcome::ok(reply_ignored(kClosed));

    // The lookup above has finished with exec_uid, so it can be moved into the bindings. uid is
    // copied instead, because the reply below still needs it.
    auto create =
        make_query(state,
                   "CREATE suite CONTENT { uid: $uid, exec_uid: $e_uid, name: $name, "
                   "status: 'running', started: time::now(), duration: 0.0 }",
                   {{"uid", uid}, {"e_uid", std::move(exec_uid)}, {"name", std::move(name)}});
    auto created = co_await run_write(state, std::move(create));
    if (!created) co_return failed(created.error());
    co_return ActionOutcome::ok(reply_ok_uid(uid));
}

// Nothing here tests the suite's own status: while the execution is open, a repeated end writes
// 'complete' again and measures the duration afresh from the same start.
awaitable<ActionOutcome> handle_suite_end(const AppState& state, const Json& payload) {
    std::string uid = payload_text(payload, "uid", "");

    auto above = co_await find_above_suite(state, uid);
    if (!above) co_return failed(above.error());
    // Checked before the execution, so that an unknown uid gets its own reason and never reaches
    // the update.
    if (above->suites.empty()) co_return ActionOutcome::ok(reply_ignored("suite not found"));
    if (is_closed(above->executions)) co_return ActionOutcome::ok(reply_ignored(kClosed));

    // The database supplies both ends of the duration, so the runner's clock plays no part:
    // started at 1000 and ended at 1042 gives 42.0. The cast keeps the field a float, like the 0.0
    // it was created with.
    auto update = make_query(state,
                             "UPDATE suite SET status = 'complete', duration = "
                             "<float>(time::unix(time::now()) - time::unix(started)) WHERE uid = "
                             "$uid",
                             {{"uid", std::move(uid)}});
    auto updated = co_await run_write(state, std::move(update));
    if (!updated) co_return failed(updated.error());
    co_return ActionOutcome::ok(reply_ok());
}

awaitable<ActionOutcome> handle_test_start(const AppState& state, const Json& payload) {
    std::string uid = payload_text(payload, "uid", "");
    std::string suite_uid = payload_text(payload, "suite_uid", "");

    // A test whose suite is unknown is still recorded; only a known, closed execution stops it.
    auto above = co_await find_above_suite(state, suite_uid);
    if (!above) co_return failed(above.error());
    if (is_closed(above->executions)) co_return ActionOutcome::ok(reply_ignored(kClosed));

    // Unlike a new suite, a new test row has no duration field; handle_test_end first writes it,
    // along with the final count of actions.
    auto create = make_query(state,
                             "CREATE test CONTENT { uid: $uid, suite_uid: $s_uid, name: $name, "
                             "package: $pkg, status: 'running', started: time::now(), actions: 0 }",
                             {{"uid", uid},
                              {"s_uid", std::move(suite_uid)},
                              {"name", payload_text(payload, "name", "")},
                              {"pkg", payload_text(payload, "package", "")}});
    auto created = co_await run_write(state, std::move(create));
    if (!created) co_return failed(created.error());
    co_return ActionOutcome::ok(reply_ok_uid(uid));
}

// The status is stored as the runner sent it, with no check against a list of known values.
awaitable<ActionOutcome> handle_test_end(const AppState& state, const Json& payload) {
    std::string status = payload_text(payload, "status", "");
    std::string uid = payload_text(payload, "uid", "");
    int64_t actions = payload_i64(payload, "actions");

    // Only an execution known to be complete refuses the result: a canceled one takes the
    // runner's late word over the cancellation, and a broken chain of rows stops nothing.
    auto above = co_await find_above_test(state, uid);
    if (!above) co_return failed(above.error());
    // The emptiness test must come first, since front() needs a row. is_closed would not do here:
    // it also covers canceled executions, whose late results are accepted.
    if (!above->executions.empty() && above->executions.front().status == "complete")
        co_return ActionOutcome::ok(reply_ignored("execution complete"));

    // There is no "not found" reply as in handle_suite_end: for an uid without a row, the WHERE
    // matches nothing and the runner is still answered ok.
    auto update =
        make_query(state,
                   "UPDATE test SET status = $st, actions = $actions, duration = "
                   "<float>(time::unix(time::now()) - time::unix(started)) WHERE uid = "
                   "$uid",
                   {{"st", std::move(status)}, {"actions", actions}, {"uid", std::move(uid)}});
    auto updated = co_await run_write(state, std::move(update));
    if (!updated) co_return failed(updated.error());
    co_return ActionOutcome::ok(reply_ok());
}

}  // namespace tracker::runner
