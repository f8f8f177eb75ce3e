// A disk that fills up under the store, made real by a limit on the size of the files the
// process may write (every write past it fails, as on a full disk): the store answers errors
// to the writes it cannot take and the process goes on, its information log included.

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "kvs_test_util.hpp"

extern char** environ;

namespace kvs_test {
namespace {

constexpr const char* kFullDiskDirVar = "QVR_FULL_DISK_CHILD_DIR";

TEST(FullDiskChild, WritesUntilTheDiskIsFull) {
    const char* dir = std::getenv(kFullDiskDirVar);
    if (dir == nullptr) GTEST_SKIP() << "only run as the child of FullDisk";
    BlockingPool::init_global();
    // Past 256 KiB a file takes no more bytes; the signal the kernel sends then is ignored,
    // so that the write fails with EFBIG instead.
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{256 << 10, 256 << 10};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(3);
    auto ds =
        RocksdbDatastore::open(dir, settings({{"NIMBRAL_ROCKSDB_STORAGE_LOG_LEVEL", "debug"}}));
    if (!ds) _exit(4);
    int failed = 0;
    for (int i = 0; i < 4000 && failed < 50; ++i) {
        auto tx = ds->transaction(true, false);
        Status s = tx.set("k" + std::to_string(i % 500), std::string(300, 'a' + i % 26));
        if (s) s = tx.commit();
        if (!s) ++failed;
    }
    // The disk filled up and said so.
    if (failed == 0) _exit(5);
    (void)ds->shutdown();
    // The store closes as a process's end closes it, aborts included.
    std::exit(0);
}

TEST(FullDisk, TheProcessGoesOnWhenTheDiskFills) {
    TempDir dir;
    const pid_t pid = spawn_this_test("FullDiskChild.WritesUntilTheDiskIsFull",
                                      {std::string(kFullDiskDirVar) + "=" + dir.path() + "/store"});
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the writing process died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kvs_test
