#pragma once
// What the upkeep of a grouped table view knows of one group, and where a group record keeps
// its hidden counters: min, max and mean keep the number of the group's rows beside their
// field, at `__.<view_counter_name(path)>.c`; count and sum keep none.

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
class Context;
class Options;
struct DefineTableStatement;
struct Fields;
struct Data;
struct View;
}  // namespace engine::sql

namespace engine::kvs {
class Transaction;
}

namespace engine::doc {

struct DocumentView;

// What a view's filling keeps across its records: the group totals it already took from all
// their rows, by group record and field.
struct ViewFill {
    std::set<std::string> settled;
};

// The group one write reaches in a view.
struct ViewFieldContext {
    // The group idioms' values, one per idiom, in order: the group record's id.
    std::vector<sql::Value> group_values;
    const sql::View* view = nullptr;
    // The view's GROUP BY idioms; empty for GROUP ALL.
    std::span<const sql::Group> groups;
    // Set while the view is filled.
    ViewFill* fill = nullptr;
};

// How a record changed, as its views see it.
enum class ViewChange : uint8_t { Create, Update, Delete };

// One record's change applied to each of `views` fed by its table: `stored` is the record
// before (NONE when new), `current` after it (NONE once `deleted`). A Create takes nothing out.
Status feed_views(const sql::Context& ctx, const sql::Options& opt,
                  const std::vector<sql::DefineTableStatement>& views, const sql::Thing& rid,
                  const DocumentView& stored, const DocumentView& current, ViewChange change,
                  bool deleted, ViewFill* fill = nullptr);

// Writes `data` to the view record `rid` through the view's upkeep: an UPDATE of one `stored`
// already, else an UPSERT that makes it. An UPSERT of a stored record would try to make it first,
// and the undoing of that attempt costs as much as all that the transaction wrote before it, so
// that the writes to one view record within a transaction would cost more the more came before.
Status write_view_record(sql::Thing rid, sql::Data data, bool stored, const sql::Context& ctx,
                         const sql::Options& opt);

// REPLACE with the record of a view without groups: `fields` projected from `record`, without
// `id`.
Result<sql::Data> view_record_data(const sql::Context& ctx, const sql::Options& opt,
                                   const DocumentView& record, const sql::Fields& fields);

// Fills the view `def`, stored and still empty, from the records its sources hold: each record
// is fed to the view's upkeep as it is stored, so that no source record is written again, and
// no VALUE clause or event of a source runs. The views over it are filled again after it.
Status fill_view(const sql::Context& ctx, const sql::Options& opt,
                 const sql::DefineTableStatement& def);

// A view's records are records of fields: a view of SELECT VALUE is refused with ViewOfValues.
// A grouped view keeps each aggregate call of its fields from the rows that reach it, as a field
// of its own: a field with one inside an expression (`math::sum(n) * 2`), and an aggregate but
// count without the argument it gathers, are refused with InvalidAggregation.
Status check_view(const sql::DefineTableStatement& def);

// Empties the view `name` for a refill, as its redefinition does: everything stored under the
// table goes but the registrations of the views over it, which `fill_view` fills again.
Status clear_view(const sql::Context& ctx, const sql::Options& opt, const std::string& name);

// Takes the registrations of the view `view` from under its sources, and renews the stamp of
// each source still defined, so that no cached list of its views holds it.
Status forget_view_sources(kvs::Transaction& tx, std::string_view ns, std::string_view db,
                           const sql::DefineTableStatement& view);

// The counter's field name for a path: the MD5 of the path's query text, 32 lower-case hex.
std::string view_counter_name(const sql::Idiom& path);

}  // namespace engine::doc
