#include <utility>

#include "engine/dbs/doc/data_values.hpp"
#include "engine/dbs/doc/document.hpp"
#include "engine/dbs/doc/paths.hpp"
#include "engine/dbs/doc/references.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/value/value_cast.hpp"

namespace engine::doc {

namespace {

void merge_into(sql::Object& into, sql::Object&& from) {
    for (auto& [key, v] : from.entries) {
        if (v.is_none()) {
            into.remove(key);
            continue;
        }
        if (sql::Object* nested = v.object()) {
            Value* at = into.get(key);
            if (at && at->object()) {
                merge_into(*at->object(), std::move(*nested));
                continue;
            }
        }
        into.insert(key, std::move(v));
    }
}

}  // namespace

Status merge_object(Value& into, Value obj) {
    sql::Object* from = obj.object();
    if (!from)
        return Error::make(ErrorKind::InvalidMerge,
                           std::make_shared<const sql::ValueDetail>(std::move(obj)));
    if (into.is_nullish() || !into.object()) into = Value(sql::Object());
    merge_into(*into.object(), std::move(*from));
    return {};
}

Status Document::generate_record_id(const Context& ctx, const Options& opt,
                                    const StatementView& stm) {
    if (!generate_table) return {};
    // Inserted values and relations come with the ids their statements made for them.
    if (!std::holds_alternative<DocumentExtras::Normal>(extras.v)) return {};
    std::optional<Value> given;
    if (const sql::Data* data = stm.data())
        given = QVR_TRY(data_field_value(*data, ctx, opt, id_path()));
    sql::Thing rid = given ? QVR_TRY(to_record_id(std::move(*given), *generate_table))
                           : sql::Thing::new_random(*generate_table);
    random_key = !given;
    if (rid.id.kind() == sql::Id::Kind::Range)
        return Error::make(ErrorKind::IdInvalid,
                           std::make_shared<const sql::ValueDetail>(Value(std::move(rid))));
    record_id = std::make_shared<const sql::Thing>(std::move(rid));
    return {};
}

Status Document::verify_record_exists(const Context&, const Options&, const StatementView&) const {
    // Only None is missing: a stored Null is a record.
    if (record_id && current.value().is_none()) return Error(ErrorKind::Ignore);
    return {};
}

void Document::clear_record_data() {
    // Setting drops a shared content without copying it first.
    current.doc.set(Value());
}

Status Document::merge_source_content(const Context& ctx, const Options& opt) {
    Shared<sql::Thing> rid = QVR_TRY(require_id());
    // The stored record is copied to be changed under the statement's watch (CowValue::own).
    sql::Watch watch(ctx);
    QVR_CHECK(current.doc.own(watch));
    current.doc.writable_value().put(id_path().parts, Value(rid->clone()));
    const bool reduced = QVR_TRY(compute_reduced_views(ctx, opt, ReducedTarget::Both));
    const Value* content = nullptr;
    if (const auto* ins = std::get_if<DocumentExtras::Insert>(&extras.v))
        content = ins->content.get();
    else if (const auto* rel = std::get_if<DocumentExtras::Relate>(&extras.v))
        content = rel->data.get();
    if (content) {
        // The computation reads the document as it stands; the merge writes only after it.
        const sql::CursorDoc doc = reduced ? current_reduced.cursor() : current.cursor();
        Value computed = QVR_TRY(content->compute(ctx, opt, &doc));
        QVR_CHECK(merge_object(current.doc.writable_value(), std::move(computed)));
    }
    // Whatever the content held under `id`, the record keeps its own.
    current.doc.writable_value().put(id_path().parts, Value(rid->clone()));
    return {};
}

Status Document::remove_record_references(const Context& ctx, const Options& opt) {
    // An import keeps the references it restores.
    if (opt.import()) return {};
    Shared<sql::Thing> rid = QVR_TRY(require_id());
    if (!ctx.capabilities().allows_experimental(sql::kExperimentalRecordReferences)) return {};
    auto defs = QVR_TRY(field_defs(ctx, opt));
    const Value& record = current.value();
    for (const sql::DefineFieldStatement& def : *defs) {
        if (!def.reference) continue;
        // Each concrete path, as the field stage wrote the keys: an element path keeps the
        // field's own text.
        for (const auto& [path, old] : walk(record, def.name.parts)) {
            if (old.is_none()) continue;
            if (const sql::Array* a = old.array(); a && a->empty()) continue;
            QVR_CHECK(sync_references(ctx, opt, def, record, *rid, old, Value(), true));
        }
    }
    return {};
}

}  // namespace engine::doc
