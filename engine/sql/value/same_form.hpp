#pragma once
// Whether two values are equal and held in the same form. Equality takes 1, 1.0 and 1dec for
// one number, 0 for -0.0, and (0.0, 1.0) for (-0.0, 1.0); stored bytes and index keys are
// written from the form, so a value that changes only its form is still a change to write.

#include "engine/sql/value/value.hpp"

namespace engine::sql {

// The same type and the same bits (a decimal's mantissa, scale and sign).
bool same_form(const Number& a, const Number& b);
// The same kind and structure, with every number in the same form and every float elsewhere
// (geometry coordinates, a NaN's sign included) of the same bits, at any depth of arrays,
// objects, ranges, record ids, geometries and syntax nodes: two values whose stored forms
// differ are never the same form.
bool same_form(const Value& a, const Value& b);
// Record id keys the same way: t:[1] and t:[1f] are two records.
bool same_form(const Id& a, const Id& b);
// The same under a statement's watch, each element of an array and each member of an object
// a step on it: the watch's error once the statement must stop. For a record compared with what
// it was, which may be large.
Result<bool> same_form(const Value& a, const Value& b, Watch& watch);

}  // namespace engine::sql
