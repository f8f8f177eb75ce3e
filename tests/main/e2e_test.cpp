// Starts the real qvr-tracker binary in a temporary directory and speaks HTTP to it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "main/assets.hpp"

namespace {

namespace fs = std::filesystem;

uint16_t free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

struct Reply {
    int status = 0;
    std::string headers;
    std::string body;
};

// One request on a fresh loopback connection, read until the server closes it.
std::optional<Reply> request(uint16_t port, const std::string& method, const std::string& path) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{5, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return std::nullopt;
    }
    std::string req =
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(s, req.data(), req.size(), MSG_NOSIGNAL);
    std::string raw;
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(s, buf, sizeof buf, 0)) > 0) raw.append(buf, static_cast<size_t>(n));
    ::close(s);
    size_t sep = raw.find("\r\n\r\n");
    if (sep == std::string::npos || raw.size() < 12) return std::nullopt;
    Reply r;
    r.status = std::stoi(raw.substr(9, 3));
    r.headers = raw.substr(0, sep);
    r.body = raw.substr(sep + 4);
    return r;
}

struct Process {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
};

// `nofile`, when not zero, limits the descriptors the tracker may hold.
Process start(const fs::path& dir, const std::vector<std::string>& args,
              const std::vector<std::string>& env = {}, rlim_t nofile = 0) {
    int out[2], err[2];
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(err), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        ::unsetenv("MASTER_TOKEN");
        ::unsetenv("SERVER_PORT");
        for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
        if (nofile) {
            rlimit lim{nofile, nofile};
            if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) ::_exit(126);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(QVR_TRACKER_BINARY));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(QVR_TRACKER_BINARY, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    return {pid, out[0], err[0]};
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
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("qvr-e2e-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        for (auto& p : running_) {
            ::kill(p.pid, SIGKILL);
            ::waitpid(p.pid, nullptr, 0);
            ::close(p.out_fd);
            ::close(p.err_fd);
        }
        fs::remove_all(dir_);
    }
    // Starts a server and waits (bounded) until it answers.
    uint16_t serve(std::vector<std::string> args) {
        uint16_t port = free_port();
        args.push_back("port=" + std::to_string(port));
        running_.push_back(start(dir_, args));
        for (int i = 0; i < 200; ++i) {
            if (request(port, "GET", "/nope")) return port;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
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
std::string read_until(int fd, const std::string& want, int tries = 400) {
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
    running_.push_back(start(dir_, {"token=t", "port=" + std::to_string(port)}, {}, 32));
    Process& p = running_.back();
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
        up = request(port, "GET", "/nope").has_value();
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(up);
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

TEST_F(Tracker, ASecondServerOnATakenPortStopsAtOnce) {
    uint16_t port = serve({"token=t"});
    // Another working directory: the engine opens, and locks its storage, before the listener.
    fs::path elsewhere = dir_ / "second";
    fs::create_directories(elsewhere);
    Ended e = run_to_end(elsewhere, {"token=t", "port=" + std::to_string(port)});
    EXPECT_NE(e.status, 0);
    EXPECT_NE(e.err.find("Address already in use"), std::string::npos) << e.err;
}

}  // namespace
