/*
 * Holds a DELETE as plain data: targets, an optional condition and index hint, and run settings,
 * with no Data to write.
 */
#pragma once
// DELETE.

#include <optional>

#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/syntax/part.hpp"

namespace engine::sql {

struct DeleteStatement {
    bool only = false;
    Values what;
    std::optional<With> with;
    std::optional<Cond> cond;
    std::optional<Output> output;
    std::optional<Timeout> timeout;
    bool parallel = false;
    std::optional<Explain> explain;
};

}  // namespace engine::sql
