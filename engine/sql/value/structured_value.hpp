#pragma once
// The tagged structured forms of values and of their scalar members.
//
// A member that has no plain counterpart in StructuredData travels as a node named
// "$nimbraldb::private::sql::" + its type name: Strand, Table, Param, Duration, Datetime, Uuid,
// Array and Object as newtype structs, Number as an enum, a record id as the struct Thing, and a
// whole Value as the enum "$nimbraldb::private::sql::Value" of its 31 variants.
//
// Readers consume their node and return the member or the engine error `Serialization` with
// the conversion's text (StructuredError). Enums read from a bare variant name, a one-entry map
// or an enum node, by variant name only; one newtype wrapper is removed, its name not compared.
// Writers that write a whole variant take the enclosing enum's name and the variant's index,
// because the same payload occurs in several enums.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/value/structured.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql::structured {

inline constexpr std::string_view kPrefix = "$nimbraldb::private::sql::";
inline constexpr std::string_view kValueName = "$nimbraldb::private::sql::Value";
inline constexpr std::string_view kNumberName = "$nimbraldb::private::sql::Number";
inline constexpr std::string_view kStrandName = "$nimbraldb::private::sql::Strand";
inline constexpr std::string_view kTableName = "$nimbraldb::private::sql::Table";
inline constexpr std::string_view kParamName = "$nimbraldb::private::sql::Param";
inline constexpr std::string_view kDurationName = "$nimbraldb::private::sql::Duration";
inline constexpr std::string_view kDatetimeName = "$nimbraldb::private::sql::Datetime";
inline constexpr std::string_view kUuidName = "$nimbraldb::private::sql::Uuid";
inline constexpr std::string_view kArrayName = "$nimbraldb::private::sql::Array";
inline constexpr std::string_view kObjectName = "$nimbraldb::private::sql::Object";
inline constexpr std::string_view kRegexName = "$nimbraldb::private::sql::Regex";

// ---- Writers ----

// The enum "$nimbraldb::private::sql::Number": Int as i64, Float as f64, Decimal as its text.
StructuredData write_number(const Number& n);
// A variant of `enum_name` over the newtype "$nimbraldb::private::sql::Strand"; a text holding
// NUL is refused.
Result<StructuredData> write_strand_variant(std::string_view enum_name, uint32_t index,
                                            std::string_view variant, std::string text);
// The variant "Duration" over the struct "Duration" { secs, nanos }.
StructuredData write_duration_variant(std::string_view enum_name, uint32_t index, Duration d);
// A variant over the RFC 3339 text of the instant.
StructuredData write_datetime_variant(std::string_view enum_name, uint32_t index,
                                      std::string_view variant, const Datetime& d);
// The variant "Table" over the newtype "$nimbraldb::private::sql::Table"; NUL refused.
Result<StructuredData> write_table_variant(std::string_view enum_name, uint32_t index,
                                           std::string name);
// The variant "Object" over the newtype map of the entries in key order.
Result<StructuredData> write_object_variant(std::string_view enum_name, uint32_t index,
                                            const Object& o, bool human_readable);
// The sequence of the values' forms, in order.
Result<StructuredData> write_array_elements(std::span<const Value> items, bool human_readable);
// The newtype "$nimbraldb::private::sql::Uuid" over the hyphenated text or the 16 bytes.
StructuredData write_uuid(const Uuid& u, bool human_readable);
// The same without the wrapper: a plain 128-bit identifier.
StructuredData write_bare_uuid(const Uuid& u, bool human_readable);
// The newtype "$nimbraldb::private::sql::Param" over the newtype "Ident"; NUL refused.
Result<StructuredData> write_param(std::string_view name);
// The struct "$nimbraldb::private::sql::Thing" { tb, id } (structured_id.hpp for the key).
Result<StructuredData> write_thing(const Thing& t, bool human_readable = false);

// ---- Readers ----

// A text after one newtype wrapper; a NUL byte is refused ("contained NUL byte").
Result<std::string> read_string(StructuredData node);
Result<Number> read_number(StructuredData node);
// One newtype wrapper removed, then the struct or map { secs, nanos }; nanos of a second or
// more carry into the seconds.
Result<Duration> read_duration(StructuredData node);
// The record { secs, nanos } itself: a wrapper around it is refused.
Result<Duration> read_bare_duration(StructuredData node);
Result<Datetime> read_datetime(StructuredData node);
Result<std::string> read_param(StructuredData node);
// One wrapper removed, then the pattern compiled; any failure is "invalid regex".
Result<Regex> read_regex(StructuredData node);
Result<Uuid> read_uuid(StructuredData node, bool human_readable);
// A plain 128-bit identifier, no wrapper removed: the 16 bytes, or with the human-readable
// flag the hyphenated text its writer gives.
Result<Uuid> read_bare_uuid(StructuredData node, bool human_readable);
Result<Array> read_array(StructuredData node, bool human_readable);
Result<Object> read_object(StructuredData node, bool human_readable);
// A record id from its struct (or a map) with the fields `tb` and `id`.
Result<Thing> read_thing(StructuredData node, bool human_readable = false);

// A number node of any kind converted to T (an integer or float type) when its value fits; else
// the mismatch naming T ("a 32-bit unsigned integer", ...).
template <typename T>
Result<T> read_number_node(StructuredData node);

// ---- Enums ----

// The variant an enum node, a one-entry map or a bare variant name gives, matched by name
// against `names` (else the unknown-variant message listing them).
struct PickedVariant {
    enum class Shape { Bare, Entry, EnumNode };
    size_t index = 0;
    Shape shape = Shape::Bare;
    StructuredData node;  // the entry's value, or the enum node itself
};
Result<PickedVariant> pick_variant(StructuredData node, std::string_view enum_name,
                                   std::span<const std::string_view> names);
// A unit variant: named bare, or an enum node with unit data.
Status unit_payload(const PickedVariant& p, std::string_view enum_name);
// A newtype variant's one payload node.
Result<StructuredData> newtype_payload(PickedVariant p, std::string_view enum_name);

// ---- Element readers ----

// The entries of a map or of a struct node's named fields, read in order: `next_key` takes an
// entry and leaves its value pending; the element readers take the pending value, or the next
// entry's when none is pending, and fail with "[BUG] value is missing" when none is left.
class StructuredAccess {
  public:
    // Anything else than a map or a struct with named fields is refused as not an
    // object-like struct named `type_name`.
    static Result<StructuredAccess> of_struct(StructuredData node, std::string_view type_name,
                                              bool human_readable = false);
    // The next key (a string, a field name or an enum node's variant); none after the last.
    Result<std::optional<std::string>> next_key();
    Result<StructuredData> take();
    Status skip_value();
    Result<Value> next_value();
    Result<bool> next_bool();
    // An empty option is none; an option's content or a bare node, one wrapper removed, a Value.
    Result<std::optional<Value>> next_optional_value();
    bool human_readable() const { return human_readable_; }

  private:
    std::vector<std::pair<StructuredData, StructuredData>> entries_;
    size_t next_ = 0;
    std::optional<StructuredData> pending_;
    bool human_readable_ = false;
};

// Each element as a Value, in order; the first failure ends the read.
Result<std::vector<Value>> read_value_list(std::vector<StructuredData> items, bool human_readable);
// A newtype variant's payload (none when the variant came bare) as a Value.
Result<Value> read_payload_value(std::optional<StructuredData> payload, std::string_view enum_name,
                                 bool human_readable);
// The newtype data of an enum node as a Value, or as a NUL-free text.
Result<Value> read_boxed_value(StructuredData::Data data, std::string_view enum_name,
                               bool human_readable);
Result<std::string> read_string_payload(StructuredData::Data data, std::string_view enum_name);

}  // namespace engine::sql::structured
