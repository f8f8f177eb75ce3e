// A failed write of the write-ahead log, on a device that answers again after it: the failing
// commit gets an error, later commits are taken again (the store resumes rather than failing
// for good), and a reopen finds every acknowledged commit. What the memtables hold when the
// log fails matters to RocksDB's resume (it replaces the log only by flushing the active
// memtable), so each case leaves them in another state first.

#include <atomic>
#include <thread>

#include "kvs_test_util.hpp"

namespace kvs_test {
namespace {

// After `arm`, fails the next write of a log file with `err`, and, unless `once`, every write
// of any file after it until `disarm`.
class LogWriteFails final : public FileFaults {
  public:
    LogWriteFails(int err, bool once) : err_(err), once_(once) {}
    int fail(FileCall call, std::string_view path) override {
        if (call != FileCall::Write || !armed_) return 0;
        if (!fired_ && !path.ends_with(".log")) return 0;
        fired_ = true;
        if (once_) armed_ = false;
        return err_;
    }
    void arm() { armed_ = true; }
    void disarm() { armed_ = false; }
    bool fired() const { return fired_; }

  private:
    const int err_;
    const bool once_;
    std::atomic<bool> armed_{false};
    std::atomic<bool> fired_{false};
};

Status commit_key(RocksdbDatastore& ds, const std::string& key) {
    auto tx = ds.transaction(true, false);
    if (Status s = tx.set(key, "v:" + key); !s) return s;
    return tx.commit();
}

TEST(LogWriteFailure, TheStoreResumesOnceTheDeviceAnswers) {
    BlockingPool::init_global();
    enum class Memory { EmptyAfterFlush, Holding, HoldingAfterFlush };
    struct Case {
        const char* name;
        Memory memory;
        int err;
        const char* durability;
        // The device fails on for a few more commits, a resume tried among them.
        bool lasting = false;
    };
    const Case cases[] = {
        {"holding writes, EIO", Memory::Holding, EIO, "default"},
        {"holding writes, ENOSPC, synced", Memory::Holding, ENOSPC, "sync"},
        {"holding writes, EIO, background flush", Memory::Holding, EIO, "background"},
        {"holding writes after a flush, EIO", Memory::HoldingAfterFlush, EIO, "default"},
        // The log buffered, its records stay in memory with the commits that made them.
        {"empty after a flush, EIO, background flush", Memory::EmptyAfterFlush, EIO, "background"},
        // The first resume, tried while the device still fails, switches the log and then
        // fails to flush: the active memtable then holds nothing, a sealed one the writes.
        {"holding writes, EIO on every write over a resume", Memory::Holding, EIO, "default", true},
        {"holding writes, ENOSPC on every write over a resume", Memory::Holding, ENOSPC, "default",
         true},
        {"holding writes, EIO on every write over a resume, synced", Memory::Holding, EIO, "sync",
         true},
    };
    // A case that fails leaves the others to run.
    auto run = [](const Case& c) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Env env = durability_env(c.durability, "5");
        std::vector<std::string> acknowledged;
        int n = 0;
        {
            auto fault = std::make_shared<LogWriteFails>(c.err, !c.lasting);
            auto opened = RocksdbDatastore::open(dir.path(), settings(env), fault);
            ASSERT_TRUE(opened.has_value()) << describe(opened);
            RocksdbDatastore ds = std::move(opened).value();
            auto write = [&] {
                const std::string key = "k/" + std::to_string(n++);
                Status s = commit_key(ds, key);
                if (s) acknowledged.push_back(key);
                return s;
            };
            for (int i = 0; i < 5; ++i) ASSERT_OK(write());
            if (c.memory == Memory::EmptyAfterFlush || c.memory == Memory::HoldingAfterFlush)
                ASSERT_OK(ds.shutdown());
            if (c.memory == Memory::HoldingAfterFlush) ASSERT_OK(write());

            fault->arm();
            // The log is written by the commit, or by the flush thread soon after it.
            Status failed;
            for (int i = 0; i < 200 && !fault->fired(); ++i) {
                failed = write();
                if (!fault->fired()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ASSERT_TRUE(fault->fired()) << "no write of the log was made";
            if (std::string_view(c.durability) != "background")
                EXPECT_FALSE(failed.has_value()) << "the commit whose log write failed";
            if (c.lasting) {
                for (int i = 0; i < 5; ++i) EXPECT_FALSE(write().has_value());
                fault->disarm();
            }

            bool back = false;
            for (int i = 0; i < 100 && !back; ++i) {
                back = write().has_value();
                if (!back && ds.failure()) break;
                if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            ASSERT_TRUE(back) << "writes did not come back: "
                              << ds.failure().value_or("no failure said");
            EXPECT_EQ(ds.failure(), std::nullopt);
            for (int i = 0; i < 5; ++i) EXPECT_OK(write());
        }
        auto reopened = RocksdbDatastore::open(dir.path(), settings(env));
        ASSERT_TRUE(reopened.has_value()) << describe(reopened);
        auto tx = reopened->transaction(false, false);
        for (const std::string& key : acknowledged) {
            auto v = tx.get(key);
            ASSERT_TRUE(v.has_value()) << describe(v);
            EXPECT_EQ(*v, std::optional<Val>("v:" + key)) << key;
        }
    };
    for (const Case& c : cases) run(c);
}

}  // namespace
}  // namespace kvs_test
