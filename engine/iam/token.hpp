#pragma once
// JSON Web Tokens in compact form, made by hand over OpenSSL: the header, signing keys from an
// access method's algorithm and key text, signing, and the unverified read of a token's claims
// that verification needs before it knows which key signed it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/err/result.hpp"
#include "engine/iam/claims.hpp"

struct evp_pkey_st;

namespace engine::sql {
enum class Algorithm : uint8_t;
}

namespace engine::iam::token {

// The issuer of every token the engine makes.
inline constexpr std::string_view ISSUER = "NimbralDB";

// The JOSE name of an algorithm ("HS512", "ES256", "EdDSA", ...), and back.
std::string_view alg_name(sql::Algorithm alg);
std::optional<sql::Algorithm> alg_from_name(std::string_view name);

struct Header {
    sql::Algorithm alg;
    std::optional<std::string> typ;
    std::optional<std::string> kid;
    bool operator==(const Header&) const = default;
    // Compact JSON: "typ" then "alg" (then "kid"), each only when present.
    std::string to_json() const;
};

// typ "JWT" and the algorithm; an access method's tokens are signed with exactly this.
Header header_for(sql::Algorithm alg);
// The header of every root, namespace and database user token: typ "JWT", alg "HS512".
extern const Header USER_TOKEN_HEADER;

enum class KeyFamily : uint8_t { Hmac, Ec, Rsa, Ed };

// A signing or verifying key: an HMAC secret, or a parsed Ed25519, EC or RSA key. The secret
// is wiped when the last copy goes away; no key is ever rendered.
class JwtKey {
  public:
    KeyFamily family() const { return family_; }
    static JwtKey hmac(std::string_view secret);
    // What `encoding_key` (a private key) or `decoding_key` (a public one) reads.
    static Result<JwtKey> read(sql::Algorithm alg, std::string_view key, bool private_key);

  private:
    friend Result<std::string> encode(const Header& header, const Claims& claims,
                                      const JwtKey& key);
    friend Status verify_signature(std::string_view token, sql::Algorithm alg, const JwtKey& key);
    struct Secret;
    JwtKey(KeyFamily family, std::shared_ptr<const Secret> secret,
           std::shared_ptr<evp_pkey_st> pkey)
        : family_(family), secret_(std::move(secret)), pkey_(std::move(pkey)) {}

    KeyFamily family_;
    std::shared_ptr<const Secret> secret_;  // HMAC only
    std::shared_ptr<evp_pkey_st> pkey_;     // every other family
};
using EncodingKey = JwtKey;
using DecodingKey = JwtKey;

// The key text as the algorithm reads it: the UTF-8 bytes as an HMAC secret for HS*, PEM text
// of a private key of the algorithm's type otherwise (Ed25519, EC, RSA). Anything else is
// `InvalidAuth`.
Result<EncodingKey> encoding_key(sql::Algorithm alg, std::string_view key);
// As `encoding_key`, with PEM text of a public key for the asymmetric algorithms.
Result<DecodingKey> decoding_key(sql::Algorithm alg, std::string_view key);

// header.claims.signature, each part base64url without padding. The key must suit the header's
// algorithm (for ES*, the curve too); any failure is `TokenMakingFailed`.
Result<std::string> encode(const Header& header, const Claims& claims, const EncodingKey& key);

// Checks that the token's header names `alg` and that its signature is that of `key` over the
// first two parts; HMAC signatures are compared in constant time. Times and claims are not
// looked at. Any failure is `InvalidAuth`.
Status verify_signature(std::string_view token, sql::Algorithm alg, const DecodingKey& key);

struct PeekedToken {
    Header header;
    Claims claims;
};

// The header and claims of a token, without checking its signature or its times. Refused: not
// three parts, a part that is not base64url without padding, a header that is no JWT header
// of a known algorithm (`InvalidAuth`); a payload the claims reader refuses (its error); no
// "exp" or a negative one (`MissingTokenClaim`).
Result<PeekedToken> peek_claims(std::string_view token);

// base64url without padding.
std::string base64url_encode(std::string_view bytes);
// Strict: no "=", no other alphabet, and unused final bits must be zero.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace engine::iam::token
