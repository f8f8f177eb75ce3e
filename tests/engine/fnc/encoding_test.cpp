#include <gtest/gtest.h>

#include <random>

#include "engine/fnc/builtins_more.hpp"
#include "tests/engine/fnc/fnc_test_util.hpp"

namespace engine::fnc::test {
namespace {

const std::string kInvalid =
    "Incorrect arguments for function encoding::base64::decode(). invalid base64";

TEST(Base64, EncodesUnpaddedAndDecodesStrictly) {
    Env env;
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
    std::mt19937 gen(1216);
    for (int n = 0; n < 300; ++n) {
        sql::Bytes b;
        b.data.resize(static_cast<size_t>(n % 40));
        for (auto& x : b.data) x = static_cast<uint8_t>(gen());
        Result<sql::Value> text = encoding::base64_encode(b);
        ASSERT_TRUE(text);
        const std::string s = *text->get_if<sql::Strand>();
        EXPECT_EQ(s.size(),
                  b.data.size() / 3 * 4 + (b.data.size() % 3 == 0 ? 0 : b.data.size() % 3 + 1));
        Result<sql::Value> back = encoding::base64_decode(s);
        ASSERT_TRUE(back) << s;
        EXPECT_EQ(back->get_if<sql::Bytes>()->data, b.data) << s;
    }
}

TEST(DurationFrom, CountsOfLargerUnitsFailPastTheSecondsRange) {
    Env env;
    const auto overflow = [](std::string call) {
        return "Failed to compute: \"" + call +
               "\", as the operation results in an arithmetic overflow.";
    };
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
                          {"duration::from::days(-1)",
                           overflow("duration::from::days(18446744073709551615)")},
                      });
}

}  // namespace
}  // namespace engine::fnc::test
