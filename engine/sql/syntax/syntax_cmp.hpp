#pragma once
// Ordering of the syntax tree: variants by declaration rank, then fields in declaration order,
// the first answer that is not equal deciding (no order included). Lists compare pairwise and
// then by length, optional fields put absence first. Casts, function calls and subqueries have
// no order; two blocks have none unless one is empty. Values nested in a node compare with
// `Value::partial_cmp`. Never fails, never allocates.

#include <compare>

#include "engine/sql/syntax/syntax_types.hpp"

namespace engine::sql {

class Regex;

#define QVR_DECLARE_CMP(T) std::partial_ordering partial_cmp(const T& a, const T& b);
QVR_SYNTAX_TYPES(QVR_DECLARE_CMP)
#undef QVR_DECLARE_CMP

// By the pattern's source text.
std::partial_ordering partial_cmp(const Regex& a, const Regex& b);

// The total form of the record-key ordering used inside key ranges: where an array or object
// key gives no order at one position, that position counts as equal and the next decides.
std::weak_ordering total_cmp(const Id& a, const Id& b);

}  // namespace engine::sql
