/*
 * Holds a CREATE as plain data: targets in `what`, and optionals that stay empty for clauses not
 * given.
 */
#pragma once
// CREATE.

#include <optional>

#include "engine/sql/syntax/clauses.hpp"

namespace engine::sql {

struct CreateStatement {
    bool only = false;
    Values what;
    std::optional<Data> data;
    std::optional<Output> output;
    std::optional<Timeout> timeout;
    bool parallel = false;
    std::optional<Version> version;
};

}  // namespace engine::sql
