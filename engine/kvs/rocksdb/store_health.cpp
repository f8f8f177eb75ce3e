#include "engine/kvs/rocksdb/store_health.hpp"

#include <algorithm>

#include "engine/kvs/rocksdb/store_file_system.hpp"

namespace engine::kvs::rocksdb {
namespace {

// RocksDB resumes from a soft or hard error; a fatal or unrecoverable one it refuses.
bool past_resuming(const ::rocksdb::Status& s) {
    return s.severity() >= ::rocksdb::Status::Severity::kFatalError;
}

// Whether an error met by a write or a log switch failed a call of the log's own writer: not a
// new log that could not be made, nor a sync of the log's directory, after which RocksDB goes
// on with the same writer, untouched.
bool failed_log_writer(const std::string& text) {
    return text.find(kCreateContext) == std::string::npos &&
           text.find(kSyncDirectoryContext) == std::string::npos;
}

}  // namespace

void StoreHealth::note(const ::rocksdb::Status& s) {
    if (s.ok()) return;
    if (!stopped_) cv_.notify_all();
    stopped_ = true;
    if (past_resuming(s) && !failure_) failure_ = s.ToString();
}

void StoreHealth::OnBackgroundError(::rocksdb::BackgroundErrorReason reason,
                                    ::rocksdb::Status* bg_error) {
    std::lock_guard lock(m_);
    if (bg_error->ok()) return;
    using Reason = ::rocksdb::BackgroundErrorReason;
    if (reason == Reason::kFlushNoWAL || reason == Reason::kManifestWriteNoWAL)
        flush_failed_without_log_ = true;
    last_error_ = bg_error->ToString();
    // A write refused while writes are stopped is reported again as the error that stopped
    // them, with a write's reason: it wrote no log, and is no new failure of one.
    const bool again = std::find(noted_.begin(), noted_.end(), last_error_) != noted_.end();
    if (!again) noted_.push_back(last_error_);
    if (!again && (reason == Reason::kWriteCallback || reason == Reason::kMemTable) &&
        failed_log_writer(last_error_))
        log_failed_ = true;
    note(*bg_error);
}

void StoreHealth::OnErrorRecoveryBegin(::rocksdb::BackgroundErrorReason, ::rocksdb::Status,
                                       bool* auto_recovery) {
    *auto_recovery = false;
}

void StoreHealth::OnErrorRecoveryEnd(const ::rocksdb::BackgroundErrorRecoveryInfo& info) {
    std::lock_guard lock(m_);
    if (info.new_bg_error.ok()) {
        went_on();
        return;
    }
    note(info.new_bg_error);
}

// A resume whose flush failed may still have switched the log (it does before the flush):
// what is written from then on goes to the new one, and the failed one's writer is kept
// only to be closed, its error cleared by the switch.
void StoreHealth::OnMemTableSealed(const ::rocksdb::MemTableInfo&) {
    std::lock_guard lock(m_);
    log_failed_ = false;
}

void StoreHealth::went_on() {
    stopped_ = false;
    log_failed_ = false;
    flush_failed_without_log_ = false;
    noted_.clear();
}

void StoreHealth::write_failed(const ::rocksdb::Status& s) {
    std::lock_guard lock(m_);
    if (past_resuming(s)) note(s);
}

bool StoreHealth::wait_resume_due() {
    std::unique_lock lock(m_);
    for (;;) {
        if (closing_) return false;
        if (stopped_ && !failure_) {
            const auto due = last_resume_ + kResumeEvery;
            if (last_resume_ == std::chrono::steady_clock::time_point{} ||
                std::chrono::steady_clock::now() >= due)
                return true;
            cv_.wait_until(lock, due);
        } else {
            cv_.wait(lock);
        }
    }
}

bool StoreHealth::wait_closing(std::chrono::milliseconds d) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, d, [this] { return closing_; });
}

bool StoreHealth::begin_resume() {
    std::lock_guard lock(m_);
    if (closing_) return false;
    resuming_ = true;
    last_resume_ = std::chrono::steady_clock::now();
    return true;
}

bool StoreHealth::wait_resume_ended(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_);
    return !cv_.wait_for(lock, limit, [this] { return !resuming_; });
}

void StoreHealth::resumed(const ::rocksdb::Status& s) {
    std::lock_guard lock(m_);
    resuming_ = false;
    cv_.notify_all();
    if (s.ok())
        went_on();
    else
        note(s);
}

bool StoreHealth::close() {
    std::lock_guard lock(m_);
    closing_ = true;
    cv_.notify_all();
    return resuming_;
}

bool StoreHealth::closing() const {
    std::lock_guard lock(m_);
    return closing_;
}

bool StoreHealth::log_failed() const {
    std::lock_guard lock(m_);
    return log_failed_;
}

bool StoreHealth::flush_failed_without_log() const {
    std::lock_guard lock(m_);
    return flush_failed_without_log_;
}

void StoreHealth::give_up(std::string_view why) {
    std::lock_guard lock(m_);
    if (failure_) return;
    failure_ = last_error_.empty() ? std::string("a failed write") : last_error_;
    if (!why.empty()) failure_ = std::string(why) + ", after " + *failure_;
}

bool StoreHealth::stopped() const {
    std::lock_guard lock(m_);
    return stopped_;
}

std::optional<std::string> StoreHealth::failure() const {
    std::lock_guard lock(m_);
    return failure_;
}

}  // namespace engine::kvs::rocksdb
