#pragma once
// INSERT.

#include <optional>

#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

struct InsertStatement {
    std::optional<Value> into;  // a table or a parameter; absent when the statement names none
    Data data;                  // SingleExpression or ValuesExpression
    bool ignore = false;
    std::optional<Data> update;  // ON DUPLICATE KEY UPDATE: an UpdateExpression
    std::optional<Output> output;
    std::optional<Timeout> timeout;
    bool parallel = false;
    bool relation = false;
    std::optional<Version> version;
};

}  // namespace engine::sql
