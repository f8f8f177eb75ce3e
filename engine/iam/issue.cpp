/*
 * Fills in the claims of the tokens the engine issues. Each public maker starts from base_claims,
 * which sets issuer, times and a fresh token id, and then adds the level and subject; a duration
 * that expiration refuses fails all of them.
 */
#include "engine/iam/issue.hpp"

#include "engine/iam/expiration.hpp"
#include "engine/iam/token.hpp"
#include "engine/sql/render/escape.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/auth.hpp"
#include "engine/sql/syntax/statements/access.hpp"
#include "engine/sql/value/uuid.hpp"

namespace engine::iam::token {

namespace {

int64_t now_secs() {
    return sql::Datetime::now().timestamp();
}

}  // namespace

Result<Claims> base_claims(const std::optional<sql::Duration>& duration) {
    Claims c;
    c.iss = std::string(ISSUER);
    c.iat = now_secs();
    c.nbf = now_secs();
    // Without a duration exp stays absent, and the token is then written without that claim.
    c.exp = QVR_TRY(expiration(duration));
    c.jti = sql::Uuid::new_v4().to_string();
    return c;
}

Result<Claims> user_claims(const sql::Level& level, std::string_view user,
                           const std::optional<sql::Duration>& duration) {
    const auto& v = level.v;
    // Checked before any claim is made: other levels, such as a record's, are an internal error.
    if (!std::holds_alternative<sql::Level::Root>(v) &&
        !std::holds_alternative<sql::Level::Namespace>(v) &&
        !std::holds_alternative<sql::Level::Database>(v))
        return Error::make(ErrorKind::Unreachable, "a user token for a level without users");
    Claims c = QVR_TRY(base_claims(duration));
    // A root user gets neither NS nor DB, a namespace user NS alone, a database user both. AC
    // stays absent for all three.
    if (const auto* ns = std::get_if<sql::Level::Namespace>(&v)) c.ns = ns->ns;
    if (const auto* db = std::get_if<sql::Level::Database>(&v)) {
        c.ns = db->ns;
        c.db = db->db;
    }
    c.id = std::string(user);
    return c;
}

Result<Claims> record_claims(std::string_view ns, std::string_view db, std::string_view ac,
                             const sql::Thing& rid, const std::optional<sql::Duration>& duration) {
    Claims c = QVR_TRY(base_claims(duration));
    c.ns = std::string(ns);
    c.db = std::string(db);
    c.ac = std::string(ac);
    // The id is the record's query text, the same rendering record_identity uses for the actor's
    // id.
    c.id = sql::fmt::to_text(rid);
    return c;
}

Result<Claims> grant_claims(const std::optional<std::string>& ns,
                            const std::optional<std::string>& db, std::string_view ac,
                            const sql::Subject& subject, std::span<const std::string> user_roles,
                            const std::optional<sql::Duration>& duration) {
    Claims c = QVR_TRY(base_claims(duration));
    // An absent namespace or database is copied as absent, so the claims show the level of the
    // grant.
    c.ns = ns;
    c.db = db;
    c.ac = std::string(ac);
    if (const auto* rec = std::get_if<sql::Subject::Record>(&subject.v)) {
        c.id = sql::fmt::to_text(rec->id);
    } else {
        c.id = std::get<sql::Subject::User>(subject.v).name;
        std::vector<std::string> roles;
        roles.reserve(user_roles.size());
        for (const std::string& r : user_roles) roles.push_back(sql::fmt::escaped_ident(r));
        // A user without roles still gets an empty list, written as "RL":[], whereas a record
        // subject has no RL claim.
        c.roles = std::move(roles);
    }
    return c;
}

}  // namespace engine::iam::token
