/*
 * Adds an optional duration to a point in time, checking the duration's size before the addition
 * and the sum after it.
 */
#include "engine/iam/expiration.hpp"

namespace engine::iam {

namespace {

// The largest duration a signed 64-bit count of milliseconds holds, to the nanosecond.
constexpr uint64_t kMaxSecs = 9'223'372'036'854'775;
// The limit is 9223372036854775807 milliseconds, which splits into kMaxSecs and a remaining 807
// milliseconds.
constexpr uint32_t kMaxNanosAtMaxSecs = 807'000'000;

}  // namespace

Result<std::optional<int64_t>> expiration_at(sql::Datetime now,
                                             const std::optional<sql::Duration>& duration) {
    if (!duration) return std::optional<int64_t>{};
    // The nanoseconds matter only when the seconds equal the limit.
    if (duration->secs > kMaxSecs ||
        (duration->secs == kMaxSecs && duration->nanos > kMaxNanosAtMaxSecs))
        return Error(ErrorKind::AccessInvalidDuration);
    auto at = now.checked_add(*duration);
    if (!at) return Error(ErrorKind::AccessInvalidExpiration);
    return std::optional<int64_t>(at->timestamp());
}

Result<std::optional<int64_t>> expiration(const std::optional<sql::Duration>& duration) {
    return expiration_at(sql::Datetime::now(), duration);
}

}  // namespace engine::iam
