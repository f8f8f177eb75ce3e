#pragma once
// Datetime: a UTC instant with nanosecond precision over the proleptic Gregorian calendar, years
// −262143 to +262142. Held as seconds since 1970-01-01T00:00:00Z and nanoseconds; ordered and
// equal by that pair. Nanoseconds are below 10^9, except on a leap second (the last second of a
// minute, as stored data may hold it), where they run up to 1,999,999,999.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/err/result.hpp"
#include "engine/sql/value/duration.hpp"

namespace engine::sql {

struct CivilDate {
    int32_t year = 1970;
    uint32_t month = 1;  // 1..12
    uint32_t day = 1;    // 1..31
    bool operator==(const CivilDate&) const = default;
};

// Calendar arithmetic of the proleptic Gregorian calendar, valid far beyond the datetime range.
int64_t days_from_civil(int64_t year, uint32_t month, uint32_t day) noexcept;
CivilDate civil_from_days(int64_t days) noexcept;
bool is_leap_year(int64_t year) noexcept;
uint32_t days_in_month(int64_t year, uint32_t month) noexcept;

class Datetime {
  public:
    static constexpr int32_t kMinYear = -262143;
    static constexpr int32_t kMaxYear = 262142;
    // Days from the epoch to -262143-01-01 and to +262142-12-31.
    static constexpr int64_t kMinDays = -96465292;
    static constexpr int64_t kMaxDays = 95026236;

    // The epoch.
    constexpr Datetime() = default;

    // `TimeEpoch`, `TimeMin` and `TimeMax`.
    static constexpr Datetime epoch() { return Datetime(0, 0); }
    static constexpr Datetime min() { return Datetime(kMinDays * 86400, 0); }
    static constexpr Datetime max() { return Datetime(kMaxDays * 86400 + 86399, 999'999'999); }

    // The system clock, with its full sub-second resolution.
    static Datetime now();

    // A stored pair: none when the day lies outside the range, or the nanoseconds are 10^9 or
    // more outside a leap second, or 2·10^9 or more.
    static std::optional<Datetime> from_timestamp(int64_t secs, uint32_t nanos);
    // Counts since the epoch, split with floor division; none outside the range.
    static std::optional<Datetime> from_millis(int64_t n);
    static std::optional<Datetime> from_micros(int64_t n);
    static std::optional<Datetime> from_nanos(int64_t n);
    // A calendar date and time of day in UTC, validated; second 59 may carry leap nanoseconds.
    static std::optional<Datetime> from_civil(int64_t year, uint32_t month, uint32_t day,
                                              uint32_t hour = 0, uint32_t minute = 0,
                                              uint32_t second = 0, uint32_t nanos = 0);

    auto operator<=>(const Datetime&) const = default;
    bool operator==(const Datetime&) const = default;

    // Seconds since the epoch, the floor of the instant (time::unix).
    constexpr int64_t timestamp() const noexcept { return secs_; }
    // Nanoseconds within the second, leap part included.
    constexpr uint32_t nanos() const noexcept { return nanos_; }
    // Floors in their unit; these two never overflow over the whole range.
    int64_t timestamp_millis() const noexcept;
    int64_t timestamp_micros() const noexcept;
    // None outside 1677-09-21T00:12:43.145224192Z ..= 2262-04-11T23:47:16.854775807Z.
    std::optional<int64_t> timestamp_nanos() const noexcept;

    int64_t days_since_epoch() const noexcept;
    uint32_t seconds_of_day() const noexcept;
    CivilDate date() const noexcept;
    int32_t year() const noexcept { return date().year; }
    uint32_t month() const noexcept { return date().month; }
    uint32_t day() const noexcept { return date().day; }
    uint32_t hour() const noexcept { return seconds_of_day() / 3600; }
    uint32_t minute() const noexcept { return seconds_of_day() / 60 % 60; }
    uint32_t second() const noexcept { return seconds_of_day() % 60; }
    // Monday 1 .. Sunday 7.
    uint32_t weekday() const noexcept;
    // 1..366.
    uint32_t day_of_year() const noexcept;
    // ISO 8601 week number 1..53; early January days may belong to the previous year's last week.
    uint32_t iso_week() const noexcept;
    bool is_leap_year() const noexcept { return sql::is_leap_year(year()); }

    // The words hashing feeds: the date (days since the epoch), the second of the day, the nanos.
    std::array<uint32_t, 3> hash_words() const noexcept;

    // Datetime ± Duration; the errors name the duration first, then the datetime's query text:
    // `ArithmeticOverflow` "dur + d'…'" past the range, `ArithmeticNegativeOverflow` "dur - d'…'"
    // before it. A duration of more than 2^63 − 1 milliseconds always fails. A sum out of range
    // is never replaced by some other instant (such as now): an expiry computed that way would
    // silently fall in the past.
    Result<Datetime> try_add(const Duration& d) const;
    Result<Datetime> try_sub(const Duration& d) const;
    // Datetime − Datetime: `ArithmeticNegativeOverflow` "d'l' - d'r'" when rhs is later.
    Result<Duration> try_sub(const Datetime& rhs) const;
    // The same moves for callers that expect an option: none where try_add/try_sub fail.
    std::optional<Datetime> checked_add(const Duration& d) const noexcept;
    std::optional<Datetime> checked_sub(const Duration& d) const noexcept;

    // RFC 3339 in UTC: a year outside 0..9999 carries its sign; fraction digits 0, 3, 6 or 9;
    // a leap second shows as second 60.
    void write_rfc3339(std::string& out) const;
    std::string to_rfc3339() const;
    // Query text: d'…'.
    std::string to_query_text() const;

    // A whole text holding exactly one datetime, no blanks around it; none otherwise.
    static std::optional<Datetime> from_text(std::string_view text);
    // RFC 3339 text and its usual variants (`t` or a space between date and time, `z`, any
    // number of fraction digits), with `UTC` in any case as an offset when `utc_name`; the
    // datetime, or why the text is refused ("premature end of input", ...).
    static std::variant<Datetime, std::string_view> parse_rfc3339(std::string_view text,
                                                                  bool utc_name = false);

  private:
    constexpr Datetime(int64_t secs, uint32_t nanos) : secs_(secs), nanos_(nanos) {}

    int64_t secs_ = 0;
    uint32_t nanos_ = 0;
};

// The datetime reader of the lexer: one datetime (`2024-01-01`, `-0001-01-01`,
// `2024-01-01T10:00:00.5+02:00`) from `text` at `pos`. `token_start` is where the lexer's current
// token began (end-of-text errors span from it). Stops after the datetime; what follows is the
// caller's.
TextRead<Datetime> read_datetime(std::string_view text, size_t pos, size_t token_start);
// The body of a `d'…'` or `d"…"` literal, `pos` just after the opening quote, then `close`.
TextRead<Datetime> read_datetime_literal(std::string_view text, size_t pos, size_t token_start,
                                         char close);
// The whole text as one datetime with nothing around it; "Trailing characters" wins over the
// reader's own error when it stopped before the end.
TextRead<Datetime> read_datetime_text(std::string_view text);

}  // namespace engine::sql
