// The tracker under load, as the real binary: 1,000 executions stored first, then 20 runners
// reporting 100 test events each while 50 dashboards watch, and one runner alone. Reports the
// runners' requests per second and the tracker's processor time per request, the time from a
// runner's message to each dashboard's receipt of the first snapshot that shows it (50th and
// 99th percentile), and the bytes pushed to the dashboards.
//
// Every dashboard receives the same broadcast, in the same order, from the moment it
// subscribed; so one dashboard's copy says which push first shows which event, and the others
// only note when each push arrived.
//
// The yardstick: building the same snapshot text with nlohmann::json from the same rows, as a
// server that holds its rows in memory would.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/main/tracker_peer.hpp"
#include "tests/source_root.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tracker_peer::WsClient;

constexpr int kSeeded = 1000;
const std::string kToken = "load-token";

std::string runner_id(int r) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "r%02d", r);
    return buf;
}

// The last load run's final snapshot, as "/status" gave it, for the yardstick.
std::string& last_snapshot() {
    static std::string text;
    return text;
}

// Which runner event each push shows first, read from one dashboard's copy of the stream.
class Analyser {
  public:
    Analyser(int runners, int tests)
        : runners_(runners),
          tests_(tests),
          shown_(runners, -1),
          first_push_(runners, std::vector<int>(2 * tests, -1)) {}

    // Reads the events that push `index` shows. Runner executions are the newest, so their
    // tests come before every stored one; the scan stops at the first of those.
    void read(int index, const std::string& text) {
        const size_t stop = std::min(text.find("\"uid\":\"seed-"), text.size());
        static const std::string mark = "{\"uid\":\"r";
        for (size_t at = text.find(mark); at < stop; at = text.find(mark, at + 1)) {
            // {"uid":"rNN-tKKK", ...,"status":"..."
            const size_t id = at + mark.size();
            if (id + 7 > text.size() || text[id + 2] != '-' || text[id + 3] != 't') continue;
            const int r = std::stoi(text.substr(id, 2));
            const int k = std::stoi(text.substr(id + 4, 3));
            const size_t status = text.find("\"status\":\"", id);
            if (r >= runners_ || k >= tests_ || status == std::string::npos) continue;
            const bool ended = text.compare(status + 10, 7, "passed\"") == 0;
            const int event = 2 * k + (ended ? 1 : 0);
            for (int e = shown_[r] + 1; e <= event; ++e) first_push_[r][e] = index;
            shown_[r] = std::max(shown_[r], event);
        }
    }
    int first_push(int runner, int event) const { return first_push_[runner][event]; }

  private:
    int runners_;
    int tests_;
    std::vector<int> shown_;
    std::vector<std::vector<int>> first_push_;
};

struct DashboardLog {
    std::vector<Clock::time_point> received;  // per broadcast push, in order
    uint64_t bytes = 0;
    bool dropped = false;
};

// Seeds the finished executions in one query text.
bool seed(uint16_t port) {
    std::string text;
    for (int i = 0; i < kSeeded; ++i) {
        char uid[16];
        std::snprintf(uid, sizeof uid, "seed-%04d", i);
        text += "CREATE execution CONTENT { uid: '" + std::string(uid) +
                "', uuid: 'u', host: 'lab-host', name: 'stored run', project_id: 'qvr', suites: "
                "'a,b', comment: '', started: time::now() - 1h, duration: 12.5, status: "
                "'complete', cpu: 0.0, mem_used: 0, mem_total: 0, disk_used: 0, disk_total: 0 };\n";
    }
    auto r =
        tracker_peer::request(port, "POST", "/query", {"Authorization: Bearer " + kToken}, text);
    return r && r->status == 200;
}

std::string request_text(const std::string& action, const std::string& id,
                         const std::string& payload) {
    return "{\"type\":\"request\",\"action\":\"" + action + "\",\"requestId\":\"" + id +
           "\",\"payload\":" + payload + "}";
}

// The processor time the process has used so far, all its threads, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name, which ends with the last ')': state is field 3, utime 14.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Arguments: the number of runners, of dashboards, and of tests each runner reports (a start
// and an end each).
void BM_TrackerUnderLoad(benchmark::State& state) {
    const int runners = static_cast<int>(state.range(0));
    const int watchers = static_cast<int>(state.range(1));
    const int tests = static_cast<int>(state.range(2));
    const int events = 2 * tests;
    for (auto _ : state) {
        const fs::path dir = fs::temp_directory_path() / ("qvr-load-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        const uint16_t port = tracker_peer::free_port();
        tracker_peer::Process tracker =
            tracker_peer::start(qvr_test::tracker_binary().c_str(), dir,
                                {"token=" + kToken, "port=" + std::to_string(port)});
        if (!tracker_peer::wait_until_serving(tracker, port) || !seed(port)) {
            state.SkipWithError("the tracker did not start or take the stored executions");
            tracker_peer::stop(tracker);
            break;
        }

        std::vector<DashboardLog> logs(watchers);
        std::vector<std::unique_ptr<WsClient>> dashboards;
        for (int d = 0; d < watchers; ++d) {
            dashboards.push_back(std::make_unique<WsClient>());
            if (!dashboards.back()->connect(port, "/ws/dashboard") ||
                dashboards.back()->read().got != WsClient::Got::Message)
                logs[d].dropped = true;
        }
        // Each subscribes right after its first snapshot; let the last of them get there.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));

        std::atomic<bool> runners_done{false};
        std::mutex queue_mu;
        std::condition_variable queue_cv;
        std::deque<std::pair<int, std::string>> queue;
        bool queue_closed = false;
        Analyser analyser(runners, tests);
        std::thread analysing([&] {
            std::unique_lock lock(queue_mu);
            for (;;) {
                queue_cv.wait(lock, [&] { return !queue.empty() || queue_closed; });
                if (queue.empty()) return;
                auto [index, text] = std::move(queue.front());
                queue.pop_front();
                lock.unlock();
                analyser.read(index, text);
                lock.lock();
            }
        });

        std::vector<std::thread> watching;
        for (int d = 0; d < watchers; ++d) {
            watching.emplace_back([&, d] {
                DashboardLog& log = logs[d];
                // After the runners are done, a quiet second means the last push has come.
                for (int quiet = 0; !log.dropped && quiet < 10;) {
                    WsClient::Read r = dashboards[d]->read(std::chrono::milliseconds(100));
                    if (r.got == WsClient::Got::Timeout) {
                        if (runners_done) ++quiet;
                        continue;
                    }
                    if (r.got == WsClient::Got::Closed) {
                        log.dropped = true;
                        break;
                    }
                    quiet = 0;
                    log.received.push_back(Clock::now());
                    log.bytes += r.data.size();
                    if (d == 0) {
                        std::lock_guard lock(queue_mu);
                        queue.emplace_back(static_cast<int>(log.received.size() - 1),
                                           std::move(r.data));
                        queue_cv.notify_one();
                    }
                }
            });
        }

        std::vector<std::vector<Clock::time_point>> sent(runners,
                                                         std::vector<Clock::time_point>(events));
        std::atomic<int> requests{0}, failures{0};
        std::barrier start_line(runners + 1);
        std::vector<std::thread> running;
        for (int r = 0; r < runners; ++r) {
            running.emplace_back([&, r] {
                WsClient ws;
                const std::string id = runner_id(r);
                bool up = ws.connect(port, "/ws") &&
                          ws.send("{\"type\":\"auth\",\"token\":\"" + kToken + "\"}") &&
                          ws.read().got == WsClient::Got::Message;
                start_line.arrive_and_wait();
                if (!up) {
                    failures += 1;
                    return;
                }
                int n = 0;
                auto call = [&](const std::string& action, const std::string& payload) {
                    ws.send(request_text(action, std::to_string(++n), payload));
                    WsClient::Read reply = ws.read(std::chrono::seconds(60));
                    requests += 1;
                    if (reply.got != WsClient::Got::Message ||
                        reply.data.find("\"success\":true") == std::string::npos)
                        failures += 1;
                };
                call("execution.start", "{\"uid\":\"" + id + "-e\",\"host\":\"load-" + id +
                                            "\",\"name\":\"load run\",\"suites\":\"s\"}");
                call("suite.start",
                     "{\"uid\":\"" + id + "-s\",\"exec_uid\":\"" + id + "-e\",\"name\":\"s\"}");
                for (int k = 0; k < tests; ++k) {
                    char test[16];
                    std::snprintf(test, sizeof test, "%s-t%03d", id.c_str(), k);
                    sent[r][2 * k] = Clock::now();
                    call("test.start", std::string("{\"uid\":\"") + test + "\",\"suite_uid\":\"" +
                                           id + "-s\",\"name\":\"case\",\"package\":\"load\"}");
                    sent[r][2 * k + 1] = Clock::now();
                    call("test.end", std::string("{\"uid\":\"") + test +
                                         "\",\"status\":\"passed\",\"actions\":3}");
                }
                call("execution.end", "{\"uid\":\"" + id + "-e\"}");
                ws.close();
            });
        }
        start_line.arrive_and_wait();
        const auto began = Clock::now();
        const double cpu_before = cpu_seconds(tracker.pid);
        for (auto& t : running) t.join();
        const double runner_seconds = std::chrono::duration<double>(Clock::now() - began).count();
        const double tracker_cpu = cpu_seconds(tracker.pid) - cpu_before;
        runners_done = true;
        for (auto& t : watching) t.join();
        {
            std::lock_guard lock(queue_mu);
            queue_closed = true;
            queue_cv.notify_one();
        }
        analysing.join();
        if (auto status = tracker_peer::request(port, "GET", "/status"))
            last_snapshot() = std::move(status->body);
        state.SetIterationTime(runner_seconds);

        std::vector<double> latencies;
        uint64_t bytes = 0;
        int dropped = 0, unseen = 0;
        for (int d = 0; d < watchers; ++d) {
            bytes += logs[d].bytes;
            dropped += logs[d].dropped ? 1 : 0;
        }
        for (int r = 0; r < runners; ++r) {
            for (int e = 0; e < events; ++e) {
                const int p = analyser.first_push(r, e);
                for (int d = 0; d < watchers; ++d) {
                    if (p < 0 || static_cast<size_t>(p) >= logs[d].received.size()) {
                        ++unseen;
                        continue;
                    }
                    latencies.push_back(
                        std::chrono::duration<double, std::milli>(logs[d].received[p] - sent[r][e])
                            .count());
                }
            }
        }
        std::sort(latencies.begin(), latencies.end());
        auto percentile = [&](double q) {
            return latencies[static_cast<size_t>(q * (latencies.size() - 1))];
        };
        state.counters["requests_per_s"] = requests.load() / runner_seconds;
        // Less at the mercy of other load on the machine than the rate: the tracker's processor
        // time (every thread, clock-tick resolution) per request while the runners ran.
        state.counters["tracker_cpu_us_per_request"] = 1e6 * tracker_cpu / requests.load();
        // Over the receipts that happened: a dashboard dropped for lagging has none after it
        // (counted in unseen_receipts), and none at all gives no percentile.
        if (!latencies.empty()) {
            state.counters["p50_ms"] = percentile(0.50);
            state.counters["p99_ms"] = percentile(0.99);
        }
        state.counters["bytes_pushed"] = static_cast<double>(bytes);
        if (watchers > 0) state.counters["pushes"] = static_cast<double>(logs[0].received.size());
        state.counters["failed_requests"] = failures.load();
        state.counters["dropped_dashboards"] = dropped;
        state.counters["unseen_receipts"] = unseen;

        dashboards.clear();
        tracker_peer::stop(tracker);
        fs::remove_all(dir);
    }
}
// One runner first, without a dashboard and with one, as the unloaded baseline of the same
// measures; it reports more tests, so that its rate is measured over a second or more.
BENCHMARK(BM_TrackerUnderLoad)
    ->ArgNames({"runners", "dashboards", "tests"})
    ->Args({1, 0, 400})
    ->Args({1, 1, 400})
    ->Args({20, 50, 50})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The same snapshot from the same rows: the rows as a server would hold them after its three
// queries, joined and written with nlohmann::json.
void BM_SnapshotTextWithNlohmann(benchmark::State& state) {
    using Json = nlohmann::ordered_json;
    const Json snapshot = Json::parse(last_snapshot(), nullptr, false);
    if (snapshot.is_discarded() || !snapshot.is_object()) {
        state.SkipWithError("needs the snapshot of BM_TrackerUnderLoad");
        return;
    }
    std::vector<Json> executions, suites, tests;
    for (Json e : snapshot["executions"]) {
        for (Json s : e["detailed_suites"]) {
            for (const Json& t : s["tests"]) tests.push_back(t);
            s.erase("tests");
            suites.push_back(std::move(s));
        }
        e.erase("detailed_suites");
        executions.push_back(std::move(e));
    }
    const Json clients = snapshot["connected_clients"];
    size_t bytes = 0;
    for (auto _ : state) {
        Json out_execs = Json::array();
        for (const Json& e : executions) {
            Json eo = e;
            Json detailed = Json::array();
            for (const Json& s : suites) {
                if (s["exec_uid"] != e["uid"]) continue;
                Json so = s;
                Json ts = Json::array();
                for (const Json& t : tests)
                    if (t["suite_uid"] == s["uid"]) ts.push_back(t);
                so["tests"] = std::move(ts);
                detailed.push_back(std::move(so));
            }
            eo["detailed_suites"] = std::move(detailed);
            out_execs.push_back(std::move(eo));
        }
        Json push = {
            {"type", "push"},
            {"action", "status.update"},
            {"payload", {{"executions", std::move(out_execs)}, {"connected_clients", clients}}}};
        std::string text = push.dump();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["snapshot_bytes"] = static_cast<double>(bytes);
    state.counters["rows"] = static_cast<double>(executions.size() + suites.size() + tests.size());
}
BENCHMARK(BM_SnapshotTextWithNlohmann)->Unit(benchmark::kMillisecond);

}  // namespace
