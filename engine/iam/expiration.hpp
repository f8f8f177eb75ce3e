#pragma once
// The expiry of a token or a session: the current time plus the method's or user's duration,
// in whole seconds since the Unix epoch.

#include <cstdint>
#include <optional>

#include "engine/err/result.hpp"
#include "engine/sql/value/datetime.hpp"
#include "engine/sql/value/duration.hpp"

namespace engine::iam {

// None without a duration. `AccessInvalidDuration` for a duration beyond the signed 64-bit
// millisecond range, `AccessInvalidExpiration` when the instant is past the calendar's end.
Result<std::optional<int64_t>> expiration(const std::optional<sql::Duration>& duration);
// The same from a given current time.
Result<std::optional<int64_t>> expiration_at(sql::Datetime now,
                                             const std::optional<sql::Duration>& duration);

}  // namespace engine::iam
