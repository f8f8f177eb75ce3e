// The real qvr-tracker after bursts of load from every side at once (large "/query" answers,
// dashboards coming and going, runners reporting) over a large suite: what each burst frees,
// whichever of its threads freed it, goes back to the system in the quiet after it.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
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
using Clock = std::chrono::steady_clock;
using tracker_peer::WsClient;

const std::string kToken = "burst-t0ken";
const std::string kBearer = "Authorization: Bearer " + kToken;
constexpr size_t kMB = 1'000'000;

// 20,000 stored tests with names of a kilobyte, so that the answer to "SELECT * FROM test" is
// some 23 MB. They belong to no execution the dashboard shows: its snapshot holds the runners'.
constexpr int kTests = 20'000;
constexpr int kTestsPerStatement = 1'000;
constexpr size_t kLargeAnswer = 20 * kMB, kLargestAnswer = 30 * kMB;

bool seed(uint16_t port) {
    for (int from = 0; from < kTests; from += kTestsPerStatement) {
        const auto made = tracker_peer::request(
            port, "POST", "/query", {kBearer},
            "FOR $i IN array::range(" + std::to_string(from) + ", " +
                std::to_string(kTestsPerStatement) +
                ") { CREATE test CONTENT { uid: 'seed/t' + <string>$i, suite_uid: 'seed/s', "
                "name: string::repeat('n', 1000) + <string>$i, package: 'p', status: 'passed', "
                "actions: 1, duration: 0.5, started: time::now() } };",
            30s);
        if (!made || made->status != 200) return false;
    }
    return true;
}

// What the load got through, counted by the threads that made it.
struct Done {
    std::atomic<int> answers{0};
    std::atomic<int> pushes{0};
    // Dashboards reset before their first push: the send budget lets go of those that hold the
    // oldest versions of a snapshot that changes faster than they read.
    std::atomic<int> let_go{0};
    std::atomic<int> reports{0};
    std::atomic<int> failures{0};
};

// Four clients asking for every test, over and over, each at most once every 400 ms: the work
// a burst brings is bounded, so that a faster machine does not bring more of it.
void ask_large_answers(uint16_t port, Clock::time_point until, Done& done) {
    constexpr auto kEvery = 400ms;
    for (auto next = Clock::now(); Clock::now() < until; next += kEvery) {
        std::this_thread::sleep_until(next);
        const auto r =
            tracker_peer::request(port, "POST", "/query", {kBearer}, "SELECT * FROM test", 60s);
        if (r && r->status == 200 && r->body.size() > kLargeAnswer &&
            r->body.size() < kLargestAnswer)
            ++done.answers;
        else
            ++done.failures;
    }
}

// Twenty dashboards at a time, each connecting, reading its first push and leaving, the twenty
// coming at most once every 250 ms.
void come_and_go(uint16_t port, Clock::time_point until, Done& done) {
    constexpr auto kEvery = 250ms;
    for (auto next = Clock::now(); Clock::now() < until; next += kEvery) {
        std::this_thread::sleep_until(next);
        std::vector<std::unique_ptr<WsClient>> dashboards;
        for (int i = 0; i < 20; ++i) {
            dashboards.push_back(std::make_unique<WsClient>());
            if (!dashboards.back()->connect(port, "/ws/dashboard")) ++done.failures;
        }
        for (auto& d : dashboards) {
            const WsClient::Read first = d->read(60s);
            if (first.got == WsClient::Got::Message)
                ++done.pushes;
            else if (first.got == WsClient::Got::Closed)
                ++done.let_go;
            else
                ++done.failures;
            d->close();
        }
    }
}

// A runner that reports one test after another in an execution of its own, a test every 10 ms
// at most, as a fast suite's runner does.
void report(uint16_t port, const std::string& uid, Clock::time_point until, Done& done) {
    WsClient ws;
    const auto ask = [&](const std::string& action, const std::string& payload) {
        const bool ok =
            ws.send(R"({"type":"request","action":")" + action + R"(","requestId":"q","payload":)" +
                    payload + "}") &&
            ws.read(60s).data.find(R"("type":"response")") != std::string::npos;
        ++(ok ? done.reports : done.failures);
        return ok;
    };
    if (!ws.connect(port, "/ws") || !ws.send(R"({"type":"auth","token":")" + kToken + R"("})") ||
        ws.read(30s).data.find(R"("success":true)") == std::string::npos) {
        ++done.failures;
        return;
    }
    if (!ask("execution.start", R"({"uid":")" + uid + R"(","name":"burst","host":"h"})") ||
        !ask("suite.start", R"({"uid":")" + uid + R"(/s","exec_uid":")" + uid + R"(","name":"s"})"))
        return;
    for (int k = 0; Clock::now() < until; ++k) {
        std::this_thread::sleep_for(10ms);
        const std::string test = uid + "/t" + std::to_string(k);
        if (!ask("test.start", R"({"uid":")" + test + R"(","suite_uid":")" + uid +
                                   R"(/s","name":"t","package":"p"})") ||
            !ask("test.end", R"({"uid":")" + test + R"(","status":"passed"})"))
            return;
    }
    (void)ask("execution.end", R"({"uid":")" + uid + R"("})");
    ws.close();
}

// The tracker's resident memory, looked at every 50 ms for the highest.
class PeakWatch {
  public:
    explicit PeakWatch(pid_t pid)
        : thread_([this, pid] {
              while (!stop_) {
                  peak_ = std::max(peak_.load(), tracker_peer::resident(pid));
                  std::this_thread::sleep_for(50ms);
              }
          }) {}
    ~PeakWatch() {
        stop_ = true;
        thread_.join();
    }
    size_t peak() const { return peak_; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<size_t> peak_{0};
    std::thread thread_;
};

class BurstMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = qvr_test::fresh_test_dir("qvr-burst-");
    }
    void TearDown() override {
        tracker_peer::stop(tracker_);
        fs::remove_all(dir_);
    }
    uint16_t serve(const std::vector<std::string>& env = {}) {
        const uint16_t port = tracker_peer::free_port();
        tracker_ = tracker_peer::start(qvr_test::tracker_binary().c_str(), dir_,
                                       {"token=" + kToken, "port=" + std::to_string(port)}, env);
        EXPECT_TRUE(tracker_peer::wait_until_serving(tracker_, port));
        return port;
    }
    // The tracker's resident memory, the lowest over two looks of its return of freed memory,
    // so that what was just freed and is about to go back is not taken for memory held.
    size_t settled() const {
        return tracker_peer::lowest_resident(tracker_.pid, 2 * tracker::kReturnInterval + 1s);
    }

    // The tracker's latest report of its memory: what it holds resident and what its allocator
    // has handed out.
    struct Report {
        size_t resident = 0, allocated = 0;
    };
    // Every report since the start, the latest last.
    std::vector<Report> reports() {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(tracker_.err_fd, buf, sizeof buf)) > 0) err_.append(buf, size_t(n));
        std::vector<Report> out;
        for (size_t at = err_.find("Memory: "); at != std::string::npos;
             at = err_.find("Memory: ", at + 1)) {
            Report r;
            if (std::sscanf(err_.c_str() + at, "Memory: %zu bytes resident, %zu allocated",
                            &r.resident, &r.allocated) == 2)
                out.push_back(r);
        }
        return out;
    }

    fs::path dir_;
    tracker_peer::Process tracker_;
    std::string err_;
};

TEST_F(BurstMemory, WhatBurstsOfLoadFreeGoesBackInTheQuietAfterThemAndStaysGone) {
    const uint16_t port = serve({"QVR_MEMORY_REPORT=1"});
    ::fcntl(tracker_.err_fd, F_SETFL, O_NONBLOCK);
    ASSERT_TRUE(seed(port));

    constexpr int kCycles = 4;
    constexpr auto kBurst = 12s, kQuiet = 12s, kSettle = 20s, kIdle = 180s;
    Done done;
    std::vector<size_t> quiet_ends;
    size_t peak = 0;
    {
        PeakWatch watch(tracker_.pid);
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            const auto until = Clock::now() + kBurst;
            std::vector<std::thread> load;
            for (int i = 0; i < 4; ++i)
                load.emplace_back([&] { ask_large_answers(port, until, done); });
            load.emplace_back([&] { come_and_go(port, until, done); });
            for (int r = 0; r < 8; ++r)
                load.emplace_back([&, r] {
                    report(port, "r" + std::to_string(r) + "-c" + std::to_string(cycle), until,
                           done);
                });
            for (auto& t : load) t.join();
            std::this_thread::sleep_for(kQuiet);
            quiet_ends.push_back(tracker_peer::resident(tracker_.pid));
        }
        peak = watch.peak();
    }
    // The idle tracker: its own looks at its memory once it has settled, and for minutes after,
    // during which nothing is freed and nothing should come back.
    std::this_thread::sleep_for(kSettle);
    const size_t settled_at = reports().size();
    const size_t idle = tracker_peer::resident(tracker_.pid);
    std::this_thread::sleep_for(kIdle - kSettle);
    const std::vector<Report> seen = reports();
    ASSERT_GT(seen.size(), settled_at + 1) << err_;
    const Report first = seen[settled_at], last = seen.back();

    std::string ends, looks;
    for (size_t e : quiet_ends) ends += std::to_string(e / kMB) + " ";
    for (size_t i = settled_at; i < seen.size(); ++i)
        looks += std::to_string(seen[i].resident / kMB) + "/" +
                 std::to_string(seen[i].allocated / kMB) + " ";
    std::printf("ends of quiet (MB): %speak %zu MB, idle %zu MB; answers %d, pushes %d, let go %d, "
                "reports %d, failures %d\nthe idle tracker's looks (MB resident/allocated): %s\n",
                ends.c_str(), peak / kMB, idle / kMB, done.answers.load(), done.pushes.load(),
                done.let_go.load(), done.reports.load(), done.failures.load(), looks.c_str());
    EXPECT_EQ(done.failures.load(), 0);
    EXPECT_GT(done.answers.load(), 0);
    EXPECT_GT(done.pushes.load(), 0);
    for (size_t e : quiet_ends) EXPECT_LE(e, 450 * kMB);
    EXPECT_LT(peak, 1000 * kMB);
    EXPECT_LE(idle, 300 * kMB);
    // What the idle tracker holds is what it has in use, and no more than the return's slack
    // beside it, at every look; and what it holds does not creep back up while it idles.
    for (size_t i = settled_at; i < seen.size(); ++i)
        EXPECT_LE(seen[i].resident, seen[i].allocated + tracker::kKeptFreeLimit) << "look " << i;
    EXPECT_LE(last.resident, first.resident + 16 * kMB);
}

// Every stemmer over one huge term, on several engine threads at once: what the stemmers grew
// for the term goes with the statements that stemmed it, and no pool thread keeps a buffer of
// its size for every language.
TEST_F(BurstMemory, StemmingAHugeTermLeavesNoBufferOfItsSizeBehind) {
    const uint16_t port = serve({"NIMBRAL_GENERATION_ALLOCATION_LIMIT=24"});
    const char* const languages[] = {
        "arabic", "danish",    "dutch",      "english",  "finnish", "french",
        "german", "greek",     "hungarian",  "italian",  "norwegian", "portuguese",
        "romanian", "russian", "spanish",    "swedish",  "tamil",   "turkish"};
    std::string define;
    for (const char* l : languages)
        define += std::string("DEFINE ANALYZER s_") + l + " TOKENIZERS blank FILTERS snowball(" +
                  l + ");";
    const auto analyze = [&](const char* language, const std::string& term) {
        const auto r = tracker_peer::request(
            port, "POST", "/query", {kBearer},
            std::string("RETURN array::len(search::analyze('s_") + language + "', " + term + "))",
            120s);
        return r && r->status == 200 && r->body.find("error") == std::string::npos;
    };
    const auto r = tracker_peer::request(port, "POST", "/query", {kBearer}, define);
    ASSERT_TRUE(r && r->body.find("error") == std::string::npos) << (r ? r->body : "");
    // Every stemmer made once, with the threads it runs on.
    for (const char* l : languages) ASSERT_TRUE(analyze(l, "'running'")) << l;
    const size_t before = settled();

    // Three callers at once, each over every language, so that the terms meet several threads.
    std::atomic<int> failed{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 3; ++c)
        callers.emplace_back([&] {
            for (const char* l : languages)
                if (!analyze(l, "string::repeat('a', 8000000)")) ++failed;
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(failed.load(), 0);
    const size_t after = settled();
    EXPECT_LE(after, before + 100 * kMB) << before / kMB << " MB before";
}

}  // namespace
