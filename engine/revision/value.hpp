#pragma once
// Stored forms of values and record ids: the entry points.
//
// serialize_revisioned appends the form of a value to a buffer; deserialize_revisioned reads
// one from a cursor and leaves what follows it there. Readers accept every older revision and
// give the current shape. They are instantiated once (value.cpp) for:
//   sql::Value, Number, Duration, Datetime, Uuid, Array, Object, Geometry, Bytes, Thing, Id,
//   IdRange, Gen, Param, Table, Mock, Regex, Range, Constant, Model,
//   sql::Bound<sql::Value> and sql::Bound<sql::Id> (a bound alone, with no revision),
//   sql::Line (one line of a geometry, with no revision),
//   std::optional<sql::Value> (an option of a value), std::vector<sql::Value> (a list),
//   sql::Operation (a patch operation) and std::vector<sql::Operation> (the list a change-feed
//   entry keeps: the count, then each operation with its own revision);
// and (syntax_*.cpp) for the expression members and the types they hold:
//   sql::Idiom, Part, Graph, Dir, GraphSubject, GraphSubjects, DestructurePart, Recurse,
//   RecurseInstruction, Edges, std::optional<sql::Idiom>, std::optional<RecurseInstruction>,
//   std::vector<sql::DestructurePart>, sql::Kind, Literal, std::optional<sql::Kind>,
//   std::vector<sql::Kind>, sql::Operator, Distance, Cast, Future, Block, Entry, Script,
//   Function, Subquery, Expression, Closure, Refs.
// Failures are the engine error Revision holding a revision::Error (error.hpp).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/revision/reader.hpp"
#include "engine/revision/writer.hpp"

namespace engine::sql {
class Value;
class Watch;
struct Thing;
enum class ValueKind : uint8_t;
}  // namespace engine::sql

namespace engine::revision {

template <typename T>
Status serialize_revisioned(const T& v, Buffer& out);
template <typename T>
Result<T> deserialize_revisioned(Reader& r);
// The form in a new buffer.
template <typename T>
Result<Buffer> to_bytes(const T& v);
// One value from the front of `bytes`.
template <typename T>
Result<T> from_bytes(std::span<const uint8_t> bytes);

// The four entry points of T, instantiated in the source file that holds T's form (and sees
// every form T's members need), inside namespace engine::revision.
#define QVR_REVISION_INSTANTIATE(T)                             \
    template Status serialize_revisioned<T>(const T&, Buffer&); \
    template Result<T> deserialize_revisioned<T>(Reader&);      \
    template Result<Buffer> to_bytes<T>(const T&);              \
    template Result<T> from_bytes<T>(std::span<const uint8_t>)

// The form of a record's value under a statement's watch: a large one stops with its
// statement, failing with its error.
Status serialize_record(const sql::Value& v, Buffer& out, sql::Watch& watch);

// One value from the front of `bytes` into `out`, which must be None: what from_bytes<sql::Value>
// gives, read in place rather than moved out of a result (`out` is unspecified on failure).
Status read_value_into(std::span<const uint8_t> bytes, sql::Value& out);
// The same, telling in `plain` whether the value is an object of the plain kinds below alone
// (read in their plain framing), so that a caller knows without a walk that every member
// computes to itself. `plain` is false for any other value that decodes.
Status read_value_into(std::span<const uint8_t> bytes, sql::Value& out, bool& plain);

// `Strand` and `Ident`: revision 1, then the text. Both are plain strings in memory.
Status serialize_strand(std::string_view text, Buffer& out);
Status serialize_ident(std::string_view text, Buffer& out);
Result<std::string> deserialize_strand(Reader& r);
Result<std::string> deserialize_ident(Reader& r);

// Reads the stored value at the front of `bytes` into `out` when it is one of the plain kinds
// records mostly hold (none, null, bools, numbers, text, durations, datetimes, record ids with a
// number or text key), checked as decoding checks them; with `out` null it only checks it and
// builds nothing, to pass over it. Gives the count of its bytes, or 0 for anything else (`out`
// then unchanged), which only decoding tells valid or not. `room` is the nesting levels the
// reader still allows (Reader::depth_left).
size_t read_plain_value(std::span<const uint8_t> bytes, uint32_t room, sql::Value* out);
// Reads the member `name` of the stored object at the front of `bytes` into `found` (None when
// it has none; the last entry when it has several, as decoding keeps it) when the object is in
// its one-byte framing and every member is one of the plain kinds above, all checked as
// decoding checks them: then decoding the whole object succeeds. False for anything else
// (`found` then unspecified), which only decoding tells valid or not.
bool read_plain_member(std::span<const uint8_t> bytes, std::string_view name, sql::Value& found);
// Reads the stored record id at the front of `bytes` into `out` when its key is a number or a
// text, as from_bytes<sql::Thing> reads it; false for any other form, `out` then unchanged.
bool read_plain_thing(std::span<const uint8_t> bytes, sql::Thing& out);

// One member of a stored object as its bytes hold it, its texts viewing those bytes.
struct PlainMember {
    std::string_view key;
    // None, Null, Bool, Number, Strand, Duration, Datetime or Thing.
    sql::ValueKind kind{};
    bool boolean = false;
    // A number: a float `f`, or the integer `i`.
    bool is_float = false;
    int64_t i = 0;
    double f = 0;
    // A text; a record id's text key.
    std::string_view text;
    // A duration's or a datetime's seconds (a duration's as unsigned) and nanoseconds, a
    // datetime's within its range.
    int64_t secs = 0;
    uint32_t nanos = 0;
    // A record id: its table, and its key, the text `text` or else the number `i`.
    std::string_view table;
    bool text_key = false;
};
// The members of the stored value `bytes`, in order, into `out`, when it is what
// read_value_into reads as plain (an object in its one-byte framing of members of the plain
// kinds alone) and its keys are in order with none twice: then `out` holds what decoding
// gives, entry for entry, and nothing is built. False for anything else (`out` then
// unspecified), which only decoding tells valid or not.
bool read_plain_members(std::span<const uint8_t> bytes, std::vector<PlainMember>& out);

}  // namespace engine::revision
