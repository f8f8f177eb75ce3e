#pragma once
// Record references: a field defined with REFERENCE keeps, for every record id it holds, a key
// under the referenced record naming the referring record and field (key::ref::Ref, empty
// value). The purge stage finds a deleted record's referrers through these keys and applies
// each field's ON DELETE strategy.

#include <string_view>
#include <vector>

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

// The reference keys that the REFERENCE definitions `defs` of `table` keep for the records
// stored in it, made (`make`) or removed, record by record: for definitions that come or go
// while records stand, so that a definition's keys are always those of what its records hold.
// Removing reads every record of the table once and needs no capability; making is done only
// where a write would make them. Keys under `table` itself are left to its caller when
// `skip_own` (a table that goes takes them with its prefix).
Status mirror_references(const sql::Context& ctx, const sql::Options& opt, std::string_view table,
                         const std::vector<const sql::DefineFieldStatement*>& defs, bool make,
                         bool skip_own = false);

}  // namespace engine::doc
