#include "engine/dbs/doc/data_values.hpp"
#include "engine/dbs/doc/document.hpp"
#include "engine/key/thing/thing.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/ctx/watch.hpp"

namespace engine::doc {

namespace {

// An error whose record id cannot be read stays what it is.
Error retry_at(Error err) {
    if (auto holder = error_record_id(err))
        return error_with_record_id(ErrorKind::RetryWithId, std::move(*holder));
    return err;
}

}  // namespace

// A record named without WHERE is not read first: it tries the new-record branch, and where
// that fails or is skipped before the write for a record stored after all, the record is
// computed and judged again as the update of the stored one.
Result<Value> Document::upsert(const Context& ctx, const Options& opt, const StatementView& stm) {
    if (retry || !is_new()) return upsert_existing(ctx, opt, stm);
    Result<Value> out = upsert_new(ctx, opt, stm);
    if (out) return out;
    return retry_if_stored(ctx, opt, upsert_conflict(std::move(out).error()));
}

Error Document::upsert_conflict(Error err) const {
    if (err.is(ErrorKind::RecordExists)) return retry_at(std::move(err));
    if (err.is(ErrorKind::IndexExists) && retry_on_index_conflict())
        return retry_at(std::move(err));
    return err;
}

Error Document::retry_if_stored(const Context& ctx, const Options& opt, Error err) const {
    // A record written here was new; a drawn key is taken by no stored record; a statement
    // that must stop tries nothing again.
    if (record_written || random_key || !record_id || err.is(ErrorKind::RetryWithId) ||
        sql::stops_statement(err) || ctx.done(true))
        return err;
    if (!opt.ns() || !opt.db() || !ctx.tx()) return err;
    auto stored_after_all = ctx.tx()->exists(
        key::thing::Thing(*opt.ns(), *opt.db(), record_id->tb, record_id->id), opt.version());
    if (!stored_after_all) return std::move(stored_after_all).error();
    if (!*stored_after_all) return err;
    return error_with_record_id(ErrorKind::RetryWithId, record_id->clone());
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
