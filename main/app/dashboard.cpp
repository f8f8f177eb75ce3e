#include "main/app/dashboard.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <cstdio>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "main/app/app_state.hpp"
#include "main/app/bearer.hpp"
#include "main/app/broadcast.hpp"
#include "main/records.hpp"
#include "main/ws_message.hpp"

namespace tracker {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kJson = "application/json";

// The rows of one table, each converted on its own: a row that does not convert is left out
// with a line on standard error, so one bad row never hides the others. A failed statement
// gives no rows; so does a query the client could not run at all, which also sets `failed`.
template <typename R>
asio::awaitable<std::vector<R>> table_rows(const client::Client& db, const char* table,
                                           std::string_view text, bool& failed) {
    std::vector<R> out;
    auto request = db.query(text);
    auto run = std::move(request).run();
    auto response = co_await std::move(run);
    if (!response) {
        std::fprintf(stderr, "Snapshot: reading table %s failed: %s\n", table,
                     response.error().message().c_str());
        failed = true;
        co_return out;
    }
    auto values = response->take_values(0);
    if (!values) {
        std::fprintf(stderr, "Snapshot: reading table %s failed: %s\n", table,
                     values.error().message().c_str());
        co_return out;
    }
    out.reserve(values->size());
    for (engine::sql::Value& row : *values) {
        // The records never read the id; it is kept aside only to name a row left out.
        std::optional<engine::sql::Value> id;
        if (auto* obj = row.object()) id = obj->remove("id");
        auto node = std::move(row).into_structured();
        auto record = node ? R::deserialize(std::move(node).value())
                           : engine::Result<R>(std::move(node).error());
        if (!record) {
            std::fprintf(stderr, "Snapshot: row %s of table %s left out: %s\n",
                         id ? id->to_string().c_str() : "(no id)", table,
                         record.error().message().c_str());
            continue;
        }
        out.push_back(std::move(record).value());
    }
    co_return out;
}

Json snapshot_of(const std::vector<Execution>& executions, const std::vector<Suite>& suites,
                 const std::vector<Test>& tests, const std::vector<ClientInfo>& runners) {
    // The children of each parent uid, in query order; the views point into the vectors above,
    // which outlive the maps.
    std::unordered_map<std::string_view, std::vector<const Suite*>> suites_of;
    for (const Suite& s : suites) suites_of[s.exec_uid].push_back(&s);
    std::unordered_map<std::string_view, std::vector<const Test*>> tests_of;
    for (const Test& t : tests) tests_of[t.suite_uid].push_back(&t);

    Json out_executions = Json::array();
    for (const Execution& e : executions) {
        Json exec = e.serialize();
        Json detailed = Json::array();
        if (auto it = suites_of.find(e.uid); it != suites_of.end()) {
            for (const Suite* s : it->second) {
                Json suite = s->serialize();
                Json suite_tests = Json::array();
                if (auto t = tests_of.find(s->uid); t != tests_of.end())
                    for (const Test* test : t->second) suite_tests.push_back(test->serialize());
                suite["tests"] = std::move(suite_tests);
                detailed.push_back(std::move(suite));
            }
        }
        exec["detailed_suites"] = std::move(detailed);
        out_executions.push_back(std::move(exec));
    }

    Json clients = Json::array();
    for (const ClientInfo& c : runners) {
        Json entry = Json::object();
        entry["host"] = c.host;
        entry["exec_name"] = c.exec_name ? Json(*c.exec_name) : Json(nullptr);
        clients.push_back(std::move(entry));
    }

    Json snapshot = Json::object();
    snapshot["executions"] = std::move(out_executions);
    snapshot["connected_clients"] = std::move(clients);
    return snapshot;
}

std::shared_ptr<const std::string> push_text(Json snapshot) {
    WsMessage msg{WsMessage::Push{"status.update", std::move(snapshot)}};
    return std::make_shared<const std::string>(msg.serialize());
}

// Forwards broadcast texts until a send fails, the receiver lags, the broadcast ends or the wait
// is cancelled; then closes the socket so that the watcher's read ends too.
asio::awaitable<void> forward_broadcast(WebSocket& ws, Broadcast::Receiver& rx, bool& closed) {
    using Kind = Broadcast::Receiver::Received::Kind;
    for (;;) {
        auto got = co_await rx.receive();
        if (got.kind != Kind::Text) break;
        auto send = ws.send_text(std::move(got.text));
        if (!co_await std::move(send)) break;
    }
    co_await ws.close();
    closed = true;
}

// Reads the dashboard's frames, which carry nothing for us, until its connection ends.
asio::awaitable<void> watch_for_close(WebSocket& ws) {
    for (;;) {
        auto read = ws.read();
        WsFrame frame = co_await std::move(read);
        if (frame.kind == WsFrame::Kind::Closed) co_return;
    }
}

// The snapshot, and whether the client ran all three queries: a table it could not query is
// empty in it.
struct SnapshotRead {
    Json snapshot;
    bool complete = true;
};

asio::awaitable<SnapshotRead> read_snapshot(std::shared_ptr<AppState> state) {
    bool failed = false;
    auto executions = co_await table_rows<Execution>(
        state->db, "execution", "SELECT * FROM execution ORDER BY started DESC", failed);
    auto suites = co_await table_rows<Suite>(state->db, "suite",
                                             "SELECT * FROM suite ORDER BY started ASC", failed);
    auto tests =
        co_await table_rows<Test>(state->db, "test", "SELECT * FROM test ORDER BY id ASC", failed);
    co_return SnapshotRead{snapshot_of(executions, suites, tests, state->list_runners()), !failed};
}

}  // namespace

asio::awaitable<Json> build_snapshot(std::shared_ptr<AppState> state) {
    auto read = read_snapshot(std::move(state));
    SnapshotRead got = co_await std::move(read);
    co_return std::move(got.snapshot);
}

asio::awaitable<void> broadcast_snapshot(std::shared_ptr<AppState> state) {
    // This request's change is stored; a snapshot that takes a later ticket shows it.
    const uint64_t change = state->tx->ticket();
    co_await state->snapshot_gate.enter();
    SnapshotGate::Held held(state->snapshot_gate);
    // A snapshot begun after the change was sent while this one waited for the gate.
    if (state->tx->sent_after(change)) co_return;
    // Taken before the first read, so that a snapshot overtaken by a newer one is not sent last.
    const uint64_t ticket = state->tx->ticket();
    auto read = read_snapshot(state);
    SnapshotRead got = co_await std::move(read);
    // A database the client cannot reach would blank every dashboard; they keep the view they
    // have until a later change is read in full.
    if (!got.complete) co_return;
    Json snapshot = std::move(got.snapshot);
    // Serialised once; every dashboard shares these bytes.
    state->tx->send_newest(ticket, push_text(std::move(snapshot)));
}

asio::awaitable<http::Response> get_status(std::shared_ptr<AppState> state) {
    auto build = build_snapshot(state);
    Json snapshot = co_await std::move(build);
    co_return http::Response::text(200, std::string(kJson), to_json_text(snapshot));
}

asio::awaitable<http::Response> get_api_stats(std::shared_ptr<AppState> state,
                                              const http::Request& req) {
    if (!bearer_authorized(*state, req)) co_return http::Response::empty(401);
    auto build = build_snapshot(state);
    Json snapshot = co_await std::move(build);
    co_return http::Response::text(200, std::string(kJson), to_json_text(snapshot["executions"]));
}

http::Response ws_dashboard_upgrade(std::shared_ptr<AppState> state) {
    return http::Response::upgrade([state = std::move(state)](std::shared_ptr<WebSocket> ws) {
        return dashboard_socket_loop(std::move(ws), state);
    });
}

asio::awaitable<void> dashboard_socket_loop(std::shared_ptr<WebSocket> ws,
                                            std::shared_ptr<AppState> state) {
    using namespace asio::experimental::awaitable_operators;
    // A dashboard has nothing to say and presents no token: what it sends is read only to be
    // dropped, so nothing long is taken in. A longer message ends its connection unread.
    constexpr size_t kDashboardMessageLimit = size_t{16} << 10;
    {
        auto limit = ws->limit_messages(kDashboardMessageLimit);
        co_await std::move(limit);
    }
    // Subscribed before the first snapshot is read, so a change made while it is built is
    // pushed after it instead of being missed until the next change.
    Broadcast::Receiver rx = state->tx->subscribe();
    auto build = build_snapshot(state);
    Json snapshot = co_await std::move(build);
    auto first = ws->send_text(push_text(std::move(snapshot)));
    bool closed = false;
    if (co_await std::move(first)) {
        // Whichever ends first ends the other: the forwarder closes the socket, which ends the
        // watcher's read; the watcher's end cancels the forwarder's wait, and it closes then.
        auto either = forward_broadcast(*ws, rx, closed) || watch_for_close(*ws);
        co_await std::move(either);
    }
    if (!closed) co_await ws->close();
}

}  // namespace tracker
