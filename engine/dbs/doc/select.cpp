#include "engine/dbs/doc/document.hpp"

namespace engine::doc {

// Checks and output only: the record was read before the document was built.
Result<Value> Document::select(const Context& ctx, const Options& opt, const StatementView& stm) {
    QVR_CHECK(verify_record_exists(ctx, opt, stm));
    QVR_CHECK(precheck_table_permission(ctx, opt, stm));
    QVR_CHECK(verify_condition(ctx, opt, stm));
    QVR_CHECK(verify_table_permission(ctx, opt, stm));
    return pluck(ctx, opt, stm);
}

}  // namespace engine::doc
