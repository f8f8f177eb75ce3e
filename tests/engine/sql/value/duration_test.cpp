/*
 * Pins down how a Duration, a pair of whole seconds and leftover nanoseconds, is written as text,
 * read back, computed with and converted between units. The reader tests call read_duration, which
 * gives a value with the offset where it stopped, or an error with a message and an optional byte
 * span. In contrast, from_text has to use up the whole text. The arithmetic and unit tests work at
 * the edges of the 64-bit seconds count, where results turn into errors or empty optionals.
 */
#include "engine/sql/value/duration.hpp"

#include <gtest/gtest.h>

namespace engine::sql {
namespace duration_test {

// Nanoseconds in one millisecond, for filling the second field of a Duration.
constexpr uint32_t kMs = 1'000'000;

TEST(DurationText, RendersUnitPartsWithoutSeparators) {
    struct Case {
        Duration d;
        std::string_view text;
    };
    // The text puts the largest unit first and leaves out units that are zero, with a year of 365
    // days and no months: 366 days give 1y1d. In the long case 31536000 + 1209600 + 7200 seconds
    // give 1y2w2h, and 1001001 ns give 1ms1µs1ns.
    const Case cases[] = {
        {{0, 0}, "0ns"},
        {{1, 500 * kMs}, "1s500ms"},
        {{0, 1}, "1ns"},
        {{0, 1000}, "1\u00b5s"},
        {{366 * 86400, 0}, "1y1d"},
        {{86400 + 3600 + 60 + 1, 0}, "1d1h1m1s"},
        {{604800, 0}, "1w"},
        {{31536000 + 604800 * 2 + 7200, 1'001'001}, "1y2w2h1ms1\u00b5s1ns"},
        {{60, 0}, "1m"},
        {Duration::max(), "584942417355y3w5d7h15s999ms999\u00b5s999ns"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.d.to_string(), c.text) << c.text;
}

TEST(DurationText, ReadsWhatItRenders) {
    const Duration cases[] = {{1, 500 * kMs},     {0, 1},         {0, 1000}, {366 * 86400, 0},
                              {90061, 1'001'001}, Duration::max()};
    for (const auto& d : cases) {
        std::string text = d.to_string();
        TextRead<Duration> r = read_duration(text, 0, 0);
        ASSERT_TRUE(r.ok()) << text << ": " << r.error->message;
        EXPECT_EQ(r.value, d) << text;
        EXPECT_EQ(r.end, text.size());
    }
}

TEST(DurationRead, AcceptsSegmentsInAnyOrder) {
    struct Case {
        std::string_view text;
        Duration d;
        size_t end;
    };
    // Segments add up, so order and repetition do not matter: 1s1s is 2 s, and 999999999ns1ns
    // carries into exactly 1 s. The end counts bytes, which makes it 4 for 1µs against 3 for 1us,
    // since µ takes two.
    const Case cases[] = {
        {"5s", {5, 0}, 2},
        {"1h30m", {5400, 0}, 5},
        {"30m1h", {5400, 0}, 5},
        {"1s1s", {2, 0}, 4},
        {"250ms", {0, 250 * kMs}, 5},
        {"1500ms", {1, 500 * kMs}, 6},
        {"1us", {0, 1000}, 3},
        {"1\u00b5s", {0, 1000}, 4},
        {"1ns", {0, 1}, 3},
        {"999999999ns1ns", {1, 0}, 14},
        {"2w", {1209600, 0}, 2},
        {"1d", {86400, 0}, 2},
        {"1y", {31536000, 0}, 2},
        {"1_000s", {1000, 0}, 6},
        {"18446744073709551615s", {UINT64_MAX, 0}, 21},
        // The reader stops at the first byte that cannot continue the literal.
        {"1h30m )", {5400, 0}, 5},
        {"5s;", {5, 0}, 2},
        {"1m.", {60, 0}, 2},
    };
    for (const auto& c : cases) {
        TextRead<Duration> r = read_duration(c.text, 0, 0);
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error->message;
        EXPECT_EQ(r.value, c.d) << c.text;
        EXPECT_EQ(r.end, c.end) << c.text;
    }
}

TEST(DurationRead, RejectsWithMessageAndSpan) {
    struct Case {
        std::string_view text;
        std::string_view message;
        std::optional<TextSpan> span;
    };
    // Spans are byte ranges with an exclusive end. A bad character after a complete suffix is
    // reported from the token's start, as 0 to 4 for 1sé with its two-byte letter, but a wrong
    // character where `s` is required is reported alone, as 2 to 3 for 1nx. The minutes case fails
    // because 307445734561825861 * 60 is 18446744073709551660, 45 past the 64-bit maximum. Bytes
    // that are not UTF-8 give an error without a span.
    const Case cases[] = {
        {"5", "Unexpected end of file, expected a duration suffix", TextSpan{0, 1}},
        {"1m2", "Unexpected end of file, expected a duration suffix", TextSpan{0, 3}},
        {"1hx", "Invalid token, found invalid character `x` after duration suffix", TextSpan{0, 3}},
        {"1s\u00e9", "Invalid token, found invalid character `\u00e9` after duration suffix",
         TextSpan{0, 4}},
        {"1mss", "Invalid token, found invalid character `s` after duration suffix",
         TextSpan{0, 4}},
        {"1n", "Unexpected end of file, expected character `s`", TextSpan{0, 2}},
        {"1nx", "Unexpected character `x` expected `s`", TextSpan{2, 3}},
        {"1u", "Unexpected end of file, expected character `s`", TextSpan{0, 2}},
        {"1\u00b5x", "Unexpected character `x` expected `s`", TextSpan{3, 4}},
        {"1x", "Invalid duration token, expected a duration suffix found `x`", TextSpan{0, 2}},
        {"1.", "Invalid duration token, expected a duration suffix found `.`", TextSpan{0, 2}},
        {"1\u00e9", "Invalid duration token, expected a duration suffix found `\u00e9`",
         TextSpan{0, 3}},
        {"18446744073709551616s",
         "Invalid token, failed to parse duration digits: number too large to fit in target type",
         TextSpan{0, 21}},
        {"307445734561825861m", "Invalid duration, value overflowed maximum allowed value",
         TextSpan{0, 19}},
        {"18446744073709551615s1s", "Invalid duration, value overflowed maximum allowed value",
         TextSpan{0, 23}},
        {"18446744073709551615s999ms1000ms",
         "Invalid duration, value overflowed maximum allowed value", TextSpan{0, 32}},
        {"584942417356y", "Invalid duration, value overflowed maximum allowed value",
         TextSpan{0, 13}},
        {"1\xff", "Invalid, non valid UTF-8 bytes, in source", std::nullopt},
        {"1\xc2", "Invalid, non valid UTF-8 bytes, in source", std::nullopt},
        {"1s\xc0\xaf", "Invalid, non valid UTF-8 bytes, in source", std::nullopt},
    };
    for (const auto& c : cases) {
        TextRead<Duration> r = read_duration(c.text, 0, 0);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error->message, c.message) << c.text;
        EXPECT_EQ(r.error->span, c.span) << c.text;
    }
}

TEST(DurationRead, SpansCountFromTheTokenStart) {
    // The digit sits at byte 6, so the span is 6 to 7 in the whole text, not 0 to 1 as for a lone
    // 5.
    std::string_view text = "SLEEP 5";
    TextRead<Duration> r = read_duration(text, 6, 6);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->span, (TextSpan{6, 7}));
}

TEST(DurationFromText, WholeTextWithBlanksAround) {
    EXPECT_EQ(Duration::from_text("1h30m"), (Duration{5400, 0}));
    EXPECT_EQ(Duration::from_text("  1h\n"), (Duration{3600, 0}));
    // Blanks are dropped at the two ends only. One between segments, as in 1h 30m, makes the text
    // fail, as do a sign, a fraction and digits without a suffix.
    for (std::string_view bad : {"", " ", "1h x", "1h 30m", "+1h", "-1h", "h", "5", "1.5h"}) {
        EXPECT_FALSE(Duration::from_text(bad).has_value()) << bad;
    }
}

TEST(DurationFollows, TellsDurationsFromNumbers) {
    struct Case {
        std::string_view text;  // text after the digits
        bool duration;
    };
    // A d counts as the day suffix, but not when an e follows it, which leaves dec to numbers. In
    // the same way e3, f and .5 continue a number.
    const Case cases[] = {
        {"", false},       {"d", true},   {"dec", false}, {"de", false}, {"h", true}, {"m", true},
        {"ms", true},      {"n", true},   {"s", true},    {"u", true},   {"w", true}, {"y", true},
        {"\u00b5s", true}, {"e3", false}, {"f", false},   {".5", false}, {"x", false}};
    for (const auto& c : cases) EXPECT_EQ(duration_follows(c.text, 0), c.duration) << c.text;
}

TEST(DurationArithmetic, AddCarriesAndFailsPastTheMaximum) {
    // 1.6 s plus 2.6 s: the nanoseconds make 1200 ms, so one second is carried and 200 ms stay.
    // The next sum carries exactly onto the largest seconds count, which still fits.
    EXPECT_EQ(Duration({1, 600 * kMs}).try_add({2, 600 * kMs}).value(), (Duration{4, 200 * kMs}));
    EXPECT_EQ(Duration({UINT64_MAX - 1, 500 * kMs}).try_add({0, 500 * kMs}).value(),
              (Duration{UINT64_MAX, 0}));

    struct Case {
        Duration a, b;
        std::string_view text;
    };
    // In the last two cases the seconds alone would fit, and it is the carry out of the
    // nanoseconds that overflows. The error text quotes both operands as they were before the
    // addition.
    const Case cases[] = {
        {{UINT64_MAX, 0}, {1, 0}, "584942417355y3w5d7h15s + 1s"},
        {Duration::max(), {0, 1}, "584942417355y3w5d7h15s999ms999\u00b5s999ns + 1ns"},
        {{UINT64_MAX, 500 * kMs}, {0, 500 * kMs}, "584942417355y3w5d7h15s500ms + 500ms"},
    };
    for (const auto& c : cases) {
        Result<Duration> r = c.a.try_add(c.b);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_TRUE(r.error().is(ErrorKind::ArithmeticOverflow));
        EXPECT_EQ(r.error().message(),
                  "Failed to compute: \"" + std::string(c.text) +
                      "\", as the operation results in an arithmetic overflow.");
    }
}

TEST(DurationArithmetic, SubBorrowsAndFailsWhenNegative) {
    EXPECT_EQ(Duration({2, 0}).try_sub({2, 0}).value(), Duration::zero());
    // Zero nanoseconds are less than 500 ms, so one of the 2 seconds is borrowed, leaving 1 s and
    // 500 ms.
    EXPECT_EQ(Duration({2, 0}).try_sub({0, 500 * kMs}).value(), (Duration{1, 500 * kMs}));
    EXPECT_EQ(Duration::max().try_sub(Duration::max()).value(), Duration::zero());

    Result<Duration> r = Duration({1, 0}).try_sub({2, 0});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is(ErrorKind::ArithmeticNegativeOverflow));
    EXPECT_EQ(r.error().message(),
              "Failed to compute: \"1s - 2s\", as the operation results in a negative value.");
    // The seconds cancel out, so there is none left to borrow for the one missing nanosecond.
    EXPECT_FALSE(Duration({1, 0}).try_sub({1, 1}).has_value());
}

TEST(DurationUnits, TotalsAndConstructors) {
    // Totals drop the remainder: 364 days are 0 years, and 47 hours are 1 day.
    EXPECT_EQ(Duration({365 * 86400, 0}).as_years(), 1u);
    EXPECT_EQ(Duration({364 * 86400, 0}).as_years(), 0u);
    EXPECT_EQ(Duration({86400 + 23 * 3600, 0}).as_days(), 1u);
    EXPECT_EQ(Duration({1, 500 * kMs}).as_millis(), 1500u);
    EXPECT_EQ(Duration({1, 500 * kMs}).as_micros(), 1'500'000u);
    // These fields make exactly 18446744073709551615 ns, the 64-bit maximum. One nanosecond more
    // gives an empty result.
    EXPECT_EQ(Duration({18446744073, 709551615}).as_nanos(), UINT64_MAX);
    EXPECT_FALSE(Duration({18446744073, 709551616}).as_nanos().has_value());
    EXPECT_FALSE(Duration::max().as_millis().has_value());

    EXPECT_EQ(Duration::from_millis(1500), (Duration{1, 500 * kMs}));
    EXPECT_EQ(Duration::from_micros(1'000'001), (Duration{1, 1000}));
    EXPECT_EQ(Duration::from_nanos(UINT64_MAX), (Duration{18446744073, 709551615}));
    // The weeks, days and minutes each come as the largest count that fits and the next one. For
    // minutes, 307445734561825860 * 60 is 18446744073709551600, which is 15 below the limit.
    EXPECT_EQ(Duration::from_weeks(30500568904943), (Duration{30500568904943u * 604800u, 0}));
    EXPECT_FALSE(Duration::from_weeks(30500568904944).has_value());
    EXPECT_TRUE(Duration::from_days(213503982334601).has_value());
    EXPECT_FALSE(Duration::from_days(213503982334602).has_value());
    EXPECT_TRUE(Duration::from_mins(307445734561825860).has_value());
    EXPECT_FALSE(Duration::from_mins(307445734561825861).has_value());
}

TEST(DurationUnits, CarriedNanosecondsFromStoredForms) {
    EXPECT_EQ(Duration::carried(0, 1'500'000'000), (Duration{1, 500 * kMs}));
    EXPECT_EQ(Duration::carried(1, 2'500'000'000), (Duration{3, 500 * kMs}));
    // A carried second has no room on top of the largest count, while 999999999 ns need no carry
    // and give the maximum itself.
    EXPECT_FALSE(Duration::carried(UINT64_MAX, 1'000'000'000).has_value());
    EXPECT_EQ(Duration::carried(UINT64_MAX, 999'999'999), Duration::max());
}

}  // namespace duration_test
}  // namespace engine::sql
