#pragma once
// What the store knows of its own health: whether a background error stops its writes now,
// and whether that error is one RocksDB cannot resume from, so that only a restart (after the
// disk is mended) brings writes back. It also paces the store's resumer (see `resume_store`),
// which waits on it. Private to this library.

#include <rocksdb/listener.h>
#include <rocksdb/status.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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
    // The store resumes by itself (`resume_store`), not RocksDB: a full disk's recovery
    // included, which RocksDB would otherwise run on its own.
    void OnErrorRecoveryBegin(::rocksdb::BackgroundErrorReason reason, ::rocksdb::Status bg_error,
                              bool* auto_recovery) override;

    // A write failed with `s`: notes a failure past resuming.
    void write_failed(const ::rocksdb::Status& s);

    // The resumer's side. Waits until a resume is due (writes stopped by an error that allows
    // one, the last try at least `kResumeEvery` old): true; or until the store closes: false.
    bool wait_resume_due();
    // Waits `d`, or less if the store closes; whether it closes.
    bool wait_closing(std::chrono::milliseconds d);
    // A resume begins, unless the store closes (false).
    bool begin_resume();
    // The outcome of the resume begun.
    void resumed(const ::rocksdb::Status& s);
    // Waits, at most `limit`, for a resume under way to end; whether one still is.
    bool wait_resume_ended(std::chrono::milliseconds limit);
    // The store closes: the resumer ends. Whether a resume is under way, which the database
    // must then be left to.
    bool close();
    bool closing() const;

    bool stopped() const;
    // Whether a call of the log writer in use (a write, a sync) failed since the last resume:
    // a switch to a new log since that failure clears it. A new log that could not be made and
    // a failed sync of the log's directory leave the writer whole, and count not.
    bool log_failed() const;
    // Whether a flush whose log was whole failed since the last resume: RocksDB's next resume
    // then only retries the flush, and keeps the log it writes to.
    bool flush_failed_without_log() const;
    // The stopping error is taken as past resuming.
    void give_up(std::string_view why = {});
    // The text of an error past resuming, when the store has one.
    std::optional<std::string> failure() const;

    static constexpr std::chrono::milliseconds kResumeEvery{1000};

  private:
    void note(const ::rocksdb::Status& s);
    // Writes go on again: every stopping error and what it noted are cleared.
    void went_on();

    mutable std::mutex m_;
    std::condition_variable cv_;
    bool stopped_ = false;
    bool log_failed_ = false;
    bool flush_failed_without_log_ = false;
    bool closing_ = false;
    bool resuming_ = false;
    std::string last_error_;
    // The texts of the errors reported since writes last went on.
    std::vector<std::string> noted_;
    std::optional<std::string> failure_;
    std::chrono::steady_clock::time_point last_resume_{};
};

}  // namespace engine::kvs::rocksdb
