#pragma once
// Duration: a non-negative span of whole seconds and nanoseconds below one second, with its
// checked arithmetic, its query-text form ("1h30m", "0ns") and the reader of duration literals.
// Also the small error and result types that the datetime and duration text readers share; the
// lexer turns them into its syntax errors.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/err/result.hpp"

namespace engine::sql {

class Watch;

// Byte range [begin, end) in the text a reader was given.
struct TextSpan {
    size_t begin = 0;
    size_t end = 0;
    bool operator==(const TextSpan&) const = default;
};

// A failure of a text reader. `span` is absent only for the invalid UTF-8 message; `label` and
// `label_span` are set together when the message carries a second, labelled span.
struct TextReadError {
    std::string message;
    std::optional<TextSpan> span;
    std::string label;
    std::optional<TextSpan> label_span;
};

// What a text reader gives back: a value or an error, plus `end`, the position the reader
// reached (just past the literal on success; where it stopped on failure).
template <typename T>
struct TextRead {
    T value{};
    size_t end = 0;
    std::optional<TextReadError> error;

    bool ok() const noexcept { return !error.has_value(); }
};

struct Duration {
    static constexpr uint32_t kNanosPerSec = 1'000'000'000;

    uint64_t secs = 0;
    uint32_t nanos = 0;  // 0..999,999,999

    auto operator<=>(const Duration&) const = default;
    bool operator==(const Duration&) const = default;

    static constexpr Duration zero() { return {}; }
    // `DurationMax`: 2^64 − 1 seconds and 999,999,999 nanoseconds.
    static constexpr Duration max() { return {UINT64_MAX, kNanosPerSec - 1}; }
    bool is_zero() const noexcept { return secs == 0 && nanos == 0; }

    // Seconds plus a nanosecond count of any size, carried into the seconds; none when the
    // carry passes the largest second count (stored forms may hold unnormalised nanoseconds).
    static std::optional<Duration> carried(uint64_t secs, uint64_t nanos);

    // Unit constructors of whole counts. The sub-second ones never fail; the larger units are
    // none when the seconds would pass 2^64 − 1.
    static constexpr Duration from_secs(uint64_t n) { return {n, 0}; }
    static constexpr Duration from_millis(uint64_t n) {
        return {n / 1000, static_cast<uint32_t>(n % 1000) * 1'000'000};
    }
    static constexpr Duration from_micros(uint64_t n) {
        return {n / 1'000'000, static_cast<uint32_t>(n % 1'000'000) * 1000};
    }
    static constexpr Duration from_nanos(uint64_t n) {
        return {n / kNanosPerSec, static_cast<uint32_t>(n % kNanosPerSec)};
    }
    static std::optional<Duration> from_mins(uint64_t n);
    static std::optional<Duration> from_hours(uint64_t n);
    static std::optional<Duration> from_days(uint64_t n);
    static std::optional<Duration> from_weeks(uint64_t n);

    // Whole units, truncated; a year is 365 days.
    uint64_t as_mins() const noexcept { return secs / 60; }
    uint64_t as_hours() const noexcept { return secs / 3600; }
    uint64_t as_days() const noexcept { return secs / 86400; }
    uint64_t as_weeks() const noexcept { return secs / 604800; }
    uint64_t as_years() const noexcept { return secs / 31536000; }
    // Totals in a sub-second unit; none when they do not fit 64 bits.
    std::optional<uint64_t> as_millis() const noexcept;
    std::optional<uint64_t> as_micros() const noexcept;
    std::optional<uint64_t> as_nanos() const noexcept;

    // Duration + Duration: `ArithmeticOverflow` with "a + b" past the largest duration.
    Result<Duration> try_add(const Duration& rhs) const;
    // Duration − Duration: `ArithmeticNegativeOverflow` with "a - b" when rhs is longer.
    Result<Duration> try_sub(const Duration& rhs) const;
    std::optional<Duration> checked_add(const Duration& rhs) const noexcept;

    // Query text: unit parts y, w, d, h, m, s, ms, µs, ns without separators; "0ns" for zero.
    void write_to(std::string& out) const;
    std::string to_string() const;

    // A whole text holding one duration literal, blanks allowed around it; none otherwise.
    static std::optional<Duration> from_text(std::string_view text);
    // The same read under `watch`, a look every so many segments and digits: its error once
    // the statement must stop.
    static Result<std::optional<Duration>> from_text(std::string_view text, Watch& watch);
};

// Reads one duration literal (`5s`, `1h30m`, `250ms`) from `text`, starting at `pos`, the first
// digit of its first segment. `token_start` is where the lexer's current token began (end-of-text
// errors span from it). Stops after the last segment; the caller decides what may follow.
// With `watch`, a stop of its statement ends the read as a failure, and `watch.stopped()`.
TextRead<Duration> read_duration(std::string_view text, size_t pos, size_t token_start,
                                 Watch* watch = nullptr);

// True when the byte at `pos`, right after a run of digits, makes the literal a duration rather
// than a number: a unit letter (`d` only when not followed by `e`, the `dec` suffix) or any
// non-ASCII byte.
bool duration_follows(std::string_view text, size_t pos) noexcept;

namespace detail {
// Decodes the UTF-8 character at `pos`: its length in bytes, or 0 when malformed or at the end.
size_t utf8_char_len(std::string_view text, size_t pos) noexcept;
inline constexpr std::string_view kInvalidUtf8 = "Invalid, non valid UTF-8 bytes, in source";
}  // namespace detail

}  // namespace engine::sql
