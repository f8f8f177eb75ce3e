#include "engine/fnc/builtins.hpp"

namespace engine::fnc::duration {

using sql::Duration;
using sql::Value;

namespace {
// Counts wrap in 64 unsigned bits and are returned with those bits as a signed integer.
Value count(uint64_t n) {
    return Value(static_cast<int64_t>(n));
}
}  // namespace

Result<Value> secs(Duration d) {
    return count(d.secs);
}
Result<Value> mins(Duration d) {
    return count(d.as_mins());
}
Result<Value> hours(Duration d) {
    return count(d.as_hours());
}
Result<Value> days(Duration d) {
    return count(d.as_days());
}
Result<Value> weeks(Duration d) {
    return count(d.as_weeks());
}
Result<Value> years(Duration d) {
    return count(d.as_years());
}
Result<Value> millis(Duration d) {
    return count(d.secs * 1000 + d.nanos / 1'000'000);
}
Result<Value> micros(Duration d) {
    return count(d.secs * 1'000'000 + d.nanos / 1000);
}
Result<Value> nanos(Duration d) {
    return count(d.secs * 1'000'000'000 + d.nanos);
}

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
