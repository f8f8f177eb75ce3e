#pragma once
// UPSERT: the fields of UPDATE, as a type of its own so that the two stay distinct statements.

#include <optional>

#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/syntax/part.hpp"

namespace engine::sql {

struct UpsertStatement {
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
