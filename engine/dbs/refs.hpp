#pragma once
// Record references read back: the records whose REFERENCE fields point at a record, found
// through the reference keys kept under it. Only keys are read, never the referring records.

#include <optional>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
class Context;
class Options;
struct CursorDoc;
struct Idiom;
}  // namespace engine::sql

namespace engine::dbs {

// `Thing::refs`: the ids of the records that refer to `rid`, in key order (by foreign table,
// then the field's query text, then the referring key); only those of `table` when given, and
// of `table` through `field` when both are. A field without a table is `Unreachable`.
Result<std::vector<sql::Value>> thing_refs(const sql::Thing& rid, const sql::Context& ctx,
                                           const sql::Options& opt,
                                           const std::optional<sql::Table>& table,
                                           const std::optional<sql::Idiom>& field);

// `Refs::compute`: every entry's referring records for the current record, first occurrence
// kept. An empty array when the record_references capability is off; `InvalidRefsContext`
// when the document has no record id of its own nor one in its `id` field.
Result<sql::Value> compute_refs(const sql::Refs& refs, const sql::Context& ctx,
                                const sql::Options& opt, const sql::CursorDoc* doc);

}  // namespace engine::dbs
