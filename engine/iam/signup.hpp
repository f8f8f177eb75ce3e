#pragma once
// Sign-up of a record user through a database's record access method: its SIGNUP clause makes
// (or finds) the record, and the session signs in as that record.

#include "engine/err/result.hpp"
#include "engine/iam/access.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::iam {
class AccessStore;
struct Session;
}  // namespace engine::iam

namespace engine::iam::signup {

// Credentials name the method by NS, DB and AC (or ns, db, ac); without any of them
// `InvalidSignup`. The session changes only when the whole sign-up succeeds; the record the
// clause made stays stored even when a later step fails.
Result<SigninTokens> signup(const AccessStore& store, Session& session, const sql::Object& creds);

}  // namespace engine::iam::signup
