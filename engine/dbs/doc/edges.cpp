#include "engine/dbs/doc/document.hpp"
#include "engine/dbs/doc/edge_keys.hpp"
#include "engine/key/thing/thing.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/field_check.hpp"
#include "engine/sql/syntax/statements/define_table.hpp"
#include "engine/sql/value/value_cast.hpp"

namespace engine::doc {

namespace {

bool enforced(const sql::TableType& kind) {
    const auto* rel = std::get_if<sql::Relation>(&kind.v);
    return rel && rel->enforced;
}

// The edge's four keys, after the checks of an ENFORCED relation's ends; nothing for a DROP
// table, which stores no edge.
Status write_edge_keys(const Context& ctx, const Options& opt,
                       const sql::DefineTableStatement& table, const sql::Thing& rid,
                       const sql::Thing& in, const sql::Thing& out) {
    if (table.drop) return {};
    const std::string_view ns = *opt.ns();
    const std::string_view db = *opt.db();
    // The edges kept under its ends meet a removal of their tables.
    for (const sql::Thing* end : {&in, &out})
        ctx.tx()->use_table(ns, db, end->tb, kvs::rocksdb::TableUse::Under);
    // The existence tests and the four writes are one step of the transaction.
    auto tr = ctx.tx()->lock();
    // An import writes a table's relations before the records of tables that sort after it;
    // the exported relations held when they were written.
    if (enforced(table.kind) && !opt.import()) {
        for (const sql::Thing* end : {&in, &out}) {
            const key::thing::Thing node(ns, db, end->tb, end->id);
            const bool present = QVR_TRY(tr->exists(node));
            if (!present) return Error::make(ErrorKind::IdNotFound, sql::message_text(*end));
            // The edge holds only while its end does: a write of the end committed after this
            // snapshot (its deletion) conflicts with this commit, and a deletion whose snapshot
            // misses this edge conflicts through the mark.
            QVR_CHECK(tr->track(node));
            QVR_CHECK(tr->del_untracked(QVR_TRY(held_record_mark(ns, db, *end))));
        }
    }
    for (const key::graph::Graph& k : edge_keys(ns, db, rid, in, out))
        QVR_CHECK(tr->set(k, std::string_view(), opt.version()));
    return {};
}

}  // namespace

std::optional<std::pair<sql::Thing, sql::Thing>> edge_ends(const sql::Value& record) {
    const Value meta = record.pick(sql::reserved_field_meta().parts);
    const bool* flag = meta.get_if<bool>();
    if (flag == nullptr || !*flag) return std::nullopt;
    Value in = record.pick(sql::reserved_field_in().parts);
    Value out = record.pick(sql::reserved_field_out().parts);
    if (!in.thing() || !out.thing()) return std::nullopt;
    return std::pair<sql::Thing, sql::Thing>(in.thing()->clone(), out.thing()->clone());
}

Status Document::keep_edge_keys(const Context& ctx, const Options& opt,
                                const sql::DefineTableStatement& table, const sql::Thing& rid) {
    const auto ends = edge_ends(current.value());
    if (!ends) return {};
    return write_edge_keys(ctx, opt, table, rid, ends->first, ends->second);
}

Status Document::edges(const Context& ctx, const Options& opt) {
    const Shared<sql::DefineTableStatement> table = QVR_TRY(table_def(ctx, opt));
    return write_edges(ctx, opt, *table);
}

Status Document::write_edges(const Context& ctx, const Options& opt,
                             const sql::DefineTableStatement& table) {
    const auto* rel = std::get_if<DocumentExtras::Relate>(&extras.v);
    if (!rel) return {};
    if (!opt.ns()) return Error(ErrorKind::NsEmpty);
    if (!opt.db()) return Error(ErrorKind::DbEmpty);
    const Shared<sql::Thing> rid = QVR_TRY(require_id());
    const sql::Thing& in = rel->in;
    const sql::Thing& out = rel->out;
    // A DROP table stores no edge, but the record is checked and answered with its ends, as an
    // INSERT RELATION that gives them is.
    QVR_CHECK(write_edge_keys(ctx, opt, table, *rid, in, out));
    Value& value = current.doc.writable_value();
    value.put(sql::reserved_field_meta().parts, Value(true));
    value.put(sql::reserved_field_in().parts, Value(in));
    value.put(sql::reserved_field_out().parts, Value(out));
    return {};
}

}  // namespace engine::doc
