/*
 * Checks the built-in functions by evaluating short query expressions and comparing the outcome
 * with expected text. A table row pairs an expression with its result as the engine prints it, so
 * the text pins the kind as well as the value: `1`, `1f` and `1dec` are three different outcomes.
 * Calls that must fail sit in the same tables, with the full error message in place of a value.
 * Where no exact text is given, the test evaluates through the Env directly and looks at success
 * or at the shape of the value. Each test builds its own Env, so the tests do not depend on their
 * order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/engine/fnc/fnc_test_util.hpp"

namespace engine::fnc::test {
namespace {

// Negative indexes count from the end: with three elements -1 is the last, -3 the first, and both
// 3 and -4 fall outside and give NONE. Difference and intersect pair duplicates off one for one:
// [1, 2, 2] against [2, 3] uses up one 2 on either side and leaves [1, 2, 3]. Complement instead
// drops whatever the second array holds and keeps repeats of the rest. Transpose treats a bare
// value as a row of one and pads short rows with NONE. Distinct compares by number, so 1.0f is a
// repeat of 1.
TEST(ArrayBuiltins, AccessorsAndValueModelOperations) {
    Env env;
    expect_cases(
        env, {
                 {"array::at([1, 2, 3], 0)", "1"},
                 {"array::at([1, 2, 3], -1)", "3"},
                 {"array::at([1, 2, 3], -3)", "1"},
                 {"array::at([1, 2, 3], 3)", "NONE"},
                 {"array::at([1, 2, 3], -4)", "NONE"},
                 {"array::at([], 0)", "NONE"},
                 {"array::at([1, 2, 3], 1.0)", "2"},
                 {"array::len([1, [2, 3]])", "2"},
                 {"array::append([1], [2, 3])", "[1, [2, 3]]"},
                 {"array::clump([1, 2, 3, 4, 5], 2)", "[[1, 2], [3, 4], [5]]"},
                 {"array::clump([], 3)", "[]"},
                 {"array::clump([1], 0)",
                  "Incorrect arguments for function array::clump(). The second argument must be an "
                  "integer greater than 0"},
                 {"array::clump([1], -1)",
                  "Incorrect arguments for function array::clump(). The second argument must be an "
                  "integer greater than 0"},
                 {"array::combine([1, 2], [3, 4])", "[[1, 3], [1, 4], [2, 3], [2, 4]]"},
                 {"array::combine([1], [])", "[]"},
                 {"array::complement([1, 1, 2], [2])", "[1, 1]"},
                 {"array::difference([1, 2, 2], [2, 3])", "[1, 2, 3]"},
                 {"array::intersect([3, 1, 2], [1, 2, 3])", "[3, 1, 2]"},
                 {"array::intersect([1, 1, 2], [1, 2, 2])", "[1, 2]"},
                 {"array::matches([1, 2, 1], 1)", "[true, false, true]"},
                 {"array::matches([], 1)", "[]"},
                 {"array::flatten([1, [2, [3]]])", "[1, 2, [3]]"},
                 {"array::transpose([[1, 2], [3]])", "[[1, 3], [2, NONE]]"},
                 {"array::transpose([1, [2, 3]])", "[[1, 2], [NONE, 3]]"},
                 {"array::transpose([[], []])", "[]"},
                 {"array::distinct([1, 2, 1, 1.0f, 3])", "[1, 2, 3]"},
             });
}

// Accessors give whole units of the entire duration, not the part left over from larger units:
// 1s500ms is 1500 millis. The remainder is cut off, so 119m is 1 hour. A year counts as 365 days,
// which makes 364d zero years. The constructors carry the other way, 90 seconds becoming 1m30s,
// and take a float that is a whole number.
TEST(DurationBuiltins, AccessorsTruncateAndConstructorsSplit) {
    Env env;
    expect_cases(env, {
                          {"duration::days(1d23h)", "1"},
                          {"duration::years(365d)", "1"},
                          {"duration::years(364d)", "0"},
                          {"duration::weeks(13d)", "1"},
                          {"duration::hours(119m)", "1"},
                          {"duration::mins(119s)", "1"},
                          {"duration::secs(1s999ms)", "1"},
                          {"duration::millis(1s500ms)", "1500"},
                          {"duration::micros(1ms1us)", "1001"},
                          {"duration::nanos(2s3ns)", "2000000003"},
                          {"duration::from::millis(1500)", "1s500ms"},
                          {"duration::from::micros(1000001)", "1s1µs"},
                          {"duration::from::nanos(0)", "0ns"},
                          {"duration::from::secs(90)", "1m30s"},
                          {"duration::from::secs(2.0f)", "2s"},
                      });
}

// A count past the signed 64-bit range fails, naming the call, rather than wrapping around.
TEST(DurationBuiltins, CountsPastTheIntegerRangeFail) {
    Env env;
    // The message holds the argument after evaluation, in the printed form of a duration, and not
    // the expression as written. Callers therefore pass the normalised call text.
    const auto overflow = [](std::string call) {
        return "Failed to compute: \"" + call +
               "\", as the operation results in an arithmetic overflow.";
    };
    // The printed form of duration::MAX: 18446744073709551615 seconds, the unsigned 64-bit limit,
    // plus 999999999 nanoseconds. Seconds go beyond the signed range while minutes fit, since
    // dividing by 60 gives 307445734561825860.
    const std::string max = "584942417355y3w5d7h15s999ms999µs999ns";
    // The rows straddle the limit of 9223372036854775807. 292 years are 9208512000 seconds, which
    // in nanoseconds still fits; 293 years are 9240048000 seconds, which does not. For seconds the
    // boundary is exact, and the first value beyond it is written as a decimal because it is too
    // large for a signed 64-bit integer.
    expect_cases(
        env,
        {
            {"duration::nanos(292y)", "9208512000000000000"},
            {"duration::nanos(293y)", overflow("duration::nanos(293y)")},
            {"duration::micros(292000y)", "9208512000000000000"},
            {"duration::micros(293000y)", overflow("duration::micros(293000y)")},
            {"duration::millis(duration::MAX)", overflow("duration::millis(" + max + ")")},
            {"duration::secs(duration::from::secs(9223372036854775807))", "9223372036854775807"},
            {"duration::secs(duration::from::secs(9223372036854775808dec))",
             overflow("duration::secs(292471208677y27w6d15h30m8s)")},
            {"duration::mins(duration::MAX)", "307445734561825860"},
            {"duration::years(duration::MAX)", "584942417355"},
        });
}

// The argument is judged as it stands: a string that reads as a number or a datetime remains a
// string, and NONE and NULL are distinct kinds. Some tests overlap by design of the kinds: a
// number may be an int or a float, and a point is also a geometry. An object with the type and
// coordinates of a LineString counts as a line, hence as a geometry but not as a point.
TEST(TypeTests, ReportTheKindWithoutConverting) {
    Env env;
    expect_cases(
        env,
        {
            {"type::is::int(1)", "true"},
            {"type::is::int(1.0f)", "false"},
            {"type::is::float(1.0f)", "true"},
            {"type::is::decimal(1dec)", "true"},
            {"type::is::number(1)", "true"},
            {"type::is::number(1.0f)", "true"},
            {"type::is::number('1')", "false"},
            {"type::is::none(NONE)", "true"},
            {"type::is::none(NULL)", "false"},
            {"type::is::null(NULL)", "true"},
            {"type::is::bool(false)", "true"},
            {"type::is::string('a')", "true"},
            {"type::is::duration(1s)", "true"},
            {"type::is::datetime(d'2024-01-01T00:00:00Z')", "true"},
            {"type::is::datetime('2024-01-01T00:00:00Z')", "false"},
            {"type::is::uuid(u'0190a0c0-0000-7000-8000-000000000000')", "true"},
            {"type::is::array([])", "true"},
            {"type::is::object({})", "true"},
            {"type::is::range(1..3)", "true"},
            {"type::is::point((1, 2))", "true"},
            {"type::is::geometry((1, 2))", "true"},
            {"type::is::point({ type: 'LineString', coordinates: [[1, 2], [3, 4]] })", "false"},
            {"type::is::line({ type: 'LineString', coordinates: [[1, 2], [3, 4]] })", "true"},
            {"type::is::geometry({ type: 'LineString', coordinates: [[1, 2], [3, 4]] })", "true"},
            {"type::is::polygon((1, 2))", "false"},
            {"type::is::collection((1, 2))", "false"},
        });
}

// A range converts to an array without its end, so 1..4 gives three elements. In the decimal rows
// the stepwise rounding shows in the last digit: 8.463479819592647e-15 has 30 decimal places,
// ending in 2647. Dropping the 7 turns 264 into 265, and dropping that 5 turns 26 into 27.
// Rounding once from 2647 would end in 26, so a change to single-step rounding makes these rows
// fail.
TEST(TypeConversions, FollowTheCastRules) {
    Env env;
    expect_cases(env, {
                          {"type::int('5')", "5"},
                          {"type::float(1)", "1f"},
                          {"type::decimal('1.5')", "1.5dec"},
                          {"type::number('7')", "7"},
                          {"type::datetime('2024-01-01T00:00:00Z')", "d'2024-01-01T00:00:00Z'"},
                          {"type::uuid('0190a0c0-0000-7000-8000-000000000000')",
                           "u'0190a0c0-0000-7000-8000-000000000000'"},
                          {"type::array(1..4)", "[1, 2, 3]"},
                          {"type::point([1, 2])", "(1, 2)"},
                      });
    // Unreadable text and a number given for a datetime must fail; the wording of the error is
    // left open here.
    EXPECT_FALSE(env.eval("type::int('x')"));
    EXPECT_FALSE(env.eval("type::datetime(1)"));
    // A float's digits past 28 are dropped one at a time, each rounding half up, by the
    // function, the cast and mixed arithmetic alike.
    expect_cases(env,
                 {
                     {"type::decimal(8.463479819592647e-15f)", "0.0000000000000084634798195927dec"},
                     {"<decimal> 8.896048237675866e-24f", "0.0000000000000000000000088961dec"},
                     {"0dec + 8.463479819592647e-15f", "0.0000000000000084634798195927dec"},
                 });
}

// When counts tie, the greater number is expected: 2 and 3 both occur twice in the first row, and
// 3 wins. Variance divides by one less than the count: for 1 to 4 the mean is 2.5, the squares add
// up to 5, and 5 / 3 is 1.666…. That divisor is zero for a single value, where the result must be
// 0f, while an empty array gives NaN.
TEST(MathBuiltins, ModeAndSpread) {
    Env env;
    expect_cases(env, {
                          {"math::mode([1, 2, 2, 3, 3])", "3"},
                          {"math::mode([5])", "5"},
                          {"math::mode([])", "NaN"},
                          // Equal numbers share a count, kept as the first met.
                          {"math::mode([2, 1.0f, 1, 2.0f])", "2"},
                          {"math::mode([1dec, 1, 3])", "1dec"},
                          {"math::variance([1, 2, 3, 4])", "1.6666666666666667f"},
                          {"math::stddev([1, 2, 3, 4])", "1.2909944487358056f"},
                          {"math::variance([5])", "0f"},
                          {"math::stddev([5])", "0f"},
                          {"math::variance([])", "NaN"},
                      });
}

TEST(OtherBuiltins, RecordTablesBytesAndRandomUuids) {
    Env env;
    expect_cases(env, {
                          {"meta::tb(person:1)", "'person'"},
                          {"record::tb(person:1)", "'person'"},
                          {"record::table(person:['a', 1])", "'person'"},
                          {"bytes::len(<bytes> 'abc')", "3"},
                      });
    // The value is random, so its form is checked instead, and repeatedly: a variant digit left
    // random would pass a single draw in 4 cases out of 16.
    for (int i = 0; i < 16; ++i) {
        const Result<Value> r = env.eval("rand::uuid::v4()");
        // Must stop the test on failure, since the next line dereferences the pointer from get_if.
        ASSERT_TRUE(r && r->is<sql::Uuid>());
        // In the 8-4-4-4-12 layout, index 14 starts the third group and holds the version. Index
        // 19 starts the fourth, whose top two bits are binary 10, leaving 8, 9, a or b.
        const std::string text = r->get_if<sql::Uuid>()->to_string();
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos) << text;
    }
}

}  // namespace
}  // namespace engine::fnc::test
