// The dashboard snapshot over 1,000 executions (two suites each, two tests per suite) in a
// fresh store. The kept snapshot: its first build (the three tables read in full, the rows
// ordered, every fragment written), a build after one heartbeat or one test end (that record
// read again by id, the fragments that show it written again, the push joined), and
// build_snapshot as a dashboard's first push asks for it. What a push cost before: the three
// tables read in their orders and the whole snapshot serialised. For reference the same JSON
// assembled key by key with nlohmann::ordered_json from the same rows read once beforehand.
// The engine works on its own threads: timed in wall time.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "client/client.hpp"
#include "main/app/app_state.hpp"
#include "main/app/broadcast.hpp"
#include "main/app/dashboard.hpp"
#include "main/json.hpp"
#include "main/records.hpp"
#include "main/ws_message.hpp"

namespace {

namespace asio = boost::asio;
using tracker::Json;

constexpr int kExecutions = 1000;
constexpr int kSuitesPer = 2;
constexpr int kTestsPer = 2;

void must(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s failed\n", what);
        std::exit(1);
    }
}

template <typename T>
T wait(asio::io_context& io, asio::awaitable<T> task) {
    return asio::co_spawn(io, std::move(task), asio::use_future).get();
}

// One store with the rows, a running io_context and the shared state over it.
class Fixture {
  public:
    Fixture() : guard_(io_.get_executor()) {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "qvr-snapshot-XXXXXX").string();
        must(mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
        dir_ = tmpl;
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
        state_ = wait(io_, open((dir_ / "store").string()));
        for (int e = 0; e < kExecutions; e += 100) wait(io_, fill(state_, e, e + 100));
    }
    ~Fixture() {
        state_.reset();
        guard_.reset();
        for (auto& t : threads_) t.join();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    asio::io_context& io() { return io_; }
    const std::shared_ptr<tracker::AppState>& state() const { return state_; }

  private:
    static asio::awaitable<std::shared_ptr<tracker::AppState>> open(std::string path) {
        auto connect = client::Client::connect(client::Endpoint::rocksdb(path));
        auto connected = co_await std::move(connect);
        must(connected.has_value(), "connect");
        client::Client db = std::move(connected).value();
        auto use = db.use_ns("test_ns").use_db("qvr_db");
        auto run = std::move(use).run();
        must((co_await std::move(run)).has_value(), "use");
        co_return std::make_shared<tracker::AppState>(
            "t", std::move(db), std::make_shared<tracker::Broadcast>(), 10, 10);
    }

    // Executions [from, to) with their suites and tests, in one query.
    static asio::awaitable<void> fill(std::shared_ptr<tracker::AppState> state, int from, int to) {
        std::string text;
        for (int e = from; e < to; ++e) {
            std::string eu = "e" + std::to_string(e);
            text += "CREATE execution CONTENT { uid: '" + eu +
                    "', uuid: 'u', host: 'h', name: 'run " + eu +
                    "', project_id: 'p', suites: 'a,b', comment: 'c', started: time::now(), "
                    "duration: 12.5, "
                    "status: 'complete', cpu: 3.5, mem_used: 10, mem_total: 20, disk_used: 1, "
                    "disk_total: 2 };";
            for (int s = 0; s < kSuitesPer; ++s) {
                std::string su = eu + "s" + std::to_string(s);
                text +=
                    "CREATE suite CONTENT { uid: '" + su + "', exec_uid: '" + eu +
                    "', name: 'suite', status: 'complete', started: time::now(), duration: 4.0 };";
                for (int t = 0; t < kTestsPer; ++t)
                    text +=
                        "CREATE test CONTENT { uid: '" + su + "t" + std::to_string(t) +
                        "', suite_uid: '" + su +
                        "', name: 'test', package: 'pk', status: 'passed', started: time::now(), "
                        "actions: 3, duration: 1.5 };";
            }
        }
        auto query = state->db.query(text);
        auto run = std::move(query).run();
        auto response = co_await std::move(run);
        must(response.has_value(), "fill");
        for (auto& [i, r] : response->results) must(r.second.has_value(), "fill statement");
    }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
    std::filesystem::path dir_;
    std::shared_ptr<tracker::AppState> state_;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

struct Rows {
    std::vector<tracker::Execution> executions;
    std::vector<tracker::Suite> suites;
    std::vector<tracker::Test> tests;
};

asio::awaitable<Rows> read_rows(std::shared_ptr<tracker::AppState> state) {
    auto take = [&](const char* text) -> asio::awaitable<engine::Result<engine::sql::Value>> {
        auto query = state->db.query(text);
        auto run = std::move(query).run();
        auto response = co_await std::move(run);
        must(response.has_value(), "select");
        auto values = response->take_values(0);
        must(values.has_value(), "take");
        co_return engine::sql::Value(engine::sql::Array(std::move(values).value()));
    };
    Rows rows;
    auto e = take("SELECT * FROM execution ORDER BY started DESC");
    rows.executions = tracker::read_executions(co_await std::move(e)).value();
    auto s = take("SELECT * FROM suite ORDER BY started ASC");
    rows.suites = tracker::read_suites(co_await std::move(s)).value();
    auto t = take("SELECT * FROM test ORDER BY id ASC");
    rows.tests = tracker::read_tests(co_await std::move(t)).value();
    co_return rows;
}

// The snapshot's JSON from rows already read, key by key with nlohmann::ordered_json.
nlohmann::ordered_json nlohmann_snapshot(const Rows& rows) {
    std::unordered_map<std::string_view, std::vector<const tracker::Suite*>> suites_of;
    for (const auto& s : rows.suites) suites_of[s.exec_uid].push_back(&s);
    std::unordered_map<std::string_view, std::vector<const tracker::Test*>> tests_of;
    for (const auto& t : rows.tests) tests_of[t.suite_uid].push_back(&t);
    nlohmann::ordered_json executions = nlohmann::ordered_json::array();
    for (const auto& e : rows.executions) {
        nlohmann::ordered_json j = {{"uid", e.uid},
                                    {"uuid", e.uuid},
                                    {"host", e.host},
                                    {"name", e.name},
                                    {"project_id", e.project_id},
                                    {"suites", e.suites},
                                    {"comment", e.comment},
                                    {"started", e.started},
                                    {"duration", e.duration},
                                    {"status", e.status},
                                    {"cpu", e.cpu},
                                    {"mem_used", e.mem_used},
                                    {"mem_total", e.mem_total},
                                    {"disk_used", e.disk_used},
                                    {"disk_total", e.disk_total}};
        nlohmann::ordered_json detailed = nlohmann::ordered_json::array();
        for (const auto* s : suites_of[e.uid]) {
            nlohmann::ordered_json sj = {{"uid", s->uid},         {"exec_uid", s->exec_uid},
                                         {"name", s->name},       {"status", s->status},
                                         {"started", s->started}, {"duration", s->duration}};
            nlohmann::ordered_json tests = nlohmann::ordered_json::array();
            for (const auto* t : tests_of[s->uid])
                tests.push_back({{"uid", t->uid},
                                 {"suite_uid", t->suite_uid},
                                 {"name", t->name},
                                 {"package", t->package},
                                 {"status", t->status},
                                 {"started", t->started},
                                 {"actions", t->actions},
                                 {"duration", t->duration}});
            sj["tests"] = std::move(tests);
            detailed.push_back(std::move(sj));
        }
        j["detailed_suites"] = std::move(detailed);
        executions.push_back(std::move(j));
    }
    nlohmann::ordered_json snapshot = {{"executions", std::move(executions)},
                                       {"connected_clients", nlohmann::ordered_json::array()}};
    return snapshot;
}

asio::awaitable<tracker::SnapshotStore::Refreshed> refresh(
    std::shared_ptr<tracker::AppState> state) {
    co_await state->snapshot_gate.enter();
    tracker::SnapshotGate::Held held(state->snapshot_gate);
    auto refreshing = state->snapshots->refresh(*state);
    co_return co_await std::move(refreshing);
}

// A write as the actions make one: its touched records marked.
asio::awaitable<bool> write(std::shared_ptr<tracker::AppState> state, std::string text) {
    auto began = state->snapshots->begin_write();
    auto query = state->db.query(text);
    auto run = std::move(query).run();
    auto response = co_await std::move(run);
    state->snapshots->note_write(response, std::move(began),
                                 tracker::SnapshotStore::Rows::AsStored);
    co_return response.has_value();
}

// A fresh store over the stored rows each time: everything read, ordered and written.
void BM_SnapshotFirstBuild(benchmark::State& state) {
    Fixture& f = fixture();
    size_t bytes = 0;
    for (auto _ : state) {
        auto fresh = std::make_shared<tracker::AppState>(
            "t", f.state()->db, std::make_shared<tracker::Broadcast>(), 10, 10);
        auto got = wait(f.io(), refresh(fresh));
        bytes = got.built->push->size();
        benchmark::DoNotOptimize(got);
    }
    state.counters["push_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SnapshotFirstBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

// One record changed since the last build: it alone is read again, and only the fragments that
// show it are written again before the push is joined.
void changed_record(benchmark::State& state, const char* update) {
    Fixture& f = fixture();
    (void)wait(f.io(), refresh(f.state()));
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!wait(f.io(), write(f.state(), fmt::format(fmt::runtime(update), ++n))))
            state.SkipWithError("write failed");
        state.ResumeTiming();
        auto got = wait(f.io(), refresh(f.state()));
        benchmark::DoNotOptimize(got);
    }
}
void BM_SnapshotAfterHeartbeat(benchmark::State& state) {
    changed_record(state, "UPDATE execution SET cpu = {} WHERE uid = 'e500'");
}
BENCHMARK(BM_SnapshotAfterHeartbeat)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_SnapshotAfterTestEnd(benchmark::State& state) {
    changed_record(state, "UPDATE test SET actions = {} WHERE uid = 'e500s1t0'");
}
BENCHMARK(BM_SnapshotAfterTestEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

// Nothing changed: the kept push is the snapshot.
void BM_SnapshotNoChange(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(wait(f.io(), refresh(f.state())));
}
BENCHMARK(BM_SnapshotNoChange)->Unit(benchmark::kMillisecond)->UseRealTime();

// What every push cost before the rows were kept: the three tables read in their orders and
// the rows read as records, then joined and serialised whole (here by nlohmann).
void BM_FullReadAndSerialisation(benchmark::State& state) {
    Fixture& f = fixture();
    size_t bytes = 0;
    for (auto _ : state) {
        Rows rows = wait(f.io(), read_rows(f.state()));
        nlohmann::ordered_json push = {
            {"type", "push"}, {"action", "status.update"}, {"payload", nlohmann_snapshot(rows)}};
        std::string text = push.dump();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["push_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FullReadAndSerialisation)->Unit(benchmark::kMillisecond)->UseRealTime();

// A dashboard's first push: the kept rows as a JSON value.
void BM_BuildSnapshot(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        Json snapshot = wait(f.io(), tracker::build_snapshot(f.state()));
        if (snapshot["executions"].size() != kExecutions) state.SkipWithError("rows missing");
        benchmark::DoNotOptimize(snapshot);
    }
}
BENCHMARK(BM_BuildSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the snapshot's JSON from rows already read.
void BM_NlohmannAssembly(benchmark::State& state) {
    Fixture& f = fixture();
    Rows rows = wait(f.io(), read_rows(f.state()));
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann_snapshot(rows));
}
BENCHMARK(BM_NlohmannAssembly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole push serialised from a JSON value, as every push was before its fragments were kept.
void BM_PushText(benchmark::State& state) {
    Fixture& f = fixture();
    tracker::WsMessage msg{tracker::WsMessage::Push{
        "status.update", wait(f.io(), tracker::build_snapshot(f.state()))}};
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = msg.serialize();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_PushText)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
