// Starts the real qvr-tracker binary in a temporary directory and speaks HTTP and WebSocket to
// it, as runners, dashboards and query callers do.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "main/assets.hpp"
#include "main/json.hpp"
#include "tests/drawn_seed.hpp"
#include "tests/main/tracker_peer.hpp"
#include "tests/processor_time.hpp"
#include "tests/source_root.hpp"
#include "tests/test_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tracker::Json;
using tracker_peer::free_port;
using tracker_peer::Process;
using tracker_peer::Reply;
using tracker_peer::request;
using tracker_peer::WsClient;

Process start(const fs::path& dir, const std::vector<std::string>& args,
              const std::vector<std::string>& env = {}, rlim_t nofile = 0, rlim_t nofile_hard = 0) {
    Process p = tracker_peer::start(qvr_test::tracker_binary().c_str(), dir, args, env, nofile,
                                    nofile_hard);
    EXPECT_GT(p.pid, 0);
    return p;
}

std::string drain(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return s;
}

struct Ended {
    int status;
    std::string out, err;
    // The signal that ended it, and whether it had to be stopped (run_at_most); the status is
    // -1 for both.
    int signal = 0;
    bool stopped = false;
};

// Runs the binary to its end (bounded), for the paths that do not serve.
Ended run_to_end(const fs::path& dir, const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {}) {
    Process p = start(dir, args, env);
    std::string out = drain(p.out_fd);
    std::string err = drain(p.err_fd);
    int st = 0;
    ::waitpid(p.pid, &st, 0);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out, err};
}

class Tracker : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = qvr_test::fresh_test_dir("qvr-e2e-"); }
    void TearDown() override {
        for (auto& p : running_) tracker_peer::stop(p);
        fs::remove_all(dir_);
    }
    // Starts a server in the test's folder and waits (bounded) until it answers.
    uint16_t serve(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
        uint16_t port = free_port();
        args.push_back("port=" + std::to_string(port));
        running_.push_back(start(dir_, args, env));
        if (!tracker_peer::wait_until_serving(running_.back(), port))
            ADD_FAILURE() << "the tracker did not start";
        return port;
    }
    fs::path dir_;
    std::vector<Process> running_;
};

TEST_F(Tracker, ServesThePageAndTheThreeScripts) {
    uint16_t port = serve({"token=t", "retention=30"});
    auto page = request(port, "GET", "/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->headers.find("content-type: text/html; charset=utf-8"), std::string::npos);
    EXPECT_EQ(page->body, tracker::assets::get_index(port, 30));
    EXPECT_NE(page->body.find(":" + std::to_string(port) + "`;"), std::string::npos);

    const std::pair<const char*, std::string_view> scripts[] = {
        {"/static/chart.min.js", tracker::assets::chart_js()},
        {"/static/tailwind.min.js", tracker::assets::tailwind_js()},
        {"/static/qrcode.min.js", tracker::assets::qrcode_js()},
    };
    for (const auto& [path, body] : scripts) {
        auto r = request(port, "GET", path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 200);
        EXPECT_NE(r->headers.find("content-type: application/javascript"), std::string::npos);
        EXPECT_EQ(r->body, body) << path;
    }
    auto nope = request(port, "GET", "/nope");
    ASSERT_TRUE(nope);
    EXPECT_EQ(nope->status, 404);
    EXPECT_EQ(nope->body, "");
    auto head = request(port, "HEAD", "/static/qrcode.min.js");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->body, "");
    EXPECT_NE(head->headers.find("Content-Length: " +
                                 std::to_string(tracker::assets::qrcode_js().size())),
              std::string::npos);
}

TEST_F(Tracker, TokenFromDotenvAndNoOutputOnANormalStart) {
    std::ofstream(dir_ / ".env") << "MASTER_TOKEN=from-dotenv\n";
    fs::permissions(dir_ / ".env", fs::perms::owner_read | fs::perms::owner_write);
    uint16_t port = serve({});
    auto r = request(port, "GET", "/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

TEST_F(Tracker, ADotenvOthersCanWriteIsIgnoredWithAWarning) {
    std::ofstream(dir_ / ".env") << "MASTER_TOKEN=planted\n";
    fs::permissions(dir_ / ".env",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write);
    Ended e = run_to_end(dir_, {});
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err, "Ignoring .env: File access denied: " + (dir_ / ".env").string() +
                         " can be written by other users than its owner\n"
                         "Error: missing token (use token=xxx or MASTER_TOKEN env var)\n");
}

// Reads what `fd` holds until it contains `want` or `tries` reads have passed.
std::string read_until(int fd, const std::string& want, int tries = 2400) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string s;
    char buf[4096];
    for (int i = 0; i < tries && s.find(want) == std::string::npos; ++i) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            s.append(buf, static_cast<size_t>(n));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return s;
}

int connect_to(uint16_t port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return s;
}

TEST_F(Tracker, OutOfDescriptorsIsReportedOnceAndServingResumes) {
    uint16_t port = free_port();
    // Its share of connections is half of the limit, 32: with 40 files it inherited open, the
    // connections take the last descriptors before they reach their share.
    running_.push_back(tracker_peer::start(qvr_test::tracker_binary().c_str(), dir_,
                                           {"token=t", "port=" + std::to_string(port)}, {}, 64, 0,
                                           40));
    Process& p = running_.back();
    ASSERT_TRUE(tracker_peer::wait_until_serving(running_.back(), port));
    // Idle connections take every descriptor the tracker may hold; the rest wait in the queue.
    std::vector<int> idle;
    for (int i = 0; i < 48; ++i) idle.push_back(connect_to(port));
    const std::string line =
        "Accepting connections failed: Too many open files; retrying every 100 ms\n";
    std::string err = read_until(p.err_fd, line);
    EXPECT_EQ(err, line);
    for (int s : idle) ::close(s);
    auto r = request(port, "GET", "/nope");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    // One report for the whole episode.
    EXPECT_EQ(err + read_until(p.err_fd, "\n", 1), line);
}

// Asks for a WebSocket upgrade of `path` on a connection of its own and gives the status of
// the answer, 0 when none came within a few seconds. The connection stays open in `fd`.
int upgrade_status(uint16_t port, const std::string& path, int& fd) {
    fd = connect_to(port);
    timeval tv{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string req = "GET " + path +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
                            "Upgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                            "Sec-WebSocket-Version: 13\r\n\r\n";
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size()))
        return 0;
    std::string head;
    char c;
    while (head.find("\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
    if (head.size() < 12 || !head.starts_with("HTTP/1.1 ")) return 0;
    return std::stoi(head.substr(9, 3));
}

// The hard limit the tracker is started with, below this process's own; 0 when that is too low.
rlim_t hard_descriptor_limit(rlim_t wanted) {
    rlimit own{};
    if (::getrlimit(RLIMIT_NOFILE, &own) != 0 || own.rlim_max < wanted) return 0;
    return wanted;
}

TEST_F(Tracker, TheTrackerTakesEveryDescriptorItsHardLimitAllows) {
    const rlim_t hard = hard_descriptor_limit(1024);
    if (hard == 0) GTEST_SKIP() << "the hard descriptor limit is below 1,024";
    uint16_t port = free_port();
    // The soft limit alone would take 16 dashboards (an eighth of it), the hard one 128.
    running_.push_back(start(dir_, {"token=t", "port=" + std::to_string(port)}, {}, 128, hard));
    ASSERT_TRUE(tracker_peer::wait_until_serving(running_.back(), port));
    std::vector<int> open;
    for (int i = 0; i < 100; ++i) {
        int fd = -1;
        int status = upgrade_status(port, "/ws/dashboard", fd);
        open.push_back(fd);
        ASSERT_EQ(status, 101) << "dashboard " << i;
    }
    for (int fd : open) ::close(fd);
}

TEST_F(Tracker, DashboardsTakeOnlyTheirShareOfDescriptors) {
    uint16_t port = free_port();
    // Half of these for connections, a quarter of those for dashboards; the rest stays for the
    // engine, runners and requests.
    running_.push_back(start(dir_, {"token=t", "port=" + std::to_string(port)}, {}, 128));
    ASSERT_TRUE(tracker_peer::wait_until_serving(running_.back(), port));
    std::vector<int> dashboards;
    int refused = 0;
    for (int i = 0; i < 32; ++i) {
        int fd = -1;
        int status = upgrade_status(port, "/ws/dashboard", fd);
        if (status == 101) {
            dashboards.push_back(fd);
            continue;
        }
        EXPECT_EQ(status, 503) << "dashboard " << i;
        ++refused;
        ::close(fd);
    }
    EXPECT_EQ(dashboards.size(), 16u);
    EXPECT_EQ(refused, 16);
    // Refused before the upgrade, with the reason.
    auto over = request(port, "GET", "/ws/dashboard");
    ASSERT_TRUE(over);
    EXPECT_EQ(over->status, 503);
    EXPECT_EQ(over->body, "Too many dashboards are connected; try again later");
    // Requests and runners are still served.
    auto status = request(port, "GET", "/status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);
    {
        WsClient runner;
        ASSERT_TRUE(runner.connect(port, "/ws"));
        ASSERT_TRUE(runner.send(R"({"type":"auth","token":"t"})"));
        EXPECT_EQ(runner.read().data, R"({"type":"auth_response","success":true,"refresh":10})");
    }
    // A dashboard that leaves gives its place back.
    ::close(dashboards.back());
    dashboards.pop_back();
    int status_after = 0;
    for (int i = 0; i < 1500 && status_after != 101; ++i) {
        int fd = -1;
        status_after = upgrade_status(port, "/ws/dashboard", fd);
        if (status_after == 101)
            dashboards.push_back(fd);
        else
            ::close(fd);
        if (status_after != 101) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(status_after, 101);
    for (int fd : dashboards) ::close(fd);
}

TEST_F(Tracker, EndingPaths) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        std::string out_prefix;
        std::string err;
    };
    const Case cases[] = {
        {{}, {}, 1, "", "Error: missing token (use token=xxx or MASTER_TOKEN env var)\n"},
        {{"token="},
         {"MASTER_TOKEN=env"},
         1,
         "",
         "Error: missing token (use token=xxx or MASTER_TOKEN env var)\n"},
        {{"port=1", "help"},
         {},
         0,
         "QVR Tracker - Real-time dashboard for QVR test executions\n",
         ""},
        {{"help", "install"},
         {},
         0,
         "QVR Tracker - Real-time dashboard for QVR test executions\n",
         ""},
        {{"-h"}, {}, 0, "QVR Tracker", ""},
        {{"--help"}, {}, 0, "QVR Tracker", ""},
        {{"install"}, {}, 1, "", "Error: token=xxx required for installation\n"},
    };
    for (const auto& c : cases) {
        Ended e = run_to_end(dir_, c.args, c.env);
        EXPECT_EQ(e.status, c.status);
        EXPECT_EQ(e.out.substr(0, c.out_prefix.size()), c.out_prefix);
        EXPECT_EQ(e.err, c.err);
    }
    EXPECT_FALSE(fs::exists(dir_ / "qvr_storage")) << "no storage is touched on these paths";
}

TEST_F(Tracker, AStoreThatCannotOpenStopsWithTheErrorsDump) {
    // A file where the storage directory belongs.
    std::ofstream(dir_ / "qvr_storage") << "not a directory";
    Ended e = run_to_end(dir_, {"token=t"});
    EXPECT_EQ(e.status, 1);
    EXPECT_TRUE(e.err.starts_with("Erreur RocksDB: Db(")) << e.err;
    EXPECT_TRUE(e.err.ends_with(")\n")) << e.err;
    EXPECT_EQ(std::count(e.err.begin(), e.err.end(), '\n'), 1) << e.err;
}

TEST_F(Tracker, ASecondServerOnATakenPortStopsAtOnce) {
    uint16_t port = serve({"token=t"});
    // Another working directory: the engine opens, and locks its storage, before the listener.
    fs::path elsewhere = dir_ / "second";
    fs::create_directories(elsewhere);
    Ended e = run_to_end(elsewhere, {"token=t", "port=" + std::to_string(port)});
    EXPECT_NE(e.status, 0);
    EXPECT_NE(e.err.find("Address already in use"), std::string::npos) << e.err;
}

// ---- Runners, dashboards and query callers -------------------------------------------------

// The JSON of `text`, or null (with a failure) when it is none.
Json parse(std::string_view text) {
    Json j = Json::parse(text, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << text;
    return j.is_discarded() ? Json() : j;
}

// `actual` with each value that the server makes up replaced by the placeholder that
// `expected` holds at the same place, once the value has the right shape: "<time>" an RFC 3339
// UTC time, "<duration>" a float of seconds. Everything else is left for an exact comparison.
Json settle(const Json& actual, const Json& expected) {
    static const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?Z)");
    if (expected.is_string() && actual.is_string()) {
        if (expected == "<time>" && std::regex_match(actual.get<std::string>(), rfc3339))
            return expected;
    }
    if (expected == "<duration>" && actual.is_number_float() && actual.get<double>() >= 0 &&
        actual.get<double>() < 3600)
        return expected;
    Json out = actual;
    if (actual.is_object() && expected.is_object()) {
        for (auto& [k, v] : out.items())
            if (expected.contains(k)) v = settle(actual[k], expected[k]);
    } else if (actual.is_array() && expected.is_array()) {
        for (size_t i = 0; i < out.size() && i < expected.size(); ++i)
            out[i] = settle(actual[i], expected[i]);
    }
    return out;
}

#define EXPECT_JSON(actual, expected)                                              \
    do {                                                                           \
        const Json expected_json_ = (expected);                                    \
        EXPECT_EQ(settle((actual), expected_json_).dump(), expected_json_.dump()); \
    } while (0)

// A runner on "/ws".
class Runner {
  public:
    explicit Runner(uint16_t port) { EXPECT_TRUE(ws.connect(port, "/ws")); }

    // The text of the next message, "<closed>" or "<timeout>".
    std::string next(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        WsClient::Read r = ws.read(limit);
        if (r.got == WsClient::Got::Closed) return "<closed>";
        if (r.got == WsClient::Got::Timeout) return "<timeout>";
        return r.data;
    }
    std::string auth(const std::string& token) {
        ws.send(Json{{"type", "auth"}, {"token", token}}.dump());
        return next();
    }
    // Sends a request and returns the response message, checked to answer it.
    Json call(const std::string& action, const Json& payload) {
        const std::string id = "req-" + std::to_string(++requests_);
        ws.send(
            Json{{"type", "request"}, {"action", action}, {"requestId", id}, {"payload", payload}}
                .dump());
        Json m = parse(next());
        if (!m.is_object()) return Json::object();
        EXPECT_EQ(m.value("type", ""), "response") << m.dump();
        EXPECT_EQ(m.value("action", ""), action);
        EXPECT_EQ(m.value("requestId", ""), id);
        return m;
    }
    // The payload of a successful response.
    Json ok(const std::string& action, const Json& payload) {
        Json m = call(action, payload);
        EXPECT_EQ(m.value("success", false), true) << m.dump();
        return m.value("payload", Json());
    }

    WsClient ws;

  private:
    int requests_ = 0;
};

// A dashboard on "/ws/dashboard".
class Dashboard {
  public:
    explicit Dashboard(uint16_t port) { EXPECT_TRUE(ws.connect(port, "/ws/dashboard")); }
    // The snapshot of the next push.
    Json next() {
        WsClient::Read r = ws.read(std::chrono::seconds(10));
        EXPECT_EQ(r.got, WsClient::Got::Message) << "no push came";
        if (r.got != WsClient::Got::Message) return Json();
        Json m = parse(r.data);
        if (!m.is_object()) return Json();
        EXPECT_EQ(m.value("type", ""), "push") << r.data;
        EXPECT_EQ(m.value("action", ""), "status.update") << r.data;
        return m.value("payload", Json());
    }
    WsClient ws;
};

const std::string kToken = "s3cret-T0ken";
const std::string kBearer = "Authorization: Bearer " + kToken;
// The answer to the right token under the default heartbeat interval.
const std::string kWelcome = R"({"type":"auth_response","success":true,"refresh":10})";

Reply query(uint16_t port, const std::string& text,
            const std::vector<std::string>& headers = {kBearer}) {
    auto r = request(port, "POST", "/query", headers, text);
    EXPECT_TRUE(r) << text;
    return r.value_or(Reply{});
}

// The uids of every test in the order of their generated ids, the order the snapshot lists
// them in.
std::vector<std::string> tests_in_id_order(uint16_t port) {
    std::vector<std::string> uids;
    for (const auto& t : parse(query(port, "SELECT * FROM test ORDER BY id ASC").body))
        uids.push_back(t.value("uid", ""));
    return uids;
}

// Puts the tests of every suite of an expected `snapshot` in the order of `uids`.
Json arrange_tests(Json snapshot, const std::vector<std::string>& uids) {
    auto rank = [&](const Json& t) {
        return std::find(uids.begin(), uids.end(), t.value("uid", "")) - uids.begin();
    };
    for (auto& e : snapshot["executions"])
        for (auto& s : e["detailed_suites"])
            std::stable_sort(s["tests"].begin(), s["tests"].end(),
                             [&](const Json& a, const Json& b) { return rank(a) < rank(b); });
    return snapshot;
}

Json suite_json(const std::string& uid, const std::string& exec_uid, const std::string& name,
                const std::string& status, Json duration) {
    return Json{
        {"uid", uid},          {"exec_uid", exec_uid}, {"name", name},          {"status", status},
        {"started", "<time>"}, {"duration", duration}, {"tests", Json::array()}};
}

Json test_json(const std::string& uid, const std::string& suite_uid, const std::string& name,
               const std::string& package, const std::string& status, int64_t actions,
               Json duration) {
    return Json{{"uid", uid},         {"suite_uid", suite_uid}, {"name", name},
                {"package", package}, {"status", status},       {"started", "<time>"},
                {"actions", actions}, {"duration", duration}};
}

Json status_payload(uint16_t port) {
    auto r = request(port, "GET", "/status");
    EXPECT_TRUE(r);
    if (!r) return {};
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->headers.find("content-type: application/json"), std::string::npos) << r->headers;
    return parse(r->body);
}

TEST_F(Tracker, ARunnersWholeExecutionReachesTheDashboardAfterEveryChange) {
    uint16_t port = serve({"token=" + kToken, "refresh=7"});
    Dashboard dash(port);
    EXPECT_EQ(
        dash.ws.read().data,
        R"({"type":"push","action":"status.update","payload":{"executions":[],"connected_clients":[]}})");

    Runner runner(port);
    // A request before the token is dropped without a reply; the token still counts after it.
    runner.ws.send(
        R"({"type":"request","action":"execution.start","requestId":"early","payload":{}})");
    EXPECT_EQ(runner.auth(kToken), R"({"type":"auth_response","success":true,"refresh":7})");
    Json clients = parse(R"([{"host":"unknown","exec_name":null}])");
    EXPECT_JSON(dash.next(), (Json{{"executions", Json::array()}, {"connected_clients", clients}}));

    // The model of what the dashboard must show; each step changes it, then checks the reply
    // and the snapshot pushed after it.
    Json exec = parse(R"({"uid":"e-1","uuid":"3f2a","host":"ci-7","name":"nightly",
        "project_id":"qvr","suites":"alpha, beta","comment":"first run","started":"<time>",
        "duration":0.0,"status":"running","cpu":0.0,"mem_used":0,"mem_total":0,"disk_used":0,
        "disk_total":0,"detailed_suites":[]})");
    Json& suites = exec["detailed_suites"];
    Json last;
    auto step = [&](const std::string& action, const std::string& payload,
                    const std::string& reply) {
        SCOPED_TRACE(action + " " + payload);
        Json got = runner.call(action, parse(payload));
        EXPECT_EQ(got.dump(), R"({"type":"response","action":")" + action + R"(","requestId":")" +
                                  got.value("requestId", "") + R"(","success":true,"payload":)" +
                                  reply + "}");
        const auto order = tests_in_id_order(port);
        last = dash.next();
        EXPECT_JSON(last, arrange_tests(Json{{"executions", Json::array({exec})},
                                             {"connected_clients", clients}},
                                        order));
    };

    clients = parse(R"([{"host":"ci-7","exec_name":"nightly"}])");
    step("execution.start",
         R"({"uid":"e-1","uuid":"3f2a","host":"ci-7","name":"nightly","project_id":"qvr",
             "suites":"alpha, beta","comment":"first run"})",
         R"({"status":"ok","uid":"e-1"})");

    exec.update(parse(R"({"cpu":12.5,"mem_used":1024,"mem_total":4096,"disk_used":10,
                          "disk_total":100})"));
    step("heartbeat",
         R"({"uid":"e-1","cpu":12.5,"mem_used":1024,"mem_total":4096,"disk_used":10,
             "disk_total":100})",
         R"({"status":"ok"})");

    suites.push_back(suite_json("s-1", "e-1", "alpha", "running", 0.0));
    step("suite.start", R"({"uid":"s-1","exec_uid":"e-1","name":"alpha"})",
         R"({"status":"ok","uid":"s-1"})");

    // A test of suite `at` from its start to its end: two steps.
    auto run_test = [&](size_t at, const std::string& uid, const std::string& name,
                        const std::string& package, const std::string& status, int64_t actions) {
        Json& tests = suites[at]["tests"];
        const std::string suite_uid = suites[at]["uid"];
        tests.push_back(test_json(uid, suite_uid, name, package, "running", 0, 0.0));
        step("test.start",
             Json{{"uid", uid}, {"suite_uid", suite_uid}, {"name", name}, {"package", package}}
                 .dump(),
             Json{{"status", "ok"}, {"uid", uid}}.dump());
        tests.back().update(
            Json{{"status", status}, {"actions", actions}, {"duration", "<duration>"}});
        Json end{{"uid", uid}, {"status", status}};
        // Without `actions` the count is 0.
        if (actions != 0) end["actions"] = actions;
        step("test.end", end.dump(), R"({"status":"ok"})");
    };
    run_test(0, "t-1", "auth.Login", "Web", "passed", 3);
    run_test(0, "t-2", "auth.Logout", "Web", "failed", 1);

    suites[0].update(parse(R"({"status":"complete","duration":"<duration>"})"));
    step("suite.end", R"({"uid":"s-1"})", R"({"status":"ok"})");

    suites.push_back(suite_json("s-2", "e-1", "beta", "running", 0.0));
    step("suite.start", R"({"uid":"s-2","exec_uid":"e-1","name":"beta"})",
         R"({"status":"ok","uid":"s-2"})");
    run_test(1, "t-3", "cart.Empty", "Shop", "skipped", 0);

    // The end closes the suite left running; the runner stays listed without an execution.
    const double s1_duration = last["executions"][0]["detailed_suites"][0]["duration"];
    suites[0]["duration"] = s1_duration;
    suites[1].update(parse(R"({"status":"complete","duration":"<duration>"})"));
    exec.update(parse(R"({"status":"complete","duration":"<duration>"})"));
    clients = parse(R"([{"host":"ci-7","exec_name":null}])");
    step("execution.end", R"({"uid":"e-1"})", R"({"status":"ok"})");

    // A closed execution declines what comes late, and the snapshot still follows each request.
    step("execution.end", R"({"uid":"e-1"})",
         R"({"status":"ignored","reason":"execution already complete or not found"})");
    step("test.end", R"({"uid":"t-3","status":"passed"})",
         R"({"status":"ignored","reason":"execution complete"})");
    step("suite.start", R"({"uid":"s-3","exec_uid":"e-1","name":"late"})",
         R"({"status":"ignored","reason":"execution already complete or canceled"})");
    step("suite.end", R"({"uid":"s-none"})", R"({"status":"ignored","reason":"suite not found"})");

    Json unknown = runner.call("Heartbeat", parse(R"({"uid":"e-1"})"));
    EXPECT_EQ(unknown.dump(),
              R"({"type":"response","action":"Heartbeat","requestId":")" +
                  unknown.value("requestId", "") +
                  R"(","success":false,"payload":{"error":"Unknown action: Heartbeat"}})");
    EXPECT_EQ(dash.next().dump(), last.dump());

    // The whole final state, spelled out.
    const Json final_state = parse(R"({"executions":[{"uid":"e-1","uuid":"3f2a","host":"ci-7",
        "name":"nightly","project_id":"qvr","suites":"alpha, beta","comment":"first run",
        "started":"<time>","duration":"<duration>","status":"complete","cpu":12.5,
        "mem_used":1024,"mem_total":4096,"disk_used":10,"disk_total":100,"detailed_suites":[
          {"uid":"s-1","exec_uid":"e-1","name":"alpha","status":"complete","started":"<time>",
           "duration":"<duration>","tests":[
             {"uid":"t-1","suite_uid":"s-1","name":"auth.Login","package":"Web",
              "status":"passed","started":"<time>","actions":3,"duration":"<duration>"},
             {"uid":"t-2","suite_uid":"s-1","name":"auth.Logout","package":"Web",
              "status":"failed","started":"<time>","actions":1,"duration":"<duration>"}]},
          {"uid":"s-2","exec_uid":"e-1","name":"beta","status":"complete","started":"<time>",
           "duration":"<duration>","tests":[
             {"uid":"t-3","suite_uid":"s-2","name":"cart.Empty","package":"Shop",
              "status":"skipped","started":"<time>","actions":0,"duration":"<duration>"}]}]}],
        "connected_clients":[{"host":"ci-7","exec_name":null}]})");
    const auto order = tests_in_id_order(port);
    EXPECT_JSON(last, arrange_tests(final_state, order));
    EXPECT_EQ(status_payload(port).dump(), last.dump());
    EXPECT_EQ(order.size(), 3u);

    auto stats = request(port, "GET", "/api/stats", {kBearer});
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->status, 200);
    EXPECT_EQ(stats->body, last["executions"].dump());
    for (const std::string& bad : std::vector<std::string>{
             "Authorization: bearer " + kToken, "Authorization: Bearer" + kToken,
             "Authorization: Basic " + kToken, kBearer + " ", kBearer + "\t", kBearer + "\x7f"}) {
        auto refused = request(port, "GET", "/api/stats", {bad});
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 401) << bad;
        EXPECT_EQ(refused->body, "") << bad;
    }

    // Leaving after a normal end cancels nothing; the runner is no longer listed.
    runner.ws.close();
    Json gone = dash.next();
    last["connected_clients"] = Json::array();
    EXPECT_EQ(gone.dump(), last.dump());
}

TEST_F(Tracker, ARunnerThatVanishesMidRunHasItsExecutionCanceled) {
    uint16_t port = serve({"token=" + kToken});
    Dashboard dash(port);
    dash.next();
    Runner runner(port);
    ASSERT_EQ(runner.auth(kToken), kWelcome);
    dash.next();
    const std::pair<const char*, const char*> script[] = {
        {"execution.start", R"({"uid":"c-1","host":"h","name":"n","suites":"a,b"})"},
        {"suite.start", R"({"uid":"c-a","exec_uid":"c-1","name":"a"})"},
        {"test.start", R"({"uid":"c-a1","suite_uid":"c-a","name":"x.Left","package":"P"})"},
        // A suite that ended keeps its status, but its running test is still canceled.
        {"suite.end", R"({"uid":"c-a"})"},
        {"suite.start", R"({"uid":"c-b","exec_uid":"c-1","name":"b"})"},
        {"test.start", R"({"uid":"c-b1","suite_uid":"c-b","name":"x.Done","package":"P"})"},
        {"test.end", R"({"uid":"c-b1","status":"passed","actions":2})"},
        {"test.start", R"({"uid":"c-b2","suite_uid":"c-b","name":"x.Open","package":"P"})"},
    };
    Json before;
    for (const auto& [action, payload] : script) {
        runner.ok(action, parse(payload));
        before = dash.next();
    }
    runner.ws.drop();
    Json after = dash.next();

    // What had ended keeps its values; what ran is closed now.
    Json expected = before;
    expected["connected_clients"] = Json::array();
    Json& e = expected["executions"][0];
    e.update(parse(R"({"status":"canceled","duration":"<duration>"})"));
    for (auto& s : e["detailed_suites"]) {
        if (s["status"] == "running")
            s.update(parse(R"({"status":"complete","duration":"<duration>"})"));
        for (auto& t : s["tests"])
            if (t["status"] == "running")
                t.update(parse(R"({"status":"canceled","duration":"<duration>"})"));
    }
    ASSERT_EQ(before["executions"][0]["detailed_suites"].size(), 2u);
    EXPECT_EQ(before["executions"][0]["detailed_suites"][0]["status"], "complete");
    EXPECT_EQ(before["executions"][0]["detailed_suites"][1]["tests"].size(), 2u);
    EXPECT_JSON(after, expected);
    EXPECT_EQ(status_payload(port).dump(), after.dump());
}

// What the server still sends on `fd` until it ends the connection, "<open>" after it when the
// connection is still open after `limit`.
std::string rest_of(int fd, std::chrono::milliseconds limit) {
    timeval tv{0, 50'000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string got;
    const auto until = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    while (std::chrono::steady_clock::now() < until) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return got;
        if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    return got + "<open>";
}

// What the server answers `request`, sent whole on a fresh connection, until it ends it (as
// `rest_of`).
std::string answer_to(uint16_t port, const std::string& request) {
    const int fd = connect_to(port);
    const ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    EXPECT_EQ(sent, static_cast<ssize_t>(request.size()));
    const std::string answer = rest_of(fd, std::chrono::seconds(5));
    ::close(fd);
    return answer;
}

// Upgrades that never present the token cannot keep a runner out: past the places for those
// waiting (256), each newcomer takes the place of the one that has waited longest, which is
// refused and let go at once, though it never answers the close.
TEST_F(Tracker, UpgradesThatNeverAuthenticateCannotKeepARunnerOut) {
    uint16_t port = serve({"token=" + kToken});
    constexpr int kIdle = 300;
    std::vector<int> idle;
    for (int i = 0; i < kIdle; ++i) {
        int fd = -1;
        const int status = upgrade_status(port, "/ws", fd);
        idle.push_back(fd);
        ASSERT_EQ(status, 101) << "upgrade " << i;
    }
    Runner runner(port);
    EXPECT_EQ(runner.auth(kToken), kWelcome);
    // With the runner, kIdle + 1 - 256 of them made room: the oldest.
    const int evicted = kIdle + 1 - 256;
    for (int i : {0, evicted - 1}) {
        const std::string rest = rest_of(idle[i], std::chrono::seconds(5));
        EXPECT_NE(rest.find(R"({"type":"auth_response","success":false})"), std::string::npos) << i;
        EXPECT_FALSE(rest.ends_with("<open>")) << i;
    }
    EXPECT_TRUE(rest_of(idle[evicted], std::chrono::milliseconds(300)).ends_with("<open>"));
    EXPECT_EQ(runner.ok("heartbeat", Json::object()).dump(), R"({"status":"ok"})");
    for (int fd : idle) ::close(fd);
}

// The folder of one shared tracker, for the tests whose rows do not meet.
class SharedTracker : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("qvr-e2e-shared-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        port_ = free_port();
        process_ = start(dir_, {"token=" + kToken, "port=" + std::to_string(port_)});
        if (!tracker_peer::wait_until_serving(process_, port_))
            ADD_FAILURE() << "the tracker did not start";
    }
    static void TearDownTestSuite() {
        tracker_peer::stop(process_);
        fs::remove_all(dir_);
    }
    static uint16_t port() { return port_; }

  private:
    static inline fs::path dir_;
    static inline uint16_t port_ = 0;
    static inline Process process_;
};

TEST_F(SharedTracker, ADashboardOnlyListensAndAnswersPings) {
    Dashboard dash(port());
    dash.next();
    // What a dashboard sends is not answered and does not end its connection.
    ASSERT_TRUE(
        dash.ws.send(R"({"type":"request","action":"heartbeat","requestId":"d","payload":{}})"));
    ASSERT_TRUE(dash.ws.send("binary", false));
    EXPECT_EQ(dash.ws.ping("are you there"), "are you there");
    // The next push is the one the next change makes.
    Runner runner(port());
    ASSERT_EQ(runner.auth(kToken), kWelcome);
    Json seen = dash.next();
    EXPECT_TRUE(seen.is_object() && seen.contains("connected_clients")) << seen.dump();
}

// Nothing long is taken from a dashboard: such a message ends its connection unread.
TEST_F(SharedTracker, ALongMessageFromADashboardEndsItsConnection) {
    Dashboard dash(port());
    dash.next();
    dash.ws.send(std::string(size_t{1} << 20, 'd'));
    // Pushes that other connections caused may still come first.
    WsClient::Read r = dash.ws.read(std::chrono::seconds(5));
    for (int pushes = 0; r.got == WsClient::Got::Message && pushes < 50; ++pushes)
        r = dash.ws.read(std::chrono::seconds(5));
    EXPECT_EQ(r.got, WsClient::Got::Closed);
    // Other dashboards are served as before.
    Dashboard other(port());
    EXPECT_TRUE(other.next().is_object());
}

TEST_F(SharedTracker, QueryAnswersByTheWordsOfItsText) {
    struct Case {
        std::string text;
        std::vector<std::string> headers;
        int status;
        std::string body;
    };
    const std::string info =
        R"({"info":"Query executed. Use execution/suite/test tables for results."})";
    const Case cases[] = {
        // Without the exact bearer token nothing runs: the row below is never created.
        {"CREATE suite CONTENT { uid: 'q-x', exec_uid: 'q-e', name: 'n', status: 's', "
         "started: d'2026-01-02T03:04:05Z', duration: 1.0 }",
         {},
         401,
         ""},
        // Nothing is trimmed from the value, and a byte outside visible ASCII refuses it too.
        {"CREATE suite CONTENT { uid: 'q-x', exec_uid: 'q-e', name: 'n', status: 's', "
         "started: d'2026-01-02T03:04:05Z', duration: 1.0 }",
         {kBearer + " "},
         401,
         ""},
        {"CREATE suite CONTENT { uid: 'q-x', exec_uid: 'q-e', name: 'n', status: 's', "
         "started: d'2026-01-02T03:04:05Z', duration: 1.0 }",
         {kBearer + "\x7f"},
         401,
         ""},
        {"SELECT * FROM suite", {"Authorization: bearer " + kToken}, 401, ""},
        {"SELECT * FROM suite", {"Authorization: Bearer  " + kToken}, 401, ""},
        {"SELECT * FROM suite", {"Authorization: Bearer " + kToken + "x"}, 401, ""},
        {"SELECT * FROM suite WHERE uid = 'q-x'", {kBearer}, 200, "[]"},
        // Rows come back in the record's own form, whatever the statement.
        {"CREATE suite CONTENT { uid: 'q-s', exec_uid: 'q-e', name: 'n', status: 'complete', "
         "started: d'2026-01-02T03:04:05.125Z', duration: 2.5 }",
         {kBearer},
         200,
         R"([{"uid":"q-s","exec_uid":"q-e","name":"n","status":"complete","started":"2026-01-02T03:04:05.125Z","duration":2.5}])"},
        // The text names "suite" (in `suite_uid`) before "test": the test row reads as no suite.
        {"CREATE test CONTENT { uid: 'q-t', suite_uid: 'q-s', name: 'a.B', package: 'p', "
         "status: 'passed', started: d'2026-01-02T03:04:06Z', actions: -2 }",
         {kBearer},
         200,
         "[]"},
        {"SELECT * FROM test WHERE suite_uid = 'q-s'", {kBearer}, 200, "[]"},
        {"SELECT * FROM test WHERE uid = 'q-t'",
         {kBearer},
         200,
         R"([{"uid":"q-t","suite_uid":"q-s","name":"a.B","package":"p","status":"passed","started":"2026-01-02T03:04:06Z","actions":-2,"duration":0.0}])"},
        // Only the first statement's rows are answered.
        {"SELECT * FROM suite WHERE uid = 'q-s'; SELECT * FROM test",
         {kBearer},
         200,
         R"([{"uid":"q-s","exec_uid":"q-e","name":"n","status":"complete","started":"2026-01-02T03:04:05.125Z","duration":2.5}])"},
        // A statement that fails inside a query that runs is answered as a failed query is.
        {"THROW 'no execution here'",
         {kBearer},
         200,
         R"({"error":"An error occurred: no execution here"})"},
        {"THROW 'nothing to see'",
         {kBearer},
         200,
         R"({"error":"An error occurred: nothing to see"})"},
        {"RETURN 1", {kBearer}, 200, info},
        // A text that does not parse runs nothing and is answered with the parser's message.
        {"SELECT * FROM",
         {kBearer},
         200,
         R"({"error":"Parse error: Unexpected end of file, expected an expression\n --> [1:13]\n  |\n1 | SELECT * FROM\n  |             ^ \n"})"},
    };
    for (const auto& c : cases) {
        Reply r = query(port(), c.text, c.headers);
        EXPECT_EQ(r.status, c.status) << c.text;
        EXPECT_EQ(r.body, c.body) << c.text;
        if (c.status == 200) {
            EXPECT_NE(r.headers.find("content-type: application/json"), std::string::npos)
                << r.headers;
        }
    }
}

TEST_F(SharedTracker, QueryRefusesBodiesItCannotTake) {
    Reply bad_utf8 = query(port(), "SELECT \xff\xfe FROM execution");
    EXPECT_EQ(bad_utf8.status, 400);
    EXPECT_TRUE(bad_utf8.body.starts_with("Request body didn't contain valid UTF-8: "))
        << bad_utf8.body;
    // Without the token the body is never read, whatever it holds.
    EXPECT_EQ(query(port(), "SELECT \xff\xfe FROM execution", {}).status, 401);
    Reply big = query(port(), "RETURN '" + std::string(2'097'153 - 9, 'x') + "'", {kBearer});
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(big.body, "Failed to buffer the request body: length limit exceeded");
    // At the limit the text runs.
    Reply at_limit = query(port(), "RETURN '" + std::string(2'097'152 - 9, 'x') + "'", {kBearer});
    EXPECT_EQ(at_limit.status, 200);
}

// A caller that waits for 100 (Continue) before it sends a large body, as curl does past a
// megabyte, gets it at once when the header is accepted, and the final answer at once when it
// is not: the body is then never sent.
TEST_F(SharedTracker, ExpectContinueIsAnsweredAsSoonAsTheHeaderIsJudged) {
    const std::string text = "RETURN 1; -- " + std::string(1'500'000, 'x');
    const auto head = [](const std::string& fields, size_t length) {
        return "POST /query HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n" + fields +
               "Content-Length: " + std::to_string(length) + "\r\n\r\n";
    };
    tracker_peer::RawConnection accepted(port());
    ASSERT_TRUE(accepted.send(head(kBearer + "\r\n", text.size())));
    EXPECT_EQ(accepted.read_until("\r\n\r\n", std::chrono::seconds(10)),
              "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(accepted.send(text));
    const std::string info =
        R"({"info":"Query executed. Use execution/suite/test tables for results."})";
    EXPECT_TRUE(
        accepted.read_until(info, std::chrono::seconds(30)).starts_with("HTTP/1.1 200 OK\r\n"));

    struct Refused {
        const char* what;
        std::string head;
        std::string status;
    };
    const Refused refused[] = {
        {"no token", head("", text.size()), "401 Unauthorized"},
        {"a wrong token", head(kBearer + "x\r\n", text.size()), "401 Unauthorized"},
        {"a length past the limit", head(kBearer + "\r\n", 2'097'153), "413 Payload Too Large"},
    };
    for (const Refused& c : refused) {
        tracker_peer::RawConnection client(port());
        ASSERT_TRUE(client.send(c.head));
        const std::string got = client.rest(std::chrono::seconds(10));
        EXPECT_TRUE(got.starts_with("HTTP/1.1 " + c.status + "\r\n")) << c.what << ": " << got;
        EXPECT_EQ(got.find("100 Continue"), std::string::npos) << c.what;
        EXPECT_FALSE(got.ends_with("<open>")) << c.what;
    }
}

// Without the token a request to "/query" or "/api/stats" is refused from its header, before
// any of its body is read, and its connection closed; a token sent only in a chunked body's
// trailer is no token (RFC 9110, 6.5.1), and its query never runs.
TEST_F(SharedTracker, WithoutTheTokenInItsHeaderARequestIsRefusedBeforeItsBody) {
    const std::string create =
        "CREATE suite CONTENT { uid: 'by-trailer', exec_uid: 'x', name: 'n', status: 's', "
        "started: d'2026-01-02T03:04:05Z', duration: 1.0 }";
    char size[20];
    std::snprintf(size, sizeof size, "%zx", create.size());
    const std::string chunk = size + ("\r\n" + create) + "\r\n";
    struct Case {
        const char* what;
        std::string head;
        std::string body;
    };
    const std::string large = "Content-Length: 2097151\r\n\r\n";
    const Case cases[] = {
        {"a large body to come", "POST /query HTTP/1.1\r\nHost: x\r\n" + large, ""},
        {"a large body on the stats", "GET /api/stats HTTP/1.1\r\nHost: x\r\n" + large, ""},
        {"the token only in the trailer",
         "POST /query HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
         chunk + "0\r\n" + kBearer + "\r\n\r\n"},
    };
    for (const Case& c : cases) {
        tracker_peer::RawConnection client(port());
        ASSERT_TRUE(client.send(c.head + c.body));
        const std::string got = client.rest(std::chrono::seconds(10));
        EXPECT_TRUE(got.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << c.what << ": " << got;
        EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << c.what;
        EXPECT_FALSE(got.ends_with("<open>")) << c.what;
    }
    EXPECT_EQ(query(port(), "SELECT * FROM suite WHERE uid = 'by-trailer'").body, "[]");
}

// Requests framed in ways a parser could wait on, or keep a connection for, are answered as the
// RFCs have it: an empty line before the request line is passed over (RFC 9112, 2.2), a chunk
// line ended by a bare LF is refused at once, and an HTTP/1.0 request in chunks ends its
// connection after its answer (RFC 9112, 6.1).
TEST_F(SharedTracker, OddlyFramedRequestsAreAnsweredAtOnceAsTheRfcsHaveIt) {
    const std::string status = "GET /status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    const std::string chunked =
        "POST /query HTTP/1.1\r\nHost: x\r\n" + kBearer + "\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string old = "POST /query HTTP/1.0\r\nConnection: keep-alive\r\n" + kBearer +
                            "\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nRETURN 1;\r\n0\r\n\r\n";
    struct Case {
        const char* what;
        std::string request;
        std::string first;  // how the answer begins
        int answers;
    };
    const Case cases[] = {
        {"an empty line first", "\r\n" + status, "HTTP/1.1 200 OK\r\n", 1},
        {"a chunk line ended by LF", chunked + "9\nRETURN 1;\n0\n\n",
         "HTTP/1.1 400 Bad Request\r\n", 1},
        {"HTTP/1.0 in chunks, then another request", old + status, "HTTP/1.0 200 OK\r\n", 1},
    };
    for (const Case& c : cases) {
        tracker_peer::RawConnection client(port());
        ASSERT_TRUE(client.send(c.request));
        const std::string got = client.rest(std::chrono::seconds(10));
        EXPECT_TRUE(got.starts_with(c.first)) << c.what << ": " << got;
        EXPECT_FALSE(got.ends_with("<open>")) << c.what;
        int answers = 0;
        for (size_t at = got.find("HTTP/1."); at != std::string::npos;
             at = got.find("HTTP/1.", at + 1))
            ++answers;
        EXPECT_EQ(answers, c.answers) << c.what << ": " << got;
    }
}

TEST_F(SharedTracker, HeadersThatCannotBeTakenAreAnsweredBeforeTheConnectionCloses) {
    struct Case {
        const char* path;
        std::string header;
        int status;
    };
    const Case cases[] = {
        // Only the routes that check the token take a control byte there as a wrong token.
        {"/status", kBearer + "\x7f", 400},
        {"/api/stats", kBearer + "\x01", 401},
        {"/api/stats", "X-Other: \x7f", 400},
        {"/status", "X-Big: " + std::string(9000, 'b'), 431},
    };
    for (const Case& c : cases) {
        auto r = request(port(), "GET", c.path, {c.header});
        ASSERT_TRUE(r) << c.path << " " << c.status;
        EXPECT_EQ(r->status, c.status) << c.path;
        EXPECT_EQ(r->body, "") << c.path;
        EXPECT_NE(r->headers.find("access-control-allow-origin: *"), std::string::npos) << c.path;
    }
    // The server goes on serving.
    auto fine = request(port(), "GET", "/status");
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->status, 200);
}

// A chunked request's trailer counts in the header's limit on the route that reads the body,
// also one whose field is too large for the parser to take at all, which once ended the process;
// a route that reads no body, and a path no route serves, refuse it from the header, unread.
TEST_F(SharedTracker, TrailersPastTheHeaderLimitAreRefusedAndTheTrackerServesOn) {
    std::string many;
    for (int i = 0; i < 1000; ++i) many += "T-" + std::to_string(1000 + i) + ": x\r\n";
    const std::string trailers[] = {"T: " + std::string(65535, '0') + "\r\n",
                                    "T: " + std::string(9000, '0') + "\r\n", many};
    struct Route {
        const char* request_line;
        const char* status;
    };
    for (const Route& route : {Route{"GET /status", "413"}, Route{"POST /query", "431"},
                               Route{"GET /api/stats", "413"}, Route{"GET /nope", "404"}}) {
        for (const std::string& trailer : trailers) {
            const std::string req = std::string(route.request_line) + " HTTP/1.1\r\nHost: x\r\n" +
                                    kBearer + "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" +
                                    trailer + "\r\n";
            const std::string answer = answer_to(port(), req);
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::string(route.status) + " "))
                << route.request_line << answer.substr(0, 40);
            auto fine = request(port(), "GET", "/status");
            ASSERT_TRUE(fine) << route.request_line << " " << trailer.size();
            EXPECT_EQ(fine->status, 200);
        }
    }
}

// The code of the close frame among the server frames `bytes` begins with, -1 when none is
// whole there.
int close_code_in(std::string_view bytes) {
    while (bytes.size() >= 2) {
        const auto at = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
        uint64_t size = at(1) & 0x7f;
        size_t head = 2;
        if (size == 126 || size == 127) {
            head += size == 126 ? 2 : 8;
            if (bytes.size() < head) return -1;
            size = 0;
            for (size_t i = 2; i < head; ++i) size = (size << 8) | at(i);
        }
        if (bytes.size() < head + size) return -1;
        if ((at(0) & 0x0f) == 0x8) return size >= 2 ? (at(head) << 8) | at(head + 1) : -1;
        bytes.remove_prefix(head + size);
    }
    return -1;
}

// Both sockets fail a connection as RFC 6455 has it, and every route refuses the framings and
// hosts RFC 7230 refuses, the upgrades among them.
TEST_F(SharedTracker, ProtocolFaultsAreAnsweredAsTheRfcsHaveItOnEverySocketAndRoute) {
    std::string huge{'\x81', '\xff', '\x7f'};
    huge.append(7, '\xff');
    huge.append(4, '\0');
    const auto close = [](uint16_t code) {
        return std::string{'\x88',
                           '\x82',
                           0,
                           0,
                           0,
                           0,
                           static_cast<char>(code >> 8),
                           static_cast<char>(code & 0xff)};
    };
    struct Frames {
        std::string bytes;
        int code;
    };
    const Frames frames[] = {
        {close(4000), 4000}, {close(5000), 1002}, {close(65535), 1002},
        {close(1005), 1002}, {huge, 1009},
    };
    for (const char* path : {"/ws", "/ws/dashboard"}) {
        for (const Frames& f : frames) {
            int fd = -1;
            ASSERT_EQ(upgrade_status(port(), path, fd), 101) << path;
            ASSERT_EQ(::send(fd, f.bytes.data(), f.bytes.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(f.bytes.size()));
            const std::string rest = rest_of(fd, std::chrono::seconds(5));
            ::close(fd);
            const size_t frames_at = rest.find("\r\n\r\n");
            ASSERT_NE(frames_at, std::string::npos) << path;
            EXPECT_EQ(close_code_in(std::string_view(rest).substr(frames_at + 4)), f.code)
                << path << " answering " << f.code;
            EXPECT_FALSE(rest.ends_with("<open>")) << path;
        }
    }
    const std::string upgrade =
        "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: "
        "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    struct Fields {
        std::string fields;
        int status;
    };
    const Fields faults[] = {
        {"", 400},
        {"Host: a\r\nHost: b\r\n", 400},
        {"Host: 127.0.0.1\r\nTransfer-Encoding: gzip\r\n", 400},
        {"Host: 127.0.0.1\r\nTransfer-Encoding: identity\r\n", 400},
        {"Host: 127.0.0.1\r\nTransfer-Encoding: chunked, chunked\r\n", 400},
        {"Host: 127.0.0.1\r\nTransfer-Encoding: gzip, chunked\r\n", 501},
    };
    for (const char* route : {"GET /", "GET /static/chart.min.js", "GET /static/tailwind.min.js",
                              "GET /static/qrcode.min.js", "GET /status", "GET /api/stats",
                              "POST /query", "GET /ws", "GET /ws/dashboard", "GET /nope"}) {
        for (const Fields& f : faults) {
            const std::string req = std::string(route) + " HTTP/1.1\r\n" + f.fields + upgrade +
                                    kBearer + "\r\n\r\n0\r\n\r\n";
            const std::string answer = answer_to(port(), req);
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(f.status) + " "))
                << route << " " << f.fields << answer.substr(0, answer.find('\r'));
        }
    }
    // The server goes on serving.
    auto fine = request(port(), "GET", "/status");
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->status, 200);
}

TEST_F(SharedTracker, TheQueryOfACallerThatLeftStops) {
    const std::string text =
        "RETURN sleep(2s); CREATE suite CONTENT { uid: 'left', exec_uid: 'q-e', name: 'n', "
        "status: 's', started: d'2026-01-02T03:04:05Z', duration: 1.0 }";
    int s = connect_to(port());
    const std::string req = "POST /query HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kBearer +
                            "\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" +
                            text;
    ASSERT_EQ(::send(s, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    ::close(s);
    // Past the end of the sleep the row would be there, had the query gone on.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_EQ(query(port(), "SELECT * FROM suite WHERE uid = 'left'").body, "[]");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// The row of one execution as "/query" gives it.
std::string execution_rows(uint16_t port, const std::string& condition) {
    return query(port, "SELECT * FROM execution WHERE " + condition + " ORDER BY uid").body;
}

TEST_F(SharedTracker, MessagesThatAreNoRequestGetNoReplyAndChangeNothing) {
    Runner runner(port());
    ASSERT_EQ(runner.auth(kToken), kWelcome);
    runner.ok("execution.start", parse(R"({"uid":"m-1","name":"junk"})"));
    const std::string rows = execution_rows(port(), "uid = 'm-1'");
    ASSERT_NE(rows, "[]");
    const std::string end = R"("action":"execution.end","requestId":"x","payload":{"uid":"m-1"})";
    const std::pair<std::string, bool> junk[] = {
        {"not json", true},
        {"{\"type\":\"request\"," + end + "} trailing", true},
        {"{\"type\":\"Request\"," + end + "}", true},
        {"{\"type\":\"request\"," + end + ",\"type\":\"request\"}", true},
        {R"({"type":"request","action":"execution.end","requestId":"x"})", true},
        {R"({"type":"request","action":"execution.end","requestId":7,"payload":{"uid":"m-1"}})",
         true},
        {R"(["request","execution.end","x"])", true},
        {"{\"type\":\"response\"," + end + ",\"success\":true}", true},
        {R"({"type":"push","action":"execution.end","payload":{"uid":"m-1"}})", true},
        {"{\"type\":\"auth\",\"token\":\"" + kToken + "\"}", true},
        // A well-formed request in a binary frame is not read either.
        {"{\"type\":\"request\"," + end + "}", false},
    };
    for (const auto& [text, as_text] : junk) ASSERT_TRUE(runner.ws.send(text, as_text)) << text;
    // The next message is the answer to the next request: nothing above was answered.
    Json hb = runner.call("heartbeat", parse(R"({"uid":"m-1","cpu":1})"));
    EXPECT_EQ(hb.value("payload", Json()).dump(), R"({"status":"ok"})");
    Json expected = parse(rows);
    expected[0]["cpu"] = 1.0;
    EXPECT_EQ(execution_rows(port(), "uid = 'm-1'"), expected.dump());

    // A message above 64 MiB ends that runner's connection unread, even one that would
    // close the execution.
    Runner big(port());
    ASSERT_EQ(big.auth(kToken), kWelcome);
    std::string huge =
        R"({"type":"request","action":"execution.end","requestId":"big","payload":{"uid":"m-1","pad":")";
    huge.append((64u << 20) + 1 - huge.size(), 'p');
    huge += "\"}}";
    big.ws.send(huge);
    EXPECT_EQ(big.next(), "<closed>");
    EXPECT_EQ(execution_rows(port(), "uid = 'm-1'"), expected.dump());
    Json again = runner.call("heartbeat", parse(R"({"uid":"m-1","cpu":2})"));
    EXPECT_EQ(again.value("success", false), true);
}

TEST_F(SharedTracker, BeforeTheTokenALongMessageEndsTheConnectionUnread) {
    Runner early(port());
    std::string big =
        R"({"type":"request","action":"heartbeat","requestId":"r","payload":{"pad":")";
    big.append(size_t{1} << 20, 'p');
    big += "\"}}";
    early.ws.send(big);
    // Not dropped and waited past: the connection ends at once, well inside the window.
    EXPECT_EQ(early.next(std::chrono::seconds(5)), "<closed>");
    // An "auth" of the usual size is read as before.
    Runner runner(port());
    EXPECT_EQ(runner.auth(kToken), kWelcome);
    EXPECT_EQ(
        runner.ok("heartbeat", parse(R"({"pad":")" + std::string(100'000, 'p') + "\"}")).dump(),
        R"({"status":"ok"})");
}

TEST_F(SharedTracker, OnlyTheExactTokenAuthenticates) {
    for (const std::string& token :
         std::vector<std::string>{kToken + " ", " " + kToken, "S3CRET-T0KEN", std::string()}) {
        Runner runner(port());
        EXPECT_EQ(runner.auth(token), R"({"type":"auth_response","success":false})") << token;
        // No second try on the same connection: it is closed.
        EXPECT_EQ(runner.next(), "<closed>") << token;
    }
}

TEST_F(SharedTracker, ARunnerThatNeverAuthenticatesIsDroppedAfterTenSeconds) {
    // Before the connection is asked for: the window, which the tracker starts once it has
    // upgraded the connection, cannot end sooner than ten seconds after this.
    const auto asked = std::chrono::steady_clock::now();
    Runner silent(port());
    // Junk does not end the wait, nor does it count as the token.
    silent.ws.send("{\"type\":\"auth_response\",\"success\":true}");
    silent.ws.send("hello", false);
    // Nothing is answered inside the window: the first message is the refusal, once it has
    // passed, and within a loaded machine's ceiling of it.
    EXPECT_EQ(silent.next(std::chrono::seconds(30)), R"({"type":"auth_response","success":false})");
    const auto refused = std::chrono::steady_clock::now() - asked;
    EXPECT_GE(refused, std::chrono::seconds(10));
    EXPECT_LT(refused, std::chrono::seconds(20));
    EXPECT_EQ(silent.next(), "<closed>");
    // Kept whole: a loop over a member of the answer itself would read it after its end.
    const Json status = status_payload(port());
    for (const auto& c : status["connected_clients"])
        EXPECT_NE(c.value("host", ""), "unknown") << "the silent runner was never listed";
}

TEST_F(SharedTracker, StartingAnExecutionPurgesThoseOlderThanTheRetention) {
    const std::string row =
        ", host: 'h', name: 'n', project_id: 'p', suites: '', duration: 1.0, status: 'complete' }";
    ASSERT_NE(
        query(port(),
              "CREATE execution CONTENT { uid: 'p-old', started: d'2020-01-01T00:00:00Z'" + row)
            .body,
        "[]");
    ASSERT_NE(
        query(port(), "CREATE execution CONTENT { uid: 'p-recent', started: time::now() - 9d" + row)
            .body,
        "[]");
    ASSERT_NE(query(port(),
                    "CREATE suite CONTENT { uid: 'p-s', exec_uid: 'p-old', name: 'n', status: "
                    "'complete', started: d'2020-01-01T00:00:00Z', duration: 1.0 }")
                  .body,
              "[]");
    Runner runner(port());
    ASSERT_EQ(runner.auth(kToken), kWelcome);
    runner.ok("execution.start", parse(R"({"uid":"p-new"})"));
    std::vector<std::string> left;
    for (const auto& e : parse(execution_rows(port(), "uid IN ['p-old', 'p-recent', 'p-new']")))
        left.push_back(e.value("uid", ""));
    EXPECT_EQ(left, (std::vector<std::string>{"p-new", "p-recent"}));
    // The suites of a purged execution stay.
    EXPECT_EQ(parse(query(port(), "SELECT * FROM suite WHERE uid = 'p-s'").body).size(), 1u);
}

TEST_F(SharedTracker, ClosingMeasuresEachRowFromItsOwnStart) {
    // From before the rows are made until the execution is closed: the most that can pass
    // between a row's start and its end, on a machine of any speed.
    const auto made = std::chrono::steady_clock::now();
    // Rows that started a known while ago, so that each measured duration shows.
    for (const char* row :
         {"CREATE execution CONTENT { uid: 'd-1', host: 'h', name: 'n', project_id: 'p', "
          "suites: '', started: time::now() - 1h, duration: 0.0, status: 'running' }",
          "CREATE suite CONTENT { uid: 'd-s', exec_uid: 'd-1', name: 's', status: 'running', "
          "started: time::now() - 30m, duration: 0.0 }",
          "CREATE test CONTENT { uid: 'd-open', suite_uid: 'd-s', name: 't', package: 'p', "
          "status: 'running', started: time::now() - 10m, actions: 0 }",
          "CREATE test CONTENT { uid: 'd-ended', suite_uid: 'd-s', name: 't', package: 'p', "
          "status: 'running', started: time::now() - 5m, actions: 0 }"})
        ASSERT_EQ(query(port(), row).status, 200) << row;
    Runner runner(port());
    ASSERT_EQ(runner.auth(kToken), kWelcome);
    runner.ok("test.end", parse(R"({"uid":"d-ended","status":"passed","actions":-1})"));
    runner.ok("execution.end", parse(R"({"uid":"d-1"})"));
    const double between =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count();

    Json exec = parse(execution_rows(port(), "uid = 'd-1'"));
    Json suite = parse(query(port(), "SELECT * FROM suite WHERE uid = 'd-s'").body);
    Json tests = parse(query(port(),
                             "SELECT * FROM test WHERE uid IN ['d-open', 'd-ended'] "
                             "ORDER BY uid")
                           .body);
    ASSERT_EQ(exec.size(), 1u);
    ASSERT_EQ(suite.size(), 1u);
    ASSERT_EQ(tests.size(), 2u);
    struct Expect {
        const Json& row;
        const char* status;
        double seconds;
    };
    const Expect expected[] = {{exec[0], "complete", 3600},
                               {suite[0], "complete", 1800},
                               {tests[0], "passed", 300},
                               {tests[1], "canceled", 600}};
    for (const auto& e : expected) {
        EXPECT_EQ(e.row.value("status", ""), e.status) << e.row.dump();
        const double d = e.row.value("duration", -1.0);
        // Whole seconds between two clock readings: at least the row's age when it was made,
        // at most that and what passed since, and a second for the two readings' truncation.
        EXPECT_GE(d, e.seconds) << e.row.dump();
        EXPECT_LE(d, e.seconds + between + 1) << e.row.dump() << " after " << between << " s";
    }
    EXPECT_EQ(tests[0].value("actions", 0), -1);
}

TEST_F(Tracker, ARetentionOfZeroOrLessStillLetsEveryExecutionStart) {
    struct Case {
        const char* retention;
        std::vector<std::string> left;  // empty: not pinned
    };
    // With 0 days every earlier execution goes, running or not; what a negative period
    // deletes is the engine's reading of it, but the start goes on either way.
    const Case cases[] = {{"retention=0", {"r-2"}}, {"retention=-3", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.retention);
        fs::remove_all(dir_ / "qvr_storage");
        uint16_t port = serve({"token=" + kToken, c.retention});
        Runner runner(port);
        ASSERT_EQ(runner.auth(kToken), kWelcome);
        EXPECT_EQ(runner.ok("execution.start", parse(R"({"uid":"r-1"})")).dump(),
                  R"({"status":"ok","uid":"r-1"})");
        EXPECT_EQ(runner.ok("execution.start", parse(R"({"uid":"r-2"})")).dump(),
                  R"({"status":"ok","uid":"r-2"})");
        std::vector<std::string> left;
        for (const auto& e : parse(execution_rows(port, "true")))
            left.push_back(e.value("uid", ""));
        if (!c.left.empty()) {
            EXPECT_EQ(left, c.left);
        } else {
            EXPECT_NE(std::find(left.begin(), left.end(), "r-2"), left.end());
        }
        runner.ws.drop();
        tracker_peer::stop(running_.back());
        running_.pop_back();
    }
}

// The kilobytes of memory the process `pid` holds.
long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Many callers sending bodies of the largest size at once cost the tracker its body budget, not
// a body each: those past it wait their turn, unread, and are all answered in the end.
TEST_F(Tracker, BodiesSentAtOnceCostAtMostTheBodyBudget) {
    const uint16_t port = serve({"token=" + kToken});
    const std::string text = "RETURN 1; -- " + std::string(2'097'151 - 13, 'x');
    // The allocator's arenas and the engine warm, so that what grows later is the bodies.
    ASSERT_EQ(query(port, text).status, 200);
    const long before = resident_kib(running_.back().pid);
    ASSERT_GT(before, 0);

    constexpr int kCallers = 48;
    const std::string head = "POST /query HTTP/1.1\r\nHost: x\r\n" + kBearer +
                             "\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n";
    std::atomic<int> sent{0};
    std::atomic<bool> finish{false};
    std::vector<std::string> answers(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            tracker_peer::RawConnection client(port);
            // All but the last byte: a body being read is held until it is whole.
            const bool ok = client.send(head + text.substr(0, text.size() - 1));
            sent.fetch_add(1);
            while (!finish.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (ok && client.send(text.substr(text.size() - 1)))
                answers[i] = client.read_until("\r\n\r\n", std::chrono::seconds(60));
        });
    }
    // What the tracker holds while the callers send, at its largest.
    long most = before;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
        most = std::max(most, resident_kib(running_.back().pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    finish = true;
    for (auto& t : callers) t.join();
    // Each body held would be 2 MiB: all of them, about 96 MiB. The budget is 8 MiB.
    EXPECT_LT(most - before, 40 * 1024) << "from " << before << " KiB to " << most << " KiB";
    for (int i = 0; i < kCallers; ++i)
        EXPECT_TRUE(answers[i].starts_with("HTTP/1.1 200 OK\r\n")) << i << ": " << answers[i];
}

// QVR_BODY_MEMORY_LIMIT sets the budget: a body that could never fit in it is refused at once
// with 503, and a smaller one runs.
TEST_F(Tracker, TheBodyBudgetIsSetByItsVariable) {
    const uint16_t port = free_port();
    running_.push_back(start(dir_, {"token=" + kToken, "port=" + std::to_string(port)},
                             {"QVR_BODY_MEMORY_LIMIT=1000000"}));
    ASSERT_TRUE(tracker_peer::wait_until_serving(running_.back(), port));
    const Reply refused = query(port, "RETURN 1; -- " + std::string(1'000'000, 'x'));
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, "Too many request bodies are being read; try again later");
    EXPECT_EQ(query(port, "RETURN 1; -- " + std::string(900'000, 'x')).status, 200);
}

TEST_F(Tracker, ARestartCancelsWhatAKilledProcessLeftRunning) {
    uint16_t port = serve({"token=" + kToken});
    Runner runner(port);
    ASSERT_EQ(runner.auth(kToken), kWelcome);
    runner.ok("execution.start", parse(R"({"uid":"z-done","name":"done"})"));
    runner.ok("execution.end", parse(R"({"uid":"z-done"})"));
    runner.ok("execution.start", parse(R"({"uid":"z-left","name":"left"})"));
    runner.ok("suite.start", parse(R"({"uid":"z-s","exec_uid":"z-left","name":"s"})"));
    runner.ok("test.start", parse(R"({"uid":"z-t","suite_uid":"z-s","name":"t","package":"p"})"));
    // Killed with its runner still connected: nothing of the process can end the execution.
    tracker_peer::stop(running_.back());
    running_.pop_back();
    runner.ws.drop();

    uint16_t again = serve({"token=" + kToken});
    Json after = status_payload(again);
    ASSERT_EQ(after["executions"].size(), 2u) << after.dump();
    std::vector<std::string> seen;
    for (const auto& e : after["executions"]) {
        seen.push_back(e.value("uid", "") + " " + e.value("status", ""));
        for (const auto& s : e["detailed_suites"]) {
            seen.push_back(s.value("uid", "") + " " + s.value("status", ""));
            for (const auto& t : s["tests"])
                seen.push_back(t.value("uid", "") + " " + t.value("status", ""));
        }
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"z-done complete", "z-left canceled", "z-s complete",
                                              "z-t canceled"}));
}

// Every row of the three tables as "<table> <uid> <name> <status> <duration>", in record id
// order.
std::vector<std::string> stored_rows(uint16_t port) {
    std::vector<std::string> rows;
    for (const char* table : {"execution", "suite", "test"}) {
        const Json found =
            parse(query(port, std::string("SELECT * FROM ") + table + " ORDER BY id").body);
        EXPECT_TRUE(found.is_array()) << found.dump();
        for (const auto& r : found)
            rows.push_back(std::string(table) + " " + r.value("uid", "") + " " +
                           r.value("name", "") + " " + r.value("status", "") + " " +
                           r.value("duration", Json()).dump());
    }
    return rows;
}

// A runner may start a uid again: every row of it is one execution's history. Second runs of
// six such uids, with a suite and a test, are left open by dropped connections (whose cancel
// declines where an ended row of the uid comes first) or by a kill of the tracker: the next
// start cancels every row still running and changes no other, so the first runs stay as they
// were.
TEST_F(Tracker, ARestartCancelsTheSecondRunsOfReusedUidsLeftRunning) {
    constexpr int kUids = 6;
    for (const bool dropped : {true, false}) {
        SCOPED_TRACE(dropped ? "connections dropped" : "killed with its runners connected");
        const std::string run = dropped ? "drop-" : "kill-";
        uint16_t port = serve({"token=" + kToken});
        {
            Runner first(port);
            ASSERT_EQ(first.auth(kToken), kWelcome);
            for (int i = 0; i < kUids; ++i) {
                const std::string uid = run + std::to_string(i);
                first.ok("execution.start", Json{{"uid", uid}, {"name", "first"}});
                first.ok("suite.start",
                         Json{{"uid", uid + "-s1"}, {"exec_uid", uid}, {"name", "first"}});
                first.ok("test.start", Json{{"uid", uid + "-t1"},
                                            {"suite_uid", uid + "-s1"},
                                            {"name", "first"},
                                            {"package", "p"}});
                first.ok("test.end", Json{{"uid", uid + "-t1"}, {"status", "passed"}});
                first.ok("execution.end", Json{{"uid", uid}});
            }
            first.ws.close();
        }
        std::vector<std::unique_ptr<Runner>> second;
        for (int i = 0; i < kUids; ++i) {
            const std::string uid = run + std::to_string(i);
            second.push_back(std::make_unique<Runner>(port));
            Runner& r = *second.back();
            ASSERT_EQ(r.auth(kToken), kWelcome);
            r.ok("execution.start", Json{{"uid", uid}, {"name", "second"}});
            // Refused as closed where the ended row is the first of the uid: the row of the
            // second run is open all the same. Its test is opened only in a suite that opened
            // (one of an unknown suite is of no execution).
            const Json suite = r.call(
                "suite.start", Json{{"uid", uid + "-s2"}, {"exec_uid", uid}, {"name", "second"}});
            if (suite.value("payload", Json()).value("status", "") != "ok") continue;
            r.ok("test.start", Json{{"uid", uid + "-t2"},
                                    {"suite_uid", uid + "-s2"},
                                    {"name", "second"},
                                    {"package", "p"}});
        }
        if (dropped) {
            for (auto& r : second) r->ws.drop();
            // A dropped runner's cancel closes every row of its uid where the first row of the
            // uid is the running one, and writes nothing where it is the ended one: wait for
            // the writes of the first kind, then nothing more of the drops can change a row.
            // The rows of a uid come in the order the cancel reads them.
            for (int i = 0; i < kUids; ++i) {
                const std::string of_uid =
                    "SELECT * FROM execution WHERE uid = '" + run + std::to_string(i) + "'";
                const Json rows = parse(query(port, of_uid).body);
                ASSERT_TRUE(rows.is_array() && rows.size() == 2) << rows.dump();
                if (rows[0].value("status", "") != "running") continue;
                const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                auto open = [&] {
                    for (const auto& r : parse(query(port, of_uid).body))
                        if (r.value("status", "") == "running") return true;
                    return false;
                };
                while (open() && std::chrono::steady_clock::now() < give_up)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        const std::vector<std::string> before = stored_rows(port);
        tracker_peer::stop(running_.back());
        running_.pop_back();
        second.clear();

        uint16_t again = serve({"token=" + kToken});
        const std::vector<std::string> after = stored_rows(again);
        ASSERT_EQ(after.size(), before.size());
        size_t left_open = 0;
        for (size_t i = 0; i < before.size(); ++i) {
            const bool first_run = before[i].find(" first ") != std::string::npos;
            EXPECT_EQ(after[i].find(" running "), std::string::npos) << after[i];
            if (before[i].find(" running ") == std::string::npos) {
                EXPECT_EQ(after[i], before[i]) << "a row that had ended changed";
                continue;
            }
            ++left_open;
            EXPECT_FALSE(first_run) << before[i];
            const std::string table = before[i].substr(0, before[i].find(' '));
            const std::string ended = table == "suite" ? " complete " : " canceled ";
            const std::string head = before[i].substr(0, before[i].find(" running "));
            EXPECT_TRUE(after[i].starts_with(head + ended)) << before[i] << " became " << after[i];
        }
        // The kill left every second run open; the first runs had ended complete and passed.
        if (!dropped) {
            EXPECT_GE(left_open, size_t{kUids});
            for (const std::string& row : after) {
                if (row.find(" first ") == std::string::npos) continue;
                EXPECT_TRUE(row.find(" first complete ") != std::string::npos ||
                            row.find(" first passed ") != std::string::npos)
                    << row;
            }
        }
        tracker_peer::stop(running_.back());
        running_.pop_back();
        fs::remove_all(dir_ / "qvr_storage");
    }
}

// Runs the binary until it ends, at most `limit`: one still running then is stopped.
Ended run_at_most(const fs::path& dir, const std::vector<std::string>& args,
                  std::chrono::seconds limit, const std::vector<std::string>& env = {}) {
    Process p = start(dir, args, env);
    const auto give_up = std::chrono::steady_clock::now() + limit;
    int st = 0;
    bool ended = false;
    while (!(ended = ::waitpid(p.pid, &st, WNOHANG) == p.pid) &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!ended) {
        ::kill(p.pid, SIGKILL);
        ::waitpid(p.pid, &st, 0);
    }
    Ended e{ended && WIFEXITED(st) ? WEXITSTATUS(st) : -1, drain(p.out_fd), drain(p.err_fd)};
    e.signal = ended && WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    e.stopped = !ended;
    return e;
}

TEST_F(Tracker, AStoreWithDamagedTablesIsNeverServedAsMissingRows) {
    uint16_t port = serve({"token=" + kToken});
    {
        Runner runner(port);
        ASSERT_EQ(runner.auth(kToken), kWelcome);
        runner.ok("execution.start", parse(R"({"uid":"d-1","name":"damaged"})"));
        runner.ok("suite.start", parse(R"({"uid":"d-s","exec_uid":"d-1","name":"s"})"));
        // Enough rows that the table's data blocks make most of its file.
        for (int i = 0; i < 400; ++i) {
            Json test = {{"uid", "d-t-" + std::to_string(i)},
                         {"suite_uid", "d-s"},
                         {"name", std::string(60, static_cast<char>('a' + i % 26))},
                         {"package", "p"}};
            runner.ok("test.start", test);
            runner.ok("test.end", Json{{"uid", test["uid"]}, {"status", "passed"}, {"actions", i}});
        }
        runner.ok("execution.end", parse(R"({"uid":"d-1"})"));
    }
    tracker_peer::stop(running_.back());
    running_.pop_back();
    // The next start replays the log into a table file, and reads the tables in full.
    uint16_t again = serve({"token=" + kToken});
    ASSERT_EQ(status_payload(again)["executions"].size(), 1u);

    // Every table that holds the rows, damaged in the middle of its data blocks. The start's
    // background work may write the rows anew into a table of their own (a compaction), the old
    // one staying on disk while anything still reads it: the rows may then be in two tables, or
    // move into a new one after the damage, written from what was read before it. A table is
    // damaged once; only one new since is damaged after that.
    std::vector<fs::path> damaged;
    const auto damage = [](const fs::path& table, uintmax_t size_now) {
        std::fstream f(table, std::ios::in | std::ios::out | std::ios::binary);
        const auto size = static_cast<std::streamoff>(size_now);
        for (std::streamoff at = size * 45 / 100; f && at < size * 75 / 100; at += 61) {
            f.seekg(at);
            const char c = static_cast<char>(f.get());
            f.seekp(at);
            f.put(static_cast<char>(c ^ 0x5a));
        }
    };
    const auto damage_new_tables = [&] {
        std::vector<std::pair<fs::path, uintmax_t>> tables;
        uintmax_t largest = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir_ / "qvr_storage"))
            if (const uintmax_t size = e.file_size(ec); !ec && e.path().extension() == ".sst") {
                tables.emplace_back(e.path(), size);
                largest = std::max(largest, size);
            }
        bool any = false;
        for (const auto& [table, size] : tables)
            if (size >= largest / 2 &&
                std::find(damaged.begin(), damaged.end(), table) == damaged.end()) {
                damage(table, size);
                damaged.push_back(table);
                any = true;
            }
        return any;
    };
    ASSERT_TRUE(damage_new_tables());
    // Damage met by a read while serving: the query and the status answer it, never fewer rows.
    // A read that met none finds its rows in a table written since, which is damaged in turn.
    Reply read = query(again, "SELECT * FROM test");
    while (!read.body.starts_with(R"({"error":)") && damage_new_tables())
        read = query(again, "SELECT * FROM test");
    EXPECT_EQ(read.status, 200);
    EXPECT_TRUE(read.body.starts_with(R"({"error":)")) << read.body;
    EXPECT_NE(read.body.find("orruption"), std::string::npos) << read.body;
    auto status = request(again, "GET", "/status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 500) << status->body;
    EXPECT_NE(status->body.find("orruption"), std::string::npos) << status->body;
    tracker_peer::stop(running_.back());
    running_.pop_back();
    // A compaction may have written the rows whole into another table since, from what it read
    // before the damage: that one is damaged in turn, so that the next start finds damage
    // however the background work fell on a loaded machine.
    damage_new_tables();

    // Met at start-up: the tracker says so and ends instead of serving.
    Ended e = run_at_most(dir_, {"token=" + kToken, "port=" + std::to_string(free_port())},
                          std::chrono::seconds(60));
    EXPECT_FALSE(e.stopped) << "the tracker served a damaged store";
    EXPECT_GT(e.status, 0) << e.err;
    EXPECT_NE(e.err.find("orruption"), std::string::npos) << e.err;
    EXPECT_NE(e.err.find("restore the storage directory from a copy"), std::string::npos) << e.err;
    EXPECT_EQ(e.err.find("once the disk is mended"), std::string::npos) << e.err;
}

// Where each record of a RocksDB log file ends, within its first block: a header of a sum, a
// length and a type before each.
std::vector<uintmax_t> record_ends(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uintmax_t> ends;
    for (size_t at = 0; at + 7 <= std::min<size_t>(b.size(), 32768);) {
        at +=
            7 + (static_cast<uint8_t>(b[at + 4]) | (size_t{static_cast<uint8_t>(b[at + 5])} << 8));
        if (at > b.size()) break;
        ends.push_back(at);
    }
    return ends;
}

// Cuts the store's MANIFEST back to the records its last start made of the store as it found
// it, then checks that a plain start refuses the store, and every start after a start killed
// in the middle.
void cut_and_kill_starts(const fs::path& dir) {
    const fs::path store = dir / "qvr_storage";
    std::string current;
    std::ifstream(store / "CURRENT") >> current;
    const std::vector<uintmax_t> ends = record_ends(store / current);
    ASSERT_GT(ends.size(), 3u);
    fs::resize_file(store / current, ends[2]);
    const fs::path pristine = dir / "cut";
    fs::copy(store, pristine, fs::copy_options::recursive);
    const auto put_back = [&] {
        fs::remove_all(store);
        fs::copy(pristine, store, fs::copy_options::recursive);
    };
    const auto refused = [](const Ended& e) {
        EXPECT_FALSE(e.stopped) << "the tracker served a store whose MANIFEST lost a table";
        EXPECT_GT(e.status, 0) << e.err;
        EXPECT_NE(e.err.find("orruption"), std::string::npos) << e.err;
        EXPECT_NE(e.err.find("from a copy"), std::string::npos) << e.err;
    };
    const std::vector<std::string> args = {"token=" + kToken,
                                           "port=" + std::to_string(free_port())};
    const auto begun = std::chrono::steady_clock::now();
    refused(run_at_most(dir, args, std::chrono::seconds(60)));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - begun)
                          .count();
    if (testing::Test::HasFailure()) return;

    std::vector<long> times;
    for (long ms = 0; ms <= took; ms += 5) times.push_back(ms);
    const char* sweep = std::getenv("QVR_KILL_SWEEP");
    if (sweep == nullptr || std::string_view(sweep) != "full") {
        const uint64_t seed = qvr_test::drawn_seed("QVR_KILL_SEED");
        SCOPED_TRACE(testing::Message() << "QVR_KILL_SEED=" << seed);
        std::mt19937_64 rng(seed);
        std::shuffle(times.begin(), times.end(), rng);
        times.resize(std::min<size_t>(times.size(), 6));
    }
    for (long ms : times) {
        SCOPED_TRACE(testing::Message() << "killed " << ms << " ms into a start of " << took);
        put_back();
        Process p = start(dir, args);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        tracker_peer::stop(p);
        for (int next = 0; next < 2; ++next)
            refused(run_at_most(dir, args, std::chrono::seconds(60)));
        if (testing::Test::HasFailure()) return;
    }
}

// A start makes a new MANIFEST of the store as it found it (its first three records), then
// records the table it made of the log and the compactions after. Cut back to those first
// records, it lost that table, whose log is gone: a plain start refuses, and so does every start
// after one killed at any moment of its own start, never serving the store without the rows of
// that table. The kills fall every 5 ms from the start to its end with QVR_KILL_SWEEP=full, at
// a sample of those times otherwise; QVR_KILL_SEED=S replays a sample.
TEST_F(Tracker, AKillInTheStartOfAStoreWhoseManifestLostATableLeavesEveryStartRefused) {
    // A young store, whose first table is lost, and one with a table before.
    for (int starts : {1, 2}) {
        SCOPED_TRACE(testing::Message() << starts << " starts after the first");
        fs::remove_all(dir_ / "qvr_storage");
        fs::remove_all(dir_ / "cut");
        for (int run = 0; run <= starts; ++run) {
            uint16_t port = serve({"token=" + kToken});
            Runner runner(port);
            ASSERT_EQ(runner.auth(kToken), kWelcome);
            const std::string exec = "m-" + std::to_string(run);
            runner.ok("execution.start", Json{{"uid", exec}, {"name", "cut"}});
            runner.ok("suite.start", Json{{"uid", exec + "-s"}, {"exec_uid", exec}, {"name", "s"}});
            for (int i = 0; i < 50; ++i) {
                Json test = {{"uid", exec + "-t-" + std::to_string(i)},
                             {"suite_uid", exec + "-s"},
                             {"name", "t" + std::to_string(i)},
                             {"package", "p"}};
                runner.ok("test.start", test);
                runner.ok("test.end",
                          Json{{"uid", test["uid"]}, {"status", "passed"}, {"actions", i}});
            }
            runner.ok("execution.end", Json{{"uid", exec}});
            // Killed: the next start replays the log into a table, records it and deletes the
            // log.
            tracker_peer::stop(running_.back());
            running_.pop_back();
        }
        cut_and_kill_starts(dir_);
        if (HasFailure()) return;
    }
}

// ---- A failing disk ------------------------------------------------------------------------

// The tracker with the fault library preloaded over its store, and the file that turns the
// faults on and off (see faulty_io.cpp).
class FailingDisk : public Tracker {
  protected:
    std::vector<std::string> fault_env() const {
        const fs::path library =
            fs::read_symlink("/proc/self/exe").parent_path() / "libqvr_faulty_io.so";
        return {"LD_PRELOAD=" + library.string(),
                "QVR_FAULT_DIR=" + (dir_ / "qvr_storage").string(),
                "QVR_FAULT_CONTROL=" + control().string()};
    }
    fs::path control() const { return dir_ / "faults"; }
    // Puts `line` in force ("" for none) and waits out the library's reading interval.
    void fail(const std::string& line) {
        std::ofstream(control()) << line;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    uint16_t serve_failing() {
        uint16_t port = free_port();
        running_.push_back(
            start(dir_, {"token=" + kToken, "port=" + std::to_string(port)}, fault_env()));
        if (!tracker_peer::wait_until_serving(running_.back(), port))
            ADD_FAILURE() << "the tracker did not start";
        return port;
    }
    // The process is still running: no fault stopped it.
    bool alive() {
        if (!ended_) {
            int st = 0;
            if (::waitpid(running_.back().pid, &st, WNOHANG) != running_.back().pid) return true;
            ended_ = st;
            err_ = drain(running_.back().err_fd);
            running_.back().err_fd = ::open("/dev/null", O_RDONLY);
        }
        return false;
    }
    // How the process ended, once `alive` saw it end, and what it wrote on its standard error.
    std::optional<int> ended_;
    std::string err_;
};

TEST_F(FailingDisk, AStartOnADiskThatFailsEveryWriteEndsWithAMessageNotAnAbort) {
    for (const char* line : {"EIO write,sync,range_sync,open,rename,truncate,allocate",
                             "ENOSPC write,allocate", "EIO open", "EIO sync,range_sync"}) {
        fs::remove_all(dir_ / "qvr_storage");
        fail(line);
        Ended e = run_at_most(dir_, {"token=" + kToken, "port=" + std::to_string(free_port())},
                              std::chrono::seconds(60), fault_env());
        ASSERT_FALSE(e.stopped) << line << ": the tracker served a store it cannot write";
        EXPECT_EQ(e.signal, 0) << line << ": ended by a signal\n" << e.err;
        EXPECT_GT(e.status, 0) << line;
        EXPECT_FALSE(e.err.empty()) << line;
    }
}

// A store whose files answer a read with a disk error at start-up, after the open (the blob
// files, which the open does not read, hold the long test names): the start says it is the
// disk's error and what to do about one, never that the store is damaged; once the disk
// answers, the next start serves every row.
TEST_F(FailingDisk, AStartThatCannotReadTheStoreNamesTheDiskNotDamage) {
    uint16_t port = serve({"token=" + kToken});
    {
        Runner runner(port);
        ASSERT_EQ(runner.auth(kToken), kWelcome);
        runner.ok("execution.start", parse(R"({"uid":"r-1","name":"unread"})"));
        runner.ok("suite.start", parse(R"({"uid":"r-s","exec_uid":"r-1","name":"s"})"));
        for (int i = 0; i < 20; ++i)
            runner.ok("test.start", Json{{"uid", "r-t-" + std::to_string(i)},
                                         {"suite_uid", "r-s"},
                                         {"name", std::string(6000, static_cast<char>('a' + i))},
                                         {"package", "p"}});
    }
    tracker_peer::stop(running_.back());
    running_.pop_back();
    // The first start makes the blob files of what the log held; a second one reads them.
    (void)serve({"token=" + kToken});
    tracker_peer::stop(running_.back());
    running_.pop_back();

    fail("EIO read");
    std::vector<std::string> env = fault_env();
    env.push_back("QVR_FAULT_ONLY=.blob");
    Ended e = run_at_most(dir_, {"token=" + kToken, "port=" + std::to_string(free_port())},
                          std::chrono::seconds(60), env);
    ASSERT_FALSE(e.stopped) << "the tracker served a store it cannot read";
    EXPECT_EQ(e.status, 1) << e.err;
    EXPECT_NE(e.err.find("Input/output error"), std::string::npos) << e.err;
    EXPECT_NE(e.err.find("once the disk is mended"), std::string::npos) << e.err;
    for (const char* damage : {"from a copy", "Restore", "restore", "orruption", "damaged"})
        EXPECT_EQ(e.err.find(damage), std::string::npos) << damage << " in: " << e.err;

    fail("");
    uint16_t again = serve({"token=" + kToken});
    const Json status = status_payload(again);
    ASSERT_EQ(status["executions"].size(), 1u);
    EXPECT_EQ(status["executions"][0]["detailed_suites"][0]["tests"].size(), 20u);
}

// Writes refused while the device fails reach their runner as failures; the tracker goes on
// serving, takes writes again once the device answers, and a restart finds every write that was
// acknowledged.
TEST_F(FailingDisk, WritesFailWhileTheDeviceFailsAndGoOnOnceItAnswers) {
    struct Case {
        const char* line;
        // Whether a runner's write must meet the fault: a commit writes the log but syncs
        // nothing, so a failing sync shows only in the store's own background work.
        bool refused;
    };
    for (const Case& c : {Case{"EIO write,sync", true}, Case{"ENOSPC write,allocate", true},
                          Case{"EIO sync,range_sync", false}}) {
        const char* line = c.line;
        SCOPED_TRACE(line);
        fs::remove_all(dir_ / "qvr_storage");
        fail("");
        ended_.reset();
        uint16_t port = serve_failing();
        Runner runner(port);
        ASSERT_EQ(runner.auth(kToken), kWelcome);
        runner.ok("execution.start", parse(R"({"uid":"f-1","name":"failing"})"));
        runner.ok("suite.start", parse(R"({"uid":"f-s","exec_uid":"f-1","name":"s"})"));
        std::vector<std::string> acknowledged;
        int n = 0;
        auto start_test = [&] {
            const std::string uid = "f-t-" + std::to_string(n++);
            Json m = runner.call(
                "test.start",
                Json{{"uid", uid}, {"suite_uid", "f-s"}, {"name", "t"}, {"package", "p"}});
            const bool ok = m.value("success", false);
            if (ok) acknowledged.push_back(uid);
            return ok;
        };
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(start_test());
        fail(line);
        bool refused = false;
        for (int i = 0; i < 20 && !refused; ++i) refused = !start_test();
        if (c.refused) {
            EXPECT_TRUE(refused) << "no write reached the failing device";
        }
        // The store's background work meets the fault too.
        EXPECT_EQ(runner.call("heartbeat", Json{{"uid", "f-1"}, {"cpu", 1.0}}).value("type", ""),
                  "response");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(alive() ||
                    err_.find("a resume waits for a flush that never runs") != std::string::npos)
            << "ended with status " << ended_.value_or(0) << ":\n"
            << err_;
        fail("");
        bool again = false;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!again && alive() && std::chrono::steady_clock::now() < give_up) {
            again = start_test();
            if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        // A resume that the storage library leaves waiting for a flush it dropped is the one
        // way the store is past resuming here: the tracker then says so and ends with status
        // 1 (its service starts it again), rather than serve a store that refuses every write.
        const bool stuck =
            ended_ && WIFEXITED(*ended_) && WEXITSTATUS(*ended_) == 1 &&
            err_.find("a resume waits for a flush that never runs") != std::string::npos;
        EXPECT_TRUE(again || stuck)
            << "the store never took writes again; status " << ended_.value_or(0) << ":\n"
            << err_;
        tracker_peer::stop(running_.back());
        running_.pop_back();
        runner.ws.drop();
        fail("");

        uint16_t restarted = serve({"token=" + kToken});
        std::vector<std::string> stored;
        const Json after = status_payload(restarted);
        for (const auto& e : after["executions"])
            for (const auto& s : e["detailed_suites"])
                for (const auto& t : s["tests"]) stored.push_back(t.value("uid", ""));
        for (const std::string& uid : acknowledged)
            EXPECT_EQ(std::count(stored.begin(), stored.end(), uid), 1) << uid;
        tracker_peer::stop(running_.back());
        running_.pop_back();
    }
}

TEST_F(Tracker, ARestartKeepsEveryFinishedExecution) {
    uint16_t port = serve({"token=" + kToken});
    Dashboard dash(port);
    dash.next();
    {
        Runner done(port);
        ASSERT_EQ(done.auth(kToken), kWelcome);
        done.ok("execution.start", parse(R"({"uid":"k-1","host":"a","name":"kept"})"));
        done.ok("suite.start", parse(R"({"uid":"k-s","exec_uid":"k-1","name":"s"})"));
        done.ok("test.start", parse(R"({"uid":"k-t","suite_uid":"k-s","name":"t","package":"p"})"));
        done.ok("test.end", parse(R"({"uid":"k-t","status":"passed","actions":4})"));
        done.ok("execution.end", parse(R"({"uid":"k-1"})"));
        Runner lost(port);
        ASSERT_EQ(lost.auth(kToken), kWelcome);
        lost.ok("execution.start", parse(R"({"uid":"k-2","host":"b","name":"lost"})"));
        done.ws.close();
        lost.ws.drop();
    }
    // Both runners' leaving has been handled once nobody is listed and nothing runs.
    auto settled = [](const Json& s) {
        if (!s.is_object() || !s["connected_clients"].empty()) return false;
        for (const auto& e : s["executions"])
            if (e["status"] == "running") return false;
        return true;
    };
    for (Json seen = dash.next(); !seen.is_null() && !settled(seen);) seen = dash.next();
    Json before = status_payload(port);
    ASSERT_EQ(before["executions"].size(), 2u);
    EXPECT_EQ(before["executions"][0]["status"], "canceled");
    EXPECT_EQ(before["executions"][1]["status"], "complete");
    tracker_peer::stop(running_.back());
    running_.pop_back();

    uint16_t again = serve({"token=" + kToken});
    Json after = status_payload(again);
    EXPECT_EQ(after.dump(), before.dump());
}

// Whether, within `limit`, a whole second passes in which `pid` uses less than a tenth of a
// second of processor time. Work that goes on keeps using it however many other processes
// share the cores; only work that has stopped lets a second pass so quietly.
bool goes_quiet(pid_t pid, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::chrono::microseconds before = qvr_test::processor_time_of(pid);
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::chrono::microseconds now = qvr_test::processor_time_of(pid);
        if (now - before < std::chrono::milliseconds(100)) return true;
        before = now;
    }
    return false;
}

// Posts `text` to "/query" on a connection of its own, waits until the tracker has worked on it
// for a moment, then closes the connection without reading the answer.
void leave_a_query(uint16_t port, pid_t pid, const std::string& text) {
    const std::chrono::microseconds start = qvr_test::processor_time_of(pid);
    const int s = connect_to(port);
    const std::string req = "POST /query HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kBearer +
                            "\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" +
                            text;
    ASSERT_EQ(::send(s, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (qvr_test::processor_time_of(pid) - start < std::chrono::milliseconds(300) &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::close(s);
}

// What "/query" answers for a text that names none of the tracker's tables.
const std::string kQueryInfo =
    R"({"info":"Query executed. Use execution/suite/test tables for results."})";
// What it answers for a statement that would build past its bound.
const std::string kBeyondBound =
    R"({"error":"The query was not executed due to the memory threshold being reached"})";

// A password hash handed to the CPU pool by a statement that has built nearly all it may (4,294
// texts of a megabyte, each freed once measured, under the default bound of 4 GiB) answers its
// value or the memory threshold error, and the tracker serves on, where the refusal of the
// hand-off once ended the process. The second statement takes some seconds (17 s on a loaded
// machine): it makes and measures its 4.3 GB one megabyte at a time.
TEST_F(Tracker, AHashPastAStatementsBoundAnswersAndTheTrackerServesOn) {
    const uint16_t port = serve({"token=" + kToken});
    const std::string statements[] = {
        "RETURN crypto::argon2::generate('x') != NONE",
        "RETURN [array::len(array::map(array::range(1, 4295), |$i| "
        "string::len(string::repeat('x', 1000000)))), "
        "crypto::argon2::generate(string::repeat('x', 65976)) != NONE]",
    };
    for (const std::string& text : statements) {
        auto r = request(port, "POST", "/query", {kBearer}, text, std::chrono::seconds(300));
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(r->status, 200) << text;
        EXPECT_TRUE(r->body == kQueryInfo || r->body == kBeyondBound) << text << "\n" << r->body;
    }
    int status = 0;
    EXPECT_EQ(::waitpid(running_.back().pid, &status, WNOHANG), 0) << "the tracker ended";
    EXPECT_EQ(query(port, "THROW <string> (1 + 1)").body, R"({"error":"An error occurred: 2"})");
}

// What a statement may build is the same after the blocks it freed as before them, under the
// allocator the tracker runs on, whose blocks hold more than they are asked for: after 400 text
// diffs of 512 characters, each of which frees the frontiers of its search by deletes told
// nothing of their size, one value::diff copies no longer a field than after 400 diffs of 16
// characters, whose own texts take less of the same bound (4 MiB; texts made of up to 16 MiB).
TEST_F(Tracker, AStatementsRoomIsTheSameAfterTheBlocksItFreedAsBeforeThem) {
    const uint16_t port = serve({"token=" + kToken}, {"NIMBRAL_STATEMENT_OUTPUT_LIMIT=4194304",
                                                      "NIMBRAL_GENERATION_ALLOCATION_LIMIT=24"});
    // Whether value::diff, after 400 text diffs of `length` characters, copies a field of
    // `bytes` (from NONE to a text) within the statement's bound.
    const auto copies = [&](size_t length, size_t bytes) {
        const auto side = [&](char c, const std::string& field) {
            return "object::from_entries(array::push(array::map(array::range(0, 400), |$i| ['t' + "
                   "<string>$i, string::repeat('" +
                   std::string(1, c) + "', " + std::to_string(length) + ") + <string>$i]), ['z', " +
                   field + "]))";
        };
        const std::string text = "RETURN value::diff(" + side('a', "NONE") + ", " +
                                 side('b', "string::repeat('y', " + std::to_string(bytes) + ")") +
                                 ") != NONE";
        const Reply r = query(port, text);
        EXPECT_TRUE(r.body == kQueryInfo || r.body == kBeyondBound) << r.body;
        return r.body == kQueryInfo;
    };
    // The shortest field the control cannot copy, to 4 KiB.
    size_t lo = 0, hi = size_t{8} << 20;
    while (hi - lo > 4096) {
        const size_t mid = lo + (hi - lo) / 2;
        (copies(16, mid) ? lo : hi) = mid;
    }
    EXPECT_GT(lo, size_t{256} << 10);
    EXPECT_TRUE(copies(512, size_t{64} << 10));
    EXPECT_FALSE(copies(512, hi)) << hi << " bytes, past the " << lo << " the control copies";
}

// A statement whose caller goes away stops: a split of sixteen million rows, and a write under a
// listener whose condition would take fifteen seconds. The tracker then answers at once.
TEST_F(Tracker, TheWorkOfAQueryWhoseCallerLeftStops) {
    const uint16_t port = serve({"token=" + kToken});
    const pid_t pid = running_.back().pid;
    // A listener lasts as long as the query that made it.
    const std::string listener =
        "LIVE SELECT * FROM lvt WHERE string::len(string::replace(string::repeat('a', 100000), "
        "/a*b|a/, 'x')) > 0; ";
    const std::string left[] = {
        "RETURN array::len(SELECT * FROM [{ a: array::range(0, 4000), b: array::range(0, 4000) "
        "}] SPLIT a, b)",
        listener + "CREATE lvt:left SET a = 1",
    };
    for (const std::string& text : left) {
        leave_a_query(port, pid, text);
        EXPECT_TRUE(goes_quiet(pid, std::chrono::seconds(15))) << text;
        EXPECT_EQ(query(port, "RETURN 1").body, kQueryInfo);
    }
    // The write that was left is not stored; one with a TIMEOUT keeps to it, and is.
    const auto write = std::chrono::steady_clock::now();
    EXPECT_EQ(query(port, listener + "CREATE lvt:kept SET a = 1 TIMEOUT 1s").body, kQueryInfo);
    EXPECT_LT(std::chrono::steady_clock::now() - write, std::chrono::seconds(10));
    EXPECT_EQ(query(port, "LET $ids = (SELECT VALUE id FROM lvt); THROW <string> $ids").body,
              R"({"error":"An error occurred: [lvt:kept]"})");
}

// What the tracker answers or logs of a long input is a few kB: the action it echoes stays whole,
// its error text quotes the start of it.
TEST_F(Tracker, ALongUnknownActionIsEchoedWithAShortError) {
    const uint16_t port = serve({"token=" + kToken});
    Runner runner(port);
    ASSERT_EQ(runner.auth(kToken), kWelcome);
    const std::string action(size_t{4} << 20, 'q');
    const Json m = runner.call(action, parse(R"({"uid":"e-1"})"));
    const std::string error = m["payload"].value("error", "");
    const size_t answered = m.dump().size();
    std::printf("an unknown action of %zu bytes: answered with %zu bytes, an error of %zu\n",
                action.size(), answered, error.size());
    EXPECT_EQ(m.value("success", true), false);
    EXPECT_TRUE(error.starts_with("Unknown action: qqqq")) << error.substr(0, 40);
    EXPECT_TRUE(error.ends_with("qqq...")) << error.substr(0, 40);
    EXPECT_LE(error.size(), size_t{2} << 10);
    EXPECT_LE(answered, action.size() + (size_t{4} << 10));
}

TEST_F(Tracker, AStartWithRowsOfLongIdsLogsAFewKB) {
    const uint16_t port = serve({"token=" + kToken});
    // Rows the dashboard leaves out (no execution has a number for its uid), each under an id
    // of 8 MB.
    std::string id;
    for (int i = 0; i < 8; ++i) id += std::string(i ? " + " : "") + "string::repeat('x', 1000000)";
    for (const char* table : {"execution", "suite", "test"})
        EXPECT_EQ(
            query(port, "CREATE type::thing('" + std::string(table) + "', " + id + ") SET uid = 1")
                .status,
            200);
    tracker_peer::stop(running_.back());
    running_.pop_back();

    const uint16_t restarted = serve({"token=" + kToken});
    Process& again = running_.back();
    (void)status_payload(restarted);
    ::kill(again.pid, SIGKILL);
    ::waitpid(again.pid, nullptr, 0);
    ::close(again.out_fd);
    const std::string log = drain(again.err_fd);
    again = {};
    std::printf("a start with three rows of 8 MB ids logged %zu bytes\n", log.size());
    for (const char* table : {"execution", "suite", "test"})
        EXPECT_NE(log.find("Snapshot: row " + std::string(table) + ":xxxx"), std::string::npos)
            << log.substr(0, 2000);
    // Each line quotes at most 1 KiB of the row's id and of why it was left out.
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), size_t{1} << 11) << line.substr(0, 200);
}
}  // namespace
