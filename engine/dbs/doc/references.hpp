#pragma once
// Record references: a field defined with REFERENCE keeps, for every record id it holds, a key
// under the referenced record naming the referring record and field (key::ref::Ref, empty
// value). The purge stage finds a deleted record's referrers through these keys and applies
// each field's ON DELETE strategy.

#include "engine/err/result.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
struct DefineFieldStatement;
}

namespace engine::doc {

// Brings the reference keys of one concrete path of `fd` from `old` to `val`, in the
// context's transaction. `record` is the referring record `rid` as it stands; while it is
// being deleted (`deleting`) its keys go even where another element still names the same
// record. Does nothing unless record references are allowed and `fd` has a REFERENCE clause.
Status sync_references(const sql::Context& ctx, const sql::Options& opt,
                       const sql::DefineFieldStatement& fd, const sql::Value& record,
                       const sql::Thing& rid, const sql::Value& old, const sql::Value& val,
                       bool deleting = false);

// The keys of the places `fd` reached in `stored` that `current` no longer has (elements of
// a shorter array), which the field stage does not visit.
Status drop_vanished_references(const sql::Context& ctx, const sql::Options& opt,
                                const sql::DefineFieldStatement& fd, const sql::Value& stored,
                                const sql::Value& current, const sql::Thing& rid);

}  // namespace engine::doc
