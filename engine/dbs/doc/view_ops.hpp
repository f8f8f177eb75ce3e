#pragma once
// The entries that keep a grouped table view's aggregate fields up to date, one contribution of
// one source record at a time. Each builder appends SET entries for the UPSERT of the group's
// view record and delete conditions for the DELETE that follows it; nothing is evaluated here:
// the entries are expressions evaluated later against the view record.
//
// min, max and mean keep a contribution counter beside their field, at
// `__.<view_counter_name(path)>.c`; count and sum keep none.

#include <span>
#include <string>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/syntax/clauses.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
struct View;
}

namespace engine::doc {

using ViewOps = std::vector<sql::Assignment>;

// What the view stage knows of one contribution.
struct ViewFieldContext {
    bool removing = false;  // the contribution is taken out of the view record
    // The record's values of the group idioms, one per idiom, in order.
    std::vector<sql::Value> group_values;
    const sql::View* view = nullptr;
    // The view's GROUP BY idioms; empty for GROUP ALL.
    std::span<const sql::Group> groups;
};

// count and sum: `+=` the value, or `-=` it with the condition that the field is 0.
void view_increment(ViewOps& set_ops, ViewOps& del_ops, bool removing, sql::Idiom path,
                    sql::Value value);
// sum, and count with an argument: `+=` or `-=` the value. A total of 0 says nothing of
// whether the group still has records, so these add no delete condition.
void view_sum(ViewOps& set_ops, bool removing, sql::Idiom path, sql::Value value);
// min of numbers or datetimes. Putting in keeps the smaller value; taking out recomputes the
// field from the source tables when the removed value was the minimum. Fails only when taking
// out from a field that is not a single field, leaving the lists as they were.
Status view_min(ViewOps& set_ops, ViewOps& del_ops, const ViewFieldContext& ctx,
                const sql::Field& field, sql::Idiom path, sql::Value value);
// max: as view_min with the opposite comparison.
Status view_max(ViewOps& set_ops, ViewOps& del_ops, const ViewFieldContext& ctx,
                const sql::Field& field, sql::Idiom path, sql::Value value);
// mean: (old mean * old count ± value) / (old count ± 1), then the counter moves; the last
// contribution taken out leaves NONE.
void view_mean(ViewOps& set_ops, ViewOps& del_ops, bool removing, sql::Idiom path,
               sql::Value value);

// IF path = value THEN array::first(SELECT field FROM <view tables> WHERE <group and view
// condition> GROUP BY <groups>).<path> ELSE path END, `path` being where the view record keeps
// the field.
Result<sql::Value> view_recompute(const ViewFieldContext& ctx, const sql::Field& field,
                                  const sql::Idiom& path, const sql::Value& value);

// The counter's field name for a path: the MD5 of the path's query text, 32 lower-case hex.
std::string view_counter_name(const sql::Idiom& path);

}  // namespace engine::doc
