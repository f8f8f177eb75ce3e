/*
 * The steps for data clauses and field definitions each return an Unimplemented error from
 * `pending` and leave the document unchanged. The text gives the group of steps, so `prune_fields`
 * and `apply_field_defs` report the same message.
 */
#include "engine/dbs/doc/document.hpp"

// Placeholder bodies, replaced as the pipeline's steps are built.

namespace engine::doc {

namespace {
Error pending(const char* what) {
    return Error::make(ErrorKind::Unimplemented, what);
}
}  // namespace

Status Document::apply_data_clause(const Context&, const Options&, const StatementView&) {
    return pending("data clauses");
}

Status Document::reset_reserved_fields() {
    return pending("data clauses");
}

Status Document::set_record_id_fields(const Context&, const Options&, const StatementView&) {
    return pending("data clauses");
}

Status Document::apply_field_defs(const Context&, const Options&, const StatementView&) {
    return pending("field definitions");
}

Status Document::prune_fields(const Context&, const Options&, const StatementView&) {
    return pending("field definitions");
}

}  // namespace engine::doc
