/*
 * Finds the records that refer to a given record by scanning its reference keys and rebuilding
 * each referring id from the key alone. compute_refs settles the current record, has
 * reference_path turn an entry's field into the path its keys are stored under, and passes both to
 * thing_refs, which scans the range chosen by refs_range. Namespace and database must be set in
 * the options, or the call ends with an error; a context without a transaction is fatal instead.
 */
#include "engine/kvs/refs.hpp"

#include "engine/key/ref/ref.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/cursor_doc.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"

namespace engine::kvs {

namespace {

using key::ref::Ref;

// Each argument given narrows the range: record, then table, then field. The pair is tested first,
// so the later tests see one argument at most.
Result<KeyRange> refs_range(const std::string& ns, const std::string& db, const sql::Thing& rid,
                            const std::optional<sql::Table>& table,
                            const std::optional<sql::Idiom>& field) {
    if (table && field) {
        // The key holds the field as text, so `tags` and `tags[*]` select different ranges; the
        // path must already be resolved.
        const std::string text = sql::to_text(*field);
        return key_range(QVR_TRY(Ref::field_prefix(ns, db, rid.tb, rid.id, table->name, text)),
                         QVR_TRY(Ref::field_suffix(ns, db, rid.tb, rid.id, table->name, text)));
    }
    if (field)
        return Error::make(ErrorKind::Unreachable,
                           "A foreign field was passed without a foreign table");
    if (table)
        return key_range(QVR_TRY(Ref::table_prefix(ns, db, rid.tb, rid.id, table->name)),
                         QVR_TRY(Ref::table_suffix(ns, db, rid.tb, rid.id, table->name)));
    return key_range(QVR_TRY(Ref::record_prefix(ns, db, rid.tb, rid.id)),
                     QVR_TRY(Ref::record_suffix(ns, db, rid.tb, rid.id)));
}

// The current record: the document's own id, else a record id in its `id` field.
Result<sql::Thing> current_record(const sql::CursorDoc* doc) {
    if (doc == nullptr) return Error(ErrorKind::InvalidRefsContext);
    if (doc->rid != nullptr) return *doc->rid;
    if (doc->doc != nullptr) {
        // A document that is not an object, or whose `id` is missing or not a record id, falls
        // through to the error below.
        if (const sql::Value* id = doc->doc->object() ? doc->doc->object()->get("id") : nullptr)
            if (const sql::Thing* t = id->thing()) return *t;
    }
    return Error(ErrorKind::InvalidRefsContext);
}

// An array, a set or a literal array, under any number of options.
bool holds_elements(const sql::Kind& kind) {
    // An option of an option of an array is unwrapped twice and gives true.
    const sql::Kind* k = &kind;
    while (const auto* o = std::get_if<sql::Kind::Option>(&k->v)) k = &*o->kind;
    if (const auto* l = std::get_if<sql::Literal>(&k->v))
        return std::holds_alternative<sql::Literal::Array>(l->v);
    return std::holds_alternative<sql::Kind::Array>(k->v) ||
           std::holds_alternative<sql::Kind::Set>(k->v);
}

}  // namespace

Result<std::vector<sql::Value>> thing_refs(const sql::Thing& rid, const sql::Context& ctx,
                                           const sql::Options& opt,
                                           const std::optional<sql::Table>& table,
                                           const std::optional<sql::Idiom>& field) {
    const std::string* ns = opt.ns();
    if (ns == nullptr) return Error(ErrorKind::NsEmpty);
    const std::string* db = opt.db();
    if (db == nullptr) return Error(ErrorKind::DbEmpty);
    KeyRange range = QVR_TRY(refs_range(*ns, *db, rid, table, field));
    const std::shared_ptr<Transaction>& tx = ctx.tx();
    if (!tx) fatal("record references read outside a transaction");
    auto scan = tx->stream_keys(std::move(range), std::nullopt, ScanDirection::Forward);
    std::vector<sql::Value> out;
    for (;;) {
        // A failed read or decode returns at once and drops what was gathered, so no partial list
        // reaches the caller.
        std::optional<Key> k = QVR_TRY(scan.next());
        if (!k) break;
        const auto* bytes = reinterpret_cast<const uint8_t*>(k->data());
        const Ref r = QVR_TRY(Ref::decode(std::span<const uint8_t>(bytes, k->size())));
        // A record that refers through two fields within the range has two keys and appears twice
        // here; compute_refs removes the repeats.
        out.emplace_back(sql::Thing{std::string(r.foreign_table), r.foreign_id});
    }
    return out;
}

Result<sql::Idiom> reference_path(const sql::Context& ctx, const sql::Options& opt,
                                  std::string_view table, sql::Idiom field) {
    const std::string* ns = opt.ns();
    if (ns == nullptr) return Error(ErrorKind::NsEmpty);
    const std::string* db = opt.db();
    if (db == nullptr) return Error(ErrorKind::DbEmpty);
    if (!ctx.tx()) fatal("record references read outside a transaction");
    auto fd = ctx.tx()->get_tb_field(*ns, *db, table, sql::to_text(field));
    if (!fd) {
        // An undefined field still has a usable path; any other lookup error is passed on.
        if (fd.error().kind() == ErrorKind::FdNotFound) return field;
        return std::move(fd).error();
    }
    // With `tags` declared as an array, `tags` becomes `tags[*]`. A definition without a kind
    // leaves the path alone.
    if ((*fd)->kind && holds_elements(*(*fd)->kind))
        field.parts.push_back(sql::Part{sql::Part::All{}});
    return field;
}

Result<sql::Value> compute_refs(const sql::Refs& refs, const sql::Context& ctx,
                                const sql::Options& opt, const sql::CursorDoc* doc) {
    // Tested before the document is looked at, so with the capability off even a null document
    // gives an empty array.
    if (!ctx.capabilities().allows_experimental(sql::kExperimentalRecordReferences))
        return sql::Value(sql::Array());
    const sql::Thing rid = QVR_TRY(current_record(doc));
    std::vector<sql::Value> all;
    for (const sql::RefsEntry& e : refs.entries) {
        std::optional<sql::Idiom> field = e.field;
        // A field without a table skips the lookup and is refused by thing_refs.
        if (e.table && field)
            field = QVR_TRY(reference_path(ctx, opt, e.table->name, std::move(*field)));
        std::vector<sql::Value> found = QVR_TRY(thing_refs(rid, ctx, opt, e.table, field));
        all.insert(all.end(), std::make_move_iterator(found.begin()),
                   std::make_move_iterator(found.end()));
    }
    // Entries may overlap: one for table `post` and one without a table both find post:1, which
    // must be listed once.
    sql::Array list(std::move(all));
    list.uniq();
    return sql::Value(std::move(list));
}

}  // namespace engine::kvs
