/*
 * Makes password hashes at run time with libargon2, libcrypt and OpenSSL and hands them to
 * verify_password. One test checks that Argon2 texts verify for their own password and refuse near
 * misses, another offers hashes of other algorithms made from the right password, and the last
 * damages a good Argon2 text in many ways. The makers report a library failure through EXPECT, so
 * a broken setup shows beside the failed check.
 */
#include "engine/iam/password.hpp"

#include <crypt.h>

#include <argon2.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include "engine/iam/token.hpp"

namespace engine::iam::verify {
namespace {

// Fixed and shared, so the malformed cases can write the salt again with b64(kSalt) and still have
// it match the output cut from a real hash.
const std::string kSalt = "0123456789abcdef";

std::string argon2(argon2_type type, std::string_view password, uint32_t t, uint32_t m, uint32_t p,
                   size_t hash_len = 32) {
    size_t len = argon2_encodedlen(t, m, p, kSalt.size(), hash_len, type);
    std::string out(len, '\0');
    int rc = argon2_hash(t, m, p, password.data(), password.size(), kSalt.data(), kSalt.size(),
                         nullptr, hash_len, out.data(), len, type, ARGON2_VERSION_NUMBER);
    EXPECT_EQ(rc, ARGON2_OK);
    // argon2_encodedlen counts the terminating NUL, so the buffer is longer than the text; without
    // the cut that NUL would become part of the hash.
    out.resize(out.find('\0'));
    return out;
}

std::string bcrypt(std::string_view password) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // With no random bytes given, crypt_gensalt_rn draws its own, so this hash differs from run to
    // run.
    EXPECT_NE(crypt_gensalt_rn("$2b$", 4, nullptr, 0, setting, sizeof setting), nullptr);
    crypt_data data{};
    const char* h = crypt_r(std::string(password).c_str(), setting, &data);
    EXPECT_NE(h, nullptr);
    // crypt_r returns a pointer into `data`, a local; the return copies the text into a
    // std::string before that goes.
    return h;
}

// Standard base64 without padding, as PHC strings write salts and outputs.
std::string b64(std::string_view bytes) {
    std::string s = token::base64url_encode(bytes);
    for (char& c : s) c = c == '-' ? '+' : c == '_' ? '/' : c;
    return s;
}

std::string pbkdf2(std::string_view password) {
    unsigned char out[32];
    EXPECT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                                reinterpret_cast<const unsigned char*>(kSalt.data()),
                                static_cast<int>(kSalt.size()), 1000, EVP_sha256(), 32, out),
              1);
    return "$pbkdf2-sha256$i=1000,l=32$" + b64(kSalt) + "$" +
           b64({reinterpret_cast<const char*>(out), 32});
}

std::string scrypt(std::string_view password) {
    unsigned char out[32];
    EXPECT_EQ(EVP_PBE_scrypt(password.data(), password.size(),
                             reinterpret_cast<const unsigned char*>(kSalt.data()), kSalt.size(),
                             1024, 8, 1, 0, out, 32),
              1);
    // The ln field is the base-2 logarithm of the cost passed above: 2^10 = 1024.
    return "$scrypt$ln=10,r=8,p=1$" + b64(kSalt) + "$" +
           b64({reinterpret_cast<const char*>(out), 32});
}

TEST(VerifyPassword, Argon2HashesVerifyWithTheirOwnParameters) {
    struct Case {
        const char* name;
        std::string hash;
    };
    const Case cases[] = {
        {"argon2id", argon2(Argon2_id, "secret", 2, 8192, 1)},
        {"argon2id other parameters", argon2(Argon2_id, "secret", 3, 4096, 2, 16)},
        {"argon2id long output", argon2(Argon2_id, "secret", 1, 1024, 1, 64)},
        {"argon2i", argon2(Argon2_i, "secret", 2, 2048, 1)},
        {"argon2d", argon2(Argon2_d, "secret", 2, 2048, 1)},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(verify_password("secret", c.hash).has_value()) << c.name << ": " << c.hash;
        for (std::string_view wrong : {"", "Secret", "secret ", "secre"}) {
            auto r = verify_password(wrong, c.hash);
            ASSERT_FALSE(r.has_value()) << c.name << " with '" << wrong << "'";
            EXPECT_EQ(r.error().message(), "The password did not verify");
        }
    }
}

// Each hash is made from the very password offered, so the refusal comes from the algorithm and
// not from a mismatch.
TEST(VerifyPassword, OtherAlgorithmsNeverVerify) {
    const std::string hashes[] = {bcrypt("secret"), pbkdf2("secret"), scrypt("secret")};
    for (const std::string& h : hashes) {
        auto r = verify_password("secret", h);
        ASSERT_FALSE(r.has_value()) << h;
        EXPECT_TRUE(r.error().is(ErrorKind::InvalidPass)) << h;
    }
}

TEST(VerifyPassword, MalformedHashes) {
    const std::string good = argon2(Argon2_id, "secret", 2, 1024, 1);
    const size_t last = good.rfind('$');
    // The next-to-last character is changed, not the last: 32 bytes take 43 base64 characters, 258
    // bits for 256, so the last one holds two spare bits and a change there might leave the output
    // the same.
    const std::string tampered_output =
        good.substr(0, good.size() - 2) + (good[good.size() - 2] == 'A' ? "B" : "A") + good.back();
    // Hand-written prefixes repeat the parameters of `good`, so such a row differs from it in one
    // place. substr(9) drops "$argon2id", nine characters. The last row holds a NUL, which a
    // C-string reader would take for the end and so see a good hash.
    const std::string cases[] = {
        "",
        "secret",
        "$argon2id$",
        good.substr(1),                                                     // no leading "$"
        good.substr(0, last),                                               // no output
        good.substr(0, last) + "$",                                         // empty output
        good.substr(0, last) + "$!!!!",                                     // not base64
        "$argon2id$v=19$t=2,m=1024,p=1$" + b64(kSalt) + good.substr(last),  // parameters reordered
        "$argon2id$v=19$m=1,t=2,p=1$" + b64(kSalt) + good.substr(last),     // memory Argon2 rejects
        "$argon2id$v=19$m=1024,t=2,p=1$$" + good.substr(last + 1),          // no salt
        "$argon2id$v=99$m=1024,t=2,p=1$" + b64(kSalt) + good.substr(last),  // unknown version
        "$argon2x$v=19$m=1024,t=2,p=1$" + b64(kSalt) + good.substr(last),
        "$ARGON2ID" + good.substr(9),
        tampered_output,
        good + "x",
        good + std::string(1, '\0') + "x",
    };
    for (const std::string& h : cases) {
        auto r = verify_password("secret", h);
        ASSERT_FALSE(r.has_value()) << h;
        EXPECT_TRUE(r.error().is(ErrorKind::InvalidPass)) << h;
    }
}

}  // namespace
}  // namespace engine::iam::verify
