// The runner request dispatcher and what every action shares.

#include <array>
#include <limits>
#include <span>
#include <utility>

#include "main/app/app_state.hpp"
#include "main/app/record_take.hpp"
#include "main/app/runner_actions.hpp"
#include "main/app/runner_common.hpp"
#include "main/app/store_failure.hpp"
#include "main/app/write_conflict.hpp"
#include "main/quote_bound.hpp"

namespace tracker {
namespace runner {
// Named, not anonymous: the frames of the dispatch's coroutines hold the table's entries, and a
// type with linkage must not hold one without where this file is compiled in a batch of sources,
// as an included file.
namespace dispatch_parts {

// The member `key` of an object payload, or null when there is none to read.
const Json* member(const Json& payload, std::string_view key) {
    if (!payload.is_object()) return nullptr;
    auto it = payload.find(key);
    return it == payload.end() ? nullptr : &*it;
}

// Rows that do not read as records count as none: the action then goes on as for a row that
// does not exist.
template <typename R>
std::vector<R> rows_or_none(client::ClientResult<std::vector<R>> rows) {
    if (!rows) return {};
    return std::move(rows).value();
}

awaitable<client::ClientResult<client::Response>> run_once(client::QueryRequest request) {
    co_return co_await std::move(request).run();
}

// A stored text member an action reads, with its bound.
struct Bounded {
    std::string_view member;
    size_t limit;
};

constexpr Bounded kExecutionStartTexts[] = {{"uid", kUidLimit},         {"uuid", kUidLimit},
                                            {"host", kUidLimit},        {"name", kNameLimit},
                                            {"project_id", kUidLimit},  {"suites", kFreeTextLimit},
                                            {"comment", kFreeTextLimit}};
constexpr Bounded kUidOnly[] = {{"uid", kUidLimit}};
constexpr Bounded kSuiteStartTexts[] = {
    {"uid", kUidLimit}, {"exec_uid", kUidLimit}, {"name", kNameLimit}};
constexpr Bounded kTestStartTexts[] = {
    {"uid", kUidLimit}, {"suite_uid", kUidLimit}, {"name", kNameLimit}, {"package", kNameLimit}};
constexpr Bounded kTestEndTexts[] = {{"status", kUidLimit}, {"uid", kUidLimit}};

struct Action {
    std::string_view name;
    // The table of the row the action is about, which its payload's "uid" names.
    std::string_view table;
    Handler handler;
    // The text members it stores or looks rows up by.
    std::span<const Bounded> texts;
};

constexpr std::array<Action, 7> kActions{{
    {"execution.start", "execution", &handle_execution_start, kExecutionStartTexts},
    {"execution.end", "execution", &handle_execution_end, kUidOnly},
    {"heartbeat", "execution", &handle_heartbeat, kUidOnly},
    {"suite.start", "suite", &handle_suite_start, kSuiteStartTexts},
    {"suite.end", "suite", &handle_suite_end, kUidOnly},
    {"test.start", "test", &handle_test_start, kTestStartTexts},
    {"test.end", "test", &handle_test_end, kTestEndTexts},
}};

const Action* find_action(std::string_view name) {
    for (const Action& a : kActions)
        if (a.name == name) return &a;
    return nullptr;
}

std::optional<std::string> oversized_in(const Action& a, const Json& payload) {
    for (const Bounded& b : a.texts) {
        const Json* m = member(payload, b.member);
        if (m && m->is_string() && m->get_ref<const std::string&>().size() > b.limit)
            return std::string(b.member) + " is longer than " + std::to_string(b.limit) + " bytes";
    }
    return std::nullopt;
}

}  // namespace dispatch_parts

using namespace dispatch_parts;

std::string payload_text(const Json& payload, std::string_view key, std::string_view fallback) {
    const Json* m = member(payload, key);
    if (m && m->is_string()) return m->get<std::string>();
    return std::string(fallback);
}

double payload_f64(const Json& payload, std::string_view key) {
    const Json* m = member(payload, key);
    if (!m) return 0.0;
    if (m->is_number_float()) return m->get<double>();
    if (m->is_number_unsigned()) return static_cast<double>(m->get<uint64_t>());
    if (m->is_number_integer()) return static_cast<double>(m->get<int64_t>());
    return 0.0;
}

uint64_t payload_u64(const Json& payload, std::string_view key) {
    const Json* m = member(payload, key);
    if (!m) return 0;
    if (m->is_number_unsigned()) return m->get<uint64_t>();
    // The reader holds non-negative integers as unsigned; one built in code may be signed.
    if (m->is_number_integer() && m->get<int64_t>() >= 0) return m->get<int64_t>();
    return 0;
}

int64_t payload_i64(const Json& payload, std::string_view key) {
    const Json* m = member(payload, key);
    if (!m) return 0;
    if (m->is_number_unsigned()) {
        uint64_t u = m->get<uint64_t>();
        return u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                   ? static_cast<int64_t>(u)
                   : 0;
    }
    if (m->is_number_integer()) return m->get<int64_t>();
    return 0;
}

client::QueryRequest make_query(const AppState& state, std::string_view text,
                                std::vector<Binding> bindings) {
    client::QueryRequest request = state.prepared.query(text);
    for (Binding& b : bindings)
        request = std::move(request).bind(std::string(b.name), std::move(b.value));
    return request;
}

awaitable<client::ClientResult<client::Response>> run_query(client::QueryRequest request) {
    // Each try runs a copy: a query that lost a write race runs again as it was.
    auto retrying = retry_write_conflicts([&request] { return run_once(request); });
    co_return co_await std::move(retrying);
}

awaitable<client::ClientStatus> run_write(const AppState& state, client::QueryRequest request) {
    auto write = state.snapshots->begin_write();
    auto response = co_await run_query(std::move(request));
    // The tracker's writes are CREATE and UPDATE statements, which give back what they stored.
    state.snapshots->note_write(response, std::move(write), SnapshotStore::Rows::AsStored);
    if (!response) {
        end_if_store_failed(response.error());
        co_return std::move(response).error();
    }
    for (auto& entry : response->results) {
        auto& outcome = entry.second.second;
        if (!outcome) {
            end_if_store_failed(outcome.error());
            co_return std::move(outcome).error();
        }
    }
    co_return client::ClientStatus{};
}

awaitable<client::ClientResult<std::vector<Execution>>> find_executions(const AppState& state,
                                                                        std::string uid) {
    auto request =
        make_query(state, "SELECT * FROM execution WHERE uid = $uid", {{"uid", std::move(uid)}});
    auto response = co_await run_query(std::move(request));
    if (!response) co_return std::move(response).error();
    co_return rows_or_none(take_executions(*response));
}

namespace {

// One query for a chain of lookups: each one's uid is the first row's of the lookup before, as
// the actions take it, so a chain costs one trip to the engine instead of one per table.
constexpr const char* kAboveSuite =
    "SELECT * FROM suite WHERE uid = $uid;"
    "LET $exec_uid = (SELECT VALUE exec_uid FROM suite WHERE uid = $uid)[0];"
    "SELECT * FROM execution WHERE uid = $exec_uid;";
constexpr const char* kAboveTest =
    "SELECT * FROM test WHERE uid = $uid;"
    "LET $suite_uid = (SELECT VALUE suite_uid FROM test WHERE uid = $uid)[0];"
    "SELECT * FROM suite WHERE uid = $suite_uid;"
    "LET $exec_uid = (SELECT VALUE exec_uid FROM suite WHERE uid = $suite_uid)[0];"
    "SELECT * FROM execution WHERE uid = $exec_uid;";

awaitable<client::ClientResult<RowsAbove>> find_above(const AppState& state, std::string_view text,
                                                      std::string uid, bool from_test) {
    auto request = make_query(state, text, {{"uid", std::move(uid)}});
    auto response = co_await run_query(std::move(request));
    if (!response) co_return std::move(response).error();
    RowsAbove above;
    uint64_t statement = 0;
    if (from_test) {
        above.tests = rows_or_none(take_tests(*response, statement));
        statement += 2;
        // The lookups after it are not made when it finds nothing.
        if (above.tests.empty()) co_return above;
    }
    above.suites = rows_or_none(take_suites(*response, statement));
    if (!above.suites.empty())
        above.executions = rows_or_none(take_executions(*response, statement + 2));
    co_return above;
}

}  // namespace

awaitable<client::ClientResult<RowsAbove>> find_above_suite(const AppState& state,
                                                            std::string uid) {
    return find_above(state, kAboveSuite, std::move(uid), false);
}

awaitable<client::ClientResult<RowsAbove>> find_above_test(const AppState& state, std::string uid) {
    return find_above(state, kAboveTest, std::move(uid), true);
}

bool is_closed(const std::vector<Execution>& executions) {
    if (executions.empty()) return false;
    const std::string& status = executions.front().status;
    return status == "complete" || status == "canceled";
}

Json reply_ok() {
    Json j = Json::object();
    j["status"] = "ok";
    return j;
}

Json reply_ok_uid(const std::string& uid) {
    Json j = reply_ok();
    j["uid"] = uid;
    return j;
}

Json reply_ignored(std::string_view reason) {
    Json j = Json::object();
    j["status"] = "ignored";
    j["reason"] = reason;
    return j;
}

}  // namespace runner

std::optional<std::string> oversized_member(std::string_view action, const Json& payload) {
    const runner::Action* a = runner::find_action(action);
    return a ? runner::oversized_in(*a, payload) : std::nullopt;
}

boost::asio::awaitable<ActionOutcome> handle_request(std::shared_ptr<AppState> state,
                                                     std::string action, Json payload) {
    const runner::Action* a = runner::find_action(action);
    if (!a) co_return ActionOutcome::fail("Unknown action: " + line_excerpt(action));
    if (auto refused = runner::oversized_in(*a, payload))
        co_return ActionOutcome::fail(std::move(*refused));
    // Actions on one row take turns (runners sharing an execution, a cascade and a
    // heartbeat); the retrying of a lost race is left for writers from elsewhere.
    std::string row = std::string(a->table) + ":" + runner::payload_text(payload, "uid", "");
    co_await state->row_turns.enter(row);
    KeyedGate::Held turn(state->row_turns, std::move(row));
    co_return co_await a->handler(*state, payload);
}

boost::asio::awaitable<ActionOutcome> finish_execution(std::shared_ptr<AppState> state,
                                                       Json payload, std::string status) {
    // The state, payload and status live in this frame while the cascade runs.
    std::string row = "execution:" + runner::payload_text(payload, "uid", "");
    co_await state->row_turns.enter(row);
    KeyedGate::Held turn(state->row_turns, std::move(row));
    co_return co_await runner::finish(*state, payload, status);
}

}  // namespace tracker
