#pragma once
// StructuredData: the generic structured form that typed records are read from and written
// into, and the conversions between it and Value.
//
// A node is one of: unit; bool; a number of one of twelve kinds (signed and unsigned 8 to 128
// bits, 32- and 64-bit float), each its own alternative so that a reader matches the exact
// kind; char; string; bytes; sequence; map (pairs of nodes, in order); option; struct (a type
// name and struct data); enum (type name, variant name, variant index and struct data); tuple.
// Struct data is unit, newtype (one node), tuple (nodes) or record (named nodes). Type, variant
// and field names are static texts.
//
// `Value::into_structured` (value.hpp) takes a value over: NONE and NULL become the empty
// option, numbers i64 / f64 / the decimal's text, datetimes their RFC 3339 text, uuids their 16
// bytes, arrays sequences, objects maps in key order, tables plain strings, geometries their
// shape's payload (a collection a sequence of whole geometry nodes), and the other members the
// forms of their own types (structured_syntax.hpp) with the human-readable flag cleared. Texts,
// byte strings and the members of arrays and objects are moved, not copied.
//
// `Value::from_structured` reads a node back: the empty option and unit give NONE, numbers
// Int (when they fit 64 signed bits) or Float, strings and chars strings, sequences and tuples
// arrays, maps objects (string keys only, the last of a repeated key wins). Struct and enum
// nodes with a tagged name ("$nimbraldb::private::sql::" + type, structured_value.hpp) go to
// that type's reader: the structs Strand, Table, Param, Duration, Datetime, Uuid, Array,
// Object, Regex, Thing, Model, Cast, Range, Block, Closure, Edges, Future, Idiom and Query, the
// enums Value, Number, Mock, Geometry, Constant, Function, Subquery and Expression. Other structs
// give their content (records as objects), other enums their variant name or an object of the
// variant name over its content. An integer outside 64 signed bits is refused. Failures are
// `Serialization`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/value/box.hpp"

namespace engine::sql {

struct StructuredData {
    struct Unit {
        bool operator==(const Unit&) const = default;
    };
    struct ByteString {
        std::vector<uint8_t> data;
    };
    struct Seq {
        std::vector<StructuredData> items;
    };
    struct Map {
        std::vector<std::pair<StructuredData, StructuredData>> entries;
    };
    struct Opt {
        std::optional<Box<StructuredData>> inner;
    };
    struct Tuple {
        std::vector<StructuredData> items;
    };
    // The shape of a struct's or an enum variant's content.
    struct UnitData {};
    using Newtype = Box<StructuredData>;
    struct TupleData {
        std::vector<StructuredData> items;
    };
    struct RecordData {
        std::vector<std::pair<std::string_view, StructuredData>> fields;
    };
    using Data = std::variant<UnitData, Newtype, TupleData, RecordData>;
    struct Struct {
        std::string_view name;
        Data data;
    };
    struct Enum {
        std::string_view name;
        std::string_view variant;
        uint32_t index = 0;
        Data data;
    };

    using Variant =
        std::variant<Unit, bool, int8_t, int16_t, int32_t, int64_t, __int128, uint8_t, uint16_t,
                     uint32_t, uint64_t, unsigned __int128, float, double, char32_t, std::string,
                     ByteString, Seq, Map, Opt, Struct, Enum, Tuple>;
    Variant v;

    StructuredData() = default;
    StructuredData(Variant x) : v(std::move(x)) {}
    // Copies, compares and takes apart deep trees without recursion.
    StructuredData(const StructuredData&);
    StructuredData(StructuredData&&) noexcept = default;
    StructuredData& operator=(const StructuredData&);
    StructuredData& operator=(StructuredData&&) noexcept = default;
    ~StructuredData();

    static StructuredData none() { return {Opt{}}; }
    static StructuredData some(StructuredData inner);
    static StructuredData string(std::string s) { return {std::move(s)}; }
    // A struct with newtype data: the "named wrapper" of the conversions.
    static StructuredData wrapper(std::string_view name, StructuredData inner);
    static StructuredData record(std::string_view name,
                                 std::vector<std::pair<std::string_view, StructuredData>> fields);
    // The same from fields given one by one, each moved in. A braced list would copy every
    // node and its whole subtree, which makes a nested chain quadratic to write.
    using Field = std::pair<std::string_view, StructuredData>;
    template <typename... F>
    static StructuredData record_of(std::string_view name, F&&... fields) {
        return record(name, moved_list<Field>(std::forward<F>(fields)...));
    }
    // Nodes moved into a list, for the same reason.
    template <typename T, typename... N>
    static std::vector<T> moved_list(N&&... nodes) {
        std::vector<T> out;
        out.reserve(sizeof...(N));
        (out.emplace_back(std::forward<N>(nodes)), ...);
        return out;
    }

    // Deep equality: same alternatives, names and contents; floats by value.
    friend bool operator==(const StructuredData& a, const StructuredData& b);
};

// A failure of a writer or reader of the structured form: a message, or a type mismatch with
// the node found and what was expected ("a string", "a sequence", ...).
struct StructuredError {
    std::string message;
    // How the found node reads (describe), kept rather than the node: a copy of a node from a
    // client could be nested arbitrarily deep.
    std::optional<std::string> found;
    std::string expected;

    static StructuredError custom(std::string message);
    static StructuredError mismatch(const StructuredData& found, std::string expected);
    // The message, or "failed to deserialize; expected <expected>, found <found>".
    std::string text() const;
    // The engine error `Serialization` carrying `text()`.
    Error error_to_engine() const;
};

// How a found node reads in a mismatch: "integer `5`", "string \"x\"", "a sequence", ...
std::string describe(const StructuredData& node);

}  // namespace engine::sql
