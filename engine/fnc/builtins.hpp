#pragma once
// The bodies of the built-in functions, one namespace per family. Each takes its converted
// arguments (args.hpp) by value and gives the function's value or an engine error; the
// dispatchers run them only after the conversion succeeded.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/fnc/array.hpp"
#include "engine/fnc/math.hpp"
#include "engine/fnc/object.hpp"
#include "engine/sql/geometry/geometry.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::fnc {

namespace bytes {
Result<sql::Value> len(sql::Bytes b);
}

namespace duration {
// Whole units of the duration as integers; a count past the signed 64-bit range fails with
// `ArithmeticOverflow` naming the call.
Result<sql::Value> secs(sql::Duration d);
Result<sql::Value> mins(sql::Duration d);
Result<sql::Value> hours(sql::Duration d);
Result<sql::Value> days(sql::Duration d);
Result<sql::Value> weeks(sql::Duration d);
Result<sql::Value> years(sql::Duration d);
Result<sql::Value> millis(sql::Duration d);
Result<sql::Value> micros(sql::Duration d);
Result<sql::Value> nanos(sql::Duration d);
Result<sql::Value> from_secs(uint64_t n);
Result<sql::Value> from_millis(uint64_t n);
Result<sql::Value> from_micros(uint64_t n);
Result<sql::Value> from_nanos(uint64_t n);
}  // namespace duration

namespace rand {
Result<sql::Value> uuid_v4();
}

namespace record {
// The table name of a record id (`meta::tb`, `record::tb`, `record::table`).
Result<sql::Value> tb(sql::Thing t);
}  // namespace record

namespace time {
Result<sql::Value> now();
// Readers of one optional datetime; the current time when absent.
Result<sql::Value> year(std::optional<sql::Datetime> d);
Result<sql::Value> month(std::optional<sql::Datetime> d);
Result<sql::Value> day(std::optional<sql::Datetime> d);
Result<sql::Value> hour(std::optional<sql::Datetime> d);
Result<sql::Value> minute(std::optional<sql::Datetime> d);
Result<sql::Value> second(std::optional<sql::Datetime> d);
Result<sql::Value> yday(std::optional<sql::Datetime> d);
Result<sql::Value> wday(std::optional<sql::Datetime> d);
Result<sql::Value> week(std::optional<sql::Datetime> d);
Result<sql::Value> is_leap_year(std::optional<sql::Datetime> d);
Result<sql::Value> unix(std::optional<sql::Datetime> d);
Result<sql::Value> millis(std::optional<sql::Datetime> d);
Result<sql::Value> micros(std::optional<sql::Datetime> d);
// 0 outside the nanosecond window.
Result<sql::Value> nano(std::optional<sql::Datetime> d);
// To a multiple of the duration counted from the epoch.
Result<sql::Value> floor(sql::Datetime d, sql::Duration by);
Result<sql::Value> ceil(sql::Datetime d, sql::Duration by);
Result<sql::Value> round(sql::Datetime d, sql::Duration by);
Result<sql::Value> group(sql::Datetime d, std::string unit);
// NONE for an empty list.
Result<sql::Value> max(std::vector<sql::Datetime> v);
Result<sql::Value> min(std::vector<sql::Datetime> v);
// The host's offset from UTC now, "+05:30".
Result<sql::Value> timezone();
Result<sql::Value> from_nanos(int64_t n);
Result<sql::Value> from_micros(int64_t n);
Result<sql::Value> from_millis(int64_t n);
Result<sql::Value> from_secs(int64_t n);
Result<sql::Value> from_unix(int64_t n);
Result<sql::Value> from_ulid(std::string s);
Result<sql::Value> from_uuid(sql::Uuid u);
}  // namespace time

namespace type {
// The type tests never fail: of a value kind, of a number kind, of a geometry kind.
template <sql::ValueKind K>
Result<sql::Value> is_kind(sql::Value v) {
    return sql::Value(v.kind() == K);
}
template <sql::Number::Kind K>
Result<sql::Value> is_number_of(sql::Value v) {
    const sql::Number* n = v.number();
    return sql::Value(n && n->kind() == K);
}
template <sql::Geometry::Kind K>
Result<sql::Value> is_geometry_of(sql::Value v) {
    const auto* g = v.get_if<sql::Box<sql::Geometry>>();
    return sql::Value(g && (*g)->kind() == K);
}
// The casts of the value model.
Result<sql::Value> array(sql::Value v);
Result<sql::Value> datetime(sql::Value v);
Result<sql::Value> decimal(sql::Value v);
Result<sql::Value> float_(sql::Value v);
Result<sql::Value> int_(sql::Value v);
Result<sql::Value> number(sql::Value v);
Result<sql::Value> point(sql::Value v);
Result<sql::Value> uuid(sql::Value v);
// Conversions with their own rules (type_convert.cpp): `ConvertTo` on refusal.
Result<sql::Value> bool_(sql::Value v);
Result<sql::Value> bytes(sql::Value v);
Result<sql::Value> duration(sql::Value v);
Result<sql::Value> geometry(sql::Value v);
Result<sql::Value> range(sql::Value v);
Result<sql::Value> string(const sql::Context& ctx, sql::Value v);
// A record id's table, else the value's raw text, as a table value; the name is not checked.
Result<sql::Value> table(sql::Value v);
// A record id, of table `tb` when given (a string or a table: else `InvalidArguments`; empty:
// `TbInvalid`).
Result<sql::Value> record(sql::Value v, std::optional<sql::Value> tb);
// The record id a text names, or the one made of a table text and a key (`TbInvalid` and
// `IdInvalid` for empty texts).
Result<sql::Value> thing(sql::Value v, std::optional<sql::Value> key);
// A record id, of exactly the table `tb` when given.
Result<sql::Value> is_record(sql::Value v, std::optional<std::string> tb);
}  // namespace type

}  // namespace engine::fnc
