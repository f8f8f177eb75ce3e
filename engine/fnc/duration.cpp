/*
 * Turns a duration into a whole number of one unit, and builds a duration from such a number. The
 * readers hand their count, which may be absent, to one shared check that gives either an integer
 * value or an error; the builders put their result straight into a value and have no error path.
 */
#include "engine/fnc/builtins.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace engine::fnc::duration {

using sql::Duration;
using sql::Value;

namespace {
// The count as an integer. A count past the signed range, or past 64 bits (none), fails with
// `ArithmeticOverflow` naming the call, e.g. "duration::nanos(300y)", rather than wrapping.
Result<Value> count(std::optional<uint64_t> n, std::string_view fn, const Duration& d) {
    // The presence test has to come before the read of n. For 300y the nanoseconds, about 9.46e18,
    // still fit 64 bits but exceed INT64_MAX, about 9.22e18, so the cast alone would give a
    // negative number.
    if (n && *n <= static_cast<uint64_t>(INT64_MAX)) return Value(static_cast<int64_t>(*n));
    std::string text(fn);
    text += '(';
    d.write_to(text);
    text += ')';
    return Error::make(ErrorKind::ArithmeticOverflow, std::move(text));
}
}  // namespace

Result<Value> secs(Duration d) {
    return count(d.secs, "duration::secs", d);
}
Result<Value> mins(Duration d) {
    return count(d.as_mins(), "duration::mins", d);
}
Result<Value> hours(Duration d) {
    return count(d.as_hours(), "duration::hours", d);
}
Result<Value> days(Duration d) {
    return count(d.as_days(), "duration::days", d);
}
Result<Value> weeks(Duration d) {
    return count(d.as_weeks(), "duration::weeks", d);
}
Result<Value> years(Duration d) {
    return count(d.as_years(), "duration::years", d);
}
Result<Value> millis(Duration d) {
    return count(d.as_millis(), "duration::millis", d);
}
Result<Value> micros(Duration d) {
    return count(d.as_micros(), "duration::micros", d);
}
Result<Value> nanos(Duration d) {
    return count(d.as_nanos(), "duration::nanos", d);
}

// Unlike from_mins and the larger units in encoding.cpp, no absent result is handled here.
Result<Value> from_secs(uint64_t n) {
    return Value(Duration::from_secs(n));
}
Result<Value> from_millis(uint64_t n) {
    return Value(Duration::from_millis(n));
}
Result<Value> from_micros(uint64_t n) {
    return Value(Duration::from_micros(n));
}
Result<Value> from_nanos(uint64_t n) {
    return Value(Duration::from_nanos(n));
}

}  // namespace engine::fnc::duration
