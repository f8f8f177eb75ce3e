#include "engine/kvs/rocksdb/log_replay.hpp"

#include <rocksdb/write_batch.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace engine::kvs::rocksdb {
namespace {

using Option = ::rocksdb::WalFilter::WalProcessingOption;

class ReplayWithoutGaps final : public ::rocksdb::WalFilter {
  public:
    ReplayWithoutGaps(::rocksdb::Env& env, std::string dir, ReplayLimits limits)
        : env_(env), dir_(std::move(dir)), limits_(std::move(limits)) {}

    void ColumnFamilyLogNumberMap(const std::map<uint32_t, uint64_t>& logs,
                                  const std::map<std::string, uint32_t>&) override {
        for (const auto& [family, log] : logs) first_log_ = std::min(first_log_, log);
    }

    Option LogRecordFound(unsigned long long log, const std::string&,
                          const ::rocksdb::WriteBatch& batch, ::rocksdb::WriteBatch*,
                          bool*) override {
        if (stopped_) return Option::kStopReplay;
        const std::string& bytes = batch.Data();
        // A batch's header: its first sequence number and its count of writes.
        if (bytes.size() < 12) return Option::kContinueProcessing;
        uint64_t first = 0;
        for (int i = 0; i < 8; ++i) first |= uint64_t{static_cast<uint8_t>(bytes[i])} << (8 * i);
        // Writes that fall in no write replayed: those after a gap in this log, or of the last
        // log before, cut short, or of every log before, emptied; or past damage in this log.
        const auto limit = limits_.damaged.find(log);
        if ((next_ ? first != *next_
                   : log != log_ && !no_write_lost_before(first, limits_) &&
                         held_a_log_before(log)) ||
            (limit != limits_.damaged.end() && first >= limit->second)) {
            stopped_ = true;
            return Option::kStopReplay;
        }
        log_ = log;
        if (const uint32_t count = batch.Count(); count > 0) next_ = first + count;
        return Option::kContinueProcessing;
    }

    Option LogRecord(const ::rocksdb::WriteBatch&, ::rocksdb::WriteBatch*, bool*) const override {
        return Option::kContinueProcessing;
    }
    const char* Name() const override { return "QvrReplayWithoutGaps"; }

  private:
    // Whether a log the open replays comes before `log`: with no write read yet, it held none
    // when read, and where writes before the first of `log` are missing (see
    // `no_write_lost_before`), those were in it and a power cut took them.
    bool held_a_log_before(uint64_t log) const {
        std::vector<std::string> children;
        if (!env_.GetChildren(dir_, &children).ok()) return false;
        return std::any_of(children.begin(), children.end(), [&](const std::string& name) {
            uint64_t n = 0;
            const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
            return ec == std::errc() && std::string_view(end) == ".log" && n >= first_log_ &&
                   n < log;
        });
    }

    ::rocksdb::Env& env_;
    const std::string dir_;
    const ReplayLimits limits_;
    uint64_t first_log_ = std::numeric_limits<uint64_t>::max();
    uint64_t log_ = 0;
    // The sequence number after the last write replayed.
    std::optional<uint64_t> next_;
    bool stopped_ = false;
};

}  // namespace

std::shared_ptr<::rocksdb::WalFilter> replay_without_gaps(::rocksdb::Env& env, std::string dir,
                                                          ReplayLimits limits) {
    return std::make_shared<ReplayWithoutGaps>(env, std::move(dir), std::move(limits));
}

}  // namespace engine::kvs::rocksdb
