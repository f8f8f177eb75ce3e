#pragma once
// Projections: what a SELECT field list, a RETURN clause of a data statement or a live query
// makes of one document.

#include "engine/err/result.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/cursor_doc.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
struct Fields;
struct Function;
}  // namespace engine::sql

namespace engine::dbs {

// Whether `f` is a built-in call of one of the functions that GROUP BY aggregates (count,
// math::sum, array::group, ...).
bool is_aggregate(const sql::Function& f);

// The output of `fields` for the document `doc` (none: a document whose value is NONE): an
// object with each field written at its alias or at the key its expression names, starting from
// the document's value when the list holds `*`; in the VALUE form with one field, that field's
// value alone. Futures are evaluated. With `group` set, an aggregate call gives its first
// argument's value (what the grouping stage aggregates) instead of being called. Fields are
// evaluated in list order; the first failure ends it, a RETURN gives its value.
Result<sql::Value> compute_fields(const sql::Fields& fields, const sql::Context& ctx,
                                  const sql::Options& opt, const sql::CursorDoc* doc, bool group);

}  // namespace engine::dbs
