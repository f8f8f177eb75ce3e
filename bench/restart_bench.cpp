// The tracker's restart, as the real binary: from the start of the process to the first
// complete answer of "/status", over a store of 100,000 or 1,000,000 tests. Each store is made
// once per run, in a temporary directory, through the tracker's own "/query" (batched INSERTs),
// and reopened by every iteration. A restart has work of its own: a few executions are left
// running, as a killed tracker leaves them, with a running suite and test each, and the
// restart cancels them before it listens. Between iterations (untimed) the tracker that just
// answered puts them back to running, and is then killed.
//
// Two restarts, since the tracker is only ever stopped by a kill:
// - `BM_RestartToFirstStatus`: of a store at rest. The tracker that loaded it was killed, and
//   one more was started on it, untimed, and left until it was idle (RocksDB had written out
//   what the load left in its memory tables and finished compacting), then killed.
// - `BM_RestartAfterLoad`: the first restart after the load was killed, on a fresh copy of the
//   store as the kill left it each time. RocksDB first replays the write-ahead log of whatever
//   its memory tables held (hundreds of megabytes at the default write buffers), which its
//   floor row below measures alone.
//
// The clock stops when the last byte of the first "/status" has come in, received into memory
// the client touched before the clock started (see `Inbox`).
//
// Layout: 1,000 tests per execution, 10 suites of 100 tests each. Counters: the executions,
// suites and tests stored, and the size of the "/status" body.
//
// Beside them, the floors of the same work measured on the same stores: every key and value of
// the store at rest read by a raw RocksDB iterator (more than the three tables: their indexes
// too); the same on a fresh copy of the store as the load's kill left it, opened for writing
// with its own options as the tracker opens it, so that the log is replayed as the tracker's
// open replays it; and the first "/status" body, parsed once, written again as JSON text by
// nlohmann::json.
//
// Run by hand, not by ctest (the store of 1,000,000 tests takes a while to make and a gigabyte
// of disk with its copies). With QVR_RESTART_STORES=DIR the stores are kept in DIR and taken
// from there by later runs, for profiling one restart by hand.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <rocksdb/db.h>
#include <rocksdb/utilities/options_util.h>
#include <nlohmann/json.hpp>

#include "tests/main/tracker_peer.hpp"
#include "tests/source_root.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kToken = "restart-token";
constexpr int kSuitesPer = 10;
constexpr int kTestsPerSuite = 100;
constexpr int kTestsPer = kSuitesPer * kTestsPerSuite;
// Executions a killed tracker left running: the newest ones.
constexpr int kLeftRunning = 3;
// Rows per INSERT, which keeps one "/query" body well under its limit.
constexpr int kBatch = 5000;

std::string execution_uid(int e) {
    return "e" + std::to_string(e);
}
std::string suite_uid(int e, int s) {
    return execution_uid(e) + "-s" + std::to_string(s);
}
std::string test_uid(int e, int s, int t) {
    return suite_uid(e, s) + "-t" + std::to_string(t);
}

bool post_query(uint16_t port, const std::string& text) {
    auto r = tracker_peer::request(port, "POST", "/query", {"Authorization: Bearer " + kToken},
                                   text, std::chrono::seconds(300));
    if (!r || r->status != 200 || r->body.find("\"status\":\"ERR\"") != std::string::npos) {
        std::fprintf(stderr, "query failed: %s\n", r ? r->body.substr(0, 300).c_str() : "no reply");
        return false;
    }
    return true;
}

// The executions still running are the last kLeftRunning ones: their last suite and its last
// test are running too, as when a runner is cut off in the middle of a test.
bool running(int e, int executions) {
    return e >= executions - kLeftRunning;
}

// Every row, in INSERT statements of kBatch rows, sent a few statements per request.
bool fill(uint16_t port, int executions) {
    std::string text = "INSERT INTO execution [";
    for (int e = 0; e < executions; ++e) {
        if (e > 0) text += ',';
        // Started a minute apart, in the order of e, so that the newest come first.
        text += "{ uid: '" + execution_uid(e) +
                "', uuid: 'u', host: 'lab-host', name: 'stored run', project_id: 'qvr', suites: "
                "'a,b', comment: '', started: time::now() - " +
                std::to_string(executions - e) +
                "m, duration: " + (running(e, executions) ? "0.0" : "60.0") + ", status: '" +
                (running(e, executions) ? "running" : "complete") +
                "', cpu: 1.5, mem_used: 10, mem_total: 20, disk_used: 1, disk_total: 2 }";
    }
    text += "];\nINSERT INTO suite [";
    for (int e = 0; e < executions; ++e)
        for (int s = 0; s < kSuitesPer; ++s) {
            if (e + s > 0) text += ',';
            const bool open = running(e, executions) && s == kSuitesPer - 1;
            text += "{ uid: '" + suite_uid(e, s) + "', exec_uid: '" + execution_uid(e) +
                    "', name: 'suite', status: '" + (open ? "running" : "complete") +
                    "', started: time::now(), duration: " + (open ? "0.0" : "6.0") + " }";
        }
    text += "];";
    if (!post_query(port, text)) return false;

    std::string batch;
    int in_batch = 0;
    for (int e = 0; e < executions; ++e)
        for (int s = 0; s < kSuitesPer; ++s)
            for (int t = 0; t < kTestsPerSuite; ++t) {
                const bool open =
                    running(e, executions) && s == kSuitesPer - 1 && t == kTestsPerSuite - 1;
                batch += in_batch == 0 ? "INSERT INTO test [" : ",";
                batch += "{ uid: '" + test_uid(e, s, t) + "', suite_uid: '" + suite_uid(e, s) +
                         "', name: 'case " + std::to_string(t) +
                         "', package: 'pkg.area', status: '" + (open ? "running" : "passed") +
                         "', started: time::now(), actions: 3" +
                         (open ? std::string() : ", duration: 0.5") + " }";
                if (++in_batch == kBatch) {
                    batch += "];";
                    if (!post_query(port, batch)) return false;
                    batch.clear();
                    in_batch = 0;
                }
            }
    if (in_batch > 0) return post_query(port, batch + "];");
    return true;
}

// What the restart canceled, running again, as a killed tracker leaves it.
bool reopen_left_running(uint16_t port, int executions) {
    std::string text;
    for (int e = executions - kLeftRunning; e < executions; ++e) {
        text += "UPDATE execution SET status = 'running', duration = 0.0 WHERE uid = '" +
                execution_uid(e) + "';";
        text += "UPDATE suite SET status = 'running', duration = 0.0 WHERE uid = '" +
                suite_uid(e, kSuitesPer - 1) + "';";
        text += "UPDATE test SET status = 'running', duration = NONE WHERE uid = '" +
                test_uid(e, kSuitesPer - 1, kTestsPerSuite - 1) + "';";
    }
    return post_query(port, text);
}

// The processor seconds a process has used so far, its own and the kernel's for it: the
// figure that stays steady on a loaded machine, where the wall time does not.
double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // Fields after the command name, which sits in parentheses and may hold blanks.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The last "/status" body of each size, for the JSON floor.
std::map<int, std::string>& status_bodies() {
    static std::map<int, std::string> bodies;
    return bodies;
}

// Where the client receives the first "/status": memory touched once before the clock starts
// and kept from one iteration to the next, as a client that has run a while has it. Fresh
// memory costs a page fault every 4 KiB at its first touch, which for a body of 171 MB is the
// client's own cost and no part of the tracker's restart.
struct Inbox {
    std::string bytes;
    size_t used = 0;

    explicit Inbox(size_t room) : bytes(room, '\0') {}
    // The reply received, read once the clock has stopped.
    std::optional<tracker_peer::Reply> reply() const {
        const std::string_view raw(bytes.data(), used);
        const size_t sep = raw.find("\r\n\r\n");
        if (sep == std::string_view::npos || raw.size() < 12) return std::nullopt;
        tracker_peer::Reply r;
        r.status = std::stoi(std::string(raw.substr(9, 3)));
        r.headers = std::string(raw.substr(0, sep));
        r.body = std::string(raw.substr(sep + 4));
        return r;
    }
};

// One GET of "/status" on a fresh loopback connection, received into `inbox` (grown should the
// answer be larger) until the tracker closes it. False when it does not connect.
bool get_status_into(uint16_t port, Inbox& inbox) {
    const int s = tracker_peer::connect_and_send(
        port, "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
        std::chrono::seconds(300));
    if (s < 0) return false;
    inbox.used = 0;
    for (;;) {
        if (inbox.used == inbox.bytes.size()) inbox.bytes.resize(inbox.bytes.size() * 2 + 4096);
        const ssize_t n =
            ::recv(s, inbox.bytes.data() + inbox.used, inbox.bytes.size() - inbox.used, 0);
        if (n <= 0) break;
        inbox.used += static_cast<size_t>(n);
    }
    ::close(s);
    return true;
}

// The first answer of "/status": connection attempts until the tracker listens, then the
// whole body.
bool first_status(uint16_t port, Inbox& inbox) {
    const auto deadline = Clock::now() + std::chrono::seconds(300);
    while (Clock::now() < deadline) {
        if (get_status_into(port, inbox)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The stores of one size: the working directory of the tracker that loaded them, as its kill
// left it (`loaded`), the same at rest (`at_rest`), and a scratch directory that each restart
// after the load copies `loaded` into. Made once per run and removed at its end unless kept.
struct Store {
    fs::path loaded, at_rest, scratch;
    bool kept = false;
    ~Store() {
        std::error_code ec;
        if (!scratch.empty()) fs::remove_all(scratch, ec);
        if (kept) return;
        if (!loaded.empty()) fs::remove_all(loaded, ec);
        if (!at_rest.empty()) fs::remove_all(at_rest, ec);
    }
};

// A fresh copy of the store as the load's kill left it, in the scratch directory.
bool copy_loaded(const Store& store) {
    std::error_code ec;
    fs::remove_all(store.scratch, ec);
    fs::copy(store.loaded, store.scratch, fs::copy_options::recursive, ec);
    return !ec;
}

// Starts a tracker on `dir`, waits for its first "/status", then until it has been idle for a
// while (its RocksDB flushes and compactions done: its processor time stands still), bounded;
// puts the executions it canceled back to running and kills it.
bool bring_to_rest(const fs::path& dir, int executions) {
    const uint16_t port = tracker_peer::free_port();
    tracker_peer::Process tracker =
        tracker_peer::start(qvr_test::tracker_binary().c_str(), dir,
                            {"token=" + kToken, "port=" + std::to_string(port)});
    Inbox inbox(0);
    bool ok = first_status(port, inbox);
    const auto deadline = Clock::now() + std::chrono::seconds(300);
    for (double before = -1; ok && Clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double now = cpu_seconds(tracker.pid);
        if (now - before < 0.02) break;
        before = now;
    }
    ok = ok && reopen_left_running(port, executions);
    tracker_peer::stop(tracker);
    return ok;
}

const Store* store_for(int executions) {
    static std::map<int, std::unique_ptr<Store>> made;
    auto& store = made[executions];
    if (store) return store->at_rest.empty() ? nullptr : store.get();
    store = std::make_unique<Store>();
    const char* keep = std::getenv("QVR_RESTART_STORES");
    const std::string name = "qvr-restart-" + std::to_string(executions * kTestsPer);
    const fs::path base = keep ? fs::path(keep) : fs::temp_directory_path();
    const std::string own = keep ? "" : "-" + std::to_string(::getpid());
    const fs::path loaded = base / (name + "-loaded" + own);
    const fs::path at_rest = base / (name + own);
    store->kept = keep != nullptr;
    store->scratch = base / (name + "-scratch-" + std::to_string(::getpid()));
    if (store->kept && fs::exists(at_rest / "done") && fs::exists(loaded / "done")) {
        store->loaded = loaded;
        store->at_rest = at_rest;
        return store.get();
    }
    for (const fs::path& d : {loaded, at_rest}) fs::remove_all(d);
    fs::create_directories(loaded);
    const uint16_t port = tracker_peer::free_port();
    tracker_peer::Process tracker =
        tracker_peer::start(qvr_test::tracker_binary().c_str(), loaded,
                            {"token=" + kToken, "port=" + std::to_string(port)});
    const auto began = Clock::now();
    bool ok = tracker_peer::wait_until_serving(tracker, port) && fill(port, executions);
    std::fprintf(stderr, "stored %d tests in %.1f s\n", executions * kTestsPer,
                 std::chrono::duration<double>(Clock::now() - began).count());
    tracker_peer::stop(tracker);
    std::error_code ec;
    if (ok) fs::copy(loaded, at_rest, fs::copy_options::recursive, ec);
    ok = ok && !ec;
    const auto resting = Clock::now();
    ok = ok && bring_to_rest(at_rest, executions);
    std::fprintf(stderr, "brought to rest in %.1f s\n",
                 std::chrono::duration<double>(Clock::now() - resting).count());
    if (!ok) {
        for (const fs::path& d : {loaded, at_rest}) fs::remove_all(d, ec);
        return nullptr;
    }
    store->loaded = loaded;
    store->at_rest = at_rest;
    if (store->kept)
        for (const fs::path& d : {loaded, at_rest}) std::ofstream(d / "done") << "made\n";
    return store.get();
}

// Every row at both store sizes, a few iterations each (a restart takes seconds).
void both_sizes(benchmark::internal::Benchmark* b) {
    b->ArgName("tests")->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);
}

// The restarts of one row: each from the directory `prepare` gives (false when it cannot), as
// the process that answers "/status" with no execution left running.
template <typename Prepare>
void restarts(benchmark::State& state, Prepare prepare) {
    const int tests = static_cast<int>(state.range(0));
    const int executions = tests / kTestsPer;
    const Store* store = store_for(executions);
    if (!store) {
        state.SkipWithError("the store could not be made");
        return;
    }
    size_t body = 0;
    double cpu = 0;
    // Room for a body of a few hundred bytes a test.
    Inbox inbox(static_cast<size_t>(tests) * 256);
    for (auto _ : state) {
        const fs::path* dir = prepare(*store);
        if (!dir) {
            state.SkipWithError("the store could not be copied");
            break;
        }
        const uint16_t port = tracker_peer::free_port();
        const auto began = Clock::now();
        tracker_peer::Process tracker =
            tracker_peer::start(qvr_test::tracker_binary().c_str(), *dir,
                                {"token=" + kToken, "port=" + std::to_string(port)});
        const bool answered = first_status(port, inbox);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
        auto status = answered ? inbox.reply() : std::nullopt;
        cpu += cpu_seconds(tracker.pid);
        const bool shown = status && status->status == 200 &&
                           status->body.find("\"status\":\"running\"") == std::string::npos;
        const bool again = shown && reopen_left_running(port, executions);
        tracker_peer::stop(tracker);
        if (!shown || !again) {
            state.SkipWithError(!shown ? "no snapshot, or one with executions still running"
                                       : "the executions could not be put back to running");
            break;
        }
        body = status->body.size();
        status_bodies()[tests] = std::move(status->body);
    }
    state.counters["executions"] = executions;
    state.counters["suites"] = executions * kSuitesPer;
    state.counters["tests"] = tests;
    state.counters["status_bytes"] = static_cast<double>(body);
    state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void BM_RestartToFirstStatus(benchmark::State& state) {
    restarts(state, [](const Store& store) { return &store.at_rest; });
}
BENCHMARK(BM_RestartToFirstStatus)->UseManualTime()->Apply(both_sizes);

void BM_RestartAfterLoad(benchmark::State& state) {
    restarts(state,
             [](const Store& store) { return copy_loaded(store) ? &store.scratch : nullptr; });
}
BENCHMARK(BM_RestartAfterLoad)->UseManualTime()->Apply(both_sizes);

// Every key and value of every column family read by a raw iterator: their count and bytes.
void scan_all(rocksdb::DB& db, const std::vector<rocksdb::ColumnFamilyHandle*>& handles,
              size_t& keys, size_t& bytes) {
    keys = bytes = 0;
    for (rocksdb::ColumnFamilyHandle* h : handles) {
        std::unique_ptr<rocksdb::Iterator> it(db.NewIterator(rocksdb::ReadOptions(), h));
        for (it->SeekToFirst(); it->Valid(); it->Next()) {
            ++keys;
            bytes += it->key().size() + it->value().size();
        }
    }
}

// Floor: the whole store read through a raw RocksDB iterator, every column family, from a
// fresh open (read-only) to the last value.
void BM_Floor_RawRocksdbScan(benchmark::State& state) {
    const int tests = static_cast<int>(state.range(0));
    const Store* store = store_for(tests / kTestsPer);
    if (!store) {
        state.SkipWithError("the store could not be made");
        return;
    }
    const std::string path = (store->at_rest / "qvr_storage").string();
    size_t keys = 0, bytes = 0;
    for (auto _ : state) {
        std::vector<std::string> names;
        rocksdb::Status st = rocksdb::DB::ListColumnFamilies(rocksdb::DBOptions(), path, &names);
        std::vector<rocksdb::ColumnFamilyDescriptor> families;
        for (const std::string& name : names)
            families.emplace_back(name, rocksdb::ColumnFamilyOptions());
        std::vector<rocksdb::ColumnFamilyHandle*> handles;
        rocksdb::DB* raw = nullptr;
        if (st.ok())
            st = rocksdb::DB::OpenForReadOnly(rocksdb::DBOptions(), path, families, &handles, &raw);
        if (!st.ok()) {
            state.SkipWithError(st.ToString().c_str());
            return;
        }
        std::unique_ptr<rocksdb::DB> db(raw);
        scan_all(*db, handles, keys, bytes);
        for (rocksdb::ColumnFamilyHandle* h : handles) db->DestroyColumnFamilyHandle(h);
    }
    state.counters["keys"] = static_cast<double>(keys);
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Floor_RawRocksdbScan)->UseRealTime()->Apply(both_sizes);

// Floor of the restart after the load: a fresh copy of the store as the load's kill left it,
// opened for writing with the options it was written with (as the tracker opens it, replaying
// the write-ahead log into memory tables and writing them out), then every key and value read
// by a raw iterator. The clock stops before the close.
void BM_Floor_RawRocksdbRecovery(benchmark::State& state) {
    const int tests = static_cast<int>(state.range(0));
    const Store* store = store_for(tests / kTestsPer);
    if (!store) {
        state.SkipWithError("the store could not be made");
        return;
    }
    const std::string path = (store->scratch / "qvr_storage").string();
    size_t keys = 0, bytes = 0;
    for (auto _ : state) {
        if (!copy_loaded(*store)) {
            state.SkipWithError("the store could not be copied");
            return;
        }
        const auto began = Clock::now();
        rocksdb::DBOptions options;
        std::vector<rocksdb::ColumnFamilyDescriptor> families;
        rocksdb::Status st =
            rocksdb::LoadLatestOptions(rocksdb::ConfigOptions(), path, &options, &families);
        std::vector<rocksdb::ColumnFamilyHandle*> handles;
        rocksdb::DB* raw = nullptr;
        if (st.ok()) st = rocksdb::DB::Open(options, path, families, &handles, &raw);
        if (!st.ok()) {
            state.SkipWithError(st.ToString().c_str());
            return;
        }
        std::unique_ptr<rocksdb::DB> db(raw);
        scan_all(*db, handles, keys, bytes);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
        for (rocksdb::ColumnFamilyHandle* h : handles) db->DestroyColumnFamilyHandle(h);
    }
    state.counters["keys"] = static_cast<double>(keys);
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Floor_RawRocksdbRecovery)->UseManualTime()->Apply(both_sizes);

// Floor: the first "/status" body written again as JSON text by nlohmann::json, from its
// parsed value (parsed untimed, keys in their order).
void BM_Floor_StatusJsonWrite(benchmark::State& state) {
    const int tests = static_cast<int>(state.range(0));
    auto found = status_bodies().find(tests);
    if (found == status_bodies().end()) {
        state.SkipWithError("no status body: run BM_RestartToFirstStatus first");
        return;
    }
    const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(found->second);
    size_t written = 0;
    for (auto _ : state) {
        std::string text = parsed.dump();
        written = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["status_bytes"] = static_cast<double>(written);
}
BENCHMARK(BM_Floor_StatusJsonWrite)->UseRealTime()->Apply(both_sizes);

}  // namespace
