// ACCESS GRANT, SHOW, REVOKE and PURGE over the grants of one access method. A grant's key is
// shown once, in the answer of the GRANT that made it; the store keeps only its SHA-256
// digest, and every later answer shows bearer keys as "[REDACTED]" and leaves tokens out.
#include "engine/sql/syntax/statements/access.hpp"
#include "engine/dbs/stm/catalogue_statements.hpp"
#include "engine/dbs/stm/schema_common.hpp"
#include "engine/iam/refresh_grant.hpp"
#include "engine/key/database/gr.hpp"
#include "engine/key/namespace/gr.hpp"
#include "engine/key/root/gr.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/catalogue_records.hpp"
#include "engine/sql/syntax/access_grant.hpp"
#include "engine/sql/syntax/statements/define_access.hpp"
#include "engine/sql/value/value_cast.hpp"

namespace engine::dbs {

namespace {

using sql::AccessGrant;
using sql::Object;
using sql::Value;
using R = sql::ResourceKind;

// Where the statement's grants live: the level and its selected names.
struct Level {
    sql::Base base;
    std::string_view ns;
    std::string_view db;

    bool is_root() const { return std::holds_alternative<sql::Base::Root>(base.v); }
    bool is_ns() const { return std::holds_alternative<sql::Base::Ns>(base.v); }
    bool is_db() const { return std::holds_alternative<sql::Base::Db>(base.v); }
};

// Steps shared by every form: the level, the right, an emptied cache, and the method, which
// must exist.
Result<std::pair<Level, kvs::Transaction::Shared<sql::DefineAccessStatement>>> open(
    const std::optional<sql::Base>& base, std::string_view ac, iam::Action action,
    const Context& ctx, const Options& opt) {
    Level lv{base ? *base : QVR_TRY(stm::default_base(opt)), {}, {}};
    QVR_CHECK(stm::allowed<R::Access>(opt, action, lv.base));
    kvs::Transaction& tx = *ctx.tx();
    tx.clear();
    kvs::Transaction::Shared<sql::DefineAccessStatement> method;
    if (lv.is_root()) {
        method = QVR_TRY(tx.get_root_access(ac));
    } else {
        lv.ns = QVR_TRY(stm::selected_ns(opt));
        if (lv.is_ns()) {
            method = QVR_TRY(tx.get_ns_access(lv.ns, ac));
        } else {
            lv.db = QVR_TRY(stm::selected_db(opt));
            method = QVR_TRY(tx.get_db_access(lv.ns, lv.db, ac));
        }
    }
    return std::pair{lv, method};
}

Result<kvs::Transaction::Shared<AccessGrant>> read_grant(kvs::Transaction& tx, const Level& lv,
                                                         std::string_view ac, std::string_view gr) {
    if (lv.is_root()) return tx.get_root_access_grant(ac, gr);
    if (lv.is_ns()) return tx.get_ns_access_grant(lv.ns, ac, gr);
    return tx.get_db_access_grant(lv.ns, lv.db, ac, gr);
}

Result<kvs::Transaction::List<AccessGrant>> read_grants(kvs::Transaction& tx, const Level& lv,
                                                        std::string_view ac) {
    if (lv.is_root()) return tx.all_root_access_grants(ac);
    if (lv.is_ns()) return tx.all_ns_access_grants(lv.ns, ac);
    return tx.all_db_access_grants(lv.ns, lv.db, ac);
}

// Writes the grant under its level's key: `put` for a new grant, which never replaces another
// that drew the same id, `set` for a changed one.
Status write_grant(kvs::Transaction& tx, const Level& lv, const AccessGrant& g, bool fresh,
                   const Options& opt) {
    if (!lv.is_root()) QVR_CHECK(tx.get_or_add_ns(lv.ns, opt.strict()));
    if (lv.is_db()) QVR_CHECK(tx.get_or_add_db(lv.ns, lv.db, opt.strict()));
    const revision::Buffer bytes = QVR_TRY(revision::to_bytes(g));
    // Through its method's gate: a removal of the method beside it meets this commit.
    if (lv.is_root())
        tx.use_access(std::nullopt, std::nullopt, g.ac);
    else
        tx.use_access(lv.ns, lv.is_db() ? std::optional(lv.db) : std::nullopt, g.ac);
    const auto store = [&](const auto& k) { return fresh ? tx.put(k, bytes) : tx.set(k, bytes); };
    if (lv.is_root()) return store(key::root::Gr(key::root::Head(), g.ac, g.id));
    if (lv.is_ns()) return store(key::namespace_::Gr(key::namespace_::Head(lv.ns), g.ac, g.id));
    return store(key::database::Gr(key::database::Head(lv.ns, lv.db), g.ac, g.id));
}

Status delete_grant(kvs::Transaction& tx, const Level& lv, const AccessGrant& g) {
    if (lv.is_root()) return tx.del(key::root::Gr(key::root::Head(), g.ac, g.id));
    if (lv.is_ns()) return tx.del(key::namespace_::Gr(key::namespace_::Head(lv.ns), g.ac, g.id));
    return tx.del(key::database::Gr(key::database::Head(lv.ns, lv.db), g.ac, g.id));
}

Value or_none(const std::optional<sql::Datetime>& d) {
    return d ? Value(*d) : Value();
}

// The grant as ACCESS answers it, secrets as the grant holds them.
// A new grant expires its method's grant duration from now. A duration that would pass the
// end of the datetime range dates it now: such a grant is expired from the start, never
// unlimited.
std::optional<sql::Datetime> grant_expiration(const std::optional<sql::Duration>& duration) {
    if (!duration) return std::nullopt;
    const sql::Datetime now = sql::Datetime::now();
    auto until = now.try_add(*duration);
    return until ? *until : now;
}

Object to_object(const AccessGrant& g) {
    Object o;
    o.insert("ac", Value(g.ac));
    o.insert("creation", Value(g.creation));
    o.insert("expiration", or_none(g.expiration));
    o.insert("id", Value(g.id));
    o.insert("revocation", or_none(g.revocation));
    Object subject;
    if (const auto* r = std::get_if<sql::Subject::Record>(&g.subject.v))
        subject.insert("record", Value(r->id));
    else
        subject.insert("user", Value(std::get<sql::Subject::User>(g.subject.v).name));
    o.insert("subject", Value(std::move(subject)));
    Object grant;
    const char* type = "bearer";
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, sql::GrantBearer>) {
                grant.insert("id", Value(k.id));
                grant.insert("key", Value(k.key));
            } else {
                if constexpr (std::is_same_v<K, sql::GrantRecord>) {
                    type = "record";
                    grant.insert("rid", Value(k.rid));
                } else {
                    type = "jwt";
                }
                grant.insert("jti", Value(k.jti));
                if (k.token) grant.insert("token", Value(*k.token));
            }
        },
        g.grant.v);
    o.insert("grant", Value(std::move(grant)));
    o.insert("type", Value(type));
    return o;
}

AccessGrant redacted(AccessGrant g) {
    std::visit(
        [](auto& k) {
            if constexpr (std::is_same_v<std::decay_t<decltype(k)>, sql::GrantBearer>)
                k.key = "[REDACTED]";
            else
                k.token.reset();
        },
        g.grant.v);
    return g;
}

Value shown(const AccessGrant& g) {
    return Value(to_object(redacted(g)));
}

// Whether the condition holds for the grant, read as its redacted object.
Result<bool> holds(const sql::Cond& cond, const AccessGrant& g, const Context& ctx,
                   const Options& opt) {
    const Value doc = shown(g);
    const sql::CursorDoc cursor{nullptr, &doc};
    const Value v = QVR_TRY(cond.value.compute(ctx, opt, &cursor));
    return v.is_truthy();
}

Result<AccessGrant> grant(const sql::AccessStatementGrant& s, const Context& ctx,
                          const Options& opt) {
    const auto [lv, method] = QVR_TRY(open(s.base, s.ac, iam::Action::Edit, ctx, opt));
    kvs::Transaction& tx = *ctx.tx();
    const bool user_subject = std::holds_alternative<sql::Subject::User>(s.subject.v);
    sql::BearerAccessType kind = sql::BearerAccessType::Bearer;
    if (std::holds_alternative<sql::JwtAccess>(method->kind.v)) {
        return Error::make(ErrorKind::FeatureNotYetImplemented,
                           "Grants for JWT on " + stm::base_text(lv.base));
    } else if (const auto* rec = std::get_if<sql::RecordAccess>(&method->kind.v)) {
        if (user_subject) return Error(ErrorKind::AccessGrantInvalidSubject);
        if (!lv.is_db()) return Error(ErrorKind::DbEmpty);
        if (!rec->bearer) return Error(ErrorKind::AccessMethodMismatch);
        kind = rec->bearer->kind;
    } else {
        const auto& bearer = std::get<sql::BearerAccess>(method->kind.v);
        if (user_subject) {
            if (bearer.subject != sql::BearerAccessSubject::User)
                return Error(ErrorKind::AccessGrantInvalidSubject);
            const std::string& name = std::get<sql::Subject::User>(s.subject.v).name;
            if (lv.is_root())
                QVR_CHECK(tx.get_root_user(name));
            else if (lv.is_ns())
                QVR_CHECK(tx.get_ns_user(lv.ns, name));
            else
                QVR_CHECK(tx.get_db_user(lv.ns, lv.db, name));
        } else {
            if (!lv.is_db()) return Error(ErrorKind::DbEmpty);
            if (bearer.subject != sql::BearerAccessSubject::Record)
                return Error(ErrorKind::AccessGrantInvalidSubject);
        }
        kind = bearer.kind;
    }
    AccessGrant g;
    g.id = iam::access::new_grant_id();
    g.ac = method->name;
    g.creation = sql::Datetime::now();
    g.expiration = grant_expiration(method->duration.grant);
    g.subject = s.subject;
    const std::string key = iam::access::new_bearer_key(
        kind == sql::BearerAccessType::Refresh ? "refresh" : "bearer", g.id);
    AccessGrant stored = g;
    stored.grant = sql::Grant{sql::GrantBearer{g.id, iam::access::key_digest(key)}};
    QVR_CHECK(write_grant(tx, lv, stored, true, opt));
    g.grant = sql::Grant{sql::GrantBearer{g.id, key}};
    return g;
}

Result<Value> show(const sql::AccessStatementShow& s, const Context& ctx, const Options& opt) {
    const auto [lv, method] = QVR_TRY(open(s.base, s.ac, iam::Action::View, ctx, opt));
    kvs::Transaction& tx = *ctx.tx();
    if (s.gr) return shown(*QVR_TRY(read_grant(tx, lv, method->name, *s.gr)));
    sql::Array out;
    for (const AccessGrant& g : *QVR_TRY(read_grants(tx, lv, method->name))) {
        if (s.cond && !QVR_TRY(holds(*s.cond, g, ctx, opt))) continue;
        out.items.push_back(shown(g));
    }
    return Value(std::move(out));
}

Result<Value> revoke(const sql::AccessStatementRevoke& s, const Context& ctx, const Options& opt) {
    const auto [lv, method] = QVR_TRY(open(s.base, s.ac, iam::Action::Edit, ctx, opt));
    kvs::Transaction& tx = *ctx.tx();
    sql::Array out;
    const auto revoke_one = [&](AccessGrant g) -> Status {
        g.revocation = sql::Datetime::now();
        QVR_CHECK(write_grant(tx, lv, g, false, opt));
        out.items.push_back(shown(g));
        return {};
    };
    if (s.gr) {
        AccessGrant g = *QVR_TRY(read_grant(tx, lv, method->name, *s.gr));
        if (g.revocation) return Error(ErrorKind::AccessGrantRevoked);
        QVR_CHECK(revoke_one(std::move(g)));
    } else {
        const auto all = QVR_TRY(read_grants(tx, lv, method->name));
        for (const AccessGrant& g : *all) {
            if (g.revocation) continue;
            if (s.cond && !QVR_TRY(holds(*s.cond, g, ctx, opt))) continue;
            QVR_CHECK(revoke_one(g));
        }
    }
    return Value(std::move(out));
}

// Whole seconds since the epoch.
int64_t secs(const sql::Datetime& d) {
    return d.timestamp();
}

// Expired or revoked longer ago than the grace, in whole seconds.
bool past(const std::optional<sql::Datetime>& at, int64_t now, int64_t grace) {
    return at && now >= secs(*at) && now - secs(*at) > grace;
}

Result<Value> purge(const sql::AccessStatementPurge& s, const Context& ctx, const Options& opt) {
    const auto [lv, method] = QVR_TRY(open(s.base, s.ac, iam::Action::Edit, ctx, opt));
    kvs::Transaction& tx = *ctx.tx();
    const auto grace = static_cast<int64_t>(std::min<uint64_t>(s.grace.secs, INT64_MAX));
    sql::Array out;
    for (const AccessGrant& g : *QVR_TRY(read_grants(tx, lv, method->name))) {
        const int64_t now = secs(sql::Datetime::now());
        if ((s.expired && past(g.expiration, now, grace)) ||
            (s.revoked && past(g.revocation, now, grace))) {
            QVR_CHECK(delete_grant(tx, lv, g));
            out.items.push_back(shown(g));
        }
    }
    return Value(std::move(out));
}

}  // namespace

Result<Value> compute(const sql::AccessStatement& stm, const Context& ctx, const Options& opt,
                      const CursorDoc*) {
    return std::visit(
        [&](const auto& s) -> Result<Value> {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, sql::AccessStatementGrant>)
                return Value(to_object(QVR_TRY(grant(s, ctx, opt))));
            else if constexpr (std::is_same_v<S, sql::AccessStatementShow>)
                return show(s, ctx, opt);
            else if constexpr (std::is_same_v<S, sql::AccessStatementRevoke>)
                return revoke(s, ctx, opt);
            else
                return purge(s, ctx, opt);
        },
        stm.v);
}

}  // namespace engine::dbs
