/*
 * Checks base64 in both directions and the functions that build durations from a count, mostly at
 * their exact limits. Fixed cases run as query text through `Env`; generated bytes go straight to
 * the encoder and decoder. Short inputs are checked by length and round trip, long ones also
 * against OpenSSL's output with its padding removed. The decoder must accept just the spelling
 * that the encoder writes, so each bad text leads to the same error.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "engine/fnc/builtins_more.hpp"
#include "tests/drawn_seed.hpp"
#include "tests/engine/fnc/fnc_test_util.hpp"

namespace engine::fnc::test {
namespace {

// Kept as a named string because `Case` holds views, which need text that outlives the case list.
const std::string kInvalid =
    "Incorrect arguments for function encoding::base64::decode(). invalid base64";

TEST(Base64, EncodesUnpaddedAndDecodesStrictly) {
    Env env;
    // A short last group leaves bits over, and these must be zero. `Q` is 16, 010000, so `QQ`
    // decodes; `R` is 17, 010001, so `QR` is refused. In the same way `QUI` passes with 8 and
    // `QUJ` fails with 9. `QQQQQ` leaves a single character, six bits, too few for a byte. The
    // `-_` of the URL alphabet is refused as well.
    expect_cases(
        env, {
                 {"encoding::base64::encode(<bytes> '')", "''"},
                 {"encoding::base64::encode(<bytes> 'hello')", "'aGVsbG8'"},
                 {"encoding::base64::encode(<bytes> 'A')", "'QQ'"},
                 {"encoding::base64::encode(<bytes> 'AB')", "'QUI'"},
                 {"encoding::base64::encode(<bytes> 'ABC')", "'QUJD'"},
                 {"encoding::base64::decode('aGVsbG8') == <bytes> 'hello'", "true"},
                 {"encoding::base64::decode('') == <bytes> ''", "true"},
                 {"encoding::base64::decode('+/+/') == encoding::base64::decode('+/+/')", "true"},
                 {"encoding::base64::decode('aGVsbG8=')", kInvalid},
                 {"encoding::base64::decode('QR')", kInvalid},
                 {"encoding::base64::decode('QUI') == <bytes> 'AB'", "true"},
                 {"encoding::base64::decode('QUJ')", kInvalid},
                 {"encoding::base64::decode('QQQQQ')", kInvalid},
                 {"encoding::base64::decode('aGVs bG8')", kInvalid},
                 {"encoding::base64::decode('-_')", kInvalid},
                 {"encoding::base64::encode('hello')",
                  "Incorrect arguments for function encoding::base64::encode(). "
                  "Argument 1 was the wrong type. Expected a bytes but found 'hello'"},
             });
}

TEST(Base64, RoundTripsGeneratedBytes) {
    // A fixed seed gives the same bytes on every run, so a failure repeats by itself.
    std::mt19937 gen(1216);
    for (int n = 0; n < 300; ++n) {
        sql::Bytes b;
        // Lengths run from 0 to 39, which covers empty input and each remainder by three several
        // times.
        b.data.resize(static_cast<size_t>(n % 40));
        for (auto& x : b.data) x = static_cast<uint8_t>(gen());
        Result<sql::Value> text = encoding::base64_encode(b);
        ASSERT_TRUE(text);
        const std::string s = *text->get_if<sql::Strand>();
        // Each full group of three bytes gives four characters, and a rest of one or two bytes
        // gives two or three. Five bytes: 5 / 3 * 4 = 4, plus 2 + 1, makes 7, the length of
        // `aGVsbG8`.
        EXPECT_EQ(s.size(),
                  b.data.size() / 3 * 4 + (b.data.size() % 3 == 0 ? 0 : b.data.size() % 3 + 1));
        Result<sql::Value> back = encoding::base64_decode(s);
        ASSERT_TRUE(back) << s;
        EXPECT_EQ(back->get_if<sql::Bytes>()->data, b.data) << s;
    }
}

// OpenSSL's encoder, its padding taken off.
std::string reference_base64(const std::vector<uint8_t>& b) {
    // `EVP_EncodeBlock` writes whole padded groups and then a NUL, hence the extra byte. Five
    // bytes need 4 * 2 + 1 = 9.
    std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), b.data(),
                                  static_cast<int>(b.size()));
    // The returned length leaves out the NUL, so this drops it. Empty input gives 0, and the loop
    // below then has nothing to look at.
    out.resize(static_cast<size_t>(n));
    while (!out.empty() && out.back() == '=') out.pop_back();
    return out;
}

// Long inputs are read in pieces: lengths about their edges (the groups of three bytes a piece
// of the encoder holds, the 64 KiB a piece of the decoder reads as text, and the same in bytes),
// none, one byte, and several pieces with a short group last, against OpenSSL's encoder and
// back; a character outside the alphabet at a piece's edge is refused as one anywhere.
TEST(Base64, LongBytesEncodeAsOpenSslAndDecodeBackAtEveryPieceEdge) {
    // The bytes come from a drawn seed, and the trace adds a note on replaying it to each failure
    // in this scope.
    const uint64_t seed = qvr_test::drawn_seed("QVR_BASE64_SEED");
    SCOPED_TRACE(qvr_test::replay_note("QVR_BASE64_SEED", seed));
    std::mt19937_64 rng(seed);
    std::vector<size_t> lengths = {0, 1, 2, 3, 4};
    // 49152 bytes encode to 49152 / 3 * 4 = 65536 characters, so the first edge in bytes is a 64
    // KiB edge in text. The offsets on both sides give each remainder by three; an offset of 0
    // lists the same length twice, which does no harm.
    for (size_t edge : {size_t{49152}, size_t{65536}})
        for (size_t k : {size_t{1}, size_t{2}, size_t{5}})
            for (size_t d : {size_t{0}, size_t{1}, size_t{2}, size_t{4}})
                lengths.insert(lengths.end(), {k * edge - d, k * edge + d});
    for (size_t len : lengths) {
        sql::Bytes b;
        b.data.resize(len);
        for (auto& x : b.data) x = static_cast<uint8_t>(rng());
        const std::string expected = reference_base64(b.data);
        Result<sql::Value> text = encoding::base64_encode(b);
        ASSERT_TRUE(text) << len;
        ASSERT_EQ(*text->get_if<sql::Strand>(), expected) << len << " bytes, seed " << seed;
        Result<sql::Value> back = encoding::base64_decode(expected);
        ASSERT_TRUE(back) << len << " bytes, seed " << seed;
        EXPECT_EQ(back->get_if<sql::Bytes>()->data, b.data) << len << " bytes, seed " << seed;
    }
    // 196608 bytes divide evenly by three and give 262144 characters, exactly four pieces of 64
    // KiB with no short group at the end.
    std::vector<uint8_t> three(3 * 65536);
    for (auto& x : three) x = static_cast<uint8_t>(rng());
    const std::string valid = reference_base64(three);
    // The first character, the last of the first piece, the first two of the second, the first of
    // the third and the very last.
    for (size_t at : {size_t{0}, size_t{65535}, size_t{65536}, size_t{65537}, 2 * size_t{65536},
                      valid.size() - 1}) {
        // The NUL shows that the text is read by its length and not up to a terminator. `\xC3` is
        // negative where `char` is signed, so it catches a lookup by signed value. `=` is refused
        // even in the last place, where padding would stand.
        for (char bad : {'*', '=', '\0', '\xC3'}) {
            std::string text = valid;
            text[at] = bad;
            Result<sql::Value> r = encoding::base64_decode(text);
            // If the decoder wrongly accepts the text, the decoded value is printed in place of an
            // error message.
            EXPECT_EQ(r ? r->to_string() : r.error().message(), kInvalid)
                << "'" << bad << "' at " << at << ", seed " << seed;
        }
    }
    // The last character's unused bits, past several pieces.
    std::string tail = std::string(3 * 65536, 'A') + "QR";
    // The 196608 valid characters fill three pieces, so the two that matter stand alone in a
    // fourth: the check must hold at the true end of the text, not just within the first piece.
    Result<sql::Value> r = encoding::base64_decode(tail);
    EXPECT_EQ(r ? r->to_string() : r.error().message(), kInvalid);
}

TEST(DurationFrom, CountsOfLargerUnitsFailPastTheSecondsRange) {
    Env env;
    // The text quotes the argument after its conversion to an integer, so the case given with
    // `dec` expects the plain digits. Each string made here is a temporary that lives until
    // `expect_cases` returns, long enough for the views in the cases.
    const auto overflow = [](std::string call) {
        return "Failed to compute: \"" + call +
               "\", as the operation results in an arithmetic overflow.";
    };
    // Each pair of large counts straddles the point where the seconds leave 64 unsigned bits. For
    // minutes, 307445734561825860 * 60 = 18446744073709551600 still fits below
    // 18446744073709551615, and one minute more does not.
    expect_cases(env, {
                          {"duration::from::days(1)", "1d"},
                          {"duration::from::mins(0)", "0ns"},
                          {"duration::from::hours(25)", "1d1h"},
                          {"duration::from::weeks(2)", "2w"},
                          {"duration::from::weeks(30500568904943) > 0s", "true"},
                          {"duration::from::days(213503982334601) > 0s", "true"},
                          {"duration::from::hours(5124095576030431) > 0s", "true"},
                          {"duration::from::mins(307445734561825860) > 0s", "true"},
                          {"duration::from::weeks(30500568904944)",
                           overflow("duration::from::weeks(30500568904944)")},
                          {"duration::from::days(213503982334602)",
                           overflow("duration::from::days(213503982334602)")},
                          {"duration::from::hours(5124095576030432)",
                           overflow("duration::from::hours(5124095576030432)")},
                          {"duration::from::mins(307445734561825861)",
                           overflow("duration::from::mins(307445734561825861)")},
                          {"duration::from::days(18446744073709551615dec)",
                           overflow("duration::from::days(18446744073709551615)")},
                          // A negative count is refused, not read as 2^64 less its size.
                          {"duration::from::days(-1)",
                           "Incorrect arguments for function duration::from::days(). Argument 1 "
                           "was the wrong type. Expected a u64 but found -1"},
                      });
}

}  // namespace
}  // namespace engine::fnc::test
