// An acknowledged commit survives the process dying right after it, without any close.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "kvs_test_util.hpp"

extern char** environ;

namespace kvs_test {
namespace {

constexpr const char* kDirVar = "QVR_KVS_CHILD_DIR";
constexpr const char* kModeVar = "QVR_KVS_CHILD_MODE";

// Run by the test below in a child process of this executable.
TEST(DurabilityChild, CommitsThenDies) {
    const char* dir = std::getenv(kDirVar);
    if (dir == nullptr) GTEST_SKIP() << "only run as the child of CommitSurvivesAProcessCrash";
    auto ds = RocksdbDatastore::open(dir, settings(durability_env(std::getenv(kModeVar))));
    if (!ds.has_value()) _exit(2);
    auto tx = ds->transaction(true, false);
    if (!tx.set("acked", "yes").has_value() || !tx.commit().has_value()) _exit(3);
    _exit(0);  // no destructor, no flush, no close
}

TEST(Durability, CommitSurvivesAProcessCrash) {
    for (const char* mode : {"default", "sync", "background-sync"}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        const pid_t pid = spawn_this_test(
            "DurabilityChild.CommitsThenDies",
            {std::string(kDirVar) + "=" + dir.path(), std::string(kModeVar) + "=" + mode});
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);

        auto ds = RocksdbDatastore::open(dir.path(), settings());
        ASSERT_TRUE(ds.has_value()) << describe(ds);
        auto tx = ds->transaction(false, false);
        EXPECT_EQ(tx.get("acked").value(), "yes");
    }
}

}  // namespace
}  // namespace kvs_test
