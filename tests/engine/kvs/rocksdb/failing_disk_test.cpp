// A failing or full disk under generated transactions: one drawn call on the store's files
// fails (EIO or ENOSPC, once or from a drawn point on) while transactions commit. The process
// never aborts, every failure reaches its caller as an error, writes come back once the disk
// does (unless the error is one RocksDB leaves no way back from while it runs), and after a
// clean reopen every acknowledged transaction is there with its values, every failed one is
// there whole or not at all, and the reopened store takes writes at once.
//
// Each trial's writes run in a child process of this executable, which must exit normally
// whatever the disk did; the test then reopens the store the child left and checks it.
// Courses of the disk that once stopped the store for good run beside the drawn ones, each once.
// QVR_FAULT_SEED replays a trial's seed (with QVR_FAULT_CASE, a fixed case's); QVR_FAULT_TRIALS
// runs more drawn trials (default 4).

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "kvs_test_util.hpp"

extern char** environ;

namespace kvs_test {
namespace {

const char* call_name(FileCall c) {
    switch (c) {
        case FileCall::Open:
            return "open";
        case FileCall::Write:
            return "write";
        case FileCall::Sync:
            return "sync";
        case FileCall::RangeSync:
            return "range sync";
        case FileCall::Truncate:
            return "truncate";
        case FileCall::Allocate:
            return "allocate";
        case FileCall::Rename:
            return "rename";
        case FileCall::SyncDirectory:
            return "directory sync";
        case FileCall::Delete:
            return "delete";
    }
    return "?";
}

// A fault that fails calls only while armed.
class ArmedFault : public FileFaults {
  public:
    void arm() { armed_ = true; }
    void disarm() { armed_ = false; }

  protected:
    bool armed() const { return armed_.load(); }

  private:
    std::atomic<bool> armed_{false};
};

// Fails the `from`-th call of one kind and, unless `once`, every one after it, while armed.
class DrawnFault final : public ArmedFault {
  public:
    DrawnFault(FileCall call, int err, uint64_t from, bool once)
        : call_(call), err_(err), from_(from), once_(once) {}
    int fail(FileCall call, std::string_view) override {
        if (call != call_ || !armed()) return 0;
        const uint64_t n = seen_.fetch_add(1);
        if (n < from_ || (once_ && n > from_)) return 0;
        return err_;
    }

  private:
    const FileCall call_;
    const int err_;
    const uint64_t from_;
    const bool once_;
    std::atomic<uint64_t> seen_{0};
};

// One failure of each step in turn, while armed: the first call of the step's kind on a file
// whose name holds `in` after the step before it failed.
struct FaultStep {
    FileCall call;
    const char* in;
};
class StepsFault final : public ArmedFault {
  public:
    StepsFault(std::vector<FaultStep> steps, int err) : steps_(std::move(steps)), err_(err) {}
    int fail(FileCall call, std::string_view path) override {
        if (!armed()) return 0;
        std::lock_guard lock(m_);
        if (next_ == steps_.size()) return 0;
        const FaultStep& step = steps_[next_];
        const std::string_view name = path.substr(path.rfind('/') + 1);
        if (call != step.call || name.find(step.in) == std::string_view::npos) return 0;
        ++next_;
        return err_;
    }

  private:
    const std::vector<FaultStep> steps_;
    const int err_;
    std::mutex m_;
    size_t next_ = 0;
};

// Fails every call of the given kinds while armed, as a full disk fails every write, every
// allocation and every new file; as a real one, it spares writes into room allocated already.
class EveryCallFault final : public ArmedFault {
  public:
    EveryCallFault(std::vector<FileCall> calls, int err) : calls_(std::move(calls)), err_(err) {}
    int fail(FileCall call, std::string_view) override {
        if (!armed() || std::find(calls_.begin(), calls_.end(), call) == calls_.end()) return 0;
        return err_;
    }
    bool fills_allocated_room() const override { return false; }

  private:
    const std::vector<FileCall> calls_;
    const int err_;
};

// One generated transaction: writes and deletions of a few shared keys, and its own marker,
// by which a reopened store tells whether it was applied.
struct Txn {
    std::string marker;
    std::vector<std::pair<Key, std::optional<Val>>> writes;
};

// Small memtables, tables and values of every size: flushes, compactions, blob files, log
// switches and their renames all happen within a few hundred transactions.
Env store_env_for(std::mt19937_64& rng) {
    Env env{{"NIMBRAL_ROCKSDB_WRITE_BUFFER_SIZE", "64k"},
            {"NIMBRAL_ROCKSDB_TARGET_FILE_SIZE_BASE", "64k"},
            {"NIMBRAL_ROCKSDB_MIN_WRITE_BUFFER_NUMBER_TO_MERGE", "1"},
            {"NIMBRAL_ROCKSDB_FILE_COMPACTION_TRIGGER", "2"},
            {"NIMBRAL_ROCKSDB_MIN_BLOB_SIZE", "512"},
            {"NIMBRAL_ROCKSDB_STORAGE_LOG_LEVEL", "info"}};
    if (rng() % 2 == 0) env.emplace("NIMBRAL_SYNC_DATA", "true");
    return env;
}

Txn draw_txn(std::mt19937_64& rng, uint64_t id) {
    Txn t;
    t.marker = "tx/" + std::to_string(id);
    const size_t n = 1 + rng() % 8;
    for (size_t i = 0; i < n; ++i) {
        Key k = "k/" + std::to_string(rng() % 64);
        if (rng() % 5 == 0) {
            t.writes.emplace_back(std::move(k), std::nullopt);
            continue;
        }
        static constexpr size_t kSizes[] = {0, 1, 100, 511, 512, 3000};
        std::string v = t.marker + "/" + std::to_string(i) + ":";
        v.resize(v.size() + kSizes[rng() % std::size(kSizes)], static_cast<char>('a' + rng() % 26));
        t.writes.emplace_back(std::move(k), std::move(v));
    }
    return t;
}

// Runs one transaction; an error of any of its steps is its failure.
Status run_txn(RocksdbDatastore& ds, const Txn& t) {
    auto tx = ds.transaction(true, false);
    for (const auto& [k, v] : t.writes) {
        Status s = v ? tx.set(k, *v) : tx.del(k);
        if (!s) return s;
    }
    QVR_CHECK(tx.set(t.marker, "1"));
    return tx.commit();
}

void apply(std::map<Key, Val>& state, const Txn& t) {
    for (const auto& [k, v] : t.writes) {
        if (v)
            state[k] = *v;
        else
            state.erase(k);
    }
    state[t.marker] = "1";
}

std::map<Key, Val> read_all(RocksdbDatastore& ds) {
    auto tx = ds.transaction(false, false);
    auto all = tx.scan(KeyRange{"", std::nullopt}, UINT32_MAX);
    EXPECT_TRUE(all.has_value()) << describe(all);
    std::map<Key, Val> out;
    if (all)
        for (auto& [k, v] : *all) out.emplace(std::move(k), std::move(v));
    return out;
}

constexpr const char* kFaultDirVar = "QVR_FAULT_CHILD_DIR";
constexpr const char* kFaultSeedVar = "QVR_FAULT_CHILD_SEED";
constexpr const char* kFaultCaseVar = "QVR_FAULT_CHILD_CASE";

// Courses of the disk kept beside the drawn ones, each one that once aborted the process.
struct FixedCase {
    const char* name;
    int err;
    bool sync_data;
    // These calls fail, once each, in turn.
    std::vector<FaultStep> steps;
    // Or every call of these kinds fails while the fault holds.
    std::vector<FileCall> every = {};
    // Whether RocksDB leaves the store a way to take writes again without a restart.
    bool resumes = true;
};

// The errors after which the store takes writes again only once restarted, RocksDB 7.8 leaving
// no way back while it runs: a log whose write failed when the memory held nothing to move to a
// new one, and a resume that waits for a flush RocksDB dropped.
bool past_resuming(const std::string& failure) {
    return failure.starts_with("the failed log's writer cannot be replaced") ||
           failure.starts_with("a resume waits for a flush that never runs");
}

const std::vector<FixedCase>& fixed_cases() {
    // A flush fails with its log whole, then a log: the resume retried only the flush and kept
    // the failed log's writer.
    static const std::vector<FixedCase> cases{
        {"a table file's sync fails, then a log's",
         EIO,
         true,
         {{FileCall::Sync, ".sst"}, {FileCall::Sync, ".log"}},
         {},
         false},
        // The log the memtable's switch makes cannot be made: the log in use is whole.
        {"a new log cannot be made for want of space", ENOSPC, false, {{FileCall::Open, ".log"}}},
        {"a new log cannot be made for want of space, synced",
         ENOSPC,
         true,
         {{FileCall::Open, ".log"}}},
        // The first synced write into a new log syncs the log's directory too.
        {"a directory sync fails", EIO, true, {{FileCall::SyncDirectory, ""}}},
        {"a directory sync fails, then another",
         EIO,
         true,
         {{FileCall::SyncDirectory, ""}, {FileCall::SyncDirectory, ""}}},
        // The disk fills right after the open, the memory holding nothing yet: a failed write
        // into the log would be past resuming, but the log took its first room as it was made.
        {"the disk is full",
         ENOSPC,
         false,
         {},
         {FileCall::Write, FileCall::Allocate, FileCall::Open}},
        {"the disk is full, synced",
         ENOSPC,
         true,
         {},
         {FileCall::Write, FileCall::Allocate, FileCall::Open}},
    };
    return cases;
}

// What a trial draws before its transactions, in the order the child and the check draw it;
// a fixed case then replaces the fault.
struct Trial {
    FileCall call;
    int err;
    uint64_t from;
    bool once;
    bool at_open;
    Env env;
    int during;
    const FixedCase* fixed = nullptr;

    Trial(std::mt19937_64& rng, const FixedCase* fixed_case) : fixed(fixed_case) {
        static constexpr FileCall kCalls[] = {
            FileCall::Open,     FileCall::Write,    FileCall::Sync,   FileCall::RangeSync,
            FileCall::Truncate, FileCall::Allocate, FileCall::Rename, FileCall::SyncDirectory};
        call = kCalls[rng() % std::size(kCalls)];
        err = rng() % 2 == 0 ? EIO : ENOSPC;
        from = rng() % 40;
        once = rng() % 2 == 0;
        at_open = rng() % 4 == 0;
        env = store_env_for(rng);
        during = 150 + static_cast<int>(rng() % 150);
        if (!fixed) return;
        err = fixed->err;
        at_open = false;
        if (fixed->sync_data)
            env.insert_or_assign("NIMBRAL_SYNC_DATA", "true");
        else
            env.erase("NIMBRAL_SYNC_DATA");
    }
    std::shared_ptr<ArmedFault> fault() const {
        if (fixed && !fixed->every.empty())
            return std::make_shared<EveryCallFault>(fixed->every, err);
        if (fixed) return std::make_shared<StepsFault>(fixed->steps, err);
        return std::make_shared<DrawnFault>(call, err, from, once);
    }
    std::string describe(uint64_t seed) const {
        if (fixed)
            return "seed " + std::to_string(seed) + ", case " +
                   std::to_string(fixed - fixed_cases().data()) + ": " + fixed->name;
        return "seed " + std::to_string(seed) + ": " + call_name(call) + " fails with " +
               (err == EIO ? "EIO" : "ENOSPC") + " from call " + std::to_string(from) +
               (once ? " once" : " on") + (at_open ? ", from the open" : "");
    }
};

const FixedCase* fixed_case(const char* index) {
    if (index == nullptr) return nullptr;
    return &fixed_cases().at(std::strtoull(index, nullptr, 10));
}

// The child's part: transactions while the fault holds and after, each acknowledged or not
// written to `history` in commit order, one line each.
void write_under_fault(const std::string& dir, uint64_t seed, const FixedCase* fixed,
                       std::ofstream& history) {
    std::mt19937_64 rng(seed);
    const Trial trial(rng, fixed);
    SCOPED_TRACE(trial.describe(seed));
    std::shared_ptr<ArmedFault> fault = trial.fault();
    if (trial.at_open) fault->arm();
    auto opened = RocksdbDatastore::open(dir, settings(trial.env), fault);
    if (!opened) {
        // A start on a failing disk is refused with the disk's error.
        EXPECT_NE(opened.error().message().find("IO error"), std::string::npos)
            << opened.error().message();
        fault->disarm();
        opened = RocksdbDatastore::open(dir, settings(trial.env), fault);
        ASSERT_TRUE(opened.has_value()) << describe(opened);
    }
    RocksdbDatastore ds = std::move(opened).value();
    uint64_t next_id = 0;
    auto run = [&] {
        const Txn t = draw_txn(rng, next_id++);
        Status s = run_txn(ds, t);
        history << (s.has_value() ? 1 : 0) << std::endl;
        return s;
    };
    fault->arm();
    for (int i = 0; i < trial.during; ++i) (void)run();
    fault->disarm();
    // The disk answers again: writes come back on a later write, unless the store has said it
    // cannot recover, which every refused write then says too.
    bool back = false;
    for (int attempt = 0; attempt < 100 && !back; ++attempt) {
        Status s = run();
        back = s.has_value();
        if (!back && ds.failure()) {
            std::ofstream(dir + ".failure") << *ds.failure();
            // Said from the next write on: the store may learn it while this one fails.
            Status again = run();
            ASSERT_FALSE(again.has_value());
            EXPECT_NE(again.error().message().find("restart"), std::string::npos)
                << again.error().message();
            return;
        }
        if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(back) << "writes did not come back after the disk did";
    // Later writes may still meet what the background work left failed; they are checked with
    // the others after the reopen.
    for (int i = 0; i < 20; ++i) (void)run();
}

TEST(FailingDiskChild, WritesUnderAFault) {
    const char* dir = std::getenv(kFaultDirVar);
    const char* seed = std::getenv(kFaultSeedVar);
    if (dir == nullptr || seed == nullptr) GTEST_SKIP() << "only run as the child of FailingDisk";
    BlockingPool::init_global();
    std::ofstream history(std::string(dir) + ".history");
    write_under_fault(dir, std::strtoull(seed, nullptr, 10), fixed_case(std::getenv(kFaultCaseVar)),
                      history);
    history.close();
    // Whatever the store was left in, as a killed process would leave it.
    std::fflush(nullptr);
    _exit(testing::Test::HasFailure() ? 1 : 0);
}

// `fixed`: the index of a fixed case, if one.
void run_trial(uint64_t seed, std::optional<size_t> fixed = std::nullopt) {
    std::mt19937_64 rng(seed);
    const Trial trial(rng, fixed ? &fixed_cases().at(*fixed) : nullptr);
    SCOPED_TRACE(trial.describe(seed));
    // Printed before it runs, so that a trial that never ends can be replayed too.
    std::fprintf(stderr, "failing disk trial: %s\n", trial.describe(seed).c_str());
    TempDir dir;
    const std::string store = dir.path() + "/store";

    std::vector<std::string> env = {std::string(kFaultDirVar) + "=" + store,
                                    std::string(kFaultSeedVar) + "=" + std::to_string(seed)};
    if (fixed) env.push_back(std::string(kFaultCaseVar) + "=" + std::to_string(*fixed));
    const pid_t pid = spawn_this_test("FailingDiskChild.WritesUnderAFault", env);
    ASSERT_GT(pid, 0);
    // A writer that never ends is a fault too (a write left waiting for good): it is stopped
    // after two minutes, far past what any trial takes, and reported with its seed.
    int status = 0;
    bool ended = false;
    for (int waited = 0; waited < 1200 && !ended; ++waited) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        ASSERT_NE(r, -1);
        ended = r == pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the writing process never ended";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the writing process died of signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the writing process failed (its output is above)";

    std::string failure;
    std::getline(std::ifstream(store + ".failure"), failure);
    if (!failure.empty()) {
        std::fprintf(stderr, "the store failed for good: %s\n", failure.c_str());
        // Every other error is resumed from once the disk answers.
        EXPECT_TRUE(past_resuming(failure)) << failure;
        if (trial.fixed) {
            EXPECT_FALSE(trial.fixed->resumes) << failure;
        }
    }

    std::vector<std::pair<Txn, bool>> history;
    std::ifstream lines(store + ".history");
    uint64_t next_id = 0;
    for (int acked; lines >> acked;) history.emplace_back(draw_txn(rng, next_id++), acked == 1);

    auto reopened = RocksdbDatastore::open(store, settings(trial.env));
    ASSERT_TRUE(reopened.has_value()) << describe(reopened);
    const std::map<Key, Val> found = read_all(*reopened);
    // Each failed transaction counts as applied exactly when its marker is there: its other
    // writes must then be there too, and none of them otherwise.
    std::map<Key, Val> expected;
    size_t failed = 0;
    for (const auto& [t, acked] : history) {
        if (!acked) ++failed;
        if (acked || found.contains(t.marker)) apply(expected, t);
    }
    ASSERT_EQ(found.size(), expected.size()) << failed << " failed transactions";
    for (const auto& [k, v] : expected) {
        auto it = found.find(k);
        ASSERT_NE(it, found.end()) << "missing " << k;
        ASSERT_EQ(it->second, v) << "at " << k;
    }
    // The restart serves: it takes writes at once, as a start-up's own writes need.
    for (int i = 0; i < 3; ++i) ASSERT_OK(run_txn(*reopened, draw_txn(rng, next_id++)));
}

uint64_t env_number(const char* name, uint64_t fallback) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::strtoull(v, nullptr, 10) : fallback;
}

TEST(FailingDisk, AcknowledgedWritesSurviveAndFailedOnesAreWholeOrAbsent) {
    BlockingPool::init_global();
    if (const char* seed = std::getenv("QVR_FAULT_SEED")) {
        if (std::getenv("QVR_FAULT_CASE") == nullptr) run_trial(std::strtoull(seed, nullptr, 10));
        return;
    }
    std::random_device rd;
    const uint64_t trials = env_number("QVR_FAULT_TRIALS", 4);
    for (uint64_t i = 0; i < trials && !HasFatalFailure(); ++i)
        run_trial((static_cast<uint64_t>(rd()) << 32) | rd());
}

// Drawn trials that once left a writer waiting for good or aborted the process, kept by their
// seeds (a change to what trials draw makes them other trials, which are just as good). The last
// one, a table file's read failing while two flushes ran, once stopped the store for good now
// and then, the failed flush's clean-up deleting the other one's table.
constexpr uint64_t kKeptSeeds[] = {8866564332644290636ull, 14861910002372779519ull,
                                   10714564966184248859ull, 10649960860444901043ull};

TEST(FailingDisk, CoursesThatOnceStoppedTheStoreForGood) {
    BlockingPool::init_global();
    if (const char* seed = std::getenv("QVR_FAULT_SEED")) {
        if (const char* fixed = std::getenv("QVR_FAULT_CASE"))
            run_trial(std::strtoull(seed, nullptr, 10), std::strtoull(fixed, nullptr, 10));
        return;
    }
    for (uint64_t seed : kKeptSeeds) {
        run_trial(seed);
        if (HasFatalFailure()) return;
    }
    std::random_device rd;
    for (size_t i = 0; i < fixed_cases().size() && !HasFatalFailure(); ++i)
        run_trial((static_cast<uint64_t>(rd()) << 32) | rd(), i);
}

}  // namespace
}  // namespace kvs_test
