#include "engine/dbs/doc/document.hpp"

namespace engine::doc {

// A stored record changed by the statement's data clause; no record, no output.
Result<Value> Document::update(const Context& ctx, const Options& opt, const StatementView& stm) {
    QVR_CHECK(verify_record_exists(ctx, opt, stm));
    QVR_CHECK(precheck_table_permission(ctx, opt, stm));
    QVR_CHECK(verify_id_in_out(ctx, opt, stm));
    QVR_CHECK(verify_condition(ctx, opt, stm));
    QVR_CHECK(verify_table_permission(ctx, opt, stm));
    return apply_and_store(ctx, opt, stm);
}

}  // namespace engine::doc
