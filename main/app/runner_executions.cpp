// The actions on a whole execution: its start (after the retention purge), its heartbeats and
// its end.

#include <fmt/format.h>

#include "main/app/app_state.hpp"
#include "main/app/runner_common.hpp"

namespace tracker::runner {

namespace {

// Deletes the executions that started before the retention period, whatever their status.
// The rows deleted come back only to be marked for the dashboard snapshot.
awaitable<void> purge_expired(const AppState& state) {
    auto purge = make_query(
        state, "DELETE execution WHERE started < time::now() - <duration>$dur RETURN BEFORE",
        {{"dur", fmt::format("{}d", state.retention)}});
    auto write = state.snapshots->begin_write();
    auto purged = co_await run_query(std::move(purge));
    state.snapshots->note_write(purged, std::move(write));
}

// The engine's integers are signed: a figure beyond them is stored as the largest one rather
// than failing the heartbeat or storing a row that no longer reads back.
engine::sql::Value stored_figure(const Json& payload, std::string_view key) {
    return engine::sql::Value(heartbeat_figure(payload_u64(payload, key)));
}

}  // namespace

awaitable<ActionOutcome> handle_execution_start(const AppState& state, const Json& payload) {
    // The purge is upkeep, not the runner's request: whatever becomes of it (a negative
    // retention, for one, makes no duration), the execution is still opened.
    co_await purge_expired(state);

    std::string uid = payload_text(payload, "uid", "");
    auto create = make_query(
        state,
        "CREATE execution CONTENT { uid: $uid, uuid: $uuid, host: $host, name: $name, project_id: "
        "$pid, suites: $suites, comment: $comment, started: time::now(), duration: 0.0, status: "
        "'running', cpu: 0.0, mem_used: 0, mem_total: 0, disk_used: 0, disk_total: 0 }",
        {{"uid", uid},
         {"uuid", payload_text(payload, "uuid", "")},
         {"host", payload_text(payload, "host", "unknown")},
         {"name", payload_text(payload, "name", "unnamed")},
         {"pid", payload_text(payload, "project_id", "default")},
         {"suites", payload_text(payload, "suites", "")},
         {"comment", payload_text(payload, "comment", "")}});
    auto created = co_await run_write(state, std::move(create));
    if (!created) co_return failed(created.error());
    co_return ActionOutcome::ok(reply_ok_uid(uid));
}

awaitable<ActionOutcome> handle_execution_end(const AppState& state, const Json& payload) {
    co_return co_await finish(state, payload, "complete");
}

awaitable<ActionOutcome> handle_heartbeat(const AppState& state, const Json& payload) {
    auto update = make_query(state,
                             "UPDATE execution SET cpu = $cpu, mem_used = $mem_used, mem_total = "
                             "$mem_total, disk_used = $disk_used, disk_total = $disk_total WHERE "
                             "uid = $uid AND status = 'running'",
                             {{"uid", payload_text(payload, "uid", "")},
                              {"cpu", payload_f64(payload, "cpu")},
                              {"mem_used", stored_figure(payload, "mem_used")},
                              {"mem_total", stored_figure(payload, "mem_total")},
                              {"disk_used", stored_figure(payload, "disk_used")},
                              {"disk_total", stored_figure(payload, "disk_total")}});
    auto updated = co_await run_write(state, std::move(update));
    if (!updated) co_return failed(updated.error());
    co_return ActionOutcome::ok(reply_ok());
}

}  // namespace tracker::runner
