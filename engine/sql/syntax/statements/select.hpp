/*
 * Holds a SELECT as plain data: the projection in `expr`, the sources in `what`, and optionals for
 * the clauses, where an empty one means that the clause was not given.
 */
#pragma once
// SELECT.

#include <optional>

#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/syntax/part.hpp"

namespace engine::sql {

struct SelectStatement {
    Fields expr;
    std::optional<Idioms> omit;
    bool only = false;
    Values what;
    std::optional<With> with;
    std::optional<Cond> cond;
    std::optional<Splits> split;
    std::optional<Groups> group;
    std::optional<Ordering> order;
    std::optional<Limit> limit;
    std::optional<Start> start;
    std::optional<Fetchs> fetch;
    std::optional<Version> version;
    std::optional<Timeout> timeout;
    bool parallel = false;
    std::optional<Explain> explain;
    bool tempfiles = false;
};

}  // namespace engine::sql
