#pragma once
// Sign-in: credentials become an identity on a connection's session and an access token. The
// kind is chosen by the credential fields present (NS, DB, AC, then user and pass, key or
// refresh): root, namespace and database users by password, record access methods through their
// SIGNIN clause, and bearer and refresh grants by key. The session changes only when the whole
// sign-in succeeds.

#include <optional>
#include <string>
#include <string_view>

#include "engine/err/result.hpp"
#include "engine/iam/access.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {
struct DefineAccessStatement;
struct BearerAccess;
}  // namespace engine::sql

namespace engine::iam {
class AccessStore;
struct Session;
}  // namespace engine::iam

namespace engine::iam::signin {

// Every credential value must be computed data (`NonComputed`). NS without DB or AC is a
// namespace sign-in, NS and DB a database one, none of the three a root one; DB or AC without NS
// is `NoSigninTarget`. Users need "user" and "pass" (`MissingUserOrPass`); a wrong password and
// a missing user are both `InvalidAuth`.
Result<SigninTokens> signin(const AccessStore& store, Session& session, const sql::Object& creds);

Result<SigninTokens> signin_root_user(const AccessStore& store, Session& session,
                                      std::string_view user, std::string_view pass);
Result<SigninTokens> signin_namespace_user(const AccessStore& store, Session& session,
                                           std::string_view ns, std::string_view user,
                                           std::string_view pass);
Result<SigninTokens> signin_database_user(const AccessStore& store, Session& session,
                                          std::string_view ns, std::string_view db,
                                          std::string_view user, std::string_view pass);
// Only bearer methods sign in at the namespace level.
Result<SigninTokens> signin_namespace_access(const AccessStore& store, Session& session,
                                             std::string_view ns, std::string_view ac,
                                             const sql::Object& creds);
// Record methods (SIGNIN, or a refresh key when they have refresh settings) and bearer methods.
Result<SigninTokens> signin_database_access(const AccessStore& store, Session& session,
                                            std::string_view ns, std::string_view db,
                                            std::string_view ac, const sql::Object& creds);
// A bearer or refresh grant key of `method` (whose grant settings are `config`), at the
// namespace or, with `db`, the database level. A refresh key is spent: its grant is revoked and
// the result carries a new one.
Result<SigninTokens> signin_with_grant(const AccessStore& store, Session& session,
                                       std::string_view key, std::string_view ns,
                                       const std::optional<std::string>& db,
                                       const sql::DefineAccessStatement& method,
                                       const sql::BearerAccess& config);

// Whether a grant key has the form prefix-kind-id-secret (kind "bearer" or "refresh" in any
// case, a 12-byte id, a 24-byte secret); gives the id.
std::optional<std::string_view> grant_key_id(std::string_view key);

}  // namespace engine::iam::signin
