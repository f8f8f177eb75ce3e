// Kills at every point of a start, and of the flushes and compactions before one: a store whose
// MANIFEST lost the record of a table is refused by every start after the kill, and a healthy
// store of any drawn settings opens after it with every write it held, again and again.
//
// A kill is made in a child process of this executable, two ways: the store's file layer ends
// the process before its Nth call on the store's files, for N from the first call to the last
// one of a clean run, which makes the same points on any machine; and SIGKILL a time into a
// start, from 0 ms to the end of the open in steps of 5 ms. By default each store gets a drawn
// sample of the points; QVR_KILL_SWEEP=full runs every one. QVR_KILL_SEED=S replays the draws
// of a seed (printed on a failure), QVR_KILL_STORES=N draws N healthy stores (default 3).

#include <rocksdb/db.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "damaged_stores.hpp"
#include "engine/kvs/rocksdb/manifest.hpp"
#include "engine/kvs/rocksdb/store_file_system.hpp"
#include "engine/kvs/rocksdb/store_options.hpp"
#include "kvs_test_util.hpp"
#include "store_model.hpp"
#include "tests/drawn_seed.hpp"

namespace kvs_test::kill_sweep {
namespace {

constexpr const char* kDirVar = "QVR_KILL_CHILD_DIR";
constexpr const char* kStepVar = "QVR_KILL_CHILD_STEP";
constexpr const char* kSettingsVar = "QVR_KILL_CHILD_SETTINGS";
constexpr const char* kStopAtVar = "QVR_KILL_CHILD_STOP_AT";
constexpr const char* kSeedVar = "QVR_KILL_CHILD_SEED";

// How the child ends: stopped by its file layer, or its step done with the store opened or
// refused.
constexpr int kStopped = 42;
constexpr int kOpened = 0;
constexpr int kRefused = 3;

// Ends the process before the `at`-th call on the store's files once armed (never for 0), and
// counts the calls.
class StopAt final : public FileFaults {
  public:
    explicit StopAt(uint64_t at) : at_(at) {}
    void arm() { armed_ = true; }
    uint64_t calls() const { return seen_.load(); }
    // The writes into a log asked for so far, armed or not.
    uint64_t log_writes() const { return log_writes_.load(); }
    int fail(FileCall call, std::string_view path) override {
        if (call == FileCall::Write && path.ends_with(".log")) log_writes_.fetch_add(1);
        if (!armed_) return 0;
        if (seen_.fetch_add(1) + 1 == at_) _exit(kStopped);
        return 0;
    }

  private:
    const uint64_t at_;
    std::atomic<bool> armed_{false};
    std::atomic<uint64_t> seen_{0};
    std::atomic<uint64_t> log_writes_{0};
};

// Settings as one text for the child ("NAME=value" each, by ';').
std::string settings_text(const Env& env) {
    std::string out;
    for (const auto& [k, v] : env) out += k + "=" + v + ";";
    return out;
}
Env settings_of(const std::string& text) {
    Env env;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find(';', at);
        const std::string item = text.substr(at, end - at);
        const size_t eq = item.find('=');
        if (eq != std::string::npos) env.emplace(item.substr(0, eq), item.substr(eq + 1));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return env;
}

// Small memtables and tables, so that a few hundred writes make flushes, compactions (of two
// tables), blob files and an open that writes the log it replays into tables; the rest drawn.
Env draw_settings(std::mt19937_64& rng) {
    Env env{{"NIMBRAL_ROCKSDB_WRITE_BUFFER_SIZE", "64k"},
            {"NIMBRAL_ROCKSDB_TARGET_FILE_SIZE_BASE", "64k"},
            {"NIMBRAL_ROCKSDB_MIN_WRITE_BUFFER_NUMBER_TO_MERGE", "1"},
            {"NIMBRAL_ROCKSDB_FILE_COMPACTION_TRIGGER", "2"},
            {"NIMBRAL_ROCKSDB_MIN_BLOB_SIZE", "512"}};
    if (rng() % 2 == 0) env.emplace("NIMBRAL_SYNC_DATA", "true");
    if (rng() % 4 == 0) env.emplace("NIMBRAL_ROCKSDB_ENABLE_BLOB_FILES", "false");
    if (rng() % 4 == 0) env.emplace("NIMBRAL_ROCKSDB_COMPACTION_STYLE", "universal");
    if (rng() % 4 == 0) env.emplace("NIMBRAL_ROCKSDB_SST_MAX_ALLOWED_SPACE_USAGE", "1g");
    if (rng() % 5 == 0) {
        env.emplace("NIMBRAL_ROCKSDB_BACKGROUND_FLUSH", "true");
        env.emplace("NIMBRAL_ROCKSDB_BACKGROUND_FLUSH_INTERVAL", "20");
    }
    return env;
}

std::string describe_settings(const Env& env) {
    std::string out;
    for (const auto& [k, v] : env) out += (out.empty() ? "" : " ") + k + "=" + v;
    return out;
}

// The writes of one round, drawn from `seed`, transaction by transaction: puts of values of
// every size (some into blob files), deletions, and now and then the deletion of every key of a
// range written so far. A seed that is a multiple of 4 draws instead the writes of a range past
// every other key and then their deletion, which leaves the compaction of their tables nothing
// to write.
struct Write {
    std::string key;
    std::optional<std::string> value;
};
using Round = std::vector<std::vector<Write>>;

void apply_txn(Model& model, const std::vector<Write>& txn) {
    for (const Write& w : txn) {
        if (w.value)
            model[w.key] = *w.value;
        else
            model.erase(w.key);
    }
}

Round draw_round(uint64_t seed, const Model& before) {
    std::mt19937_64 rng(seed);
    Round txns;
    if (seed % 4 == 0) {
        const auto key = [](int i) { return "zz/" + std::to_string(1000 + i); };
        for (int b = 0; b < 200; b += 50) {
            auto& puts = txns.emplace_back();
            for (int i = b; i < b + 50; ++i) puts.push_back({key(i), std::string(500, 'p')});
        }
        for (int b = 0; b < 200; b += 100) {
            auto& dels = txns.emplace_back();
            for (int i = b; i < b + 100; ++i) dels.push_back({key(i), std::nullopt});
        }
        return txns;
    }
    txns.resize(20 + rng() % 20);
    Model now = before;
    for (auto& txn : txns) {
        if (rng() % 8 == 0) {
            const std::string range = rng() % 2 == 0 ? "a/" : "z/";
            for (const auto& [k, v] : now)
                if (k.starts_with(range)) txn.push_back({k, std::nullopt});
        } else {
            for (size_t n = 1 + rng() % 30; n > 0; --n) {
                std::string key = (rng() % 2 == 0 ? "a/" : "z/") + std::to_string(rng() % 300);
                if (rng() % 6 == 0) {
                    txn.push_back({std::move(key), std::nullopt});
                    continue;
                }
                static constexpr size_t kSizes[] = {1, 100, 511, 512, 2000};
                txn.push_back({std::move(key), std::string(kSizes[rng() % std::size(kSizes)],
                                                           static_cast<char>('a' + rng() % 26))});
            }
        }
        apply_txn(now, txn);
    }
    return txns;
}

void apply_round(Model& model, uint64_t seed) {
    for (const auto& txn : draw_round(seed, model)) apply_txn(model, txn);
}

// Commits the round's transactions in turn, `acked` told of each.
template <typename F>
Status write_round(RocksdbDatastore& ds, uint64_t seed, const Model& before, F acked) {
    for (const auto& txn : draw_round(seed, before)) {
        auto tx = ds.transaction(true, false);
        for (const Write& w : txn) QVR_CHECK(w.value ? tx.set(w.key, *w.value) : tx.del(w.key));
        QVR_CHECK(tx.commit());
        acked();
    }
    return {};
}
Status write_round(RocksdbDatastore& ds, uint64_t seed, const Model& before) {
    return write_round(ds, seed, before, [] {});
}

// Waits, at most ten seconds, for the flushes and compactions a round set going.
void wait_for_background_work(const std::string& dir) {
    kvs_test::wait_for_background_work(dir, 100, std::chrono::milliseconds(100));
}

// With the background flush, the log is written out once an interval: a kill before then
// takes what the log's buffer holds, which that mode lets go of (synced commits write it out
// themselves). Waits for a write into the log asked for after the commits so far returned, which
// writes out all they buffered (a commit that met a write under way waited for it); at most ten
// seconds, as the flush thread may have written them out before this looked.
void wait_for_log_flush(const Env& env, const StopAt& seen) {
    if (!env.contains("NIMBRAL_ROCKSDB_BACKGROUND_FLUSH") || env.contains("NIMBRAL_SYNC_DATA"))
        return;
    const uint64_t before = seen.log_writes();
    for (int i = 0; i < 2000 && seen.log_writes() == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The child's part. "open": opens the store, stopped at the chosen call. "flush": writes the
// round of the seed over the store, then flushes it and lets the compactions run, stopped at the
// chosen call from the flush on. "round": the same, stopped at the chosen call from the round's
// first write on, each commit acknowledged by a line in a file beside the store.
TEST(KilledStartChild, RunsAStep) {
    const char* dir = std::getenv(kDirVar);
    if (dir == nullptr) GTEST_SKIP() << "only run as the child of the kill sweeps";
    BlockingPool::init_global();
    const std::string step = std::getenv(kStepVar);
    const Env env = settings_of(std::getenv(kSettingsVar));
    const auto stop = std::make_shared<StopAt>(std::strtoull(std::getenv(kStopAtVar), nullptr, 10));
    const auto done = [&](int code) {
        std::ofstream(std::string(dir) + ".calls") << stop->calls() << '\n';
        std::fflush(nullptr);
        _exit(code);
    };
    if (step == "open") stop->arm();
    auto ds = RocksdbDatastore::open(dir, settings(env), stop);
    if (!ds) {
        std::ofstream(std::string(dir) + ".refusal") << ds.error().message() << '\n';
        done(kRefused);
    }
    if (step == "flush" || step == "round") {
        const Model before = read_model(*ds);
        std::ofstream acks(std::string(dir) + ".acked");
        if (step == "round") stop->arm();
        if (!write_round(*ds, std::strtoull(std::getenv(kSeedVar), nullptr, 10), before,
                         [&acks] { acks << "acked" << std::endl; }))
            done(1);
        // Every write of the round is in the log before the first point a kill can take it.
        if (step == "flush") wait_for_log_flush(env, *stop);
        stop->arm();
        if (!ds->shutdown()) done(1);
        wait_for_background_work(dir);
    }
    done(kOpened);
}

struct Child {
    pid_t pid = -1;
};

Child spawn_step(const std::string& dir, const std::string& step, const Env& env, uint64_t stop_at,
                 uint64_t seed = 0) {
    std::filesystem::remove(dir + ".calls");
    std::filesystem::remove(dir + ".refusal");
    std::filesystem::remove(dir + ".acked");
    return {spawn_this_test("KilledStartChild.RunsAStep",
                            {std::string(kDirVar) + "=" + dir, std::string(kStepVar) + "=" + step,
                             std::string(kSettingsVar) + "=" + settings_text(env),
                             std::string(kStopAtVar) + "=" + std::to_string(stop_at),
                             std::string(kSeedVar) + "=" + std::to_string(seed)},
                            dir + ".out")};
}

// How a child ended: its exit code, or -signal.
int wait_child(Child c) {
    int status = 0;
    if (c.pid <= 0 || waitpid(c.pid, &status, 0) != c.pid) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

uint64_t calls_of(const std::string& dir) {
    uint64_t n = 0;
    std::ifstream(dir + ".calls") >> n;
    return n;
}

void copy_store(const std::string& from, const std::string& to) {
    std::filesystem::remove_all(to);
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

bool full_sweep() {
    const char* v = std::getenv("QVR_KILL_SWEEP");
    return v != nullptr && std::string_view(v) == "full";
}

// The points of a sweep of `count`: every one in full, else the first, the last and `sample`
// drawn between.
std::vector<uint64_t> points(uint64_t first, uint64_t last, uint64_t step, size_t sample,
                             std::mt19937_64& rng) {
    std::vector<uint64_t> all;
    for (uint64_t p = first; p <= last; p += step) all.push_back(p);
    if (full_sweep() || all.size() <= sample + 2) return all;
    std::vector<uint64_t> out{all.front(), all.back()};
    std::shuffle(all.begin() + 1, all.end() - 1, rng);
    out.insert(out.end(), all.begin() + 1, all.begin() + 1 + static_cast<ptrdiff_t>(sample));
    std::sort(out.begin(), out.end());
    return out;
}

// What a store must be after a kill: refused for damage at every start, or opened at every
// start with one of the contents `any_of` (the same at each).
struct Expect {
    bool damaged = false;
    std::vector<Model> any_of;
};

// RocksDB's own log of what it does, not kept.
class NoLog final : public ::rocksdb::Logger {
    using ::rocksdb::Logger::Logv;
    void Logv(const char*, va_list) override {}
};

// The tables RocksDB lists, opening the store to read only with the store's options (RocksDB
// 7.8 asserts on a read-only open without its logs tracked that finds a log the MANIFEST let
// go of); none when it cannot.
std::optional<std::set<uint64_t>> tables_rocksdb_lists(const std::string& dir) {
    ::rocksdb::Options options = store_options(settings()).value().options;
    options.info_log = std::make_shared<NoLog>();
    ::rocksdb::DB* raw = nullptr;
    if (!::rocksdb::DB::OpenForReadOnly(options, dir, &raw).ok()) return std::nullopt;
    const std::unique_ptr<::rocksdb::DB> db(raw);
    std::vector<::rocksdb::LiveFileMetaData> live;
    db->GetLiveFilesMetaData(&live);
    std::set<uint64_t> out;
    for (const auto& f : live) out.insert(f.file_number);
    return out;
}

// The store's own reading of its MANIFEST, which spares a start RocksDB's when every table is
// listed, against RocksDB's: it may give up, but what it reads whole is what RocksDB lists.
void expect_manifest_read_as_rocksdb_reads_it(const std::string& dir, bool healthy) {
    const ManifestTables read = read_manifest_tables(*store_env(nullptr), dir);
    if (healthy) {
        EXPECT_TRUE(read.whole) << "a healthy store's MANIFEST not read to its end";
    }
    const auto listed = tables_rocksdb_lists(dir);
    if (read.whole && listed) {
        EXPECT_EQ(read.listed, *listed);
    }
}

void check_after_kill(const std::string& dir, const Env& env, const Expect& e) {
    expect_manifest_read_as_rocksdb_reads_it(dir, !e.damaged);
    std::optional<Model> first;
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(testing::Message() << "start " << start << " after the kill");
        auto ds = RocksdbDatastore::open(dir, settings(env));
        if (e.damaged) {
            expect_refused_as_damaged(ds);
            continue;
        }
        ASSERT_TRUE(ds.has_value()) << "a healthy store refused: " << describe(ds);
        const Model found = read_model(*ds);
        if (first) {
            ASSERT_TRUE(found == *first) << "the next start holds other records";
            continue;
        }
        first = found;
        if (std::find(e.any_of.begin(), e.any_of.end(), found) != e.any_of.end()) continue;
        // Told against the newest content it may hold.
        const Model& expected = e.any_of.back();
        for (const auto& [k, v] : expected) {
            auto it = found.find(k);
            ASSERT_NE(it, found.end()) << "missing " << k;
            ASSERT_EQ(it->second, v) << "at " << k;
        }
        for (const auto& [k, v] : found) ASSERT_TRUE(expected.contains(k)) << "kept " << k;
        FAIL() << "holds none of the contents it may hold";
    }
}

// Kills a start of the store `prepared` at each point of a sweep, each time on a fresh copy of
// it, and checks what the next starts make of the store the kill left.
void sweep_start(const std::string& prepared, const Env& env, const Expect& e, std::mt19937_64& rng,
                 size_t sample_calls, size_t sample_times) {
    const std::string work = prepared + "-work";
    // A clean start, to count its calls and time it.
    copy_store(prepared, work);
    const auto begun = std::chrono::steady_clock::now();
    const int clean = wait_child(spawn_step(work, "open", env, 0));
    const auto took = std::chrono::steady_clock::now() - begun;
    ASSERT_EQ(clean, e.damaged ? kRefused : kOpened);
    const uint64_t calls = calls_of(work);
    ASSERT_GT(calls, 0u);

    for (uint64_t at : points(1, calls, 1, sample_calls, rng)) {
        SCOPED_TRACE(testing::Message() << "stopped before call " << at << " of " << calls);
        copy_store(prepared, work);
        const int ended = wait_child(spawn_step(work, "open", env, at));
        // The calls of the background work an open starts differ a little from run to run.
        ASSERT_TRUE(ended == kStopped || ended == clean) << ended;
        check_after_kill(work, env, e);
        if (testing::Test::HasFatalFailure()) return;
    }
    const auto end_ms =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    for (uint64_t ms : points(0, end_ms, 5, sample_times, rng)) {
        SCOPED_TRACE(testing::Message() << "killed " << ms << " ms into a start of " << end_ms);
        copy_store(prepared, work);
        const Child c = spawn_step(work, "open", env, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        if (c.pid > 0) kill(c.pid, SIGKILL);
        const int ended = wait_child(c);
        ASSERT_TRUE(ended == -SIGKILL || ended == clean) << ended;
        check_after_kill(work, env, e);
        if (testing::Test::HasFatalFailure()) return;
    }
}

// Runs `trial` `count` times, each with a fresh directory, its number and the generator of the
// run's seed (printed on a failure), until one fails.
template <typename F>
void each_trial(uint64_t count, F trial) {
    BlockingPool::init_global();
    const uint64_t seed = qvr_test::drawn_seed("QVR_KILL_SEED");
    SCOPED_TRACE(testing::Message() << "QVR_KILL_SEED=" << seed);
    std::mt19937_64 rng(seed);
    for (uint64_t i = 0; i < count && !testing::Test::HasFatalFailure(); ++i) {
        TempDir dir;
        trial(i, dir.path(), rng);
    }
}

TEST(DamagedStore, EveryStartAfterAKillInAStartOfACutManifestIsRefused) {
    constexpr ManifestCut kCuts[] = {ManifestCut::LastTables, ManifestCut::Last40Bytes,
                                     ManifestCut::Last60Bytes, ManifestCut::FirstTable,
                                     ManifestCut::LastTablesIdle};
    each_trial(std::size(kCuts), [&](uint64_t i, const std::string& dir, std::mt19937_64& rng) {
        // With the background flush the damage goes unnoticed (see `check_before_open`).
        Env env = draw_settings(rng);
        env.erase("NIMBRAL_ROCKSDB_BACKGROUND_FLUSH");
        SCOPED_TRACE(std::string(cut_name(kCuts[i])) + ", " + describe_settings(env));
        const std::string store = dir + "/store";
        make_cut_manifest_store(store, kCuts[i], env);
        // Such a start is short: every call is a point in CI too.
        sweep_start(store, env, {true, {}}, rng, 100, 4);
    });
}

// A healthy store as a drawn course left it: written in rounds, then shut down, or left with
// writes in its log, or killed at a drawn point of a round's flush and compactions.
struct Prepared {
    Env env;
    Model model;
    std::string course;
};

// The number of calls the child's `step` ("flush" or "round") of the round `seed` makes on the
// store at `dir` from where it may be stopped on, counted on a copy.
uint64_t round_calls(const std::string& dir, const std::string& step, const Env& env,
                     uint64_t seed) {
    const std::string count = dir + "-count";
    copy_store(dir, count);
    EXPECT_EQ(wait_child(spawn_step(count, step, env, 0, seed)), kOpened);
    const uint64_t calls = calls_of(count);
    std::filesystem::remove_all(count);
    return calls;
}

void write_rounds(const std::string& dir, std::mt19937_64& rng, Prepared& p, bool shut_down) {
    const auto seen = std::make_shared<StopAt>(0);
    auto ds = RocksdbDatastore::open(dir, settings(p.env), seen);
    ASSERT_TRUE(ds.has_value()) << describe(ds);
    for (int r = 0; r < 2; ++r) {
        const uint64_t seed = rng();
        ASSERT_OK(write_round(*ds, seed, p.model));
        apply_round(p.model, seed);
    }
    // A shutdown writes the log out and syncs it.
    if (shut_down)
        ASSERT_OK(ds->shutdown());
    else
        wait_for_log_flush(p.env, *seen);
}

void prepare_store(const std::string& dir, std::mt19937_64& rng, Prepared& p) {
    p.env = draw_settings(rng);
    const uint64_t course = rng() % 3;
    write_rounds(dir, rng, p, course == 0);
    p.course = course == 0 ? "shut down" : "left with writes in its log";
    if (course != 2 || testing::Test::HasFatalFailure()) return;
    const uint64_t seed = rng();
    const uint64_t calls = round_calls(dir, "flush", p.env, seed);
    const uint64_t at = 1 + rng() % std::max<uint64_t>(calls, 1);
    const int ended = wait_child(spawn_step(dir, "flush", p.env, at, seed));
    ASSERT_TRUE(ended == kStopped || ended == kOpened) << ended;
    apply_round(p.model, seed);
    p.course = "killed before call " + std::to_string(at) + " of " + std::to_string(calls) +
               " of a round's flush and compactions";
}

uint64_t stores_to_draw() {
    const char* v = std::getenv("QVR_KILL_STORES");
    return v != nullptr ? std::strtoull(v, nullptr, 10) : 3;
}

TEST(KilledStart, EveryStartAfterAKillInAStartOfAHealthyStoreOpensWhole) {
    each_trial(stores_to_draw(), [](uint64_t, const std::string& dir, std::mt19937_64& rng) {
        const std::string store = dir + "/store";
        Prepared p;
        prepare_store(store, rng, p);
        if (testing::Test::HasFatalFailure()) return;
        SCOPED_TRACE("a store " + p.course + ", " + describe_settings(p.env));
        sweep_start(store, p.env, {false, {p.model}}, rng, 10, 3);
    });
}

// Kills while a round writes, flushes and compacts, at every call from its first write on: the
// store opens with every transaction acknowledged and maybe the one after (with the background
// flush, with any first ones of the round: those since the last flush of the log may be lost).
TEST(KilledStart, EveryStartAfterAKillInAFlushOrACompactionOpensWhole) {
    each_trial(stores_to_draw(), [](uint64_t i, const std::string& dir, std::mt19937_64& rng) {
        const std::string store = dir + "/store";
        const std::string work = dir + "/work";
        Prepared p;
        p.env = draw_settings(rng);
        write_rounds(store, rng, p, rng() % 2 == 0);
        if (testing::Test::HasFatalFailure()) return;
        // The first store's round writes a range and deletes it (see `draw_round`).
        const uint64_t round = i == 0 ? rng() & ~uint64_t{3} : rng();
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << describe_settings(p.env));
        const uint64_t calls = round_calls(store, "round", p.env, round);
        ASSERT_GT(calls, 0u);
        // The contents after each first transactions of the round.
        std::vector<Model> after{p.model};
        for (const auto& txn : draw_round(round, p.model)) {
            after.push_back(after.back());
            apply_txn(after.back(), txn);
        }
        const bool background = p.env.contains("NIMBRAL_ROCKSDB_BACKGROUND_FLUSH");
        for (uint64_t at : points(1, calls, 1, 12, rng)) {
            SCOPED_TRACE(testing::Message() << "stopped before call " << at << " of " << calls);
            copy_store(store, work);
            const int ended = wait_child(spawn_step(work, "round", p.env, at, round));
            ASSERT_TRUE(ended == kStopped || ended == kOpened) << ended;
            size_t acked = 0;
            std::ifstream acks(work + ".acked");
            for (std::string line; std::getline(acks, line);) ++acked;
            const size_t last = std::min(acked + 1, after.size() - 1);
            check_after_kill(
                work, p.env,
                {false,
                 std::vector<Model>(after.begin() + static_cast<ptrdiff_t>(background ? 0 : acked),
                                    after.begin() + static_cast<ptrdiff_t>(last + 1))});
            if (testing::Test::HasFatalFailure()) return;
        }
    });
}

}  // namespace
}  // namespace kvs_test::kill_sweep
