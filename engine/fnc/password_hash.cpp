/*
 * Makes and checks password hashes with Argon2, bcrypt, PBKDF2 and scrypt, and gives memory
 * estimates for such runs. A check parses the stored text, refuses costs above fixed bounds before
 * any hashing starts, recomputes the output from the stored salt and parameters, and compares the
 * bytes. Text that does not parse or falls outside the bounds makes a check answer false, not fail
 * with an error. Argon2, PBKDF2 and scrypt share one parser for the PHC form, while bcrypt has its
 * own fixed layout and alphabet. The Argon2 and scrypt estimates for a stored hash reuse the
 * parsing of the checks, so both accept the same strings.
 */
#include "engine/fnc/password_hash.hpp"

#include <new>

#include <argon2.h>
#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/fnc/args.hpp"
#include "engine/fnc/builtins_more.hpp"
#include "engine/sql/value/uuid.hpp"
#include "engine/syn/password_hash.hpp"

namespace engine::fnc::crypto {

namespace {

using Buf = std::vector<uint8_t>;

constexpr size_t kSaltLen = 16;
constexpr size_t kOutLen = 32;
// Stored outputs outside this range are not ours to check.
constexpr size_t kMinOut = 10;
constexpr size_t kMaxOut = 64;

// Drawn anew on each call, so hashing the same password twice gives different texts.
std::array<uint8_t, kSaltLen> fresh_salt() {
    std::array<uint8_t, kSaltLen> salt{};
    sql::fill_random(salt.data(), salt.size());
    return salt;
}

// The unpadded standard base-64 of the PHC form; decoding is strict (one text per byte string).
std::string b64(const uint8_t* p, size_t n) {
    Result<sql::Value> v = encoding::base64_encode(sql::Bytes{Buf(p, p + n)});
    return std::move(*v->get_if<sql::Strand>());
}
std::optional<Buf> unb64(std::string_view text) {
    Result<sql::Value> v = encoding::base64_decode(std::string(text));
    if (!v) return std::nullopt;
    return std::move(v->get_if<sql::Bytes>()->data);
}

// CRYPTO_memcmp takes a time that does not depend on where the bytes differ. It reads the same
// count from both sides, so the sizes must be compared first.
bool same_bytes(const Buf& a, const Buf& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// An empty text fails, and parse_phc relies on that to refuse empty ids, names, values, salts and
// outputs.
bool all_of_chars(std::string_view s, bool (*ok)(char)) {
    for (char c : s)
        if (!ok(c)) return false;
    return !s.empty();
}
bool is_lower_digit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
bool is_name_char(char c) {
    return is_lower_digit(c) || c == '-';
}
// Leaves out '=', ',' and '$', the separators of the PHC form, so a value can never run over into
// the next item or field.
bool is_value_char(char c) {
    return is_lower_digit(c) || (c >= 'A' && c <= 'Z') || c == '/' || c == '+' || c == '.' ||
           c == '-';
}

// At most 19 digits are taken, because the largest such number, 9999999999999999999, is still
// below 2^64 and the sum cannot overflow. Signs and spaces are refused; leading zeros are
// accepted.
std::optional<uint64_t> decimal(std::string_view s) {
    if (s.empty() || s.size() > 19) return std::nullopt;
    uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
}

// "$id[$v=N][$name=value,...][$salt[$output]]", each field non-empty.
struct Phc {
    // The views point into the text given to parse_phc, which must outlive this object.
    std::string_view id;
    std::optional<std::string_view> version;
    std::vector<std::pair<std::string_view, std::string_view>> params;
    std::optional<std::string_view> salt;
    std::optional<std::string_view> output;

    std::optional<std::string_view> param(std::string_view name) const {
        for (const auto& [n, v] : params)
            if (n == name) return v;
        return std::nullopt;
    }
    // Whether every parameter is one of `names`.
    bool only(std::initializer_list<std::string_view> names) const {
        // An empty parameter list passes, so a caller that needs a parameter has to test for it
        // separately.
        for (const auto& p : params)
            if (std::find(names.begin(), names.end(), p.first) == names.end()) return false;
        return true;
    }
};

std::optional<Phc> parse_phc(std::string_view s) {
    if (!s.starts_with('$')) return std::nullopt;
    std::vector<std::string_view> fields;
    for (size_t at = 1;;) {
        const size_t end = s.find('$', at);
        // A text such as "$scrypt$ln=17,r=8,p=1$salt$out" splits into four fields. A trailing '$'
        // adds an empty last field, which the character checks below refuse.
        fields.push_back(s.substr(at, end == std::string_view::npos ? end : end - at));
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    Phc phc;
    size_t i = 0;
    // The loop above pushes at least one field, so index 0 exists; for the text "$" it is empty
    // and fails the next test.
    phc.id = fields[i++];
    if (phc.id.size() > 32 || !all_of_chars(phc.id, is_name_char)) return std::nullopt;
    // The optional fields are recognised by their content in a fixed order, and i moves on only
    // when one is taken.
    if (i < fields.size() && fields[i].starts_with("v=")) {
        phc.version = fields[i++].substr(2);
        if (!decimal(*phc.version)) return std::nullopt;
    }
    // Salt and output cannot contain '=', so its presence alone tells a parameter list from a
    // salt.
    if (i < fields.size() && fields[i].find('=') != std::string_view::npos) {
        std::string_view list = fields[i++];
        for (;;) {
            const size_t comma = list.find(',');
            // Without a comma the count is npos and the item is the rest of the list. After a
            // trailing comma, as in "r=8,", the next item is empty, has no '=' and makes the whole
            // text invalid.
            const std::string_view item = list.substr(0, comma);
            const size_t eq = item.find('=');
            if (eq == std::string_view::npos) return std::nullopt;
            const std::string_view name = item.substr(0, eq), value = item.substr(eq + 1);
            // The lookup of the name among the parameters read so far refuses duplicates, so
            // param() never has to choose between two values. Splitting at the first '=' leaves
            // any second one in the value, where it is refused.
            if (name.size() > 32 || !all_of_chars(name, is_name_char) ||
                !all_of_chars(value, is_value_char) || phc.param(name))
                return std::nullopt;
            phc.params.emplace_back(name, value);
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
    }
    if (i < fields.size()) {
        if (!all_of_chars(fields[i], is_value_char)) return std::nullopt;
        phc.salt = fields[i++];
    }
    if (i < fields.size()) {
        if (!all_of_chars(fields[i], is_value_char)) return std::nullopt;
        phc.output = fields[i++];
    }
    // Fields left over mean too many of them or a wrong order, such as a parameter list after the
    // salt.
    if (i != fields.size()) return std::nullopt;
    return phc;
}

// A parameter read as a decimal no larger than `max`; `fallback` when absent.
std::optional<uint64_t> number_param(const Phc& phc, std::string_view name,
                                     std::optional<uint64_t> fallback, uint64_t max) {
    const std::optional<std::string_view> text = phc.param(name);
    // The fallback is returned as given and is not compared with max. With an empty fallback, a
    // missing parameter and a malformed one both give nullopt.
    if (!text) return fallback;
    const std::optional<uint64_t> n = decimal(*text);
    if (!n || *n > max) return std::nullopt;
    return n;
}

// The stored salt and output, decoded; the output within the lengths we check.
struct SaltOutput {
    Buf salt;
    Buf output;
};
std::optional<SaltOutput> salt_output(const Phc& phc) {
    // The parser accepts hashes without salt or output, but nothing can be recomputed or compared
    // without both.
    if (!phc.salt || !phc.output) return std::nullopt;
    std::optional<Buf> salt = unb64(*phc.salt);
    std::optional<Buf> output = unb64(*phc.output);
    if (!salt || !output || output->size() < kMinOut || output->size() > kMaxOut)
        return std::nullopt;
    return SaltOutput{std::move(*salt), std::move(*output)};
}

// The head carries the id and parameters without a trailing '$'. The salt pointer must give
// kSaltLen bytes.
std::string phc_string(std::string_view head, const uint8_t* salt, const Buf& out) {
    std::string s(head);
    s += '$';
    s += b64(salt, kSaltLen);
    s += '$';
    s += b64(out.data(), out.size());
    return s;
}

// ---- Argon2 ----

using syn::kArgonM;
using syn::kArgonP;
using syn::kArgonT;

// A stored Argon2 hash this engine checks: within the bounds, of a known variant and version.
struct Argon2In {
    argon2_type type;
    uint32_t version;
    uint32_t m, t, p;
    std::optional<Buf> data;
    SaltOutput so;
};

std::optional<Argon2In> argon2_stored(std::string_view hash) {
    const std::optional<Phc> phc = parse_phc(hash);
    // An unknown parameter refuses the hash, since ignoring it could mean computing something
    // other than what was stored.
    if (!phc || !phc->only({"m", "t", "p", "keyid", "data"})) return std::nullopt;
    // At most four times the generation cost.
    const auto m = number_param(*phc, "m", std::nullopt, 4 * kArgonM);
    const auto t = number_param(*phc, "t", std::nullopt, 4 * kArgonT);
    const auto p = number_param(*phc, "p", std::nullopt, 4 * kArgonP);
    if (!m || !t || !p) return std::nullopt;
    std::optional<Buf> data;
    // The optional data is an input of the hash, so it has to be decoded and passed on in
    // argon2_check.
    if (const auto text = phc->param("data")) {
        data = unb64(*text);
        if (!data) return std::nullopt;
    }
    // The keyid must be valid base-64 but is not kept, because it has no part in the computation.
    if (const auto keyid = phc->param("keyid"); keyid && !unb64(*keyid)) return std::nullopt;
    argon2_type type;
    if (phc->id == "argon2id") {
        type = Argon2_id;
    } else if (phc->id == "argon2i") {
        type = Argon2_i;
    } else if (phc->id == "argon2d") {
        type = Argon2_d;
    } else {
        return std::nullopt;
    }
    // A hash without a version field is taken as version 19 (0x13). The version is compared as
    // text, so "016" is refused although it is a valid decimal.
    uint32_t version = ARGON2_VERSION_13;
    if (phc->version) {
        if (*phc->version == "16") {
            version = ARGON2_VERSION_10;
        } else if (*phc->version != "19") {
            return std::nullopt;
        }
    }
    std::optional<SaltOutput> so = salt_output(*phc);
    if (!so) return std::nullopt;
    return Argon2In{type,
                    version,
                    static_cast<uint32_t>(*m),
                    static_cast<uint32_t>(*t),
                    static_cast<uint32_t>(*p),
                    std::move(data),
                    std::move(*so)};
}

// The password is a non-const reference because the Argon2 context takes a mutable pointer. The
// default flags do not ask the library to wipe it.
bool argon2_check(std::string_view hash, std::string& password) {
    std::optional<Argon2In> in = argon2_stored(hash);
    if (!in) return false;
    SaltOutput& so = in->so;
    // The output length is itself an input of Argon2, so the recomputation must use the stored
    // length and not kOutLen.
    Buf out(so.output.size());
    // The context only borrows pointers into out, password and in, which all have to live until
    // argon2_ctx returns. Zero initialisation leaves the secret and the allocation callbacks
    // unset, and the associated data too when the hash has none.
    argon2_context c{};
    c.out = out.data();
    c.outlen = static_cast<uint32_t>(out.size());
    c.pwd = reinterpret_cast<uint8_t*>(password.data());
    c.pwdlen = static_cast<uint32_t>(password.size());
    c.salt = so.salt.data();
    c.saltlen = static_cast<uint32_t>(so.salt.size());
    if (in->data) {
        c.ad = in->data->data();
        c.adlen = static_cast<uint32_t>(in->data->size());
    }
    c.t_cost = in->t;
    c.m_cost = in->m;
    c.lanes = in->p;
    // The lanes give the same output when computed one after another; no threads of our own.
    c.threads = 1;
    c.version = in->version;
    c.flags = ARGON2_DEFAULT_FLAGS;
    // argon2_ctx checks the parameters itself, so values too small for it, such as t=0, give an
    // error code and so false.
    return argon2_ctx(&c, in->type) == ARGON2_OK && same_bytes(out, so.output);
}

// ---- bcrypt ----

constexpr unsigned long kBcryptCost = 12;
constexpr unsigned long kBcryptMaxCost = kBcryptCost + 4;
// bcrypt reads the password and one zero byte, at most this many bytes of them.
constexpr size_t kBcryptKeyLen = 72;
// The position of a character is its 6-bit value: '.' is 0, '/' is 1 and 'A' is 2. The order
// differs from standard base-64, so unb64 cannot read bcrypt text.
constexpr std::string_view kBcryptAlphabet =
    "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The part of the password bcrypt reads. The library takes it NUL-terminated, and longer texts
// may be refused by it, so only what bcrypt uses is passed; a NUL inside that part could not be
// passed on, so there is no such key.
std::optional<std::string> bcrypt_key(std::string_view password) {
    // Bytes after the 72nd have no effect on the hash, and a NUL among them is no obstacle because
    // it is cut off before the search.
    std::string key(password.substr(0, kBcryptKeyLen));
    if (key.find('\0') != std::string::npos) return std::nullopt;
    return key;
}

// The library's hash of `key` under a "$2b$NN$salt" setting, when it gives one.
std::optional<std::string> bcrypt_run(const std::string& key, const char* setting) {
    // The structure is large, so it goes on the heap, and make_unique zeroes it, as crypt_r
    // expects before first use.
    const auto data = std::make_unique<crypt_data>();
    const char* r = crypt_r(key.c_str(), setting, data.get());
    // The library may report failure by a text starting with '*' instead of a null pointer, hence
    // the test of the first character. The result lies inside data, so it is copied before data is
    // freed.
    if (r == nullptr || r[0] != '$') return std::nullopt;
    return std::string(r);
}

// Decodes bcrypt's base-64 text, the leftover low bits dropped; nullopt on a foreign character.
std::optional<Buf> bcrypt_unb64(std::string_view text) {
    Buf out;
    uint32_t acc = 0;
    int bits = 0;
    for (char ch : text) {
        const size_t v = kBcryptAlphabet.find(ch);
        if (v == std::string_view::npos) return std::nullopt;
        // At most 12 bits are pending at any time, so keeping 24 loses nothing that is still
        // needed. For "./" the values 0 and 1 give 12 bits: the byte 0 is pushed and the last four
        // bits are dropped.
        acc = (acc << 6 | static_cast<uint32_t>(v)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    return out;
}

// A NUL within the bytes bcrypt reads is the caller's mistake and gives an error value, while a
// library failure throws.
Result<sql::Value> bcrypt_make(std::string_view password) {
    const std::optional<std::string> key = bcrypt_key(password);
    if (!key)
        return args::invalid("crypto::bcrypt::generate",
                             "The password must not contain a null byte in its first 72 bytes");
    const auto salt = fresh_salt();
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn("$2b$", kBcryptCost, reinterpret_cast<const char*>(salt.data()),
                         static_cast<int>(salt.size()), setting, sizeof setting) == nullptr)
        throw std::bad_alloc();
    // The parameters are valid: only memory the library could not get makes it fail, which
    // fails the statement (its runner turns the exception into the memory error).
    std::optional<std::string> hash = bcrypt_run(*key, setting);
    if (!hash) throw std::bad_alloc();
    return sql::Value(std::move(*hash));
}

bool bcrypt_check(std::string_view hash, std::string_view password) {
    // "$2?$NN$" then 22 characters of salt and 31 of hash.
    constexpr size_t kHead = 7, kSalt = 22, kHash = 31;
    // The length of 60 is tested first, so the fixed positions read here and below exist.
    if (hash.size() != kHead + kSalt + kHash || !hash.starts_with("$2") || hash[3] != '$' ||
        hash[6] != '$')
        return false;
    if (std::string_view("abxy").find(hash[2]) == std::string_view::npos) return false;
    const std::optional<uint64_t> cost = decimal(hash.substr(4, 2));
    // The cost is an exponent, so one step doubles the work: the limit of 16 allows 16 times the
    // work of a generated hash. bcrypt itself starts at 4.
    if (!cost || *cost > kBcryptMaxCost || *cost < 4) return false;
    const std::string_view salt = hash.substr(kHead, kSalt);
    const std::optional<Buf> salt_bytes = bcrypt_unb64(salt);
    const std::optional<Buf> stored = bcrypt_unb64(hash.substr(kHead + kSalt));
    // The 22 salt characters carry 132 bits, which decode to 16 bytes with 4 bits dropped. The
    // decoded salt only serves as a validity test; the setting below takes the salt as text.
    if (!salt_bytes || salt_bytes->size() != kSaltLen || !stored) return false;
    const std::optional<std::string> key = bcrypt_key(password);
    if (!key) return false;
    // Every version is checked as 2b: they differ only in how old faulty hashers read keys.
    std::string setting = "$2b$";
    // Copies the two cost digits and the '$' after them, for example "12$".
    setting += hash.substr(4, 3);
    setting += salt;
    const std::optional<std::string> made = bcrypt_run(*key, setting.c_str());
    // The size test guarantees that the substr below starts within the text.
    if (!made || made->size() != hash.size()) return false;
    const std::optional<Buf> recomputed =
        bcrypt_unb64(std::string_view(*made).substr(kHead + kSalt));
    // Decoded bytes are compared, not text: 31 characters carry 186 bits, of which 23 bytes are
    // used, so the two spare bits of the last character do not affect the result.
    return recomputed && same_bytes(*recomputed, *stored);
}

// ---- PBKDF2 ----

constexpr uint64_t kPbkdf2Rounds = 600000;

// The size of out decides how many bytes are derived, so the caller must size it beforehand.
bool pbkdf2_run(const EVP_MD* md, std::string_view password, const Buf& salt, uint64_t rounds,
                Buf& out) {
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                             static_cast<int>(salt.size()), static_cast<int>(rounds), md,
                             static_cast<int>(out.size()), out.data()) == 1;
}

sql::Value pbkdf2_make(std::string_view password) {
    const auto salt = fresh_salt();
    Buf out(kOutLen);
    if (!pbkdf2_run(EVP_sha256(), password, Buf(salt.begin(), salt.end()), kPbkdf2Rounds, out))
        throw std::bad_alloc();
    // The head repeats kPbkdf2Rounds and kOutLen as text. The three must change together, or new
    // hashes would state parameters they were not made with.
    return sql::Value(phc_string("$pbkdf2-sha256$i=600000,l=32", salt.data(), out));
}

bool pbkdf2_check(std::string_view hash, std::string_view password) {
    const std::optional<Phc> phc = parse_phc(hash);
    if (!phc || phc->version || !phc->only({"i", "l"})) return false;
    // A missing count means 600000. The upper bound of 2400000 limits the time of a check and
    // keeps the count within the int that pbkdf2_run passes on.
    const auto rounds = number_param(*phc, "i", kPbkdf2Rounds, 4 * kPbkdf2Rounds);
    const auto len = number_param(*phc, "l", std::nullopt, 4 * kOutLen);
    // The length is optional, so an empty len is an error only when the parameter is there, which
    // tells a bad "l" from a missing one.
    if (!rounds || *rounds == 0 || (phc->param("l") && !len)) return false;
    const EVP_MD* md = nullptr;
    if (phc->id == "pbkdf2-sha256") {
        md = EVP_sha256();
    } else if (phc->id == "pbkdf2-sha512") {
        md = EVP_sha512();
    } else {
        return false;
    }
    const std::optional<SaltOutput> so = salt_output(*phc);
    // A stated length must agree with the decoded output, so "l=32" with a 64-byte output is
    // refused.
    if (!so || (len && *len != so->output.size())) return false;
    Buf out(so->output.size());
    return pbkdf2_run(md, password, so->salt, *rounds, out) && same_bytes(out, so->output);
}

// ---- scrypt ----

constexpr uint64_t kScryptLn = 17, kScryptR = 8, kScryptP = 1;

bool scrypt_run(std::string_view password, const Buf& salt, uint64_t ln, uint64_t r, uint64_t p,
                Buf& out) {
    // The cost is stored as a logarithm: ln=17 gives N = 131072. The shift needs ln below 64,
    // which scrypt_stored ensures for stored hashes.
    const uint64_t n = uint64_t{1} << ln;
    // What the library needs for these parameters, and a little over.
    const uint64_t maxmem = 128 * r * (n + p + 2) + (uint64_t{1} << 20);
    return EVP_PBE_scrypt(password.data(), password.size(), salt.data(), salt.size(), n, r, p,
                          maxmem, out.data(), out.size()) == 1;
}

sql::Value scrypt_make(std::string_view password) {
    const auto salt = fresh_salt();
    Buf out(kOutLen);
    if (!scrypt_run(password, Buf(salt.begin(), salt.end()), kScryptLn, kScryptR, kScryptP, out))
        throw std::bad_alloc();
    // The parameters here are the text of kScryptLn, kScryptR and kScryptP and must change with
    // them, or scrypt_check would recompute with other values and reject new hashes.
    return sql::Value(phc_string("$scrypt$ln=17,r=8,p=1", salt.data(), out));
}

// A stored scrypt hash this engine checks: valid parameters within the bounds.
struct ScryptIn {
    uint64_t ln, r, p;
    SaltOutput so;
};

std::optional<ScryptIn> scrypt_stored(std::string_view hash) {
    const std::optional<Phc> phc = parse_phc(hash);
    if (!phc || phc->version || !phc->only({"ln", "r", "p"})) return std::nullopt;
    const auto ln = number_param(*phc, "ln", kScryptLn, 255);
    // Keeping r and p within 32 bits means their product below cannot overflow 64 bits.
    const auto r = number_param(*phc, "r", kScryptR, UINT32_MAX);
    const auto p = number_param(*phc, "p", kScryptP, UINT32_MAX);
    if (!ln || !r || !p) return std::nullopt;
    // Valid parameters: sizes 128·r·2^ln and 128·r·p must fit in 64 bits.
    if (*ln >= 64 || *r == 0 || *p == 0 || *ln >= 16 * *r || *r * *p >= (uint64_t{1} << 30))
        return std::nullopt;
    if (*r > (UINT64_MAX >> *ln) / 128 || *r > UINT64_MAX / 128 / *p) return std::nullopt;
    // At most ln + 2, twice r and four times p of the generation cost.
    if (*ln > kScryptLn + 2 || *r > 2 * kScryptR || *p > 4 * kScryptP) return std::nullopt;
    if (phc->id != "scrypt") return std::nullopt;
    std::optional<SaltOutput> so = salt_output(*phc);
    if (!so) return std::nullopt;
    return ScryptIn{*ln, *r, *p, std::move(*so)};
}

bool scrypt_check(std::string_view hash, std::string_view password) {
    const std::optional<ScryptIn> in = scrypt_stored(hash);
    if (!in) return false;
    Buf out(in->so.output.size());
    return scrypt_run(password, in->so.salt, in->ln, in->r, in->p, out) &&
           same_bytes(out, in->so.output);
}

// What the library allocates for these parameters: its table of N blocks and its p blocks of
// 128·r bytes.
uint64_t scrypt_bytes(uint64_t ln, uint64_t r, uint64_t p) {
    // For ln=17, r=8 and p=1 the table takes 1024 * 131074 bytes and the p blocks 1024 more,
    // 134220800 together, before kHashBuffers is added.
    return 128 * r * ((uint64_t{1} << ln) + 2) + 128 * r * p + syn::kHashBuffers;
}

}  // namespace

// Hashing is left to the syn helper, so of Argon2 only the check is implemented here.
Result<sql::Value> argon2_generate(std::string password) {
    return sql::Value(syn::argon2id_phc(password));
}
// A wrong password and an unusable hash both give false, so the caller cannot tell them apart; the
// other compare functions do the same.
Result<sql::Value> argon2_compare(std::string hash, std::string password) {
    return sql::Value(argon2_check(hash, password));
}
Result<sql::Value> bcrypt_generate(std::string password) {
    return bcrypt_make(password);
}
Result<sql::Value> bcrypt_compare(std::string hash, std::string password) {
    return sql::Value(bcrypt_check(hash, password));
}
Result<sql::Value> pbkdf2_generate(std::string password) {
    return pbkdf2_make(password);
}
Result<sql::Value> pbkdf2_compare(std::string hash, std::string password) {
    return sql::Value(pbkdf2_check(hash, password));
}
Result<sql::Value> scrypt_generate(std::string password) {
    return scrypt_make(password);
}
Result<sql::Value> scrypt_compare(std::string hash, std::string password) {
    return sql::Value(scrypt_check(hash, password));
}

uint64_t argon2_compare_memory(const std::string& hash) {
    const std::optional<Argon2In> in = argon2_stored(hash);
    // A hash that argon2_stored refuses is never computed by argon2_check, so only the small
    // buffers are counted.
    return in ? syn::argon2_memory(in->m, in->p) : syn::kHashBuffers;
}
uint64_t argon2_generate_memory(const std::string&) {
    return syn::argon2_memory(kArgonM, kArgonP);
}
uint64_t scrypt_compare_memory(const std::string& hash) {
    const std::optional<ScryptIn> in = scrypt_stored(hash);
    // The bounds in scrypt_stored also keep this product far from overflowing, since only accepted
    // parameters reach scrypt_bytes.
    return in ? scrypt_bytes(in->ln, in->r, in->p) : syn::kHashBuffers;
}
uint64_t scrypt_generate_memory(const std::string&) {
    return scrypt_bytes(kScryptLn, kScryptR, kScryptP);
}
// The estimate is constant and ignores the argument, which keeps the signature the same as that of
// the other estimates.
uint64_t small_hash_memory(const std::string&) {
    return syn::kHashBuffers;
}

}  // namespace engine::fnc::crypto
