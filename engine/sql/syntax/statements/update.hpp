#pragma once
// UPDATE. UPSERT has the same fields (upsert.hpp).

#include <optional>

#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/syntax/part.hpp"

namespace engine::sql {

struct UpdateStatement {
    bool only = false;
    Values what;
    std::optional<With> with;
    std::optional<Data> data;
    std::optional<Cond> cond;
    std::optional<Output> output;
    std::optional<Timeout> timeout;
    bool parallel = false;
    std::optional<Explain> explain;
};

}  // namespace engine::sql
