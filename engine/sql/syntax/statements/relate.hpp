#pragma once
// RELATE.

#include <optional>

#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

struct RelateStatement {
    bool only = false;
    Value kind;  // the edge table or edge record
    Value from;  // the records the edges start from
    Value with;  // the records the edges lead to (a value, not an index hint)
    bool uniq = false;
    std::optional<Data> data;
    std::optional<Output> output;
    std::optional<Timeout> timeout;
    bool parallel = false;
};

}  // namespace engine::sql
