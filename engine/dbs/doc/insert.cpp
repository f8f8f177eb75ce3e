#include "engine/sql/syntax/statements/insert.hpp"
#include "engine/dbs/doc/data_values.hpp"
#include "engine/dbs/doc/document.hpp"

namespace engine::doc {

// ON DUPLICATE KEY UPDATE goes on with the record that holds the key or entry, IGNORE skips
// the record, anything else fails.
Error Document::insert_conflict(const sql::InsertStatement& ins, Error err) const {
    const bool key = err.is(ErrorKind::RecordExists);
    if (!key && !err.is(ErrorKind::IndexExists)) return err;
    if (ins.update && (key || retry_on_index_conflict())) {
        if (auto holder = error_record_id(err))
            return error_with_record_id(ErrorKind::RetryWithId, std::move(*holder));
        return err;
    }
    if (ins.ignore) return Error(ErrorKind::Ignore);
    return err;
}

bool Document::retry_on_index_conflict() const {
    return std::visit(
        [&]<typename T>(const T& e) {
            if constexpr (std::is_same_v<T, DocumentExtras::Normal>) {
                // Only an id made here may give way to the record holding the entry.
                return generate_table.has_value();
            } else if constexpr (std::is_same_v<T, DocumentExtras::Insert>) {
                return !e.content || e.content->pick(id_path().parts).is_nullish();
            } else {
                return true;
            }
        },
        extras.v);
}

// Inserted records are not read before the pipeline: the first attempt takes the new-record
// branch, and an existing record shows itself through the index or store stage.
Result<Value> Document::insert(const Context& ctx, const Options& opt, const StatementView& stm) {
    if (retry || !is_new()) return insert_existing(ctx, opt, stm);
    Result<Value> out = insert_new(ctx, opt, stm);
    if (out) return out;
    const auto* ins = stm.get<sql::InsertStatement>();
    if (!ins) return out;
    Error err = std::move(out).error();
    const bool conflict = err.is(ErrorKind::RecordExists) || err.is(ErrorKind::IndexExists);
    err = insert_conflict(*ins, std::move(err));
    // A record skipped for a taken unique entry was already stored: its writes are undone. A
    // skip of its output alone (RETURN NONE, no right to select it) keeps the record.
    if (conflict && err.is(ErrorKind::Ignore)) record_written = false;
    // The update clause is for a stored record, whatever the inserted content made of it. A
    // conflict is already decided, and may have met the record this attempt wrote.
    if (ins->update && !conflict) return retry_if_stored(ctx, opt, std::move(err));
    return err;
}

// The key is taken before the unique entries: an existing record goes on with its update.
Result<Value> Document::insert_new(const Context& ctx, const Options& opt,
                                   const StatementView& stm) {
    QVR_CHECK(precheck_table_permission(ctx, opt, stm));
    QVR_CHECK(verify_record_kind(ctx, opt, stm));
    QVR_CHECK(verify_id_in_out(ctx, opt, stm));
    QVR_CHECK(merge_source_content(ctx, opt));
    QVR_CHECK(edges(ctx, opt));
    QVR_CHECK(shape_fields(ctx, opt, stm));
    QVR_CHECK(write_record(ctx, opt, stm));
    QVR_CHECK(update_indexes(ctx, opt, stm));
    return finish(ctx, opt, stm);
}

// The ON DUPLICATE KEY UPDATE clause applied to the stored record.
Result<Value> Document::insert_existing(const Context& ctx, const Options& opt,
                                        const StatementView& stm) {
    QVR_CHECK(precheck_table_permission(ctx, opt, stm));
    QVR_CHECK(verify_record_kind(ctx, opt, stm));
    QVR_CHECK(verify_id_in_out(ctx, opt, stm));
    QVR_CHECK(verify_table_permission(ctx, opt, stm));
    QVR_CHECK(apply_data_clause(ctx, opt, stm));
    QVR_CHECK(shape_fields(ctx, opt, stm));
    QVR_CHECK(write_record(ctx, opt, stm));
    QVR_CHECK(update_indexes(ctx, opt, stm));
    return finish(ctx, opt, stm);
}

}  // namespace engine::doc
