#pragma once
// The conditions each nearest-neighbour expression of a WHERE condition is counted under: its
// k nearest are those of the records that the conditions AND-ed with it let through, wherever
// it stands, so that neither the order of the operands nor the operators around it change
// which records it finds. The index searches check their candidates against these; the
// brute-force collectors measure only the records that pass them.

#include <optional>

#include "engine/dbs/planner/index_option.hpp"

namespace engine::dbs {

using KnnRests = SharedNodeMap<sql::Expression, std::optional<sql::Value>>;

// The rest of each expression of `knn` in `cond`: every operand AND-ed with a part of `cond`
// that holds the expression (through parentheses, OR, NOT and any other operator), in the order
// written, less the operands that hold a nearest-neighbour expression themselves. None where
// nothing is AND-ed with it. `Unimplemented` when one expression stands twice under different
// rests: one search cannot answer both.
Result<KnnRests> knn_rests(const SharedNodeSet<sql::Expression>& knn, const sql::Value& cond);

// Whether `exp` is one of the operands `rest` AND-s together: every record that satisfies the
// rest satisfies it.
bool in_rest(const std::optional<sql::Value>& rest, const sql::Expression& exp);

}  // namespace engine::dbs
