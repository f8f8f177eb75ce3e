#include "engine/dbs/doc/document.hpp"

namespace engine::doc {

// An edge between the relation's ends: a new one when nothing (or null) is stored under its id.
Result<Value> Document::relate(const Context& ctx, const Options& opt, const StatementView& stm) {
    QVR_CHECK(verify_record_kind(ctx, opt, stm));
    if (current.value().is_nullish()) return relate_new(ctx, opt, stm);
    return relate_existing(ctx, opt, stm);
}

// The edge keys follow the data clause.
Result<Value> Document::relate_new(const Context& ctx, const Options& opt,
                                   const StatementView& stm) {
    QVR_CHECK(precheck_table_permission(ctx, opt, stm));
    QVR_CHECK(verify_id_in_out(ctx, opt, stm));
    QVR_CHECK(apply_data_clause(ctx, opt, stm));
    QVR_CHECK(edges(ctx, opt));
    QVR_CHECK(shape_fields(ctx, opt, stm));
    QVR_CHECK(write_record(ctx, opt, stm));
    QVR_CHECK(update_indexes(ctx, opt, stm));
    return finish(ctx, opt, stm);
}

// A stored edge is checked as it stands before anything about it changes.
Result<Value> Document::relate_existing(const Context& ctx, const Options& opt,
                                        const StatementView& stm) {
    QVR_CHECK(precheck_table_permission(ctx, opt, stm));
    QVR_CHECK(verify_id_in_out(ctx, opt, stm));
    QVR_CHECK(verify_table_permission(ctx, opt, stm));
    QVR_CHECK(edges(ctx, opt));
    return apply_and_store(ctx, opt, stm);
}

}  // namespace engine::doc
