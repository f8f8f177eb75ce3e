// The finish-and-cancel cascade: an execution's running tests are canceled and its running
// suites completed before the execution itself takes its final status.

#include <optional>
#include <string>

#include "engine/kvs/rocksdb/error.hpp"
#include "main/app/app_state.hpp"
#include "main/app/record_take.hpp"
#include "main/app/runner_common.hpp"

namespace tracker::runner {

namespace {

// The cascade; with `running`, the running tests of each suite are those it names, updated by
// record id, instead of every test of the suite read to find them.
awaitable<ActionOutcome> finish_with(const AppState& state, const Json& payload,
                                     std::string_view status,
                                     const SnapshotStore::RunningTests* running) {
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

    // Every write runs even when one before it failed: a row the engine refuses (a test whose
    // start is no time, say) must not keep the execution open for good, least of all when its
    // runner is gone and nobody will end it again. The first failure is the reply, never "ok".
    std::optional<client::ClientError> first_failure;
    auto note = [&first_failure](client::ClientStatus&& written) {
        if (!written && !first_failure) first_failure = std::move(written).error();
    };
    if (suites) {
        for (const Suite& suite : *suites) {
            std::optional<client::QueryRequest> cancel;
            if (!running) {
                cancel = make_query(state,
                                    "UPDATE test SET status = 'canceled', duration = "
                                    "<float>(time::unix(time::now()) - time::unix(started)) "
                                    "WHERE status = 'running' AND suite_uid = $suid",
                                    {{"suid", suite.uid}});
            } else if (auto found = running->find(suite.uid); found != running->end()) {
                // The same condition, checked as stored: a suite uid shared with an execution
                // closed before has had its tests canceled already, and the rows are grouped by
                // the text of their suite_uid, which a value of another kind may share.
                cancel = make_query(state,
                                    "UPDATE $ids SET status = 'canceled', duration = "
                                    "<float>(time::unix(time::now()) - time::unix(started)) "
                                    "WHERE status = 'running' AND suite_uid = $suid",
                                    {{"ids", engine::sql::Value(engine::sql::Array(found->second))},
                                     {"suid", suite.uid}});
            } else {
                continue;
            }
            auto canceled = co_await run_write(state, std::move(*cancel));
            note(std::move(canceled));
        }
    }

    auto complete = make_query(state,
                               "UPDATE suite SET status = 'complete', duration = "
                               "<float>(time::unix(time::now()) - time::unix(started)) WHERE "
                               "status = 'running' AND exec_uid = $uid",
                               {{"uid", uid}});
    auto completed = co_await run_write(state, std::move(complete));
    note(std::move(completed));

    auto close = make_query(state,
                            "UPDATE execution SET status = $status, duration = "
                            "<float>(time::unix(time::now()) - time::unix(started)) WHERE uid = "
                            "$uid",
                            {{"uid", std::move(uid)}, {"status", std::string(status)}});
    auto closed = co_await run_write(state, std::move(close));
    note(std::move(closed));
    if (first_failure) co_return failed(*first_failure);
    co_return ActionOutcome::ok(reply_ok());
}

}  // namespace

awaitable<ActionOutcome> finish(const AppState& state, const Json& payload,
                                std::string_view status) {
    co_return co_await finish_with(state, payload, status, nullptr);
}

awaitable<std::optional<std::string>> cancel_all_running(
    const AppState& state, const SnapshotStore::RunningTests* running) {
    auto find = make_query(state, "SELECT VALUE uid FROM execution WHERE status = 'running'", {});
    auto found = co_await run_query(std::move(find));
    if (!found) co_return found.error().message();
    auto uids = found->take_values(0);
    if (!uids) co_return uids.error().message();
    std::optional<std::string> first_failure;
    for (const engine::sql::Value& value : *uids) {
        // A row without a text uid is one no runner could have named either. Rows sharing a uid
        // are closed together; the cascade declines the ones after the first.
        const std::string* uid = value.strand();
        if (!uid) continue;
        Json payload = Json::object();
        payload["uid"] = *uid;
        ActionOutcome outcome = co_await finish_with(state, payload, "canceled", running);
        if (!outcome.succeeded() && !first_failure) first_failure = std::move(outcome.error);
    }
    co_return first_failure;
}

}  // namespace tracker::runner

namespace tracker {

boost::asio::awaitable<std::optional<std::string>> cancel_abandoned_executions(
    std::shared_ptr<AppState> state) {
    // The state lives in this frame while the cancels run. The rows of the first snapshot are
    // read first, under the gate held until the cancels are done: the cancel then finds the
    // running tests among them, where reading every test of each suite it closes would cost a
    // cold read per test. Before the server listens nothing else writes, so the rows are the
    // stored ones; where the store cannot vouch for them, every suite's tests are read.
    co_await state->snapshot_gate.enter();
    SnapshotGate::Held held(state->snapshot_gate);
    std::optional<std::string> failure;
    auto priming = state->snapshots->prime(*state, &failure);
    co_await std::move(priming);
    // A store that cannot be read cannot be served: what is running in it is unknown.
    // Damage names its remedy itself; a disk's error is no damage, and a restore would not
    // mend the disk.
    if (failure && failure->find(engine::kvs::rocksdb::kDamagedRemedy) != std::string::npos)
        co_return "The store cannot be read: " + *failure;
    if (failure && failure->find("IO error") != std::string::npos)
        co_return "The store cannot be read: " + *failure + "; " +
            std::string(engine::kvs::rocksdb::failure_remedy(*failure));
    if (failure)
        co_return "The store cannot be read: " + *failure +
            ". Restore a copy of qvr_storage taken while the tracker was stopped.";
    const std::optional<SnapshotStore::RunningTests> running = state->snapshots->running_tests();
    auto canceling = runner::cancel_all_running(*state, running ? &*running : nullptr);
    if (auto failed = co_await std::move(canceling))
        co_return "Canceling the executions left running failed: " + *failed;
    co_return std::nullopt;
}

}  // namespace tracker
