#pragma once
// The clauses of access methods: SIGNIN and SIGNUP, which find (or make) the record a record
// user signs in as, and AUTHENTICATE, which may refuse an identity or, for record users,
// replace the record. Each runs in an internal session of the engine's own actor with the role
// Editor; its failures reach the client only as fixed texts unless the engine setting
// INSECURE_FORWARD_ACCESS_ERRORS is on.

#include <optional>
#include <string>
#include <string_view>

#include "engine/err/result.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::iam {

class AccessStore;
struct Session;

// What sign-in and sign-up give the client: the access token and, for record methods with
// refresh settings, the key of a refresh grant.
struct SigninTokens {
    std::string token;
    std::optional<std::string> refresh;
};

namespace access {

enum class Clause : uint8_t { Signin, Signup, Authenticate };

// The error a client sees for a failed clause: transaction trouble becomes `UnexpectedAuth`;
// THROW passes unchanged; anything else passes unchanged when `forward`, else becomes the
// clause's fixed text (`AccessRecordSigninQueryFailed`, `AccessRecordSignupQueryFailed`,
// `InvalidAuth` for AUTHENTICATE).
Error clause_error(Error err, Clause clause, bool forward);

// The record a SIGNIN or SIGNUP clause gives: the clause computed at Database(ns, db) with the
// credentials' members as its parameters, in a session that carries the caller's ip and origin.
// A value that holds no record id is `NoRecordFound`.
Result<sql::Thing> run_record_clause(const AccessStore& store, const sql::Value& clause,
                                     std::string_view ns, std::string_view db,
                                     const sql::Object& vars, const Session& caller, Clause which);

// AUTHENTICATE for a record identity, in `session` as the caller prepared it: the record id
// its value holds replaces the caller's; a value without one is `InvalidAuth`.
Result<sql::Thing> authenticate_to_record(const AccessStore& store, const Session& session,
                                          const sql::Value& clause);

// AUTHENTICATE for any other identity: the value must be NONE, anything else is `InvalidAuth`.
Status authenticate_without_record(const AccessStore& store, const Session& session,
                                   const sql::Value& clause);

}  // namespace access
}  // namespace engine::iam
