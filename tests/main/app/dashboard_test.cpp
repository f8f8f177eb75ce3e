// The dashboard's view: the snapshot built from rows made by queries, its broadcast, the two
// HTTP reads, and the dashboard socket loop over a fake WebSocket.
#include "main/app/dashboard.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "main/app/app_state.hpp"
#include "main/app/broadcast.hpp"
#include "tests/main/app/dashboard_fixture.hpp"

namespace tracker {
namespace dashboard_test {

namespace asio = boost::asio;
using asio::awaitable;
using boost::system::error_code;
using tracker_test::with_state;

std::string header_of(const http::Response& r, std::string_view name) {
    for (const auto& [k, v] : r.headers)
        if (http::iequals(k, name)) return v;
    return {};
}

std::shared_ptr<const std::string> text(std::string s) {
    return std::make_shared<const std::string>(std::move(s));
}

// Rows of the three tables: two executions and one that does not convert (a float where an
// unsigned figure belongs), suites of each, one of a missing execution and one without its
// required duration, and tests created out of id order, one of a missing suite.
constexpr const char* kRows = R"(
CREATE execution:a CONTENT { uid: 'e1', uuid: 'u1', host: 'h1', name: 'first', project_id: 'p',
    suites: 'a,b', comment: 'c1', started: d'2024-05-01T10:00:00Z', duration: 12.5,
    status: 'complete', cpu: 3.5, mem_used: 10, mem_total: 20, disk_used: 1, disk_total: 2 };
CREATE execution:b CONTENT { uid: 'e2', host: 'h2', name: 'second', project_id: 'p', suites: '',
    started: d'2024-05-02T08:00:00Z', duration: 0.0, status: 'running' };
CREATE execution:c CONTENT { uid: 'bad', host: 'h3', name: 'third', project_id: 'p', suites: '',
    started: d'2024-05-03T08:00:00Z', duration: 0.0, status: 'running', mem_used: 1024.0 };
CREATE suite CONTENT { uid: 's3', exec_uid: 'e1', name: 'S3', status: 'complete',
    started: d'2024-05-01T10:05:00Z', duration: 2.0 };
CREATE suite CONTENT { uid: 's1', exec_uid: 'e1', name: 'S1', status: 'complete',
    started: d'2024-05-01T10:01:00Z', duration: 4.0 };
CREATE suite CONTENT { uid: 's2', exec_uid: 'e2', name: 'S2', status: 'running',
    started: d'2024-05-02T08:01:00Z', duration: 0.0 };
CREATE suite CONTENT { uid: 'lost', exec_uid: 'gone', name: 'L', status: 'running',
    started: d'2024-05-02T08:02:00Z', duration: 0.0 };
CREATE suite CONTENT { uid: 's4', exec_uid: 'e1', name: 'S4', status: 'running',
    started: d'2024-05-01T10:06:00Z' };
CREATE test:2 CONTENT { uid: 't2', suite_uid: 's1', name: 'T2', package: 'pk', status: 'passed',
    started: d'2024-05-01T10:02:00Z', actions: 4, duration: 1.5 };
CREATE test:1 CONTENT { uid: 't1', suite_uid: 's1', name: 'T1', package: 'pk', status: 'running',
    started: d'2024-05-01T10:03:00Z' };
CREATE test:3 CONTENT { uid: 't3', suite_uid: 's3', name: 'T3', package: 'pk', status: 'failed',
    started: d'2024-05-01T10:05:00Z', actions: -1, duration: 0.5 };
CREATE test:4 CONTENT { uid: 't4', suite_uid: 'lost', name: 'T4', package: 'pk',
    status: 'running', started: d'2024-05-02T08:03:00Z' };
)";

// The executions of kRows as the snapshot writes them: newest first, suites by start, tests by
// record id, each object's keys in field order with the added key last.
constexpr const char* kExecutions =
    R"([{"uid":"e2","uuid":"","host":"h2","name":"second","project_id":"p","suites":"",)"
    R"("comment":"","started":"2024-05-02T08:00:00Z","duration":0.0,"status":"running",)"
    R"("cpu":0.0,"mem_used":0,"mem_total":0,"disk_used":0,"disk_total":0,"detailed_suites":[)"
    R"({"uid":"s2","exec_uid":"e2","name":"S2","status":"running",)"
    R"("started":"2024-05-02T08:01:00Z","duration":0.0,"tests":[]}]},)"
    R"({"uid":"e1","uuid":"u1","host":"h1","name":"first","project_id":"p","suites":"a,b",)"
    R"("comment":"c1","started":"2024-05-01T10:00:00Z","duration":12.5,"status":"complete",)"
    R"("cpu":3.5,"mem_used":10,"mem_total":20,"disk_used":1,"disk_total":2,"detailed_suites":[)"
    R"({"uid":"s1","exec_uid":"e1","name":"S1","status":"complete",)"
    R"("started":"2024-05-01T10:01:00Z","duration":4.0,"tests":[)"
    R"({"uid":"t1","suite_uid":"s1","name":"T1","package":"pk","status":"running",)"
    R"("started":"2024-05-01T10:03:00Z","actions":0,"duration":0.0},)"
    R"({"uid":"t2","suite_uid":"s1","name":"T2","package":"pk","status":"passed",)"
    R"("started":"2024-05-01T10:02:00Z","actions":4,"duration":1.5}]},)"
    R"({"uid":"s3","exec_uid":"e1","name":"S3","status":"complete",)"
    R"("started":"2024-05-01T10:05:00Z","duration":2.0,"tests":[)"
    R"({"uid":"t3","suite_uid":"s3","name":"T3","package":"pk","status":"failed",)"
    R"("started":"2024-05-01T10:05:00Z","actions":-1,"duration":0.5}]}]}])";

TEST(Snapshot, EmptyDatabaseAndNoRunner) {
    with_state([](std::shared_ptr<AppState> state) -> awaitable<void> {
        auto build = build_snapshot(state);
        Json snapshot = co_await std::move(build);
        EXPECT_EQ(to_json_text(snapshot), R"({"executions":[],"connected_clients":[]})");
    });
}

TEST(Snapshot, JoinsSuitesAndTestsToTheirExecutionsAndLeavesBadRowsOut) {
    with_state([](std::shared_ptr<AppState> state) -> awaitable<void> {
        co_await tracker_test::run_ok(*state, kRows);
        auto build = build_snapshot(state);
        Json snapshot = co_await std::move(build);
        EXPECT_EQ(to_json_text(snapshot["executions"]), kExecutions);
        EXPECT_EQ(to_json_text(snapshot["connected_clients"]), "[]");
        // The whole object: executions first.
        EXPECT_EQ(to_json_text(snapshot),
                  std::string(R"({"executions":)") + kExecutions + R"(,"connected_clients":[]})");
    });
}

TEST(Snapshot, ListsTheConnectedRunners) {
    with_state([](std::shared_ptr<AppState> state) -> awaitable<void> {
        state->register_runner(1);
        state->register_runner(2);
        state->note_execution_start(2, "lab-7", "nightly");
        state->register_runner(3);
        state->unregister_runner(3);
        auto build = build_snapshot(state);
        Json snapshot = co_await std::move(build);
        std::vector<std::string> clients;
        for (const Json& c : snapshot["connected_clients"]) clients.push_back(to_json_text(c));
        std::sort(clients.begin(), clients.end());
        EXPECT_EQ(clients, (std::vector<std::string>{R"({"host":"lab-7","exec_name":"nightly"})",
                                                     R"({"host":"unknown","exec_name":null})"}));
    });
}

TEST(Snapshot, BroadcastSendsThePushTextToSubscribers) {
    with_state([](std::shared_ptr<AppState> state) -> awaitable<void> {
        auto unheard = broadcast_snapshot(state);
        co_await std::move(unheard);  // nobody listens: dropped
        auto rx = state->tx->subscribe();
        co_await tracker_test::run_ok(*state, kRows);
        auto heard = broadcast_snapshot(state);
        co_await std::move(heard);
        auto got = co_await rx.receive();
        CO_ASSERT_TRUE(got.text != nullptr);
        EXPECT_EQ(*got.text, std::string(R"({"type":"push","action":"status.update","payload":)") +
                                 R"({"executions":)" + kExecutions +
                                 R"(,"connected_clients":[]}})");
    });
}

// The push text of the snapshot of this moment.
awaitable<std::string> current_push(std::shared_ptr<AppState> state) {
    auto build = build_snapshot(state);
    Json now = co_await std::move(build);
    co_return std::string(R"({"type":"push","action":"status.update","payload":)") +
        to_json_text(now) + "}";
}

// How many runners a push lists.
size_t runners_in(const std::string& push) {
    size_t n = 0;
    for (size_t at = push.find(R"("exec_name":)"); at != std::string::npos;
         at = push.find(R"("exec_name":)", at + 1))
        ++n;
    return n;
}

// Changes marked while the pusher waits to build share its push, or at most one more: pushes
// never outnumber what the dashboards can show, and the last one shows every change.
TEST(Snapshot, ChangesMarkedWhileAPushIsBuiltShareTheNextPush) {
    with_state([](std::shared_ptr<AppState> state) -> awaitable<void> {
        auto rx = state->tx->subscribe();
        co_await tracker_test::run_ok(*state, kRows);
        {
            // Held here, the gate keeps the pusher from building until every change is marked.
            co_await state->snapshot_gate.enter();
            SnapshotGate::Held held(state->snapshot_gate);
            for (uint64_t runner = 1; runner <= 6; ++runner) {
                state->register_runner(runner);
                auto broadcast = broadcast_snapshot(state);
                co_await std::move(broadcast);
                EXPECT_TRUE(state->tx->pushing());
            }
        }
        co_await tracker_test::wait_until_pushed(*state->tx);
        state->tx->send(text("end"));
        std::vector<std::string> pushes;
        for (;;) {
            auto got = co_await rx.receive();
            CO_ASSERT_TRUE(got.text != nullptr);
            if (*got.text == "end") break;
            pushes.push_back(*got.text);
        }
        EXPECT_GE(pushes.size(), 1u);
        EXPECT_LE(pushes.size(), 2u);
        CO_ASSERT_FALSE(pushes.empty());
        EXPECT_EQ(pushes.back(), co_await current_push(state));
        EXPECT_EQ(runners_in(pushes.back()), 6u);
    });
}

// A change made once a push is built and sent, while the pusher still waits for a dashboard to
// take it, is not lost: a later push shows it.
TEST(Snapshot, AChangeMadeWhileAPushIsUnderWayIsShownByALaterPush) {
    with_state([](std::shared_ptr<AppState> state) -> awaitable<void> {
        auto fast = state->tx->subscribe();
        // Takes nothing until the end, so the pusher waits for it after each push.
        auto slow = state->tx->subscribe();
        std::vector<std::shared_ptr<const std::string>> pushes;
        for (uint64_t runner = 1; runner <= 2; ++runner) {
            state->register_runner(runner);
            auto broadcast = broadcast_snapshot(state);
            co_await std::move(broadcast);
            auto got = co_await fast.receive();
            CO_ASSERT_TRUE(got.text != nullptr);
            EXPECT_EQ(runners_in(*got.text), runner);
            pushes.push_back(got.text);
        }
        EXPECT_EQ(*pushes.back(), co_await current_push(state));
        // The slow receiver gets the same pushes, in order.
        for (const auto& push : pushes) EXPECT_EQ((co_await slow.receive()).text, push);
    });
}

// A database the client cannot reach would blank every dashboard: the broadcast sends nothing,
// and the dashboards keep their view. A read of the snapshot still answers its two keys.
TEST(Snapshot, ABroadcastThatCannotReachTheDatabaseSendsNothing) {
    client_test::run_async([]() -> awaitable<void> {
        auto state = std::make_shared<AppState>(
            tracker_test::kToken, client::Client(std::make_shared<client::ClientShared>()),
            std::make_shared<Broadcast>(), 10, 10);
        state->register_runner(1);
        auto rx = state->tx->subscribe();
        auto broadcast = broadcast_snapshot(state);
        co_await std::move(broadcast);
        co_await tracker_test::wait_until_pushed(*state->tx);
        state->tx->send(std::make_shared<const std::string>("next"));
        auto got = co_await rx.receive();
        CO_ASSERT_TRUE(got.text != nullptr);
        EXPECT_EQ(*got.text, "next");

        auto build = build_snapshot(state);
        Json snapshot = co_await std::move(build);
        EXPECT_EQ(to_json_text(snapshot),
                  R"({"executions":[],"connected_clients":[{"host":"unknown","exec_name":null}]})");
    });
}

TEST(HttpReads, StatusNeedsNoTokenAndApiStatsNeedsTheBearerToken) {
    with_state([](std::shared_ptr<AppState> state) -> awaitable<void> {
        co_await tracker_test::run_ok(*state, kRows);
        auto get = get_status(state);
        http::Response status = co_await std::move(get);
        EXPECT_EQ(status.status, 200u);
        EXPECT_EQ(header_of(status, "content-type"), "application/json");
        EXPECT_EQ(status.body(),
                  std::string(R"({"executions":)") + kExecutions + R"(,"connected_clients":[]})");

        auto ok = tracker_test::request("GET", "/api/stats", tracker_test::kBearer);
        auto get_ok = get_api_stats(state, ok);
        http::Response stats = co_await std::move(get_ok);
        EXPECT_EQ(stats.status, 200u);
        EXPECT_EQ(header_of(stats, "content-type"), "application/json");
        EXPECT_EQ(stats.body(), kExecutions);

        std::vector<std::optional<std::string>> refused(
            tracker_test::kRefusedAuthorizations.begin(),
            tracker_test::kRefusedAuthorizations.end());
        refused.push_back(std::nullopt);
        for (const auto& auth : refused) {
            auto req = tracker_test::request("GET", "/api/stats", auth);
            auto get_refused = get_api_stats(state, req);
            http::Response r = co_await std::move(get_refused);
            EXPECT_EQ(r.status, 401u) << auth.value_or("(none)");
            EXPECT_EQ(r.body(), "") << auth.value_or("(none)");
        }
    });
}

// A dashboard's socket: frames it sends come from `incoming`; what the loop sends goes to
// `sent`. Sends can be held until released, and made to fail.
class FakeSocket : public WebSocket {
  public:
    explicit FakeSocket(const asio::any_io_executor& ex)
        : incoming_(ex, 16), sent_(ex, 512), gate_(ex, 1) {}

    awaitable<WsFrame> read(std::optional<std::chrono::steady_clock::time_point>) override {
        auto [ec, frame] = co_await incoming_.async_receive(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return WsFrame{};
        co_return frame;
    }
    awaitable<bool> send_text(std::shared_ptr<const std::string> text) override {
        ++sends_begun;
        if (hold_sends) co_await gate_.async_receive(asio::as_tuple(asio::use_awaitable));
        bool ok = fail_after != 0;
        if (fail_after > 0) --fail_after;
        if (ok) sent_.try_send(error_code{}, std::move(text));
        co_return ok;
    }
    awaitable<void> limit_messages(size_t bytes) override {
        limit = bytes;
        co_return;
    }
    awaitable<bool> watch_pongs(std::function<void(uint64_t)> seen) override {
        pong_watcher = std::move(seen);
        co_return reports_pongs;
    }
    awaitable<bool> send_ping(uint64_t mark) override {
        sent_.try_send(error_code{}, text("ping " + std::to_string(mark)));
        co_return true;
    }
    awaitable<void> close() override {
        if (closed) ADD_FAILURE() << "closed twice";
        closed = true;
        incoming_.close();
        co_return;
    }
    // As the real socket does: a send under way and every later one fail, and reading ends.
    awaitable<void> close_at_once() override {
        closed_at_once = true;
        fail_after = 0;
        gate_.try_send(error_code{});
        incoming_.close();
        co_return;
    }

    void dashboard_sends(WsFrame frame) { incoming_.try_send(error_code{}, std::move(frame)); }
    void release_send() { gate_.try_send(error_code{}); }
    // The next text sent; none, and a failure, when nothing comes for a long while.
    awaitable<std::shared_ptr<const std::string>> next_sent() {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer give_up(co_await asio::this_coro::executor, std::chrono::seconds(20));
        auto got = co_await (sent_.async_receive(asio::as_tuple(asio::use_awaitable)) ||
                             give_up.async_wait(asio::as_tuple(asio::use_awaitable)));
        if (got.index() == 0) co_return std::get<1>(std::get<0>(got));
        ADD_FAILURE() << "nothing was sent";
        co_return nullptr;
    }
    bool nothing_more_sent() {
        return !sent_.try_receive([](error_code, std::shared_ptr<const std::string>) {});
    }

    std::atomic<bool> hold_sends = false;
    // Sends that succeed before they start failing; -1: never fail.
    std::atomic<int> fail_after = -1;
    std::atomic<bool> closed = false;
    std::atomic<bool> closed_at_once = false;
    std::atomic<int> sends_begun = 0;
    // The largest message the loop takes from the dashboard.
    std::atomic<size_t> limit = kWsMessageLimit;
    // Whether the socket says it reports pongs, and what it would report them to.
    bool reports_pongs = false;
    std::function<void(uint64_t)> pong_watcher;

  private:
    asio::experimental::concurrent_channel<void(error_code, WsFrame)> incoming_;
    asio::experimental::concurrent_channel<void(error_code, std::shared_ptr<const std::string>)>
        sent_;
    asio::experimental::concurrent_channel<void(error_code)> gate_;
};

// Starts the loop of one dashboard; the channel reports its end.
struct Dashboard {
    std::shared_ptr<FakeSocket> ws;
    std::shared_ptr<asio::experimental::concurrent_channel<void(error_code)>> ended;

    static awaitable<Dashboard> start(const std::shared_ptr<AppState>& state, int fail_after = -1,
                                      bool pongs = false) {
        auto ex = co_await asio::this_coro::executor;
        Dashboard d{
            std::make_shared<FakeSocket>(ex),
            std::make_shared<asio::experimental::concurrent_channel<void(error_code)>>(ex, 1)};
        d.ws->fail_after = fail_after;
        d.ws->reports_pongs = pongs;
        asio::co_spawn(ex, dashboard_socket_loop(d.ws, state),
                       [ended = d.ended](std::exception_ptr e) {
                           EXPECT_FALSE(e) << "the loop threw";
                           ended->try_send(error_code{});
                       });
        co_return d;
    }
    awaitable<void> wait_end() {
        co_await ended->async_receive(asio::as_tuple(asio::use_awaitable));
    }
};

TEST(DashboardSocket, PushesTheSnapshotThenTheSharedBroadcastTextsUntilClosed) {
    with_state([](std::shared_ptr<AppState> state) -> awaitable<void> {
        co_await tracker_test::run_ok(*state, kRows);
        auto d = co_await Dashboard::start(state);
        auto first = co_await d.ws->next_sent();
        CO_ASSERT_TRUE(first != nullptr);
        EXPECT_EQ(*first, std::string(R"({"type":"push","action":"status.update","payload":)") +
                              R"({"executions":)" + kExecutions + R"(,"connected_clients":[]}})");

        // Broadcast texts reach the socket as the very bytes sent, not copies.
        auto pushed = text("push one");
        state->tx->send(pushed);
        EXPECT_EQ((co_await d.ws->next_sent()).get(), pushed.get());

        // Only small messages are taken from a dashboard: it has nothing to send.
        EXPECT_EQ(d.ws->limit.load(), size_t{16} << 10);

        // Data frames from the dashboard get no answer and leave it connected.
        d.ws->dashboard_sends({WsFrame::Kind::Text, "hello"});
        d.ws->dashboard_sends({WsFrame::Kind::Binary, std::string("\0\1", 2)});
        auto later = text("push two");
        state->tx->send(later);
        EXPECT_EQ((co_await d.ws->next_sent()).get(), later.get());
        EXPECT_FALSE(d.ws->closed);

        d.ws->dashboard_sends({WsFrame::Kind::Closed, ""});
        co_await d.wait_end();
        EXPECT_TRUE(d.ws->closed);
        state->tx->send(text("after the end"));
        EXPECT_TRUE(d.ws->nothing_more_sent());
    });
}

// A dashboard that stays connected holds no push it has taken, the first one included: each
// snapshot version it was sent is freed once newer ones replace it, not kept for as long as
// the page stays open.
TEST(DashboardSocket, AConnectedDashboardKeepsNoPushItHasTaken) {
    with_state([](std::shared_ptr<AppState> state) -> awaitable<void> {
        co_await tracker_test::run_ok(*state, kRows);
        auto d = co_await Dashboard::start(state);
        std::weak_ptr<const std::string> first = co_await d.ws->next_sent();
        CO_ASSERT_FALSE(first.expired());
        std::weak_ptr<const std::string> second;
        for (int i = 0; i < 2; ++i) {
            co_await tracker_test::run_ok(
                *state, "UPDATE execution SET comment = 'changed " + std::to_string(i) + "'");
            state->snapshots->mark_all();
            auto broadcast = broadcast_snapshot(state);
            co_await std::move(broadcast);
            co_await tracker_test::wait_until_pushed(*state->tx);
            std::shared_ptr<const std::string> pushed = co_await d.ws->next_sent();
            CO_ASSERT_TRUE(pushed != nullptr);
            EXPECT_NE(pushed->find("changed " + std::to_string(i)), std::string::npos);
            if (i == 0) second = pushed;
        }
        EXPECT_TRUE(first.expired()) << "the first push is still held";
        EXPECT_TRUE(second.expired()) << "a later push is still held";
        d.ws->dashboard_sends({WsFrame::Kind::Closed, ""});
        co_await d.wait_end();
    });
}

TEST(DashboardSocket, ADashboardTooFarBehindIsDisconnected) {
    with_state([](std::shared_ptr<AppState> state) -> awaitable<void> {
        auto d = co_await Dashboard::start(state);
        CO_ASSERT_TRUE(co_await d.ws->next_sent() != nullptr);  // the first snapshot
        d.ws->hold_sends = true;
        // One text stuck in a send, and more than the broadcast keeps behind it.
        for (size_t i = 0; i <= Broadcast::kCapacity + 1; ++i)
            state->tx->send(text(std::to_string(i)));
        d.ws->release_send();
        co_await d.wait_end();
        EXPECT_TRUE(d.ws->closed);
    });
}

// A dashboard whose send is held up is let go as soon as it falls too far behind, not once the
// send ends: the push it holds would keep an old snapshot in memory until then.
TEST(DashboardSocket, ADashboardHeldUpInASendIsLetGoOnceItFallsTooFarBehind) {
    with_state([](std::shared_ptr<AppState> state) -> awaitable<void> {
        auto d = co_await Dashboard::start(state);
        CO_ASSERT_TRUE(co_await d.ws->next_sent() != nullptr);  // the first snapshot
        d.ws->hold_sends = true;
        state->tx->send(text("held"));
        asio::steady_timer pause(co_await asio::this_coro::executor);
        auto a_while = [&]() -> awaitable<void> {
            pause.expires_after(std::chrono::milliseconds(5));
            co_await pause.async_wait(asio::use_awaitable);
        };
        for (int i = 0; i < 2000 && d.ws->sends_begun < 2; ++i) co_await a_while();
        CO_ASSERT_TRUE(d.ws->sends_begun == 2);
        // The broadcast keeps its capacity of texts behind the one held up.
        for (size_t i = 0; i < Broadcast::kCapacity; ++i) state->tx->send(text(std::to_string(i)));
        for (int i = 0; i < 20; ++i) co_await a_while();
        EXPECT_FALSE(d.ws->closed_at_once);
        state->tx->send(text("one more"));
        for (int i = 0; i < 2000 && !d.ws->closed_at_once; ++i) co_await a_while();
        EXPECT_TRUE(d.ws->closed_at_once);
        d.ws->release_send();  // what a send that outlasts its time comes to, in any case
        co_await d.wait_end();
        EXPECT_TRUE(d.ws->closed);
    });
}

// A dashboard still taking one push gets every text sent meanwhile, in order and as the very
// bytes sent: each broadcast reaches each dashboard, and only the lag rule lets one go.
TEST(DashboardSocket, ASlowDashboardGetsEveryPushInOrder) {
    with_state([](std::shared_ptr<AppState> state) -> awaitable<void> {
        auto d = co_await Dashboard::start(state);
        CO_ASSERT_TRUE(co_await d.ws->next_sent() != nullptr);  // the first snapshot
        d.ws->hold_sends = true;
        std::vector<std::shared_ptr<const std::string>> pushed;
        for (int i = 0; i < 5; ++i) {
            pushed.push_back(text("push " + std::to_string(i)));
            state->tx->send(pushed.back());
        }
        for (const auto& p : pushed) {
            d.ws->release_send();
            EXPECT_EQ((co_await d.ws->next_sent()).get(), p.get()) << *p;
        }
        EXPECT_FALSE(d.ws->closed);
        d.ws->dashboard_sends({WsFrame::Kind::Closed, ""});
        d.ws->release_send();
        co_await d.wait_end();
        EXPECT_TRUE(d.ws->nothing_more_sent());
    });
}

// A dashboard that takes nothing holds no sender back: each broadcast ends without waiting for
// it or for a build, and once the dashboard reads again it is shown the last change. One that
// finishes only after a handful of turns of its strand never waited for anything.
TEST(DashboardSocket, ABroadcastNeverWaitsForADashboard) {
    with_state([](std::shared_ptr<AppState> state) -> awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto d = co_await Dashboard::start(state);
        CO_ASSERT_TRUE(co_await d.ws->next_sent() != nullptr);  // the first snapshot
        d.ws->hold_sends = true;
        constexpr int kPushes = 8;
        for (int i = 0; i < kPushes; ++i) {
            state->register_runner(i + 1);
            bool done = false;
            asio::co_spawn(
                ex,
                [&]() -> awaitable<void> {
                    auto broadcast = broadcast_snapshot(state);
                    co_await std::move(broadcast);
                    done = true;
                },
                asio::detached);
            for (int turn = 0; turn < 16 && !done; ++turn)
                co_await asio::post(ex, asio::use_awaitable);
            EXPECT_TRUE(done) << "broadcast " << i << " waited for the dashboard";
            // Wait for it regardless, so that the frame it references stays alive.
            while (!done) co_await asio::post(ex, asio::use_awaitable);
        }
        co_await tracker_test::wait_until_pushed(*state->tx);
        d.ws->hold_sends = false;
        d.ws->release_send();
        const std::string last = co_await current_push(state);
        for (;;) {
            auto got = co_await d.ws->next_sent();
            CO_ASSERT_TRUE(got != nullptr);
            if (*got == last) break;
        }
        EXPECT_FALSE(d.ws->closed);
        d.ws->dashboard_sends({WsFrame::Kind::Closed, ""});
        co_await d.wait_end();
    });
}

// A burst of changes reaches two dashboards as the same pushes, the very same bytes in the same
// order, each a whole snapshot no older than the one before, the last showing the last change.
TEST(DashboardSocket, ABurstOfChangesReachesEveryDashboardAsTheSamePushesInOrder) {
    with_state([](std::shared_ptr<AppState> state) -> awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto a = co_await Dashboard::start(state);
        auto b = co_await Dashboard::start(state);
        CO_ASSERT_TRUE(co_await a.ws->next_sent() != nullptr);
        CO_ASSERT_TRUE(co_await b.ws->next_sent() != nullptr);
        constexpr uint64_t kChanges = 40;
        for (uint64_t runner = 1; runner <= kChanges; ++runner) {
            state->register_runner(runner);
            auto broadcast = broadcast_snapshot(state);
            co_await std::move(broadcast);
            if (runner % 4 == 0) co_await asio::post(ex, asio::use_awaitable);
        }
        const std::string last = co_await current_push(state);
        EXPECT_EQ(runners_in(last), kChanges);
        std::vector<std::shared_ptr<const std::string>> got_a, got_b;
        for (auto [d, got] : {std::pair{&a, &got_a}, std::pair{&b, &got_b}}) {
            for (;;) {
                auto push = co_await d->ws->next_sent();
                CO_ASSERT_TRUE(push != nullptr);
                if (!got->empty()) {
                    EXPECT_GE(runners_in(*push), runners_in(*got->back()));
                }
                got->push_back(push);
                if (*push == last) break;
            }
        }
        EXPECT_EQ(got_a, got_b);
        EXPECT_LE(got_a.size(), kChanges);
        for (auto* d : {&a, &b}) {
            d->ws->dashboard_sends({WsFrame::Kind::Closed, ""});
            co_await d->wait_end();
        }
    });
}

// Every dashboard gets the very bytes of one serialisation, from the first snapshot on.
TEST(DashboardSocket, AllDashboardsReceiveTheSameBytes) {
    with_state([](std::shared_ptr<AppState> state) -> awaitable<void> {
        co_await tracker_test::run_ok(*state, kRows);
        auto a = co_await Dashboard::start(state);
        auto b = co_await Dashboard::start(state);
        auto first_a = co_await a.ws->next_sent();
        auto first_b = co_await b.ws->next_sent();
        CO_ASSERT_TRUE(first_a != nullptr);
        EXPECT_EQ(first_a.get(), first_b.get());
        co_await tracker_test::run_ok(*state,
                                      "CREATE suite CONTENT { uid: 's9', exec_uid: 'e2', "
                                      "name: 'S9', status: 'running', "
                                      "started: d'2024-05-02T09:00:00Z', duration: 0.0 };");
        state->snapshots->mark_all();
        auto broadcast = broadcast_snapshot(state);
        co_await std::move(broadcast);
        auto push_a = co_await a.ws->next_sent();
        auto push_b = co_await b.ws->next_sent();
        CO_ASSERT_TRUE(push_a != nullptr);
        EXPECT_EQ(push_a.get(), push_b.get());
        EXPECT_NE(push_a->find(R"("uid":"s9")"), std::string::npos);
        for (auto* d : {&a, &b}) {
            d->ws->dashboard_sends({WsFrame::Kind::Closed, ""});
            co_await d->wait_end();
        }
    });
}

// Where the socket reports pongs, each forwarded push is followed by a ping carrying its mark in
// the broadcast, whose pong acknowledges it; the first snapshot, sent to this dashboard alone,
// is not. Where it does not, no ping is sent.
TEST(DashboardSocket, EachForwardedPushIsFollowedByAPingWithItsMarkWherePongsAreReported) {
    for (bool pongs : {true, false}) {
        with_state([pongs](std::shared_ptr<AppState> state) -> awaitable<void> {
            auto d = co_await Dashboard::start(state, -1, pongs);
            CO_ASSERT_TRUE(co_await d.ws->next_sent() != nullptr);  // the first snapshot
            CO_ASSERT_TRUE(d.ws->pong_watcher != nullptr);
            std::vector<std::string> got;
            for (const char* push : {"one", "two"}) {
                state->tx->send(text(push));
                got.push_back(*co_await d.ws->next_sent());
                if (pongs) got.push_back(*co_await d.ws->next_sent());
            }
            const std::vector<std::string> with_pings{"one", "ping 0", "two", "ping 1"};
            const std::vector<std::string> without{"one", "two"};
            EXPECT_EQ(got, pongs ? with_pings : without);
            d.ws->pong_watcher(1);
            d.ws->dashboard_sends({WsFrame::Kind::Closed, ""});
            co_await d.wait_end();
            EXPECT_TRUE(d.ws->nothing_more_sent());
            // A pong that comes after the dashboard has gone finds nobody to acknowledge.
            d.ws->pong_watcher(2);
        });
    }
}

TEST(DashboardSocket, AFailedSendEndsTheLoop) {
    for (int fail_after : {0, 1}) {  // the first snapshot fails; a forwarded text fails
        with_state([fail_after](std::shared_ptr<AppState> state) -> awaitable<void> {
            auto d = co_await Dashboard::start(state, fail_after);
            if (fail_after == 1) {
                CO_ASSERT_TRUE(co_await d.ws->next_sent() != nullptr);
                state->tx->send(text("cannot be delivered"));
            }
            co_await d.wait_end();
            EXPECT_TRUE(d.ws->closed) << fail_after;
        });
    }
}

}  // namespace dashboard_test
}  // namespace tracker
