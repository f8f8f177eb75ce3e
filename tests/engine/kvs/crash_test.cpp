// A child process commits records through the engine transaction and is killed with SIGKILL
// at a random moment: every commit it acknowledged is there after a reopen, and the store
// opens cleanly each time.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <set>
#include <thread>

#include "engine/key/thing/thing.hpp"
#include "engine/revision/value.hpp"
#include "tx_test_util.hpp"

extern char** environ;

namespace tx_test {
namespace {

constexpr const char* kDirVar = "QVR_TX_CRASH_DIR";
constexpr const char* kFdVar = "QVR_TX_CRASH_FD";
constexpr const char* kStartVar = "QVR_TX_CRASH_START";

using engine::sql::Id;
using engine::sql::Value;

std::string record_bytes(int64_t i) {
    auto b = engine::revision::to_bytes(Value(i)).value();
    return std::string(b.begin(), b.end());
}

// Run by the test below in a child process of this executable: commits records one
// transaction each, two records per transaction, and acknowledges each commit on the pipe.
TEST(CrashChild, CommitsUntilKilled) {
    const char* dir = std::getenv(kDirVar);
    if (dir == nullptr) GTEST_SKIP() << "only run as the child of AcknowledgedCommitsSurvive";
    int fd = std::atoi(std::getenv(kFdVar));
    int64_t start = std::atoll(std::getenv(kStartVar));
    BlockingPool::init_global();
    auto ds = RocksdbDatastore::open(dir, settings());
    if (!ds.has_value()) _exit(2);
    for (int64_t i = start;; ++i) {
        auto tx = Transaction::make(ds->transaction(true, false));
        engine::key::thing::Thing a("n", "d", "t", Id::number(i));
        engine::key::thing::Thing b("n", "d", "u", Id::number(i));
        if (!tx->put(a, record_bytes(i)).has_value()) _exit(3);
        if (!tx->set(b, record_bytes(-i)).has_value()) _exit(3);
        if (!tx->commit().has_value()) _exit(4);
        if (write(fd, &i, sizeof i) != sizeof i) _exit(5);
    }
}

TEST(Crash, AcknowledgedCommitsSurvive) {
    TempDir dir;
    std::mt19937 rng(std::random_device{}());
    std::set<int64_t> acked;
    int64_t next = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
        env_text.push_back(std::string(kDirVar) + "=" + dir.path());
        env_text.push_back(std::string(kFdVar) + "=" + std::to_string(fds[1]));
        env_text.push_back(std::string(kStartVar) + "=" + std::to_string(next));
        std::vector<char*> envp;
        for (auto& s : env_text) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string filter = "--gtest_filter=CrashChild.CommitsUntilKilled";
        char exe[] = "/proc/self/exe";
        char* argv[] = {exe, filter.data(), nullptr};
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, exe, nullptr, nullptr, argv, envp.data()), 0);
        close(fds[1]);

        // Once the child commits (opening a fresh store can take a while), read its
        // acknowledgements until a random moment, then kill it without warning.
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        size_t before = acked.size();
        auto drain = [&] {
            int64_t i;
            while (read(fds[0], &i, sizeof i) == sizeof i) acked.insert(i);
        };
        auto now = std::chrono::steady_clock::now;
        auto give_up = now() + std::chrono::seconds(30);
        while (acked.size() == before && now() < give_up) {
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
        drain();  // what it acknowledged before the signal landed
        close(fds[0]);

        auto ds = RocksdbDatastore::open(dir.path(), settings());
        ASSERT_TRUE(ds.has_value()) << describe(ds);
        auto tx = Transaction::make(ds->transaction(false, false));
        size_t missing = 0;
        for (int64_t i : acked) {
            auto a = tx->get_record("n", "d", "t", Id::number(i));
            auto b = tx->get_record("n", "d", "u", Id::number(i));
            ASSERT_OK(a);
            ASSERT_OK(b);
            if (!(**a == Value(i)) || !(**b == Value(-i))) ++missing;
        }
        EXPECT_EQ(missing, 0u) << "of " << acked.size() << " acknowledged commits";
        // A commit the child made but could not acknowledge may be there too; nothing else.
        auto stored = tx->count(KeyRange{bytes(engine::key::thing::prefix("n", "d", "t").value()),
                                         bytes(engine::key::thing::suffix("n", "d", "t").value())});
        ASSERT_OK(stored);
        EXPECT_GE(*stored, acked.size());
        EXPECT_LE(*stored, acked.size() + 3);
        ASSERT_OK(tx->cancel());
        next = (acked.empty() ? 0 : *acked.rbegin()) + 1000;  // past anything unacknowledged
    }
    EXPECT_GT(acked.size(), 0u);
}

}  // namespace
}  // namespace tx_test
