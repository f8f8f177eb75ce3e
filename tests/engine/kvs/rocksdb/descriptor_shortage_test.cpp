// The process out of file descriptors while the store switches to a new log and flushes: a
// shortage is no disk fault. The writes that meet it fail with its error, the store never takes
// it for a failure past resuming, and writes go on once descriptors are free; a reopen finds
// every acknowledged commit.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "kvs_test_util.hpp"

namespace kvs_test {
namespace {

Status commit_padded_key(RocksdbDatastore& ds, const std::string& key) {
    auto tx = ds.transaction(true, false);
    // A value of a few KiB: a few dozen commits fill a memory table of 64 KiB.
    if (Status s = tx.set(key, "v:" + key + std::string(4096, 'x')); !s) return s;
    return tx.commit();
}

// Takes every descriptor the process may still open; gives them back when destroyed. The soft
// limit is first lowered to a little above what is open, so that the count stays small.
class DescriptorsTaken {
  public:
    DescriptorsTaken() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        size_t open = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            (void)entry;
            ++open;
        }
        rlimit low = saved_;
        low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, open + 64);
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int i = 0; i < 1 << 16; ++i) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) break;
            taken_.push_back(fd);
        }
    }
    ~DescriptorsTaken() { give_back(); }
    void give_back() {
        for (int fd : taken_) ::close(fd);
        taken_.clear();
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    // Whether the next open fails for want of a descriptor.
    static bool short_now() {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        return fd < 0 && errno == EMFILE;
    }

  private:
    rlimit saved_{};
    std::vector<int> taken_;
};

TEST(DescriptorShortage, WritesFailWhileDescriptorsAreShortAndGoOnOnceTheyAreFree) {
    BlockingPool::init_global();
    const Env env = {{"NIMBRAL_ROCKSDB_WRITE_BUFFER_SIZE", "64k"},
                     {"NIMBRAL_ROCKSDB_TARGET_FILE_SIZE_BASE", "64k"},
                     {"NIMBRAL_ROCKSDB_MIN_WRITE_BUFFER_NUMBER_TO_MERGE", "1"}};
    // In a child process: a store past resuming is left open, its lock and threads with it, and
    // the descriptor limit is the whole process's.
    const bool in_child = !GTEST_FLAG_GET(internal_run_death_test).empty();
    const std::string owner = std::to_string(in_child ? ::getppid() : ::getpid());
    const std::string path =
        (std::filesystem::temp_directory_path() / ("qvr-descriptors-" + owner)).string();
    if (!in_child) {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    struct Removed {
        std::string path;
        bool in_child;
        ~Removed() {
            if (!in_child) std::filesystem::remove_all(path);
        }
    } removed{path, in_child};
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::ofstream acked(path + "/acknowledged");
            // Opened ahead: the child may end while it holds every descriptor.
            std::ofstream ended(path + "/ended");
            // What the child saw, written before it leaves by _Exit, which flushes nothing.
            auto end = [&](const std::string& how) {
                acked.flush();
                ended << how;
                ended.flush();
                std::_Exit(0);
            };
            auto opened = RocksdbDatastore::open(path, settings(env));
            if (!opened.has_value()) {
                end("not opened: " + describe(opened));
            }
            RocksdbDatastore ds = std::move(opened).value();
            int n = 0;
            std::string last_error;
            auto write = [&] {
                const std::string key = "k/" + std::to_string(n++);
                Status s = commit_padded_key(ds, key);
                if (s)
                    acked << key << std::endl;
                else
                    last_error = s.error().message();
                return s.has_value();
            };
            for (int i = 0; i < 5; ++i) (void)write();
            int failed = 0;
            {
                DescriptorsTaken taken;
                if (!DescriptorsTaken::short_now()) {
                    end("the descriptors could not all be taken");
                }
                // Enough to fill several memory tables: each switch needs a new log, each
                // flush a new table file.
                for (int i = 0; i < 200; ++i) failed += write() ? 0 : 1;
                // The store's resumer tries once a second: resumes, with their flushes, meet
                // the shortage too.
                for (int i = 0; i < 30; ++i) {
                    failed += write() ? 0 : 1;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                if (ds.failure()) {
                    end("failed for good while short: " + *ds.failure());
                }
            }
            if (failed == 0) {
                end("no write met the shortage");
            }
            if (last_error.find("Too many open files") == std::string::npos) {
                end("a write failed with another error: " + last_error);
            }
            bool back = false;
            for (int i = 0; i < 100 && !back; ++i) {
                back = write();
                if (!back && ds.failure()) break;
                if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (!back) {
                end("failed: " + ds.failure().value_or("no failure said; " + last_error));
            }
            for (int i = 0; i < 50; ++i) back = back && write();
            const bool stayed = back && !ds.failure();
            // Closed as any store is.
            { RocksdbDatastore closed = std::move(ds); }
            end(stayed ? "back" : "back, then refused again: " + last_error);
        },
        ::testing::ExitedWithCode(0), "");
    if (in_child) return;
    std::ifstream ended_in(path + "/ended");
    const std::string ended((std::istreambuf_iterator<char>(ended_in)),
                            std::istreambuf_iterator<char>());
    ASSERT_EQ(ended, "back");
    auto reopened = RocksdbDatastore::open(path, settings(env));
    ASSERT_TRUE(reopened.has_value()) << describe(reopened);
    auto tx = reopened->transaction(false, false);
    std::ifstream acked(path + "/acknowledged");
    size_t keys = 0;
    for (std::string key; std::getline(acked, key); ++keys) {
        auto v = tx.get(key);
        ASSERT_TRUE(v.has_value()) << describe(v);
        EXPECT_EQ(*v, std::optional<Val>("v:" + key + std::string(4096, 'x'))) << key;
    }
    EXPECT_GT(keys, 55u);
}

}  // namespace
}  // namespace kvs_test
