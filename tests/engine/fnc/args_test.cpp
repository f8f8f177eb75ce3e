/*
 * Checks how the arguments of a function call are counted, converted and reported when they do not
 * fit. The first tests run whole calls as text through an `Env` and look at the message that comes
 * out. The later ones call the layers beneath directly: the `conv` converters, which turn one
 * `Value` into a C++ value or a bare "Expected a ... but found ..." error, and the `take_`
 * helpers, which apply such conversions to a whole argument list and can add the function's name
 * and the argument's position to the error.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "engine/fnc/args.hpp"
#include "engine/sql/number/decimal.hpp"
#include "tests/engine/fnc/fnc_test_util.hpp"

namespace engine::fnc::test {
namespace {

using sql::Number;

// The parse result is dereferenced unchecked, so `text` must be a valid decimal. Tests use this
// where the decimal kind matters, since `Value(2.5)` would make a float.
Value dec(std::string_view text) {
    return Value(Number(*sql::Decimal::parse(text)));
}

std::vector<Value> list(std::initializer_list<Value> vs) {
    return std::vector<Value>(vs);
}

// The whole rendered error of each call: count messages, wrapped and bare wrong types.
TEST(ArgumentErrors, CallsReportTheExactMessage) {
    // Which error wins depends on the function. `array::at('x', 1, 2)` reports the count although
    // 'x' is no array, while `time::day(1, 2)` reports the wrong type of argument 1 and complains
    // of the count only once that argument converts, as in `time::day(d'2024-01-01T00:00:00Z',
    // 2)`. A change to the order of counting and converting therefore shows up in these cases.
    Env env;
    // Each pair is a call and the text it must give, down to its odd details: "a array", "2, 3 or
    // 4" for `array::fill` beside "1, 2, or 3" for `array::slice`, and no full stop after "at
    // least one argument". For a list with a bad element, the position is that of the whole list,
    // but the kind names the element type and the value shown is the element: `math::mean([1,
    // true])` expects `array<number>` and found `true`, whereas `math::mean(1)` expects a plain
    // array.
    expect_cases(
        env,
        {
            {"time::now(1)",
             "Incorrect arguments for function time::now(). Expected no arguments."},
            {"array::len()", "Incorrect arguments for function array::len(). Expected 1 argument."},
            {"array::len([1], [2])",
             "Incorrect arguments for function array::len(). Expected 1 argument."},
            // The count wins over a wrong kind.
            {"array::at('x', 1, 2)",
             "Incorrect arguments for function array::at(). Expected 2 arguments."},
            {"array::len('a')",
             "Incorrect arguments for function array::len(). Argument 1 was the wrong type. "
             "Expected "
             "a array but found 'a'"},
            {"math::abs('1')",
             "Incorrect arguments for function math::abs(). Argument 1 was the wrong type. "
             "Expected "
             "a number but found '1'"},
            {"time::floor(d'2024-01-01T00:00:00Z', 'x')",
             "Incorrect arguments for function time::floor(). Argument 2 was the wrong type. "
             "Expected a duration but found 'x'"},
            {"time::day(NONE)",
             "Incorrect arguments for function time::day(). Argument 1 was the wrong type. "
             "Expected "
             "a datetime but found NONE"},
            {"time::day(1, 2)",
             "Incorrect arguments for function time::day(). Argument 1 was the wrong type. "
             "Expected "
             "a datetime but found 1"},
            {"time::day(d'2024-01-01T00:00:00Z', 2)",
             "Incorrect arguments for function time::day(). Expected 0 or 1 arguments."},
            {"count(1, 2)", "Incorrect arguments for function count(). Expected 0 or 1 arguments."},
            // Bare positions: the conversion error alone.
            {"string::is::datetime('a', 1)", "Expected a string but found 1"},
            {"array::fill([], 1, 'x')", "Expected a i64 but found 'x'"},
            {"array::fill([], 1, 2, true)", "Expected a i64 but found true"},
            {"array::fill(true, 1)",
             "Incorrect arguments for function array::fill(). Argument 1 was the wrong type. "
             "Expected a array but found true"},
            {"array::fill([], 1, 2, 3, 4)",
             "Incorrect arguments for function array::fill(). Expected 2, 3 or 4 arguments."},
            {"array::insert([], 1, 'x')",
             "Incorrect arguments for function array::insert(). Argument 3 was the wrong type. "
             "Expected a i64 but found 'x'"},
            // Converted before the surplus is noticed.
            {"array::slice([], 'a', 1, 2)",
             "Incorrect arguments for function array::slice(). Argument 2 was the wrong type. "
             "Expected a i64 but found 'a'"},
            {"array::slice([], 1, 2, 3)",
             "Incorrect arguments for function array::slice(). Expected 1, 2, or 3 arguments."},
            {"array::slice([], NONE)",
             "Incorrect arguments for function array::slice(). Argument 2 was the wrong type. "
             "Expected a i64 but found NONE"},
            {"rand::float(1)",
             "Incorrect arguments for function rand::float(). Expected 0 or 2 arguments."},
            {"rand::float(true, 1)",
             "Incorrect arguments for function rand::float(). Argument 1 was the wrong type. "
             "Expected a f64 but found true"},
            {"rand::time(d'2024-01-01T00:00:00Z')",
             "Incorrect arguments for function rand::time(). Expected 0 or 2 arguments."},
            {"rand::int(1, 2, 3)",
             "Incorrect arguments for function rand::int(). Expected 0 or 2 arguments."},
            {"rand::string(1, 2, 3)",
             "Incorrect arguments for function rand::string(). Expected 0, 1, or 2 arguments."},
            {"string::join()",
             "Incorrect arguments for function string::join(). Expected at least one argument"},
            {"array::concat()",
             "Incorrect arguments for function array::concat(). Expected at least one argument"},
            {"array::concat([], 2)",
             "Incorrect arguments for function array::concat(). Argument 2 was the wrong type. "
             "Expected a array but found 2"},
            {"math::mean([1, true])",
             "Incorrect arguments for function math::mean(). Argument 1 was the wrong type. "
             "Expected a array<number> but found true"},
            {"math::mean(1)",
             "Incorrect arguments for function math::mean(). Argument 1 was the wrong type. "
             "Expected a array but found 1"},
            {"time::max([d'2024-01-01T00:00:00Z', 'a'])",
             "Incorrect arguments for function time::max(). Argument 1 was the wrong type. "
             "Expected a array<datetime> but found 'a'"},
            {"string::len(5)",
             "Incorrect arguments for function string::len(). Argument 1 was the wrong type. "
             "Expected a string but found 5"},
            {"string::len(true)",
             "Incorrect arguments for function string::len(). Argument 1 was the wrong type. "
             "Expected a string but found true"},
            {"geo::hash::encode((1, 2), 'x')", "Expected a u64 but found 'x'"},
            {"type::is::record(1, 2)", "Expected a string but found 2"},
            {"duration::from::secs(-1dec)",
             "Incorrect arguments for function duration::from::secs(). Argument 1 was the wrong "
             "type. Expected a u64 but found -1dec"},
            // The asynchronous dispatcher converts the same way.
            {"migration::diagnose('x')",
             "Incorrect arguments for function migration::diagnose(). Argument 1 was the wrong "
             "type. Expected a bool but found 'x'"},
            {"migration::diagnose(true, false)",
             "Incorrect arguments for function migration::diagnose(). Expected 0 or 1 arguments."},
            {"sleep('1s')",
             "Incorrect arguments for function sleep(). Argument 1 was the wrong type. Expected a "
             "duration but found '1s'"},
            {"record::exists('person')",
             "Incorrect arguments for function record::exists(). Argument 1 was the wrong type. "
             "Expected a record but found 'person'"},
            {"crypto::argon2::compare('a')",
             "Incorrect arguments for function crypto::argon2::compare(). Expected 2 arguments."},
            {"array::map([1], 1)",
             "Incorrect arguments for function array::map(). Argument 2 was the wrong type. "
             "Expected a function but found 1"},
            {"http::get()",
             "Incorrect arguments for function http::get(). Expected 1 or 2 arguments."},
            {"http::post(1, 2, 3, 4)",
             "Incorrect arguments for function http::post(). Expected 1, 2, or 3 arguments."},
            {"search::highlight(1, 2)",
             "Incorrect arguments for function search::highlight(). Expected 3 or 4 arguments."},
            {"type::fields(['a', 1])",
             "Incorrect arguments for function type::fields(). Argument 1 was the wrong type. "
             "Expected a array<string> but found 1"},
        });
}

TEST(ArgumentErrors, ARegexThatDoesNotCompileIsWrappedWithItsPosition) {
    Env env;
    // The lone parenthesis opens a group that is never closed. Only the start of the message is
    // compared, so the wording of the reason after it may change without failing this test.
    const std::string got = env.run("string::matches('a', '(')");
    EXPECT_TRUE(
        got.starts_with("Incorrect arguments for function string::matches(). Argument 2 "
                        "was the wrong type. Invalid regular expression: "))
        << got;
}

// The helper puts the name it receives into the message as it stands. Passing "floor" gives
// "function floor()", with no `time::` added in front.
TEST(ArgumentErrors, TheNameShownIsTheOneGiven) {
    // A method call passes its bare name; the receiver is argument 1.
    Result<std::tuple<sql::Datetime, sql::Duration>> r =
        args::take_datetime_duration("floor", list({Value(sql::Datetime::epoch()), Value("x")}));
    // Stops the test here on an unexpected success, because `error()` below may be read only from
    // a failed result.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "Incorrect arguments for function floor(). Argument 2 was the wrong type. Expected "
              "a duration but found 'x'");
}

// Saturation is for floats alone. 1e300 becomes `INT64_MAX`, but the decimal 99999999999999999999,
// also too large, is refused. A fraction is refused in either kind, so 2.5 is not rounded, and NaN
// has no integer to saturate to. The string "1" is not parsed as a number.
TEST(IntegerConversion, AcceptsIntegralNumbersAndSaturatesFloats) {
    struct Row {
        Value in;
        int64_t out;
    };
    const Row rows[] = {
        {Value(int64_t{-7}), -7},   {Value(2.0), 2}, {dec("3.00"), 3}, {Value(1e300), INT64_MAX},
        {Value(-1e300), INT64_MIN},
    };
    for (const Row& r : rows) {
        // The converter is given a copy, so `r.in` is still whole when the failure messages below
        // render it.
        Result<int64_t> got = args::I64::conv(Value(r.in));
        ASSERT_TRUE(got) << r.in.to_string();
        EXPECT_EQ(*got, r.out) << r.in.to_string();
    }
    // The braced list keeps its values alive for the whole loop, so binding each by reference is
    // sound.
    for (const Value& bad : {Value(2.5), Value(std::numeric_limits<double>::quiet_NaN()),
                             dec("2.5"), dec("99999999999999999999"), Value("1"), Value()}) {
        Result<int64_t> got = args::I64::conv(Value(bad));
        ASSERT_FALSE(got) << bad.to_string();
        // The expected text ends in the value's own rendering, so one check serves every kind of
        // value in the list.
        EXPECT_EQ(got.error().message(), "Expected a i64 but found " + bad.to_string());
    }
}

// A negative Int is refused rather than read as 2^64 plus its value, as a negative decimal is.
TEST(UnsignedConversion, TakesCountsAndClampsFloats) {
    struct Row {
        Value in;
        uint64_t out;
    };
    // Floats clamp at both ends: -1.0 becomes 0 and 1e300 becomes `UINT64_MAX`. The decimal
    // 18446744073709551615 is exactly 2^64 - 1 and must come through whole, which a conversion by
    // way of `int64_t` could not do.
    const Row rows[] = {
        {Value(int64_t{0}), 0},
        {Value(std::numeric_limits<int64_t>::max()), uint64_t{std::numeric_limits<int64_t>::max()}},
        {Value(-1.0), 0},
        {Value(1e300), UINT64_MAX},
        {Value(3.0), 3},
        {dec("18446744073709551615"), UINT64_MAX},
    };
    for (const Row& r : rows) {
        Result<uint64_t> got = args::U64::conv(Value(r.in));
        ASSERT_TRUE(got) << r.in.to_string();
        EXPECT_EQ(*got, r.out) << r.in.to_string();
    }
    // The decimal here is one more than the largest accepted above, and it is refused, not
    // clamped. Likewise -1 is refused as an Int and as a decimal although the float -1.0 gives 0.
    // Clamping does not excuse a fraction either: 0.5 is an error, not 0.
    for (const Value& bad : {Value(int64_t{-1}), Value(std::numeric_limits<int64_t>::min()),
                             dec("-1"), dec("18446744073709551616"), Value(0.5), Value(true)}) {
        Result<uint64_t> got = args::U64::conv(Value(bad));
        ASSERT_FALSE(got) << bad.to_string();
        EXPECT_EQ(got.error().message(), "Expected a u64 but found " + bad.to_string());
    }
}

// Datetimes and UUIDs have a text form that this converter accepts in place of a string. Integers,
// booleans and NONE are errors even though they can be rendered, as the message for each shows.
TEST(StringConversion, RendersDatetimesAndUuidsButNotNumbers) {
    // The last argument is in nanoseconds, so 500'000'000 is half a second and renders as ".500".
    // With no fraction, as in the second check, the text has no decimal point at all.
    const sql::Datetime half = *sql::Datetime::from_civil(2024, 1, 1, 0, 0, 0, 500'000'000);
    // Given with an upper-case A on purpose: the rendering below must come back in lower case.
    const sql::Uuid u = *sql::Uuid::parse("0190A0C0-0000-7000-8000-00000000000A");
    EXPECT_EQ(*args::Str::conv(Value(half)), "2024-01-01T00:00:00.500Z");
    EXPECT_EQ(*args::Str::conv(Value(*sql::Datetime::from_civil(2024, 1, 1))),
              "2024-01-01T00:00:00Z");
    EXPECT_EQ(*args::Str::conv(Value(u)), "0190a0c0-0000-7000-8000-00000000000a");
    for (const Value& bad : {Value(int64_t{1}), Value(true), Value()}) {
        Result<std::string> got = args::Str::conv(Value(bad));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), "Expected a string but found " + bad.to_string());
    }
}

// `F64` turns integers and decimals into a double, while `Num` leaves the number in the kind it
// came in. The floats are compared for exact equality, since a tolerance would hide an error of
// one step in the last place.
TEST(FloatAndNumberConversion, KeepOrConvertTheNumber) {
    EXPECT_EQ(*args::F64::conv(Value(int64_t{3})), 3.0);
    EXPECT_EQ(*args::F64::conv(dec("0.5")), 0.5);
    // A decimal becomes its nearest float, where the cast's rule lands a step away.
    EXPECT_EQ(*args::F64::conv(dec("0.3333333333333333333333333333")), 0.3333333333333333);
    // These digits are the double nearest to -0.1 written out to 28 significant places, so
    // converting them must land on that very double and not on a neighbour.
    EXPECT_EQ(*args::F64::conv(dec("-0.1000000000000000055511151231")), -0.1);
    // The number kind reaches the body unchanged.
    EXPECT_TRUE(args::Num::conv(dec("1"))->is_decimal());
    EXPECT_TRUE(args::Num::conv(Value(int64_t{1}))->is_int());
}

// Two layers are checked throughout: the outer result says whether the list was accepted, and each
// inner optional says whether that argument was given. An empty inner optional is therefore not an
// error.
TEST(OptionalForms, OnlyTheEndOfTheListLeavesAnArgumentOut) {
    auto none = args::take_opt_value("count", {});
    ASSERT_TRUE(none);
    EXPECT_FALSE(std::get<0>(*none).has_value());
    // An explicit NONE is a given argument.
    auto given = args::take_opt_value("count", list({Value()}));
    ASSERT_TRUE(given);
    EXPECT_TRUE(std::get<0>(*given).has_value());

    // A single length fills the first slot and leaves the second empty; it is not copied into
    // both.
    auto one = args::take_length_range("rand::string", list({Value(int64_t{5})}));
    ASSERT_TRUE(one);
    EXPECT_EQ(std::get<0>(*one), std::optional<int64_t>(5));
    EXPECT_FALSE(std::get<1>(*one).has_value());

    auto neither = args::take_int_range("rand::int", {});
    ASSERT_TRUE(neither);
    // Tests presence, not value: an optional holding 0 would still count as given.
    EXPECT_FALSE(std::get<0>(*neither) || std::get<1>(*neither));
    // The bounds go through integer conversion, so the float 1.0 arrives as the integer 1.
    auto both = args::take_int_range("rand::int", list({Value(1.0), Value(int64_t{9})}));
    ASSERT_TRUE(both);
    EXPECT_EQ(std::get<0>(*both), std::optional<int64_t>(1));
    EXPECT_EQ(std::get<1>(*both), std::optional<int64_t>(9));

    // Both values of `rand::time` pass unconverted.
    auto any2 = args::take_opt_datetime2("rand::time", list({Value("a"), Value(true)}));
    ASSERT_TRUE(any2);
    // The quotes come from rendering a string `Value`. They show that 'a' is still that string,
    // neither refused nor turned into a datetime by the helper.
    EXPECT_EQ(std::get<0>(*any2)->to_string(), "'a'");
}

// There are two shapes of list here. `take_numbers` and `take_strings` unpack one array argument,
// while `take_arrays` gathers all the arguments of the call into the list.
TEST(ListForms, ConvertEveryElementInOrder) {
    // One argument that is an empty array, which is not the same as no argument: it is accepted
    // and gives an empty list.
    auto nums = args::take_numbers("math::mean", list({Value(sql::Array())}));
    ASSERT_TRUE(nums);
    EXPECT_TRUE(std::get<0>(*nums).empty());

    // Elements follow the same rule as a single string argument, so the datetime becomes its text
    // and keeps its place after "a".
    auto strs = args::take_strings(
        "type::fields",
        list({Value(sql::Array({Value("a"), Value(*sql::Datetime::from_civil(2024, 1, 1))}))}));
    ASSERT_TRUE(strs);
    EXPECT_EQ(std::get<0>(*strs), (std::vector<std::string>{"a", "2024-01-01T00:00:00Z"}));

    // No arguments at all is a success with an empty list at this level. The refusal that
    // `array::concat()` must give, "Expected at least one argument", is thus not made by this
    // helper.
    auto arrays = args::take_arrays("array::concat", {});
    ASSERT_TRUE(arrays);
    EXPECT_TRUE(arrays->empty());
}

}  // namespace
}  // namespace engine::fnc::test
