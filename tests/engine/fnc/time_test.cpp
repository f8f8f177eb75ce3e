/*
 * Evaluates `time::` query expressions through an `Env` and compares what comes back with expected
 * text or bounds. Fixed inputs are tables of expression and expected rendering: datetimes appear
 * as `d'...'`, strings in quotes, failures as their bare message. Clock readings can't be tabled,
 * so those tests evaluate to a value and hold it between two readings taken around the call. The
 * tests build their own `Env`, but the zone test also changes the process-wide `TZ`.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/engine/fnc/fnc_test_util.hpp"

namespace engine::fnc::test {
namespace {

// Shared by floor, ceil and round. It is also the answer when the first argument, the datetime,
// can't be counted in 64-bit nanoseconds, although the text speaks only of the second.
constexpr std::string_view kRound =
    "The second argument must be a duration, and must be able to be represented as "
    "nanoseconds.";

// Builds the out-of-range error of the `time::from::` constructors, which differ only in function
// name and unit word. The unit is spliced in as given, so callers pass the plural, such as
// "seconds".
std::string from_msg(std::string_view fn, std::string_view unit) {
    // The unit is copied into a `std::string` because a string literal and a `string_view` can't
    // be joined with `+`.
    return invalid_arguments(
        fn, "The argument must be a number of " + std::string(unit) +
                " relative to January 1, 1970 0:00:00 UTC that produces a datetime "
                "between -262143-01-01T00:00:00Z and +262142-12-31T23:59:59Z.");
}

// Counts before the epoch round down, not toward zero: half a second before 1970 is -1 in whole
// seconds but exactly -500 in milliseconds. `time::nano` covers only signed 64-bit nanoseconds.
// The 2262 case is the largest such value, the 1677 case lies one nanosecond below the smallest,
// and outside that range the result is 0, not an error.
TEST(TimeReaders, ComponentsAndEpochCountsOfAGivenDatetime) {
    Env env;
    // Weekdays run from Monday as 1 to Sunday as 7. Weeks follow ISO numbering, so Friday
    // 2021-01-01 still belongs to week 53 of 2020. The year 1900 is divisible by 100 but not by
    // 400, hence no leap year.
    expect_cases(env, {
                          {"time::unix(d'1970-01-01T00:00:00Z')", "0"},
                          {"time::unix(d'2024-01-01T00:00:00Z')", "1704067200"},
                          {"time::unix(d'1969-12-31T23:59:59.999999999Z')", "-1"},
                          {"time::unix(d'1969-12-31T23:59:59.5Z')", "-1"},
                          {"time::millis(d'1969-12-31T23:59:59.5Z')", "-500"},
                          {"time::micros(d'1969-12-31T23:59:59.5Z')", "-500000"},
                          {"time::nano(d'1969-12-31T23:59:59.5Z')", "-500000000"},
                          {"time::nano(d'2262-04-11T23:47:16.854775807Z')", "9223372036854775807"},
                          {"time::nano(d'1677-09-21T00:12:43.145224191Z')", "0"},
                          {"time::nano(d'3000-01-01T00:00:00Z')", "0"},
                          {"time::second(d'2024-05-06T23:59:59.9Z')", "59"},
                          {"time::minute(d'2024-05-06T23:59:59Z')", "59"},
                          {"time::hour(d'2024-05-06T00:30:00Z')", "0"},
                          {"time::day(d'2024-05-06T00:00:00Z')", "6"},
                          {"time::month(d'2024-05-06T00:00:00Z')", "5"},
                          {"time::year(d'-0044-03-15T00:00:00Z')", "-44"},
                          {"time::wday(d'2024-01-01T00:00:00Z')", "1"},
                          {"time::wday(d'2024-01-07T00:00:00Z')", "7"},
                          {"time::week(d'2021-01-01T00:00:00Z')", "53"},
                          {"time::yday(d'2024-12-31T00:00:00Z')", "366"},
                          {"time::is::leap_year(d'2000-06-01T00:00:00Z')", "true"},
                          {"time::is::leap_year(d'2024-06-01T00:00:00Z')", "true"},
                          {"time::is::leap_year(d'1900-06-01T00:00:00Z')", "false"},
                          {"time::is::leap_year(d'2023-06-01T00:00:00Z')", "false"},
                      });
}

TEST(TimeReaders, WithoutAnArgumentTheyReadTheClock) {
    Env env;
    // The two readings bracket the evaluation. All three are whole seconds and often equal, so the
    // bounds below must be inclusive.
    const int64_t before = sql::Datetime::now().timestamp();
    const Result<Value> r = env.eval("time::unix()");
    const int64_t after = sql::Datetime::now().timestamp();
    // An ASSERT, since the lines after it dereference the result and would be invalid on an error
    // or a non-integer.
    ASSERT_TRUE(r && r->number() && r->number()->is_int());
    EXPECT_GE(r->number()->int_value(), before);
    EXPECT_LE(r->number()->int_value(), after);
    // A duration in whole seconds, as the tracker's queries compute it.
    const Result<Value> d =
        env.eval("time::unix(time::now()) - time::unix(d'2024-01-01T00:00:00Z')");
    ASSERT_TRUE(d && d->number() && d->number()->is_int());
    // 1704067200 is 2024-01-01 in epoch seconds. Only a lower bound is possible, as `after` was
    // read before this second evaluation and the clock may have ticked since.
    EXPECT_GE(d->number()->int_value(), before - 1704067200);
}

TEST(TimeNow, IsAFreshDatetimeWithItsSubSecondPart) {
    Env env;
    const sql::Datetime before = sql::Datetime::now();
    const Result<Value> first = env.eval("time::now()");
    const Result<Value> second = env.eval("time::now()");
    const sql::Datetime after = sql::Datetime::now();
    ASSERT_TRUE(first && first->is<sql::Datetime>());
    ASSERT_TRUE(second && second->is<sql::Datetime>());
    const sql::Datetime a = *first->get_if<sql::Datetime>();
    const sql::Datetime b = *second->get_if<sql::Datetime>();
    // The chain before, a, b, after is compared on whole datetimes, so a result cut to the second
    // would normally fall below `before`. Equality is allowed because two quick readings may
    // coincide.
    EXPECT_LE(before, a);
    EXPECT_LE(a, b);
    EXPECT_LE(b, after);
}

// Multiples are counted from 1970, also backwards. 23:59:30 on the last day of 1969 is -30 s, so
// by minutes floor gives -60 s and ceil gives 0. A tie rounds to the later multiple, so -30 s
// becomes 0, while -40 s becomes -60 s. A zero duration returns the datetime unchanged.
TEST(TimeRounding, ToMultiplesCountedFromTheEpoch) {
    Env env;
    expect_cases(env,
                 {
                     {"time::floor(d'1969-12-31T23:59:30Z', 1m)", "d'1969-12-31T23:59:00Z'"},
                     {"time::floor(d'2024-05-06T10:17:45.5Z', 15m)", "d'2024-05-06T10:15:00Z'"},
                     {"time::floor(d'2024-05-06T10:17:45Z', 0ns)", "d'2024-05-06T10:17:45Z'"},
                     {"time::ceil(d'2024-05-06T10:15:00Z', 15m)", "d'2024-05-06T10:15:00Z'"},
                     {"time::ceil(d'2024-05-06T10:15:00.001Z', 15m)", "d'2024-05-06T10:30:00Z'"},
                     {"time::ceil(d'1969-12-31T23:59:30Z', 1m)", "d'1970-01-01T00:00:00Z'"},
                     {"time::round(d'2024-01-01T00:00:30Z', 1m)", "d'2024-01-01T00:01:00Z'"},
                     {"time::round(d'2024-01-01T00:00:29.999Z', 1m)", "d'2024-01-01T00:00:00Z'"},
                     {"time::round(d'1969-12-31T23:59:30Z', 1m)", "d'1970-01-01T00:00:00Z'"},
                     {"time::round(d'1969-12-31T23:59:20Z', 1m)", "d'1969-12-31T23:59:00Z'"},
                     {"time::round(d'2024-01-01T00:00:00Z', 0ns)", "d'2024-01-01T00:00:00Z'"},
                 });
    for (std::string_view fn : {"time::floor", "time::ceil", "time::round"}) {
        const std::string f(fn);
        // 300 years are about 9.46e18 ns, above the signed 64-bit limit of about 9.22e18.
        EXPECT_EQ(env.run(f + "(d'2024-01-01T00:00:00Z', 300y)"), invalid_arguments(fn, kRound));
        // Here the minute is fine, but the year 2300 lies past 2262, where the nanosecond count
        // ends.
        EXPECT_EQ(env.run(f + "(d'2300-01-01T00:00:00Z', 1m)"), invalid_arguments(fn, kRound));
    }
}

TEST(TimeGroup, CutsToTheUnitAndDropsNanoseconds) {
    Env env;
    const std::string unit_msg = invalid_arguments(
        "time::group",
        "The second argument must be a string, and can be one of 'year', 'month', 'day', 'hour', "
        "'minute', or 'second'.");
    expect_cases(
        env, {
                 {"time::group(d'2024-05-06T10:17:45.5Z', 'year')", "d'2024-01-01T00:00:00Z'"},
                 {"time::group(d'2024-05-06T10:17:45.5Z', 'month')", "d'2024-05-01T00:00:00Z'"},
                 {"time::group(d'2024-05-06T10:17:45.5Z', 'day')", "d'2024-05-06T00:00:00Z'"},
                 {"time::group(d'2024-05-06T10:17:45.5Z', 'hour')", "d'2024-05-06T10:00:00Z'"},
                 {"time::group(d'2024-05-06T10:17:45.5Z', 'minute')", "d'2024-05-06T10:17:00Z'"},
                 {"time::group(d'2024-05-06T10:17:45.5Z', 'second')", "d'2024-05-06T10:17:45Z'"},
             });
    // Unit names match case exactly, and a week is no accepted unit even though `time::week`
    // exists.
    EXPECT_EQ(env.run("time::group(d'2024-05-06T10:17:45Z', 'Month')"), unit_msg);
    EXPECT_EQ(env.run("time::group(d'2024-05-06T10:17:45Z', 'week')"), unit_msg);
}

TEST(TimeExtremes, LatestAndEarliestOrNone) {
    Env env;
    // An empty array yields NONE, not an error. Expected text must use the printed form: a
    // fraction written `.5` comes back as `.500`.
    expect_cases(env, {
                          {"time::max([])", "NONE"},
                          {"time::min([])", "NONE"},
                          {"time::max([d'2024-01-01T00:00:00Z', d'2024-01-01T00:00:00.5Z', "
                           "d'1999-01-01T00:00:00Z'])",
                           "d'2024-01-01T00:00:00.500Z'"},
                          {"time::min([d'2024-01-01T00:00:00Z', d'-0001-01-01T00:00:00Z'])",
                           "d'-0001-01-01T00:00:00Z'"},
                      });
}

// A float with no fraction, 2.0f, is taken as an integer, while 1.5f fails argument conversion and
// so gets a different message from the range error. The 64-bit extremes overflow the calendar even
// in milliseconds, which reach about 292 million years.
TEST(TimeConstructors, CountsSinceTheEpoch) {
    Env env;
    expect_cases(
        env,
        {
            {"time::from::secs(0)", "d'1970-01-01T00:00:00Z'"},
            {"time::from::unix(1704067200)", "d'2024-01-01T00:00:00Z'"},
            {"time::from::millis(-1)", "d'1969-12-31T23:59:59.999Z'"},
            {"time::from::micros(1500000)", "d'1970-01-01T00:00:01.500Z'"},
            {"time::from::nanos(-1)", "d'1969-12-31T23:59:59.999999999Z'"},
            {"time::from::secs(2.0f)", "d'1970-01-01T00:00:02Z'"},
            {"time::from::secs(9223372036854775807)", from_msg("time::from::secs", "seconds")},
            {"time::from::unix(-9223372036854775807)", from_msg("time::from::unix", "seconds")},
            {"time::from::millis(9223372036854775807)",
             from_msg("time::from::millis", "milliseconds")},
            {"time::from::secs(1.5f)",
             "Incorrect arguments for function time::from::secs(). Argument 1 was the wrong type. "
             "Expected a i64 but found 1.5f"},
        });
}

TEST(TimeConstructors, FromUlidsAndUuids) {
    Env env;
    // A ULID has 26 base-32 characters in either case, the first ten holding the milliseconds. The
    // failing inputs are one character short, contain U, which the alphabet omits, or start with
    // 8: 26 characters carry 130 bits, so a first digit above 7 exceeds 128.
    const std::string ulid_msg = invalid_arguments(
        "time::from::ulid", "The first argument must be a string, containing a valid ULID.");
    // Version 4 is random and carries no time, so it gets this message. A plain string is not
    // parsed as a UUID and fails earlier, on its type.
    const std::string uuid_msg =
        invalid_arguments("time::from::uuid", "The first argument must be a v1, v6 or v7 UUID.");
    // Version 7 starts with 48 bits of Unix milliseconds. Versions 1 and 6 count 100-nanosecond
    // steps from 1582-10-15, so a zero count gives that date and 5 steps past the epoch give 500
    // ns.
    expect_cases(
        env,
        {
            // 0x018CC251F400 ms = 2024-01-01T00:00:00Z.
            {"time::from::ulid('01HK153X00ZZZZZZZZZZZZZZZZ')", "d'2024-01-01T00:00:00Z'"},
            {"time::from::ulid('01hk153x00zzzzzzzzzzzzzzzz')", "d'2024-01-01T00:00:00Z'"},
            {"time::from::ulid('01HK153X00ZZZZZZZZZZZZZZZ')", ulid_msg},
            {"time::from::ulid('01HK153X00ZZZZZZZZZZZZZZZU')", ulid_msg},
            {"time::from::ulid('81HK153X00ZZZZZZZZZZZZZZZZ')", ulid_msg},
            {"time::from::uuid(u'018cc251-f400-7000-8000-000000000000')",
             "d'2024-01-01T00:00:00Z'"},
            {"time::from::uuid(u'00000000-0000-1000-8000-000000000000')",
             "d'1582-10-15T00:00:00Z'"},
            // Version 6: the epoch's 100-nanosecond count 0x01B21DD213814000, then 5 more.
            {"time::from::uuid(u'1b21dd21-3814-6005-8000-000000000000')",
             "d'1970-01-01T00:00:00.000000500Z'"},
            // Version 1 keeps the low 32 bits first.
            {"time::from::uuid(u'13814005-1dd2-11b2-8000-000000000000')",
             "d'1970-01-01T00:00:00.000000500Z'"},
            {"time::from::uuid(u'0190a0c0-0000-4000-8000-000000000000')", uuid_msg},
            {"time::from::uuid('018cc251-f400-7000-8000-000000000000')",
             "Incorrect arguments for function time::from::uuid(). Argument 1 was the wrong type. "
             "Expected a uuid but found '018cc251-f400-7000-8000-000000000000'"},
        });
}

TEST(TimeZone, RendersTheHostOffset) {
    // The process's zone is set before anything reads it.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    Env env;
    // The checks here are EXPECTs, so a failure doesn't skip the final reset of `TZ` to UTC.
    EXPECT_EQ(env.run("time::timezone()"), "'+00:00'");
    ::setenv("TZ", "IST-5:30", 1);
    ::tzset();
    // POSIX `TZ` offsets are what must be added to local time to get UTC, so their sign is the
    // reverse of the rendered one: `-5:30` means `+05:30`. The same `Env` must pick up the change.
    EXPECT_EQ(env.run("time::timezone()"), "'+05:30'");
    ::setenv("TZ", "PST8", 1);
    ::tzset();
    EXPECT_EQ(env.run("time::timezone()"), "'-08:00'");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

}  // namespace
}  // namespace engine::fnc::test
