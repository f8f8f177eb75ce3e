#pragma once
// The identity a sign-in, sign-up or token authentication gives a session, put in place in one
// step once everything that can fail has succeeded, and the credential fields these read.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/iam/auth.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::iam {

struct Session;

struct SignedIdentity {
    sql::Value tk;                  // the token's claims as a value
    std::optional<std::string> ns;  // set by namespace, database and record identities
    std::optional<std::string> db;  // set by database and record identities
    bool clear_db = false;          // a namespace grant leaves no database selected
    std::optional<std::string> ac;  // set by access-method identities
    std::optional<sql::Value> rd;   // set by record identities
    std::optional<int64_t> exp;
    std::shared_ptr<const Auth> au;
};

// Puts the identity in place: tk, exp and au become the new identity's; ns, db, ac and rd
// only where the identity sets them (a namespace user keeps the selected database, a user the
// access method and record), so a sign-in changes only the fields of its kind.
void install(Session& session, SignedIdentity identity);

// A record user's identity: the record's text names the actor at Record(ns, db, text).
SignedIdentity record_identity(sql::Value tk, std::string ns, std::string db,
                               std::optional<std::string> ac, sql::Thing rid,
                               std::optional<int64_t> exp);

// The session an access method's clause runs in: the engine's own actor at `level` as an
// editor, with the caller's address and origin.
Session clause_session(const Session& caller, Level level);

// A new shared identity for `id` at `level`.
std::shared_ptr<const Auth> make_auth(std::string id, std::vector<Role> roles, Level level);

// The roles a user definition or a token's RL claim names; a name that names no role is the IAM
// error `InvalidRole`.
Result<std::vector<Role>> roles_from(const std::vector<std::string>& names);

// The text of credential `key`, or of `fallback` when `key` is absent: a string's own text, any
// other value its query text.
std::optional<std::string> credential(const sql::Object& creds, std::string_view key,
                                      std::string_view fallback = {});

}  // namespace engine::iam
