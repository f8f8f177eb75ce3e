/*
 * Checks semantic versions from three sides: the string::semver functions and string::is::semver
 * run as queries, their method forms, and semver::parse called directly. The cases fix which texts
 * count as versions, how parts are read, raised and replaced, and how two versions are ordered.
 * Query results are compared as rendered text, so numbers, quoted strings and error messages all
 * go through the same comparison.
 */
#include <gtest/gtest.h>

#include "engine/fnc/builtins_more.hpp"
#include "tests/engine/fnc/fnc_test_util.hpp"

namespace engine::fnc::test {
namespace {

// Only a prefix: each use appends the rest of the function name, "()." and the reason. Method
// forms report their own name and cannot use it.
const std::string kBad = "Incorrect arguments for function string::semver::";

// Raising a part sets the lower ones to zero, so 1.2.3 becomes 2.0.0 or 1.3.0, while setting a
// part leaves the others alone. Both keep the pre-release and build texts. Parts are unsigned
// 64-bit: 18446744073709551615 parses, but is too large for the integer that major returns, and
// raising it overflows.
TEST(Semver, ReadsIncrementsAndSetsKeepingTheOtherParts) {
    Env env;
    expect_cases(env,
                 {
                     {"string::semver::major('1.2.3')", "1"},
                     {"string::semver::minor('1.2.3')", "2"},
                     {"string::semver::patch('1.2.3')", "3"},
                     {"string::semver::major('18446744073709551615.0.0')",
                      "Failed to compute: \"string::semver::major(18446744073709551615.0.0)\", "
                      "as the operation results in an arithmetic overflow."},
                     {"string::semver::inc::major('1.2.3-beta+b7')", "'2.0.0-beta+b7'"},
                     {"string::semver::inc::minor('1.2.3-beta+b7')", "'1.3.0-beta+b7'"},
                     {"string::semver::inc::patch('1.2.3-beta+b7')", "'1.2.4-beta+b7'"},
                     {"string::semver::inc::patch('0.0.18446744073709551615')",
                      "Failed to compute: \"string::semver::inc::patch("
                      "0.0.18446744073709551615)\", as the operation results in an "
                      "arithmetic overflow."},
                     {"string::semver::set::major('1.2.3', 7)", "'7.2.3'"},
                     {"string::semver::set::minor('1.2.3+x', 0)", "'1.0.3+x'"},
                     {"string::semver::set::patch('1.2.3-rc.1', 0)", "'1.2.0-rc.1'"},
                     {"string::semver::set::major('1.2.3', 'a')",
                      kBad + "set::major(). Argument 2 was the wrong type. Expected a u64 "
                             "but found 'a'"},
                 });
}

TEST(Semver, RefusesTextsOutsideTheGrammar) {
    Env env;
    // Every text must fail in both places: patch reports an error and is::semver answers false.
    // Among them are leading zeros in a number or a numeric pre-release identifier, empty
    // identifiers, surrounding spaces, and 2^64, one more than a part can hold.
    for (const char* text :
         {"1.2", "v1.2.3", " 1.2.3", "1.2.3 ", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3+",
          "1.2.3-a..b", "1.2.3-a_b", "1.2.3.4", "", "18446744073709551616.0.0", "1..3"}) {
        const std::string q = std::string("string::semver::patch('") + text + "')";
        EXPECT_EQ(env.run(q), kBad + "patch(). Invalid semantic version") << text;
        EXPECT_EQ(env.run(std::string("string::is::semver('") + text + "')"), "false") << text;
    }
    // Leading zeros are fine in an identifier with a letter, such as 00a, and in build
    // identifiers, such as 001.
    for (const char* text : {"0.0.0", "1.2.3-0.a-b.00a", "1.2.3+001.x-y", "1.0.0-alpha+b"})
        EXPECT_EQ(env.run(std::string("string::is::semver('") + text + "')"), "true") << text;
}

TEST(Semver, CompareOrdersNumbersPreReleasesAndBuilds) {
    Env env;
    struct Row {
        const char* left;
        const char* right;
        const char* expected;
    };
    // Numeric identifiers compare as numbers, so alpha.2 comes before alpha.10, and they sort
    // below words. When one list of identifiers begins the other, the longer is greater. A
    // pre-release sorts below its release, but a build sorts above the same version without one.
    // Builds 01 and 1 are equal as numbers, and the one with more leading zeros is then greater.
    const Row rows[] = {
        {"1.2.3", "1.10.0", "-1"},
        {"1.0.0-alpha", "1.0.0", "-1"},
        {"1.0.0-alpha.2", "1.0.0-alpha.10", "-1"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", "-1"},
        {"1.0.0-alpha", "1.0.0-alpha.1", "-1"},
        {"1.0.0-beta", "1.0.0-alpha", "1"},
        {"2.0.0", "2.0.0", "0"},
        {"1.0.0+a", "1.0.0+b", "-1"},
        {"1.0.0", "1.0.0+a", "-1"},
        {"1.0.0+01", "1.0.0+1", "1"},
        {"1.0.0+2", "1.0.0+10", "-1"},
        {"1.0.0+9", "1.0.0+a", "-1"},
        {"1.0.0+a", "1.0.0+a.1", "-1"},
        {"10.0.0", "9.99.99", "1"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(
            env.run(std::string("string::semver::compare('") + r.left + "', '" + r.right + "')"),
            r.expected)
            << r.left << " vs " << r.right;
        // The order is antisymmetric.
        const std::string flipped = std::string(r.expected) == "0"   ? "0"
                                    : std::string(r.expected) == "1" ? "-1"
                                                                     : "1";
        EXPECT_EQ(
            env.run(std::string("string::semver::compare('") + r.right + "', '" + r.left + "')"),
            flipped)
            << r.right << " vs " << r.left;
    }
    // With both texts invalid the error names the left one, so that side is reported first.
    expect_cases(env, {
                          {"string::semver::compare('x', 'y')",
                           kBad + "compare(). Invalid semantic version string for left argument"},
                          {"string::semver::compare('1.0.0', 'y')",
                           kBad + "compare(). Invalid semantic version string for right argument"},
                      });
}

TEST(Semver, ParsedVersionsWriteBackAsTheyWereRead) {
    for (const char* text : {"0.0.0", "1.2.3-alpha.1+build.5", "10.20.30-0.a+00", "1.0.0+x"}) {
        // Goes past the query layer to show that parsing loses nothing: build 00 must come back as
        // 00, not as 0.
        const auto v = semver::parse(text);
        ASSERT_TRUE(v) << text;
        EXPECT_EQ(v->to_string(), text);
    }
}

TEST(Semver, MethodFormsNameTheMethod) {
    Env env;
    // The receiver counts as the first argument, so semver_set_patch() without arguments is told
    // that 2 are expected. The error gives the method's name, not the path of the function.
    expect_cases(env, {
                          {"'1.2.3'.semver_major()", "1"},
                          {"'1.2.3'.semver_inc_minor()", "'1.3.0'"},
                          {"'1.2.3'.semver_set_patch(9)", "'1.2.9'"},
                          {"'1.2.3'.semver_compare('1.2.4')", "-1"},
                          {"'1.2'.is_semver()", "false"},
                          {"'1.2.3'.semver_set_patch()",
                           "Incorrect arguments for function semver_set_patch(). Expected 2 "
                           "arguments."},
                      });
}

}  // namespace
}  // namespace engine::fnc::test
