#pragma once
// The condition an index nearest-neighbour search checks its candidates against: the WHERE
// condition with each of the statement's nearest-neighbour expressions replaced by `true`, so
// that the search finds k records that satisfy the rest rather than k candidates of which some
// are dropped later.

#include <optional>

#include "engine/dbs/planner/index_option.hpp"

namespace engine::dbs {

// None when a piece of the condition cannot be rebuilt: a block, subquery, query, future,
// edges or graph step anywhere in it.
std::optional<sql::Value> knn_condition(const SharedNodeSet<sql::Expression>& knn,
                                        const sql::Value& cond);

}  // namespace engine::dbs
