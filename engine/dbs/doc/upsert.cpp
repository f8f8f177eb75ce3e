#include "engine/dbs/doc/data_values.hpp"
#include "engine/dbs/doc/document.hpp"
#include "engine/sql/syntax/clauses.hpp"

namespace engine::doc {

namespace {

bool is_field_error(const Error& e) {
    return e.is(ErrorKind::FieldCheck) || e.is(ErrorKind::FieldValue) ||
           e.is(ErrorKind::FieldReadonly) || e.is(ErrorKind::FieldUndefined);
}

// A clause that changes fields rather than giving the whole record may mean a stored record
// that the new-record branch could not satisfy.
bool changes_fields(const StatementView& stm) {
    const sql::Data* data = stm.data();
    if (stm.cond || !data) return false;
    return !std::holds_alternative<sql::Data::ReplaceExpression>(data->v) &&
           !std::holds_alternative<sql::Data::ContentExpression>(data->v);
}

// An error whose record id cannot be read stays what it is.
Error retry_at(Error err) {
    if (auto holder = error_record_id(err))
        return error_with_record_id(ErrorKind::RetryWithId, std::move(*holder));
    return err;
}

}  // namespace

Result<Value> Document::upsert(const Context& ctx, const Options& opt, const StatementView& stm) {
    if (retry || !is_new()) return upsert_existing(ctx, opt, stm);
    Result<Value> out = upsert_new(ctx, opt, stm);
    if (out) return out;
    return upsert_conflict(stm, std::move(out).error());
}

Error Document::upsert_conflict(const StatementView& stm, Error err) const {
    if (err.is(ErrorKind::RecordExists)) return retry_at(std::move(err));
    if (err.is(ErrorKind::IndexExists))
        return retry_on_index_conflict() ? retry_at(std::move(err)) : std::move(err);
    if (is_field_error(err) && changes_fields(stm)) {
        auto own = owned_id();
        if (!own) return std::move(own).error();
        return error_with_record_id(ErrorKind::RetryWithId, std::move(own).value());
    }
    return err;
}

// The record is written before its indexes, which find a unique conflict afterwards.
Result<Value> Document::upsert_new(const Context& ctx, const Options& opt,
                                   const StatementView& stm) {
    QVR_CHECK(precheck_table_permission(ctx, opt, stm));
    QVR_CHECK(verify_record_kind(ctx, opt, stm));
    QVR_CHECK(verify_id_in_out(ctx, opt, stm));
    return apply_and_store(ctx, opt, stm);
}

Result<Value> Document::upsert_existing(const Context& ctx, const Options& opt,
                                        const StatementView& stm) {
    QVR_CHECK(precheck_table_permission(ctx, opt, stm));
    QVR_CHECK(verify_record_kind(ctx, opt, stm));
    QVR_CHECK(verify_id_in_out(ctx, opt, stm));
    QVR_CHECK(verify_condition(ctx, opt, stm));
    QVR_CHECK(verify_table_permission(ctx, opt, stm));
    return apply_and_store(ctx, opt, stm);
}

}  // namespace engine::doc
