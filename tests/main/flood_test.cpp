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
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/main/tracker_peer.hpp"
#include "tests/source_root.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tracker_peer::Process;
using tracker_peer::request;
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
        dir_ = fs::temp_directory_path() /
               ("qvr-flood-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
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

// A socket of the tracker's, as the kernel lists it in /proc/net/tcp.
struct Listed {
    int state;             // 1 established, 4 FIN-WAIT-1, ...
    unsigned long queued;  // bytes sent or to send that the peer has not acknowledged
};

// The tracker's sockets on `port` toward the loopback port `peer`.
std::vector<Listed> sockets_between(uint16_t port, uint16_t peer) {
    std::vector<Listed> out;
    FILE* f = std::fopen("/proc/net/tcp", "r");
    if (f == nullptr) return out;
    char line[512];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        unsigned long local_ip = 0, remote_ip = 0, tx = 0, rx = 0;
        unsigned local_port = 0, remote_port = 0, state = 0;
        if (std::sscanf(line, " %*d: %lx:%x %lx:%x %x %lx:%lx", &local_ip, &local_port, &remote_ip,
                        &remote_port, &state, &tx, &rx) == 7 &&
            local_port == port && remote_port == peer)
            out.push_back({static_cast<int>(state), tx});
    }
    std::fclose(f);
    return out;
}

// A dashboard that takes its upgrade and then reads nothing, with a receive buffer as small as
// the system allows.
struct SilentDashboard {
    explicit SilentDashboard(uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        timeval tv{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return;
        const std::string upgrade =
            "GET /ws/dashboard HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\n"
            "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
        if (::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL) < 0) return;
        // The answer's header, a byte at a time, so that nothing of the pushes after it is read.
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
        sockaddr_in own{};
        socklen_t len = sizeof own;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &len);
        local_port = ntohs(own.sin_port);
    }
    ~SilentDashboard() { ::close(fd); }
    // Whether the tracker has reset the connection; a connection it closed plainly behind the
    // bytes still queued for it stays open here, for as long as those are not read.
    bool reset() const {
        tcp_info info{};
        socklen_t len = sizeof info;
        return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
               info.tcpi_state == TCP_CLOSE;
    }
    int fd = -1;
    uint16_t local_port = 0;
    std::string head;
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

}  // namespace
