// The runner connection's loop over a scripted socket, with a real client and engine in a
// temporary folder: the authentication window, what is dropped, the bookkeeping around each
// request, the replies, and the cancel at the disconnect. The actions, the cascade and the
// snapshot are recorders here, so the calls the loop makes are what is checked.
#include "main/app/runner_socket.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/app/app_state.hpp"
#include "main/app/broadcast.hpp"
#include "main/http_server.hpp"
#include "main/ws_message.hpp"
#include "tests/client/client_test_util.hpp"
#include "tests/main/app/served_route.hpp"
#include "tests/main/tracker_peer.hpp"

namespace tracker {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using client_test::run_async;
using client_test::TempDir;
using tracker_test::ServedRoute;

// Hands out the scripted frames; once they run out, a read with a deadline times out and one
// without sees the end of the stream, as a quiet or vanished peer would give.
class ScriptedSocket : public WebSocket {
  public:
    explicit ScriptedSocket(std::vector<std::string> texts) {
        for (auto& t : texts) script.push_back({WsFrame::Kind::Text, std::move(t)});
    }

    asio::awaitable<WsFrame> read(std::optional<Clock::time_point> deadline) override {
        deadlines.push_back(deadline);
        read_at.push_back(Clock::now());
        limits.push_back(limit);
        if (script.empty())
            co_return WsFrame{deadline ? WsFrame::Kind::TimedOut : WsFrame::Kind::Closed, {}};
        WsFrame f = std::move(script.front());
        script.pop_front();
        co_return f;
    }
    asio::awaitable<bool> send_text(std::shared_ptr<const std::string> text) override {
        sent.push_back(*text);
        co_return true;
    }
    asio::awaitable<void> limit_messages(size_t bytes) override {
        limit = bytes;
        co_return;
    }
    asio::awaitable<void> close() override { co_return; }

    std::deque<WsFrame> script;
    std::vector<std::string> sent;
    std::vector<std::optional<Clock::time_point>> deadlines;
    // When each read was asked for.
    std::vector<Clock::time_point> read_at;
    // The message limit in force, and what it was at each read.
    size_t limit = kWsMessageLimit;
    std::vector<size_t> limits;
};

// The registry as the snapshot would list it, as compact text: [host/exec_name,...].
std::string runners(const AppState& state) {
    std::string out = "[";
    for (const auto& c : state.list_runners()) {
        if (out.size() > 1) out += ",";
        out += c.host + "/" + c.exec_name.value_or("-");
    }
    return out + "]";
}

// Every call the loop makes outside the socket, in order, with the registry at that moment.
struct Recorder {
    std::vector<std::string> calls;
};

// Succeeds with {"status":"ok"} unless the payload asks for a failure with "fail": true.
asio::awaitable<ActionOutcome> fake_action(std::shared_ptr<Recorder> rec,
                                           std::shared_ptr<AppState> state, std::string action,
                                           Json payload) {
    rec->calls.push_back("action " + action + " " + runners(*state));
    if (payload.is_object() && payload.value("fail", false))
        co_return ActionOutcome::fail("boom: " + action);
    co_return ActionOutcome::ok(Json{{"status", "ok"}});
}

asio::awaitable<ActionOutcome> fake_finish(std::shared_ptr<Recorder> rec,
                                           std::shared_ptr<AppState> state, Json payload,
                                           std::string status) {
    rec->calls.push_back("finish " + payload.dump() + " " + status + " " + runners(*state));
    co_return ActionOutcome::ok(Json{{"status", "ok"}});
}

asio::awaitable<void> fake_broadcast(std::shared_ptr<Recorder> rec,
                                     std::shared_ptr<AppState> state) {
    rec->calls.push_back("snapshot " + runners(*state));
    co_return;
}

RunnerLoopCalls recording(std::shared_ptr<Recorder> rec) {
    RunnerLoopCalls calls;
    calls.handle_request = [rec](std::shared_ptr<AppState> s, std::string a, Json p) {
        return fake_action(rec, std::move(s), std::move(a), std::move(p));
    };
    calls.finish_execution = [rec](std::shared_ptr<AppState> s, Json p, std::string st) {
        return fake_finish(rec, std::move(s), std::move(p), std::move(st));
    };
    calls.broadcast_snapshot = [rec](std::shared_ptr<AppState> s) {
        return fake_broadcast(rec, std::move(s));
    };
    return calls;
}

std::string request(std::string_view action, std::string_view id, std::string_view payload) {
    return R"({"type":"request","action":")" + std::string(action) + R"(","requestId":")" +
           std::string(id) + R"(","payload":)" + std::string(payload) + "}";
}
std::string auth(std::string_view token) {
    return R"({"type":"auth","token":")" + std::string(token) + R"("})";
}

constexpr const char* kToken = tracker_test::ServedRoute::kToken;
constexpr const char* kAccepted = R"({"type":"auth_response","success":true,"refresh":7})";
constexpr const char* kRefused = R"({"type":"auth_response","success":false})";

// One connection's run: what the loop sent, what it called, and what it left unread.
struct ConnectionRun {
    std::vector<std::string> sent;
    std::vector<std::string> calls;
    size_t unread = 0;
    std::vector<std::optional<Clock::time_point>> deadlines;
    std::vector<Clock::time_point> read_at;
    std::vector<size_t> limits;
    Clock::time_point started;
    std::string runners_after;
};

class RunnerSocket : public ::testing::Test {
  protected:
    // Runs one connection per script against one store holding the executions "e1" (running)
    // and "e2" (complete), all on one state so that ids go on counting.
    std::vector<ConnectionRun> serve(std::vector<std::vector<std::string>> scripts,
                                     std::vector<WsFrame> extra_first = {}) {
        std::vector<ConnectionRun> runs;
        run_async([&]() -> asio::awaitable<void> {
            auto store = dir_.path() / ("store" + std::to_string(stores_++));
            auto endpoint = client::Endpoint::rocksdb(store.string());
            auto connecting = client::Client::connect(std::move(endpoint));
            auto db = co_await std::move(connecting);
            CO_ASSERT_TRUE(db.has_value());
            auto use = db->use_ns("test_ns").use_db("qvr_db");
            auto selecting = std::move(use).run();
            auto selected = co_await std::move(selecting);
            CO_ASSERT_TRUE(selected.has_value());
            auto seed = db->query(
                "CREATE execution CONTENT { uid: 'e1', host: 'h', name: 'n', "
                "project_id: 'p', suites: 's', started: time::now(), duration: "
                "0.0, status: 'running' }; CREATE execution CONTENT { uid: 'e2', "
                "host: 'h', name: 'n', project_id: 'p', suites: 's', started: "
                "time::now(), duration: 0.0, status: 'complete' };");
            auto seeding = std::move(seed).run();
            auto seeded = co_await std::move(seeding);
            CO_ASSERT_TRUE(seeded.has_value());
            auto state = std::make_shared<AppState>(kToken, std::move(db).value(),
                                                    std::make_shared<Broadcast>(128), 10, 7);
            for (auto& script : scripts) {
                auto rec = std::make_shared<Recorder>();
                auto ws = std::make_shared<ScriptedSocket>(std::move(script));
                if (runs.empty())
                    ws->script.insert(ws->script.begin(), extra_first.begin(), extra_first.end());
                ConnectionRun run;
                run.started = Clock::now();
                auto loop = client_socket_loop(ws, state, recording(rec));
                co_await std::move(loop);
                run.sent = ws->sent;
                run.calls = rec->calls;
                run.unread = ws->script.size();
                run.deadlines = ws->deadlines;
                run.read_at = ws->read_at;
                run.limits = ws->limits;
                run.runners_after = runners(*state);
                runs.push_back(std::move(run));
            }
        });
        return runs;
    }

    TempDir dir_;
    int stores_ = 0;
};

TEST_F(RunnerSocket, OnlyTheRightTokenWithinTheWindowRegisters) {
    struct Case {
        const char* what;
        std::vector<std::string> script;
        bool accepted;
        size_t unread;  // frames left once the loop has ended
    };
    const std::string late_auth = auth(kToken);
    const Case cases[] = {
        {"nothing sent: the window runs out", {}, false, 0},
        {"a request first is dropped, the auth after it counts",
         {request("heartbeat", "r0", "{}"), late_auth},
         true,
         0},
        {"other frames are dropped unanswered",
         {"not json", R"({"type":"push","action":"x","payload":1})", R"({"type":"auth"})",
          R"({"type":"auth_response","success":true})", late_auth},
         true,
         0},
        {"a wrong token ends it: no second try", {auth("wrong"), late_auth}, false, 1},
        {"letter case counts", {auth("S3CRET")}, false, 0},
        {"blanks count", {auth(" s3cret")}, false, 0},
        {"a prefix is not the token", {auth("s3cre")}, false, 0},
        {"the empty token", {auth("")}, false, 0},
    };
    // One connection after another on one state and store.
    std::vector<std::vector<std::string>> scripts;
    for (const auto& c : cases) scripts.push_back(c.script);
    auto runs = serve(scripts);
    ASSERT_EQ(runs.size(), std::size(cases));
    for (size_t k = 0; k < runs.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.what);
        const ConnectionRun& r = runs[k];
        EXPECT_EQ(r.unread, c.unread);
        if (c.accepted) {
            EXPECT_EQ(r.sent, std::vector<std::string>{kAccepted});
            // Registered, one snapshot; then the stream ends: removed, one more snapshot.
            EXPECT_EQ(r.calls, (std::vector<std::string>{"snapshot [unknown/-]", "snapshot []"}));
        } else {
            EXPECT_EQ(r.sent, std::vector<std::string>{kRefused});
            EXPECT_TRUE(r.calls.empty());  // never registered, no snapshot
        }
        EXPECT_EQ(r.runners_after, "[]");
    }
}

TEST_F(RunnerSocket, TheWindowIsTenSecondsFromTheStartForEveryRead) {
    auto runs = serve({{"garbage", request("heartbeat", "r", "{}")}});
    ASSERT_EQ(runs.size(), 1u);
    const ConnectionRun& r = runs[0];
    ASSERT_EQ(r.deadlines.size(), 3u);  // two dropped frames, then the time-out
    ASSERT_TRUE(r.deadlines[0].has_value());
    for (const auto& d : r.deadlines) EXPECT_EQ(d, r.deadlines[0]);
    // Taken between the loop's start and its first read, however long either took.
    EXPECT_GE(*r.deadlines[0] - r.started, kAuthWindow);
    EXPECT_LE(*r.deadlines[0] - r.read_at[0], kAuthWindow);
    EXPECT_EQ(r.sent, std::vector<std::string>{kRefused});
}

TEST_F(RunnerSocket, BeforeTheTokenOnlyMessagesTheSizeOfAnAuthAreTaken) {
    auto runs =
        serve({{request("heartbeat", "r0", "{}"), auth(kToken), request("heartbeat", "r1", "{}")},
               {auth("wrong")}});
    ASSERT_EQ(runs.size(), 2u);
    // The request and the auth are read under the small limit; once registered, the request
    // and the end of the stream under the transport's own.
    EXPECT_EQ(runs[0].limits, (std::vector<size_t>{kAuthMessageLimit, kAuthMessageLimit,
                                                   kWsMessageLimit, kWsMessageLimit}));
    EXPECT_EQ(runs[1].limits, std::vector<size_t>{kAuthMessageLimit});
    EXPECT_GE(kAuthMessageLimit, auth(std::string(4096, 't')).size());
}

TEST_F(RunnerSocket, AClosedStreamDuringTheWindowIsRefused) {
    auto runs =
        serve({{}}, {WsFrame{WsFrame::Kind::Binary, "x"}, WsFrame{WsFrame::Kind::Closed, {}},
                     WsFrame{WsFrame::Kind::Text, auth(kToken)}});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].sent, std::vector<std::string>{kRefused});
    EXPECT_EQ(runs[0].unread, 1u);
    EXPECT_TRUE(runs[0].calls.empty());
}

TEST_F(RunnerSocket, RequestsAreAnsweredInOrderWithTheBookkeepingAroundThem) {
    auto runs = serve({{
        auth(kToken),
        // Ignored once registered: a second auth, replies, pushes, text that is no message.
        auth(kToken),
        R"({"type":"response","action":"a","requestId":"x","success":true,"payload":null})",
        R"({"type":"push","action":"status.update","payload":{}})",
        "{not json",
        request("execution.start", "r1", R"({"uid":"e9","host":"h1","name":"n1","fail":true})"),
        request("execution.start", "r2", R"({"uid":42,"host":7})"),
        request("execution.end", "r3", R"({"uid":"other","fail":true})"),
        request("heartbeat", "r4", "null"),
        request("execution.end", "r5", R"({"uid":"other"})"),
    }});
    ASSERT_EQ(runs.size(), 1u);
    const ConnectionRun& r = runs[0];
    EXPECT_EQ(
        r.sent,
        (std::vector<std::string>{
            kAccepted,
            R"({"type":"response","action":"execution.start","requestId":"r1","success":false,"payload":{"error":"boom: execution.start"}})",
            R"({"type":"response","action":"execution.start","requestId":"r2","success":true,"payload":{"status":"ok"}})",
            R"({"type":"response","action":"execution.end","requestId":"r3","success":false,"payload":{"error":"boom: execution.end"}})",
            R"({"type":"response","action":"heartbeat","requestId":"r4","success":true,"payload":{"status":"ok"}})",
            R"({"type":"response","action":"execution.end","requestId":"r5","success":true,"payload":{"status":"ok"}})",
        }));
    EXPECT_EQ(r.calls, (std::vector<std::string>{
                           "snapshot [unknown/-]",
                           // Noted before the action runs, and kept when it fails.
                           "action execution.start [h1/n1]",
                           "snapshot [h1/n1]",
                           // A uid, host or name of another type counts as missing.
                           "action execution.start [unknown/unnamed]",
                           "snapshot [unknown/unnamed]",
                           // A failed end changes nothing.
                           "action execution.end [unknown/unnamed]",
                           "snapshot [unknown/unnamed]",
                           "action heartbeat [unknown/unnamed]",
                           "snapshot [unknown/unnamed]",
                           // A successful end clears the name, keeps the host.
                           "action execution.end [unknown/unnamed]",
                           "snapshot [unknown/-]",
                           // The end cleared the connection's execution: nothing to cancel.
                           "snapshot []",
                       }));
}

// A request refused for a text past its bound leaves no trace in the connection either: not its
// host and name among the runners, nor its uid as the execution to cancel at the end.
TEST_F(RunnerSocket, ARequestWithATextPastItsBoundIsNotedNowhere) {
    const std::string long_host(kUidLimit + 1, 'h');
    auto runs = serve({{
        auth(kToken),
        request("execution.start", "r1",
                R"({"uid":"e1","name":"n","host":")" + long_host + R"("})"),
    }});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].calls, (std::vector<std::string>{
                                 "snapshot [unknown/-]",
                                 "action execution.start [unknown/-]",
                                 "snapshot [unknown/-]",
                                 // "e1" is running, yet was never this connection's.
                                 "snapshot []",
                             }));
}

TEST_F(RunnerSocket, ADisconnectCancelsOnlyARunningExecutionItStartedAndDidNotEnd) {
    struct Case {
        const char* what;
        std::vector<std::string> requests;
        bool cancels;
    };
    const Case cases[] = {
        {"running: canceled", {request("execution.start", "a", R"({"uid":"e1"})")}, true},
        {"the start failed: still canceled",
         {request("execution.start", "a", R"({"uid":"e1","fail":true})")},
         true},
        {"the last start counts",
         {request("execution.start", "a", R"({"uid":"e1"})"),
          request("execution.start", "b", R"({"uid":"e2"})")},
         false},
        {"a later start without a uid keeps the earlier one",
         {request("execution.start", "a", R"({"uid":"e1"})"),
          request("execution.start", "b", R"({"uid":null})")},
         true},
        {"already complete", {request("execution.start", "a", R"({"uid":"e2"})")}, false},
        {"not found", {request("execution.start", "a", R"({"uid":"nope"})")}, false},
        {"never started one", {request("heartbeat", "a", "{}")}, false},
        {"ended, whichever uid the end named",
         {request("execution.start", "a", R"({"uid":"e1"})"),
          request("execution.end", "b", R"({"uid":"e2"})")},
         false},
    };
    // One connection after another on one state: what one left behind is not the next one's.
    std::vector<std::vector<std::string>> scripts;
    for (const auto& c : cases) {
        std::vector<std::string> script{auth(kToken)};
        script.insert(script.end(), c.requests.begin(), c.requests.end());
        scripts.push_back(std::move(script));
    }
    auto runs = serve(scripts);
    ASSERT_EQ(runs.size(), std::size(cases));
    for (size_t k = 0; k < runs.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.what);
        const auto& calls = runs[k].calls;
        ASSERT_GE(calls.size(), 2u);
        // Removed from the registry first, the cascade next, one snapshot last.
        EXPECT_EQ(calls.back(), "snapshot []");
        const std::string before_last = calls[calls.size() - 2];
        if (c.cancels)
            EXPECT_EQ(before_last, R"(finish {"uid":"e1"} canceled [])");
        else
            EXPECT_EQ(before_last.rfind("finish", 0), std::string::npos) << before_last;
        EXPECT_EQ(runs[k].runners_after, "[]");
    }
}

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

// A runner on a synchronous Beast client of its own, from the loopback address `from`.
struct RawRunner {
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};
    websocket::response_type answer;

    beast::error_code connect(uint16_t port, const char* from = "127.0.0.1") {
        beast::error_code ec;
        tcp::socket& socket = ws.next_layer();
        socket.open(tcp::v4(), ec);
        if (!ec) socket.bind(tcp::endpoint(asio::ip::make_address(from), 0), ec);
        if (!ec) socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
        if (!ec) ws.handshake(answer, "127.0.0.1", "/ws", ec);
        return ec;
    }
    void send(const std::string& text) { ws.write(asio::buffer(text)); }
    std::string next() {
        beast::flat_buffer b;
        ws.read(b);
        return beast::buffers_to_string(b.data());
    }
};

// The route as served: a real client on loopback reaches the loop through the upgrade, and a
// refused runner is disconnected.
TEST_F(RunnerSocket, TheRouteServesTheLoopOnTheUpgradedConnection) {
    ServedRoute served(dir_.path() / "served", SocketLimits{});
    ASSERT_TRUE(served.state);
    ASSERT_NE(served.port, 0);
    struct Case {
        std::string token;
        std::string answer;
    };
    const Case cases[] = {{kToken, kAccepted}, {"nope", kRefused}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        RawRunner r;
        ASSERT_FALSE(r.connect(served.port));
        r.send(auth(c.token));
        EXPECT_EQ(r.next(), c.answer);
        if (c.answer == kRefused) {
            // The server closes: the next read sees its close frame, and the connection ends
            // without waiting for the runner's answer to it.
            beast::error_code ec;
            beast::flat_buffer b;
            r.ws.read(b, ec);
            EXPECT_TRUE(ec);
            EXPECT_EQ(r.ws.reason().code, websocket::close_code::normal);
        } else {
            r.ws.close(websocket::close_code::normal);
        }
    }
}

// Reads what the server sends on a connection that never writes, so never answers a close frame,
// until the server ends it; "<open>" when it is still open after `limit`.
std::string until_the_end(tcp::socket& socket, std::chrono::milliseconds limit) {
    std::string got;
    const auto deadline = Clock::now() + limit;
    socket.non_blocking(true);
    while (Clock::now() < deadline) {
        char buf[4096];
        beast::error_code ec;
        const size_t n = socket.read_some(asio::buffer(buf), ec);
        if (ec == asio::error::would_block) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (ec) return got;
        got.append(buf, n);
    }
    return got + "<open>";
}

// What a refused runner is sent: the refusal, then a close frame (code 1000), and then the end.
const std::string kRefusedThenClose =
    std::string("\x81") + char(std::strlen(kRefused)) + kRefused + std::string("\x88\x02\x03\xe8");

// The places of those yet to authenticate: a newcomer is never refused for want of one, as a
// runner with the token would then be kept out for as long as others keep the places taken.
// It takes the place of the one that has waited longest, which is refused and let go at once.
// A runner that never shows the token is refused at its window's end, a dashboard that asks for
// another version of the protocol at its upgrade, and their connections are closed as any: each
// client here asked for a long answer and, pipelined behind it, the upgrade, and reads nothing of
// them yet. The connection stays open and counted until the client takes what was sent, then
// closes plainly; or it is reset once the client has taken none of it for the write limit, with
// nothing left in the kernel toward it.
TEST_F(RunnerSocket, ARefusedRunnersOrDashboardsConnectionIsHeldUntilTakenOrReset) {
    struct Case {
        const char* what;
        std::string path;
        const char* version;
        // How what follows the long answer begins, and a text it holds.
        std::string then;
        std::string holds;
    };
    const Case cases[] = {
        {"a runner without the token", "/ws", "13", "HTTP/1.1 101 ", "\"success\":false"},
        {"a dashboard of version 8", "/ws/dashboard", "8", "HTTP/1.1 426 ",
         "Sec-WebSocket-Version"},
    };
    constexpr size_t kEach = 4;
    http::RequestTimeouts request_timeouts;
    request_timeouts.write = std::chrono::seconds(10);
    ServedRoute served(dir_.path() / "served", SocketLimits{}, WebSocketTimeouts{},
                       std::chrono::milliseconds(300), request_timeouts,
                       http::ConnectionShares{.total = std::size(cases) * kEach});
    ASSERT_TRUE(served.state);
    ASSERT_NE(served.port, 0);
    std::vector<std::unique_ptr<tracker_peer::SilentClient>> clients;
    for (const Case& c : cases) {
        const std::string request =
            "GET /long HTTP/1.1\r\nHost: x\r\n\r\nGET " + c.path +
            " HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: " +
            c.version + "\r\n\r\n";
        for (size_t i = 0; i < kEach; ++i) {
            clients.push_back(
                std::make_unique<tracker_peer::SilentClient>(served.port, request, true));
            ASSERT_NE(clients.back()->head.find(" 200 OK\r\n"), std::string::npos) << c.what;
        }
    }
    // Refused, each closing with bytes queued behind the end of its stream.
    for (const auto& client : clients)
        ASSERT_TRUE(client->await_closing(served.port)) << "port " << client->local_port;
    // They still hold their places: a connection past them is let go unanswered.
    auto past = tracker_peer::request(served.port, "GET", "/long", {}, {}, std::chrono::seconds(5));
    EXPECT_TRUE(!past || past->status == 0) << past->status;
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].what);
        // Half take everything, and then see its end, without a reset.
        for (size_t i = 0; i < kEach / 2; ++i) {
            const std::string got = clients[k * kEach + i]->take_all();
            EXPECT_EQ(got.substr(0, ServedRoute::kLong), std::string(ServedRoute::kLong, 'l'));
            EXPECT_TRUE(got.substr(ServedRoute::kLong).starts_with(cases[k].then))
                << got.substr(ServedRoute::kLong, 100);
            EXPECT_NE(got.find(cases[k].holds), std::string::npos);
            EXPECT_TRUE(got.ends_with("<end>")) << got.substr(got.size() - 40);
        }
    }
    // The others, which take nothing, are reset, with nothing left queued toward them.
    for (size_t k = 0; k < std::size(cases); ++k)
        for (size_t i = kEach / 2; i < kEach; ++i)
            EXPECT_TRUE(clients[k * kEach + i]->await_reset_leaving_nothing(served.port))
                << cases[k].what;
}

TEST_F(RunnerSocket, ANewcomerTakesThePlaceOfTheOneThatHasWaitedLongest) {
    SocketLimits limits;
    limits.awaiting_auth = 2;
    ServedRoute served(dir_.path() / "served", limits);
    ASSERT_TRUE(served.state);
    const SocketSlots& waiting = served.state->awaiting_auth;
    RawRunner a, b;
    ASSERT_FALSE(a.connect(served.port));
    ASSERT_FALSE(b.connect(served.port));
    EXPECT_EQ(waiting.in_use(), 2u);
    RawRunner c;
    ASSERT_FALSE(c.connect(served.port));
    EXPECT_EQ(c.answer.result_int(), 101u);
    EXPECT_EQ(waiting.in_use(), 2u);
    // The oldest is told, as when its window ends, and its connection ends though it never
    // answers the close.
    EXPECT_EQ(until_the_end(a.ws.next_layer(), std::chrono::seconds(5)), kRefusedThenClose);
    // An accepted runner gives its place back at once.
    c.send(auth(kToken));
    EXPECT_EQ(c.next(), kAccepted);
    EXPECT_EQ(waiting.in_use(), 1u);
    // So does a refused one, before it is told.
    b.send(auth("wrong"));
    EXPECT_EQ(b.next(), kRefused);
    EXPECT_EQ(waiting.in_use(), 0u);
    // The accepted runner is served as usual.
    c.send(request("heartbeat", "h", "{}"));
    EXPECT_EQ(
        c.next(),
        R"({"type":"response","action":"heartbeat","requestId":"h","success":true,"payload":{"status":"ok"}})");
}

// A flood from one address takes the places of its own sockets, never that of a runner from
// another address, however long the runner takes.
TEST_F(RunnerSocket, AFloodFromOneAddressEvictsOnlyItsOwnSockets) {
    SocketLimits limits;
    limits.awaiting_auth = 4;
    ServedRoute served(dir_.path() / "served", limits);
    ASSERT_TRUE(served.state);
    RawRunner runner;
    ASSERT_FALSE(runner.connect(served.port, "127.0.0.3"));
    std::vector<std::unique_ptr<RawRunner>> flood;
    for (int i = 0; i < 12; ++i) {
        flood.push_back(std::make_unique<RawRunner>());
        ASSERT_FALSE(flood.back()->connect(served.port, "127.0.0.2")) << i;
    }
    // The oldest of the flood went, and those kept are the newest.
    for (int i = 0; i < 12; ++i) {
        const std::string got =
            until_the_end(flood[i]->ws.next_layer(), std::chrono::milliseconds(i < 9 ? 5000 : 200));
        EXPECT_EQ(got, i < 9 ? kRefusedThenClose : std::string("<open>")) << i;
    }
    runner.send(auth(kToken));
    EXPECT_EQ(runner.next(), kAccepted);
}

// A connection whose window ends gives its place back then, and is let go at once: its peer
// neither answering the close nor ending the connection holds nothing past the window.
TEST_F(RunnerSocket, AConnectionWithoutTheTokenIsLetGoWhenItsWindowEnds) {
    // Long beside the moment between the upgrade and the look at the places below, however
    // loaded the machine; the closing handshake's own limit is far beyond what the test waits.
    const auto window = std::chrono::seconds(1);
    ServedRoute served(dir_.path() / "served", SocketLimits{}, WebSocketTimeouts{}, window);
    ASSERT_TRUE(served.state);
    RawRunner silent;
    // Before the connection is asked for: the window, which starts once it is upgraded, cannot
    // end sooner than `window` after this.
    const auto began = Clock::now();
    ASSERT_FALSE(silent.connect(served.port));
    EXPECT_EQ(served.state->awaiting_auth.in_use(), 1u);
    EXPECT_EQ(until_the_end(silent.ws.next_layer(), std::chrono::seconds(30)), kRefusedThenClose);
    EXPECT_GE(Clock::now() - began, window);
    EXPECT_EQ(served.state->awaiting_auth.in_use(), 0u);
}

// However the connection of a registered runner ends, it is let go and the execution it left
// running is canceled: also when the peer holds the connection open after the server failed it.
TEST_F(RunnerSocket, EveryEndingOfARunnersConnectionCancelsWhatItLeftRunning) {
    WebSocketTimeouts quick;
    quick.handshake = std::chrono::milliseconds(300);
    quick.idle = std::chrono::milliseconds(400);
    ServedRoute served(dir_.path() / "served", SocketLimits{}, quick);
    ASSERT_TRUE(served.state);
    // A masked text frame (a zero mask) whose payload is no UTF-8.
    const std::string bad_text("\x81\x82\0\0\0\0\xff\xfe", 8);
    struct Case {
        const char* what;
        std::function<void(RawRunner&)> end;
    };
    const Case cases[] = {
        {"a close frame", [](RawRunner& r) { r.ws.close(websocket::close_code::normal); }},
        {"the connection dropped", [](RawRunner& r) { r.ws.next_layer().close(); }},
        // The server answers with its close frame; the peer neither answers nor lets go.
        {"text that is no UTF-8, the connection held open",
         [&](RawRunner& r) { asio::write(r.ws.next_layer(), asio::buffer(bad_text)); }},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string uid = "x-" + std::to_string(++k);
        RawRunner r;
        ASSERT_FALSE(r.connect(served.port));
        r.send(auth(kToken));
        ASSERT_EQ(r.next(), kAccepted);
        r.send(request("execution.start", "s", R"({"uid":")" + uid + R"(","host":"h"})"));
        ASSERT_EQ(
            r.next(),
            R"({"type":"response","action":"execution.start","requestId":"s","success":true,"payload":{"status":"ok","uid":")" +
                uid + R"("}})");
        ASSERT_EQ(runners(*served.state), "[h/unnamed]");
        ASSERT_EQ(served.status_of(uid), "running");
        c.end(r);
        EXPECT_TRUE(ServedRoute::eventually([&] {
            return runners(*served.state) == "[]" && served.status_of(uid) == "canceled";
        })) << runners(*served.state)
            << " " << served.status_of(uid);
    }
}

// A registered runner that neither reads nor writes for many times the transport's idle limit,
// as one does while it runs a long test, is kept with its execution and served after it.
TEST_F(RunnerSocket, ARunnerSilentForLongKeepsItsConnectionAndItsExecution) {
    WebSocketTimeouts quick;
    quick.idle = std::chrono::milliseconds(200);
    ServedRoute served(dir_.path() / "served", SocketLimits{}, quick);
    ASSERT_TRUE(served.state);
    RawRunner r;
    ASSERT_FALSE(r.connect(served.port));
    r.send(auth(kToken));
    ASSERT_EQ(r.next(), kAccepted);
    r.send(request("execution.start", "s", R"({"uid":"quiet","host":"h"})"));
    ASSERT_EQ(
        r.next(),
        R"({"type":"response","action":"execution.start","requestId":"s","success":true,"payload":{"status":"ok","uid":"quiet"}})");
    // Nothing is read meanwhile, so no ping would be answered.
    std::this_thread::sleep_for(*quick.idle * 10);
    EXPECT_EQ(runners(*served.state), "[h/unnamed]");
    EXPECT_EQ(served.status_of("quiet"), "running");
    r.send(request("heartbeat", "b", R"({"uid":"quiet","cpu":1})"));
    EXPECT_EQ(
        r.next(),
        R"({"type":"response","action":"heartbeat","requestId":"b","success":true,"payload":{"status":"ok"}})");
    r.ws.close(websocket::close_code::normal);
    EXPECT_TRUE(ServedRoute::eventually([&] { return served.status_of("quiet") == "canceled"; }));
}

}  // namespace
}  // namespace tracker
