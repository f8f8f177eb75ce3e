#include "engine/dbs/doc/document.hpp"
#include "engine/dbs/doc/edge_keys.hpp"
#include "engine/dbs/statement.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/syntax/field_check.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/syntax/statement.hpp"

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
    QVR_CHECK(tx.del_record(ns, db, rid.tb, rid.id));

    const Value& before = stored.value();
    const Value meta = before.pick(sql::reserved_field_meta().parts);
    const Value in = before.pick(sql::reserved_field_in().parts);
    const Value out = before.pick(sql::reserved_field_out().parts);
    const bool is_edge = meta.get_if<bool>() && *meta.get_if<bool>() && in.thing() && out.thing();
    if (is_edge) {
        const auto keys = edge_keys(ns, db, rid, *in.thing(), *out.thing());
        // The four deletions are one step of the transaction.
        auto tr = tx.lock();
        for (const key::graph::Graph& k : keys) QVR_CHECK(tr->del(k));
    } else {
        QVR_CHECK(delete_attached_edges(ctx, opt, tx, rid));
    }

    if (!ctx.capabilities().allows_experimental(sql::kExperimentalRecordReferences)) return {};
    // The reference keys and their ON DELETE strategies come with the reference bookkeeping.
    return Error::make(ErrorKind::Unimplemented,
                       "ON DELETE strategies of references to a deleted record");
}

}  // namespace engine::doc
