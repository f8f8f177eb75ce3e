/*
 * Exercises datetimes from the bare calendar up through construction, text, reading, arithmetic
 * and field access. An instant is held as seconds since 1970 plus nanoseconds, and the seconds are
 * floored, so times before 1970 still have a positive fraction. A leap second is the 59th second
 * of a minute holding 10^9 or more nanoseconds, which shapes many of the expected values. The
 * helpers at and stamp build those values from calendar fields and from the stored pair, so one
 * form can be checked against the other.
 */
#include "engine/sql/value/datetime.hpp"

#include "engine/sql/value/value.hpp"
#include "tests/drawn_seed.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>

namespace engine::sql {
namespace datetime_test {

// Nanoseconds in one millisecond, so 500 * kMs is half a second in the nanosecond argument.
constexpr uint32_t kMs = 1'000'000;

Datetime at(int64_t y, uint32_t mo, uint32_t d, uint32_t h = 0, uint32_t mi = 0, uint32_t s = 0,
            uint32_t ns = 0) {
    std::optional<Datetime> dt = Datetime::from_civil(y, mo, d, h, mi, s, ns);
    // The failure is not fatal, since a helper that returns a value cannot use a fatal check. The
    // epoch stands in, so the caller goes on without dereferencing an empty optional while the
    // test is still marked as failed.
    if (!dt) ADD_FAILURE() << "no such datetime " << y << "-" << mo << "-" << d;
    return dt.value_or(Datetime::epoch());
}

// Takes the stored pair as it is: stamp(-1, 5) is five nanoseconds into 1969-12-31T23:59:59, and
// nanos from 10^9 up name a leap second.
Datetime stamp(int64_t secs, uint32_t nanos) {
    std::optional<Datetime> dt = Datetime::from_timestamp(secs, nanos);
    if (!dt) ADD_FAILURE() << "no such timestamp " << secs << "." << nanos;
    return dt.value_or(Datetime::epoch());
}

TEST(DatetimeCalendar, KnownDays) {
    struct Case {
        int64_t y;
        uint32_t m, d;
        int64_t days;
    };
    // Year 0 exists and is a leap year: it starts at day -719528, one day after the last day of
    // year -1, and year 1 starts 366 days later at -719162. The last two rows tie the range
    // constants to their dates.
    const Case cases[] = {
        {1970, 1, 1, 0},
        {1969, 12, 31, -1},
        {2000, 3, 1, 11017},
        {2000, 2, 29, 11016},
        {1, 1, 1, -719162},
        {0, 1, 1, -719528},
        {0, 2, 29, -719469},
        {-1, 12, 31, -719529},
        {1900, 3, 1, -25508},
        {-262143, 1, 1, Datetime::kMinDays},
        {262142, 12, 31, Datetime::kMaxDays},
    };
    for (const auto& c : cases) {
        // Both directions are checked against the same row, so two errors that cancel each other
        // out cannot pass.
        EXPECT_EQ(days_from_civil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(civil_from_days(c.days), (CivilDate{static_cast<int32_t>(c.y), c.m, c.d}))
            << c.days;
    }
}

TEST(DatetimeCalendar, RangeEndsAgreeWithCountedYears) {
    // Count the days year by year, independently of the era arithmetic.
    int64_t before = 0;
    // Each full year before 1970 adds its length, which gives the distance from the first day of
    // the range to day 0.
    for (int64_t y = Datetime::kMinYear; y < 1970; ++y) before += is_leap_year(y) ? 366 : 365;
    int64_t after = 0;
    for (int64_t y = 1970; y <= Datetime::kMaxYear; ++y) after += is_leap_year(y) ? 366 : 365;
    EXPECT_EQ(Datetime::kMinDays, -before);
    // Day 0 is itself 1 January 1970, so a count of n days ends on day n - 1.
    EXPECT_EQ(Datetime::kMaxDays, after - 1);
}

TEST(DatetimeCalendar, RoundTripsAroundRangeEndsAndCenturies) {
    // The first and last centres lie 500 days inside the range, so their windows end exactly on
    // its limits. The others put a century's February, year 0 or the epoch in the middle.
    const int64_t centres[] = {Datetime::kMinDays + 500,
                               -719528,
                               days_from_civil(1600, 2, 28),
                               days_from_civil(1900, 2, 28),
                               0,
                               days_from_civil(2000, 2, 28),
                               days_from_civil(2100, 2, 28),
                               Datetime::kMaxDays - 500};
    for (int64_t c : centres) {
        // One day before the window. For the first centre this is kMinDays - 1, so civil_from_days
        // has to answer correctly just outside the range that Datetime accepts.
        CivilDate prev = civil_from_days(c - 501);
        for (int64_t z = c - 500; z <= c + 500; ++z) {
            CivilDate d = civil_from_days(z);
            ASSERT_EQ(days_from_civil(d.year, d.month, d.day), z);
            // Consecutive days step by one within a month or start the next one.
            bool next_day = d.year == prev.year && d.month == prev.month && d.day == prev.day + 1;
            // The previous day must have been the last of its month, so a skipped 29 February
            // fails here even though the round trip alone might hold.
            bool next_month = d.day == 1 && prev.day == days_in_month(prev.year, prev.month) &&
                              ((d.year == prev.year && d.month == prev.month + 1) ||
                               (d.year == prev.year + 1 && d.month == 1 && prev.month == 12));
            ASSERT_TRUE(next_day || next_month) << z;
            prev = d;
        }
    }
}

TEST(DatetimeCalendar, LeapYears) {
    // The 4, 100 and 400 rule carries on below zero: -400 is a leap year, while -100 is not, since
    // 100 divides it and 400 does not.
    for (int64_t y : {2000, 2024, 1600, 0, -4, -400, 262140}) EXPECT_TRUE(is_leap_year(y)) << y;
    for (int64_t y : {1900, 2023, 2100, -1, -100, 262142}) EXPECT_FALSE(is_leap_year(y)) << y;
    EXPECT_EQ(days_in_month(2024, 2), 29u);
    EXPECT_EQ(days_in_month(1900, 2), 28u);
    EXPECT_EQ(days_in_month(2023, 4), 30u);
}

TEST(DatetimeConstruction, ValidatesCivilAndStoredForms) {
    // One fault per line: a day missing from that year, a month and an hour past their ends, then
    // the years just outside the range.
    EXPECT_FALSE(Datetime::from_civil(2023, 2, 29).has_value());
    EXPECT_FALSE(Datetime::from_civil(2024, 13, 1).has_value());
    EXPECT_FALSE(Datetime::from_civil(2024, 1, 1, 24).has_value());
    EXPECT_FALSE(Datetime::from_civil(262143, 1, 1).has_value());
    // This is the day right before Datetime::min(), so the lower limit is tested at its edge.
    EXPECT_FALSE(Datetime::from_civil(-262144, 12, 31).has_value());
    EXPECT_EQ(Datetime::from_civil(-262143, 1, 1), Datetime::min());
    EXPECT_EQ(Datetime::from_civil(262142, 12, 31, 23, 59, 59, 999'999'999), Datetime::max());

    struct Case {
        int64_t secs;
        uint32_t nanos;
        bool valid;
    };
    // The 59 rule needs a floored remainder: -1 is second 59 of its minute, although -1 % 60 is -1
    // in C++. The range check looks at the seconds, so the last second of the range may still hold
    // a leap second, with more nanoseconds than Datetime::max() has.
    const Case cases[] = {
        {59, 1'500'000'000, true},   // leap second
        {58, 1'500'000'000, false},  // not the last second of its minute
        {59, 2'000'000'000, false},
        {-1, 1'999'999'999, true},  // 1969-12-31T23:59:59
        {Datetime::min().timestamp(), 0, true},
        {Datetime::min().timestamp() - 1, 999'999'999, false},
        {Datetime::max().timestamp(), 1'999'999'999, true},
        {Datetime::max().timestamp() + 1, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Datetime::from_timestamp(c.secs, c.nanos).has_value(), c.valid)
            << c.secs << "." << c.nanos;
    }

    // Negative counts are floored into the pair: -1 ms becomes second -1 plus 999 ms, not second 0
    // minus something.
    EXPECT_EQ(Datetime::from_millis(-1), stamp(-1, 999 * kMs));
    EXPECT_EQ(Datetime::from_micros(1'500'000), stamp(1, 500 * kMs));
    // INT64_MIN is -9223372037 * 10^9 + 145224192. Negating the input to work on its magnitude
    // would overflow on this value.
    EXPECT_EQ(Datetime::from_nanos(INT64_MIN), stamp(-9223372037, 145224192));
    EXPECT_EQ(Datetime::from_nanos(-1), stamp(-1, 999'999'999));
}

TEST(DatetimeText, Rfc3339) {
    struct Case {
        Datetime dt;
        std::string_view text;
    };
    // The fraction has 0, 3, 6 or 9 digits, the fewest that lose nothing: 1000 ns is written
    // .000001. Years 0 to 9999 have four digits and no sign; others carry a sign and at least four
    // digits. A leap second shows as second 60.
    const Case cases[] = {
        {Datetime::epoch(), "1970-01-01T00:00:00Z"},
        {at(2024, 1, 2, 3, 4, 5, 120 * kMs), "2024-01-02T03:04:05.120Z"},
        {at(2024, 1, 2, 3, 4, 5, 500 * kMs), "2024-01-02T03:04:05.500Z"},
        {at(2024, 1, 2, 3, 4, 5, 1000), "2024-01-02T03:04:05.000001Z"},
        {at(2024, 1, 2, 3, 4, 5, 1), "2024-01-02T03:04:05.000000001Z"},
        {at(2024, 1, 2, 3, 4, 5, 123'456'789), "2024-01-02T03:04:05.123456789Z"},
        {at(2024, 1, 2, 3, 4, 5, 123'456'000), "2024-01-02T03:04:05.123456Z"},
        {at(0, 1, 1), "0000-01-01T00:00:00Z"},
        {at(9999, 12, 31, 23, 59, 59), "9999-12-31T23:59:59Z"},
        {at(-1, 1, 1), "-0001-01-01T00:00:00Z"},
        {at(10000, 1, 1), "+10000-01-01T00:00:00Z"},
        {Datetime::min(), "-262143-01-01T00:00:00Z"},
        {Datetime::max(), "+262142-12-31T23:59:59.999999999Z"},
        {stamp(59, 1'500'000'000), "1970-01-01T00:00:60.500Z"},
        {stamp(59, 1'000'000'000), "1970-01-01T00:00:60Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.dt.to_rfc3339(), c.text);
    EXPECT_EQ(at(2020, 1, 1).to_query_text(), "d'2020-01-01T00:00:00Z'");
}

// Generated instants across the whole range, with fractions of every length and leap seconds:
// the text is the calendar's fields laid out by fmt, and reads back as the instant.
TEST(DatetimeText, Rfc3339OfGeneratedInstants) {
    const uint64_t seed = qvr_test::drawn_seed("QVR_DATETIME_SEED");
    // Attaches the seed to failures inside this test, so a failing draw can be repeated.
    SCOPED_TRACE(qvr_test::replay_note("QVR_DATETIME_SEED", seed));
    std::mt19937_64 rng(seed);
    const int64_t lo = Datetime::min().timestamp(), hi = Datetime::max().timestamp();
    for (int i = 0; i < 20000; ++i) {
        // The + 1 makes hi itself reachable. The remainder is taken unsigned and cast back before
        // lo, which is negative, is added.
        int64_t secs = lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(hi - lo + 1));
        // Every fourth draw falls within two billion seconds, about 63 years, of 1970. Draws over
        // the full range, more than 500,000 years wide, would rarely land there. The cast comes
        // before the subtraction, which would otherwise wrap around in unsigned arithmetic.
        if (i % 4 == 0) secs = static_cast<int64_t>(rng() % 4'000'000'000) - 2'000'000'000;
        // Mixes edge fractions with random ones of nanosecond, millisecond and microsecond
        // precision, so that each printed length turns up often; purely random nanoseconds would
        // nearly always need nine digits.
        const uint32_t pick[] = {0,
                                 1,
                                 500'000'000,
                                 120'000'000,
                                 1000,
                                 999'999'999,
                                 static_cast<uint32_t>(rng() % 1'000'000'000),
                                 static_cast<uint32_t>(rng() % 1000) * 1'000'000,
                                 static_cast<uint32_t>(rng() % 1'000'000) * 1000};
        uint32_t nanos = pick[rng() % std::size(pick)];
        // A leap second: the last second of a day holding 10^9 more.
        if (i % 16 == 1) {
            // Division truncates toward zero, so a negative secs may move to the end of a later
            // day: -100000 becomes -1. That is still the last second of a day, which is what a
            // leap second needs.
            secs = (secs / 86400) * 86400 + 86399;
            nanos += 1'000'000'000;
        }
        const std::optional<Datetime> dt = Datetime::from_timestamp(secs, nanos);
        if (!dt) continue;
        const CivilDate c = dt->date();
        const uint32_t sod = dt->seconds_of_day();
        // Drops the extra 10^9 of a leap second; the seconds field below accounts for it.
        const uint32_t frac = nanos % 1'000'000'000;
        // The sign is written apart from the digits because the width in {:04} counts it: -1 would
        // come out as -001 instead of -0001.
        std::string want = c.year >= 0 && c.year <= 9999
                               ? ::fmt::format("{:04}", c.year)
                               : ::fmt::format("{}{:04}", c.year < 0 ? '-' : '+',
                                               c.year < 0 ? -static_cast<int64_t>(c.year) : c.year);
        // For a leap second nanos / 10^9 is 1, which turns second 59 into 60 without touching the
        // minute.
        want += ::fmt::format("-{:02}-{:02}T{:02}:{:02}:{:02}", c.month, c.day, sod / 3600,
                              sod / 60 % 60, sod % 60 + nanos / 1'000'000'000);
        if (frac != 0) {
            // Starts from nine digits and cuts three zeros at a time: 120000000 becomes 120000 and
            // then 120, where the length check stops it. For 1000 ns, 000001000 becomes 000001.
            std::string digits = ::fmt::format("{:09}", frac);
            while (digits.size() > 3 && digits.ends_with("000")) digits.resize(digits.size() - 3);
            want += "." + digits;
        }
        want += 'Z';
        // Text already in the buffer must survive, because write_rfc3339 appends rather than
        // replaces.
        std::string out = "kept";
        dt->write_rfc3339(out);
        ASSERT_EQ(out, "kept" + want) << "seed " << seed << ": " << secs << "." << nanos;
        // Leap seconds are left out because the reader refuses second 60, as the rejected texts
        // below show.
        if (nanos < 1'000'000'000) {
            EXPECT_EQ(Datetime::from_text(want), dt) << "seed " << seed << ": " << want;
        }
    }
}

TEST(DatetimeRead, AcceptedTexts) {
    struct Case {
        std::string_view text;
        std::string_view rfc3339;
        size_t end;
    };
    // An offset is taken away to reach UTC, and its sign covers the minutes too: 00:00-00:30 is
    // 00:30 UTC. Applying it can change the day or even the year, as in the rows that leave the
    // four-digit years at both ends.
    const Case cases[] = {
        {"2024-01-01", "2024-01-01T00:00:00Z", 10},
        {"+2024-01-01", "2024-01-01T00:00:00Z", 11},
        {"-0001-01-01", "-0001-01-01T00:00:00Z", 11},
        {"-0000-03-01", "0000-03-01T00:00:00Z", 11},
        {"2024-02-29", "2024-02-29T00:00:00Z", 10},
        {"2000-02-29T12:00:00Z", "2000-02-29T12:00:00Z", 20},
        {"2024-01-01T10:00:00+02:00", "2024-01-01T08:00:00Z", 25},
        {"2024-01-01T00:30:00-01:00", "2024-01-01T01:30:00Z", 25},
        {"2024-01-01T23:30:00-01:00", "2024-01-02T00:30:00Z", 25},
        {"2024-01-01T01:00:00+05:30", "2023-12-31T19:30:00Z", 25},
        {"2024-01-01T00:00:00-00:30", "2024-01-01T00:30:00Z", 25},
        {"9999-12-31T23:59:59.999999999-23:59", "+10000-01-01T23:58:59.999999999Z", 35},
        {"-9999-01-01T00:00:00+23:59", "-10000-12-31T00:01:00Z", 26},
        {"2024-01-01T00:00:00.5Z", "2024-01-01T00:00:00.500Z", 22},
        {"2024-01-01T00:00:00.123456789Z", "2024-01-01T00:00:00.123456789Z", 30},
        {"2024-01-01T00:00:00.000000001Z", "2024-01-01T00:00:00.000000001Z", 30},
        // The datetime ends after the date unless an upper-case T follows.
        {"2024-01-01t10:00:00Z", "2024-01-01T00:00:00Z", 10},
        {"2024-01-01 10:00:00Z", "2024-01-01T00:00:00Z", 10},
        {"2024-01-01T10:00:00Z'", "2024-01-01T10:00:00Z", 20},
    };
    for (const auto& c : cases) {
        TextRead<Datetime> r = read_datetime(c.text, 0, 0);
        // Fatal, and the error is dereferenced only in the failure message, when it is present.
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error->message;
        EXPECT_EQ(r.value.to_rfc3339(), c.rfc3339) << c.text;
        // The end is the offset of the first byte left unread. With a lower-case t the date alone
        // is taken, so it is 10 and the rest is left to the caller.
        EXPECT_EQ(r.end, c.end) << c.text;
    }
}

TEST(DatetimeRead, RejectedTexts) {
    struct Case {
        std::string_view text;
        std::string_view message;
        std::optional<TextSpan> span;
        std::string_view label = {};
    };
    // Two checks give different spans. Month 13 fails its own section, so the span covers those
    // two digits and a label names the limits. 30 February style faults pass each section and fail
    // as a whole date. Hour 24 and second 60 also pass their sections and fail as a whole time,
    // while minute 60 fails its section.
    const Case cases[] = {
        {"2023-02-29", "Invalid DateTime date: date outside of valid range", TextSpan{0, 10}},
        {"-2023-02-29", "Invalid DateTime date: date outside of valid range", TextSpan{0, 11}},
        {"2024-04-31", "Invalid DateTime date: date outside of valid range", TextSpan{0, 10}},
        {"2024-13-01", "Invalid datetime digit section, section not within allowed range",
         TextSpan{5, 7}, "This section must be within 1..=12"},
        {"2024-00-10", "Invalid datetime digit section, section not within allowed range",
         TextSpan{5, 7}, "This section must be within 1..=12"},
        {"2024-01-32", "Invalid datetime digit section, section not within allowed range",
         TextSpan{8, 10}, "This section must be within 1..=31"},
        {"2024-1-01", "Invalid datetime, expected digit character found `-`", TextSpan{6, 7}},
        {"20240101", "Unexpected character `0` expected `-`", TextSpan{4, 5}},
        {"2024-01", "Unexpected end of file, expected character `-`", TextSpan{0, 7}},
        {"202", "Expected end of file, expected datetime digit character", TextSpan{0, 3}},
        {"", "Expected end of file, expected datetime digit character", TextSpan{0, 0}},
        {"2024-01-01T24:00:00Z", "Invalid DateTime time: time outside of valid range",
         TextSpan{11, 19}},
        {"2024-01-01T23:59:60Z", "Invalid DateTime time: time outside of valid range",
         TextSpan{11, 19}},
        {"2024-01-01T23:60:00Z", "Invalid datetime digit section, section not within allowed range",
         TextSpan{14, 16}, "This section must be within 0..=59"},
        {"2024-01-01T10:00", "Unexpected end of file, expected character `:`", TextSpan{0, 16}},
        {"2024-01-01T10:00:00", "Invalid end of file, expected datetime to finish",
         TextSpan{11, 19}},
        {"2024-01-01T10:00:00z",
         "Invalid datetime timezone, expected `Z` or a timezone offset, found z", TextSpan{19, 20}},
        {"2024-01-01T10:00:00\u00e9",
         "Invalid datetime timezone, expected `Z` or a timezone offset, found \u00e9",
         TextSpan{19, 21}},
        {"2024-01-01T10:00:00\xff", "Invalid, non valid UTF-8 bytes, in source", std::nullopt},
        {"2024-01-01T10:00:00.Z", "Invalid datetime nanoseconds, expected at least a single digit",
         TextSpan{19, 20}},
        {"2024-01-01T10:00:00.", "Invalid datetime nanoseconds, expected at least a single digit",
         TextSpan{19, 20}},
        {"2024-01-01T10:00:00.1234567891Z",
         "Invalid datetime nanoseconds, expected no more then 9 digits", TextSpan{19, 29}},
        {"2024-01-01T10:00:00+24:00",
         "Invalid datetime digit section, section not within allowed range", TextSpan{20, 22},
         "This section must be within 0..=23"},
        {"2024-01-01T10:00:00+05", "Unexpected end of file, expected character `:`",
         TextSpan{0, 22}},
        {"2024-01-01T10:00:00+05:x0", "Invalid datetime, expected digit character found `x`",
         TextSpan{23, 24}},
    };
    for (const auto& c : cases) {
        TextRead<Datetime> r = read_datetime(c.text, 0, 0);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error->message, c.message) << c.text;
        // Spans count bytes, so the two-byte é covers 19 to 21. An unexpected end of input is
        // reported from the start of the text, and invalid UTF-8 has no span at all.
        EXPECT_EQ(r.error->span, c.span) << c.text;
        EXPECT_EQ(r.error->label, c.label) << c.text;
        // The label's span is compared only where a label is expected; it then marks the same
        // bytes as the error.
        if (!c.label.empty()) {
            EXPECT_EQ(r.error->label_span, c.span) << c.text;
        }
    }
}

TEST(DatetimeRead, WholeTextReportsTrailingCharactersFirst) {
    struct Case {
        std::string_view text;
        std::string_view message;
        TextSpan span;
    };
    // Unread text wins over the reader's own error. In "2024-13-01" the reader stops after the
    // month, and the three bytes from 7 to 10 are reported as trailing. In "2024-01-32" nothing is
    // left after the bad day, so the day error itself comes through.
    const Case cases[] = {
        {"2024-01-01T10:00:00Z ", "Trailing characters", {20, 21}},
        {" 2024-01-01T10:00:00Z",
         "Trailing characters",
         {1, 21}},                                       // the reader stopped on the blank
        {"2024-13-01", "Trailing characters", {7, 10}},  // it stopped after the month
        {"2024-01-01t10:00:00Z", "Trailing characters", {10, 20}},
        {"2024-01-32", "Invalid datetime digit section, section not within allowed range", {8, 10}},
        {"", "Expected end of file, expected datetime digit character", {0, 0}},
    };
    for (const auto& c : cases) {
        TextRead<Datetime> r = read_datetime_text(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error->message, c.message) << c.text;
        EXPECT_EQ(r.error->span, c.span) << c.text;
    }
    // from_text wants the whole text to be a datetime and reduces a failure to an empty optional,
    // without its message.
    EXPECT_EQ(Datetime::from_text("2024-01-01T10:00:00Z"), at(2024, 1, 1, 10));
    EXPECT_FALSE(Datetime::from_text("2024-01-01T10:00:00Z ").has_value());
}

TEST(DatetimeRead, QuotedLiterals) {
    // Reading starts at offset 2, just past the opening quote. The third argument is where the
    // literal begins, which the spans for an unexpected end start from.
    TextRead<Datetime> r = read_datetime_literal("d'2024-01-01'", 2, 0, '\'');
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value, at(2024, 1, 1));
    // The end lies past the closing quote: ten date characters from offset 2 put the quote at 12.
    EXPECT_EQ(r.end, 13u);
    // The literal starts at offset 4 and its text at 6. The quote sits at 26, so the end is 27 and
    // the semicolon stays unread.
    r = read_datetime_literal("x = d\"2024-01-01T00:00:00Z\";", 6, 4, '"');
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.end, 27u);

    struct Case {
        std::string_view text;
        char close;
        std::string_view message;
        TextSpan span;
    };
    // A full time without a zone runs into the quote where the zone is due, so the error is about
    // the timezone and not about the quote.
    const Case cases[] = {
        {"d'2024-01-01\"", '\'', "Unexpected character `\"` expected `'`", {12, 13}},
        {"d'2024-01-01", '\'', "Unexpected end of file, expected character `'`", {0, 12}},
        {"d'2024-01-01T10:00:00'",
         '\'',
         "Invalid datetime timezone, expected `Z` or a timezone offset, found '",
         {21, 22}},
        {"d'2024", '\'', "Unexpected end of file, expected character `-`", {0, 6}},
        {"d'20", '\'', "Expected end of file, expected datetime digit character", {0, 4}},
    };
    for (const auto& c : cases) {
        TextRead<Datetime> e = read_datetime_literal(c.text, 2, 0, c.close);
        ASSERT_FALSE(e.ok()) << c.text;
        EXPECT_EQ(e.error->message, c.message) << c.text;
        EXPECT_EQ(e.error->span, c.span) << c.text;
    }
}

TEST(DatetimeRead, ReadsBackItsOwnText) {
    // Covers fractions printed with 0, 3, 6 and 9 digits, a negative year and the leap day of year
    // 0.
    const Datetime cases[] = {
        Datetime::epoch(), at(2024, 1, 2, 3, 4, 5, 120 * kMs), at(-1, 2, 28, 23, 59, 59, 1),
        at(9999, 12, 31, 23, 59, 59, 999'999'999), at(0, 2, 29, 12, 0, 0, 1000)};
    for (const Datetime& dt : cases) {
        std::string text = dt.to_rfc3339();
        EXPECT_EQ(Datetime::from_text(text), dt) << text;
    }
}

TEST(DatetimeArithmetic, MovesByDurations) {
    EXPECT_EQ(at(2020, 1, 31).try_add(Duration{86400, 0}).value(), at(2020, 2, 1));
    EXPECT_EQ(at(2020, 1, 2).try_sub(Duration{86400, 0}).value(), at(2020, 1, 1));
    // 0.6 s + 0.6 s carries one second over, which here also rolls the minute, the hour and the
    // day on to the leap day.
    EXPECT_EQ(at(2024, 2, 28, 23, 59, 59, 600 * kMs).try_add(Duration{0, 600 * kMs}).value(),
              at(2024, 2, 29, 0, 0, 0, 200 * kMs));
    // Taking 0.6 s from 0.2 s borrows a second and crosses the epoch, so the seconds go to -1
    // while the fraction stays positive.
    EXPECT_EQ(at(1970, 1, 1, 0, 0, 0, 200 * kMs).try_sub(Duration{0, 600 * kMs}).value(),
              at(1969, 12, 31, 23, 59, 59, 600 * kMs));
    // Moving by the width of the whole range has to land exactly on the other end, so the largest
    // useful duration is not refused.
    EXPECT_EQ(Datetime::max().try_sub(Datetime::max().try_sub(Datetime::min()).value()).value(),
              Datetime::min());
    EXPECT_EQ(Datetime::min().try_add(Datetime::max().try_sub(Datetime::min()).value()).value(),
              Datetime::max());
    EXPECT_EQ(Datetime::epoch().try_add(Duration::zero()).value(), Datetime::epoch());
}

TEST(DatetimeArithmetic, OverflowErrorsNameTheDurationFirst) {
    struct Case {
        Datetime dt;
        Duration d;
        bool add;
        ErrorKind kind;
        std::string_view text;
    };
    // The duration comes first in the text for a subtraction too, although the datetime is the
    // left operand of the call. The limit of 2^63 - 1 ms is 9223372036854775 s and 807 ms, so 808
    // ms is the first value above it; both sides of the limit give the same kind of error.
    const Case cases[] = {
        {Datetime::max(),
         {0, 1},
         true,
         ErrorKind::ArithmeticOverflow,
         "1ns + d'+262142-12-31T23:59:59.999999999Z'"},
        {Datetime::min(),
         {0, 1},
         false,
         ErrorKind::ArithmeticNegativeOverflow,
         "1ns - d'-262143-01-01T00:00:00Z'"},
        // Longer than 2^63 − 1 milliseconds.
        {at(2020, 1, 1),
         {9'223'372'036'854'775, 808 * kMs},
         true,
         ErrorKind::ArithmeticOverflow,
         "292471208y35w2d7h12m55s808ms + d'2020-01-01T00:00:00Z'"},
        {at(2020, 1, 1), Duration::max(), true, ErrorKind::ArithmeticOverflow,
         "584942417355y3w5d7h15s999ms999\u00b5s999ns + d'2020-01-01T00:00:00Z'"},
        {at(2020, 1, 1), Duration::max(), false, ErrorKind::ArithmeticNegativeOverflow,
         "584942417355y3w5d7h15s999ms999\u00b5s999ns - d'2020-01-01T00:00:00Z'"},
        // Within the millisecond limit but past the calendar.
        {at(2020, 1, 1),
         {9'223'372'036'854'775, 807 * kMs},
         true,
         ErrorKind::ArithmeticOverflow,
         "292471208y35w2d7h12m55s807ms + d'2020-01-01T00:00:00Z'"},
    };
    for (const auto& c : cases) {
        Result<Datetime> r = c.add ? c.dt.try_add(c.d) : c.dt.try_sub(c.d);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_TRUE(r.error().is(c.kind)) << c.text;
        // text(0) is the bare expression; the check after the loop covers the sentence built
        // around it.
        EXPECT_EQ(r.error().text(0), c.text);
    }
    EXPECT_EQ(Datetime::max().try_add(Duration{0, 1}).error().message(),
              "Failed to compute: \"1ns + d'+262142-12-31T23:59:59.999999999Z'\", as the operation "
              "results in an "
              "arithmetic overflow.");
}

TEST(DatetimeArithmetic, DifferenceIsADuration) {
    EXPECT_EQ(at(2020, 1, 2).try_sub(at(2020, 1, 1)).value(), (Duration{86400, 0}));
    EXPECT_EQ(at(2020, 1, 1).try_sub(at(2020, 1, 1)).value(), Duration::zero());
    // The two instants lie on either side of the epoch, 0.1 s away from it each, so the fractions
    // need a borrow to give 0.2 s.
    EXPECT_EQ(
        at(1970, 1, 1, 0, 0, 0, 100 * kMs).try_sub(at(1969, 12, 31, 23, 59, 59, 900 * kMs)).value(),
        (Duration{0, 200 * kMs}));
    EXPECT_EQ(
        Datetime::max().try_sub(Datetime::min()).value(),
        (Duration{static_cast<uint64_t>(Datetime::max().timestamp() - Datetime::min().timestamp()),
                  999'999'999}));

    // A difference is a Duration, which cannot be negative, so an earlier left operand is an error
    // and not a negative result. One nanosecond is enough, as the last line of this test shows.
    Result<Duration> r = at(2020, 1, 1).try_sub(at(2020, 1, 2));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is(ErrorKind::ArithmeticNegativeOverflow));
    EXPECT_EQ(r.error().text(0), "d'2020-01-01T00:00:00Z' - d'2020-01-02T00:00:00Z'");
    EXPECT_FALSE(at(2020, 1, 1).try_sub(at(2020, 1, 1, 0, 0, 0, 1)).has_value());
}

TEST(DatetimeArithmetic, LeapSecondsKeepOrderAndDifferenceInStep) {
    const Datetime leap = stamp(59, 1'500'000'000);  // 1970-01-01T00:00:60.5
    // 1.5 + 0.4 gives 1.9 * 10^9 nanoseconds, still inside the leap second, so the seconds stay at
    // 59.
    EXPECT_EQ(leap.try_add(Duration{0, 400 * kMs}).value(), stamp(59, 1'900'000'000));
    // Reaching 2 * 10^9 leaves the leap second, and the value must become second 60 with no
    // nanoseconds, not an overlong fraction.
    EXPECT_EQ(leap.try_add(Duration{0, 500 * kMs}).value(), stamp(60, 0));
    EXPECT_EQ(leap.try_add(Duration{1, 0}).value(), stamp(60, 500 * kMs));
    EXPECT_EQ(leap.try_sub(Duration{0, 500 * kMs}).value(), stamp(59, 1'000'000'000));
    EXPECT_EQ(leap.try_sub(Duration{0, 600 * kMs}).value(), stamp(59, 900 * kMs));
    // Going back 1.6 s uses up the 0.5 s spent in the leap second, all of second 59 and 0.1 s of
    // second 58, which leaves 58.9.
    EXPECT_EQ(leap.try_sub(Duration{1, 600 * kMs}).value(), stamp(58, 900 * kMs));

    struct Case {
        Datetime later, earlier;
        Duration diff;
    };
    // In the first row, adding up each stored pair would give 60 - 60.5, a negative result for the
    // later instant. Counting the leap second as elapsed time gives 0.5 s. In the fourth row 0.1 s
    // of the leap second is left and 1.1 s follow, which makes 1.2 s.
    const Case cases[] = {
        {stamp(60, 0), leap, {0, 500 * kMs}},
        {leap, stamp(59, 0), {1, 500 * kMs}},
        {leap, stamp(58, 500 * kMs), {2, 0}},
        {stamp(61, 100 * kMs), stamp(59, 1'900'000'000), {1, 200 * kMs}},
        {leap, stamp(59, 1'200'000'000), {0, 300 * kMs}},
    };
    for (const auto& c : cases) {
        // The order must agree with the differences: the later instant compares greater, and
        // swapping the two must fail.
        ASSERT_LT(c.earlier, c.later);
        EXPECT_EQ(c.later.try_sub(c.earlier).value(), c.diff) << c.later.to_rfc3339();
        EXPECT_FALSE(c.earlier.try_sub(c.later).has_value()) << c.later.to_rfc3339();
    }
}

// A move out of range is none or an error, never some other instant: a grant expiry made
// from the current time instead would already have passed.
TEST(DatetimeArithmetic, MoveOutOfRangeIsNeverAnotherInstant) {
    const Datetime start = at(2020, 1, 1);
    EXPECT_EQ(start.checked_add(Duration{86400, 0}), at(2020, 1, 2));
    EXPECT_EQ(start.checked_add(Duration::zero()), start);
    // The second entry is one nanosecond above 2^63 - 1 milliseconds, an excess that a check on
    // whole milliseconds alone would not see.
    const Duration too_long[] = {
        Duration{10'000'000'000'000'000, 0},
        Duration{9'223'372'036'854'775, 807 * kMs + 1},
        Duration::max(),
    };
    for (const Duration& d : too_long) {
        EXPECT_FALSE(start.checked_add(d).has_value()) << d.to_string();
        // The same move through Value must report the overflow too, so the two ways of adding
        // cannot drift apart.
        Result<Value> sum = Value::try_add(Value(start), Value(d));
        ASSERT_FALSE(sum.has_value()) << d.to_string();
        EXPECT_EQ(sum.error().kind(), ErrorKind::ArithmeticOverflow);
    }
    EXPECT_FALSE(Datetime::max().checked_add(Duration{0, 1}).has_value());
}

TEST(DatetimeFields, CalendarReadings) {
    struct Case {
        Datetime dt;
        uint32_t weekday, yday, week;
    };
    // Weekdays run from 1 for Monday to 7 for Sunday, and days of the year start at 1. An ISO week
    // belongs to the year that holds its Thursday: Friday 1 January 2021 is still in week 53 of
    // 2020, and Monday 30 December 2024 is already in week 1 of 2025.
    const Case cases[] = {
        {at(2024, 1, 1), 1, 1, 1},     {at(2024, 1, 7), 7, 7, 1},
        {at(2021, 1, 1), 5, 1, 53},    {at(2024, 12, 31), 2, 366, 1},
        {at(2024, 12, 30), 1, 365, 1}, {at(2020, 12, 31), 4, 366, 53},
        {at(1970, 1, 1), 4, 1, 1},     {at(2023, 1, 1), 7, 1, 52},
        {at(-1, 12, 31), 5, 365, 52},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.dt.weekday(), c.weekday) << c.dt.to_rfc3339();
        EXPECT_EQ(c.dt.day_of_year(), c.yday) << c.dt.to_rfc3339();
        EXPECT_EQ(c.dt.iso_week(), c.week) << c.dt.to_rfc3339();
    }
    // The stored second is -1 here, so the fields come out right only if the day and the time of
    // day are floored rather than truncated toward zero.
    Datetime t = at(1969, 12, 31, 23, 59, 59, 900 * kMs);
    EXPECT_EQ(t.year(), 1969);
    EXPECT_EQ(t.month(), 12u);
    EXPECT_EQ(t.day(), 31u);
    EXPECT_EQ(t.hour(), 23u);
    EXPECT_EQ(t.minute(), 59u);
    EXPECT_EQ(t.second(), 59u);
    EXPECT_EQ(t.nanos(), 900 * kMs);
    EXPECT_EQ(Datetime::min().year(), -262143);
    EXPECT_EQ(Datetime::max().year(), 262142);
    EXPECT_TRUE(at(2000, 6, 1).is_leap_year());
    EXPECT_FALSE(at(1900, 6, 1).is_leap_year());
}

TEST(DatetimeFields, TimestampsAreFloorsInTheirUnit) {
    // Half a second before the epoch is floored to -1 in whole seconds but is exact in the finer
    // units.
    Datetime half = at(1969, 12, 31, 23, 59, 59, 500 * kMs);
    EXPECT_EQ(half.timestamp(), -1);
    EXPECT_EQ(half.timestamp_millis(), -500);
    EXPECT_EQ(half.timestamp_micros(), -500'000);
    EXPECT_EQ(half.timestamp_nanos(), -500'000'000);
    EXPECT_EQ(at(1969, 12, 31, 23, 59, 59, 999'999'999).timestamp(), -1);

    // The last instant that fits in 64-bit nanoseconds; one nanosecond more gives an empty result.
    EXPECT_EQ(at(2262, 4, 11, 23, 47, 16, 854'775'807).timestamp_nanos(), INT64_MAX);
    EXPECT_FALSE(at(2262, 4, 11, 23, 47, 16, 854'775'808).timestamp_nanos().has_value());
    // The seconds alone times 10^9 are already below INT64_MIN, and only adding the fraction
    // brings the sum back into range. A conversion that refuses on the product would wrongly
    // reject this instant.
    EXPECT_EQ(at(1677, 9, 21, 0, 12, 43, 145'224'192).timestamp_nanos(), INT64_MIN);
    EXPECT_FALSE(at(1677, 9, 21, 0, 12, 43, 145'224'191).timestamp_nanos().has_value());
    EXPECT_FALSE(at(3000, 1, 1).timestamp_nanos().has_value());

    // Microseconds fit over the whole range: the widest end is about 8.33 * 10^12 seconds away, or
    // 8.33 * 10^18 microseconds, against a limit of about 9.22 * 10^18.
    EXPECT_EQ(Datetime::min().timestamp_micros(), Datetime::min().timestamp() * 1'000'000);
    EXPECT_EQ(Datetime::max().timestamp_micros(),
              Datetime::max().timestamp() * 1'000'000 + 999'999);
}

TEST(DatetimeFields, HashWordsFollowEquality) {
    EXPECT_EQ(Datetime::epoch().hash_words(), (std::array<uint32_t, 3>{0, 0, 0}));
    // The words are the day number as unsigned 32 bits, the second of the day and the nanoseconds,
    // so day -1 becomes 0xFFFFFFFF.
    EXPECT_EQ(stamp(-1, 5).hash_words(), (std::array<uint32_t, 3>{0xFFFFFFFFu, 86399, 5}));
    // Both name one instant with different offsets, so equal values must give equal words.
    EXPECT_EQ(at(2024, 1, 1, 10).hash_words(),
              Datetime::from_text("2024-01-01T12:00:00+02:00")->hash_words());
}

TEST(DatetimeClock, NowIsInRangeWithSubSecondPart) {
    Datetime a = Datetime::now();
    Datetime b = Datetime::now();
    // Not strictly less, because two quick readings may return the same instant.
    EXPECT_LE(a, b);
    EXPECT_GT(a, at(2020, 1, 1));
    // Below 10^9, so a clock reading is never in the leap second form.
    EXPECT_LT(a.nanos(), 1'000'000'000u);
}

}  // namespace datetime_test
}  // namespace engine::sql
