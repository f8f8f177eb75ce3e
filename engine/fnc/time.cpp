/*
 * Implements the `time::` built-ins on top of `sql::Datetime` and `sql::Duration`. The field
 * readers use the current time when no datetime is given. `floor`, `ceil` and `round` share
 * helpers that work on signed nanosecond stamps and must allow for stamps before 1970, which are
 * negative. The `from_*` functions turn counts, ULIDs and UUIDs into datetimes. Input that cannot
 * be handled comes back as an error result that names the built-in, and no state is kept here
 * between calls.
 */
#include <ctime>
#include <string>

#include "engine/fnc/args.hpp"
#include "engine/fnc/builtins.hpp"

namespace engine::fnc::time {

using sql::Datetime;
using sql::Duration;
using sql::Value;

namespace {

Datetime or_now(const std::optional<Datetime>& d) {
    return d ? *d : Datetime::now();
}
Value int_value(int64_t n) {
    return Value(n);
}

constexpr std::string_view kRoundMsg =
    "The second argument must be a duration, and must be able to be represented as "
    "nanoseconds.";

// The remainder of the datetime's nanosecond stamp by the duration's span, with the stamp's
// sign, and the span; `InvalidArguments` naming `fn` when either does not fit 64 signed bits.
struct Rounding {
    int64_t span;
    int64_t rem;
};
Result<Rounding> rounding(std::string_view fn, const Datetime& d, const Duration& by) {
    const std::optional<uint64_t> span = by.as_nanos();
    // The upper bound must be tested while the span is still unsigned; otherwise the cast below
    // could turn a very long duration into a negative span.
    if (!span || *span > static_cast<uint64_t>(INT64_MAX)) return args::invalid(fn, kRoundMsg);
    const std::optional<int64_t> stamp = d.timestamp_nanos();
    if (!stamp) return args::invalid(fn, kRoundMsg);
    const auto s = static_cast<int64_t>(*span);
    // `%` takes the sign of the stamp: -7 with a span of 5 leaves -2, not 3, and callers correct
    // for that. The span must not be zero here, so `floored` and `round` return early for a zero
    // duration.
    return Rounding{s, *stamp % s};
}

Result<Datetime> shift(std::string_view fn, const Datetime& d, int64_t nanos) {
    // A `Duration` is made from an unsigned count, so the sign of `nanos` picks subtraction or
    // addition instead. The negation cannot overflow, because callers pass distances smaller than
    // a span that itself fits `int64_t`.
    const Duration by = Duration::from_nanos(static_cast<uint64_t>(nanos < 0 ? -nanos : nanos));
    const std::optional<Datetime> r = nanos < 0 ? d.checked_sub(by) : d.checked_add(by);
    if (!r) return args::invalid(fn, kRoundMsg);
    return *r;
}

Result<Datetime> floored(std::string_view fn, const Datetime& d, const Duration& by) {
    if (by.is_zero()) return d;
    const Rounding r = QVR_TRY(rounding(fn, d, by));
    if (r.rem == 0) return d;
    // The move is always towards the past. With a span of 5, a stamp of 7 leaves 2 and moves back
    // 2 to 5; a stamp of -7 leaves -2 and moves back 3 to -10.
    return shift(fn, d, r.rem > 0 ? -r.rem : -(r.span + r.rem));
}

std::string from_msg(std::string_view unit) {
    std::string m = "The argument must be a number of ";
    m += unit;
    m += " relative to January 1, 1970 0:00:00 UTC that produces a datetime between "
         "-262143-01-01T00:00:00Z and +262142-12-31T23:59:59Z.";
    return m;
}

Result<Value> from_count(std::optional<Datetime> d, std::string_view fn, std::string_view unit) {
    // An empty optional means the count lies outside the datetime range. `fn` and `unit` serve
    // only the error text.
    if (!d) return args::invalid(fn, from_msg(unit));
    return Value(*d);
}

int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    // Integer division drops the fraction towards zero, so an inexact quotient with operands of
    // unlike sign is one too high: -7 / 5 gives -1 and is lowered to -2.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Crockford's base-32 digit, lower case read as upper case; -1 for any other character.
int crockford(char c) {
    static constexpr std::string_view kDigits = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // A digit's position in the string is its value, so `z` becomes `Z` and gives 31. I, L, O and
    // U are not in the alphabet and give -1.
    const size_t p = kDigits.find(c);
    return p == std::string_view::npos ? -1 : static_cast<int>(p);
}

}  // namespace

Result<Value> now() {
    return Value(Datetime::now());
}

Result<Value> year(std::optional<Datetime> d) {
    return int_value(or_now(d).year());
}
Result<Value> month(std::optional<Datetime> d) {
    return int_value(or_now(d).month());
}
Result<Value> day(std::optional<Datetime> d) {
    return int_value(or_now(d).day());
}
Result<Value> hour(std::optional<Datetime> d) {
    return int_value(or_now(d).hour());
}
Result<Value> minute(std::optional<Datetime> d) {
    return int_value(or_now(d).minute());
}
Result<Value> second(std::optional<Datetime> d) {
    return int_value(or_now(d).second());
}
Result<Value> yday(std::optional<Datetime> d) {
    return int_value(or_now(d).day_of_year());
}
Result<Value> wday(std::optional<Datetime> d) {
    return int_value(or_now(d).weekday());
}
Result<Value> week(std::optional<Datetime> d) {
    return int_value(or_now(d).iso_week());
}
Result<Value> is_leap_year(std::optional<Datetime> d) {
    return Value(or_now(d).is_leap_year());
}
Result<Value> unix(std::optional<Datetime> d) {
    return int_value(or_now(d).timestamp());
}
Result<Value> millis(std::optional<Datetime> d) {
    return int_value(or_now(d).timestamp_millis());
}
Result<Value> micros(std::optional<Datetime> d) {
    return int_value(or_now(d).timestamp_micros());
}
Result<Value> nano(std::optional<Datetime> d) {
    // A datetime whose nanosecond stamp does not fit 64 signed bits gives 0 here, not an error.
    return int_value(or_now(d).timestamp_nanos().value_or(0));
}

Result<Value> floor(Datetime d, Duration by) {
    return Value(QVR_TRY(floored("time::floor", d, by)));
}

Result<Value> ceil(Datetime d, Duration by) {
    const Datetime f = QVR_TRY(floored("time::ceil", d, by));
    // A datetime already on a boundary, or a zero duration, comes back unchanged; without this
    // test it would be pushed a whole step later.
    if (f == d) return Value(d);
    const std::optional<Datetime> up = f.checked_add(by);
    if (!up) return args::invalid("time::ceil", kRoundMsg);
    return Value(*up);
}

Result<Value> round(Datetime d, Duration by) {
    if (by.is_zero()) return Value(d);
    const Rounding r = QVR_TRY(rounding("time::round", d, by));
    if (r.rem == 0) return Value(d);
    // `down` and `up` are the distances to the two neighbouring boundaries, both positive and
    // adding up to the span. With a span of 10 and a remainder of -3 they are 7 and 3, so the
    // datetime moves up 3.
    const int64_t down = r.rem > 0 ? r.rem : r.span + r.rem;
    const int64_t up = r.rem > 0 ? r.span - r.rem : -r.rem;
    // Half-way goes to the later instant.
    return Value(QVR_TRY(shift("time::round", d, down < up ? -down : up)));
}

Result<Value> group(Datetime d, std::string unit) {
    const sql::CivilDate c = d.date();
    const uint32_t h = d.hour(), m = d.minute(), s = d.second();
    std::optional<Datetime> r;
    if (unit == "year")
        r = Datetime::from_civil(c.year, 1, 1);
    else if (unit == "month")
        r = Datetime::from_civil(c.year, c.month, 1);
    else if (unit == "day")
        r = Datetime::from_civil(c.year, c.month, c.day);
    else if (unit == "hour")
        r = Datetime::from_civil(c.year, c.month, c.day, h);
    else if (unit == "minute")
        r = Datetime::from_civil(c.year, c.month, c.day, h, m);
    else if (unit == "second")
        r = Datetime::from_civil(c.year, c.month, c.day, h, m, s);
    else
        return args::invalid("time::group",
                             "The second argument must be a string, and can be one of 'year', "
                             "'month', 'day', 'hour', 'minute', or 'second'.");
    return Value(*r);
}

Result<Value> max(std::vector<Datetime> v) {
    // An empty list gives a default `Value` and no error. The test also protects `front()`, which
    // needs at least one element.
    if (v.empty()) return Value();
    Datetime best = v.front();
    for (const Datetime& d : v)
        if (d > best) best = d;
    return Value(best);
}

Result<Value> min(std::vector<Datetime> v) {
    if (v.empty()) return Value();
    Datetime best = v.front();
    for (const Datetime& d : v)
        if (d < best) best = d;
    return Value(best);
}

Result<Value> timezone() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&t, &local))
        return Error::make(ErrorKind::Unreachable, "the host's local time zone is not available");
    long off = local.tm_gmtoff;
    std::string out(1, off < 0 ? '-' : '+');
    // The sign has been written already, so the digits can come from the magnitude: an offset of
    // -12600 seconds gives `-03:30`.
    if (off < 0) off = -off;
    auto two = [&](long n) {
        out += static_cast<char>('0' + n / 10 % 10);
        out += static_cast<char>('0' + n % 10);
    };
    two(off / 3600);
    out += ':';
    two(off / 60 % 60);
    // Seconds are added only for an offset that is not a whole number of minutes.
    if (off % 60 != 0) {
        out += ':';
        two(off % 60);
    }
    return Value(std::move(out));
}

Result<Value> from_nanos(int64_t n) {
    return from_count(Datetime::from_nanos(n), "time::from::nanos", "nanoseconds");
}
Result<Value> from_micros(int64_t n) {
    return from_count(Datetime::from_micros(n), "time::from::micros", "microseconds");
}
Result<Value> from_millis(int64_t n) {
    return from_count(Datetime::from_millis(n), "time::from::millis", "milliseconds");
}
Result<Value> from_secs(int64_t n) {
    return from_count(Datetime::from_timestamp(n, 0), "time::from::secs", "seconds");
}
Result<Value> from_unix(int64_t n) {
    return from_count(Datetime::from_timestamp(n, 0), "time::from::unix", "seconds");
}

Result<Value> from_ulid(std::string s) {
    constexpr std::string_view kMsg =
        "The first argument must be a string, containing a valid ULID.";
    if (s.size() != 26) return args::invalid("time::from::ulid", kMsg);
    uint64_t ms = 0;
    // The loop runs over all 26 characters, so a bad digit in the last sixteen is still rejected
    // although those do not affect the time.
    for (size_t i = 0; i < s.size(); ++i) {
        const int d = crockford(s[i]);
        // The first digit carries only the top three of the 128 bits.
        if (d < 0 || (i == 0 && d > 7)) return args::invalid("time::from::ulid", kMsg);
        // The first ten digits are the 48-bit millisecond stamp.
        if (i < 10) ms = ms << 5 | static_cast<uint64_t>(d);
    }
    // 48 bits of milliseconds always lie within the datetime range.
    return Value(*Datetime::from_millis(static_cast<int64_t>(ms)));
}

Result<Value> from_uuid(sql::Uuid u) {
    const auto& b = u.bytes;
    auto be = [&](size_t from, size_t to) {
        uint64_t n = 0;
        for (size_t i = from; i < to; ++i) n = n << 8 | b[i];
        return n;
    };
    // The upper half of byte 6 is the version, so it is masked off; the lower half and byte 7 make
    // 12 bits of the timestamp.
    const uint64_t hi12 = static_cast<uint64_t>(b[6] & 0x0F) << 8 | b[7];
    uint64_t ticks = 0;
    switch (b[6] >> 4) {
        case 7:
            return Value(*Datetime::from_millis(static_cast<int64_t>(be(0, 6))));
        case 6:
            // Version 6 stores the timestamp with its highest bits first, so the parts join in
            // byte order.
            ticks = be(0, 6) << 12 | hi12;
            break;
        case 1:
            // Version 1 stores the low 32 bits first, then the middle 16, then the top 12, so the
            // parts are put back in reverse order.
            ticks = hi12 << 48 | be(4, 6) << 32 | be(0, 4);
            break;
        default:
            return args::invalid("time::from::uuid",
                                 "The first argument must be a v1, v6 or v7 UUID.");
    }
    // 100-nanosecond intervals since 1582-10-15, moved to the epoch; 60 bits fit signed.
    const int64_t since_epoch = static_cast<int64_t>(ticks) - 0x01B21DD213814000;
    // Rounding down keeps `nanos` from going negative before 1970. One tick before the epoch gives
    // -1 second and 999,999,900 nanoseconds; plain division would give 0 and -100, which wraps in
    // the unsigned cast.
    const int64_t secs = floor_div(since_epoch, 10'000'000);
    const auto nanos = static_cast<uint32_t>((since_epoch - secs * 10'000'000) * 100);
    return Value(*Datetime::from_timestamp(secs, nanos));
}

}  // namespace engine::fnc::time
