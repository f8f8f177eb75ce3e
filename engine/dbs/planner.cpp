/*
 * Chooses the context and the scan direction for a pass of the iteration, and implements the
 * planner that reads each table with one scan. A table's permission is asked first; the grant then
 * comes back through `add_table_sources`, which hands the iterator a single source.
 */
#include "engine/dbs/planner.hpp"

#include "engine/dbs/iterator.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/ctx/context.hpp"

namespace engine::dbs {

const sql::Context& context_in_stage(const sql::Context& ctx, IterationStage stage,
                                     std::optional<sql::Context>& own) {
    const PlannerHandleImpl* handle = PlannerHandleImpl::of(ctx);
    if (handle == nullptr) return ctx;
    // The child lives in the caller's `own`, so the returned reference holds only while both `own`
    // and its parent `ctx` do.
    own.emplace(&ctx);
    own->set_planner(handle->in_stage(std::move(stage)));
    return *own;
}

ScanDirection scan_direction(const StatementView& stm, bool reverse_scan) {
    const sql::OrderList* list = stm.order_list();
    if (!reverse_scan || list == nullptr || list->items.empty()) return ScanDirection::Forward;
    const sql::Order& first = list->items.front();
    const auto& parts = first.value.parts;
    const bool by_id = parts.size() == 1 && [&] {
        const auto* f = std::get_if<sql::Part::Field>(&parts.front().v);
        return f != nullptr && f->name == "id";
    }();
    // `ORDER BY id DESC, name` scans backward, as only the first item counts; `ORDER BY name DESC`
    // scans forward.
    return by_id && !first.direction ? ScanDirection::Backward : ScanDirection::Forward;
}

Result<GrantedPermission> TableScanPlanner::table_permission(const StatementContext&,
                                                             std::string_view) {
    // The flag is never lowered, so asking about another table cannot undo it.
    if (granted_ == GrantedPermission::Specific) per_record_ = true;
    return granted_;
}

Status TableScanPlanner::add_table_sources(const StatementContext& sc, std::string_view table,
                                           GrantedPermission granted, Iterator& it) {
    const RecordStrategy strategy = QVR_TRY(record_strategy(sc, false, granted));
    const auto& tx = sc.ctx.tx();
    it.ingest(
        Iterable{Iterable::Table{std::string(table), strategy,
                                 scan_direction(sc.stm, tx && tx->reverse_scan()), sc.version}});
    return {};
}

Result<RecordStrategy> TableScanPlanner::record_strategy(const StatementContext&, bool,
                                                         GrantedPermission) {
    return RecordStrategy::KeysAndValues;
}

}  // namespace engine::dbs
