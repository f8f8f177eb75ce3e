/*
 * Calendar and clock arithmetic on a pair of UTC seconds and nanoseconds, with one writer and two
 * readers for its text. Civil dates become day counts and then seconds, and from_timestamp is the
 * gate that checks the range and leap seconds for unit counts, civil dates and both readers;
 * adding and subtracting a duration repeat the day check themselves. Nanoseconds of 10^9 or more
 * mark a leap second, which the steps that move or subtract instants treat apart. Seconds and days
 * may be negative, so they are split with the floor helpers, which keeps instants before 1970 in
 * the right day and second.
 */
#include "engine/sql/value/datetime.hpp"

#include "engine/sql/value/text_cursor.hpp"

#include <charconv>
#include <chrono>

namespace engine::sql {
namespace {

constexpr int64_t kSecsPerDay = 86400;
constexpr int64_t kNanosPerSec = 1'000'000'000;
// 2^63 − 1 milliseconds: the longest duration a datetime may be moved by.
constexpr uint64_t kMaxShiftSecs = 9'223'372'036'854'775;
constexpr uint32_t kMaxShiftNanos = 807'000'000;

// C++ division truncates toward zero, so one is taken off when there is a remainder whose sign
// differs from the divisor's: -1 / 86400 is 0, but floor_div(-1, 86400) is -1, the day before the
// epoch.
constexpr int64_t floor_div(int64_t a, int64_t b) {
    return a / b - (a % b != 0 && (a % b < 0) != (b < 0));
}
// The partner of floor_div: for a positive b the result lies in 0..b-1, so floor_mod(-1, 86400) is
// 86399, the last second of the day before the epoch.
constexpr int64_t floor_mod(int64_t a, int64_t b) {
    int64_t r = a % b;
    return r != 0 && (r < 0) != (b < 0) ? r + b : r;
}

// Compares whole days, so the first and last day of the range count in full.
bool day_in_range(int64_t secs) {
    int64_t days = floor_div(secs, kSecsPerDay);
    return days >= Datetime::kMinDays && days <= Datetime::kMaxDays;
}

// Must run before the unsigned seconds are cast to int64_t: what passes is below 2^54, so neither
// the cast nor the later sums can overflow. The limit itself still passes.
bool shift_too_long(const Duration& d) {
    return d.secs > kMaxShiftSecs || (d.secs == kMaxShiftSecs && d.nanos > kMaxShiftNanos);
}

// The datetime reader: the shared cursor and its fixed-width fields.
struct DatetimeReader : detail::TextCursor<Datetime> {
    // Exactly `count` digits, checked against [lo, hi].
    std::optional<TextRead<Datetime>> digits(int count, uint32_t lo, uint32_t hi, uint32_t& out) {
        size_t begin = pos;
        uint32_t v = 0;
        for (int i = 0; i < count; ++i) {
            if (at_end()) {
                return fail("Expected end of file, expected datetime digit character",
                            TextSpan{token_start, text.size()});
            }
            char c = peek();
            if (c < '0' || c > '9') {
                size_t at = pos;
                std::string_view ch;
                if (!take_char(ch)) return fail_utf8();
                return fail(
                    "Invalid datetime, expected digit character found `" + std::string(ch) + "`",
                    TextSpan{at, pos});
            }
            ++pos;
            v = v * 10 + static_cast<uint32_t>(c - '0');
        }
        if (v < lo || v > hi) {
            TextRead<Datetime> r =
                fail("Invalid datetime digit section, section not within allowed range",
                     TextSpan{begin, pos});
            r.error->label =
                "This section must be within " + std::to_string(lo) + "..=" + std::to_string(hi);
            r.error->label_span = TextSpan{begin, pos};
            return r;
        }
        // Written on success only. An empty return tells the caller to go on, while a value is the
        // finished error result to hand back as it is.
        out = v;
        return std::nullopt;
    }
};

}  // namespace

bool is_leap_year(int64_t y) noexcept {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

uint32_t days_in_month(int64_t year, uint32_t month) noexcept {
    static constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A zero length makes every day invalid, which from_civil relies on: it has no month check of
    // its own.
    if (month < 1 || month > 12) return 0;
    return kDays[month - 1] + (month == 2 && is_leap_year(year) ? 1 : 0);
}

// Counted in 400-year eras from 0000-03-01, so that the leap day ends each shifted year.
int64_t days_from_civil(int64_t y, uint32_t m, uint32_t d) noexcept {
    // January and February count as months 10 and 11 of the year before.
    y -= m <= 2;
    const int64_t era = floor_div(y, 400);
    const int64_t yoe = y - era * 400;                                    // 0..399
    // The fraction is the number of days before a shifted month, with March as 0: month 1 gives
    // 155 / 5 = 31, the start of April, and month 2 gives 308 / 5 = 61, the start of May.
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // 0..365
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;            // 0..146096
    // An era has 146097 days, and 719468 days lie between 0000-03-01 and the epoch. For 1970-01-01
    // the era is 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// The inverse of days_from_civil: the same shifted eras, taken apart from the largest unit to the
// smallest.
CivilDate civil_from_days(int64_t z) noexcept {
    z += 719468;
    const int64_t era = floor_div(z, 146097);
    const int64_t doe = z - era * 146097;
    // Leap days pile up over an era, so a plain doe / 365 would run ahead; the corrections remove
    // them first. On the last day, 146096 / 365 would give year 400, but (146096 - 100 + 4 - 1) /
    // 365 gives 399.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Undoes the month formula: doy 30 gives 152 / 153 = 0, still March, and doy 31 gives 157 /
    // 153 = 1, April.
    const int64_t mp = (5 * doy + 2) / 153;
    const uint32_t d = static_cast<uint32_t>(doy - (153 * mp + 2) / 5 + 1);
    const uint32_t m = static_cast<uint32_t>(mp < 10 ? mp + 3 : mp - 9);
    // Shifted months 10 and 11 are January and February of the next civil year, so the year goes
    // back up by one.
    const int64_t y = yoe + era * 400 + (m <= 2);
    return CivilDate{static_cast<int32_t>(y), m, d};
}

Datetime Datetime::now() {
    using namespace std::chrono;
    // The pair needs no range check: 64 bits of nanoseconds reach about 292 years either side of
    // the epoch, far inside the range. Flooring keeps the nanoseconds in 0..999,999,999 even when
    // the clock is set before 1970.
    int64_t ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return Datetime(floor_div(ns, kNanosPerSec),
                    static_cast<uint32_t>(floor_mod(ns, kNanosPerSec)));
}

std::optional<Datetime> Datetime::from_timestamp(int64_t secs, uint32_t nanos) {
    if (!day_in_range(secs)) return std::nullopt;
    // Second 59 with 1,500,000,000 ns passes and second 60 with the same is refused. floor_mod
    // keeps the test right before the epoch, where second -1 counts as 59.
    if (nanos >= kNanosPerSec && (nanos >= 2 * kNanosPerSec || floor_mod(secs, 60) != 59))
        return std::nullopt;
    return Datetime(secs, nanos);
}

namespace {
// per_sec must divide 10^9 for the scaling to be exact. With n = -1 millisecond the split is -1
// second and 999, which scales to 999,000,000 ns.
std::optional<Datetime> from_count(int64_t n, int64_t per_sec) {
    int64_t secs = floor_div(n, per_sec);
    auto nanos = static_cast<uint32_t>(floor_mod(n, per_sec) * (kNanosPerSec / per_sec));
    return Datetime::from_timestamp(secs, nanos);
}
}  // namespace

std::optional<Datetime> Datetime::from_millis(int64_t n) {
    return from_count(n, 1000);
}
std::optional<Datetime> Datetime::from_micros(int64_t n) {
    return from_count(n, 1'000'000);
}
std::optional<Datetime> Datetime::from_nanos(int64_t n) {
    return from_count(n, kNanosPerSec);
}

std::optional<Datetime> Datetime::from_civil(int64_t year, uint32_t month, uint32_t day,
                                             uint32_t hour, uint32_t minute, uint32_t second,
                                             uint32_t nanos) {
    // Bounding the year first keeps the day count and its product with 86,400 from overflowing on
    // a huge argument.
    if (year < kMinYear || year > kMaxYear) return std::nullopt;
    if (day < 1 || day > days_in_month(year, month)) return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    int64_t secs =
        days_from_civil(year, month, day) * kSecsPerDay + hour * 3600 + minute * 60 + second;
    return from_timestamp(secs, nanos);
}

// The nanoseconds are added to an already floored second, so the sum is a floor too. Leap
// nanoseconds run on into the next second's values: second 59 with 1,500,000,000 ns gives 60,500.
int64_t Datetime::timestamp_millis() const noexcept {
    return secs_ * 1000 + nanos_ / 1'000'000;
}
int64_t Datetime::timestamp_micros() const noexcept {
    return secs_ * 1'000'000 + nanos_ / 1000;
}

std::optional<int64_t> Datetime::timestamp_nanos() const noexcept {
    int64_t s = secs_;
    int64_t n = nanos_;
    // Before the epoch, borrow one second so that the product stays in range at the low end.
    if (s < 0 && n > 0) {
        // At the lowest instant that fits, second -9,223,372,037 with 145,224,192 ns, the plain
        // product would already overflow. Borrowing gives -9,223,372,036 and -854,775,808 ns,
        // whose sum is exactly the smallest int64_t.
        s += 1;
        n -= kNanosPerSec;
    }
    int64_t r;
    if (__builtin_mul_overflow(s, kNanosPerSec, &r) || __builtin_add_overflow(r, n, &r))
        return std::nullopt;
    return r;
}

int64_t Datetime::days_since_epoch() const noexcept {
    return floor_div(secs_, kSecsPerDay);
}
uint32_t Datetime::seconds_of_day() const noexcept {
    return static_cast<uint32_t>(floor_mod(secs_, kSecsPerDay));
}
CivilDate Datetime::date() const noexcept {
    return civil_from_days(days_since_epoch());
}

// Day 0 gives 3 + 1 = 4, Thursday. Day -4 gives floor_mod(-1, 7) + 1 = 7, a Sunday, where a plain
// remainder would be negative.
uint32_t Datetime::weekday() const noexcept {
    // 1970-01-01 was a Thursday.
    return static_cast<uint32_t>(floor_mod(days_since_epoch() + 3, 7)) + 1;
}

uint32_t Datetime::day_of_year() const noexcept {
    return static_cast<uint32_t>(days_since_epoch() - days_from_civil(year(), 1, 1)) + 1;
}

namespace {
// ISO weeks in a year: 53 when it starts on a Thursday, or on a Wednesday in a leap year.
uint32_t iso_weeks_in(int64_t year) {
    auto jan1 = static_cast<uint32_t>(floor_mod(days_from_civil(year, 1, 1) + 3, 7)) + 1;
    return jan1 == 4 || (jan1 == 3 && is_leap_year(year)) ? 53 : 52;
}
}  // namespace

uint32_t Datetime::iso_week() const noexcept {
    int64_t y = year();
    // A result of 0 means the last week of the year before, and one past the year's own count
    // means week 1 of the next. Friday 2021-01-01 gives (1 - 5 + 10) / 7 = 0, so the answer is the
    // 53 weeks of 2020. The cast keeps the subtraction signed.
    int64_t w = (static_cast<int64_t>(day_of_year()) - weekday() + 10) / 7;
    if (w < 1) return iso_weeks_in(y - 1);
    if (w > iso_weeks_in(y)) return 1;
    return static_cast<uint32_t>(w);
}

std::array<uint32_t, 3> Datetime::hash_words() const noexcept {
    // Every day count in the range fits an int32_t, so nothing is lost by narrowing and equal
    // datetimes give equal words.
    return {static_cast<uint32_t>(static_cast<int32_t>(days_since_epoch())), seconds_of_day(),
            nanos_};
}

std::optional<Datetime> Datetime::checked_add(const Duration& d) const noexcept {
    if (shift_too_long(d)) return std::nullopt;
    int64_t s = secs_;
    int64_t n = nanos_;
    auto ds = static_cast<int64_t>(d.secs);
    int64_t dn = d.nanos;
    if (n >= kNanosPerSec) {
        // Inside a leap second: stay in it, or leave it at the start of the next second.
        int64_t left = 2 * kNanosPerSec - n;
        if (ds == 0 && dn < left) return Datetime(s, static_cast<uint32_t>(n + dn));
        // Leaving spends the rest of the leap second out of the duration. If dn is too small a
        // second is borrowed, and ds is at least 1 then because the case of 0 has returned above.
        // From second 59 with 1.5 * 10^9 ns, adding 1.2 s turns ds into 0 and dn into 700,000,000,
        // which ends 0.7 s into the next second.
        if (dn >= left) {
            dn -= left;
        } else {
            ds -= 1;
            dn += kNanosPerSec - left;
        }
        s += 1;
        n = 0;
    }
    n += dn;
    // One carry is enough as long as d.nanos is below 10^9. The result is then below 10^9 too, so
    // a sum that starts outside a leap second never lands in one.
    if (n >= kNanosPerSec) {
        n -= kNanosPerSec;
        s += 1;
    }
    s += ds;  // |s| < 2^44 and ds < 2^54: no overflow
    if (!day_in_range(s)) return std::nullopt;
    return Datetime(s, static_cast<uint32_t>(n));
}

std::optional<Datetime> Datetime::checked_sub(const Duration& d) const noexcept {
    if (shift_too_long(d)) return std::nullopt;
    int64_t s = secs_;
    int64_t n = nanos_;
    auto ds = static_cast<int64_t>(d.secs);
    int64_t dn = d.nanos;
    if (n >= kNanosPerSec) {
        // Inside a leap second: stay in it, or step back from its start, which lines up with the
        // start of the next second.
        int64_t into = n - kNanosPerSec;
        if (ds == 0 && dn <= into) return Datetime(s, static_cast<uint32_t>(n - dn));
        // Spends the part of the leap second already passed and goes on from the start of the next
        // second. From second 59 with 1.5 * 10^9 ns, subtracting 0.7 s leaves dn at 200,000,000,
        // and the borrow below ends at second 59 with 800,000,000 ns.
        if (dn >= into) {
            dn -= into;
        } else {
            ds -= 1;
            dn += kNanosPerSec - into;
        }
        s += 1;
        n = 0;
    }
    if (n >= dn) {
        n -= dn;
    } else {
        n += kNanosPerSec - dn;
        s -= 1;
    }
    s -= ds;
    if (!day_in_range(s)) return std::nullopt;
    return Datetime(s, static_cast<uint32_t>(n));
}

// A duration that is too long and a sum outside the range both arrive here as an empty option, so
// they give the same error.
Result<Datetime> Datetime::try_add(const Duration& d) const {
    if (auto r = checked_add(d)) return *r;
    return Error::make(ErrorKind::ArithmeticOverflow, d.to_string() + " + " + to_query_text());
}

Result<Datetime> Datetime::try_sub(const Duration& d) const {
    if (auto r = checked_sub(d)) return *r;
    return Error::make(ErrorKind::ArithmeticNegativeOverflow,
                       d.to_string() + " - " + to_query_text());
}

Result<Duration> Datetime::try_sub(const Datetime& rhs) const {
    int64_t ds = secs_ - rhs.secs_;
    int64_t dn = static_cast<int64_t>(nanos_) - static_cast<int64_t>(rhs.nanos_);
    // A leap second lasts a whole second more than its pair suggests once the other end lies
    // past it; count it so that the difference agrees with the ordering.
    if (secs_ > rhs.secs_ && rhs.nanos_ >= kNanosPerSec) ds += 1;
    // Without this, second 59 with 1.5 * 10^9 ns minus second 60 with 0.2 * 10^9 ns would carry
    // from -1 to 0 and yield 0.3 s, although the right-hand side is later.
    if (secs_ < rhs.secs_ && nanos_ >= kNanosPerSec) ds -= 1;
    // A leap second at one end can put dn more than 10^9 away from zero, so one borrow may not do.
    // Second 60 with 0.2 * 10^9 ns minus second 59 with 1.5 * 10^9 ns starts at ds 2 after the
    // adjustment, and two borrows leave 0 s and 700,000,000 ns.
    while (dn < 0) {
        dn += kNanosPerSec;
        ds -= 1;
    }
    while (dn >= kNanosPerSec) {
        dn -= kNanosPerSec;
        ds += 1;
    }
    // The sign is known only after the borrows: with equal seconds and fewer nanoseconds on the
    // left, ds is 0 until a borrow makes it -1.
    if (ds < 0) {
        return Error::make(ErrorKind::ArithmeticNegativeOverflow,
                           to_query_text() + " - " + rhs.to_query_text());
    }
    return Duration{static_cast<uint64_t>(ds), static_cast<uint32_t>(dn)};
}

namespace {

// `v` as exactly `width` decimal digits at `p` (v below 10^width): the next place.
char* put_digits(char* p, uint32_t v, int width) {
    // Filling from the right gives the leading zeros for free: 7 at width 2 becomes "07". Digits
    // beyond the width would be dropped silently.
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return p + width;
}

}  // namespace

void Datetime::write_rfc3339(std::string& out) const {
    CivilDate c = date();
    uint32_t sod = seconds_of_day();
    uint32_t sec = sod % 60;
    uint32_t frac = nanos_;
    if (frac >= kNanosPerSec) {
        sec += 1;  // a leap second shows as second 60
        frac -= kNanosPerSec;
    }
    // Written into a buffer and appended once: at most a sign, six digits of year and
    // "-MM-DDTHH:MM:SS.nnnnnnnnnZ", 33 characters.
    char buf[40];
    char* p = buf;
    // Other years get a sign and at least four digits, as in "-0001" and "+10000"; the sign is
    // what lets read_datetime accept more than four.
    if (c.year >= 0 && c.year <= 9999) {
        p = put_digits(p, static_cast<uint32_t>(c.year), 4);
    } else {
        *p++ = c.year < 0 ? '-' : '+';
        const auto year =
            static_cast<uint32_t>(c.year < 0 ? -static_cast<int64_t>(c.year) : c.year);
        p = put_digits(p, year, year >= 100'000 ? 6 : year >= 10'000 ? 5 : 4);
    }
    *p++ = '-';
    p = put_digits(p, c.month, 2);
    *p++ = '-';
    p = put_digits(p, c.day, 2);
    *p++ = 'T';
    p = put_digits(p, sod / 3600, 2);
    *p++ = ':';
    p = put_digits(p, sod / 60 % 60, 2);
    *p++ = ':';
    p = put_digits(p, sec, 2);
    if (frac != 0) {
        *p++ = '.';
        // Picks the shortest of the three widths that loses nothing: 500,000,000 gives ".500",
        // 500,001,000 gives ".500001" and 1 gives ".000000001".
        if (frac % 1'000'000 == 0)
            p = put_digits(p, frac / 1'000'000, 3);
        else if (frac % 1000 == 0)
            p = put_digits(p, frac / 1000, 6);
        else
            p = put_digits(p, frac, 9);
    }
    *p++ = 'Z';
    out.append(buf, static_cast<size_t>(p - buf));
}

std::string Datetime::to_rfc3339() const {
    std::string s;
    s.reserve(32);
    write_rfc3339(s);
    return s;
}

std::string Datetime::to_query_text() const {
    // The RFC 3339 text never holds a quote, so single quotes always serve.
    std::string s = "d'";
    write_rfc3339(s);
    s += '\'';
    return s;
}

std::optional<Datetime> Datetime::from_text(std::string_view text) {
    TextRead<Datetime> r = read_datetime_text(text);
    if (!r.ok()) return std::nullopt;
    return r.value;
}

// One pass from left to right that returns at the first failure. A date with no "T" after it means
// midnight UTC, but once there is a "T" the full time and a zone are required; a missing zone is
// an error, not UTC.
TextRead<Datetime> read_datetime(std::string_view text, size_t pos, size_t token_start) {
    DatetimeReader r{{text, pos, token_start}};
    const size_t start = pos;
    bool negative = false;
    if (!r.at_end() && (r.peek() == '-' || r.peek() == '+')) {
        negative = r.peek() == '-';
        ++r.pos;
    }
    const bool signed_year = r.pos != start;
    uint32_t year_digits, month, day;
    if (auto e = r.digits(4, 0, 9999, year_digits)) return *e;
    // A signed year may have more digits: the extended years that the renderer writes with a
    // sign, up to the range's ends.
    while (signed_year && !r.at_end() && r.peek() >= '0' && r.peek() <= '9') {
        year_digits = year_digits * 10 + static_cast<uint32_t>(r.peek() - '0');
        ++r.pos;
        // Tested after each digit, so the number stays below 2,621,440 and cannot wrap however
        // long the text is. Year +262143 is let through and left to from_timestamp, because an
        // offset east of UTC can still bring its first hours back into the range.
        if (year_digits > 262143) {
            return r.fail("Invalid DateTime date: date outside of valid range",
                          TextSpan{start, r.pos});
        }
    }
    int64_t year = negative ? -static_cast<int64_t>(year_digits) : year_digits;
    if (auto e = r.expect('-')) return *e;
    if (auto e = r.digits(2, 1, 12, month)) return *e;
    if (auto e = r.expect('-')) return *e;
    if (auto e = r.digits(2, 1, 31, day)) return *e;
    // The field check allows 31 in any month; the length depends on year and month together, so
    // 2023-02-29 fails and 2024-02-29 passes.
    if (day > days_in_month(year, month)) {
        return r.fail("Invalid DateTime date: date outside of valid range", TextSpan{start, r.pos});
    }
    const int64_t day_secs = days_from_civil(year, month, day) * kSecsPerDay;

    TextRead<Datetime> out;
    if (r.at_end() || r.peek() != 'T') {
        const auto d = Datetime::from_timestamp(day_secs, 0);
        if (!d) {
            return r.fail("Invalid DateTime date: date outside of valid range",
                          TextSpan{start, r.pos});
        }
        out.value = *d;
        out.end = r.pos;
        return out;
    }
    ++r.pos;
    const size_t time_start = r.pos;
    uint32_t hour, minute, second;
    if (auto e = r.digits(2, 0, 24, hour)) return *e;
    if (auto e = r.expect(':')) return *e;
    if (auto e = r.digits(2, 0, 59, minute)) return *e;
    if (auto e = r.expect(':')) return *e;
    if (auto e = r.digits(2, 0, 60, second)) return *e;

    uint32_t nanos = 0;
    if (!r.at_end() && r.peek() == '.') {
        const size_t dot = r.pos;
        ++r.pos;
        if (r.at_end() || r.peek() < '0' || r.peek() > '9') {
            return r.fail("Invalid datetime nanoseconds, expected at least a single digit",
                          TextSpan{dot, r.pos});
        }
        int count = 0;
        while (!r.at_end() && r.peek() >= '0' && r.peek() <= '9') {
            // A tenth digit is an error here, whereas the RFC 3339 parser below drops it.
            if (count == 9) {
                return r.fail("Invalid datetime nanoseconds, expected no more then 9 digits",
                              TextSpan{dot, r.pos});
            }
            nanos = nanos * 10 + static_cast<uint32_t>(r.peek() - '0');
            ++count;
            ++r.pos;
        }
        // Pads to nine digits: ".5" has count 1 and nanos 5, and eight more factors of ten make
        // 500,000,000.
        for (; count < 9; ++count) nanos *= 10;
    }
    // The field checks let hour 24 and second 60 through, and this one refuses them with the whole
    // time as the span. This reader therefore never produces a leap second.
    if (hour > 23 || minute > 59 || second > 59) {
        return r.fail("Invalid DateTime time: time outside of valid range",
                      TextSpan{time_start, r.pos});
    }

    int64_t offset = 0;  // seconds east of UTC
    if (r.at_end()) {
        return r.fail("Invalid end of file, expected datetime to finish",
                      TextSpan{time_start, text.size()});
    }
    char z = r.peek();
    if (z == 'Z') {
        ++r.pos;
    } else if (z == '+' || z == '-') {
        ++r.pos;
        uint32_t zh, zm;
        if (auto e = r.digits(2, 0, 23, zh)) return *e;
        if (auto e = r.expect(':')) return *e;
        if (auto e = r.digits(2, 0, 59, zm)) return *e;
        // The offset is later taken off the local time, so 10:00 at +02:00 becomes 08:00 UTC.
        offset = static_cast<int64_t>(zh) * 3600 + zm * 60;
        if (z == '-') offset = -offset;
    } else {
        size_t at = r.pos;
        std::string_view ch;
        if (!r.take_char(ch)) return r.fail_utf8();
        return r.fail("Invalid datetime timezone, expected `Z` or a timezone offset, found " +
                          std::string(ch),
                      TextSpan{at, r.pos});
    }
    // Only the extended years at the range's ends can be pushed out by the time or offset.
    int64_t secs = day_secs + hour * 3600 + minute * 60 + second - offset;
    const auto d = Datetime::from_timestamp(secs, nanos);
    if (!d) {
        return r.fail("Invalid DateTime date: date outside of valid range", TextSpan{start, r.pos});
    }
    out.value = *d;
    out.end = r.pos;
    return out;
}

TextRead<Datetime> read_datetime_literal(std::string_view text, size_t pos, size_t token_start,
                                         char close) {
    TextRead<Datetime> r = read_datetime(text, pos, token_start);
    if (!r.ok()) return r;
    // A second reader picks up where the datetime ended, with the same token_start for its errors;
    // the end moves past the quote only once the quote has matched.
    DatetimeReader q{{text, r.end, token_start}};
    if (auto e = q.expect(close)) return *e;
    r.end = q.pos;
    return r;
}

TextRead<Datetime> read_datetime_text(std::string_view text) {
    TextRead<Datetime> r = read_datetime(text, 0, 0);
    if (r.end != text.size()) {
        TextRead<Datetime> t;
        t.end = r.end;
        t.error =
            TextReadError{"Trailing characters", TextSpan{r.end, text.size()}, {}, std::nullopt};
        return t;
    }
    return r;
}

// ---- RFC 3339 text ----

namespace {

// What the writer produces, and the other spellings of the same form: a lower-case "t" or
// "z", a space for the "T", any number of fraction digits (those past the ninth are dropped),
// a numeric offset in place of "Z", and where asked the name UTC in any case.
class Rfc3339 {
  public:
    using Parsed = std::variant<Datetime, std::string_view>;
    Rfc3339(std::string_view text, bool utc_name) : text_(text), utc_name_(utc_name) {}

    // run gives a reason on failure and nothing on success, and sets value_ only as its last step.
    // The position is not reset, so one object serves for one parse.
    Parsed parse() {
        if (auto why = run()) return *why;
        return value_;
    }

  private:
    // These have static storage, so a returned reason stays valid after the parser and the text
    // are gone.
    static constexpr std::string_view kRange = "input is out of range";
    static constexpr std::string_view kInvalid = "input contains invalid characters";
    static constexpr std::string_view kShort = "premature end of input";
    static constexpr std::string_view kTrailing = "trailing input";
    using Why = std::optional<std::string_view>;

    Why run() {
        // Four digits, or a sign and at least four.
        int64_t year = 0;
        bool negative = false;
        if (pos_ < text_.size() && (peek() == '+' || peek() == '-')) {
            negative = peek() == '-';
            ++pos_;
            size_t start = pos_;
            while (pos_ < text_.size() && is_digit(peek())) {
                // Digits past the ninth are consumed but not added up, which keeps the year from
                // overflowing; the length test below then refuses them.
                if (pos_ - start < 9) year = year * 10 + (peek() - '0');
                ++pos_;
            }
            if (pos_ - start < 4) return here();
            if (pos_ - start > 9) return kRange;
        } else {
            uint32_t y = 0;
            if (Why w = digits(4, y)) return w;
            year = y;
        }
        if (negative) year = -year;
        uint32_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
        if (Why w = expect('-')) return w;
        if (Why w = digits(2, month)) return w;
        if (Why w = expect('-')) return w;
        if (Why w = digits(2, day)) return w;
        if (pos_ >= text_.size()) return kShort;
        if (peek() != 'T' && peek() != 't' && peek() != ' ') return kInvalid;
        ++pos_;
        if (Why w = digits(2, hour)) return w;
        if (Why w = expect(':')) return w;
        if (Why w = digits(2, minute)) return w;
        if (Why w = expect(':')) return w;
        if (Why w = digits(2, second)) return w;
        uint32_t nanos = 0;
        if (pos_ < text_.size() && peek() == '.') {
            ++pos_;
            size_t first = pos_;
            uint32_t scale = 100'000'000;
            while (pos_ < text_.size() && is_digit(peek())) {
                // The scale falls to 0 after the ninth digit, so further digits add nothing and
                // the value is cut, not rounded: ".1234567899" gives 123,456,789.
                nanos += static_cast<uint32_t>(peek() - '0') * scale;
                scale /= 10;
                ++pos_;
            }
            if (pos_ == first) return here();
        }
        int64_t offset = 0;
        if (pos_ >= text_.size()) return kShort;
        if (peek() == 'Z' || peek() == 'z') {
            ++pos_;
        } else if (utc_name_ && (peek() == 'U' || peek() == 'u')) {
            for (char c : std::string_view("utc")) {
                if (pos_ >= text_.size()) return kShort;
                // Setting this bit turns an upper-case ASCII letter into its lower-case form, so
                // "UTC", "utc" and "Utc" all match.
                if ((peek() | 0x20) != c) return kInvalid;
                ++pos_;
            }
        } else if (peek() == '+' || peek() == '-') {
            bool behind = peek() == '-';
            ++pos_;
            uint32_t oh = 0, om = 0;
            if (Why w = digits(2, oh)) return w;
            if (Why w = expect(':')) return w;
            if (Why w = digits(2, om)) return w;
            if (oh > 23 || om > 59) return kRange;
            offset = static_cast<int64_t>(oh) * 3600 + static_cast<int64_t>(om) * 60;
            if (behind) offset = -offset;
        } else {
            return kInvalid;
        }
        if (pos_ != text_.size()) return kTrailing;

        // Date and time values are judged after the whole shape has been read, so trailing input
        // is reported before a month of 13 is. The month is tested ahead of days_in_month.
        if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
            minute > 59 || second > 60)
            return kRange;
        if (second == 60) {
            // A leap second: the last second of the minute with its leap nanoseconds.
            second = 59;
            nanos += 1'000'000'000;
        }
        // With at most nine year digits the seconds stay near 3 * 10^16, well within int64_t, so
        // the range check can wait for from_timestamp.
        int64_t secs = days_from_civil(year, month, day) * 86400 +
                       static_cast<int64_t>(hour) * 3600 + static_cast<int64_t>(minute) * 60 +
                       second - offset;
        std::optional<Datetime> dt = Datetime::from_timestamp(secs, nanos);
        if (!dt) return kRange;
        value_ = *dt;
        return std::nullopt;
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }
    char peek() const { return text_[pos_]; }
    // At the end of the text, or at a byte that does not belong there.
    std::string_view here() const { return pos_ >= text_.size() ? kShort : kInvalid; }

    Why expect(char c) {
        if (pos_ >= text_.size() || peek() != c) return here();
        ++pos_;
        return std::nullopt;
    }
    // Checks the width only, not the value, and leaves a partial number in out on failure.
    Why digits(int count, uint32_t& out) {
        out = 0;
        for (int i = 0; i < count; ++i) {
            if (pos_ >= text_.size() || !is_digit(peek())) return here();
            out = out * 10 + static_cast<uint32_t>(peek() - '0');
            ++pos_;
        }
        return std::nullopt;
    }

    std::string_view text_;
    bool utc_name_;
    size_t pos_ = 0;
    Datetime value_;
};

}  // namespace

std::variant<Datetime, std::string_view> Datetime::parse_rfc3339(std::string_view text,
                                                                 bool utc_name) {
    return Rfc3339(text, utc_name).parse();
}

}  // namespace engine::sql
