#include "engine/dbs/doc/document.hpp"
#include "engine/dbs/doc/edge_keys.hpp"
#include "engine/dbs/doc/paths.hpp"
#include "engine/dbs/statement.hpp"
#include "engine/key/ref/ref.hpp"
#include "engine/key/thing/thing.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/ctx/cursor_doc.hpp"
#include "engine/sql/eval/compute_path.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/field_check.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/value/same_form.hpp"
#include "engine/sql/value/value_cast.hpp"
#include "engine/sql/value/value_path.hpp"

namespace engine::doc {

namespace {

// DELETE <every edge of `rid`, either direction, any table>: each edge's own purge then removes
// its graph keys, this record's among them. Most records are no graph node at all, so one key
// read spares them the statement.
Status delete_attached_edges(const Context& ctx, const Options& opt, kvs::Transaction& tx,
                             const sql::Thing& rid) {
    const std::string_view ns = *opt.ns();
    const std::string_view db = *opt.db();
    const key::Key beg = QVR_TRY(key::graph::Graph::record_prefix(ns, db, rid.tb, rid.id));
    const key::Key end = QVR_TRY(key::graph::Graph::record_suffix(ns, db, rid.tb, rid.id));
    if (QVR_TRY(tx.keys(kvs::key_range(beg, end), 1)).empty()) return {};
    sql::DeleteStatement del;
    del.what.items.emplace_back(sql::Box<sql::Edges>(sql::Edges{sql::Dir::Both, rid, {}}));
    const sql::Statement stm(std::move(del));
    QVR_CHECK(dbs::compute(stm, ctx, opt, nullptr));
    return {};
}

// Runs `stm` for the referring record in the stage's transaction, without permission checks;
// a failure is RefsUpdateFailure of the deleted record. The record's own errors were told as
// the deleting session's view of it allows (`errors_as_bound`).
Status run_for_reference(const Context& ctx, const Options& unchecked, sql::Statement stm,
                         const sql::Thing& rid) {
    auto done = dbs::compute(stm, ctx, unchecked, nullptr);
    if (done) return {};
    return Error::make(ErrorKind::RefsUpdateFailure, sql::message_text(rid),
                       done.error().message());
}

// The referring record's whole content, read without permission checks.
Result<Value> content_of(const Context& ctx, const Options& unchecked, const sql::Thing& referrer) {
    sql::ContextPathEvaluator ev(ctx, unchecked, nullptr);
    const sql::Part all{sql::Part::All{}};
    return Value(referrer.clone()).get(ev, std::span(&all, 1), sql::PathDoc::none());
}

// ON DELETE THEN: the expression with $reference, on the referring record's content; a value
// or a RETURN ends it well, and the value is dropped.
Status run_custom(const Context& ctx, const Options& unchecked, const sql::DefineFieldStatement& fd,
                  const Value& expr, const sql::Thing& rid, const sql::Thing& referrer) {
    Context child(&ctx);
    child.add_value("reference", std::make_shared<const Value>(Value(rid.clone())));
    const Value content = QVR_TRY(content_of(child, unchecked, referrer));
    const sql::CursorDoc cursor{nullptr, &content};
    auto r = expr.compute(child, unchecked, &cursor);
    if (r || r.error().is(ErrorKind::Return)) return {};
    // The expression is the field's code over the referring record: its error is told as the
    // session's view of that record allows.
    Document doc(std::nullopt, std::make_shared<const sql::Thing>(referrer.clone()), nullptr,
                 std::make_shared<const Value>(content), DocumentExtras{}, false,
                 RecordStrategy::KeysAndValues);
    doc.raised_by = RaisedBy{"field", ErrorField(sql::idiom_detail(fd.name))};
    const Error seen = doc.error_as_seen(child, unchecked, std::move(r).error());
    return Error::make(ErrorKind::RefsUpdateFailure, sql::message_text(rid), seen.message());
}

// ON DELETE UNSET: the reference goes where it names `rid` and nowhere else. Through a path
// over array elements (`items[*].ref`) the field's name covers every element, most of which may
// name other records that still exist; so each concrete place the path reaches is looked at, and
// only those holding `rid` are cleared. A name ending in `[*]` is an array of references: each
// array it reaches that holds `rid` loses the elements naming it (`-=` would take only the first,
// leaving the others dangling, their key gone) and keeps the rest in order.
Status unset_reference(const Context& ctx, const Options& unchecked,
                       const sql::DefineFieldStatement& fd, const sql::Thing& rid,
                       const sql::Thing& referrer) {
    const Value content = QVR_TRY(content_of(ctx, unchecked, referrer));
    const Value deleted(rid.clone());
    const auto& parts = fd.name.parts;
    const bool elements = !parts.empty() && std::holds_alternative<sql::Part::All>(parts.back().v);
    std::vector<sql::Idiom> paths;
    if (elements) {
        const std::span<const sql::Part> array_path(parts.data(), parts.size() - 1);
        for (auto& [path, v] : walk(content, array_path)) {
            const sql::Array* a = v.array();
            if (!a || std::none_of(a->items.begin(), a->items.end(),
                                   [&](const Value& e) { return sql::same_form(e, deleted); }))
                continue;
            Value names_rid(sql::Box<sql::Expression>(sql::Expression{
                sql::Expression::Binary{Value(sql::Param{"this"}),
                                        sql::Operator{sql::Operator::Exact{}}, Value(deleted)}}));
            path.parts.push_back(sql::Part{sql::Part::Where{std::move(names_rid)}});
            paths.push_back(std::move(path));
        }
    } else {
        for (auto& [path, v] : walk(content, parts))
            if (sql::same_form(v, deleted)) paths.push_back(std::move(path));
    }
    // A key left by a record that no longer names `rid` asks for no change.
    if (paths.empty()) return {};
    sql::UpdateStatement up;
    up.what.items.emplace_back(referrer.clone());
    up.data = sql::Data{sql::Data::UnsetExpression{std::move(paths)}};
    return run_for_reference(ctx, unchecked, sql::Statement(std::move(up)), rid);
}

// What the referring field says of one reference to the deleted record `rid`.
Status handle_reference(const Context& ctx, const Options& unchecked,
                        const sql::DefineFieldStatement& fd, const sql::Thing& rid,
                        const sql::Thing& referrer) {
    if (!fd.reference) return {};
    using S = sql::ReferenceDeleteStrategy;
    return std::visit(
        [&]<typename K>(const K& k) -> Status {
            if constexpr (std::is_same_v<K, S::Ignore>) {
                return {};
            } else if constexpr (std::is_same_v<K, S::Reject>) {
                return Error::make(ErrorKind::DeleteRejectedByReference, sql::message_text(rid),
                                   sql::to_text(referrer));
            } else if constexpr (std::is_same_v<K, S::Cascade>) {
                sql::DeleteStatement del;
                del.what.items.emplace_back(referrer.clone());
                return run_for_reference(ctx, unchecked, sql::Statement(std::move(del)), rid);
            } else if constexpr (std::is_same_v<K, S::Unset>) {
                return unset_reference(ctx, unchecked, fd, rid, referrer);
            } else {
                return run_custom(ctx, unchecked, fd, k.value, rid, referrer);
            }
        },
        fd.reference->on_delete.v);
}

// Every reference held to `rid`, by its field's ON DELETE strategy; the keys go once all are
// handled, so a refusal or failure keeps them.
Status purge_references(const Context& ctx, const Options& opt, kvs::Transaction& tx,
                        const sql::Thing& rid) {
    const std::string_view ns = *opt.ns();
    const std::string_view db = *opt.db();
    const key::Key beg = QVR_TRY(key::ref::Ref::record_prefix(ns, db, rid.tb, rid.id));
    const key::Key end = QVR_TRY(key::ref::Ref::record_suffix(ns, db, rid.tb, rid.id));
    // The referring records are written for the deleting session, whatever it may write.
    const Options unchecked =
        opt.with_perms(false).with_errors_as_bound(opt.errors_as_bound() || opt.perms());
    auto keys = tx.stream_keys(kvs::key_range(beg, end), std::nullopt, kvs::ScanDirection::Forward);
    while (true) {
        auto k = QVR_TRY(keys.next());
        if (!k) break;
        const auto ref = QVR_TRY(key::ref::Ref::decode(
            std::span(reinterpret_cast<const uint8_t*>(k->data()), k->size())));
        // Removing a field or its table removes its keys; one left behind all the same (by a
        // store written before that was so) names a reference that no longer exists.
        auto fd = tx.get_tb_field(ns, db, ref.foreign_table, ref.foreign_field);
        if (!fd && fd.error().is(ErrorKind::FdNotFound)) continue;
        if (!fd) return std::move(fd).error();
        const sql::Thing referrer{std::string(ref.foreign_table), ref.foreign_id};
        QVR_CHECK(handle_reference(ctx, unchecked, **fd, rid, referrer));
    }
    return tx.delr(kvs::key_range(beg, end));
}

}  // namespace

Status Document::purge(const Context& ctx, const Options& opt) {
    if (stored.value() == current.value()) return {};
    if (!record_id) return {};
    if (!opt.ns()) return Error(ErrorKind::NsEmpty);
    if (!opt.db()) return Error(ErrorKind::DbEmpty);
    const std::string_view ns = *opt.ns();
    const std::string_view db = *opt.db();
    const sql::Thing& rid = *record_id;
    kvs::Transaction& tx = *ctx.tx();
    tx.use_table(ns, db, rid.tb, kvs::rocksdb::TableUse::Write);
    thread_local key::Key key;
    QVR_CHECK(key::thing::write_record_key(key, ns, db, rid.tb, rid.id));
    QVR_CHECK(tx.del_record(kvs::detail::as_view(key), ns, db, rid.tb, rid.id));
    tx.note_record_write(kvs::detail::as_view(key));
    // An enforced edge or a reference made after this snapshot is not among those handled below.
    QVR_CHECK(tx.track(QVR_TRY(held_record_mark(ns, db, rid))));

    if (const auto ends = edge_ends(stored.value())) {
        const auto keys = edge_keys(ns, db, rid, ends->first, ends->second);
        // The four deletions are one step of the transaction.
        auto tr = tx.lock();
        for (const key::graph::Graph& k : keys) QVR_CHECK(tr->del(k));
    } else {
        QVR_CHECK(delete_attached_edges(ctx, opt, tx, rid));
    }

    if (!ctx.capabilities().allows_experimental(sql::kExperimentalRecordReferences)) return {};
    return purge_references(ctx, opt, tx, rid);
}

}  // namespace engine::doc
