/*
 * Each method here ends at once with the Unimplemented error that `pending` builds, reads no
 * argument and leaves the document as it was. The error converts to whichever `Status` or `Result`
 * the method returns, so one helper serves them all. The texts name an area shared by several
 * methods, not the method that was called.
 */
#include "engine/dbs/doc/document.hpp"

// Placeholder bodies, replaced as the pipeline's steps are built.

namespace engine::doc {

namespace {
// Internal linkage keeps this helper apart from the same-named ones in the sibling files.
Error pending(const char* what) {
    return Error::make(ErrorKind::Unimplemented, what);
}
}  // namespace

Status Document::verify_record_kind(const Context&, const Options&, const StatementView&) {
    return pending("record checks");
}

Status Document::verify_condition(const Context&, const Options&, const StatementView&) {
    return pending("record checks");
}

Status Document::precheck_table_permission(const Context&, const Options&, const StatementView&) {
    return pending("record checks");
}

Status Document::verify_table_permission(const Context&, const Options&, const StatementView&) {
    return pending("record checks");
}

Status Document::verify_id_in_out(const Context&, const Options&, const StatementView&) {
    return pending("record checks");
}

Result<Value> Document::pluck(const Context&, const Options&, const StatementView&) {
    return pending("record output");
}

Status Document::verify_select_permission(const Context&, const Options&, const StatementView&) {
    return pending("record output");
}

// The outcome is an error, which a caller must tell apart from a plain `false`.
Result<bool> Document::compute_reduced_views(const Context&, const Options&, ReducedTarget) {
    return pending("field permissions");
}

Result<DocumentView> Document::reduce_by_field_permissions(const Context&, const Options&, const DocumentView&) const {
    return pending("field permissions");
}

Result<Value> Document::check_field_type(const sql::DefineFieldStatement&, const sql::Thing*, Value) {
    return pending("field types");
}

}  // namespace engine::doc
