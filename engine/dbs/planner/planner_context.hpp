#pragma once
// PlannerContext: the planner's read-only view of one data statement: its namespace and
// database, its kind, the clauses that matter to planning, and whether PERMISSIONS clauses
// must be evaluated. It borrows the statement, the context and the options, which outlive it.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/dbs/iterable.hpp"
#include "engine/dbs/planner.hpp"
#include "engine/dbs/statement_view.hpp"
#include "engine/err/result.hpp"

namespace engine::dbs {

// The statement kinds in the order the planner ranks them; the first three only read.
enum class PlannedKind : uint8_t {
    Live,
    Show,
    Select,
    Create,
    Upsert,
    Update,
    Relate,
    Delete,
    Other
};

class PlannerContext {
  public:
    // Fails with `NsEmpty` / `DbEmpty` when no namespace / database is selected, and with the
    // permission decision's error. `with` overrides the WITH clause of an UPDATE, UPSERT or
    // DELETE, which otherwise comes from the statement, as a SELECT's does.
    static Result<PlannerContext> make(const sql::Context& ctx, const sql::Options& opt,
                                       const StatementView& stm, const sql::With* with = nullptr);

    // How much of each record a source must read. `answered_by_entries`: the source's index
    // entries alone answer the whole condition (each passing record once, no other).
    RecordStrategy record_strategy(bool answered_by_entries, GrantedPermission granted) const;

    const sql::Context& ctx;
    const sql::Options& opt;
    // The names `opt` holds, which outlives this like the references above.
    std::string_view ns;
    std::string_view db;
    StatementView stm;
    PlannedKind kind = PlannedKind::Other;
    const sql::Fields* fields = nullptr;
    const sql::With* with = nullptr;
    const sql::Ordering* order = nullptr;
    const sql::Value* cond = nullptr;
    const sql::Groups* group = nullptr;
    bool is_perm = false;
    // The condition is judged on views of the records cut down by the SELECT permissions of
    // their fields, which an index, holding the whole record, does not know.
    bool judges_cut_views = false;

    bool no_index() const {
        return with != nullptr && std::holds_alternative<sql::With::NoIndex>(with->v);
    }
    // The first ORDER BY item when the statement orders by a non-empty list.
    const sql::Order* first_order() const;
    // The first ORDER BY item when an index on its path may give the rows in its order: the
    // path is one field of the record, which every row holds as the record does (or the rows
    // are its values, which order so while no two are objects), compared as values order (no
    // COLLATE or NUMERIC). A deeper path stops where a record holds no object and compares whole
    // values there, which an index on the path does not hold.
    const sql::Order* index_order() const;
    // Every projection item is a call of count() without arguments.
    bool only_count_projection() const;
};

}  // namespace engine::dbs
