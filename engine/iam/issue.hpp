#pragma once
// The claims of the tokens the engine issues, one builder per kind of identity. Each computes
// iss, iat, nbf, exp (its failure stops everything) and jti, then the identity claims. Sign the
// result with `token::encode` under `USER_TOKEN_HEADER` (users) or the method's `header_for`.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/err/result.hpp"
#include "engine/iam/claims.hpp"
#include "engine/sql/value/duration.hpp"

namespace engine::sql {
struct Level;
struct Thing;
struct Subject;
}  // namespace engine::sql

namespace engine::iam::token {

// iss "NimbralDB"; iat and nbf now; exp the expiry of `duration` (absent without one); jti a
// new random version 4 UUID.
Result<Claims> base_claims(const std::optional<sql::Duration>& duration);

// A system user at a root, namespace or database level: NS and DB as the level names them, ID
// the user name.
Result<Claims> user_claims(const sql::Level& level, std::string_view user,
                           const std::optional<sql::Duration>& duration);

// A record user signed in through an access method: NS, DB, AC and the record id as query text.
Result<Claims> record_claims(std::string_view ns, std::string_view db, std::string_view ac,
                             const sql::Thing& rid, const std::optional<sql::Duration>& duration);

// A bearer grant's subject: NS and DB when given, AC the method, ID the record id as query text
// or the user name; RL the user's role names as identifiers (user subjects only).
Result<Claims> grant_claims(const std::optional<std::string>& ns,
                            const std::optional<std::string>& db, std::string_view ac,
                            const sql::Subject& subject, std::span<const std::string> user_roles,
                            const std::optional<sql::Duration>& duration);

}  // namespace engine::iam::token
