// A failed write of the write-ahead log, on a device that answers again after it: the failing
// commit gets an error, later commits are taken again (the store resumes rather than failing
// for good, unless the storage library leaves its resume waiting for a flush it dropped, which
// the store then says), and a reopen finds every acknowledged commit. What the memtables hold
// when the
// log fails matters to RocksDB's resume (it replaces the log only by flushing the active
// memtable), so each case leaves them in another state first.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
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
    // Each case runs in a child process: a store that cannot resume is left open, its lock and
    // its threads with it, for good. The child writes what was acknowledged, then how it
    // ended; the parent reopens the store and looks for every acknowledged write.
    auto child = [](const Case& c, const std::string& path) {
        const Env env = durability_env(c.durability, "5");
        std::ofstream acked(path + "/acknowledged");
        std::ofstream ended(path + "/ended");
        int n = 0;
        auto fault = std::make_shared<LogWriteFails>(c.err, !c.lasting);
        auto opened = RocksdbDatastore::open(path, settings(env), fault);
        if (!opened.has_value()) {
            ended << "not opened: " << describe(opened);
            std::_Exit(0);
        }
        RocksdbDatastore ds = std::move(opened).value();
        auto write = [&] {
            const std::string key = "k/" + std::to_string(n++);
            Status s = commit_key(ds, key);
            if (s) acked << key << std::endl;
            return s;
        };
        for (int i = 0; i < 5; ++i)
            if (!write()) {
                ended << "a write before the fault failed";
                std::_Exit(0);
            }
        if (c.memory == Memory::EmptyAfterFlush || c.memory == Memory::HoldingAfterFlush)
            (void)ds.shutdown();
        if (c.memory == Memory::HoldingAfterFlush) (void)write();
        fault->arm();
        // The log is written by the commit, or by the flush thread soon after it.
        Status failed;
        for (int i = 0; i < 200 && !fault->fired(); ++i) {
            failed = write();
            if (!fault->fired()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!fault->fired()) {
            ended << "no write of the log was made";
            std::_Exit(0);
        }
        if (std::string_view(c.durability) != "background" && failed.has_value()) {
            ended << "the commit whose log write failed was acknowledged";
            std::_Exit(0);
        }
        if (c.lasting) {
            for (int i = 0; i < 5; ++i) (void)write();
            fault->disarm();
        }
        bool back = false;
        for (int i = 0; i < 100 && !back; ++i) {
            back = write().has_value();
            if (!back && ds.failure()) break;
            if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (back) {
            for (int i = 0; i < 5; ++i) back = back && write().has_value();
            ended << (back && !ds.failure() ? "back" : "back, then refused again");
            acked.flush();
            // Closed as any store is, unless a resume still holds it.
            return;
        }
        ended << "failed: " << ds.failure().value_or("no failure said");
        acked.flush();
        ended.flush();
        std::_Exit(0);
    };
    // The child runs the test again from its start: the folder is named after the parent,
    // whose process it is in the parent and whose child it is in the child.
    const bool in_child = !GTEST_FLAG_GET(internal_run_death_test).empty();
    const std::string owner = std::to_string(in_child ? ::getppid() : ::getpid());
    size_t index = 0;
    auto run = [&](const Case& c) {
        SCOPED_TRACE(c.name);
        const std::string path = (std::filesystem::temp_directory_path() /
                                  ("qvr-log-write-" + owner + "-" + std::to_string(index++)))
                                     .string();
        if (!in_child) {
            std::filesystem::remove_all(path);
            std::filesystem::create_directories(path);
        }
        const Env env = durability_env(c.durability, "5");
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_EXIT(
            {
                child(c, path);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
        struct Removed {
            std::string path;
            ~Removed() { std::filesystem::remove_all(path); }
        } removed{path};
        std::ifstream ended_in(path + "/ended");
        std::string ended((std::istreambuf_iterator<char>(ended_in)),
                          std::istreambuf_iterator<char>());
        // Writes come back once the device answers. A resume that RocksDB leaves waiting for a
        // flush it dropped (no background work runs, the resume never ends) is the one way a
        // store is past resuming here: it says so, and refuses every write from then on.
        const bool stuck =
            ended.find("a resume waits for a flush that never runs") != std::string::npos;
        EXPECT_TRUE(ended == "back" || stuck) << ended;
        // With the log buffered, a process that ends without closing its store loses the
        // commits since the last flush, as a kill does: what the store acknowledged is kept only
        // when it was closed.
        if (std::string_view(c.durability) == "background" && ended != "back") return;
        auto reopened = RocksdbDatastore::open(path, settings(env));
        ASSERT_TRUE(reopened.has_value()) << describe(reopened);
        auto tx = reopened->transaction(false, false);
        std::ifstream acked(path + "/acknowledged");
        for (std::string key; std::getline(acked, key);) {
            auto v = tx.get(key);
            ASSERT_TRUE(v.has_value()) << describe(v);
            EXPECT_EQ(*v, std::optional<Val>("v:" + key)) << key << " (" << ended << ")";
        }
    };
    for (const Case& c : cases) run(c);
}

}  // namespace
}  // namespace kvs_test
