// A child process commits records through the engine transaction and is killed with SIGKILL
// at a random moment; the store opens cleanly after each kill and holds whole transactions,
// the earliest ones, with no gap. In the durable modes every commit the child acknowledged
// is there. With the background flush alone, commits since the last flush may be lost, but
// none that the log on disk held before the kill.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>

#include "engine/key/thing/thing.hpp"
#include "engine/revision/value.hpp"
#include "tests/drawn_seed.hpp"
#include "tx_test_util.hpp"

extern char** environ;

namespace tx_test {
namespace {

constexpr const char* kDirVar = "QVR_TX_CRASH_DIR";
constexpr const char* kFdVar = "QVR_TX_CRASH_FD";
constexpr const char* kStartVar = "QVR_TX_CRASH_START";
constexpr const char* kModeVar = "QVR_TX_CRASH_MODE";

// In the background mode the child waits for a flush after this many commits.
constexpr int64_t kFlushEvery = 64;

using engine::sql::Id;
using engine::sql::Value;

std::string record_bytes(int64_t i) {
    auto b = engine::revision::to_bytes(Value(i)).value();
    return std::string(b.begin(), b.end());
}

// The size of the newest write-ahead log file of the store in `dir`.
uint64_t log_size(const std::string& dir) {
    std::filesystem::path newest;
    uint64_t number = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().extension() != ".log") continue;
        uint64_t n = std::stoull(e.path().stem().string());
        if (newest.empty() || n > number) newest = e.path(), number = n;
    }
    return newest.empty() ? 0 : std::filesystem::file_size(newest);
}

// Run by the test below in a child process of this executable: commits records one
// transaction each, two records per transaction, and acknowledges each commit on the pipe
// with its number i. In the background mode it stops every kFlushEvery commits until the
// log file grows: with no commit running only a flush of the whole log buffer makes it
// grow, so the file then holds every commit so far, which it tells with -(i + 1). The marks
// it writes for that go to a table of their own, which the parent does not count.
TEST(CrashChild, CommitsUntilKilled) {
    const char* dir = std::getenv(kDirVar);
    if (dir == nullptr) GTEST_SKIP() << "only run as the child of KillKeepsWhatTheModePromises";
    int fd = std::atoi(std::getenv(kFdVar));
    int64_t start = std::atoll(std::getenv(kStartVar));
    std::string mode = std::getenv(kModeVar);
    BlockingPool::init_global();
    auto ds = RocksdbDatastore::open(dir, settings(durability_env(mode, "20")));
    if (!ds.has_value()) _exit(2);
    auto say = [&](int64_t msg) {
        if (write(fd, &msg, sizeof msg) != sizeof msg) _exit(5);
    };
    for (int64_t i = start;; ++i) {
        auto tx = Transaction::make(ds->transaction(true, false));
        engine::key::thing::Thing a("n", "d", "t", Id::number(i));
        engine::key::thing::Thing b("n", "d", "u", Id::number(i));
        if (!tx->put(a, record_bytes(i)).has_value()) _exit(3);
        if (!tx->set(b, record_bytes(-i)).has_value()) _exit(3);
        if (!tx->commit().has_value()) _exit(4);
        say(i);
        if (mode != "background" || (i - start) % kFlushEvery != kFlushEvery - 1) continue;
        uint64_t before = log_size(dir);
        // The flusher may have written the log out since the commit, leaving nothing for a
        // later flush to add: a write of another table gives it something, so the file grows
        // by the next flush, which holds every commit before it.
        auto mark = Transaction::make(ds->transaction(true, false));
        if (!mark->set(engine::key::thing::Thing("n", "d", "v", Id::number(i)), record_bytes(i))
                 .has_value() ||
            !mark->commit().has_value())
            _exit(7);
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (log_size(dir) <= before) {
            if (std::chrono::steady_clock::now() > give_up) _exit(6);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        say(-(i + 1));
    }
}

// Whether record i of both tables holds what its transaction wrote; a half-written
// transaction fails the test.
bool committed_whole(Transaction& tx, int64_t i) {
    auto a = tx.get_record("n", "d", "t", Id::number(i));
    auto b = tx.get_record("n", "d", "u", Id::number(i));
    EXPECT_TRUE(a.has_value() && b.has_value()) << "record " << i;
    if (!a.has_value() || !b.has_value()) return false;
    bool has_a = **a == Value(i), has_b = **b == Value(-i);
    EXPECT_EQ(has_a, has_b) << "record " << i << " of one table only";
    EXPECT_TRUE(has_a || (*a)->is_none()) << "record " << i << " holds something else";
    return has_a && has_b;
}

size_t stored_count(Transaction& tx, std::string_view tb) {
    auto n = tx.count(KeyRange{bytes(engine::key::thing::prefix("n", "d", tb).value()),
                               bytes(engine::key::thing::suffix("n", "d", tb).value())});
    EXPECT_TRUE(n.has_value()) << describe(n);
    return n.value_or(0);
}

class Crash : public testing::TestWithParam<const char*> {};

TEST_P(Crash, KillKeepsWhatTheModePromises) {
    const char* mode = GetParam();
    const bool durable = std::string_view(mode) != "background";
    TempDir dir;
    const uint64_t seed = qvr_test::drawn_seed("QVR_CRASH_SEED");
    SCOPED_TRACE(qvr_test::replay_note("QVR_CRASH_SEED", seed));
    std::mt19937 rng(seed);
    size_t kept = 0;  // transactions of earlier rounds in the store
    int64_t start = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
        env_text.push_back(std::string(kDirVar) + "=" + dir.path());
        env_text.push_back(std::string(kFdVar) + "=" + std::to_string(fds[1]));
        env_text.push_back(std::string(kStartVar) + "=" + std::to_string(start));
        env_text.push_back(std::string(kModeVar) + "=" + mode);
        std::vector<char*> envp;
        for (auto& s : env_text) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string filter = "--gtest_filter=CrashChild.CommitsUntilKilled";
        char exe[] = "/proc/self/exe";
        char* argv[] = {exe, filter.data(), nullptr};
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, exe, nullptr, nullptr, argv, envp.data()), 0);
        close(fds[1]);

        // Once the child commits (opening a fresh store can take a while), and in the
        // background mode once its log was flushed, read its messages until a random
        // moment, then kill it without warning.
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        std::optional<int64_t> acked, flushed;  // the highest commit of each kind
        auto drain = [&] {
            int64_t msg;
            while (read(fds[0], &msg, sizeof msg) == sizeof msg) {
                if (msg >= 0)
                    acked = msg;
                else
                    flushed = -msg - 1;
            }
        };
        auto now = std::chrono::steady_clock::now;
        auto give_up = now() + std::chrono::seconds(30);
        while (!(durable ? acked : flushed) && now() < give_up) {
            drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        auto deadline =
            now() + std::chrono::milliseconds(std::uniform_int_distribution(0, 300)(rng));
        while (now() < deadline) {
            drain();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself: " << status;
        drain();  // what it told before the signal landed
        close(fds[0]);
        ASSERT_TRUE(acked.has_value());
        ASSERT_TRUE(durable || flushed.has_value()) << "no flush of the log seen";

        auto ds = RocksdbDatastore::open(dir.path(), settings());
        ASSERT_TRUE(ds.has_value()) << describe(ds);
        auto tx = Transaction::make(ds->transaction(false, false));
        // The transactions of this round that are there: the earliest ones, none after a
        // gap, and those of the earlier rounds still.
        int64_t end = start;
        while (committed_whole(*tx, end)) ++end;
        const size_t survived = static_cast<size_t>(end - start);
        EXPECT_EQ(stored_count(*tx, "t"), kept + survived);
        EXPECT_EQ(stored_count(*tx, "u"), kept + survived);
        // What must be there; a commit the child made but could not tell of may be too.
        const int64_t must = durable ? *acked : *flushed;
        EXPECT_GT(end, must) << "acknowledged up to " << *acked << ", flushed up to "
                             << flushed.value_or(-1);
        EXPECT_LE(end, *acked + 2);
        ASSERT_OK(tx->cancel());
        kept += survived;
        start = *acked + 1000;  // past anything unacknowledged
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Crash, testing::Values("default", "background-sync", "background"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
}  // namespace tx_test
