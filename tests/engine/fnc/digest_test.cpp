/*
 * Checks the digest built-ins against known answers in two ways. Short inputs go through query
 * text, together with the errors for a wrong type or a missing argument. Longer ones are built as
 * byte strings and handed to the functions directly, with lengths chosen around the read block so
 * that a mistake in carrying state from one block to the next changes the digest. There the
 * expected value comes from OpenSSL or, for BLAKE3, from a table.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/fnc/bounds.hpp"
#include "tests/drawn_seed.hpp"
#include "tests/engine/fnc/fnc_test_util.hpp"

namespace engine::fnc::test {
namespace {

// The non-ASCII rows pin that the UTF-8 bytes are digested, with é counting as two. A datetime is
// accepted where a string is expected and digests like its own text, milliseconds included,
// whereas a number is refused.
TEST(Digests, PublishedVectorsInLowerCaseHex) {
    Env env;
    expect_cases(
        env, {
                 {"crypto::blake3('')",
                  "'af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262'"},
                 {"crypto::blake3('abc')",
                  "'6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85'"},
                 {"crypto::blake3(5)",
                  "Incorrect arguments for function crypto::blake3(). Argument 1 was the wrong "
                  "type. Expected a string but found 5"},
                 {"crypto::md5('')", "'d41d8cd98f00b204e9800998ecf8427e'"},
                 {"crypto::md5('abc')", "'900150983cd24fb0d6963f7d28e17f72'"},
                 {"crypto::md5('héllo')", "'be50e8478cf24ff3595bc7307fb91b50'"},
                 {"crypto::sha1('')", "'da39a3ee5e6b4b0d3255bfef95601890afd80709'"},
                 {"crypto::sha1('abc')", "'a9993e364706816aba3e25717850c26c9cd0d89d'"},
                 {"crypto::sha256('')",
                  "'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'"},
                 {"crypto::sha256('abc')",
                  "'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'"},
                 {"crypto::sha256('héllo')",
                  "'3c48591d8d098a4538f5e013dfcf406e948eac4d3277b10bf614e295d6068179'"},
                 {"crypto::sha512('')",
                  "'cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b"
                  "0ff8318d2"
                  "877eec2f63b931bd47417a81a538327af927da3e'"},
                 {"crypto::sha512('abc')",
                  "'ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a"
                  "836ba3c"
                  "23a3feebbd454d4423643ce80e2a9ac94fa54ca49f'"},
                 {"crypto::sha1(d'2024-01-01T00:00:00.500Z') == "
                  "crypto::sha1('2024-01-01T00:00:00.500Z')",
                  "true"},
                 {"crypto::md5(5)",
                  "Incorrect arguments for function crypto::md5(). Argument 1 was the wrong type. "
                  "Expected a string but found 5"},
                 {"crypto::sha256()",
                  "Incorrect arguments for function crypto::sha256(). Expected 1 "
                  "argument."},
             });
}

// Writes two digits per byte, high half first, so 0x0f becomes "0f" and leading zeros survive. The
// quotes of a printed string are left to the caller.
std::string hex(const unsigned char* d, size_t n) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += kHex[d[i] >> 4];
        out += kHex[d[i] & 15];
    }
    return out;
}

// Lengths about the edges of the blocks a long text is read in: none, one byte, a block and
// one either side, two, and several with a short last one.
std::vector<size_t> block_edges() {
    // Taken from the constant, so the lengths move with the block size if it changes.
    const size_t b = kTextBlock;
    return {0, 1, 2, b - 1, b, b + 1, 2 * b - 1, 2 * b, 2 * b + 1, 5 * b + 7, 9 * b};
}

// Texts of every byte (a text's bytes are digested as they are), against OpenSSL's one-shot
// call over the same bytes.
TEST(Digests, GeneratedTextsOfEveryBlockEdgeGiveTheOneShotDigest) {
    // The seed is printed with a failure because it determines the texts: the same seed and the
    // same order of lengths draw the same bytes again.
    const uint64_t seed = qvr_test::drawn_seed("QVR_DIGEST_SEED");
    std::mt19937_64 rng(seed);
    const struct {
        const char* name;
        const EVP_MD* md;
    } digests[] = {{"crypto::md5", EVP_md5()},
                   {"crypto::sha1", EVP_sha1()},
                   {"crypto::sha256", EVP_sha256()},
                   {"crypto::sha512", EVP_sha512()}};
    Env env;
    for (size_t len : block_edges()) {
        std::string text(len, '\0');
        // Keeps the low byte of each draw, so a text can contain zero bytes and sequences that are
        // not valid UTF-8.
        for (char& c : text) c = static_cast<char>(rng());
        for (const auto& d : digests) {
            // Sized for the longest digest OpenSSL offers; the call sets n to the length really
            // written, 16 for MD5 and 64 for SHA-512.
            unsigned char buf[EVP_MAX_MD_SIZE];
            unsigned int n = 0;
            // OpenSSL returns 1 on success. Anything else ends the test before buf, which would
            // hold no digest, is compared.
            ASSERT_EQ(EVP_Digest(text.data(), text.size(), buf, &n, d.md, nullptr), 1);
            // Passing the value directly avoids having to escape arbitrary bytes in a query
            // literal.
            EXPECT_EQ(outcome(synchronous(env.ctx, nullptr, d.name, {Value(text)})),
                      "'" + hex(buf, n) + "'")
                << d.name << " of " << len << " bytes, QVR_DIGEST_SEED=" << seed;
        }
    }
}

// The published BLAKE3 inputs (byte i is i mod 251) through the built-in, up to several blocks.
TEST(Digests, Blake3OfTheTestVectorsAcrossBlocks) {
    // Length 1025 is one byte more than BLAKE3's 1024-byte chunk, so it is the shortest case here
    // that joins two chunks; the last two are whole multiples of a chunk, 31 and 100.
    const struct {
        size_t len;
        const char* digest;
    } cases[] = {
        {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
        {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
        {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
        {31744, "62b6960e1a44bcc1eb1a611a8d6235b6b4b78f32e7abc4fb4c6cdcce94895c47"},
        {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
    };
    Env env;
    for (const auto& c : cases) {
        std::string text(c.len, '\0');
        // Because 251 does not divide a power of two, neighbouring chunks differ: byte 1024 is 20,
        // not 0. A chunk read twice or out of order would therefore show.
        for (size_t i = 0; i < c.len; ++i) text[i] = static_cast<char>(i % 251);
        EXPECT_EQ(outcome(synchronous(env.ctx, nullptr, "crypto::blake3", {Value(text)})),
                  "'" + std::string(c.digest) + "'")
            << "length " << c.len;
    }
}

}  // namespace
}  // namespace engine::fnc::test
