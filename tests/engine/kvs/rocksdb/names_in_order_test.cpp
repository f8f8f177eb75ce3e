// The order in which the store's names reach the disk: a file's sync puts the changes of names in
// its directory there first, and so waits for a sync of that directory already under way.

#include <rocksdb/env.h>
#include <rocksdb/file_system.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/kvs/rocksdb/store_file_system.hpp"
#include "kvs_test_util.hpp"

namespace kvs_test {
namespace {

// Holds the first sync of the directory until the file `name` is synced or a second has passed,
// and notes whether that file's sync came while the directory's was under way.
class HeldDirectorySync final : public FileFaults {
  public:
    explicit HeldDirectorySync(std::string name) : name_(std::move(name)) {}
    int fail(FileCall call, std::string_view path) override {
        std::unique_lock lock(m_);
        if (call == FileCall::SyncDirectory && !held_) {
            held_ = in_sync_ = true;
            cv_.notify_all();
            cv_.wait_for(lock, std::chrono::seconds(1), [this] { return file_synced_; });
            in_sync_ = false;
        }
        if (call == FileCall::Sync && path.ends_with(name_)) {
            file_synced_ = true;
            synced_during_ = in_sync_;
            cv_.notify_all();
        }
        return 0;
    }
    void wait_held() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return in_sync_; });
    }
    bool synced_during() {
        std::lock_guard lock(m_);
        return synced_during_;
    }

  private:
    const std::string name_;
    std::mutex m_;
    std::condition_variable cv_;
    bool held_ = false;
    bool in_sync_ = false;
    bool file_synced_ = false;
    bool synced_during_ = false;
};

// The directory's sync under way puts the new file's name on the disk; the file's own sync must
// not end before it, or a power cut could keep the file's data and not its name, nor the names
// made before it (it went on at once, the directory taken as synced from the sync's start).
TEST(NamesInOrder, AFilesSyncWaitsForASyncOfItsDirectoryUnderWay) {
    TempDir dir;
    auto faults = std::make_shared<HeldDirectorySync>("/a.log");
    const std::shared_ptr<::rocksdb::Env> env = store_env(faults);
    const std::shared_ptr<::rocksdb::FileSystem> fs = env->GetFileSystem();
    std::unique_ptr<::rocksdb::FSWritableFile> file;
    ASSERT_TRUE(
        fs->NewWritableFile(dir.path() + "/a.log", ::rocksdb::FileOptions(), &file, nullptr).ok());
    ASSERT_TRUE(file->Append("x", ::rocksdb::IOOptions(), nullptr).ok());
    std::thread directory_sync([&] {
        std::unique_ptr<::rocksdb::FSDirectory> d;
        ASSERT_TRUE(fs->NewDirectory(dir.path(), ::rocksdb::IOOptions(), &d, nullptr).ok());
        EXPECT_TRUE(d->Fsync(::rocksdb::IOOptions(), nullptr).ok());
    });
    faults->wait_held();
    EXPECT_TRUE(file->Sync(::rocksdb::IOOptions(), nullptr).ok());
    directory_sync.join();
    EXPECT_FALSE(faults->synced_during()) << "the file's sync ended inside its directory's";
    EXPECT_TRUE(file->Close(::rocksdb::IOOptions(), nullptr).ok());
}

}  // namespace
}  // namespace kvs_test
