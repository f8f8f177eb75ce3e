#pragma once
// Response: the outcome of one query as the router hands it back: per statement, in statement
// order, its statistics and its value or error.

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "client/client_error.hpp"
#include "engine/sql/value/duration.hpp"
#include "engine/sql/value/value.hpp"

namespace client {

struct Stats {
    std::optional<engine::sql::Duration> execution_time;
};

struct Response {
    using Outcome = ClientResult<engine::sql::Value>;
    // Result index (0, 1, 2, ... in the order of the statements' responses).
    std::map<uint64_t, std::pair<Stats, Outcome>> results;
};

}  // namespace client
