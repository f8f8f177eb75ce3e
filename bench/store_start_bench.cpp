// The store's start after a kill during a flush, against the start of the same store without the
// table the flush left, and against RocksDB's own open of it (the floor: its replay of the logs
// and the table it writes of them). The store is made once per run by a child process that writes
// QVR_START_BENCH_MB megabytes (200 by default) of records into a memtable large enough to hold
// them all, then flushes it and is ended by its file layer just before the flush's MANIFEST
// record: the table written and synced, unlisted, beside the log of every write. Each iteration
// starts a fresh copy of it (copied and synced untimed); the clock runs from the open's call to
// its return.
//
// Run by hand, not by ctest: the store and its copies take a gigabyte of disk.

#include <benchmark/benchmark.h>
#include <rocksdb/db.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/kvs/rocksdb/blocking_pool.hpp"
#include "engine/kvs/rocksdb/datastore.hpp"
#include "engine/kvs/rocksdb/store_file_system.hpp"
#include "engine/kvs/rocksdb/store_options.hpp"

namespace {

namespace fs = std::filesystem;
using namespace engine::kvs::rocksdb;
using Clock = std::chrono::steady_clock;

constexpr int kPerTxn = 1000;
constexpr size_t kValue = 1000;

// The settings of every open: the defaults, with a memtable that holds the whole load.
RocksdbSettings bench_settings() {
    return RocksdbSettings::from(
        [](std::string_view name) -> std::optional<std::string> {
            if (name == "NIMBRAL_ROCKSDB_WRITE_BUFFER_SIZE") return "512MiB";
            return std::nullopt;
        },
        SystemInfo::current());
}

// Ends the process at the first write of a MANIFEST once armed.
class EndAtTheRecord final : public FileFaults {
  public:
    void arm() { armed_ = true; }
    int fail(FileCall call, std::string_view path) override {
        if (armed_ && call == FileCall::Write && path.find("/MANIFEST-") != std::string_view::npos)
            _exit(0);
        return 0;
    }

  private:
    std::atomic<bool> armed_{false};
};

void must(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s failed\n", what);
        std::abort();
    }
}

// Run in the child: the load, then the flush it is ended in.
[[noreturn]] void load_and_end_in_a_flush(const std::string& dir, size_t megabytes) {
    BlockingPool::init_global();
    auto faults = std::make_shared<EndAtTheRecord>();
    auto ds = RocksdbDatastore::open(dir, bench_settings(), faults);
    if (!ds) _exit(2);
    std::mt19937_64 rng(1);
    std::string value(kValue, 'x');
    const size_t txns = megabytes * 1000000 / (kPerTxn * kValue);
    for (size_t t = 0; t < txns; ++t) {
        auto tx = ds->transaction(true, false);
        for (int i = 0; i < kPerTxn; ++i) {
            for (char& c : value) c = static_cast<char>('a' + rng() % 26);
            char key[32];
            std::snprintf(key, sizeof key, "k%012zu", t * kPerTxn + i);
            if (!tx.set(key, value)) _exit(3);
        }
        if (!tx.commit()) _exit(3);
    }
    faults->arm();
    (void)ds->shutdown();
    _exit(4);
}

struct Stores {
    fs::path killed, without_table, scratch;
    ~Stores() {
        std::error_code ec;
        for (const fs::path& p : {killed, without_table, scratch})
            if (!p.empty()) fs::remove_all(p, ec);
    }
};

// The tables on the disk that the MANIFEST does not list.
std::vector<fs::path> unlisted_tables(const fs::path& dir) {
    ::rocksdb::Options options = store_options(bench_settings()).value().options;
    ::rocksdb::DB* raw = nullptr;
    must(::rocksdb::DB::OpenForReadOnly(options, dir.string(), &raw).ok(), "a look at the store");
    std::unique_ptr<::rocksdb::DB> db(raw);
    std::vector<::rocksdb::LiveFileMetaData> live;
    db->GetLiveFilesMetaData(&live);
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".sst") continue;
        const uint64_t n = std::stoull(e.path().stem());
        bool listed = false;
        for (const auto& f : live) listed = listed || f.file_number == n;
        if (!listed) out.push_back(e.path());
    }
    return out;
}

const Stores& stores() {
    static const std::unique_ptr<Stores> made = [] {
        auto s = std::make_unique<Stores>();
        const char* mb = std::getenv("QVR_START_BENCH_MB");
        const size_t megabytes = mb != nullptr ? std::strtoull(mb, nullptr, 10) : 200;
        const fs::path base = fs::temp_directory_path();
        const std::string own = std::to_string(::getpid());
        s->killed = base / ("qvr-start-killed-" + own);
        s->without_table = base / ("qvr-start-without-" + own);
        s->scratch = base / ("qvr-start-scratch-" + own);
        fs::remove_all(s->killed);
        const auto began = Clock::now();
        const pid_t child = ::fork();
        must(child >= 0, "fork");
        if (child == 0) load_and_end_in_a_flush(s->killed.string(), megabytes);
        int status = 0;
        must(::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0,
             "the load ended in its flush");
        const std::vector<fs::path> unlisted = unlisted_tables(s->killed);
        must(unlisted.size() == 1, "one table unlisted");
        uintmax_t logs = 0;
        for (const auto& e : fs::directory_iterator(s->killed))
            if (e.path().extension() == ".log") logs += e.file_size();
        std::fprintf(stderr, "made in %.1f s: %s unlisted (%ju MB) beside %ju MB of logs\n",
                     std::chrono::duration<double>(Clock::now() - began).count(),
                     unlisted[0].filename().c_str(), fs::file_size(unlisted[0]) >> 20, logs >> 20);
        fs::copy(s->killed, s->without_table, fs::copy_options::recursive);
        fs::remove(s->without_table / unlisted[0].filename());
        return s;
    }();
    return *made;
}

// A fresh copy of `from`, on the disk: else the first sync of a start, of a file or of the
// directory, writes out the whole copy, which is no part of a start.
void fresh_copy(const fs::path& from) {
    const Stores& s = stores();
    fs::remove_all(s.scratch);
    fs::copy(from, s.scratch, fs::copy_options::recursive);
    ::sync();
}

template <typename Open>
void starts(benchmark::State& state, const fs::path& from, Open open) {
    BlockingPool::init_global();
    for (auto _ : state) {
        fresh_copy(from);
        const auto began = Clock::now();
        auto opened = open(stores().scratch.string());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
        if (!opened) {
            state.SkipWithError("the start was refused");
            break;
        }
    }
}

std::optional<RocksdbDatastore> start_store(const std::string& dir) {
    auto ds = RocksdbDatastore::open(dir, bench_settings());
    if (!ds) {
        std::fprintf(stderr, "%s\n", ds.error().message().c_str());
        return std::nullopt;
    }
    return std::move(ds).value();
}

void BM_StartAfterAKillInAFlush(benchmark::State& state) {
    starts(state, stores().killed, start_store);
}
BENCHMARK(BM_StartAfterAKillInAFlush)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_StartWithoutTheTable(benchmark::State& state) {
    starts(state, stores().without_table, start_store);
}
BENCHMARK(BM_StartWithoutTheTable)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Floor: RocksDB's own open of the store the kill left, with the store's options and no look.
void BM_Floor_RocksdbOpenAfterAKillInAFlush(benchmark::State& state) {
    starts(state, stores().killed, [](const std::string& dir) {
        ::rocksdb::Options options = store_options(bench_settings()).value().options;
        options.env = store_env(nullptr).get();
        ::rocksdb::DB* raw = nullptr;
        if (!::rocksdb::DB::Open(options, dir, &raw).ok()) raw = nullptr;
        // Closed once the clock has stopped.
        return std::unique_ptr<::rocksdb::DB>(raw);
    });
}
BENCHMARK(BM_Floor_RocksdbOpenAfterAKillInAFlush)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
