#pragma once
// What the store knows of its own health: whether a background error stops its writes now,
// and whether that error is one RocksDB cannot resume from, so that only a restart (after the
// disk is mended) brings writes back. Private to this library.

#include <rocksdb/listener.h>
#include <rocksdb/status.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace engine::kvs::rocksdb {

class StoreHealth final : public ::rocksdb::EventListener {
  public:
    const char* Name() const override { return "QvrStoreHealth"; }
    void OnBackgroundError(::rocksdb::BackgroundErrorReason reason,
                           ::rocksdb::Status* bg_error) override;
    void OnErrorRecoveryEnd(const ::rocksdb::BackgroundErrorRecoveryInfo& info) override;
    // A memtable is sealed only once a new log has taken over from the one it was logged in.
    void OnMemTableSealed(const ::rocksdb::MemTableInfo& info) override;
    // The store resumes by itself (DbState::try_resume), not RocksDB: a full disk's recovery
    // included, which RocksDB would otherwise run on its own.
    void OnErrorRecoveryBegin(::rocksdb::BackgroundErrorReason reason, ::rocksdb::Status bg_error,
                              bool* auto_recovery) override;

    // A write failed with `s`: notes a failure past resuming.
    void write_failed(const ::rocksdb::Status& s);
    // Whether to try a resume now: writes are stopped by an error that allows one, and the
    // last try is at least `kResumeEvery` old.
    bool resume_due();
    // The outcome of a resume.
    void resumed(const ::rocksdb::Status& s);

    bool stopped() const;
    // Whether a write of the log in use (or the switch to a new one) failed since the last
    // resume: a switch to a new log since that failure clears it.
    bool log_failed() const;
    // The stopping error is taken as past resuming.
    void give_up();
    // The text of an error past resuming, when the store has one.
    std::optional<std::string> failure() const;

    static constexpr std::chrono::milliseconds kResumeEvery{1000};

  private:
    void note(const ::rocksdb::Status& s);
    void went_on();

    mutable std::mutex m_;
    bool stopped_ = false;
    bool log_failed_ = false;
    std::string last_error_;
    // The texts of the errors reported since writes last went on.
    std::vector<std::string> noted_;
    std::optional<std::string> failure_;
    std::chrono::steady_clock::time_point last_resume_{};
};

}  // namespace engine::kvs::rocksdb
