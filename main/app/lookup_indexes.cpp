// The indexes the runner actions' lookups read.

#include "main/app/runner_actions.hpp"
#include "main/app/runner_common.hpp"

namespace tracker {

namespace {

// Every action finds its rows by uid, the cascades a suite's tests by suite_uid and an
// execution's suites by exec_uid, and the start-up cancel the executions still running by
// status, so that a restart reads what it cancels and not the whole table. IF NOT EXISTS: a later
// start finds them there, and an index someone replaced through "/query" is left as it is.
constexpr const char* kLookupIndexes =
    "DEFINE INDEX IF NOT EXISTS execution_uid ON execution FIELDS uid;"
    "DEFINE INDEX IF NOT EXISTS execution_status ON execution FIELDS status;"
    "DEFINE INDEX IF NOT EXISTS suite_uid ON suite FIELDS uid;"
    "DEFINE INDEX IF NOT EXISTS suite_exec_uid ON suite FIELDS exec_uid;"
    "DEFINE INDEX IF NOT EXISTS test_uid ON test FIELDS uid;"
    "DEFINE INDEX IF NOT EXISTS test_suite_uid ON test FIELDS suite_uid;";

}  // namespace

boost::asio::awaitable<std::optional<std::string>> define_lookup_indexes(
    std::shared_ptr<AppState> state) {
    auto define = runner::make_query(*state, kLookupIndexes, {});
    client::ClientStatus done = co_await runner::run_write(*state, std::move(define));
    if (!done) co_return done.error().message();
    co_return std::nullopt;
}

}  // namespace tracker
