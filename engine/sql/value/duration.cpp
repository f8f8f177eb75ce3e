/*
 * Reads and prints durations and does checked arithmetic on them, held as whole seconds plus
 * nanoseconds below one second. Text given to from_text goes through whole_duration, which trims
 * blanks and calls read_duration; that takes digits and a unit per turn, makes each pair a
 * Duration with segment() and sums them with checked_add. The helpers answer overflow with an
 * empty optional, which try_add and the reader turn into an error. A Watch, when given, is asked
 * along the way whether the statement may go on, and a stop makes the read fail.
 */
#include "engine/sql/value/duration.hpp"

#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/value/text_cursor.hpp"

#include <charconv>

namespace engine::sql {
namespace {

constexpr uint64_t kSecsPerMin = 60;
constexpr uint64_t kSecsPerHour = 3600;
constexpr uint64_t kDurationSecsPerDay = 86400;
constexpr uint64_t kSecsPerWeek = 604800;
constexpr uint64_t kSecsPerYear = 31536000;

std::optional<Duration> scaled_secs(uint64_t n, uint64_t factor) {
    uint64_t s;
    if (__builtin_mul_overflow(n, factor, &s)) return std::nullopt;
    return Duration{s, 0};
}

// Whole seconds are scaled up and the nanoseconds divided down, dropping the remainder: 2 s and
// 5,999,999 ns in milliseconds is 2000 + 5 = 2005. Either step can pass 64 bits, so both are
// checked.
std::optional<uint64_t> total_in(const Duration& d, uint64_t per_sec, uint32_t nanos_per_unit) {
    uint64_t r;
    if (__builtin_mul_overflow(d.secs, per_sec, &r)) return std::nullopt;
    if (__builtin_add_overflow(r, d.nanos / nanos_per_unit, &r)) return std::nullopt;
    return r;
}

void append_u64(std::string& out, uint64_t v) {
    // Twenty characters hold the largest 64-bit number, so to_chars cannot run out of room here.
    char buf[20];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, p);
}

void append_part(std::string& out, uint64_t v, std::string_view unit) {
    if (v == 0) return;
    append_u64(out, v);
    out += unit;
}

bool is_duration_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The duration reader: the shared cursor and its digit runs.
struct DurationReader : detail::TextCursor<Duration> {
    Watch* watch = nullptr;
    // How far the watch has counted.
    size_t counted = 0;

    // Digits and underscores; the first byte is known to be a digit. A long run ends early
    // once the statement must stop.
    std::string_view digit_run() {
        size_t b = pos;
        while (!at_end() && (is_duration_digit(peek()) || peek() == '_')) {
            ++pos;
            // The stretch test comes first, so the watch is asked only once per 65,536 bytes of a
            // run.
            if (pos - counted >= kWatchStretch && !look()) break;
        }
        return text.substr(b, pos - b);
    }
    // Counts what was read since the last look; false once the statement must stop.
    bool look() {
        if (watch == nullptr) return true;
        const size_t read = pos - counted;
        counted = pos;
        // The added 1 charges for even the shortest segment, so a text of many tiny segments still
        // uses up steps.
        return watch->keep_going(1 + read / kTextBytesPerStep);
    }
    // Must stay a power of two: whole_duration uses this value less one as a bit mask.
    static constexpr size_t kWatchStretch = size_t{1} << 16;
};

enum class Unit { Nanos, Micros, Millis, Secs, Mins, Hours, Days, Weeks, Years };

// A segment of value v in a unit, as a duration; none when it passes the largest duration.
std::optional<Duration> segment(uint64_t v, Unit u) {
    // Counts of seconds and below always fit, since they are only divided or stored as they are;
    // minutes and up are multiplied and may give none.
    switch (u) {
        case Unit::Nanos:
            return Duration::from_nanos(v);
        case Unit::Micros:
            return Duration::from_micros(v);
        case Unit::Millis:
            return Duration::from_millis(v);
        case Unit::Secs:
            return Duration::from_secs(v);
        case Unit::Mins:
            return scaled_secs(v, kSecsPerMin);
        case Unit::Hours:
            return scaled_secs(v, kSecsPerHour);
        case Unit::Days:
            return scaled_secs(v, kDurationSecsPerDay);
        case Unit::Weeks:
            return scaled_secs(v, kSecsPerWeek);
        case Unit::Years:
            return scaled_secs(v, kSecsPerYear);
    }
    return std::nullopt;
}

// The letters m, n and u are absent here because they can begin a two-letter unit; read_duration
// settles them first.
std::optional<Unit> single_letter_unit(std::string_view ch) {
    if (ch.size() != 1) return std::nullopt;
    switch (ch[0]) {
        case 's':
            return Unit::Secs;
        case 'h':
            return Unit::Hours;
        case 'd':
            return Unit::Days;
        case 'w':
            return Unit::Weeks;
        case 'y':
            return Unit::Years;
        default:
            return std::nullopt;
    }
}

}  // namespace

namespace detail {

// The first byte fixes the length and the range of the second byte, and running into the end of
// the text counts as malformed: C2 B5 gives 2, while a lone C2 at the end gives 0.
size_t utf8_char_len(std::string_view t, size_t pos) noexcept {
    if (pos >= t.size()) return 0;
    auto at = [&](size_t i) { return static_cast<uint8_t>(t[i]); };
    auto cont = [&](size_t i, uint8_t lo = 0x80, uint8_t hi = 0xBF) {
        return i < t.size() && at(i) >= lo && at(i) <= hi;
    };
    uint8_t b = at(pos);
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) return cont(pos + 1) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        uint8_t lo = b == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        uint8_t hi = b == 0xED ? 0x9F : 0xBF;  // no surrogates
        return cont(pos + 1, lo, hi) && cont(pos + 2) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        uint8_t lo = b == 0xF0 ? 0x90 : 0x80;
        uint8_t hi = b == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
        return cont(pos + 1, lo, hi) && cont(pos + 2) && cont(pos + 3) ? 4 : 0;
    }
    return 0;
}

}  // namespace detail

std::optional<Duration> Duration::carried(uint64_t secs, uint64_t nanos) {
    uint64_t s;
    // For example, carried(1, 2,500,000,000) adds 2 to the seconds and keeps the rest: 3 s and
    // 500,000,000 ns.
    if (__builtin_add_overflow(secs, nanos / kNanosPerSec, &s)) return std::nullopt;
    return Duration{s, static_cast<uint32_t>(nanos % kNanosPerSec)};
}

std::optional<Duration> Duration::from_mins(uint64_t n) {
    return scaled_secs(n, kSecsPerMin);
}
std::optional<Duration> Duration::from_hours(uint64_t n) {
    return scaled_secs(n, kSecsPerHour);
}
std::optional<Duration> Duration::from_days(uint64_t n) {
    return scaled_secs(n, kDurationSecsPerDay);
}
std::optional<Duration> Duration::from_weeks(uint64_t n) {
    return scaled_secs(n, kSecsPerWeek);
}

std::optional<uint64_t> Duration::as_millis() const noexcept {
    return total_in(*this, 1000, 1'000'000);
}
std::optional<uint64_t> Duration::as_micros() const noexcept {
    return total_in(*this, 1'000'000, 1000);
}
std::optional<uint64_t> Duration::as_nanos() const noexcept {
    return total_in(*this, kNanosPerSec, 1);
}

std::optional<Duration> Duration::checked_add(const Duration& rhs) const noexcept {
    uint64_t s;
    if (__builtin_add_overflow(secs, rhs.secs, &s)) return std::nullopt;
    uint32_t n = nanos + rhs.nanos;  // both below 10^9: no 32-bit overflow
    if (n >= kNanosPerSec) {
        n -= kNanosPerSec;
        // The carry can overflow by itself: the largest duration plus 1 ns passes the first check
        // with the seconds unchanged and fails here.
        if (__builtin_add_overflow(s, uint64_t{1}, &s)) return std::nullopt;
    }
    return Duration{s, n};
}

Result<Duration> Duration::try_add(const Duration& rhs) const {
    if (auto d = checked_add(rhs)) return *d;
    return Error::make(ErrorKind::ArithmeticOverflow, to_string() + " + " + rhs.to_string());
}

Result<Duration> Duration::try_sub(const Duration& rhs) const {
    // The defaulted comparison goes by member order, seconds before nanoseconds, so swapping those
    // members would break this test and the borrow below.
    if (*this < rhs) {
        return Error::make(ErrorKind::ArithmeticNegativeOverflow,
                           to_string() + " - " + rhs.to_string());
    }
    Duration d{secs - rhs.secs, 0};
    if (nanos >= rhs.nanos) {
        d.nanos = nanos - rhs.nanos;
    } else {
        d.secs -= 1;  // cannot underflow: *this >= rhs with fewer nanos means more seconds
        // The borrowed second comes back as nanoseconds: 5 s 200 ns less 2 s 300 ns gives 2 s and
        // 200 + 1,000,000,000 - 300 = 999,999,900 ns.
        d.nanos = nanos + kNanosPerSec - rhs.nanos;
    }
    return d;
}

void Duration::write_to(std::string& out) const {
    if (is_zero()) {
        out += "0ns";
        return;
    }
    // Each unit takes what it can from the remainder of the larger one: 90,061 s holds no years or
    // weeks, then 1 d with 3661 s over, 1 h with 61 s over, and prints as 1d1h1m1s.
    uint64_t rest = secs % kSecsPerYear;
    append_part(out, secs / kSecsPerYear, "y");
    append_part(out, rest / kSecsPerWeek, "w");
    rest %= kSecsPerWeek;
    append_part(out, rest / kDurationSecsPerDay, "d");
    rest %= kDurationSecsPerDay;
    append_part(out, rest / kSecsPerHour, "h");
    rest %= kSecsPerHour;
    append_part(out, rest / kSecsPerMin, "m");
    append_part(out, rest % kSecsPerMin, "s");
    append_part(out, nanos / 1'000'000, "ms");
    append_part(out, (nanos % 1'000'000) / 1000, "\u00b5s");
    append_part(out, nanos % 1000, "ns");
}

std::string Duration::to_string() const {
    std::string s;
    write_to(s);
    return s;
}

namespace {

std::optional<Duration> whole_duration(std::string_view text, Watch* watch) {
    size_t b = 0, e = text.size();
    // Blanks about it are skipped a stretch at a time under the watch.
    const auto looked = [watch](size_t skipped) {
        return watch == nullptr || (skipped & (DurationReader::kWatchStretch - 1)) != 0 ||
               watch->keep_going(DurationReader::kWatchStretch / kTextBytesPerStep);
    };
    while (b < e && is_blank(text[b]) && looked(++b)) {
    }
    while (e > b && is_blank(text[e - 1]) && looked(text.size() - --e)) {
    }
    if (b == e || !is_duration_digit(text[b])) return std::nullopt;
    // The text is cut at e, so trailing blanks are gone, yet not at b, so positions still count
    // from its start.
    TextRead<Duration> r = read_duration(text.substr(0, e), b, b, watch);
    // A literal that ends early is refused: in `1h 5s` the reader stops at the blank, before e.
    if (!r.ok() || r.end != e) return std::nullopt;
    return r.value;
}

}  // namespace

std::optional<Duration> Duration::from_text(std::string_view text) {
    return whole_duration(text, nullptr);
}

Result<std::optional<Duration>> Duration::from_text(std::string_view text, Watch& watch) {
    std::optional<Duration> d = whole_duration(text, &watch);
    // A stopped read also leaves d empty, so the stop must be reported before an empty d can mean
    // that the text is no duration.
    QVR_CHECK(watch.stop_status());
    return d;
}

bool duration_follows(std::string_view text, size_t pos) noexcept {
    if (pos >= text.size()) return false;
    switch (text[pos]) {
        case 'd':
            return !(pos + 1 < text.size() && text[pos + 1] == 'e');
        case 'h':
        case 'm':
        case 'n':
        case 's':
        case 'u':
        case 'w':
        case 'y':
            return true;
        default:
            return static_cast<uint8_t>(text[pos]) >= 0x80;
    }
}

// Takes one segment per turn of the loop: for `1h30m` read from 0, 1 and h add 3600 s, 30 and m
// add 1800 s, and the result is 5400 s with end at 5. Units may come in any order and repeat, so
// `5s1h` reads as 3605 s.
TextRead<Duration> read_duration(std::string_view text, size_t pos, size_t token_start,
                                 Watch* watch) {
    DurationReader r{{text, pos, token_start}};
    r.watch = watch;
    r.counted = pos;
    if (r.at_end()) {
        return r.fail("Unexpected end of file, expected a duration",
                      TextSpan{token_start, text.size()});
    }
    if (!is_duration_digit(r.peek())) {
        // The lexer only starts this reader on a digit; say what was found for any other caller.
        size_t at = r.pos;
        std::string_view ch;
        if (!r.take_char(ch)) return r.fail_utf8();
        return r.fail("Unexpected token `" + std::string(ch) + "`, expected a duration",
                      TextSpan{at, r.pos});
    }
    Duration total;
    std::string_view digits = r.digit_run();
    for (;;) {
        // Runs before the digits are used, because a stop may have cut the run short.
        if (!r.look()) return r.fail("The statement stopped", TextSpan{token_start, r.pos});
        if (r.at_end()) {
            return r.fail("Unexpected end of file, expected a duration suffix",
                          TextSpan{token_start, text.size()});
        }
        Unit unit;
        std::string_view ch;
        if (!r.take_char(ch)) return r.fail_utf8();
        if (ch == "n" || ch == "u" || ch == "\u00b5") {
            if (auto e = r.expect('s')) return *e;
            unit = ch == "n" ? Unit::Nanos : Unit::Micros;
        } else if (ch == "m") {
            // A following s makes it milliseconds; otherwise m is minutes, and in `5min` the i is
            // then refused by the check after the unit.
            bool millis = !r.at_end() && r.peek() == 's';
            r.pos += millis;
            unit = millis ? Unit::Millis : Unit::Mins;
        } else if (auto u = single_letter_unit(ch)) {
            unit = *u;
        } else {
            return r.fail("Invalid duration token, expected a duration suffix found `" +
                              std::string(ch) + "`",
                          TextSpan{token_start, r.pos});
        }
        size_t unit_end = r.pos;
        // A digit may follow a unit and starts the next segment, and other ASCII such as a blank
        // ends the literal, but a letter or non-ASCII byte is an error: `1hx` fails.
        if (!r.at_end() && (is_ascii_letter(r.peek()) || static_cast<uint8_t>(r.peek()) >= 0x80)) {
            std::string_view ch;
            if (!r.take_char(ch)) return r.fail_utf8();
            return r.fail("Invalid token, found invalid character `" + std::string(ch) +
                              "` after duration suffix",
                          TextSpan{token_start, r.pos});
        }
        // Underscores are separators only; skip them while accumulating.
        uint64_t v = 0;
        bool too_large = false;
        for (char d : digits) {
            if (d == '_') continue;
            // The run may be of any length, so each step is checked: 18446744073709551616, one
            // past the limit, fails on its last digit.
            if (__builtin_mul_overflow(v, uint64_t{10}, &v) ||
                __builtin_add_overflow(v, static_cast<uint64_t>(d - '0'), &v)) {
                too_large = true;
                break;
            }
        }
        if (too_large) {
            return r.fail(
                "Invalid token, failed to parse duration digits: number too large to fit in target "
                "type",
                TextSpan{token_start, unit_end});
        }
        std::optional<Duration> part = segment(v, unit);
        // Digits that fit can still fail here, either in scaling, as 18446744073709551615y does,
        // or when the running total passes the largest duration.
        std::optional<Duration> sum = part ? total.checked_add(*part) : std::nullopt;
        if (!sum) {
            return r.fail("Invalid duration, value overflowed maximum allowed value",
                          TextSpan{token_start, unit_end});
        }
        total = *sum;
        if (r.at_end() || !is_duration_digit(r.peek())) break;
        digits = r.digit_run();
    }
    TextRead<Duration> out;
    out.value = total;
    out.end = r.pos;
    return out;
}

}  // namespace engine::sql
