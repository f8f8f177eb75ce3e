/*
 * Exercises token signing and reading, base64url, expiry arithmetic and the building of claims. A
 * shared table of algorithms and keys drives the main signing tests, where tokens are encoded,
 * then checked by verify_signature and separately by OpenSSL calls. The peek tests assemble tokens
 * by hand around a fixed third part, since they concern form and claims rather than signatures.
 * The last test joins the steps: claims are built, signed, verified and read back unchanged.
 */
#include "engine/iam/token.hpp"

#include <random>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "engine/iam/expiration.hpp"
#include "engine/iam/issue.hpp"
#include "engine/sql/syntax/auth.hpp"
#include "engine/sql/syntax/statements/access.hpp"
#include "engine/sql/syntax/statements/define_access.hpp"
#include "tests/engine/iam/keys_test_util.hpp"
#include "tests/engine/iam/text_test_util.hpp"

namespace engine::iam::token {
namespace {

using sql::Algorithm;

using iam_test::ec_key;
using iam_test::ed_key;
using iam_test::Pem;
using iam_test::rsa_key;
using iam_test::to_pem;

// The name is a view, so it must refer to text that outlives the case; the table uses string
// literals.
struct AlgCase {
    Algorithm alg;
    std::string_view name;
    // Null for EdDSA: OpenSSL takes no separate digest for that algorithm and fails the
    // initialisation if one is given.
    const EVP_MD* md;
    Pem pem;  // for HS*, the secret in both fields
};

// The RS* and PS* rows use the same kind of key and differ only in padding. Each ES* row needs its
// own curve, and ES512 goes with P-521: the 512 is the digest size, not the curve size.
std::vector<AlgCase> all_algs() {
    const Pem secret{"a shared secret", "a shared secret"};
    return {
        {Algorithm::Hs256, "HS256", EVP_sha256(), secret},
        {Algorithm::Hs384, "HS384", EVP_sha384(), secret},
        {Algorithm::Hs512, "HS512", EVP_sha512(), secret},
        {Algorithm::Rs256, "RS256", EVP_sha256(), rsa_key()},
        {Algorithm::Rs384, "RS384", EVP_sha384(), rsa_key()},
        {Algorithm::Rs512, "RS512", EVP_sha512(), rsa_key()},
        {Algorithm::Ps256, "PS256", EVP_sha256(), rsa_key()},
        {Algorithm::Ps384, "PS384", EVP_sha384(), rsa_key()},
        {Algorithm::Ps512, "PS512", EVP_sha512(), rsa_key()},
        {Algorithm::Es256, "ES256", EVP_sha256(), ec_key("P-256")},
        {Algorithm::Es384, "ES384", EVP_sha384(), ec_key("P-384")},
        {Algorithm::Es512, "ES512", EVP_sha512(), ec_key("P-521")},
        {Algorithm::EdDSA, "EdDSA", nullptr, ed_key()},
    };
}

// A part that does not decode is reported as a failure, and the empty string then lets the calling
// test continue.
std::string decode(std::string_view part) {
    auto d = base64url_decode(part);
    EXPECT_TRUE(d.has_value()) << part;
    return d.value_or("");
}

// Empty parts are kept, so a size of three means exactly two dots: "a.b." gives three parts, the
// last one empty.
std::vector<std::string> parts_of(const std::string& token) {
    return iam_test::split(token, '.');
}

// The pointer is borrowed from s and is valid only while s lives and is not modified.
const auto* bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Checks a signature with OpenSSL alone, by the JWS rules of the algorithm.
bool openssl_verifies(const AlgCase& c, const std::string& input, const std::string& sig) {
    // HMAC has no public half, so the code is computed again from the secret and compared whole.
    // Building the string from len makes a signature of the wrong length fail too.
    if (c.name.starts_with("HS")) {
        unsigned char mac[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        HMAC(c.md, c.pem.private_key.data(), static_cast<int>(c.pem.private_key.size()),
             bytes(input), input.size(), mac, &len);
        return sig == std::string(reinterpret_cast<char*>(mac), len);
    }
    // The BIO reads the PEM text in place. It can be freed once the key is parsed, because the key
    // does not depend on it.
    BIO* bio = BIO_new_mem_buf(c.pem.public_key.data(), static_cast<int>(c.pem.public_key.size()));
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    std::string checked = sig;
    if (c.name.starts_with("ES")) {
        // JWS carries r and s side by side; OpenSSL wants DER.
        const int half = static_cast<int>(sig.size() / 2);
        ECDSA_SIG* s = ECDSA_SIG_new();
        // ECDSA_SIG_set0 takes ownership of both numbers, so ECDSA_SIG_free below releases them
        // and freeing them separately would be a double free. For ES512 the signature has 132
        // bytes, so r is the first 66 and s the last 66.
        ECDSA_SIG_set0(s, BN_bin2bn(bytes(sig), half, nullptr),
                       BN_bin2bn(bytes(sig) + half, half, nullptr));
        // Starting from null makes i2d_ECDSA_SIG allocate the buffer itself, hence the
        // OPENSSL_free after the copy.
        unsigned char* der = nullptr;
        int n = i2d_ECDSA_SIG(s, &der);
        checked.assign(reinterpret_cast<char*>(der), static_cast<size_t>(n));
        OPENSSL_free(der);
        ECDSA_SIG_free(s);
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    // Initialisation points pctx at a context owned by ctx, so it is not freed here. The PSS
    // settings must come after this call and before the verification.
    bool ok = EVP_DigestVerifyInit(ctx, &pctx, c.md, nullptr, key) == 1;
    if (ok && c.name.starts_with("PS")) {
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
        // JWS fixes the PSS salt to the length of the digest, for instance 32 bytes for PS256.
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
    }
    // The one-shot call is needed because OpenSSL does not offer the update and final steps for
    // Ed25519. After a failed initialisation it is skipped, but the frees below still run.
    ok = ok &&
         EVP_DigestVerify(ctx, bytes(checked), checked.size(), bytes(input), input.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

// The times are constants, so separate calls give equal claims that can be compared after a round
// trip. The expiry has long passed, yet verify_signature is expected to accept these tokens: it
// judges the signature, not the time.
Claims sample_claims() {
    Claims c;
    c.iat = 1'700'000'000;
    c.exp = 1'700'003'600;
    c.ns = "test";
    c.id = "user";
    return c;
}

TEST(TokenSign, EveryAlgorithmSignsAsItsHeaderSays) {
    for (const AlgCase& c : all_algs()) {
        SCOPED_TRACE(std::string(c.name));
        auto key = encoding_key(c.alg, c.pem.private_key);
        ASSERT_TRUE(key.has_value());
        auto token = encode(header_for(c.alg), sample_claims(), *key);
        ASSERT_TRUE(token.has_value()) << token.error().message();
        auto parts = parts_of(*token);
        ASSERT_EQ(parts.size(), 3u);
        // Comparing the exact text also fixes the member order, typ before alg, and the absence of
        // spaces.
        EXPECT_EQ(decode(parts[0]), R"({"typ":"JWT","alg":")" + std::string(c.name) + R"("})");
        EXPECT_EQ(decode(parts[1]), sample_claims().to_json());
        // The signature covers the two encoded parts with their dot, not the decoded JSON.
        // Checking with OpenSSL as well catches a mistake that encode and verify_signature might
        // share.
        EXPECT_TRUE(openssl_verifies(c, parts[0] + "." + parts[1], decode(parts[2])));

        auto verifying = decoding_key(c.alg, c.pem.public_key);
        ASSERT_TRUE(verifying.has_value());
        EXPECT_TRUE(verify_signature(*token, c.alg, *verifying).has_value());

        auto peeked = peek_claims(*token);
        ASSERT_TRUE(peeked.has_value());
        EXPECT_EQ(peeked->header, header_for(c.alg));
        EXPECT_EQ(peeked->claims, sample_claims());
    }
}

TEST(TokenSign, TamperedTokensAreRefused) {
    for (const AlgCase& c : all_algs()) {
        SCOPED_TRACE(std::string(c.name));
        auto token =
            encode(header_for(c.alg), sample_claims(), *encoding_key(c.alg, c.pem.private_key));
        ASSERT_TRUE(token.has_value());
        const auto key = *decoding_key(c.alg, c.pem.public_key);
        auto parts = parts_of(*token);
        Claims changed = sample_claims();
        changed.id = "root";
        std::string sig = decode(parts[2]);
        // One flipped bit leaves the length as it was, so the refusal has to come from the
        // signature check itself. In a 64-byte ES256 signature this is byte 32, the first byte of
        // s.
        sig[sig.size() / 2] ^= 1;
        // An HMAC algorithm that differs from the signing one in every case. It is tried below
        // with the public key text as the secret; for HS* that is the real secret, so only the
        // algorithm differs there.
        const Algorithm other = c.alg == Algorithm::Hs256 ? Algorithm::Hs512 : Algorithm::Hs256;
        // The first four keep three parts and spoil the content; the last two have two and four
        // parts. All must give the same kind of error.
        const std::string tampered[] = {
            parts[0] + "." + base64url_encode(changed.to_json()) + "." + parts[2],
            parts[0] + "." + parts[1] + "." + base64url_encode(sig),
            parts[0] + "." + parts[1] + ".",
            base64url_encode(header_for(other).to_json()) + "." + parts[1] + "." + parts[2],
            parts[0] + "." + parts[1],
            *token + ".",
        };
        for (const std::string& t : tampered) {
            auto r = verify_signature(t, c.alg, key);
            ASSERT_FALSE(r.has_value()) << t;
            EXPECT_TRUE(r.error().is(ErrorKind::InvalidAuth));
        }
        // The algorithm expected, not the one the header claims, decides.
        EXPECT_FALSE(verify_signature(*token, other, JwtKey::hmac(c.pem.public_key)).has_value());
    }
    // Another key of the same kind.
    auto token = encode(header_for(Algorithm::Hs256), sample_claims(), JwtKey::hmac("one"));
    EXPECT_FALSE(verify_signature(*token, Algorithm::Hs256, JwtKey::hmac("two")).has_value());
    // A second key on the same curve loads without error, so only the signature can cause the
    // refusal.
    const Pem other_ec = to_pem(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    auto es = encode(header_for(Algorithm::Es256), sample_claims(),
                     *encoding_key(Algorithm::Es256, ec_key("P-256").private_key));
    EXPECT_FALSE(verify_signature(*es, Algorithm::Es256,
                                  *decoding_key(Algorithm::Es256, other_ec.public_key))
                     .has_value());
}

TEST(TokenSign, KeysOfTheWrongKindAreRefused) {
    struct Case {
        Algorithm alg;
        std::string text;
    };
    const Case cases[] = {
        {Algorithm::Rs256, ec_key("P-256").private_key},
        {Algorithm::Ps256, ed_key().private_key},
        {Algorithm::Es256, rsa_key().private_key},
        {Algorithm::EdDSA, ec_key("P-256").private_key},
        {Algorithm::Rs256, "not a key"},
        {Algorithm::Rs256, ""},
        // A public key cannot sign.
        {Algorithm::Rs256, rsa_key().public_key},
        {Algorithm::EdDSA, ed_key().private_key.substr(0, 40)},
    };
    // Wrong family, unreadable text, empty text, a public key and a truncated key all give one
    // message, which does not tell the cause.
    for (const Case& c : cases) {
        auto key = encoding_key(c.alg, c.text);
        ASSERT_FALSE(key.has_value()) << c.text;
        EXPECT_EQ(key.error().message(), "There was a problem with authentication");
    }
    // The family is checked for verifying keys too, not just for signing keys.
    EXPECT_FALSE(decoding_key(Algorithm::Es256, rsa_key().public_key).has_value());
    // Any text is an HMAC secret.
    EXPECT_TRUE(encoding_key(Algorithm::Hs256, "").has_value());
}

TEST(TokenSign, EncodingFailuresAreTokenMakingFailed) {
    // An ES* algorithm fixes the curve; a key of the family on another curve cannot serve.
    auto p256 = *encoding_key(Algorithm::Es384, ec_key("P-256").private_key);
    auto hmac = JwtKey::hmac("k");
    // Both keys are valid in themselves, and the mismatch shows only when encode meets them with a
    // header. The pairs hold pointers, so the two keys must outlive the table.
    const std::pair<Header, const JwtKey*> cases[] = {
        {header_for(Algorithm::Es384), &p256},
        {header_for(Algorithm::Rs256), &hmac},
    };
    for (const auto& [header, key] : cases) {
        auto t = encode(header, sample_claims(), *key);
        ASSERT_FALSE(t.has_value());
        EXPECT_EQ(t.error().message(), "There was an error creating the token");
    }
}

TEST(TokenHeader, UserTokensAndMethods) {
    // The header of user tokens is fixed to HS512, so whoever verifies such a token has to expect
    // Hs512.
    EXPECT_EQ(USER_TOKEN_HEADER.to_json(), R"({"typ":"JWT","alg":"HS512"})");
    EXPECT_EQ(header_for(Algorithm::Es512).to_json(), R"({"typ":"JWT","alg":"ES512"})");
    EXPECT_EQ(header_for(Algorithm::EdDSA).to_json(), R"({"typ":"JWT","alg":"EdDSA"})");
}

// The third part is the same for any input and does not sign it. The cases that succeed therefore
// show that peek_claims does not verify signatures.
std::string token_of(std::string_view header, std::string_view payload) {
    return base64url_encode(header) + "." + base64url_encode(payload) + ".c2ln";
}

// The text with a set bit among the unused bits of its last digit.
std::string with_stray_bits(std::string text) {
    static constexpr std::string_view kDigits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // The digits stand in order of value, so setting bit 0 of the index picks the next odd digit.
    // The bit is unused only if the encoded byte count is not a multiple of three. The 10 bytes of
    // {"exp":10} end in Q, index 16 with four unused bits, which becomes R, index 17.
    text.back() = kDigits[kDigits.find(text.back()) | 1];
    return text;
}

TEST(TokenPeek, FormAndExpiryChecks) {
    const std::string hs = R"({"alg":"HS256","typ":"JWT"})";
    const std::string ok_payload = R"({"exp":1,"ID":"u"})";
    struct Case {
        std::string token;
        std::optional<ErrorKind> error;  // none: the peek succeeds
    };
    const std::string good = token_of(hs, ok_payload);
    // The kind of error tells the stage that failed. Bad form, encoding or header gives
    // InvalidAuth, and an absent, null or negative exp gives MissingTokenClaim. A payload that is
    // no object, or that names one claim twice as with "NS" and "ns", gives Serialization.
    const Case cases[] = {
        {good, std::nullopt},
        // An expiry in the past is no concern of the peek.
        {token_of(hs, R"({"exp":0})"), std::nullopt},
        {token_of(R"({"alg":"ES512"})", ok_payload), std::nullopt},
        {token_of(R"({"alg":"EdDSA","kid":"k1","cty":"x"})", ok_payload), std::nullopt},
        {token_of(R"({"alg":"none"})", ok_payload), ErrorKind::InvalidAuth},
        {token_of(R"({"alg":"hs256"})", ok_payload), ErrorKind::InvalidAuth},
        {token_of(R"({"typ":"JWT"})", ok_payload), ErrorKind::InvalidAuth},
        {token_of(R"({"alg":"HS256","typ":1})", ok_payload), ErrorKind::InvalidAuth},
        {token_of(R"({"alg":"HS256","typ":{"a":1}})", ok_payload), ErrorKind::InvalidAuth},
        {token_of(R"({"alg":["HS256"]})", ok_payload), ErrorKind::InvalidAuth},
        // Members the engine does not read may nest as deep as they like.
        {token_of(
             R"({"alg":"HS256","jwk":)" + std::string(5000, '[') + std::string(5000, ']') + "}",
             ok_payload),
         std::nullopt},
        {token_of("[]", ok_payload), ErrorKind::InvalidAuth},
        {token_of(hs, R"({"exp":-1})"), ErrorKind::MissingTokenClaim},
        {token_of(hs, R"({"ID":"u"})"), ErrorKind::MissingTokenClaim},
        {token_of(hs, R"({"exp":null})"), ErrorKind::MissingTokenClaim},
        {token_of(hs, R"({"exp":1,"NS":"a","ns":"b"})"), ErrorKind::Serialization},
        {token_of(hs, R"([1])"), ErrorKind::Serialization},
        {good.substr(0, good.rfind('.')), ErrorKind::InvalidAuth},
        {good + ".x", ErrorKind::InvalidAuth},
        {"", ErrorKind::InvalidAuth},
        // Padding and stray final bits are not base64url without padding.
        {base64url_encode(hs) + "." + base64url_encode(ok_payload) + "=.c2ln",
         ErrorKind::InvalidAuth},
        {base64url_encode(hs) + "." + with_stray_bits(base64url_encode(R"({"exp":10})")) + ".x",
         ErrorKind::InvalidAuth},
        {base64url_encode(hs) + ".e+J4cCI6MX0.x", ErrorKind::InvalidAuth},
    };
    for (const Case& c : cases) {
        auto r = peek_claims(c.token);
        if (!c.error) {
            // The streamed message is evaluated only if the expectation fails, which is when r
            // holds an error to read.
            EXPECT_TRUE(r.has_value()) << c.token << ": " << r.error().message();
            continue;
        }
        ASSERT_FALSE(r.has_value()) << c.token;
        EXPECT_EQ(r.error().kind(), *c.error) << c.token << ": " << r.error().dump();
    }
    // The kind alone does not say which claim is missing, so the text is checked once.
    EXPECT_EQ(peek_claims(token_of(hs, R"({"ID":"u"})")).error().message(),
              "Auth token is missing the 'exp' claim");
}

TEST(Base64Url, GeneratedBytesRoundTrip) {
    // The fixed seed gives the same bytes in each run. Lengths run from 0 to 36, which covers the
    // empty input and all three remainders of the three-byte groups.
    std::mt19937 rng(42);
    for (size_t n = 0; n < 200; ++n) {
        std::string bytes(n % 37, '\0');
        for (char& b : bytes) b = static_cast<char>(rng());
        const std::string text = base64url_encode(bytes);
        EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
        EXPECT_EQ(base64url_decode(text), bytes);
    }
    // The bits 11111011 11111111 split into 62, 63 and, after two zero bits are added, 60. These
    // are the digits "-", "_" and "8", so both characters special to base64url occur.
    EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
    // A lone "A" carries six bits, too few for a byte. "AF" and "AAB" have bits set beyond the
    // last whole byte. The others contain padding, digits of the standard alphabet or a space.
    for (std::string_view bad : {"A", "AB=", "AB+", "AB/", "AF", "AAB", "AA A"})
        EXPECT_FALSE(base64url_decode(bad).has_value()) << bad;
}

TEST(Expiration, Limits) {
    // The half second makes the rounding visible: adding 0.499999999 s stays within the second,
    // while adding 0.5 s reaches the next one.
    const sql::Datetime now = *sql::Datetime::from_timestamp(1'700'000'000, 500'000'000);
    struct Case {
        std::optional<sql::Duration> duration;
        // Success holds an optional, as no duration means no expiry; a failure holds the kind of
        // error.
        std::variant<std::optional<int64_t>, ErrorKind> expected;
    };
    // The longest duration accepted is the largest int64 count of milliseconds,
    // 9'223'372'036'854'775.807 s. At that limit the duration is valid but the resulting time is
    // not, so the error is AccessInvalidExpiration. One nanosecond more makes the duration itself
    // invalid.
    const Case cases[] = {
        {std::nullopt, std::optional<int64_t>{}},
        {sql::Duration{3600, 0}, std::optional<int64_t>{1'700'003'600}},
        // Rounded down to the whole second.
        {sql::Duration{0, 499'999'999}, std::optional<int64_t>{1'700'000'000}},
        {sql::Duration{0, 500'000'000}, std::optional<int64_t>{1'700'000'001}},
        {sql::Duration{9'223'372'036'854'775, 807'000'000}, ErrorKind::AccessInvalidExpiration},
        {sql::Duration{9'223'372'036'854'775, 807'000'001}, ErrorKind::AccessInvalidDuration},
        {sql::Duration{9'223'372'036'854'776, 0}, ErrorKind::AccessInvalidDuration},
        {sql::Duration::max(), ErrorKind::AccessInvalidDuration},
    };
    for (const Case& c : cases) {
        auto r = expiration_at(now, c.duration);
        if (const auto* kind = std::get_if<ErrorKind>(&c.expected)) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().kind(), *kind);
        } else {
            ASSERT_TRUE(r.has_value()) << r.error().message();
            EXPECT_EQ(*r, std::get<std::optional<int64_t>>(c.expected));
        }
    }
    // Near the calendar's end a short duration already leaves it.
    auto late = expiration_at(sql::Datetime::max(), sql::Duration{1, 0});
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().message(), "This access method results in an invalid expiration");
    EXPECT_EQ(expiration(sql::Duration{9'223'372'036'854'776, 0}).error().message(),
              "This access method has an invalid duration");
}

TEST(IssueClaims, RegisteredClaims) {
    auto c = base_claims(sql::Duration{3600, 0});
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->iss, "NimbralDB");
    // The assertion must stop the test here, because the lines below dereference all three
    // optionals.
    ASSERT_TRUE(c->iat && c->nbf && c->exp);
    // Each reads the clock; a second boundary may fall between the reads.
    EXPECT_TRUE(*c->nbf == *c->iat || *c->nbf == *c->iat + 1);
    // The expiry is compared with nbf rather than iat, so only one second boundary has to be
    // allowed for.
    EXPECT_TRUE(*c->exp == *c->nbf + 3600 || *c->exp == *c->nbf + 3601);
    // The id has the form of a random UUID: 36 characters, with the version digit 4 at index 14
    // and the variant digit, one of 8, 9, a or b, at index 19.
    ASSERT_EQ(c->jti->size(), 36u);
    EXPECT_EQ((*c->jti)[14], '4');
    EXPECT_NE(std::string("89ab").find((*c->jti)[19]), std::string::npos);
    // A second call with the same duration must give another id.
    EXPECT_NE(base_claims(sql::Duration{3600, 0})->jti, c->jti);
    // Without a duration the claim is absent, not zero.
    EXPECT_FALSE(base_claims(std::nullopt)->exp.has_value());
    EXPECT_TRUE(base_claims(sql::Duration::max()).error().is(ErrorKind::AccessInvalidDuration));
    // Nothing the engine does not set.
    EXPECT_FALSE(c->sub || c->aud || !c->custom_claims.empty());
}

TEST(IssueClaims, IdentityClaimsByKind) {
    using L = sql::Level;
    struct Case {
        sql::Level level;
        std::optional<std::string> ns, db;
    };
    // The level decides which claims appear: root sets neither, a namespace sets ns alone, and a
    // database sets both.
    const Case users[] = {
        {L{L::Root{}}, std::nullopt, std::nullopt},
        {L{L::Namespace{"n"}}, "n", std::nullopt},
        {L{L::Database{"n", "d"}}, "n", "d"},
    };
    for (const Case& u : users) {
        auto c = user_claims(u.level, "tobie", std::nullopt);
        ASSERT_TRUE(c.has_value());
        EXPECT_EQ(c->ns, u.ns);
        EXPECT_EQ(c->db, u.db);
        EXPECT_EQ(c->id, "tobie");
        EXPECT_FALSE(c->ac || c->roles);
    }
    // A user without a level has nowhere to sign in, so this is an error rather than claims with
    // empty fields.
    EXPECT_FALSE(user_claims(L{L::No{}}, "x", std::nullopt).has_value());

    auto rec = record_claims("n", "d", "account", sql::Thing{"user", sql::Id::string("a-b")},
                             sql::Duration{60, 0});
    ASSERT_TRUE(rec.has_value());
    EXPECT_EQ(rec->ns, "n");
    EXPECT_EQ(rec->db, "d");
    EXPECT_EQ(rec->ac, "account");
    // The key contains a hyphen and is therefore quoted with backticks, which keeps the claim
    // readable as a record id.
    EXPECT_EQ(rec->id, "user:`a-b`");
    EXPECT_FALSE(rec->roles.has_value());

    const std::vector<std::string> roles = {"Viewer", "odd role"};
    auto user = grant_claims("n", std::nullopt, "api", sql::Subject{sql::Subject::User{"bob"}},
                             roles, std::nullopt);
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->id, "bob");
    // Role names are quoted one by one and only where needed: Viewer stays plain, while the name
    // with a space gets backticks.
    EXPECT_EQ(user->roles, (std::vector<std::string>{"Viewer", "`odd role`"}));
    EXPECT_FALSE(user->db.has_value());
    // The same roles are passed for a record subject but must not appear in its claims; only a
    // user subject carries them.
    auto record = grant_claims(
        "n", "d", "api", sql::Subject{sql::Subject::Record{sql::Thing{"t", sql::Id::number(1)}}},
        roles, std::nullopt);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->id, "t:1");
    EXPECT_FALSE(record->roles.has_value());
}

TEST(IssueClaims, UserTokenSignedWithTheUsersCode) {
    // The result is dereferenced unchecked, which relies on a one-hour duration at database level
    // being valid.
    auto c = *user_claims(sql::Level{sql::Level::Database{"n", "d"}}, "u", sql::Duration{3600, 0});
    auto token = encode(USER_TOKEN_HEADER, c, JwtKey::hmac("the user's code"));
    ASSERT_TRUE(token.has_value());
    EXPECT_TRUE(
        verify_signature(*token, Algorithm::Hs512, JwtKey::hmac("the user's code")).has_value());
    auto peeked = peek_claims(*token);
    ASSERT_TRUE(peeked.has_value());
    // Equality of the whole claims covers the generated id and the three times, so none may be
    // altered by the JSON round trip.
    EXPECT_EQ(peeked->claims, c);
}

}  // namespace
}  // namespace engine::iam::token
