// The finish-and-cancel cascade: an execution's running tests are canceled and its running
// suites completed before the execution itself takes its final status.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/kvs/rocksdb/error.hpp"
#include "main/app/app_state.hpp"
#include "main/app/record_take.hpp"
#include "main/app/runner_common.hpp"

namespace tracker::runner {

// The first failure of a run of writes, where every write runs even when one before it failed:
// a row the engine refuses (a test whose start is no time, say) must not keep the execution
// open for good, least of all when its runner is gone and nobody will end it again.
struct CascadeFailure {
    std::optional<client::ClientError> error;
    void note(client::ClientStatus&& written) {
        if (!written && !error) error = std::move(written).error();
    }
};

// The running rows of one execution uid at a start, by record id.
struct RunningRowsOfUid {
    engine::sql::Value uid;
    engine::sql::Array ids;
};

namespace {

// Cancels the running tests of every suite whose exec_uid is `uid` and completes the running
// suites among them. With `running`, the running tests of each suite are those it names,
// updated by record id, instead of every test of the suite read to find them. Fails only when
// reading the suites fails, before anything is written; refused writes go to `failures`.
awaitable<client::ClientStatus> close_suites_of(const AppState& state, engine::sql::Value uid,
                                                const SnapshotStore::RunningTests* running,
                                                CascadeFailure& failures) {
    auto find_suites =
        make_query(state, "SELECT * FROM suite WHERE exec_uid = $uid", {{"uid", uid}});
    auto found = co_await run_query(std::move(find_suites));
    if (!found) co_return std::move(found).error();
    auto suites = take_suites(*found);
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
            failures.note(std::move(canceled));
        }
    }

    auto complete = make_query(state,
                               "UPDATE suite SET status = 'complete', duration = "
                               "<float>(time::unix(time::now()) - time::unix(started)) WHERE "
                               "status = 'running' AND exec_uid = $uid",
                               {{"uid", uid}});
    auto completed = co_await run_write(state, std::move(complete));
    failures.note(std::move(completed));
    co_return client::ClientStatus{};
}

}  // namespace

awaitable<ActionOutcome> finish(const AppState& state, const Json& payload,
                                std::string_view status) {
    std::string uid = payload_text(payload, "uid", "");

    auto executions = co_await find_executions(state, uid);
    if (!executions) co_return failed(executions.error());
    if (executions->empty() || is_closed(*executions))
        co_return ActionOutcome::ok(reply_ignored("execution already complete or not found"));

    CascadeFailure failures;
    auto closing = close_suites_of(state, engine::sql::Value(uid), nullptr, failures);
    if (auto read = co_await std::move(closing); !read) co_return failed(read.error());

    auto close = make_query(state,
                            "UPDATE execution SET status = $status, duration = "
                            "<float>(time::unix(time::now()) - time::unix(started)) WHERE uid = "
                            "$uid",
                            {{"uid", std::move(uid)}, {"status", std::string(status)}});
    auto closed = co_await run_write(state, std::move(close));
    failures.note(std::move(closed));
    // The first failure is the reply, never "ok".
    if (failures.error) co_return failed(*failures.error);
    co_return ActionOutcome::ok(reply_ok());
}

awaitable<std::optional<std::string>> cancel_all_running(
    const AppState& state, const SnapshotStore::RunningTests* running) {
    // Every row still running, by its record id: a uid may be shared with rows that ended (a
    // runner may start a uid again), and those keep their status and duration.
    auto find =
        make_query(state, "SELECT VALUE [id, uid] FROM execution WHERE status = 'running'", {});
    auto found = co_await run_query(std::move(find));
    if (!found) co_return found.error().message();
    auto rows = found->take_values(0);
    if (!rows) co_return rows.error().message();
    // The rows of one uid together, in the order first met: their suites are closed once.
    std::vector<RunningRowsOfUid> by_uid;
    for (engine::sql::Value& row : *rows) {
        const engine::sql::Array* pair = row.array();
        if (!pair || pair->items.size() != 2) continue;
        const engine::sql::Value& uid = pair->items[1];
        auto same = std::find_if(by_uid.begin(), by_uid.end(),
                                 [&uid](const RunningRowsOfUid& r) { return r.uid == uid; });
        if (same == by_uid.end()) same = by_uid.insert(by_uid.end(), RunningRowsOfUid{uid, {}});
        same->ids.items.push_back(pair->items[0]);
    }
    std::optional<std::string> first_failure;
    for (RunningRowsOfUid& r : by_uid) {
        CascadeFailure failures;
        auto closing = close_suites_of(state, r.uid, running, failures);
        client::ClientStatus read = co_await std::move(closing);
        if (!read) {
            // Nothing of it was written: it stays running, told, as the others go on.
            if (!first_failure) first_failure = read.error().message();
            continue;
        }
        auto cancel = make_query(state,
                                 "UPDATE $ids SET status = 'canceled', duration = "
                                 "<float>(time::unix(time::now()) - time::unix(started)) WHERE "
                                 "status = 'running'",
                                 {{"ids", engine::sql::Value(std::move(r.ids))}});
        auto canceled = co_await run_write(state, std::move(cancel));
        failures.note(std::move(canceled));
        if (failures.error && !first_failure) first_failure = failures.error->message();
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
