// LIVE and KILL. A live query is stored twice in the statement's transaction: under its node
// (what KILL and the node cleanup read) and under its table, which the document pipeline's
// live-query stage reads to send its notifications.
#include "engine/dbs/stm/frame.hpp"
#include "engine/dbs/stm/short_statements.hpp"
#include "engine/key/node/head.hpp"
#include "engine/key/node/lq.hpp"
#include "engine/key/table/head.hpp"
#include "engine/key/table/lq.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/catalogue_records.hpp"
#include "engine/revision/hashing_under.hpp"
#include "engine/sql/syntax/auth.hpp"
#include "engine/sql/syntax/statements/control.hpp"
#include "engine/sql/value/value_cast.hpp"

namespace engine::dbs {

namespace {

using sql::Value;

// The query's own node; a query always has one, so its absence is a fault of the caller.
Result<sql::Uuid> node_of(const Options& opt) {
    if (opt.id() == sql::Uuid::nil())
        return Error::make(ErrorKind::Unreachable,
                           "engine/dbs/stm/live.cpp: No Node ID is specified");
    return opt.id();
}

}  // namespace

Result<Value> compute(const sql::LiveStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc* doc) {
    if (!opt.live()) return Error(ErrorKind::RealtimeDisabled);
    QVR_CHECK(stm::check_ns_db(opt));
    const std::string& ns = *opt.ns();
    const std::string& db = *opt.db();
    const sql::Uuid node = QVR_TRY(node_of(opt));
    sql::LiveStatement stored = stm;
    if (opt.auth()) stored.auth = *opt.auth();
    if (const Value* session = ctx.value("session")) stored.session = *session;
    const Value what = QVR_TRY(stored.what.compute(ctx, opt, doc));
    const auto* table = what.get_if<sql::Table>();
    if (table == nullptr) return Error::make(ErrorKind::LiveStatement, sql::message_text(what));
    stored.node = node;
    kvs::Transaction& tx = *ctx.tx();
    QVR_CHECK(tx.ensure_ns_db_tb(ns, db, table->name, opt.strict()));
    const revision::Buffer live = QVR_TRY(revision::to_bytes(revision::Live{ns, db, table->name}));
    QVR_CHECK(tx.replace(key::node::Lq(key::node::Head(node), stm.id), live));
    const revision::HashingUnder under(ctx);
    const revision::Buffer bytes = QVR_TRY(revision::to_bytes(stored));
    QVR_CHECK(tx.replace(key::table::Lq(key::table::Head(ns, db, table->name), stm.id), bytes));
    tx.clear();
    return Value(stm.id);
}

Result<Value> compute(const sql::KillStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc*) {
    if (!opt.live()) return Error(ErrorKind::RealtimeDisabled);
    QVR_CHECK(stm::check_ns_db(opt));
    const auto refused = [&] {
        return Error::make(ErrorKind::KillStatement, sql::message_text(stm.id));
    };
    Value given = QVR_TRY(stm.id.compute(ctx, opt, nullptr));
    Result<sql::Uuid> id = sql::convert_to_uuid(std::move(given));
    if (!id) return refused();
    const sql::Uuid node = QVR_TRY(node_of(opt));
    kvs::Transaction& tx = *ctx.tx();
    const key::node::Lq node_key(key::node::Head(node), *id);
    const auto found = QVR_TRY(tx.get(node_key));
    if (!found) return refused();
    const auto* raw = reinterpret_cast<const uint8_t*>(found->data());
    const revision::Live live =
        QVR_TRY(revision::from_bytes<revision::Live>(std::span(raw, found->size())));
    QVR_CHECK(tx.clr(node_key));
    QVR_CHECK(tx.clr(key::table::Lq(key::table::Head(live.ns, live.db, live.tb), *id)));
    tx.clear();
    return Value();
}

}  // namespace engine::dbs
