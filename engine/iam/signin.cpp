/*
 * Signs a client in, by user name and password or through an access method, and gives back a
 * signed token with, for some methods, a refresh key. `signin` picks the path from the credentials
 * present, and each path looks up its definition, proves the caller, builds claims, encodes them
 * and hands the new identity to `install` as the last step before returning. Lookups run in short
 * read transactions of their own, finished before any password, key or clause is checked. Paths
 * that use a grant key, whether bearer or refresh, meet in `signin_with_grant`.
 */
#include "engine/iam/signin.hpp"

#include <openssl/crypto.h>

#include "engine/iam/access_store.hpp"
#include "engine/iam/expiration.hpp"
#include "engine/iam/identity.hpp"
#include "engine/iam/issue.hpp"
#include "engine/iam/password.hpp"
#include "engine/iam/refresh_grant.hpp"
#include "engine/iam/session.hpp"
#include "engine/iam/token.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/render/escape.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/access_grant.hpp"
#include "engine/sql/syntax/statements/define_access.hpp"
#include "engine/sql/value/datetime.hpp"

namespace engine::iam::signin {

namespace {

using UserDef = std::shared_ptr<const sql::DefineUserStatement>;
using AccessDef = std::shared_ptr<const sql::DefineAccessStatement>;

// The user at `level`. Every failure is `InvalidAuth`: whether the user exists is nobody's
// business before the password has verified.
Result<UserDef> find_user(const AccessStore& store, const Level& level, std::string_view name) {
    auto tx = store.transaction(false);
    if (!tx) return Error(ErrorKind::InvalidAuth);
    kvs::Transaction& t = **tx;
    // Stays an error for a level that is none of the three below, since only those have users to
    // look up.
    Result<UserDef> user = Error(ErrorKind::InvalidAuth);
    if (std::holds_alternative<Level::Root>(level.v)) {
        user = t.get_root_user(name);
    } else if (const auto* n = std::get_if<Level::Namespace>(&level.v)) {
        user = t.get_ns_user(n->ns, name);
    } else if (const auto* d = std::get_if<Level::Database>(&level.v)) {
        user = t.get_db_user(d->ns, d->db, name);
    }
    // A failed cancel counts as a failed lookup. The definition is held by shared pointer, so it
    // outlives the transaction.
    if (!user || !t.cancel()) return Error(ErrorKind::InvalidAuth);
    return user;
}

Result<SigninTokens> signin_user(const AccessStore& store, Session& session, Level level,
                                 std::string_view name, std::string_view pass) {
    Result<UserDef> found = find_user(store, level, name);
    if (!found) {
        // Every failed lookup comes through here, a transaction that did not start as well as an
        // unknown name. Returning before this call would make those answers faster than the one
        // for a wrong password.
        verify::verify_against_decoy(pass);
        return std::move(found).error();
    }
    UserDef user = std::move(found).value();
    // The same error kind as for an unknown user, so the answer does not tell the two apart.
    if (!verify::verify_password(pass, user->hash)) return Error(ErrorKind::InvalidAuth);
    Claims claims = QVR_TRY(token::user_claims(level, name, user->duration.token));
    // Signed with the `code` of the user's own definition. A failure is held back until the expiry
    // and the roles have been worked out, so their errors come first.
    auto encoded =
        token::encode(token::USER_TOKEN_HEADER, claims, token::EncodingKey::hmac(user->code));
    auto exp = QVR_TRY(expiration(user->duration.session));
    std::vector<Role> roles = QVR_TRY(roles_from(user->roles));
    if (!encoded) return Error(ErrorKind::TokenMakingFailed);

    SignedIdentity id;
    id.tk = claims.to_value();
    // At the root level neither branch applies, and the identity names no namespace or database.
    if (const auto* n = std::get_if<Level::Namespace>(&level.v)) id.ns = n->ns;
    if (const auto* d = std::get_if<Level::Database>(&level.v)) {
        id.ns = d->ns;
        id.db = d->db;
    }
    id.exp = exp;
    // Moves `level` away, so it must follow the reads of its namespace and database above.
    id.au = make_auth(std::string(name), std::move(roles), std::move(level));
    install(session, std::move(id));
    return SigninTokens{std::move(encoded).value(), std::nullopt};
}

// A failed read is `AccessNotFound`; a transaction that does not start or cancel gives its own
// error.
Result<AccessDef> find_access(const AccessStore& store, std::string_view ns,
                              const std::optional<std::string_view>& db, std::string_view ac) {
    auto tx = QVR_TRY(store.transaction(false));
    // The lookup's result is kept until the transaction has been cancelled, so a failing cancel is
    // reported ahead of `AccessNotFound`.
    auto method = db ? tx->get_db_access(ns, *db, ac) : tx->get_ns_access(ns, ac);
    QVR_CHECK(tx->cancel());
    if (!method) return Error(ErrorKind::AccessNotFound);
    return std::move(method).value();
}

// Lengths first, then every byte, without stopping early: the time taken tells nothing about
// how much of a guessed key was right.
bool same_secret(std::string_view a, std::string_view b) {
    // The size test also guards the read: the comparison takes `a.size()` bytes from both sides.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<sql::AccessGrant> find_grant(const AccessStore& store, std::string_view ns,
                                    const std::optional<std::string>& db, std::string_view ac,
                                    std::string_view id) {
    auto tx = QVR_TRY(store.transaction(false));
    auto grant =
        db ? tx->get_db_access_grant(ns, *db, ac, id) : tx->get_ns_access_grant(ns, ac, id);
    // A missing grant gets the same error as a wrong secret, a revoked grant or an expired one, so
    // the answer does not tell whether an id exists.
    if (!grant) return Error(ErrorKind::InvalidAuth);
    QVR_CHECK(tx->cancel());
    return **grant;
}

// "bearer" or "refresh", whatever the case of its letters.
bool is_kind_word(std::string_view word) {
    // Folds only A to Z, whatever the locale.
    std::string lower(word);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower == "bearer" || lower == "refresh";
}

}  // namespace

// Splits the key at its hyphens and returns its third part, a view into `key` that is valid only
// as long as that text. This checks the shape alone: the first part may be anything, and the
// secret is proved later by its digest.
std::optional<std::string_view> grant_key_id(std::string_view key) {
    std::string_view parts[4];
    size_t n = 0;
    size_t start = 0;
    while (true) {
        size_t dash = key.find('-', start);
        // Tested before the write, so a fifth part ends the parse instead of running past the
        // array. A hyphen after the secret already counts as one, because it opens an empty fifth
        // part.
        if (n == 4) return std::nullopt;
        parts[n++] = key.substr(start, dash == std::string_view::npos ? dash : dash - start);
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    if (n != 4) return std::nullopt;
    if (!is_kind_word(parts[1])) return std::nullopt;
    // The lengths that `new_grant_id` and `new_bearer_key` produce; a change there has to be made
    // here too.
    if (parts[2].size() != 12 || parts[3].size() != 24) return std::nullopt;
    return parts[2];
}

Result<SigninTokens> signin(const AccessStore& store, Session& session, const sql::Object& creds) {
    QVR_CHECK(creds.ensure_computed());
    auto ns = credential(creds, "NS", "ns");
    auto db = credential(creds, "DB", "db");
    auto ac = credential(creds, "AC", "ac");
    // The most specific target wins: with namespace, database and method all given, a user name or
    // password among the credentials is not looked at here.
    if (ns && db && ac) return signin_database_access(store, session, *ns, *db, *ac, creds);
    if (ns && ac) return signin_namespace_access(store, session, *ns, *ac, creds);
    // A database or a method means nothing without its namespace. With neither of them nor a
    // namespace, the request goes on as a root user.
    if (!ns && (db || ac)) return Error(ErrorKind::NoSigninTarget);
    auto user = credential(creds, "user");
    auto pass = credential(creds, "pass");
    if (!user || !pass) return Error(ErrorKind::MissingUserOrPass);
    if (ns && db) return signin_database_user(store, session, *ns, *db, *user, *pass);
    if (ns) return signin_namespace_user(store, session, *ns, *user, *pass);
    return signin_root_user(store, session, *user, *pass);
}

Result<SigninTokens> signin_root_user(const AccessStore& store, Session& session,
                                      std::string_view user, std::string_view pass) {
    return signin_user(store, session, Level{Level::Root{}}, user, pass);
}

Result<SigninTokens> signin_namespace_user(const AccessStore& store, Session& session,
                                           std::string_view ns, std::string_view user,
                                           std::string_view pass) {
    return signin_user(store, session, Level{Level::Namespace{std::string(ns)}}, user, pass);
}

Result<SigninTokens> signin_database_user(const AccessStore& store, Session& session,
                                          std::string_view ns, std::string_view db,
                                          std::string_view user, std::string_view pass) {
    return signin_user(store, session, Level{Level::Database{std::string(ns), std::string(db)}},
                       user, pass);
}

Result<SigninTokens> signin_namespace_access(const AccessStore& store, Session& session,
                                             std::string_view ns, std::string_view ac,
                                             const sql::Object& creds) {
    AccessDef method = QVR_TRY(find_access(store, ns, std::nullopt, ac));
    const auto* bearer = std::get_if<sql::BearerAccess>(&method->kind.v);
    // At namespace level only bearer methods can sign in; a record needs a database to live in.
    if (!bearer) return Error(ErrorKind::AccessMethodMismatch);
    auto key = credential(creds, "key");
    if (!key) return Error(ErrorKind::AccessBearerMissingKey);
    // `*bearer` points into the definition, which `method` keeps alive during the call.
    return signin_with_grant(store, session, *key, ns, std::nullopt, *method, *bearer);
}

Result<SigninTokens> signin_database_access(const AccessStore& store, Session& session,
                                            std::string_view ns, std::string_view db,
                                            std::string_view ac, const sql::Object& creds) {
    AccessDef method = QVR_TRY(find_access(store, ns, db, ac));
    if (const auto* bearer = std::get_if<sql::BearerAccess>(&method->kind.v)) {
        auto key = credential(creds, "key");
        if (!key) return Error(ErrorKind::AccessBearerMissingKey);
        return signin_with_grant(store, session, *key, ns, std::string(db), *method, *bearer);
    }
    const auto* record = std::get_if<sql::RecordAccess>(&method->kind.v);
    // Without issuing settings no token could be signed, so the method is refused before any of
    // its clauses run.
    if (!record || !record->jwt.issue) return Error(ErrorKind::AccessMethodMismatch);
    // A refresh key, when given, takes the place of the sign-in clause. Without one, a method with
    // refresh settings goes on to the clause like any other.
    if (record->bearer) {
        if (auto refresh = credential(creds, "refresh"))
            return signin_with_grant(store, session, *refresh, ns, std::string(db), *method,
                                     *record->bearer);
    }
    if (!record->signin) return Error(ErrorKind::AccessRecordNoSignin);

    const Level level{Level::Database{std::string(ns), std::string(db)}};
    sql::Thing rid = QVR_TRY(access::run_record_clause(store, *record->signin, ns, db, creds,
                                                       session, access::Clause::Signin));
    const sql::JwtAccessIssue& issue = *record->jwt.issue;
    // Made before the refresh grant, so that an unusable signing key fails before anything is
    // stored.
    auto key = QVR_TRY(token::encoding_key(issue.alg, issue.key));
    Claims claims = QVR_TRY(token::record_claims(ns, db, ac, rid, method->duration.token));
    sql::Value tk = claims.to_value();
    if (method->authenticate) {
        // The clause gets a session of its own, carrying the record and claims that the caller's
        // session does not have yet.
        Session s = clause_session(session, level);
        s.rd = sql::Value(rid);
        s.tk = tk;
        // The clause's answer replaces the record, so the refresh grant and the session's identity
        // below are for the record it returned.
        rid = QVR_TRY(access::authenticate_to_record(store, s, *method->authenticate));
    }
    // Comes after the authenticate clause, so a record it turns away gets no grant. The grant is
    // committed in its own transaction.
    std::optional<std::string> refresh;
    if (record->bearer && allows_bearer_access(store))
        refresh = QVR_TRY(access::create_refresh_grant(store, method->name, ns, db, rid));
    auto encoded = token::encode(token::header_for(issue.alg), claims, key);
    auto exp = QVR_TRY(expiration(method->duration.session));
    if (!encoded) return Error(ErrorKind::TokenMakingFailed);

    auto id = record_identity(std::move(tk), std::string(ns), std::string(db), std::string(ac),
                              std::move(rid), exp);
    install(session, std::move(id));
    return SigninTokens{std::move(encoded).value(), std::move(refresh)};
}

// Checks run from cheap to costly: settings and key shape first, then the stored grant, its state,
// the secret and the subject. Claims, clause and key rotation follow only for a proven key.
Result<SigninTokens> signin_with_grant(const AccessStore& store, Session& session,
                                       std::string_view key, std::string_view ns,
                                       const std::optional<std::string>& db,
                                       const sql::DefineAccessStatement& method,
                                       const sql::BearerAccess& config) {
    if (!allows_bearer_access(store)) return Error(ErrorKind::InvalidAuth);
    if (!config.jwt.issue) return Error(ErrorKind::AccessMethodMismatch);
    auto gid = grant_key_id(key);
    if (!gid) return Error(ErrorKind::AccessGrantBearerInvalid);

    sql::AccessGrant grant = QVR_TRY(find_grant(store, ns, db, method.name, *gid));
    // A grant without an expiration has no time limit. One with a limit still works at that exact
    // instant, because the comparison is strict.
    if (grant.revocation || (grant.expiration && *grant.expiration < sql::Datetime::now()))
        return Error(ErrorKind::InvalidAuth);
    const auto* bearer = std::get_if<sql::GrantBearer>(&grant.grant.v);
    if (!bearer) return Error(ErrorKind::AccessMethodMismatch);
    // Digests are compared, not keys, since the store has no plain key.
    if (!same_secret(access::key_digest(key), bearer->key)) return Error(ErrorKind::InvalidAuth);

    const auto* record = std::get_if<sql::Subject::Record>(&grant.subject.v);
    // A record is always inside a database.
    if (record && !db) return Error(ErrorKind::InvalidAuth);
    // Together with the check above, this means that refreshing implies a record and a record
    // implies a database; the rotation below relies on it when it uses `*db` and `record->id`
    // unchecked.
    const bool refreshing = config.kind == sql::BearerAccessType::Refresh;
    if (refreshing && !record) return Error(ErrorKind::InvalidAuth);

    Level level = db ? Level{Level::Database{std::string(ns), *db}}
                     : Level{Level::Namespace{std::string(ns)}};
    // Read from the user's present definition, not from the grant: a role change takes effect at
    // the next sign-in, and a user who no longer exists is refused. Stays empty for a record.
    std::vector<std::string> role_names;
    if (const auto* user = std::get_if<sql::Subject::User>(&grant.subject.v))
        role_names = QVR_TRY(find_user(store, level, user->name))->roles;

    const sql::JwtAccessIssue& issue = *config.jwt.issue;
    auto signing = QVR_TRY(token::encoding_key(issue.alg, issue.key));
    Claims claims = QVR_TRY(token::grant_claims(std::string(ns), db, method.name, grant.subject,
                                                role_names, method.duration.token));
    sql::Value tk = claims.to_value();
    if (method.authenticate) {
        Session s = clause_session(session, level);
        s.tk = tk;
        // Unlike in the sign-in of a record, the clause can only stop the sign-in here; it does
        // not change the subject.
        QVR_CHECK(access::authenticate_without_record(store, s, *method.authenticate));
    }
    std::optional<std::string> refresh;
    if (refreshing) {
        // The old grant is revoked first, in a transaction of its own. A key that has already been
        // spent fails here, so it never yields a second successor.
        QVR_CHECK(access::revoke_refresh_grant(store, grant.id, grant.ac, ns, *db));
        refresh = QVR_TRY(access::create_refresh_grant(store, grant.ac, ns, *db, record->id));
    }
    auto encoded = token::encode(token::header_for(issue.alg), claims, signing);
    auto exp = QVR_TRY(expiration(method.duration.session));

    std::string ac = sql::fmt::escaped_ident(method.name);
    SignedIdentity id;
    if (record) {
        id = record_identity(std::move(tk), std::string(ns), *db, std::move(ac), record->id, exp);
    } else {
        id.tk = std::move(tk);
        id.ns = std::string(ns);
        id.db = db;
        // Marks a namespace-level grant, which has no database to select.
        id.clear_db = !db;
        id.ac = std::move(ac);
        id.exp = exp;
        // A subject that is not a record must be a user here; `std::get` throws for anything else.
        // `level` is moved, so this is its last use.
        id.au = make_auth(std::get<sql::Subject::User>(grant.subject.v).name,
                          QVR_TRY(roles_from(role_names)), std::move(level));
    }
    // Checked before `install`, so a token that could not be made leaves the new identity unused.
    if (!encoded) return Error(ErrorKind::TokenMakingFailed);
    install(session, std::move(id));
    return SigninTokens{std::move(encoded).value(), std::move(refresh)};
}

}  // namespace engine::iam::signin
