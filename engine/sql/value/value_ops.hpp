#pragma once
// The operators of the query language on values that are already computed.
//
// Arithmetic (`Value::try_add`, `try_sub`, `try_mul`, `try_rem`, `try_pow`, `try_neg`) takes
// its operands over. Numbers go to the checked number operations and keep their errors; strings
// join (`+`); durations and datetimes add and subtract through Duration and Datetime. Every
// other pair is refused with the operator's error naming both operands by `Value::as_string`;
// unary minus names its operand by query text. `Value::div` never fails: the Float NaN stands for
// a failed or meaningless division.
//
// The tests (`equal`, `fuzzy`, `contains`, ... with their all/any forms, and `intersects`) read
// both values and never fail. Loose equality (`equal`) is structural equality (`eq`) except that
// a regex on either side matches the text of a string, uuid or record id on the other.
//
// Truthiness: true, non-zero numbers (NaN included, -0.0 not), non-empty strings, arrays and
// objects, non-zero durations; datetimes, uuids, geometries and record ids always; nothing else.

#include <optional>
#include <string>

#include "engine/err/result.hpp"
#include "engine/sql/syntax/operator.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

namespace operate {
// `||` and `?:`: the left value when truthy, else the right one.
Value logical_or(Value l, Value r);
// `&&`: the right value when the left is truthy, else the left one.
Value logical_and(Value l, Value r);
// `??`: the left value unless it is NONE or NULL, else the right one.
Value null_coalesce(Value l, Value r);
}  // namespace operate

// Whether the operator's result depends on more than its two values (the current document and
// the query's indexes): MATCHES and the nearest-neighbour operators. The expression evaluation
// answers those; apply_binary refuses them with Unreachable.
bool needs_context(const Operator& op);

// `l op r`. Or, And, Tco and Nco give what the short circuit would have given. Operators that
// take no two operands (Neg, Not, Inc, Dec, Ext) fail with Unreachable "…: Invalid operator
// 'Inc' encountered", as do the context operators above. The containment and intersection
// operators count their work on `watch` and fail with its error once the statement must stop.
Result<Value> apply_binary(const Operator& op, Value l, Value r, Watch& watch);
// The same outside any statement, where nothing stops the work.
Result<Value> apply_binary(const Operator& op, Value l, Value r);
// The comparisons `=`, `==`, `!=`, `<`, `<=`, `>` and `>=`, which never fail: whether `op` is
// one, and for one, the truth of `l op r`, as apply_binary gives it, read in place.
bool is_comparison(const Operator& op);
bool comparison_holds(const Operator& op, const Value& l, const Value& r);
// `op v` for Neg, Not and Add (unary plus); any other operator fails with Unreachable.
Result<Value> apply_unary(const Operator& op, Value v);
// The operator as its diagnostic dump writes it: the variant name, with the payload of the
// three operators that carry one ("Add", "Matches(None)", "Knn(3, None)").
std::string operator_dump(const Operator& op);

// The value that `+=`, `-=` and `+?=` leave at a path that held `found` (NONE when nothing was
// there), or none when the path is to stay as it is. Mismatched kinds are not errors; numbers
// use the checked arithmetic of `+` and `-`, so a result out of range fails with `TryAdd` or
// `TrySub` naming both numbers. The scans of lists (removals, duplicates) and the moves of their
// elements are counted on `watch`: its error once the statement must stop.
Result<std::optional<Value>> incremented(Value found, Value operand, Watch& watch);
Result<std::optional<Value>> decremented(Value found, Value operand, Watch& watch);
Result<std::optional<Value>> extended(Value found, Value operand, Watch& watch);

}  // namespace engine::sql
