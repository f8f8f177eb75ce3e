// Floods from clients that hold no token, against the real qvr-tracker binary on a small
// descriptor limit and a small body budget: throughout them the token's holder, a runner and
// "/status" are answered, and the store keeps its descriptors.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "main/memory_return.hpp"
#include "tests/main/tracker_peer.hpp"
#include "tests/source_root.hpp"
#include "tests/test_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tracker_peer::Listed;
using tracker_peer::Process;
using tracker_peer::request;
using tracker_peer::SilentClient;
using tracker_peer::sockets_between;
using tracker_peer::WsClient;

const std::string kToken = "fl00d-t0ken";
const std::string kBearer = "Authorization: Bearer " + kToken;
const std::string kWelcome = R"({"type":"auth_response","success":true,"refresh":10})";

// A connection from the loopback address `source` with `head` sent on it, or -1. Its connect
// waits a moment at most: a listener whose queue is full drops the handshake.
int connect_from(const char* source, uint16_t port, const std::string& head) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    timeval tv{0, 200'000};
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
        ::send(s, head.data(), head.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// Connections from loopback addresses of their own, `width` of them kept open, each sending one
// of `heads` and nothing more, and renewed as soon as the tracker answers or ends it. Bounded in
// the connections it makes and in time; it stops by itself, or at `stop`.
class Flood {
  public:
    Flood(uint16_t port, std::vector<std::string> heads, std::vector<const char*> sources,
          size_t width, size_t most, std::chrono::seconds limit)
        : thread_([=, this] { run(port, heads, sources, width, most, limit); }) {}
    ~Flood() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    size_t made() const { return made_.load(); }
    // Connections the tracker answered or ended.
    size_t ended() const { return ended_.load(); }

  private:
    void run(uint16_t port, const std::vector<std::string>& heads,
             const std::vector<const char*>& sources, size_t width, size_t most,
             std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        std::vector<int> open(width, -1);
        while (!stop_ && std::chrono::steady_clock::now() < until) {
            for (size_t i = 0; i < width && !stop_; ++i) {
                if (open[i] < 0) {
                    if (made_.load() >= most) continue;
                    open[i] =
                        connect_from(sources[i % sources.size()], port, heads[i % heads.size()]);
                    made_.fetch_add(1);
                    continue;
                }
                char buf[4096];
                const ssize_t n = ::recv(open[i], buf, sizeof buf, MSG_DONTWAIT);
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
                ::close(open[i]);
                open[i] = -1;
                ended_.fetch_add(1);
            }
            std::this_thread::sleep_for(1ms);
        }
        for (int fd : open)
            if (fd >= 0) ::close(fd);
    }

    std::atomic<bool> stop_{false};
    std::atomic<size_t> made_{0};
    std::atomic<size_t> ended_{0};
    std::thread thread_;
};

// Raises this process's own descriptor limit to `wanted`; whether it has that many.
bool own_descriptors(rlim_t wanted) {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
    if (lim.rlim_cur >= wanted) return true;
    if (lim.rlim_max < wanted) return false;
    lim.rlim_cur = wanted;
    return ::setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

std::string drain(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
}

// The number of the newest write-ahead log in `store`, which a switch of the memory table makes.
unsigned long newest_log(const fs::path& store) {
    unsigned long newest = 0;
    for (const auto& entry : fs::directory_iterator(store))
        if (entry.path().extension() == ".log")
            newest = std::max(newest, std::stoul(entry.path().stem().string()));
    return newest;
}

class Flooded : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = qvr_test::fresh_test_dir("qvr-flood-");
    }
    void TearDown() override {
        if (tracker_.pid > 0) tracker_peer::stop(tracker_);
        fs::remove_all(dir_);
    }
    uint16_t serve(const std::vector<std::string>& env, rlim_t nofile) {
        const uint16_t port = tracker_peer::free_port();
        tracker_ =
            tracker_peer::start(qvr_test::tracker_binary().c_str(), dir_,
                                {"token=" + kToken, "port=" + std::to_string(port)}, env, nofile);
        EXPECT_GT(tracker_.pid, 0);
        EXPECT_TRUE(tracker_peer::wait_until_serving(tracker_, port));
        return port;
    }
    // A tracker whose send budget is `budget`, with small memory tables and block cache, so that
    // what the store takes for the writes levels off.
    uint16_t serve_within(size_t budget) {
        return serve({"QVR_SEND_MEMORY_LIMIT=" + std::to_string(budget),
                      "NIMBRAL_ROCKSDB_WRITE_BUFFER_SIZE=1048576",
                      "NIMBRAL_ROCKSDB_BLOCK_CACHE_SIZE=8388608"},
                     1024);
    }
    // Whether the tracker still runs; its standard error once it has ended.
    bool running(std::string& err) {
        int status = 0;
        if (::waitpid(tracker_.pid, &status, WNOHANG) == 0) return true;
        tracker_.pid = -1;
        err = drain(tracker_.err_fd);
        return false;
    }

    fs::path dir_;
    Process tracker_;
};

// A runner that has authenticated and started the execution `uid`.
bool start_runner(WsClient& ws, uint16_t port, const std::string& uid, const std::string& comment) {
    if (!ws.connect(port, "/ws") || !ws.send(R"({"type":"auth","token":")" + kToken + R"("})"))
        return false;
    if (ws.read(10s).data != kWelcome) return false;
    ws.send(R"({"type":"request","action":"execution.start","requestId":"s","payload":{"uid":")" +
            uid +
            R"(","uuid":"u","host":"h","name":"flood","project_id":"p","suites":"","comment":")" +
            comment + R"("}})");
    return ws.read(10s).data.find(R"("success":true)") != std::string::npos;
}

// Thousands of connections that hold their descriptor: requests whose body never comes
// (`GET /status` declaring 2 MiB, as a prober sent) and headers never finished, renewed as soon
// as they end, far past the descriptors the tracker may hold. A runner's heartbeats on a large
// execution switch the store's memory table over and over meanwhile.
TEST_F(Flooded, ConnectionsWithoutTheTokenLeaveTheStoreItsDescriptorsAndTheOthersTheirAnswers) {
    constexpr size_t kWidth = 600;
    if (!own_descriptors(kWidth + 256)) GTEST_SKIP() << "this process may not hold the flood";
    // 128 connections for the tracker, 32 of them for those without a token.
    const uint16_t port =
        serve({"NIMBRAL_ROCKSDB_WRITE_BUFFER_SIZE=65536", "QVR_BODY_MEMORY_LIMIT=4194304"}, 256);
    WsClient runner;
    ASSERT_TRUE(start_runner(runner, port, "run-1", std::string(200'000, 'c')));
    const unsigned long log_before = newest_log(dir_ / "qvr_storage");

    Flood flood(port,
                {"GET /status HTTP/1.1\r\nHost: x\r\nContent-Length: 2097152\r\n\r\n",
                 "GET /status HTTP/1.1\r\nHost: x\r\n"},
                {"127.0.0.2", "127.0.0.3"}, kWidth, 40'000, 120s);
    // The flood holds more connections than the tracker may hold descriptors before the first
    // look.
    for (int i = 0; i < 3000 && flood.made() < kWidth; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(flood.made(), kWidth);
    // The tracker lets go of a flood's width of them (it holds 128 at most) before the looks
    // begin, however fast the machine renews them: the looks are made under a flood it turns
    // away.
    for (int i = 0; i < 6000 && flood.ended() < kWidth; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(flood.ended(), kWidth) << "the tracker let the flood's connections go";

    // Each look answered, or the first that was not; the tracker's own words follow it.
    std::string unanswered;
    for (int step = 0; step < 25 && unanswered.empty(); ++step) {
        const std::string at = " at step " + std::to_string(step);
        const std::string id = std::to_string(step);
        if (!runner.send(R"({"type":"request","action":"heartbeat","requestId":"hb-)" + id +
                         R"(","payload":{"uid":"run-1","cpu":)" + id +
                         R"(.5,"mem_used":1,"mem_total":2}})") ||
            runner.read(10s).data != R"({"type":"response","action":"heartbeat","requestId":"hb-)" +
                                         id + R"(","success":true,"payload":{"status":"ok"}})") {
            unanswered = "the heartbeat" + at;
            break;
        }
        auto status = request(port, "GET", "/status", {}, {}, 10s);
        if (!status || status->status != 200) {
            unanswered = "/status" + at;
            break;
        }
        auto query = request(port, "POST", "/query", {kBearer}, "RETURN 1", 10s);
        if (!query || query->status != 200 ||
            query->body !=
                R"({"info":"Query executed. Use execution/suite/test tables for results."})") {
            unanswered = "the token's /query" + at;
            break;
        }
        if (step % 5 == 0) {
            WsClient another;
            if (!another.connect(port, "/ws") ||
                !another.send(R"({"type":"auth","token":")" + kToken + R"("})") ||
                another.read(10s).data != kWelcome) {
                unanswered = "a new runner's session" + at;
                break;
            }
            another.close();
        }
    }
    flood.stop();
    std::string err;
    const bool still_running = running(err);
    EXPECT_EQ(unanswered, "") << err;
    ASSERT_TRUE(still_running) << err;
    // The memory table was switched under the flood, and the heartbeats were stored.
    EXPECT_GT(newest_log(dir_ / "qvr_storage"), log_before);
    auto stored = request(port, "POST", "/query", {kBearer}, "SELECT * FROM execution", 10s);
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->body.find(R"("cpu":24.5,)"), std::string::npos)
        << stored->body.substr(0, 300);
}

// Requests that declare a body on routes that read none, and bodies without the token, each
// left waiting for its body on its connection: the budget holds two bodies, and every one is
// refused from its header, so the token's holder gets room for its own at once.
TEST_F(Flooded, BodiesWithoutTheTokenOrARouteThatReadsThemHoldNoneOfTheBudget) {
    const uint16_t port = serve({"QVR_BODY_MEMORY_LIMIT=4194304"}, 1024);
    const std::string upgrade =
        "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    const std::string preflight = "Origin: http://x\r\nAccess-Control-Request-Method: POST\r\n";
    struct Case {
        std::string line;
        std::string fields;
        const char* status;
    };
    const Case cases[] = {
        {"GET /", "", "413"},
        {"HEAD /", "", "413"},
        {"GET /status", "", "413"},
        {"HEAD /status", "", "413"},
        {"GET /static/chart.min.js", "", "413"},
        {"GET /ws", upgrade, "413"},
        {"GET /ws/dashboard", upgrade, "413"},
        {"OPTIONS /query", preflight, "413"},
        {"OPTIONS /status", preflight, "413"},
        {"POST /query", "", "401"},
        {"POST /query", "Authorization: Bearer wrong\r\n", "401"},
    };
    const std::string framings[] = {"Content-Length: 2097152\r\n",
                                    "Transfer-Encoding: chunked\r\n"};
    std::vector<std::unique_ptr<tracker_peer::RawConnection>> waiting;
    for (int round = 0; round < 4; ++round) {
        for (const Case& c : cases)
            for (const std::string& framing : framings) {
                SCOPED_TRACE(c.line + " " + framing);
                waiting.push_back(std::make_unique<tracker_peer::RawConnection>(port, "127.0.0.2"));
                ASSERT_TRUE(waiting.back()->send(c.line + " HTTP/1.1\r\nHost: x\r\n" + c.fields +
                                                 framing + "\r\n"));
                const std::string got = waiting.back()->read_until("\r\n\r\n", 10s);
                ASSERT_TRUE(got.starts_with("HTTP/1.1 " + std::string(c.status) + " ")) << got;
            }
        // Between the rounds, the token's holder posts a query with a body.
        auto answered = request(port, "POST", "/query", {kBearer}, "RETURN 1", 10s);
        ASSERT_TRUE(answered) << "round " << round;
        EXPECT_EQ(answered->status, 200);
        EXPECT_EQ(answered->body,
                  R"({"info":"Query executed. Use execution/suite/test tables for results."})");
    }
}

// A WebSocket frame of `opcode` carrying `data`, masked as a client's frames are.
std::string client_frame(uint8_t opcode, std::string_view data) {
    std::string frame{char(0x80 | opcode), char(0x80 | data.size()), 1, 2, 3, 4};
    for (size_t i = 0; i < data.size(); ++i) frame += char(data[i] ^ (1 + i % 4));
    return frame;
}

// The tracker's sockets on `port` toward the loopback address `peer`, each counted once.
size_t held_toward(uint16_t port, const char* peer) {
    std::set<uint16_t> ports;
    for (const Listed& l : tracker_peer::sockets_toward(port, peer)) ports.insert(l.peer_port);
    return ports.size();
}

// Waits (bounded) until the tracker has reset the connection of `client`; whether it has. A
// socket it resets leaves nothing behind, and its client's port may then serve another.
bool reset_by_tracker(const SilentClient& client) {
    for (int i = 0; i < 600 && !client.reset(); ++i) std::this_thread::sleep_for(100ms);
    return client.reset();
}

// Runners from one address, each after a request for the page that it never reads: first
// upgrades that never show the token, five fourths of the tracker's total, the older pushed out of
// the waiting places by the newer ones; then upgrades that show a wrong one. Refused or pushed
// out, each closes behind bytes its client has not taken, and stays among the connections that
// have not shown the token to the end of its close: the flood holds no more than that share of
// 32, each newcomer of its address takes the place of its own oldest and resets it, and a
// token's holder and runners, one of them from the flood's address, are served while they close.
TEST_F(Flooded, RunnersRefusedOrPushedOutStayInTheirShareWhileTheyClose) {
    constexpr size_t kFlood = 160;
    if (!own_descriptors(kFlood + 256)) GTEST_SKIP() << "this process may not hold the flood";
    // 128 connections for the tracker, 32 of them for those without a token, 16 waiting places.
    const uint16_t port = serve({}, 256);
    constexpr size_t kShare = 32;
    constexpr size_t kWaiting = 16;
    const std::string ask =
        "GET / HTTP/1.1\r\nHost: x\r\n\r\n"
        "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    // Sent once the page's header came, past the upgrade's request. Should it still come in
    // with that request, it is dropped unread, and the runner is refused at its window's end.
    const std::string wrong = client_frame(0x1, R"({"type":"auth","token":"wr0ng"})");
    std::vector<std::unique_ptr<SilentClient>> flood;
    const auto one_more = [&](bool with_wrong_token) {
        flood.push_back(std::make_unique<SilentClient>(port, ask, true, "127.0.0.2"));
        SilentClient& c = *flood.back();
        if (with_wrong_token) ::send(c.fd, wrong.data(), wrong.size(), MSG_NOSIGNAL);
        // Every one of them is let in: what its address holds past the share is its own.
        return c.head.starts_with("HTTP/1.1 200 OK\r\n");
    };
    const auto await_closing = [&](size_t from, size_t to) {
        // By the window's end at the latest.
        for (size_t i = from; i < to; ++i)
            EXPECT_TRUE(flood[i]->await_closing(port) || flood[i]->await_closing(port))
                << "connection " << i;
    };
    const auto reset_from = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            EXPECT_TRUE(reset_by_tracker(*flood[i])) << "connection " << i;
    };

    for (size_t i = 0; i < kFlood; ++i) ASSERT_TRUE(one_more(false)) << "connection " << i;
    // All but the newest of the share were reset; of those, the older were pushed out of the
    // waiting places, and close.
    constexpr size_t kNewest = kFlood - kShare;
    reset_from(0, kNewest);
    await_closing(kNewest, kFlood - kWaiting);
    for (size_t i = kFlood - kWaiting; i < kFlood; ++i)
        EXPECT_FALSE(flood[i]->reset()) << "connection " << i;
    EXPECT_LE(held_toward(port, "127.0.0.2"), kShare);

    // Refused for their token, the newcomers close; each reset one of the oldest, closing.
    for (size_t i = 0; i < kWaiting; ++i) ASSERT_TRUE(one_more(true)) << "newcomer " << i;
    reset_from(kNewest, kNewest + kWaiting);
    await_closing(kFlood, kFlood + kWaiting);
    EXPECT_LE(held_toward(port, "127.0.0.2"), kShare);

    // While they close, the token's holder and a runner are served on new connections, and so
    // is a request from another address.
    auto query = request(port, "POST", "/query", {kBearer}, "RETURN 1", 10s);
    ASSERT_TRUE(query);
    EXPECT_EQ(query->status, 200);
    WsClient runner;
    ASSERT_TRUE(runner.connect(port, "/ws"));
    ASSERT_TRUE(runner.send(R"({"type":"auth","token":")" + kToken + R"("})"));
    EXPECT_EQ(runner.read(10s).data, kWelcome);
    auto status = request(port, "GET", "/status", {}, {}, 10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);
    // So is a runner from the flood's own address, which its token then takes out of the share.
    tracker_peer::RawConnection own(port, "127.0.0.2");
    ASSERT_TRUE(own.send(ask.substr(ask.find("GET /ws"))));
    ASSERT_TRUE(own.read_until("\r\n\r\n", 10s).starts_with("HTTP/1.1 101 "));
    ASSERT_TRUE(own.send(client_frame(0x1, R"({"type":"auth","token":")" + kToken + R"("})")));
    ASSERT_TRUE(own.read_until(kWelcome, 10s).ends_with(kWelcome));
    // The flood's newcomers, a share's worth and the places given back by those from the other
    // address, take the places of its own older connections, closing or not, and reset them all.
    const size_t older = flood.size();
    for (size_t i = 0; i < kShare + 2; ++i) ASSERT_TRUE(one_more(false)) << "newcomer " << i;
    reset_from(kNewest + kWaiting, older);
    EXPECT_LE(held_toward(port, "127.0.0.2"), kShare + 1);
    // The runner, older than they are, is served on.
    const std::string beat =
        R"({"type":"request","action":"heartbeat","requestId":"b","payload":{}})";
    ASSERT_TRUE(own.send(client_frame(0x1, beat)));
    EXPECT_NE(own.read_until(R"("requestId":"b")", 10s).find(R"("action":"heartbeat")"),
              std::string::npos);
}

const std::string kDashboardUpgrade =
    "GET /ws/dashboard HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\n"
    "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";

// Whether the runner on `c` was let in and has shown the token.
bool authenticated(tracker_peer::RawConnection& c) {
    const std::string upgrade =
        "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    return c.ok() && c.send(upgrade) &&
           c.read_until("\r\n\r\n", 10s).starts_with("HTTP/1.1 101 ") &&
           c.send(client_frame(0x1, R"({"type":"auth","token":")" + kToken + R"("})")) &&
           c.read_until(kWelcome, 10s).ends_with(kWelcome);
}

// Whether the token's "/query" on `c` is answered; the connection is kept.
bool queried(tracker_peer::RawConnection& c) {
    return c.ok() &&
           c.send("POST /query HTTP/1.1\r\nHost: x\r\n" + kBearer +
                  "\r\nContent-Length: 8\r\n\r\nRETURN 1") &&
           c.read_until("\r\n\r\n", 10s).starts_with("HTTP/1.1 200 ");
}

// Floods from one address of connections that never read what they asked for, each closing
// behind the page it was sent (or, past the dashboards' share, behind its refused upgrade),
// renewed far faster than a close looks at its client again: each newcomer pushes out the
// flood's oldest connection without the token, which leaves the total with its place. The
// token's holders hold all of the total but the flood's shares and a newcomer's place, and their
// tries stay open, so that none is taken to have ended: each newcomer of the flood is served, and
// so is each new connection of the holders, a "/query" or a runner, only while the flood holds
// no more than its shares. Once the tracker has reset those it pushed out, no more sockets
// toward the flood are left.
TEST_F(Flooded, AFloodThatPushesOutItsOwnClosingConnectionsLeavesTheHoldersTheirPart) {
    constexpr size_t kFlood = 320;
    constexpr size_t kTries = 16;
    constexpr size_t kTotal = 128;
    if (!own_descriptors(kFlood + kTotal + 256))
        GTEST_SKIP() << "this process may not hold the flood";
    struct Case {
        const char* what;
        std::string ask;
        size_t shares;
    };
    // 128 connections in all, 32 of them for those without a token, 32 dashboards.
    const Case cases[] = {
        {"the page over HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", 32},
        {"the page, then a dashboard's upgrade",
         "GET / HTTP/1.1\r\nHost: x\r\n\r\n" + kDashboardUpgrade, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint16_t port = serve({}, 256);
        std::vector<std::unique_ptr<tracker_peer::RawConnection>> holders;
        for (size_t i = 0; i < kTotal - c.shares - 1 - kTries; ++i) {
            holders.push_back(std::make_unique<tracker_peer::RawConnection>(port));
            ASSERT_TRUE(authenticated(*holders.back())) << "runner " << i;
        }
        std::vector<std::unique_ptr<SilentClient>> flood;
        for (size_t i = 0; i < kFlood; ++i) {
            flood.push_back(std::make_unique<SilentClient>(port, c.ask, true, "127.0.0.2"));
            ASSERT_NE(flood.back()->head.find(" 200 OK\r\n"), std::string::npos)
                << "newcomer " << i;
            if (i % (kFlood / kTries) != 0) continue;
            holders.push_back(std::make_unique<tracker_peer::RawConnection>(port));
            const bool runner = i % (2 * kFlood / kTries) == 0;
            ASSERT_TRUE(runner ? authenticated(*holders.back()) : queried(*holders.back()))
                << (runner ? "a new runner" : "a new /query") << " after newcomer " << i;
        }
        for (int i = 0; i < 600 && held_toward(port, "127.0.0.2") > c.shares; ++i)
            std::this_thread::sleep_for(100ms);
        EXPECT_LE(held_toward(port, "127.0.0.2"), c.shares);
        std::string err;
        ASSERT_TRUE(running(err)) << err;
        tracker_peer::stop(tracker_);
        fs::remove_all(dir_ / "qvr_storage");
    }
}

// A dashboard that takes its upgrade and then reads nothing.
struct SilentDashboard : SilentClient {
    explicit SilentDashboard(uint16_t port) : SilentClient(port, kDashboardUpgrade, true) {}
};

// Dashboards that stop reading are let go once 128 pushes behind, and reset: the pushes queued
// for them leave the kernel with them, and while they lag the kernel holds no more for each
// than its bounded send buffer.
TEST_F(Flooded, DashboardsThatStopReadingHoldABoundedQueueAndAreResetWhenLetGo) {
    const uint16_t port = serve({}, 1024);
    WsClient runner;
    ASSERT_TRUE(start_runner(runner, port, "run-1", std::string(200'000, 'c')));
    std::vector<std::unique_ptr<SilentDashboard>> dashboards;
    for (int i = 0; i < 3; ++i) {
        dashboards.push_back(std::make_unique<SilentDashboard>(port));
        ASSERT_TRUE(dashboards.back()->head.starts_with("HTTP/1.1 101 "))
            << dashboards.back()->head;
    }
    const auto all_reset = [&] {
        for (const auto& d : dashboards)
            if (!d->reset()) return false;
        return true;
    };
    // Each heartbeat changes the execution, and so the push of about 200 KB every dashboard is
    // sent; the pusher sends one at least every 100 ms while the dashboards do not answer.
    unsigned long most_queued = 0;
    int beats = 0;
    for (; beats < 600 && !all_reset(); ++beats) {
        const std::string id = std::to_string(beats);
        ASSERT_TRUE(runner.send(R"({"type":"request","action":"heartbeat","requestId":"hb-)" + id +
                                R"(","payload":{"uid":"run-1","cpu":)" + id + "}}"));
        ASSERT_NE(runner.read(10s).data.find(R"("success":true)"), std::string::npos);
        for (const auto& d : dashboards)
            for (const Listed& l : sockets_between(port, d->local_port))
                most_queued = std::max(most_queued, l.queued);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(all_reset()) << "after " << beats << " heartbeats";
    // The system doubles the buffer asked for; the system's own tuning let it grow to megabytes.
    EXPECT_LE(most_queued, 1ul << 20);
    EXPECT_GE(most_queued, 64ul << 10) << "the queues filled";
    // Nothing of them is left in the kernel: no socket lingers behind its queued bytes.
    for (const auto& d : dashboards)
        for (const Listed& l : sockets_between(port, d->local_port))
            EXPECT_NE(l.state, 4) << "FIN-WAIT-1 with " << l.queued << " bytes queued";
    // The others are still served.
    auto status = request(port, "GET", "/status", {}, {}, 10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);
}

// The tracker looks at the freed memory its heaps keep every return interval, and gives it back
// once the look finds more than the limit piled up: a measure of its memory is the lowest seen
// over two looks, so that what a burst just freed is not taken for memory held. A look that
// comes late on a loaded machine leaves the measure higher, never lower.
constexpr auto kTwoLooks = 2 * tracker::kReturnInterval + 1s;

// The tracker's resident memory, the lowest over two looks of its return.
size_t settled_resident(pid_t pid) {
    return tracker_peer::lowest_resident(pid, kTwoLooks);
}

// What the tracker has grown by over `before`: the least seen over two looks of its return, or
// as soon as it is `most` or less.
size_t grown_over(pid_t pid, size_t before, size_t most) {
    size_t least = SIZE_MAX;
    for (auto waited = 0ms;; waited += 100ms) {
        const size_t now = tracker_peer::resident(pid);
        least = std::min(least, now - std::min(before, now));
        if (least <= most || waited >= kTwoLooks) return least;
        std::this_thread::sleep_for(100ms);
    }
}

// Waits (bounded) until the tracker has queued bytes toward `client`: its answer is being
// written, and it holds the snapshot version it lies in.
bool answer_under_way(uint16_t port, const SilentClient& client) {
    for (int i = 0; i < 1000; ++i) {
        for (const Listed& l : sockets_between(port, client.local_port))
            if (l.queued > 0) return true;
        if (client.reset()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// A runner whose executions hold the largest comments and suites the tracker takes: a snapshot
// of about 10.5 MB.
bool start_large_store(WsClient& runner, uint16_t port) {
    if (!start_runner(runner, port, "run-0", std::string(262'000, 'c'))) return false;
    for (int i = 1; i < 20; ++i) {
        const std::string id = std::to_string(i);
        runner.send(R"({"type":"request","action":"execution.start","requestId":"s)" + id +
                    R"(","payload":{"uid":"run-)" + id + R"(","name":"large","suites":")" +
                    std::string(262'000, 's') + R"(","comment":")" + std::string(262'000, 'c') +
                    R"("}})");
        if (runner.read(10s).data.find(R"("success":true)") == std::string::npos) return false;
    }
    return true;
}

bool heartbeat(WsClient& runner, int i) {
    const std::string id = std::to_string(i);
    return runner.send(R"({"type":"request","action":"heartbeat","requestId":"hb-)" + id +
                       R"(","payload":{"uid":"run-0","cpu":)" + id + "}}") &&
           runner.read(10s).data.find(R"("success":true)") != std::string::npos;
}

// What the kernel holds toward the clients, the most for one of them.
unsigned long most_queued(uint16_t port,
                          const std::vector<std::unique_ptr<SilentClient>>& clients) {
    unsigned long most = 0;
    for (const auto& c : clients)
        for (const Listed& l : sockets_between(port, c->local_port))
            most = std::max(most, l.queued);
    return most;
}

size_t count_reset(const std::vector<std::unique_ptr<SilentClient>>& clients) {
    return static_cast<size_t>(
        std::count_if(clients.begin(), clients.end(), [](const auto& c) { return c->reset(); }));
}

// Clients without the token that read nothing of what they asked for, each beside a changed
// snapshot of 10.5 MB: each would keep its own version alive (a gigabyte for a hundred, and the
// kernel megabytes of each). The tracker keeps within its send budget, past which it resets the
// holders of the oldest versions, and each queue within the connection's send buffer; the
// token's holder, a runner and a reading dashboard are served meanwhile; and the clients still
// held are reset once their answer has taken no bytes for the time limit.
TEST_F(Flooded, AnswersAndPushesNobodyReadsHoldNoMoreThanTheSendBudget) {
    constexpr size_t kBudget = 16 << 20;
    constexpr size_t kSnapshot = 10'000'000;
    // HEAD answers carry no body, so they hold none: the heads pipelined fill the connection's
    // buffers, and the one whose write waits on the client holds no snapshot version.
    std::string heads;
    for (int i = 0; i < 3000; ++i) heads += "HEAD /status HTTP/1.1\r\nHost: x\r\n\r\n";
    const char* const kinds[] = {"GET /status", "dashboards", "HEAD /status pipelined"};
    for (const char* kind : kinds) {
        SCOPED_TRACE(kind);
        const bool dashboards = std::string(kind) == "dashboards";
        const bool head = std::string(kind) == "HEAD /status pipelined";
        const uint16_t port = serve_within(kBudget);
        WsClient runner;
        ASSERT_TRUE(start_large_store(runner, port));
        // The same writes and snapshots, read whole by their client: what the tracker's memory
        // is without unread answers.
        for (int i = 0; i < 100; ++i) {
            ASSERT_TRUE(heartbeat(runner, 1000 + i));
            auto whole = request(port, "GET", "/status", {}, {}, 30s);
            ASSERT_TRUE(whole);
            ASSERT_GT(whole->body.size(), kSnapshot);
        }
        const size_t before = settled_resident(tracker_.pid);

        std::vector<std::unique_ptr<SilentClient>> clients;
        for (int i = 0; i < 100; ++i) {
            if (dashboards)
                clients.push_back(std::make_unique<SilentDashboard>(port));
            else if (head)
                clients.push_back(std::make_unique<SilentClient>(port, heads, false));
            else
                clients.push_back(std::make_unique<SilentClient>(
                    port, "GET /status HTTP/1.1\r\nHost: x\r\n\r\n", false));
            ASSERT_TRUE(answer_under_way(port, *clients.back())) << "client " << i;
            ASSERT_TRUE(heartbeat(runner, i)) << "client " << i;
        }
        const unsigned long queued = most_queued(port, clients);
        const size_t reset_by_budget = count_reset(clients);
        // Besides the budget, the heaps may keep freed memory up to the limit before it goes
        // back; each version kept for a client would add a snapshot (a gigabyte for them all).
        const size_t allowed = kBudget + 3 * kSnapshot + tracker::kKeptFreeLimit;
        const size_t grown = grown_over(tracker_.pid, before, allowed);
        EXPECT_LE(grown, allowed) << "before " << before;
        // The system doubles the buffer asked for; its own tuning lets one grow to megabytes.
        EXPECT_LE(queued, 1ul << 20);
        // Only a version or so fits the budget; none of the dashboards is 128 pushes behind.
        // Answers to HEAD hold too little to be let go for it.
        if (head)
            EXPECT_EQ(reset_by_budget, 0u);
        else
            EXPECT_GE(reset_by_budget, 90u);

        auto query = request(port, "POST", "/query", {kBearer}, "RETURN 1", 10s);
        ASSERT_TRUE(query);
        EXPECT_EQ(query->status, 200);
        EXPECT_TRUE(heartbeat(runner, 100));
        WsClient reading;
        ASSERT_TRUE(reading.connect(port, "/ws/dashboard"));
        const WsClient::Read first = reading.read(30s);
        EXPECT_EQ(first.got, WsClient::Got::Message);
        EXPECT_TRUE(first.data.starts_with(R"({"type":"push","action":"status.update")"));
        reading.close();

        // The clients left take nothing: each is reset once its write has had no bytes taken
        // for 30 seconds, with nothing left behind in the kernel. The client's kernel may drop
        // the reset itself, as outside what it will take (one that had to drop received bytes
        // for lack of room has a window behind what the server sent): once the server holds no
        // socket toward it, the next byte it sends is answered with a reset of the system's own.
        std::vector<bool> nudged(clients.size(), false);
        for (int i = 0; i < 900 && count_reset(clients) < clients.size(); ++i) {
            for (size_t k = 0; k < clients.size(); ++k) {
                const SilentClient& c = *clients[k];
                // Only a client still open both ways: one that took a plain end of the stream
                // was not reset.
                tcp_info info{};
                socklen_t size = sizeof info;
                if (nudged[k] || ::getsockopt(c.fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
                    info.tcpi_state != TCP_ESTABLISHED ||
                    !c.server_sockets(port).empty())
                    continue;
                nudged[k] = true;
                (void)::send(c.fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(count_reset(clients), clients.size());
        for (const auto& c : clients)
            for (const Listed& l : sockets_between(port, c->local_port))
                EXPECT_NE(l.state, 4) << "FIN-WAIT-1 with " << l.queued << " bytes queued";
        std::string err;
        ASSERT_TRUE(running(err)) << err;
        tracker_peer::stop(tracker_);
        fs::remove_all(dir_ / "qvr_storage");
    }
}

// A page script on a slow link, its answer still being written while unread "/status" answers,
// each on a version of its own of a 10.5 MB snapshot, overflow the send budget: the budget lets
// go of the holders of the versions, which frees what it is over. The script's answer holds next
// to nothing of its own beside them, though it is the oldest held, and arrives whole.
TEST_F(Flooded, APageScriptReadSlowlyArrivesWholeBesideUnreadSnapshotsPastTheBudget) {
    constexpr size_t kBudget = 16 << 20;
    const uint16_t port = serve_within(kBudget);
    WsClient runner;
    ASSERT_TRUE(start_large_store(runner, port));
    SilentClient script(port, "GET /static/tailwind.min.js HTTP/1.1\r\nHost: x\r\n\r\n", true);
    ASSERT_TRUE(script.head.starts_with("HTTP/1.1 200 ")) << script.head;
    const size_t length_at = script.head.find("Content-Length: ");
    ASSERT_NE(length_at, std::string::npos) << script.head;
    const size_t length = std::stoul(script.head.substr(length_at + 16));
    // More than the buffers on both sides hold: its write waits on the reader.
    ASSERT_GT(length, size_t{1} << 20 >> 2);
    ASSERT_TRUE(answer_under_way(port, script));
    std::vector<std::unique_ptr<SilentClient>> statuses;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(heartbeat(runner, i)) << "client " << i;
        statuses.push_back(
            std::make_unique<SilentClient>(port, "GET /status HTTP/1.1\r\nHost: x\r\n\r\n", false));
        ASSERT_TRUE(answer_under_way(port, *statuses.back())) << "client " << i;
    }
    // A version or so fits the budget beside the latest, which costs nothing.
    EXPECT_GE(count_reset(statuses), 17u);
    EXPECT_FALSE(script.reset());
    size_t got = 0;
    char buf[4096];
    ssize_t n = 0;
    while (got < length && (n = ::recv(script.fd, buf, sizeof buf, 0)) > 0)
        got += static_cast<size_t>(n);
    EXPECT_EQ(got, length) << "the script was cut short: " << (n < 0 ? std::strerror(errno) : "");
    std::string err;
    ASSERT_TRUE(running(err)) << err;
}

// Dashboards that read every byte, each opened on a version of its own while a runner changes
// the snapshot between them, as pages opened during a large run are: once they have taken
// every push and sit idle, the tracker holds no more than for the same dashboards opened on one
// version, plus the send budget. Each would keep the version it opened on (10.5 MB) for as long
// as it stays connected.
TEST_F(Flooded, DashboardsOpenedWhileTheSnapshotChangesKeepNoVersionTheyHaveTaken) {
    constexpr size_t kBudget = 16 << 20;
    constexpr size_t kSnapshot = 10'000'000;
    constexpr int kDashboards = 20;
    const uint16_t port = serve_within(kBudget);
    WsClient runner;
    ASSERT_TRUE(start_large_store(runner, port));
    int beat = 0;
    // The same writes and snapshots as below, read whole, before anything is measured.
    for (int i = 0; i < kDashboards; ++i) {
        ASSERT_TRUE(heartbeat(runner, ++beat));
        auto whole = request(port, "GET", "/status", {}, {}, 30s);
        ASSERT_TRUE(whole);
        ASSERT_GT(whole->body.size(), kSnapshot);
    }
    const size_t before = settled_resident(tracker_.pid);
    const auto grown_to = [&](size_t most) { return grown_over(tracker_.pid, before, most); };
    // Reads the first push of a dashboard just opened, or the push that a change sent.
    const auto push = [](WsClient& d) {
        const WsClient::Read got = d.read(60s);
        return got.got == WsClient::Got::Message && got.data.size() > kSnapshot &&
               got.data.starts_with(R"({"type":"push","action":"status.update")");
    };

    std::vector<std::unique_ptr<WsClient>> same;
    for (int i = 0; i < kDashboards; ++i) {
        same.push_back(std::make_unique<WsClient>());
        ASSERT_TRUE(same.back()->connect(port, "/ws/dashboard"));
        ASSERT_TRUE(push(*same.back())) << "dashboard " << i;
    }
    const size_t control = grown_to(0);
    for (auto& d : same) d->close();
    same.clear();

    std::vector<std::unique_ptr<WsClient>> opened;
    for (int i = 0; i < kDashboards; ++i) {
        opened.push_back(std::make_unique<WsClient>());
        ASSERT_TRUE(opened.back()->connect(port, "/ws/dashboard"));
        ASSERT_TRUE(push(*opened.back())) << "dashboard " << i;
        // A change the dashboards opened so far are pushed, and read whole.
        ASSERT_TRUE(heartbeat(runner, ++beat));
        for (auto& d : opened) ASSERT_TRUE(push(*d)) << "dashboard " << i;
    }
    // Nothing is queued for them any more: what was pushed has been taken.
    for (auto& d : opened)
        while (d->read(200ms).got == WsClient::Got::Message) {
        }
    // Besides the budget, the allocator may keep freed memory of the rows the changes read
    // again, up to its limit, before it gives it back; each version kept for a dashboard would
    // add a snapshot (some 200 MB for all of them).
    const size_t allowed = control + kBudget + 3 * kSnapshot + tracker::kKeptFreeLimit;
    const size_t grown = grown_to(allowed);
    EXPECT_LE(grown, allowed) << "opened on one version: " << control << " bytes";
    std::string err;
    ASSERT_TRUE(running(err)) << err;
    for (auto& d : opened) d->close();
}

// A dashboard page on a slow link (250 kB/s, 2 Mbit/s) that reads steadily and answers pings as
// a browser does: one push of a 10.5 MB snapshot takes it 42 seconds, past the 30 seconds a
// write may go without bytes taken and past the half of the idle limit after which a ping goes
// out, which the page can answer only once the push ahead of it is read. The snapshot changes
// every 45 seconds, no faster than the page reads it: it keeps its connection for four minutes
// and gets every push whole.
TEST_F(Flooded, ADashboardThatReadsSlowlyButSteadilyIsKept) {
    const uint16_t port = serve({}, 1024);
    WsClient runner;
    ASSERT_TRUE(start_large_store(runner, port));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 16 << 10;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ASSERT_GT(::send(fd, kDashboardUpgrade.data(), kDashboardUpgrade.size(), MSG_NOSIGNAL), 0);

    // A link banks none of the time it was not used: what the page may read next is what the
    // link carried since the last read, up to a quarter of a second of it.
    constexpr double kRate = 250'000;
    constexpr double kMostAhead = kRate / 4;
    const auto began = std::chrono::steady_clock::now();
    auto last = began;
    double credit = 0;
    std::string in;
    size_t taken = 0;
    bool upgraded = false, ended = false;
    std::vector<size_t> pushes;
    // Answers a ping with its pong.
    const auto pong = [fd](std::string_view data) {
        const std::string frame = client_frame(0xA, data);
        return ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(frame.size());
    };
    // Five pushes' time and more, a heartbeat every 45 seconds changing the snapshot.
    int beats = 0;
    while (!ended && std::chrono::steady_clock::now() - began < 240s) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        if (elapsed > 45.0 * (beats + 1)) {
            ASSERT_TRUE(heartbeat(runner, ++beats));
        }
        const auto now = std::chrono::steady_clock::now();
        credit = std::min(kMostAhead,
                          credit + kRate * std::chrono::duration<double>(now - last).count());
        last = now;
        const size_t allowed = static_cast<size_t>(credit);
        if (allowed == 0) {
            std::this_thread::sleep_for(10ms);
            continue;
        }
        char buf[16 << 10];
        const ssize_t n = ::recv(fd, buf, std::min(allowed, sizeof buf), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            ended = true;
            break;
        }
        if (n < 0) {
            std::this_thread::sleep_for(10ms);
            continue;
        }
        taken += static_cast<size_t>(n);
        credit -= static_cast<double>(n);
        in.append(buf, static_cast<size_t>(n));
        if (!upgraded) {
            const size_t end = in.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            ASSERT_TRUE(in.starts_with("HTTP/1.1 101 ")) << in.substr(0, end);
            in.erase(0, end + 4);
            upgraded = true;
        }
        // Whole frames: a server's are unmasked.
        for (;;) {
            if (in.size() < 2) break;
            const auto b = [&](size_t i) { return static_cast<uint8_t>(in[i]); };
            size_t head = 2;
            uint64_t size = b(1) & 0x7f;
            if (size == 126) {
                head = 4;
                if (in.size() < head) break;
                size = (uint64_t{b(2)} << 8) | b(3);
            } else if (size == 127) {
                head = 10;
                if (in.size() < head) break;
                size = 0;
                for (size_t i = 2; i < 10; ++i) size = (size << 8) | b(i);
            }
            if (in.size() < head + size) break;
            const uint8_t opcode = b(0) & 0x0f;
            const std::string_view payload(in.data() + head, size);
            if (opcode == 0x9) {
                ASSERT_TRUE(pong(payload));
            }
            if (opcode == 0x8) ended = true;
            if (opcode == 0x1) {
                EXPECT_TRUE(payload.starts_with(R"({"type":"push","action":"status.update")"));
                pushes.push_back(size);
            }
            in.erase(0, head + size);
        }
    }
    ::close(fd);
    EXPECT_FALSE(ended) << "after " << pushes.size() << " pushes, " << taken << " bytes";
    // The first and one for most changes: the page's pace bounds how many it can read.
    ASSERT_GE(pushes.size(), 4u) << taken << " bytes";
    for (size_t size : pushes) EXPECT_GT(size, 10'000'000u);
}

}  // namespace
