#pragma once
// Idiom recursion: the `Recurse` step at the head of a path, which reads a path again and again
// from the value each read reached, between a minimum and a maximum depth (or up to
// NIMBRAL_IDIOM_RECURSION_LIMIT). Without an instruction the last new value is the result; with
// one, every path walked (`+path`), every distinct value met (`+collect`) or the first path that
// reaches a record (`+shortest=...`). A repeat symbol `@` inside a destructure of the recursion
// path makes each level build its result around the next level's, giving a tree.

#include <span>

#include "engine/err/result.hpp"
#include "engine/sql/value/value.hpp"
#include "engine/sql/value/value_path.hpp"

namespace engine::sql {

// The read of `path` from `start`, whose first step is a `Recurse` step: the recursion, then
// the steps after it read from the recursion's result. Every nested read and evaluation goes
// through `ev` with the document `doc`.
// Errors: `InvalidBound` for a minimum of 0 or a maximum above the limit,
// `RecursionInstructionPlanConflict` for an instruction with an `@` inside a destructure,
// `IdiomRecursionLimitExceeded` when a run without a maximum reaches the limit, `CoerceTo` for a
// shortest-path target that is no record id; errors of nested reads unchanged.
Result<Value> read_recursion(const Value& start, PathEvaluator& ev, std::span<const Part> path,
                             PathDoc doc);

// NONE, NULL, or an array whose elements are all NONE or NULL (the empty array too): where a
// recursion stops.
bool is_dead_end(const Value& v);

// What one recursion step keeps of an array: NONE and NULL elements and arrays holding nothing
// but those dropped, the rest flattened one level, in order. Other values unchanged.
Value prune_and_flatten(Value v);

}  // namespace engine::sql
