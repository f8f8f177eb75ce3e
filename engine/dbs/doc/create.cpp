/*
 * Runs the creation of a record and the stages that writing paths share: apply the data, shape the
 * fields, store, index, then finish. Each stage works on the document's own state and the first
 * error ends the run, so the order of the calls decides what has already been written when one
 * fails.
 */
#include "engine/dbs/doc/document.hpp"

namespace engine::doc {

// A new record under the id the entry gave it. Never retried: a taken key fails the store stage
// with RecordExists.
Result<Value> Document::create(const Context& ctx, const Options& opt, const StatementView& stm) {
    QVR_CHECK(precheck_table_permission(ctx, opt, stm));
    QVR_CHECK(verify_record_kind(ctx, opt, stm));
    QVR_CHECK(verify_id_in_out(ctx, opt, stm));
    return apply_and_store(ctx, opt, stm);
}

// ---- runs shared by the writing paths ----

Result<Value> Document::apply_and_store(const Context& ctx, const Options& opt,
                                        const StatementView& stm) {
    QVR_CHECK(apply_data_clause(ctx, opt, stm));
    QVR_CHECK(shape_fields(ctx, opt, stm));
    QVR_CHECK(write_record(ctx, opt, stm));
    // Tested before the index stage, so the quiet path skips indexes as well as views, events and
    // the change feed.
    if (nothing_after_write(ctx, opt)) return finish_quietly(ctx, opt, stm);
    QVR_CHECK(update_indexes(ctx, opt, stm));
    return finish(ctx, opt, stm);
}

Status Document::shape_fields(const Context& ctx, const Options& opt, const StatementView& stm) {
    if (!no_field_defs(ctx, opt)) QVR_CHECK(apply_field_defs(ctx, opt, stm));
    QVR_CHECK(prune_fields(ctx, opt, stm));
    QVR_CHECK(set_record_id_fields(ctx, opt, stm));
    // Comes last so that a permission expression sees the record with its field definitions
    // applied and its id fields set, just before it is stored.
    return verify_table_permission(ctx, opt, stm);
}

Status Document::write_record(const Context& ctx, const Options& opt, const StatementView& stm) {
    QVR_CHECK(store_record(ctx, opt, stm));
    // Reached only when the store succeeded; a failed store leaves the flag as it was.
    record_written = true;
    return {};
}

Result<Value> Document::finish(const Context& ctx, const Options& opt, const StatementView& stm) {
    if (nothing_after_write(ctx, opt)) return finish_quietly(ctx, opt, stm);
    QVR_CHECK(update_views(ctx, opt, stm));
    QVR_CHECK(lives(ctx, opt, stm));
    mark_changefeed(ctx);
    QVR_CHECK(run_events(ctx, opt, stm));
    QVR_CHECK(write_changefeed(ctx, opt, stm));
    return pluck(ctx, opt, stm);
}

Result<Value> Document::finish_quietly(const Context& ctx, const Options& opt,
                                       const StatementView& stm) {
    QVR_CHECK(lives(ctx, opt, stm));
    return pluck(ctx, opt, stm);
}

}  // namespace engine::doc
