#pragma once
// Token verification: a session authenticates with a token the engine signed at sign-in or one
// an access method's issuer signed. The claims say which identity the token names and so which
// key must have signed it; the session takes the identity only once the signature, the times
// and any AUTHENTICATE clause have all passed.

#include <string_view>

#include "engine/err/result.hpp"
#include "engine/iam/token.hpp"

namespace engine::iam {
class AccessStore;
struct Session;
}  // namespace engine::iam

namespace engine::iam::verify {

// Which claims are present decides the identity: NS, DB, AC and ID a record user; NS, DB and AC
// a database access method; NS, DB and ID a database user; NS and AC a namespace method; NS
// and ID a namespace user; AC a root method; ID a root user. A token that does not read, has no
// exp, or is not valid yet is `InvalidAuth`; one past its exp is `ExpiredToken`; a missing
// user or a bad signature are both `InvalidAuth`.
Status token(const AccessStore& store, Session& session, std::string_view token);

// The key a token for `alg` must be signed with, read from the method's key text (an HMAC
// secret, or PEM text of a public key), and the one algorithm its header must name.
struct DecodingConfig {
    token::DecodingKey key;
    sql::Algorithm alg;
};
Result<DecodingConfig> decoding_config(sql::Algorithm alg, std::string_view key);

// Checks the signature and header algorithm, then the expiry with a minute's leeway:
// `ExpiredToken` past it, `InvalidAuth` for every other failure.
Status validate_token(std::string_view token, const DecodingConfig& config);

}  // namespace engine::iam::verify
