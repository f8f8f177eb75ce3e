/*
 * Makes and checks three-part signed tokens with OpenSSL. Encoding joins the base64url header and
 * claims with a dot, signs exactly that text and appends the signature; verification splits the
 * token, compares its header with the algorithm the caller expects and checks the same bytes.
 * Peeking reads header and claims without looking at the signature, so a caller must verify before
 * relying on them. The algorithm's family decides whether a key is a plain secret or an OpenSSL
 * key, and every signing and checking step branches on it. OpenSSL's per-thread error queue is
 * shared state and is emptied after use.
 */
#include "engine/iam/token.hpp"

#include <array>
#include <climits>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <nlohmann/json.hpp>

#include "engine/sql/syntax/statements/define_access.hpp"

namespace engine::iam::token {

using sql::Algorithm;

namespace {

struct AlgInfo {
    Algorithm alg;
    std::string_view name;
};

// Read in both directions, by exact and case-sensitive name: "HS256" is found, "hs256" is not. A
// new algorithm needs a row here and a look at the switches below, whose defaults would otherwise
// classify it.
constexpr std::array<AlgInfo, 13> kAlgs = {{{Algorithm::EdDSA, "EdDSA"},
                                            {Algorithm::Es256, "ES256"},
                                            {Algorithm::Es384, "ES384"},
                                            {Algorithm::Es512, "ES512"},
                                            {Algorithm::Hs256, "HS256"},
                                            {Algorithm::Hs384, "HS384"},
                                            {Algorithm::Hs512, "HS512"},
                                            {Algorithm::Ps256, "PS256"},
                                            {Algorithm::Ps384, "PS384"},
                                            {Algorithm::Ps512, "PS512"},
                                            {Algorithm::Rs256, "RS256"},
                                            {Algorithm::Rs384, "RS384"},
                                            {Algorithm::Rs512, "RS512"}}};

KeyFamily family_of(Algorithm alg) {
    switch (alg) {
        case Algorithm::EdDSA:
            return KeyFamily::Ed;
        case Algorithm::Es256:
        case Algorithm::Es384:
        case Algorithm::Es512:
            return KeyFamily::Ec;
        case Algorithm::Hs256:
        case Algorithm::Hs384:
        case Algorithm::Hs512:
            return KeyFamily::Hmac;
        // The PS* and RS* algorithms land here, and so would any new one without a case of its
        // own.
        default:
            return KeyFamily::Rsa;
    }
}

const EVP_MD* digest_of(Algorithm alg) {
    switch (alg) {
        case Algorithm::Es256:
        case Algorithm::Hs256:
        case Algorithm::Ps256:
        case Algorithm::Rs256:
            return EVP_sha256();
        case Algorithm::Es384:
        case Algorithm::Hs384:
        case Algorithm::Ps384:
        case Algorithm::Rs384:
            return EVP_sha384();
        case Algorithm::Es512:
        case Algorithm::Hs512:
        case Algorithm::Ps512:
        case Algorithm::Rs512:
            return EVP_sha512();
        case Algorithm::EdDSA:
            // Ed25519 does its own hashing, and OpenSSL requires a null digest for it; naming one
            // makes the init calls fail.
            return nullptr;
    }
    return nullptr;
}

// Bytes of each of r and s in an ES* signature; the key's curve must match.
int ec_part_size(Algorithm alg) {
    switch (alg) {
        case Algorithm::Es256:
            return 32;
        case Algorithm::Es384:
            return 48;
        default:
            // ES512 uses a 521-bit curve, so a part takes (521 + 7) / 8 = 66 bytes, not the 64 its
            // name suggests.
            return 66;
    }
}

bool is_pss(Algorithm alg) {
    return alg == Algorithm::Ps256 || alg == Algorithm::Ps384 || alg == Algorithm::Ps512;
}

// A key text must never make OpenSSL ask for a passphrase on the terminal.
int no_passphrase(char*, int, int, void*) {
    return -1;
}

using PemReader = EVP_PKEY* (*)(BIO*, EVP_PKEY**, pem_password_cb*, void*);

// Reads a private or a public key, depending on the `read` function passed in, and gives null on
// every failure. The BIO only views `text`, so it is freed before the function returns.
std::shared_ptr<EVP_PKEY> read_pem(std::string_view text, PemReader read) {
    // The BIO takes its length as an int; a longer text would be cut or turn negative in the cast.
    if (text.size() > static_cast<size_t>(INT_MAX)) return nullptr;
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (bio == nullptr) return nullptr;
    EVP_PKEY* key = read(bio, nullptr, no_passphrase, nullptr);
    BIO_free(bio);
    // Failures leave entries in the thread's OpenSSL error queue; they are not ours to keep.
    ERR_clear_error();
    if (key == nullptr) return nullptr;
    // The deleter frees the key when the last copy of the pointer goes, so key objects can be
    // copied cheaply.
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

// Matches the type found in the PEM against the algorithm's family, so an RSA key offered for
// ES256 is refused when it is read. The size of an EC key is left to `curve_fits`. A key
// restricted to PSS passes here for RS* too, but OpenSSL then refuses the padding in
// `set_rsa_padding`.
bool suits(const EVP_PKEY* key, KeyFamily family) {
    switch (EVP_PKEY_get_base_id(key)) {
        case EVP_PKEY_ED25519:
            return family == KeyFamily::Ed;
        case EVP_PKEY_EC:
            return family == KeyFamily::Ec;
        case EVP_PKEY_RSA:
        case EVP_PKEY_RSA_PSS:
            return family == KeyFamily::Rsa;
        default:
            return false;
    }
}

std::optional<std::string> hmac_sign(Algorithm alg, std::string_view secret,
                                     std::string_view input) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // An empty view may hold a null pointer, and OpenSSL's HMAC calls can give a null key a
    // meaning of its own. An empty secret is therefore passed as a real address with length 0.
    static const unsigned char kEmpty = 0;
    const void* key = secret.empty() ? static_cast<const void*>(&kEmpty) : secret.data();
    if (secret.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
    if (HMAC(digest_of(alg), key, static_cast<int>(secret.size()),
             reinterpret_cast<const unsigned char*>(input.data()), input.size(), out,
             &len) == nullptr)
        return std::nullopt;
    // The length is that of the digest: 32 bytes for HS256, 64 for HS512.
    return std::string(reinterpret_cast<const char*>(out), len);
}

// ECDSA gives DER; JWS wants r and s as fixed-width big-endian numbers.
std::optional<std::string> ec_der_to_raw(const std::string& der, int part) {
    // d2i moves this pointer past what it read, so it must be a separate variable.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    if (sig == nullptr) return std::nullopt;
    std::string raw(static_cast<size_t>(part) * 2, '\0');
    auto* out = reinterpret_cast<unsigned char*>(raw.data());
    // The padded form writes leading zeros, so with ES256 an r that needs 31 bytes still fills 32
    // and s starts at byte 32. It returns -1 when a number does not fit. Both numbers still belong
    // to `sig`, which must not be freed before this.
    bool ok = BN_bn2binpad(ECDSA_SIG_get0_r(sig), out, part) == part &&
              BN_bn2binpad(ECDSA_SIG_get0_s(sig), out + part, part) == part;
    ECDSA_SIG_free(sig);
    if (!ok) return std::nullopt;
    return raw;
}

// An ES* signature has a fixed width; a key on another curve would make one no verifier reads.
bool curve_fits(Algorithm alg, EVP_PKEY* key) {
    // Rounds the key's bits up to bytes: a 384-bit key gives 48 and fails ES256, which needs 32.
    // Other families pass without a check.
    return family_of(alg) != KeyFamily::Ec || (EVP_PKEY_get_bits(key) + 7) / 8 == ec_part_size(alg);
}

using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
MdCtx new_md_ctx() {
    return MdCtx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
}

// Signing and verifying both call this, so the two sides agree on padding. For PS* the salt is as
// long as the digest, 32 bytes for PS256, as JWS demands. Families other than RSA have nothing to
// set and succeed, which lets callers skip the test.
bool set_rsa_padding(Algorithm alg, EVP_PKEY_CTX* pctx) {
    if (family_of(alg) != KeyFamily::Rsa) return true;
    if (!is_pss(alg)) return EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1;
    return EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
           EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1;
}

std::optional<std::string> pkey_sign(Algorithm alg, EVP_PKEY* key, std::string_view input) {
    if (!curve_fits(alg, key)) return std::nullopt;
    auto ctx = new_md_ctx();
    if (!ctx) return std::nullopt;
    // Set by the init call and owned by `ctx`; it must not be freed separately.
    EVP_PKEY_CTX* pctx = nullptr;
    if (EVP_DigestSignInit(ctx.get(), &pctx, digest_of(alg), nullptr, key) != 1)
        return std::nullopt;
    if (!set_rsa_padding(alg, pctx)) return std::nullopt;
    const auto* data = reinterpret_cast<const unsigned char*>(input.data());
    size_t len = 0;
    // The first call, without a buffer, only asks for the largest possible length. The one-shot
    // form is used because Ed25519 does not support feeding data in pieces.
    if (EVP_DigestSign(ctx.get(), nullptr, &len, data, input.size()) != 1) return std::nullopt;
    std::string sig(len, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, data,
                       input.size()) != 1)
        return std::nullopt;
    // A DER signature varies in length and may be shorter than the first call allowed for; `len`
    // now holds the true size.
    sig.resize(len);
    if (family_of(alg) == KeyFamily::Ec) return ec_der_to_raw(sig, ec_part_size(alg));
    return sig;
}

// The single way in for signing: HMAC uses `secret` and ignores `key`, the other families do the
// reverse and fail on a null key. Clearing the queue keeps a failure here from showing up in a
// later, unrelated OpenSSL call.
std::optional<std::string> sign(Algorithm alg, std::string_view secret, EVP_PKEY* key,
                                std::string_view input) {
    if (family_of(alg) != KeyFamily::Hmac && key == nullptr) return std::nullopt;
    auto sig = family_of(alg) == KeyFamily::Hmac ? hmac_sign(alg, secret, input)
                                                 : pkey_sign(alg, key, input);
    ERR_clear_error();
    return sig;
}

constexpr std::string_view kB64Url =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The inverse of `kB64Url`. Padding "=" and the "+" and "/" of ordinary base64 give -1, so the
// decoder refuses them.
int b64url_digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

// An absent or null member is simply no value; a member of another type clears `ok`. Since `ok` is
// not set back to true, one flag can cover several calls.
std::optional<std::string> optional_text(const nlohmann::json& header, const char* name, bool& ok) {
    auto it = header.find(name);
    if (it == header.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        ok = false;
        return std::nullopt;
    }
    return it->get<std::string>();
}

std::optional<Header> read_header(std::string_view text) {
    // Only scalar members are read; nested ones are skipped unbuilt, however deep, and one of
    // the texts read below given as an array or object makes the header unreadable.
    std::string key;
    bool nested_text = false;
    // The parser reports the outer object's keys at depth 1, and a nested object or array under
    // such a key starts at depth 1 as well, so `key` then holds its name. With
    // {"alg":"HS256","x":{}} the value of x is dropped and the header still reads; with
    // {"kid":[1]} `nested_text` is set. Returning false discards the value.
    auto scalars_only = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& v) {
        using E = nlohmann::json::parse_event_t;
        if (event == E::key && depth == 1) key = v.get<std::string>();
        if (depth == 0 || (event != E::object_start && event != E::array_start)) return true;
        if (depth == 1 && (key == "alg" || key == "typ" || key == "kid")) nested_text = true;
        return false;
    };
    // The last argument turns exceptions off: malformed text gives a discarded value, which the
    // `is_object` test below rejects.
    nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), scalars_only, false);
    if (nested_text) return std::nullopt;
    if (!j.is_object()) return std::nullopt;
    auto alg = j.find("alg");
    if (alg == j.end() || !alg->is_string()) return std::nullopt;
    auto a = alg_from_name(alg->get_ref<const std::string&>());
    // A name outside `kAlgs`, such as "none", ends here.
    if (!a) return std::nullopt;
    bool ok = true;
    Header h{*a, optional_text(j, "typ", ok), optional_text(j, "kid", ok)};
    if (!ok) return std::nullopt;
    return h;
}

// The views point into the token text, which must outlive them.
struct TokenParts {
    std::string_view header;
    std::string_view payload;
    std::string_view signature;
    size_t signed_size;  // header "." payload
};

// Exactly three parts separated by ".".
std::optional<TokenParts> split(std::string_view token) {
    // For "a.b.c" the dots are at 1 and 3, so the signed size is 3 and covers "a.b". Empty parts
    // are accepted here and left to the later steps.
    size_t first = token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    size_t second = token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
        return std::nullopt;
    return TokenParts{token.substr(0, first), token.substr(first + 1, second - first - 1),
                      token.substr(second + 1), second};
}

bool hmac_matches(Algorithm alg, std::string_view secret, std::string_view input,
                  const std::string& sig) {
    auto expected = hmac_sign(alg, secret, input);
    // The sizes are compared first because the memory compare reads `sig.size()` bytes from both.
    // CRYPTO_memcmp takes the same time wherever the first difference lies.
    return expected && expected->size() == sig.size() &&
           CRYPTO_memcmp(expected->data(), sig.data(), sig.size()) == 0;
}

std::optional<std::string> ec_raw_to_der(const std::string& raw, int part) {
    // The exact width is required, so 64 bytes for ES256; a DER signature put straight into a
    // token normally fails here.
    if (raw.size() != static_cast<size_t>(part) * 2) return std::nullopt;
    const auto* in = reinterpret_cast<const unsigned char*>(raw.data());
    BIGNUM* r = BN_bin2bn(in, part, nullptr);
    BIGNUM* s = BN_bin2bn(in + part, part, nullptr);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // On success set0 takes over r and s, and freeing `sig` frees them too. On failure they are
    // still ours, hence the separate frees, which accept null.
    if (r == nullptr || s == nullptr || sig == nullptr || ECDSA_SIG_set0(sig, r, s) != 1) {
        BN_free(r);
        BN_free(s);
        ECDSA_SIG_free(sig);
        return std::nullopt;
    }
    // A null pointer makes i2d allocate the buffer, which must go back through OPENSSL_free once
    // copied.
    unsigned char* der = nullptr;
    int len = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    if (len <= 0) return std::nullopt;
    std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(len));
    OPENSSL_free(der);
    return out;
}

// The mirror of `pkey_sign`: ES* signatures go from fixed width back to DER, the form OpenSSL
// checks, and other families are checked as they came. EVP_DigestVerify gives 0 for a mismatch and
// may give a negative number for an error, so only 1 counts as a match.
bool pkey_verify(Algorithm alg, EVP_PKEY* key, std::string_view input, const std::string& sig) {
    if (!curve_fits(alg, key)) return false;
    std::string der;
    if (family_of(alg) == KeyFamily::Ec) {
        auto d = ec_raw_to_der(sig, ec_part_size(alg));
        if (!d) return false;
        der = std::move(*d);
    }
    const std::string& checked = family_of(alg) == KeyFamily::Ec ? der : sig;
    auto ctx = new_md_ctx();
    if (!ctx) return false;
    EVP_PKEY_CTX* pctx = nullptr;
    if (EVP_DigestVerifyInit(ctx.get(), &pctx, digest_of(alg), nullptr, key) != 1) return false;
    if (!set_rsa_padding(alg, pctx)) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(checked.data()),
                            checked.size(), reinterpret_cast<const unsigned char*>(input.data()),
                            input.size()) == 1;
}

}  // namespace

std::string_view alg_name(Algorithm alg) {
    for (const AlgInfo& a : kAlgs) {
        if (a.alg == alg) return a.name;
    }
    return "";
}

std::optional<Algorithm> alg_from_name(std::string_view name) {
    for (const AlgInfo& a : kAlgs) {
        if (a.name == name) return a.alg;
    }
    return std::nullopt;
}

std::string Header::to_json() const {
    // The ordered type keeps members as inserted, so `header_for(Hs512)` gives
    // {"typ":"JWT","alg":"HS512"}.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    if (typ) j["typ"] = *typ;
    j["alg"] = alg_name(alg);
    if (kid) j["kid"] = *kid;
    // Compact output; invalid UTF-8 in `typ` or `kid` becomes the replacement character instead of
    // throwing.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Header header_for(Algorithm alg) {
    return Header{alg, "JWT", std::nullopt};
}

// Built during start-up, so initialisers of globals in other source files must not depend on it.
const Header USER_TOKEN_HEADER = header_for(Algorithm::Hs512);

// Shared by the copies of a key and wiped when the last one goes. OPENSSL_cleanse is used because
// a plain memset before freeing may be optimised away.
struct JwtKey::Secret {
    std::string bytes;
    ~Secret() {
        if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

JwtKey JwtKey::hmac(std::string_view secret) {
    // Declaring a destructor leaves `Secret` without an implicit move, so the temporary is copied,
    // and each copy wipes its own bytes.
    return JwtKey(KeyFamily::Hmac, std::make_shared<const Secret>(Secret{std::string(secret)}),
                  nullptr);
}

Result<JwtKey> JwtKey::read(Algorithm alg, std::string_view key, bool private_key) {
    KeyFamily family = family_of(alg);
    // An HMAC secret is taken as raw bytes, and the same key both signs and verifies, so
    // `private_key` plays no part.
    if (family == KeyFamily::Hmac) return JwtKey::hmac(key);
    auto pkey = read_pem(key, private_key ? PEM_read_bio_PrivateKey : PEM_read_bio_PUBKEY);
    if (!pkey || !suits(pkey.get(), family)) return Error(ErrorKind::InvalidAuth);
    return JwtKey(family, nullptr, std::move(pkey));
}

Result<EncodingKey> encoding_key(Algorithm alg, std::string_view key) {
    return JwtKey::read(alg, key, true);
}

Result<DecodingKey> decoding_key(Algorithm alg, std::string_view key) {
    return JwtKey::read(alg, key, false);
}

Result<std::string> encode(const Header& header, const Claims& claims, const EncodingKey& key) {
    // Checked before any work, since the header's algorithm picks the signing path and the key
    // must hold the matching member.
    if (key.family() != family_of(header.alg)) return Error(ErrorKind::TokenMakingFailed);
    std::string token = base64url_encode(header.to_json());
    token += '.';
    token += base64url_encode(claims.to_json());
    // At this point `token` is header, dot and claims in encoded form; that text is signed, not
    // the JSON behind it.
    auto sig = sign(header.alg, key.secret_ ? key.secret_->bytes : std::string_view(),
                    key.pkey_.get(), token);
    if (!sig) return Error(ErrorKind::TokenMakingFailed);
    token += '.';
    token += base64url_encode(*sig);
    return token;
}

// The algorithm comes from the caller, and a token whose header names another one is refused, so a
// token cannot choose how it is checked. Each failure gives the same `InvalidAuth`. The claims are
// not read here, so an expired token can still pass.
Status verify_signature(std::string_view token, Algorithm alg, const DecodingKey& key) {
    const auto parts = split(token);
    if (!parts || key.family() != family_of(alg)) return Error(ErrorKind::InvalidAuth);
    auto header_text = base64url_decode(parts->header);
    auto sig = base64url_decode(parts->signature);
    if (!header_text || !sig) return Error(ErrorKind::InvalidAuth);
    auto header = read_header(*header_text);
    if (!header || header->alg != alg) return Error(ErrorKind::InvalidAuth);
    // The bytes are taken as received; encoding the header and claims again could change spacing
    // or member order and break the match.
    const std::string_view input = token.substr(0, parts->signed_size);
    // A moved-from key holds nothing and verifies nothing.
    bool ok = family_of(alg) == KeyFamily::Hmac
                  ? key.secret_ && hmac_matches(alg, key.secret_->bytes, input, *sig)
                  : key.pkey_ && pkey_verify(alg, key.pkey_.get(), input, *sig);
    ERR_clear_error();
    if (!ok) return Error(ErrorKind::InvalidAuth);
    return {};
}

// Helps a caller find out which key a token needs before it can be verified. The signature is
// split off but neither decoded nor checked. An `exp` of 0 passes, because only its presence and
// sign are tested, not whether that time is over.
Result<PeekedToken> peek_claims(std::string_view token) {
    const auto parts = split(token);
    if (!parts) return Error(ErrorKind::InvalidAuth);
    auto header_text = base64url_decode(parts->header);
    if (!header_text) return Error(ErrorKind::InvalidAuth);
    auto header = read_header(*header_text);
    if (!header) return Error(ErrorKind::InvalidAuth);
    auto payload = base64url_decode(parts->payload);
    if (!payload) return Error(ErrorKind::InvalidAuth);
    Claims claims = QVR_TRY(Claims::from_json(*payload));
    // Every token must carry an expiry that reads as an unsigned number of seconds.
    if (!claims.exp || *claims.exp < 0) return Error::make(ErrorKind::MissingTokenClaim, "exp");
    return PeekedToken{std::move(*header), std::move(claims)};
}

std::string base64url_encode(std::string_view bytes) {
    std::string out;
    // The exact unpadded length: 1 byte gives 2 digits, 2 give 3 and 3 give 4.
    out.reserve((bytes.size() * 4 + 2) / 3);
    size_t i = 0;
    // Going through unsigned char matters where char is signed: a byte of 0x80 or more would
    // otherwise spread ones over its neighbours in `n`.
    auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += kB64Url[(n >> 18) & 63];
        out += kB64Url[(n >> 12) & 63];
        out += kB64Url[(n >> 6) & 63];
        out += kB64Url[n & 63];
    }
    size_t rest = bytes.size() - i;
    // One byte left makes two digits, the last filled up with zero bits: "M" is 01001101, which
    // splits into 010011 and 010000 and gives "TQ". Two bytes left make three digits in the same
    // way.
    if (rest == 1) {
        uint32_t n = at(i) << 16;
        out += kB64Url[(n >> 18) & 63];
        out += kB64Url[(n >> 12) & 63];
    } else if (rest == 2) {
        uint32_t n = (at(i) << 16) | (at(i + 1) << 8);
        out += kB64Url[(n >> 18) & 63];
        out += kB64Url[(n >> 12) & 63];
        out += kB64Url[(n >> 6) & 63];
    }
    return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
    // One digit beyond a multiple of four carries 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    // `bits` counts the low bits of `acc` not yet written out and stays at 12 or below; older bits
    // shift out of the unsigned value harmlessly. "TQ" gives 12 bits, one byte "M" and 4 zero bits
    // left over. "TR" would give the same byte but leaves 0001 and is refused, so a byte string
    // has just one accepted spelling.
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int d = b64url_digit(c);
        if (d < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<uint32_t>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // The bits left over after the last whole byte must be zero.
    if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace engine::iam::token
