// The finish-and-cancel cascade: an execution's running tests are canceled and its running
// suites completed before the execution itself takes its final status.

#include "main/app/app_state.hpp"
#include "main/app/record_take.hpp"
#include "main/app/runner_common.hpp"

namespace tracker::runner {

awaitable<ActionOutcome> finish(const AppState& state, const Json& payload,
                                std::string_view status) {
    std::string uid = payload_text(payload, "uid", "");

    auto executions = co_await find_executions(state, uid);
    if (!executions) co_return failed(executions.error());
    if (executions->empty() || is_closed(*executions))
        co_return ActionOutcome::ok(reply_ignored("execution already complete or not found"));

    auto find_suites =
        make_query(state, "SELECT * FROM suite WHERE exec_uid = $uid", {{"uid", uid}});
    auto found = co_await run_query(std::move(find_suites));
    if (!found) co_return failed(found.error());
    auto suites = take_suites(*found);

    // A write that fails stops the cascade there: the execution keeps "running" until
    // everything beneath it is closed, so a retried end or a later cancel can finish the job,
    // and the runner hears of the failure instead of a false "ok".
    if (suites) {
        for (const Suite& suite : *suites) {
            auto cancel = make_query(state,
                                     "UPDATE test SET status = 'canceled', duration = "
                                     "<float>(time::unix(time::now()) - time::unix(started)) "
                                     "WHERE status = 'running' AND suite_uid = $suid",
                                     {{"suid", suite.uid}});
            auto canceled = co_await run_write(std::move(cancel));
            if (!canceled) co_return failed(canceled.error());
        }
    }

    auto complete = make_query(state,
                               "UPDATE suite SET status = 'complete', duration = "
                               "<float>(time::unix(time::now()) - time::unix(started)) WHERE "
                               "status = 'running' AND exec_uid = $uid",
                               {{"uid", uid}});
    auto completed = co_await run_write(std::move(complete));
    if (!completed) co_return failed(completed.error());

    auto close = make_query(state,
                            "UPDATE execution SET status = $status, duration = "
                            "<float>(time::unix(time::now()) - time::unix(started)) WHERE uid = "
                            "$uid",
                            {{"uid", std::move(uid)}, {"status", std::string(status)}});
    auto closed = co_await run_write(std::move(close));
    if (!closed) co_return failed(closed.error());
    co_return ActionOutcome::ok(reply_ok());
}

}  // namespace tracker::runner
