// LIVE and KILL. A live query is stored twice in the statement's transaction: under its node
// (what KILL and the node cleanup read) and under its table, which the document pipeline's
// live-query stage reads to send its notifications.
#include <algorithm>

#include "engine/dbs/stm/frame.hpp"
#include "engine/dbs/stm/short_statements.hpp"
#include "engine/iam/auth.hpp"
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

// No identity is the anonymous one.
const sql::Auth& or_anonymous(const sql::Auth* auth) {
    static const std::shared_ptr<const sql::Auth> anon = iam::anonymous();
    return auth ? *auth : *anon;
}

// A system user who may edit in the live query's database: editor or owner there, in its
// namespace or at the root.
bool administers(const sql::Auth& auth, const revision::Live& live) {
    const sql::Level& level = auth.actor.res.level;
    if (std::holds_alternative<sql::Level::Record>(level.v)) return false;
    if (!iam::is_at_or_below(sql::Level{sql::Level::Database{live.ns, live.db}}, level))
        return false;
    return std::ranges::any_of(auth.actor.roles,
                               [](sql::Role r) { return r != sql::Role::Viewer; });
}

// The access method a session value names, NONE for none.
Value access_of(const Value* session) {
    if (!session) return Value();
    const sql::Part ac{sql::Part::Field{"ac"}};
    return session->pick(std::span(&ac, 1));
}

// Whether the statement runs as the identity that registered `lq`: the same record user
// signed in through the same access method, the same system user, or the anonymous one.
bool registered_it(const sql::Auth& auth, const Context& ctx, const sql::LiveStatement& lq) {
    const sql::Auth& owner = or_anonymous(lq.auth ? &*lq.auth : nullptr);
    if (iam::is_anon(owner) || iam::is_anon(auth)) return iam::is_anon(owner) && iam::is_anon(auth);
    const sql::Level& a = auth.actor.res.level;
    const sql::Level& b = owner.actor.res.level;
    if (auth.actor.res.id != owner.actor.res.id || !iam::is_at_or_below(a, b) ||
        !iam::is_at_or_below(b, a))
        return false;
    if (!std::holds_alternative<sql::Level::Record>(a.v)) return true;
    const Value mine = ctx.value("access") ? *ctx.value("access") : Value();
    return mine.eq(access_of(lq.session ? &*lq.session : nullptr));
}

// Whether the statement may end the live query stored under `key`: only its owner and those who
// administer its database may, and with authentication off an anonymous session may end any.
Result<bool> may_end(const Context& ctx, const Options& opt, const revision::Live& live,
                     const key::table::Lq& key) {
    const sql::Auth& auth = or_anonymous(opt.auth().get());
    if (!opt.auth_enabled() && iam::is_anon(auth)) return true;
    if (administers(auth, live)) return true;
    const auto found = QVR_TRY(ctx.tx()->get(key));
    if (!found) return false;
    const auto* raw = reinterpret_cast<const uint8_t*>(found->data());
    const sql::LiveStatement lq =
        QVR_TRY(revision::from_bytes<sql::LiveStatement>(std::span(raw, found->size())));
    return registered_it(auth, ctx, lq);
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
    const key::table::Lq table_key(key::table::Head(live.ns, live.db, live.tb), *id);
    // Another's live query is neither ended nor confirmed.
    if (!QVR_TRY(may_end(ctx, opt, live, table_key))) return refused();
    QVR_CHECK(tx.clr(node_key));
    QVR_CHECK(tx.clr(table_key));
    tx.clear();
    return Value();
}

}  // namespace engine::dbs
