/*
 * Authenticates a session from a token whose claims cannot be believed until a key has been found
 * for them. The entry point reads the claims unverified, lets the set of claims present choose a
 * kind of identity, and hands over to the function for that kind. That function loads the access
 * method or user from the store, checks the token against the key held in that definition, runs an
 * AUTHENTICATE clause if a method has one, and builds the identity. The caller's session is
 * written last, so an error on the way leaves it as it was.
 */
#include "engine/iam/verify.hpp"

#include <chrono>

#include "engine/iam/access.hpp"
#include "engine/iam/access_store.hpp"
#include "engine/iam/expiration.hpp"
#include "engine/iam/identity.hpp"
#include "engine/iam/session.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/render/escape.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/statements/define_access.hpp"
#include "engine/syn/parser/entry.hpp"

namespace engine::iam::verify {

namespace {

using AccessDef = std::shared_ptr<const sql::DefineAccessStatement>;

// In seconds. validate_token still accepts a token with exp 1000 at 1060 and calls it expired at
// 1061.
constexpr int64_t kExpiryLeeway = 60;

int64_t now_secs() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

enum class Path { Record, DbAccess, DbUser, NsAccess, NsUser, RootAccess, RootUser };

// Later code dereferences the claim optionals without testing them, relying on the path chosen
// here: DbUser, for instance, proves that ns, db and id are set. An ID next to AC matters only
// when DB is there too; NS, AC and ID together give NsAccess.
std::optional<Path> path_of(const Claims& c) {
    if (c.ns) {
        if (c.db) {
            if (c.ac) return c.id ? Path::Record : Path::DbAccess;
            if (c.id) return Path::DbUser;
            return std::nullopt;
        }
        if (c.ac) return Path::NsAccess;
        if (c.id) return Path::NsUser;
        return std::nullopt;
    }
    if (c.ac) return Path::RootAccess;
    if (c.id) return Path::RootUser;
    return std::nullopt;
}

// The access method the token names; a missing one is the level's own not-found error.
Result<AccessDef> find_access(const AccessStore& store, const Claims& c, Path path) {
    auto tx = QVR_TRY(store.transaction(false));
    AccessDef method;
    switch (path) {
        case Path::Record:
        case Path::DbAccess:
            method = QVR_TRY(tx->get_db_access(*c.ns, *c.db, *c.ac));
            break;
        case Path::NsAccess:
            method = QVR_TRY(tx->get_ns_access(*c.ns, *c.ac));
            break;
        // The callers pass access paths only, so this is RootAccess; user paths have their own
        // lookup in verify_user.
        default:
            method = QVR_TRY(tx->get_root_access(*c.ac));
            break;
    }
    // Nothing was written, so the transaction ends without a commit. The definition outlives it
    // through shared ownership.
    QVR_CHECK(tx->cancel());
    return method;
}

// The verification key settings of a method's token settings, which must be a key (not a key
// set).
Result<DecodingConfig> key_config(const sql::JwtAccess& jwt) {
    const auto* key = std::get_if<sql::JwtAccessVerifyKey>(&jwt.verify.v);
    // A method whose verification settings are of another kind ends here, before the token's
    // signature is looked at.
    if (!key) return Error(ErrorKind::AccessMethodMismatch);
    return decoding_config(key->alg, key->key);
}

// The session AUTHENTICATE runs in: the engine's actor at the root, with the token's namespace
// and database selected as far as `path` reaches.
Session system_session(const Session& caller, const Claims& c, Path path) {
    Session s = Session::for_level(Level{Level::Root{}}, Role::Editor);
    // The actor stays at root level whatever the path; only the selected namespace and database
    // are narrowed to what the token names.
    if (path != Path::RootAccess) s.ns = c.ns;
    if (path == Path::Record || path == Path::DbAccess) s.db = c.db;
    s.ip = caller.ip;
    s.or_ = caller.or_;
    return s;
}

// RL names the roles of an access method's identity; without it, Viewer.
Result<std::vector<Role>> token_roles(const Claims& c) {
    if (!c.roles) return std::vector<Role>{Role::Viewer};
    return roles_from(*c.roles);
}

// Meant for verify_method's paths, where Record does not occur, so the default is RootAccess. It
// dereferences the claims that path_of found present.
Level method_level(const Claims& c, Path path) {
    switch (path) {
        case Path::DbAccess:
            return Level{Level::Database{*c.ns, *c.db}};
        case Path::NsAccess:
            return Level{Level::Namespace{*c.ns}};
        default:
            return Level{Level::Root{}};
    }
}

// Dereferences both ns and db, so it may be called only for paths that carry the two.
SignedIdentity record_identity(sql::Value tk, const Claims& c, sql::Thing rid,
                               std::optional<int64_t> exp) {
    return iam::record_identity(std::move(tk), *c.ns, *c.db, c.ac, std::move(rid), exp);
}

// The ID claim is text and is parsed to a record first, so a malformed one fails before the store
// is read. The signature is checked before AUTHENTICATE runs; in the other order the clause would
// act on claims nobody has vouched for.
Result<SignedIdentity> verify_record(const AccessStore& store, const Session& caller,
                                     std::string_view text, const Claims& c, sql::Value tk) {
    sql::Thing rid = QVR_TRY(syn::thing(*c.id));
    AccessDef method = QVR_TRY(find_access(store, c, Path::Record));
    const auto* record = std::get_if<sql::RecordAccess>(&method->kind.v);
    if (!record) return Error(ErrorKind::AccessMethodMismatch);
    // Key and algorithm both come from the stored definition, so the token's own header cannot
    // choose how it is verified.
    QVR_CHECK(validate_token(text, QVR_TRY(key_config(record->jwt))));
    if (method->authenticate) {
        Session s = system_session(caller, c, Path::DbAccess);
        s.rd = sql::Value(rid);
        // Copied, not moved, because the identity built at the end takes the original.
        s.tk = tk;
        // The record the clause gives replaces the one named by the ID claim.
        rid = QVR_TRY(access::authenticate_to_record(store, s, *method->authenticate));
    }
    // The session's expiry follows the method's session duration, not the token's exp.
    auto exp = QVR_TRY(expiration(method->duration.session));
    return record_identity(std::move(tk), c, std::move(rid), exp);
}

// Handles tokens that name a method but no record. A record method must get its record from
// AUTHENTICATE and yields a record identity; the other kinds yield an identity named after the
// method, with roles taken from the token.
Result<SignedIdentity> verify_method(const AccessStore& store, const Session& caller,
                                     std::string_view text, const Claims& c, sql::Value tk,
                                     Path path) {
    AccessDef method = QVR_TRY(find_access(store, c, path));
    if (const auto* record = std::get_if<sql::RecordAccess>(&method->kind.v)) {
        // Only a database's record method can name a record, and only through AUTHENTICATE.
        if (path != Path::DbAccess || !method->authenticate)
            return Error(ErrorKind::AccessMethodMismatch);
        QVR_CHECK(validate_token(text, QVR_TRY(key_config(record->jwt))));
        Session s = system_session(caller, c, Path::DbAccess);
        s.tk = tk;
        sql::Thing rid = QVR_TRY(access::authenticate_to_record(store, s, *method->authenticate));
        auto exp = QVR_TRY(expiration(method->duration.session));
        return record_identity(std::move(tk), c, std::move(rid), exp);
    }
    // Record methods have returned above. Both arms are lvalues of one type, so this refers into
    // the definition and not to a copy, and is valid only while `method` is held.
    const sql::JwtAccess& jwt = std::holds_alternative<sql::JwtAccess>(method->kind.v)
                                    ? std::get<sql::JwtAccess>(method->kind.v)
                                    : std::get<sql::BearerAccess>(method->kind.v).jwt;
    QVR_CHECK(validate_token(text, QVR_TRY(key_config(jwt))));
    if (method->authenticate) {
        Session s = system_session(caller, c, path);
        s.tk = tk;
        // Without a record the clause can only let the token pass or refuse it; its success brings
        // nothing into the identity.
        QVR_CHECK(access::authenticate_without_record(store, s, *method->authenticate));
    }
    // Roles are read from the claims only after the signature check, since the token itself states
    // them here.
    std::vector<Role> roles = QVR_TRY(token_roles(c));
    auto exp = QVR_TRY(expiration(method->duration.session));
    SignedIdentity id;
    id.tk = std::move(tk);
    if (path != Path::RootAccess) id.ns = c.ns;
    if (path == Path::DbAccess) id.db = c.db;
    id.ac = c.ac;
    id.exp = exp;
    id.au =
        make_auth(sql::fmt::escaped_ident(method->name), std::move(roles), method_level(c, path));
    return id;
}

// The user's stored code is the HMAC secret and the algorithm is fixed to HS512. Roles come from
// the stored user and not from the RL claim, so a change to the user's roles applies to tokens
// issued earlier the next time they are used.
Result<SignedIdentity> verify_user(const AccessStore& store, std::string_view text, const Claims& c,
                                   sql::Value tk, Path path) {
    std::shared_ptr<const sql::DefineUserStatement> user;
    Level level{Level::Root{}};
    {
        auto tx = QVR_TRY(store.transaction(false));
        // Only a starting value, since Result needs one; each branch that follows replaces it or
        // returns.
        Result<std::shared_ptr<const sql::DefineUserStatement>> read =
            Error(ErrorKind::InvalidAuth);
        if (path == Path::DbUser) {
            read = tx->get_db_user(*c.ns, *c.db, *c.id);
            level = Level{Level::Database{*c.ns, *c.db}};
        } else if (path == Path::NsUser) {
            read = tx->get_ns_user(*c.ns, *c.id);
            level = Level{Level::Namespace{*c.ns}};
        } else {
            read = tx->get_root_user(*c.id);
        }
        // Whether the user exists is told to nobody who cannot sign as it.
        if (!read) return Error(ErrorKind::InvalidAuth);
        // The scope ends the transaction before the signature work; `user` keeps the definition
        // alive beyond it.
        QVR_CHECK(tx->cancel());
        user = std::move(read).value();
    }
    QVR_CHECK(validate_token(text, QVR_TRY(decoding_config(sql::Algorithm::Hs512, user->code))));
    std::vector<Role> roles = QVR_TRY(roles_from(user->roles));
    auto exp = QVR_TRY(expiration(user->duration.session));
    SignedIdentity id;
    id.tk = std::move(tk);
    if (path != Path::RootUser) id.ns = c.ns;
    if (path == Path::DbUser) id.db = c.db;
    id.exp = exp;
    id.au = make_auth(*c.id, std::move(roles), std::move(level));
    return id;
}

}  // namespace

Result<DecodingConfig> decoding_config(sql::Algorithm alg, std::string_view key) {
    return DecodingConfig{QVR_TRY(token::decoding_key(alg, key)), alg};
}

// The signature comes first, so this function reports ExpiredToken only for a token that the key
// really signed.
Status validate_token(std::string_view text, const DecodingConfig& config) {
    QVR_CHECK(token::verify_signature(text, config.alg, config.key));
    auto peeked = token::peek_claims(text);
    if (!peeked) return Error(ErrorKind::InvalidAuth);
    // exp can be dereferenced because peek_claims refuses a token without one.
    if (*peeked->claims.exp < now_secs() - kExpiryLeeway) return Error(ErrorKind::ExpiredToken);
    return {};
}

Status token(const AccessStore& store, Session& session, std::string_view text) {
    auto peeked = token::peek_claims(text);
    if (!peeked) return Error(ErrorKind::InvalidAuth);
    const Claims& c = peeked->claims;
    sql::Value tk = c.to_value();
    const int64_t now = now_secs();
    // Both limits are inclusive and have no leeway: with nbf 500 and exp 1000 the token passes
    // from 500 to 1000 and is refused at 499 and 1001. Doing this first spares the store a lookup
    // for a token that is out of its time.
    if (c.nbf && now < *c.nbf) return Error(ErrorKind::InvalidAuth);
    if (c.exp && *c.exp < now) return Error(ErrorKind::ExpiredToken);
    auto path = path_of(c);
    if (!path) return Error(ErrorKind::InvalidAuth);
    SignedIdentity id;
    switch (*path) {
        case Path::Record:
            id = QVR_TRY(verify_record(store, session, text, c, std::move(tk)));
            break;
        case Path::DbAccess:
        case Path::NsAccess:
        case Path::RootAccess:
            id = QVR_TRY(verify_method(store, session, text, c, std::move(tk), *path));
            break;
        default:
            id = QVR_TRY(verify_user(store, text, c, std::move(tk), *path));
            break;
    }
    // Reached only when every check for the chosen path has passed.
    install(session, std::move(id));
    return {};
}

}  // namespace engine::iam::verify
