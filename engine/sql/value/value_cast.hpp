#pragma once
// Conversions of a value to a kind. Casts (`<kind> value`, `Value::convert_to`) are lenient:
// they read numbers, datetimes, durations, uuids and record ids from text and move between
// number kinds, refusing with ConvertTo. Coercion (`Value::coerce_to`) only accepts what
// already is of the kind (a string becomes a regex, nothing else is parsed), refusing with
// CoerceTo.
//
// Every conversion takes its value over. The unchanged cases hand it back without a copy; a
// refusal hands it back inside the error as `from`. Called on their own, the per-kind
// conversions name their own word in `into` ("int", "record", ...); through `convert_to` and
// `coerce_to` the error names the whole requested kind.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/err/excerpt.hpp"
#include "engine/err/result.hpp"
#include "engine/sql/geometry/geometry.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

struct Kind;
struct Literal;

// The most of a value's text a message shows, the bound of the whole message's quotes; past it the
// text is cut where a character starts and ends with "...", so that an error about a large value
// stays small and is made quickly.
inline constexpr size_t kMessageValueBytes = kMessageQuoteBytes;
// A value's query text, and its plain text (`Value::as_string`), as a message shows them.
std::string message_text(const Value& v);
std::string message_text(const Thing& t);
std::string message_plain(const Value& v);
// A name or text from the query (a table's, an analyzer's) as a message shows it.
std::string message_name(std::string_view text);

// An error field that holds a value; the message shows its query text, the diagnostic dump
// the value's dump. A field declared as a record id or an idiom (held here as a value) dumps as
// the record id or the idiom itself, without the value's variant around it.
class ValueDetail final : public ErrorDetail {
  public:
    enum class Shown : uint8_t { Value, RecordId, Idiom };
    explicit ValueDetail(Value v, Shown shown = Shown::Value)
        : value_(std::move(v)), shown_(shown) {}
    std::string render() const override;
    bool write_dump(dump::Sink& s) const override;
    const Value& value() const { return value_; }

  private:
    friend Value take_error_value(Error&& e);
    // Moved out only by the sole owner of the error (take_error_value).
    mutable Value value_;
    Shown shown_;
};

// Error fields declared as a record id and as an idiom.
std::shared_ptr<const ErrorDetail> record_id_detail(const Thing& t);
std::shared_ptr<const ErrorDetail> idiom_detail(const Idiom& i);

// ConvertTo and CoerceTo carrying the value as `from`.
Error convert_to_error(Value&& from, std::string into);
Error coerce_to_error(Value&& from, std::string into);
// The value an error carries as its first field, or null when it carries none.
const Value* error_value(const Error& e);
// That value taken out of the error (copied when the error is shared); NONE when absent.
Value take_error_value(Error&& e);

// ---- Casts, per kind ----

Result<bool> convert_to_bool(Value&& v);
Result<Datetime> convert_to_datetime(Value&& v);
// With a watch, a long number's text is parsed under it; without, under the running call's.
Result<Decimal> convert_to_decimal(Value&& v, Watch* watch = nullptr);
Result<Duration> convert_to_duration(Value&& v);
Result<double> convert_to_float(Value&& v, Watch* watch = nullptr);
Result<int64_t> convert_to_int(Value&& v, Watch* watch = nullptr);
Result<Number> convert_to_number(Value&& v, Watch* watch = nullptr);
Result<Geometry> convert_to_point(Value&& v);
// With a watch, a value rendered to its query text keeps to the watch's statement.
Result<Strand> convert_to_strand(Value&& v, Watch* watch = nullptr);
Result<Uuid> convert_to_uuid(Value&& v);
// With a watch, the copy of a long text keeps to the watch's statement.
Result<Bytes> convert_to_bytes(Value&& v, Watch* watch = nullptr);
Result<Object> convert_to_object(Value&& v);
// A string loses the escapes of "/" and is compiled; one holding a NUL is refused. With a
// watch, the compile is work of the watch's statement (make_regex).
Result<Regex> convert_to_regex(Value&& v, const Watch* watch = nullptr);
// The integers a range of integers spans, from `first` upwards: each bound an integer
// (InvalidRangeValue, expected "int"), at most 2 to the power NIMBRAL_GENERATION_ALLOCATION_LIMIT
// of them (RangeTooBig); none when the start is not below the end.
struct IntegerSpan {
    int64_t first = 0;
    uint64_t count = 0;
};
Result<IntegerSpan> slice_bounds(const Range& r);
// An array, or a range of integers expanded (InvalidRangeValue, RangeTooBig).
Result<Array> convert_to_array(Value&& v);
Result<Range> convert_to_range(Value&& v);
// A record id, or a string read as one; with tables, its table must be one of them.
Result<Thing> convert_to_record(Value&& v, std::span<const Table> tables = {});
// Any geometry, or with names one of those kinds ("feature" admits every kind).
Result<Geometry> convert_to_geometry(Value&& v, std::span<const std::string> kinds = {});
// convert_to_array, duplicates removed (sets only), then every element cast to `kind`; with a
// maximum, a longer result is LengthInvalid.
Result<Array> convert_to_set_of(Value&& v, const Kind& kind);
Result<Array> convert_to_set_of_len(Value&& v, const Kind& kind, uint64_t max);
Result<Array> convert_to_array_of(Value&& v, const Kind& kind);
Result<Array> convert_to_array_of_len(Value&& v, const Kind& kind, uint64_t max);

// Reads a record id written as query text ("user:1", "post:`a b`"). The query parser, which
// lives above this library, supplies the reading through `set_record_id_parser`; until it has,
// every text is refused, as a cast refuses one that does not read as a record id. None for a text
// that does not read as one; the error is the statement's, where the built-in call reading it
// had to stop (the reading of a long text is watched).
Result<std::optional<Thing>> parse_record_id_text(std::string_view text);
using RecordIdParser = Result<std::optional<Thing>> (*)(std::string_view text);
// Installs the reader; safe at any time and from any thread (the last one set wins).
void set_record_id_parser(RecordIdParser parser) noexcept;

// ---- Coercion, per kind ----

// An Int; a Float without fraction (saturating); a Decimal without fraction within 64 bits.
Result<int64_t> coerce_to_int(Value&& v);
// A Decimal; an Int exactly; a finite Float within the decimal range.
Result<Decimal> coerce_to_decimal(Value&& v);
// A string; a datetime in RFC 3339; a uuid hyphenated.
Result<Strand> coerce_to_string(Value&& v);
// A regex; a string compiled (InvalidRegex when it does not compile), as work of the statement
// of `ctx` when given (make_regex).
Result<Regex> coerce_to_regex(Value&& v, const Context* ctx = nullptr);
// A record id, of one of the tables when any are given.
Result<Thing> coerce_to_record(Value&& v, std::span<const Table> tables = {});
Result<Geometry> coerce_to_any_geometry(Value&& v);
// An array, duplicates removed (sets only), elements coerced, then the length checked.
Result<Array> coerce_to_set(Value&& v, const Kind& kind, std::optional<uint64_t> max = {});
Result<Array> coerce_to_array(Value&& v, const Kind& kind, std::optional<uint64_t> max = {});
// Whether the value is a geometry of one of the named kinds; with no names, of any kind.
bool coerce_to_geometry(const Value& v, std::span<const std::string> kinds);
// Whether the value matches the literal; the value itself is never changed.
bool coerce_to_literal(const Value& v, const Literal& literal);

namespace detail {
// A number as a decimal: exact for Int and Decimal; a float that has no decimal form gives nothing.
std::optional<Decimal> number_as_decimal(const Number& n);
// The same ConvertTo or CoerceTo naming `into` as its target; `from` is kept, not copied.
Error retarget(Error e, std::string into);
// Kinds whose conversion converts array elements where they lie, so that a refusal no
// longer holds the value as given: sets and arrays, and options and alternatives of them.
bool works_in_place(const Kind& kind);
// With no tables listed, every table is accepted.
bool table_listed(std::string_view tb, std::span<const Table> tables);
// One step of a cast's or coercion's walk over elements, on the watch when there is one.
Status step_on(Watch* watch);
// Makes a set's elements unique, on the watch when there is one.
Status uniq_on(Array& a, Watch* watch);
// "array<int>", "set<string, 3>": the text that names a set or array kind in errors.
std::string list_text(std::string_view word, const Kind& elem, std::optional<uint64_t> max);
}  // namespace detail

}  // namespace engine::sql
