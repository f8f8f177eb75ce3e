#pragma once
// Record references read back: the records whose REFERENCE fields point at a record, found
// through the reference keys kept under it. Only keys are read, never the referring records.

#include <optional>
#include <string_view>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
class Context;
class Options;
struct CursorDoc;
struct Idiom;
}  // namespace engine::sql

namespace engine::kvs {

// `Thing::refs`: the ids of the records that refer to `rid`, in key order (by foreign table,
// then the field's query text, then the referring key); only those of `table` when given, and
// of `table` through `field` when both are. A field without a table is `Unreachable`.
Result<std::vector<sql::Value>> thing_refs(const sql::Thing& rid, const sql::Context& ctx,
                                           const sql::Options& opt,
                                           const std::optional<sql::Table>& table,
                                           const std::optional<sql::Idiom>& field);

// The path under which `table` keeps its references through `field`, read from its definition
// in the options' namespace and database: a field declared as an array or a set (under any
// options) keeps one per element, under `field[*]`; any other field, or one that is not
// defined, keeps them under `field` itself.
Result<sql::Idiom> reference_path(const sql::Context& ctx, const sql::Options& opt,
                                  std::string_view table, sql::Idiom field);

// `Refs::compute`: every entry's referring records for the current record, first occurrence
// kept; an entry's field is looked up with `reference_path`. An empty array when the
// record_references capability is off; `InvalidRefsContext` when the document has no record id
// of its own nor one in its `id` field.
Result<sql::Value> compute_refs(const sql::Refs& refs, const sql::Context& ctx,
                                const sql::Options& opt, const sql::CursorDoc* doc);

}  // namespace engine::kvs
