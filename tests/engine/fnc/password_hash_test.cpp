/*
 * Checks password hashing and verification for argon2, bcrypt, pbkdf2 and scrypt. Helpers build
 * stored hashes directly with the argon2 library and OpenSSL, so the engine's compare functions
 * are tested against output the engine did not make. Most tests gather rows of algorithm, stored
 * hash, password and expected answer and pass them to expect_compares, which turns them into query
 * calls. Malformed or too costly hashes must answer false and not raise an error, whereas wrong
 * arguments must give an error text.
 */
#include <argon2.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "tests/engine/fnc/fnc_test_util.hpp"

namespace engine::fnc::test {
namespace {

// All helpers share this salt, so equal inputs give equal hashes. Its 8 bytes are also the
// shortest salt the argon2 library accepts.
constexpr std::string_view kSalt = "somesalt";

// Gives Base64 without padding. The buffer has 4 characters for each started group of 3 bytes,
// plus one for the NUL that EVP_EncodeBlock appends. For 32 bytes that is 4 * 11 + 1 = 45; the
// call returns 44, and removing one = leaves 43.
std::string b64(const unsigned char* p, size_t n) {
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, int(n));
    // The returned length leaves out the NUL, so this cuts it off. It has to happen before the
    // padding loop, which looks at the last character.
    out.resize(size_t(len));
    while (!out.empty() && out.back() == '=') out.pop_back();
    return out;
}

std::string salt_b64() {
    return b64(reinterpret_cast<const unsigned char*>(kSalt.data()), kSalt.size());
}

// Hashes made the way another system would store them, with costs chosen per test.
std::string argon2_hash_of(std::string_view pw, argon2_type type, uint32_t version, uint32_t m,
                           uint32_t t, uint32_t p) {
    // The computed length includes room for a terminating NUL, which is why the string is cut at
    // the first NUL after hashing.
    std::string enc(argon2_encodedlen(t, m, p, kSalt.size(), 32, type), '\0');
    // The raw output pointer is null because only the encoded text is wanted. The library needs at
    // least 8 KiB of memory per lane, so m must be 8 * p or more, or this expectation fails: p = 5
    // needs m = 40.
    EXPECT_EQ(argon2_hash(t, m, p, pw.data(), pw.size(), kSalt.data(), kSalt.size(), nullptr, 32,
                          enc.data(), enc.size(), type, version),
              ARGON2_OK);
    enc.resize(enc.find('\0'));
    return enc;
}

// Here len is the output size in bytes and is also written into the l field, so the two agree
// unless a test edits the text afterwards.
std::string pbkdf2_hash_of(std::string_view pw, bool sha512, int rounds, int len) {
    std::vector<unsigned char> out(static_cast<size_t>(len));
    EXPECT_EQ(PKCS5_PBKDF2_HMAC(
                  pw.data(), int(pw.size()), reinterpret_cast<const unsigned char*>(kSalt.data()),
                  int(kSalt.size()), rounds, sha512 ? EVP_sha512() : EVP_sha256(), len, out.data()),
              1);
    return std::string("$pbkdf2-") + (sha512 ? "sha512" : "sha256") +
           "$i=" + std::to_string(rounds) + ",l=" + std::to_string(len) + "$" + salt_b64() + "$" +
           b64(out.data(), out.size());
}

// The text stores the base-2 logarithm of the cost, so ln = 4 means N = 16. The last number before
// the output buffer is the memory limit, set to 4 GiB in place of OpenSSL's smaller default.
std::string scrypt_hash_of(std::string_view pw, int ln, int r, int p) {
    std::vector<unsigned char> out(32);
    EXPECT_EQ(
        EVP_PBE_scrypt(pw.data(), pw.size(), reinterpret_cast<const unsigned char*>(kSalt.data()),
                       kSalt.size(), uint64_t{1} << ln, uint64_t(r), uint64_t(p), uint64_t{1} << 32,
                       out.data(), out.size()),
        1);
    return "$scrypt$ln=" + std::to_string(ln) + ",r=" + std::to_string(r) +
           ",p=" + std::to_string(p) + "$" + salt_b64() + "$" + b64(out.data(), out.size());
}

// Both texts land inside single-quoted literals, so neither may contain a single quote. Passwords
// with a NUL are passed as values by their own test instead.
std::string compare_call(std::string_view alg, std::string_view hash, std::string_view pw) {
    return "crypto::" + std::string(alg) + "::compare('" + std::string(hash) + "', '" +
           std::string(pw) + "')";
}

// The hash is owned because many rows build it on the spot, but alg and password are views. A
// password made from a temporary string lives only until the end of the full statement, so such
// rows must be written directly inside the expect_compares call and not stored in a variable
// first.
struct Hashed {
    std::string_view alg;
    std::string hash;
    std::string_view password;
    bool matches;
};

// The answer must be exactly true or false, so a row that expects false also fails if the engine
// returns an error text. A mismatch does not stop the loop, and the message names the row.
void expect_compares(Env& env, const std::vector<Hashed>& rows) {
    for (const Hashed& h : rows)
        EXPECT_EQ(env.run(compare_call(h.alg, h.hash, h.password)), h.matches ? "true" : "false")
            << h.alg << " " << h.hash << " / " << h.password;
}

TEST(PasswordHash, GeneratedHashesHaveTheirFormAndVerifyOnlyTheirPassword) {
    Env env;
    struct Alg {
        std::string_view name;
        std::string_view head;  // the fixed start of a generated hash
        size_t size;
    };
    // Each size is the fixed start, 22 characters for a 16-byte salt, one $ and 43 characters for
    // a 32-byte output. For argon2 that is 31 + 22 + 1 + 43 = 97. A bcrypt hash is always 60
    // characters. Changing a generation cost changes the head and possibly its length, so both
    // columns move together.
    const Alg algs[] = {
        {"argon2", "$argon2id$v=19$m=19456,t=2,p=1$", 31 + 22 + 1 + 43},
        {"bcrypt", "$2b$12$", 60},
        {"pbkdf2", "$pbkdf2-sha256$i=600000,l=32$", 29 + 22 + 1 + 43},
        {"scrypt", "$scrypt$ln=17,r=8,p=1$", 22 + 22 + 1 + 43},
    };
    std::vector<std::string> made;
    for (const Alg& a : algs) {
        Result<Value> v = env.eval("crypto::" + std::string(a.name) + "::generate('hunter2')");
        // This must stop the test and not just record a failure: the string is dereferenced next,
        // and the loop below expects made to hold one hash for every algorithm at the same index.
        ASSERT_TRUE(v && v->strand()) << a.name;
        const std::string& h = *v->strand();
        EXPECT_TRUE(h.starts_with(a.head)) << h;
        EXPECT_EQ(h.size(), a.size) << h;
        made.push_back(h);
    }
    std::vector<Hashed> rows;
    // The remainder wraps the last algorithm round to the first: argon2's hash is given to bcrypt,
    // and scrypt's, at index 3, goes to (3 + 1) % 4 = 0, argon2.
    for (size_t i = 0; i < std::size(algs); ++i) {
        rows.push_back({algs[i].name, made[i], "hunter2", true});
        rows.push_back({algs[i].name, made[i], "hunter3", false});
        // Another algorithm's hash is only ever false.
        rows.push_back({algs[(i + 1) % std::size(algs)].name, made[i], "hunter2", false});
    }
    expect_compares(env, rows);
}

TEST(PasswordHash, FreshSaltEachTimeAndEmptyPasswordsHashLikeAnyOther) {
    Env env;
    // The result is the printed form, quotes included, so it can be pasted into the compare calls
    // below as a ready literal without adding quotes.
    const std::string a = env.run("crypto::argon2::generate('')");
    const std::string b = env.run("crypto::argon2::generate('')");
    EXPECT_NE(a, b);
    for (const std::string& h : {a, b}) {
        EXPECT_EQ(env.run("crypto::argon2::compare(" + h + ", '')"), "true") << h;
        EXPECT_EQ(env.run("crypto::argon2::compare(" + h + ", ' ')"), "false") << h;
    }
}

// Published vectors, and hashes of other variants and versions made by the reference library.
TEST(PasswordHash, HashesFromElsewhereVerify) {
    Env env;
    // The replace calls cut fields out by position, so they depend on the exact text before them.
    // In $argon2id$v=19 the version field starts at 9 and is 5 long; in $scrypt$ln=4,r=8,p=1 the
    // part ,r=8,p=1 starts at 12 and is 8 long. The shortened hashes still verify only because
    // they were made with the values that are filled in: r = 8, p = 1 and a 32-byte output.
    expect_compares(
        env,
        {
            {"argon2",
             "$argon2i$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$wWKIMhR9lyDFvRz9YTZweHKfbftvj+qf+"
             "YFY4NeBbtA",
             "password", true},
            {"argon2", argon2_hash_of("pw", Argon2_d, ARGON2_VERSION_13, 64, 1, 1), "pw", true},
            {"argon2", argon2_hash_of("pw", Argon2_id, ARGON2_VERSION_13, 64, 1, 1), "pw", true},
            // Without a version field the hash is read as version 19.
            {"argon2",
             argon2_hash_of("pw", Argon2_id, ARGON2_VERSION_13, 64, 1, 1).replace(9, 5, ""), "pw",
             true},
            {"pbkdf2", pbkdf2_hash_of("pw", true, 3, 64), "pw", true},
            {"pbkdf2", pbkdf2_hash_of("pw", false, 3, 10), "pw", true},
            // RFC 7914: PBKDF2-HMAC-SHA-256 of "passwd" and "salt", one round.
            {"pbkdf2",
             "$pbkdf2-sha256$i=1,l=64$c2FsdA$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLxJypzM8Xm2RZ"
             "kWZLOdd+8xfHG4RbHjC9UJESBB06GXgw",
             "passwd", true},
            // RFC 7914: scrypt of "pleaseletmein" and "SodiumChloride", N=16384, r=8, p=1.
            {"scrypt",
             "$scrypt$ln=14,r=8,p=1$U29kaXVtQ2hsb3JpZGU$cCO9yzr9c0hGHAbNgf046/2o+7qQT44+qbVD9lRdofL"
             "VQylVYT8Pz2LUlwUkKpr55h6F3A1lHkDfzwF7RVdYhw",
             "pleaseletmein", true},
            // Absent parameters take the generation values.
            {"scrypt", scrypt_hash_of("pw", 4, 8, 1).replace(12, 8, ""), "pw", true},
            {"pbkdf2", pbkdf2_hash_of("pw", false, 3, 32).replace(18, 5, ""), "pw", true},
            // bcrypt's published vector, under each version the form allows.
            {"bcrypt", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U", true},
            {"bcrypt", "$2b$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U", true},
            {"bcrypt", "$2x$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U", true},
            {"bcrypt", "$2y$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U", true},
            {"bcrypt", "$2b$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*V",
             false},
        });
}

// The version is an input to the argon2 computation and not just a label. ARGON2_VERSION_10 is
// hexadecimal and so prints as 16.
TEST(PasswordHash, Version16IsHonoured) {
    Env env;
    std::string v16 = argon2_hash_of("pw", Argon2_i, ARGON2_VERSION_10, 64, 1, 1);
    // The edit below overwrites the two digits at position 11, so the test stops if the prefix is
    // not what that position assumes.
    ASSERT_TRUE(v16.starts_with("$argon2i$v=16$")) << v16;
    std::string as19 = v16;
    as19.replace(11, 2, "19");
    expect_compares(env, {{"argon2", v16, "pw", true}, {"argon2", as19, "pw", false}});
}

// Nearly every refused row is a matching hash with one edit, so its false comes from that edit and
// not from a wrong password. The matching rows at the top of the table prove the starting points.
TEST(PasswordHash, UnusableStoredHashesCompareFalse) {
    Env env;
    const std::string argon = argon2_hash_of("pw", Argon2_id, ARGON2_VERSION_13, 64, 1, 1);
    const std::string pbkdf2 = pbkdf2_hash_of("pw", false, 3, 32);
    const std::string scrypt = scrypt_hash_of("pw", 4, 8, 1);
    const std::string bcrypt = "$2b$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";
    // Replaces the first occurrence only. Text that is not found is reported, because the row
    // would otherwise test the unchanged hash.
    const auto with = [](std::string s, std::string_view from, std::string_view to) {
        const size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << s << " " << from;
        return at == std::string::npos ? s : s.replace(at, from.size(), to);
    };
    const std::string salt = salt_b64();
    // Keeps the leading $, so its replacement has to begin with one as well.
    const std::string argon_out = argon.substr(argon.rfind('$'));
    expect_compares(
        env, {
                 // The unchanged hashes, for contrast.
                 {"argon2", argon, "pw", true},
                 {"pbkdf2", pbkdf2, "pw", true},
                 {"scrypt", scrypt, "pw", true},
                 {"bcrypt", bcrypt, "U*U", true},
                 // Any algorithm: empty, a word, the bare identifier.
                 {"argon2", "", "pw", false},
                 {"bcrypt", "", "pw", false},
                 {"pbkdf2", "word", "pw", false},
                 {"scrypt", "$scrypt", "pw", false},
                 // PHC strings without output, without salt, with a field too many or empty.
                 {"argon2", argon.substr(0, argon.rfind('$')), "pw", false},
                 {"argon2", "$argon2id$v=19$m=64,t=1,p=1", "pw", false},
                 {"pbkdf2", pbkdf2.substr(0, pbkdf2.rfind('$')), "pw", false},
                 {"scrypt", scrypt + "$AAAA", "pw", false},
                 {"argon2", with(argon, "$" + salt, "$"), "pw", false},
                 // Salt or output that is no strict B64.
                 {"argon2", with(argon, salt, salt + "="), "pw", false},
                 {"pbkdf2", with(pbkdf2, salt, "c29tZXNhbHQ."), "pw", false},
                 // Argon2: unknown variant, version or parameter; a missing cost; a short output.
                 {"argon2", with(argon, "argon2id", "argon2x"), "pw", false},
                 {"argon2", with(argon, "v=19", "v=17"), "pw", false},
                 {"argon2", with(argon, "p=1", "p=1,x=1"), "pw", false},
                 {"argon2", with(argon, ",t=1", ""), "pw", false},
                 {"argon2", with(argon, argon_out, "$AAAAAAAAAAAA"), "pw", false},
                 // PBKDF2: a version field, the bare identifier, an unknown or malformed parameter,
                 // l unlike the output's length or over its bound.
                 {"pbkdf2", with(pbkdf2, "$i=", "$v=19$i="), "pw", false},
                 {"pbkdf2", with(pbkdf2, "pbkdf2-sha256", "pbkdf2"), "pw", false},
                 {"pbkdf2", with(pbkdf2, "pbkdf2-sha256", "pbkdf2-sha1"), "pw", false},
                 {"pbkdf2", with(pbkdf2, ",l=32", ",l=32,c=1"), "pw", false},
                 {"pbkdf2", with(pbkdf2, "i=3", "i=x3"), "pw", false},
                 {"pbkdf2", with(pbkdf2, "l=32", "l=31"), "pw", false},
                 {"pbkdf2", with(pbkdf2, "l=32", "l=129"), "pw", false},
                 // scrypt: another identifier, a version field, an unknown or invalid parameter.
                 {"scrypt", with(scrypt, "$scrypt$", "$scrypt2$"), "pw", false},
                 {"scrypt", with(scrypt, "$ln=", "$v=1$ln="), "pw", false},
                 {"scrypt", with(scrypt, "p=1", "p=1,q=1"), "pw", false},
                 {"scrypt", with(scrypt, "r=8", "r=0"), "pw", false},
                 {"scrypt", with(scrypt, "ln=4", "ln=256"), "pw", false},
                 {"scrypt", with(scrypt, "ln=4", "ln=-4"), "pw", false},
                 // bcrypt: unknown version, cost not a number or outside 4..16, wrong lengths, a
                 // character outside its alphabet.
                 {"bcrypt", with(bcrypt, "$2b$", "$2c$"), "U*U", false},
                 {"bcrypt", with(bcrypt, "$05$", "$0x$"), "U*U", false},
                 {"bcrypt", with(bcrypt, "$05$", "$03$"), "U*U", false},
                 {"bcrypt", with(bcrypt, "$05$", "$17$"), "U*U", false},
                 {"bcrypt", bcrypt.substr(0, 59), "U*U", false},
                 {"bcrypt", bcrypt + "W", "U*U", false},
                 {"bcrypt", with(bcrypt, "CCCC.", "CCCC+"), "U*U", false},
             });
}

// Each bound accepts a hash at it and refuses one just above it, even for the right password.
TEST(PasswordHash, CostBoundsAreExact) {
    // The argon2 limits are four times the generated costs: 4 * 19456 = 77824 for m, 4 * 2 = 8 for
    // t and 4 * 1 = 4 for p. The refused pbkdf2 count is likewise one above 4 * 600000. The ln=20
    // row only edits the text of an ln=1 hash, so the helper computes N = 2 and not 1048576. A
    // generation cost raised above these limits would produce hashes that compare refuses.
    Env env;
    expect_compares(
        env,
        {
            {"argon2", argon2_hash_of("pw", Argon2_id, ARGON2_VERSION_13, 77824, 1, 1), "pw", true},
            {"argon2", argon2_hash_of("pw", Argon2_id, ARGON2_VERSION_13, 77825, 1, 1), "pw",
             false},
            {"argon2", argon2_hash_of("pw", Argon2_id, ARGON2_VERSION_13, 8, 8, 1), "pw", true},
            {"argon2", argon2_hash_of("pw", Argon2_id, ARGON2_VERSION_13, 8, 9, 1), "pw", false},
            {"argon2", argon2_hash_of("pw", Argon2_id, ARGON2_VERSION_13, 32, 1, 4), "pw", true},
            {"argon2", argon2_hash_of("pw", Argon2_id, ARGON2_VERSION_13, 40, 1, 5), "pw", false},
            {"pbkdf2", pbkdf2_hash_of("pw", false, 2400001, 10), "pw", false},
            {"scrypt", scrypt_hash_of("pw", 1, 16, 4), "pw", true},
            {"scrypt", scrypt_hash_of("pw", 1, 17, 1), "pw", false},
            {"scrypt", scrypt_hash_of("pw", 1, 1, 5), "pw", false},
            {"scrypt", scrypt_hash_of("pw", 1, 2, 1).replace(11, 1, "20"), "pw", false},
        });
}

TEST(PasswordHash, BcryptReadsTheFirst72Bytes) {
    Env env;
    // A published vector whose password runs past 72 bytes.
    const std::string hash = "$2a$05$abcdefghijklmnopqrstuu5s2v8.iXieOjg/.AySBTTZIIVFJeBui";
    // Ten digits, 26 lower-case and 26 upper-case letters and ten more digits make exactly 72
    // bytes. The assertion guards that count, since the rows below cut and extend the text right
    // at the limit.
    const std::string base =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    ASSERT_EQ(base.size(), 72u);
    // Past 72 bytes nothing counts, however long; before it every byte does.
    expect_compares(env, {
                             {"bcrypt", hash, base + "chars after 72 are ignored", true},
                             {"bcrypt", hash, base, true},
                             {"bcrypt", hash, base + std::string(600, 'z'), true},
                             {"bcrypt", hash, base.substr(0, 71), false},
                             {"bcrypt", hash, "1" + base.substr(1), false},
                         });
}

// The bcrypt library reads keys up to a NUL, so a NUL inside the part bcrypt uses could only be
// dropped silently: such a password is refused when hashing and never matches when comparing.
TEST(PasswordHash, BcryptRefusesANulInsideTheKey) {
    Env env;
    // Calls the function by name with ready values instead of query text, so the NUL reaches it
    // untouched. The outcome is put into the same printed form as elsewhere.
    const auto call = [&](std::string_view name, std::vector<Value> args) {
        return outcome(fnc::asynchronous(env.ctx, env.opt, nullptr, name, std::move(args)));
    };
    // The explicit length of 7 is needed: built from the literal alone, the string would end at
    // the NUL and be just pw.
    const std::string with_nul("pw\0rest", 7);
    EXPECT_EQ(call("crypto::bcrypt::generate", {Value(with_nul)}),
              "Incorrect arguments for function crypto::bcrypt::generate(). The password must not "
              "contain a null byte in its first 72 bytes");
    // The stored hash is for pw, which is exactly what would be left if the password were cut at
    // its NUL. The false below therefore shows that it is refused and not shortened.
    Result<Value> pw = env.eval("crypto::bcrypt::generate('pw')");
    ASSERT_TRUE(pw && pw->strand());
    EXPECT_EQ(call("crypto::bcrypt::compare", {*pw, Value(with_nul)}), "false");
    EXPECT_EQ(call("crypto::bcrypt::compare", {*pw, Value(std::string("pw"))}), "true");
    // Past the 72 bytes bcrypt reads, a NUL is as unread as any other byte.
    const std::string long_pw = std::string(72, 'k') + std::string(1, '\0');
    // This password has 73 bytes with the NUL at index 72, the first byte bcrypt does not read, so
    // generating succeeds where the shorter password was refused.
    Result<Value> made =
        fnc::asynchronous(env.ctx, env.opt, nullptr, "crypto::bcrypt::generate", {Value(long_pw)});
    ASSERT_TRUE(made && made->strand());
    EXPECT_EQ(call("crypto::bcrypt::compare", {*made, Value(std::string(72, 'k'))}), "true");
}

// The text 'x' is not a usable hash and would compare false, so an error for a number as the
// second argument shows that types are checked before the hash is looked at. The uuid row passes
// that check and then gives false because of the same 'x'.
TEST(PasswordHash, ArgumentsAreCheckedBeforeHashing) {
    Env env;
    expect_cases(
        env,
        {
            {"crypto::argon2::compare('x')",
             invalid_arguments("crypto::argon2::compare", "Expected 2 arguments.")},
            {"crypto::scrypt::compare('a', 'b', 'c')",
             invalid_arguments("crypto::scrypt::compare", "Expected 2 arguments.")},
            {"crypto::bcrypt::generate()",
             invalid_arguments("crypto::bcrypt::generate", "Expected 1 argument.")},
            {"crypto::pbkdf2::generate(1)",
             invalid_arguments("crypto::pbkdf2::generate",
                               "Argument 1 was the wrong type. Expected a string but found 1")},
            {"crypto::bcrypt::compare('x', 1)",
             invalid_arguments("crypto::bcrypt::compare",
                               "Argument 2 was the wrong type. Expected a string but found 1")},
            // A uuid is taken as its text.
            {"crypto::argon2::compare('x', u'0190ac4f-7e7b-7e2a-9f2b-123456789abc')", "false"},
        });
}

}  // namespace
}  // namespace engine::fnc::test
