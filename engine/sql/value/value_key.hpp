#pragma once
// The key form of values and record ids: how a Value, an Id and the data they hold are written
// into storage keys and read back. Values of different variants sort by variant number, then
// by payload; this is not the engine's comparison order (numbers of different kinds do not
// interleave, decimals sort by their text, datetimes by their RFC 3339 text).
//
// Every text goes through the checked string write, so a text holding 0x00 is refused with
// "to be serialized string contained a null byte": such a text would end early on reading.
// Likewise an object key opening with 0x01, or a geometry point opening a line or point list
// with it (an x below -2^993 and above -2^1009), or an empty line or ring inside a list, is
// refused: the reader would take that byte for the end of the object or list.
// Decoded values own their data; nothing borrows from the key bytes.
//
// The syntax-tree variants of Value (idioms, casts, blocks, edges, futures, constants,
// functions, subqueries, expressions, queries, models, closures, refs) take their forms from
// the syntax tree's own description (engine/sql/syntax/tree_key.hpp), where the same checks
// hold: a text holding 0x00, or a list element or map key opening with the end byte, is
// refused at writing.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/ordalex/form.hpp"
#include "engine/sql/geometry/geometry.hpp"
#include "engine/sql/number/number.hpp"
#include "engine/sql/syntax/tree_key.hpp"
#include "engine/sql/value/box.hpp"
#include "engine/sql/value/datetime.hpp"
#include "engine/sql/value/duration.hpp"
#include "engine/sql/value/uuid.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

enum class Dir : uint8_t;

// True for the types that have a key form.
template <typename T>
concept HasKeyForm = ordalex::CustomForm<T> || ordalex::RecordForm<T> || ordalex::EnumForm<T> ||
    ordalex::UnionForm<T>;

// Appends the key form of `v` (Value::encode_key, Id::encode_key, Object::encode_key, ...).
template <HasKeyForm T>
Status encode_key(ordalex::encode::Serializer& s, const T& v) {
    return ordalex::encode::write(s, v);
}

// Reads a `T` in key form from the front of the reader.
template <HasKeyForm T>
Result<T> decode_key(ordalex::decode::Deserializer& d) {
    return ordalex::decode::read<T>(d);
}

}  // namespace engine::sql

namespace engine::ordalex {

// ---- Forms written out of line (value_key.cpp): they convert or check ----

// The variant number as u32, then the payload.
template <>
struct Form<sql::Value> {
    static Status write(encode::Serializer& s, const sql::Value& v);
    static Result<sql::Value> read(decode::Deserializer& d);
};

// Int: i64; Float: the ordered f64 form; Decimal: its plain text with every scale digit, read
// back plain or in scientific notation.
template <>
struct Form<sql::Number> {
    static Status write(encode::Serializer& s, const sql::Number& n);
    static Result<sql::Number> read(decode::Deserializer& d);
};

// Seconds u64, nanoseconds u32; reading carries nanoseconds of a second or more.
template <>
struct Form<sql::Duration> {
    static Status write(encode::Serializer& s, const sql::Duration& v);
    static Result<sql::Duration> read(decode::Deserializer& d);
};

// The UTC RFC 3339 text.
template <>
struct Form<sql::Datetime> {
    static Status write(encode::Serializer& s, const sql::Datetime& v);
    static Result<sql::Datetime> read(decode::Deserializer& d);
};

// A byte string of the 16 bytes; reading checks the length.
template <>
struct Form<sql::Uuid> {
    static Status write(encode::Serializer& s, const sql::Uuid& v);
    static Result<sql::Uuid> read(decode::Deserializer& d);
};

// Entries in ascending key order, key text then value, then the end byte; a repeated key read
// back keeps the later value.
template <>
struct Form<sql::Object> {
    static Status write(encode::Serializer& s, const sql::Object& v);
    static Result<sql::Object> read(decode::Deserializer& d);
};

// A union of seven shapes over points written as two ordered f64.
template <>
struct Form<sql::Geometry> {
    static Status write(encode::Serializer& s, const sql::Geometry& v);
    static Result<sql::Geometry> read(decode::Deserializer& d);
};

// The key part of a record id: Number, String, Uuid, Array, Object, Generate, Range.
template <>
struct Form<sql::Id> {
    static Status write(encode::Serializer& s, const sql::Id& v);
    static Result<sql::Id> read(decode::Deserializer& d);
    // Reads as `read` does into `out`, which is left as it was when the read fails; a number key
    // is put in place, without building an id to move in.
    static Status read_into(decode::Deserializer& d, sql::Id& out);
};

// The source text; reading compiles it again.
template <>
struct Form<sql::Regex> {
    static Status write(encode::Serializer& s, const sql::Regex& v);
    static Result<sql::Regex> read(decode::Deserializer& d);
};

// Count (table, count) or Range (table, first, last).
template <>
struct Form<sql::Mock> {
    static Status write(encode::Serializer& s, const sql::Mock& v);
    static Result<sql::Mock> read(decode::Deserializer& d);
};

// ---- Forms by description ----

template <>
struct Form<sql::None> {
    static Status write(encode::Serializer&, const sql::None&) { return {}; }
    static Result<sql::None> read(decode::Deserializer&) { return sql::None{}; }
};
template <>
struct Form<sql::Null> {
    static Status write(encode::Serializer&, const sql::Null&) { return {}; }
    static Result<sql::Null> read(decode::Deserializer&) { return sql::Null{}; }
};

template <>
struct Form<sql::Array> {
    static constexpr auto fields = std::tuple{&sql::Array::items};
    static constexpr std::string_view name = "Array";
};
template <>
struct Form<sql::Bytes> {
    static constexpr auto fields = std::tuple{&sql::Bytes::data};
    static constexpr std::string_view name = "Bytes";
};
template <>
struct Form<sql::Param> {
    static constexpr auto fields = std::tuple{&sql::Param::name};
    static constexpr std::string_view name = "Param";
};
template <>
struct Form<sql::Table> {
    static constexpr auto fields = std::tuple{&sql::Table::name};
    static constexpr std::string_view name = "Table";
};
template <>
struct Form<sql::Thing> {
    static constexpr auto fields = std::tuple{&sql::Thing::tb, &sql::Thing::id};
    static constexpr std::string_view name = "Thing";
};
template <>
struct Form<sql::IdRange> {
    static constexpr auto fields = std::tuple{&sql::IdRange::beg, &sql::IdRange::end};
    static constexpr std::string_view name = "IdRange";
};
template <>
struct Form<sql::Range> {
    static constexpr auto fields = std::tuple{&sql::Range::beg, &sql::Range::end};
    static constexpr std::string_view name = "Range";
};

template <>
struct Form<sql::Gen> {
    static constexpr uint32_t count = 3;
};
// The direction of graph edges and graph steps: In, Out, Both.
template <>
struct Form<sql::Dir> {
    static constexpr uint32_t count = 3;
};

template <>
struct Form<sql::Coord> {
    static constexpr auto fields = std::tuple{&sql::Coord::x, &sql::Coord::y};
    static constexpr std::string_view name = "Coord";
};
template <>
struct Form<sql::Line> {
    static constexpr auto fields = std::tuple{&sql::Line::coords};
    static constexpr std::string_view name = "LineString";
};
template <>
struct Form<sql::Polygon> {
    static constexpr auto fields = std::tuple{&sql::Polygon::exterior, &sql::Polygon::interiors};
    static constexpr std::string_view name = "Polygon";
};
template <>
struct Form<sql::MultiPoint> {
    static constexpr auto fields = std::tuple{&sql::MultiPoint::points};
    static constexpr std::string_view name = "MultiPoint";
};
template <>
struct Form<sql::MultiLine> {
    static constexpr auto fields = std::tuple{&sql::MultiLine::lines};
    static constexpr std::string_view name = "MultiLineString";
};
template <>
struct Form<sql::MultiPolygon> {
    static constexpr auto fields = std::tuple{&sql::MultiPolygon::polygons};
    static constexpr std::string_view name = "MultiPolygon";
};
template <>
struct Form<sql::Collection> {
    static constexpr auto fields = std::tuple{&sql::Collection::geometries};
    static constexpr std::string_view name = "GeometryCollection";
};

// Unbounded, Included(value) or Excluded(value), over record ids and over values.
template <typename T>
struct Form<sql::Bound<T>> {
    using B = sql::Bound<T>;
    static constexpr uint32_t count = 3;
    static constexpr std::string_view expecting = "`Unbounded`, `Included` or `Excluded`";

    static uint32_t index(const B& b) { return static_cast<uint32_t>(b.kind); }
    static Status write_payload(encode::Serializer& s, const B& b) {
        if (b.is_unbounded()) return {};
        return encode::write(s, *b.value);
    }
    static Result<B> read_payload(decode::Deserializer& d, uint32_t i) {
        if (i == 0) return B::unbounded();
        T v = QVR_TRY(decode::read<T>(d));
        return i == 1 ? B::included(std::move(v)) : B::excluded(std::move(v));
    }
};

// A box is its target; it adds nothing to the bytes.
template <typename T>
requires sql::HasKeyForm<T>
struct Form<sql::Box<T>> {
    static Status write(encode::Serializer& s, const sql::Box<T>& b) {
        return encode::write(s, *b);
    }
    static Result<sql::Box<T>> read(decode::Deserializer& d) {
        T v = QVR_TRY(decode::read<T>(d));
        return sql::Box<T>(std::move(v));
    }
};

}  // namespace engine::ordalex
