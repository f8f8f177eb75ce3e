/*
 * Builds the identity a successful authentication yields and moves it into a session. The makers
 * fill a SignedIdentity or an Auth without touching any session; install is the step that changes
 * one, and it cannot report a failure, so fallible work belongs before it.
 */
#include "engine/iam/identity.hpp"

#include "engine/iam/session.hpp"
#include "engine/sql/render/render.hpp"

namespace engine::iam {

void install(Session& session, SignedIdentity identity) {
    // Only the fields the identity names are written: a user keeps the connection's access
    // method, record and (below its level) selection; tk, exp and au are always its own.
    session.tk = std::move(identity.tk);
    if (identity.ns) session.ns = std::move(identity.ns);
    // With clear_db set and no database, this assigns the empty optional and so deselects the
    // database.
    if (identity.db || identity.clear_db) session.db = std::move(identity.db);
    if (identity.ac) session.ac = std::move(identity.ac);
    if (identity.rd) session.rd = std::move(identity.rd);
    session.exp = identity.exp;
    session.au = std::move(identity.au);
}

SignedIdentity record_identity(sql::Value tk, std::string ns, std::string db,
                               std::optional<std::string> ac, sql::Thing rid,
                               std::optional<int64_t> exp) {
    // The text must be made before rid is moved into the identity below; likewise the level copies
    // ns and db before they are moved.
    std::string rid_text = sql::fmt::to_text(rid);
    SignedIdentity id;
    id.tk = std::move(tk);
    id.au = make_auth(rid_text, {}, Level{Level::Record{ns, db, rid_text}});
    id.ns = std::move(ns);
    id.db = std::move(db);
    id.ac = std::move(ac);
    id.rd = sql::Value(std::move(rid));
    id.exp = exp;
    return id;
}

Session clause_session(const Session& caller, Level level) {
    Session s = Session::for_level(std::move(level), Role::Editor);
    s.ip = caller.ip;
    s.or_ = caller.or_;
    return s;
}

std::shared_ptr<const Auth> make_auth(std::string id, std::vector<Role> roles, Level level) {
    return std::make_shared<const Auth>(
        Auth{make_actor(std::move(id), std::move(roles), std::move(level))});
}

Result<std::vector<Role>> roles_from(const std::vector<std::string>& names) {
    std::vector<Role> roles;
    roles.reserve(names.size());
    // The first unknown name ends the conversion with its error.
    for (const std::string& name : names) roles.push_back(QVR_TRY(role_from_str(name)));
    return roles;
}

std::optional<std::string> credential(const sql::Object& creds, std::string_view key,
                                      std::string_view fallback) {
    const sql::Value* v = creds.get(key);
    // The fallback is consulted only when the key is absent, whatever value the key holds.
    if (!v && !fallback.empty()) v = creds.get(fallback);
    if (!v) return std::nullopt;
    return v->as_string();
}

}  // namespace engine::iam
