#include "engine/kvs/rocksdb/store_health.hpp"

#include <algorithm>

namespace engine::kvs::rocksdb {
namespace {

// RocksDB resumes from a soft or hard error; a fatal or unrecoverable one it refuses.
bool past_resuming(const ::rocksdb::Status& s) {
    return s.severity() >= ::rocksdb::Status::Severity::kFatalError;
}

}  // namespace

void StoreHealth::note(const ::rocksdb::Status& s) {
    if (s.ok()) return;
    stopped_ = true;
    if (past_resuming(s) && !failure_) failure_ = s.ToString();
}

void StoreHealth::OnBackgroundError(::rocksdb::BackgroundErrorReason reason,
                                    ::rocksdb::Status* bg_error) {
    std::lock_guard lock(m_);
    if (bg_error->ok()) return;
    last_error_ = bg_error->ToString();
    // A write refused while writes are stopped is reported again as the error that stopped
    // them, with a write's reason: it wrote no log, and is no new failure of one.
    const bool again = std::find(noted_.begin(), noted_.end(), last_error_) != noted_.end();
    if (!again) noted_.push_back(last_error_);
    if (!again && (reason == ::rocksdb::BackgroundErrorReason::kWriteCallback ||
                   reason == ::rocksdb::BackgroundErrorReason::kMemTable))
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
    noted_.clear();
}

void StoreHealth::write_failed(const ::rocksdb::Status& s) {
    std::lock_guard lock(m_);
    if (past_resuming(s)) note(s);
}

bool StoreHealth::resume_due() {
    std::lock_guard lock(m_);
    if (!stopped_ || failure_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (last_resume_ != std::chrono::steady_clock::time_point{} &&
        now - last_resume_ < kResumeEvery)
        return false;
    last_resume_ = now;
    return true;
}

void StoreHealth::resumed(const ::rocksdb::Status& s) {
    std::lock_guard lock(m_);
    if (s.ok()) {
        went_on();
    } else {
        note(s);
    }
}

bool StoreHealth::log_failed() const {
    std::lock_guard lock(m_);
    return log_failed_;
}

void StoreHealth::give_up() {
    std::lock_guard lock(m_);
    if (!failure_) failure_ = last_error_.empty() ? std::string("a failed write") : last_error_;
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
