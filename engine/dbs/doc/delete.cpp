#include "engine/dbs/doc/document.hpp"

namespace engine::doc {

// The record's references go first, then its data; the stages after the purge still see the
// old record as the stored value.
Result<Value> Document::delete_(const Context& ctx, const Options& opt, const StatementView& stm) {
    QVR_CHECK(verify_record_exists(ctx, opt, stm));
    QVR_CHECK(precheck_table_permission(ctx, opt, stm));
    QVR_CHECK(verify_condition(ctx, opt, stm));
    QVR_CHECK(verify_table_permission(ctx, opt, stm));
    QVR_CHECK(remove_record_references(ctx, opt));
    clear_record_data();
    QVR_CHECK(hold_written_meanwhile(ctx, opt));
    QVR_CHECK(update_indexes(ctx, opt, stm));
    QVR_CHECK(purge(ctx, opt));
    return finish(ctx, opt, stm);
}

}  // namespace engine::doc
