/*
 * Converts engine values to StructuredData trees and back. Value::write_structured produces an
 * enum node with the variant's name, index and payload; Value::read_structured reverses it through
 * pick_variant, newtype_payload and read_payload, and both recurse through arrays and objects. The
 * two directions must agree on the order of the variant tables, on the newtype wrappers around
 * payloads and on the human_readable flag. StructuredAccess serves record readers: it walks the
 * fields with a cursor and holds one pending value between next_key and take. Failures come back
 * as Result errors and stop the conversion at once.
 */
#include "engine/sql/value/structured_value.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <type_traits>

#include "engine/exe/stack.hpp"
#include "engine/sql/number/decimal.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/sql/value/regex.hpp"
#include "engine/sql/value/structured_members.hpp"
#include "engine/sql/value/structured_read.hpp"
#include "engine/sql/value/structured_syntax.hpp"

namespace engine::sql::structured {

using SD = StructuredData;

namespace {

constexpr std::string_view kNulWrite = "to be serialized string contained a null byte";
constexpr std::string_view kNulRead = "contained NUL byte";
// Room reserved up front for a list is capped at one mebibyte of elements, whatever it claims.
constexpr size_t kReserveCap = (size_t{1} << 20) / sizeof(Value);

// Used from both sides: write_structured takes the name at v_.index(), and read_structured casts
// the position found by pick_variant to ValueKind. The order must therefore match both the
// alternatives of v_ and the enumerators of ValueKind. If "Bool", at 2, were moved, booleans would
// be written under another name and read as another kind.
constexpr std::array<std::string_view, 31> kValueVariants = {
    "None",     "Null",     "Bool",       "Number", "Strand", "Duration", "Datetime", "Uuid",
    "Array",    "Object",   "Geometry",   "Bytes",  "Thing",  "Param",    "Idiom",    "Table",
    "Mock",     "Regex",    "Cast",       "Block",  "Range",  "Edges",    "Future",   "Constant",
    "Function", "Subquery", "Expression", "Query",  "Model",  "Closure",  "Refs"};
// Positions match the indexes that write_number passes and the cases in read_number, where
// "Decimal", at 2, is what remains after the switch.
constexpr std::array<std::string_view, 3> kNumberVariants = {"Int", "Float", "Decimal"};
constexpr std::array<std::string_view, 2> kDurationFields = {"secs", "nanos"};

Error mismatch(const SD& found, std::string expected) {
    return StructuredError::mismatch(found, std::move(expected)).error_to_engine();
}

Error custom(std::string message) {
    return StructuredError::custom(std::move(message)).error_to_engine();
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names) {
    if (names.size() == 1) return ::fmt::format("`{}`", names[0]);
    if (names.size() == 2) return ::fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += ::fmt::format("`{}`", names[i]);
    }
    return out;
}

bool has_nul(std::string_view s) {
    return s.find('\0') != std::string_view::npos;
}

// Removes one newtype wrapper, whatever its name.
SD unwrap(SD node) {
    // A struct is opened just when its data is a newtype with a non-null pointer; any other node
    // comes back unchanged, so callers accept wrapped and plain input alike. The inner node is
    // moved into the result before node, which owns it, is destroyed.
    if (auto* s = std::get_if<SD::Struct>(&node.v))
        if (auto* n = std::get_if<SD::Newtype>(&s->data); n && n->get()) return std::move(**n);
    return node;
}

SD newtype_variant(std::string_view enum_name, uint32_t index, std::string_view variant,
                   SD payload) {
    return {SD::Enum{enum_name, variant, index, SD::Newtype(std::move(payload))}};
}

// An identifier: a string node, or an enum node's variant name.
Result<std::string> identifier(SD key) {
    if (auto* s = std::get_if<std::string>(&key.v)) return std::move(*s);
    // Just the variant name is used; whatever payload the enum node carries is dropped.
    if (auto* e = std::get_if<SD::Enum>(&key.v)) return std::string(e->variant);
    return mismatch(key, "a struct field name or an enum variant");
}

// ---- Numbers ----

template <typename T>
constexpr bool kIsNumber =
    std::is_arithmetic_v<T> || std::is_same_v<T, __int128> || std::is_same_v<T, unsigned __int128>;

// A number node of any kind as `T` when its value fits; none otherwise.
template <typename T>
std::optional<T> number_as(const SD& node) {
    // The conversion is chosen at compile time from the pair of held type S and target T, so each
    // branch below can assume what kind of number it has.
    return std::visit(
        [](const auto& x) -> std::optional<T> {
            using S = std::decay_t<decltype(x)>;
            // std::is_arithmetic_v also holds for bool and char32_t. Without the first two tests,
            // true would read as 1 and a character as its code point.
            if constexpr (std::is_same_v<S, bool> || std::is_same_v<S, char32_t> || !kIsNumber<S>) {
                return std::nullopt;
            } else if constexpr (std::is_floating_point_v<T>) {
                // A floating target accepts any number node and may round: the integer
                // 9007199254740993 becomes 9007199254740992 as a double.
                return static_cast<T>(x);
            } else if constexpr (std::is_floating_point_v<S>) {
                // Only a float with no fraction inside the range reads as an integer.
                if (!(x == x)) return std::nullopt;
                const long double l = x;
                // The bounds are tested before the casts because converting a float outside the
                // range of __int128 is undefined. The round trip through __int128 then drops any
                // fraction, so 3.0 passes while 3.5 comes back as 3 and is refused. For uint8_t,
                // 255.0 reads as 255, and 256.0 and -1.0 fail the bounds.
                if (l < static_cast<long double>(std::numeric_limits<T>::min()) ||
                    l > static_cast<long double>(std::numeric_limits<T>::max()) ||
                    static_cast<long double>(static_cast<__int128>(l)) != l)
                    return std::nullopt;
                return static_cast<T>(static_cast<__int128>(l));
            } else {
                // Negative numbers need their own path: the cast to unsigned __int128 further down
                // would turn -1 into 2^128 - 1 and refuse it even for int64_t. __int128 is named
                // separately because std::is_signed_v may be false for it when the library runs in
                // strict standard mode.
                if constexpr (std::is_signed_v<S> || std::is_same_v<S, __int128>) {
                    if (x < 0) {
                        if constexpr (std::is_unsigned_v<T>) {
                            return std::nullopt;
                        } else if (static_cast<__int128>(x) <
                                   static_cast<__int128>(std::numeric_limits<T>::min())) {
                            return std::nullopt;
                        }
                        return static_cast<T>(x);
                    }
                }
                // x is zero or more here, so widening to unsigned __int128 keeps its value and one
                // comparison serves all integer widths. As uint8_t, 300 exceeds 255 and gives
                // none, while 255 passes.
                if (static_cast<unsigned __int128>(x) >
                    static_cast<unsigned __int128>(std::numeric_limits<T>::max()))
                    return std::nullopt;
                return static_cast<T>(x);
            }
        },
        node.v);
}

template <typename T>
Result<T> read_number_as(SD node, std::string_view expected) {
    // number_as looks at the node without consuming it, so on failure the mismatch can still
    // describe the node that was found.
    if (auto n = number_as<T>(node)) return *n;
    return mismatch(node, std::string(expected));
}

// ---- Refs ----

constexpr std::string_view kRefsName = "$nimbraldb::private::sql::Refs";

// Each entry becomes a pair of options, table first and field second, so an absent part is written
// as an empty option and the pair keeps its length of two. read_refs depends on that order and
// removes the outer wrapper.
Result<SD> write_refs(const Refs& refs, bool human_readable) {
    SD::Seq seq;
    seq.items.reserve(refs.entries.size());
    for (const RefsEntry& e : refs.entries) {
        SD table = SD::none();
        if (e.table) {
            if (has_nul(e.table->name)) return custom(std::string(kNulWrite));
            table = SD::some(SD::wrapper(kTableName, {e.table->name}));
        }
        SD field = SD::none();
        if (e.field) field = SD::some(QVR_TRY(write_form(*e.field, human_readable)));
        seq.items.push_back(SD{SD::Tuple{{std::move(table), std::move(field)}}});
    }
    return SD::wrapper(kRefsName, {std::move(seq)});
}

Result<Refs> read_refs(SD node) {
    node = unwrap(std::move(node));
    auto* seq = std::get_if<SD::Seq>(&node.v);
    if (!seq) return mismatch(node, "a sequence");
    Refs out;
    out.entries.reserve(std::min(seq->items.size(), kReserveCap));
    for (SD& item : seq->items) {
        // The pair may arrive as a sequence or as a tuple. elements points into item, which stays
        // alive inside node for the whole loop.
        std::vector<SD>* elements = nullptr;
        if (auto* s = std::get_if<SD::Seq>(&item.v)) elements = &s->items;
        if (auto* t = std::get_if<SD::Tuple>(&item.v)) elements = &t->items;
        if (!elements) return mismatch(item, "a tuple with 2 elements");
        if (elements->empty()) return custom("invalid length 0, expected a tuple of size 2");
        RefsEntry entry;
        if (auto table = present(std::move((*elements)[0])))
            entry.table = Table{QVR_TRY(read_string(std::move(*table)))};
        // The second length test waits until element 0 has been read, so a one-element pair whose
        // table is malformed reports the table and not the length.
        if (elements->size() < 2) return custom("invalid length 1, expected a tuple of size 2");
        if (auto field = present(std::move((*elements)[1])))
            entry.field = QVR_TRY(read_as<Idiom>(std::move(*field)));
        out.entries.push_back(std::move(entry));
    }
    return out;
}

// ---- Value variants ----

Result<Value> read_payload(size_t index, SD payload, bool human) {
    // None and Null do not get this far, as read_structured settles them without a payload. Kinds
    // with no case of their own, such as Geometry or Future, go to read_member, the counterpart of
    // write_member on the writing side.
    switch (static_cast<ValueKind>(index)) {
        case ValueKind::Bool:
            if (const auto* b = std::get_if<bool>(&payload.v)) return Value(*b);
            return mismatch(payload, "a boolean");
        case ValueKind::Number:
            return Value(QVR_TRY(read_number(std::move(payload))));
        case ValueKind::Strand:
            return Value(QVR_TRY(read_string(std::move(payload))));
        case ValueKind::Table:
            return Value(Table{QVR_TRY(read_string(std::move(payload)))});
        case ValueKind::Duration:
            return Value(QVR_TRY(read_duration(std::move(payload))));
        case ValueKind::Datetime:
            return Value(QVR_TRY(read_datetime(std::move(payload))));
        case ValueKind::Uuid:
            return Value(QVR_TRY(read_uuid(std::move(payload), human)));
        case ValueKind::Array:
            return Value(QVR_TRY(read_array(std::move(payload), human)));
        case ValueKind::Object:
            return Value(QVR_TRY(read_object(std::move(payload), human)));
        case ValueKind::Bytes:
            if (auto* b = std::get_if<SD::ByteString>(&payload.v))
                return Value(Bytes{std::move(b->data)});
            return mismatch(payload, "a byte array");
        case ValueKind::Thing:
            return Value(QVR_TRY(read_thing(std::move(payload), human)));
        case ValueKind::Param:
            return Value(Param{QVR_TRY(read_param(std::move(payload)))});
        case ValueKind::Regex:
            return Value(QVR_TRY(read_regex(std::move(payload))));
        case ValueKind::Refs:
            return Value(QVR_TRY(read_refs(std::move(payload))));
        case ValueKind::Model:
            // Model, Cast and Range are boxed here because v_ stores them as Box alternatives,
            // which write_structured dereferences.
            return Value(Box<Model>(QVR_TRY(read_model(std::move(payload)))));
        case ValueKind::Cast:
            return Value(Box<Cast>(QVR_TRY(read_cast(std::move(payload), human))));
        case ValueKind::Range:
            return Value(Box<Range>(QVR_TRY(read_range(std::move(payload), human))));
        default:
            return read_member(static_cast<ValueKind>(index), std::move(payload), human);
    }
}

}  // namespace

// ---- Number nodes ----

template <typename T>
Result<T> read_number_node(SD node) {
    // Worked out at compile time for each T, so that a mismatch names the exact width. The last
    // branch serves double, and a further T would receive that text as well unless it gets a
    // branch of its own.
    static constexpr std::string_view kExpected = [] {
        if constexpr (std::is_same_v<T, uint8_t>)
            return "an 8-bit unsigned integer";
        else if constexpr (std::is_same_v<T, uint16_t>)
            return "a 16-bit unsigned integer";
        else if constexpr (std::is_same_v<T, uint32_t>)
            return "a 32-bit unsigned integer";
        else if constexpr (std::is_same_v<T, uint64_t>)
            return "a 64-bit unsigned integer";
        else if constexpr (std::is_same_v<T, int64_t>)
            return "a 64-bit signed integer";
        else if constexpr (std::is_same_v<T, float>)
            return "a 32-bit floating point";
        else
            return "a 64-bit floating point";
    }();
    return read_number_as<T>(std::move(node), kExpected);
}

// The template body lives in this source file, so code elsewhere can link only against the types
// instantiated here. A new T needs a line in this list.
template Result<uint8_t> read_number_node<uint8_t>(SD);
template Result<uint16_t> read_number_node<uint16_t>(SD);
template Result<uint32_t> read_number_node<uint32_t>(SD);
template Result<uint64_t> read_number_node<uint64_t>(SD);
template Result<int64_t> read_number_node<int64_t>(SD);
template Result<float> read_number_node<float>(SD);
template Result<double> read_number_node<double>(SD);

// ---- Enums ----

Result<PickedVariant> pick_variant(SD node, std::string_view enum_name,
                                   std::span<const std::string_view> names) {
    // Three shapes are accepted: a bare string, a map of exactly one entry with the name as key
    // and the payload as value, and an enum node. The string branch leaves p.shape alone and
    // relies on it starting out as Shape::Bare. A map with no entries or with several is a
    // mismatch.
    PickedVariant p;
    std::string name;
    if (auto* s = std::get_if<std::string>(&node.v)) {
        name = std::move(*s);
    } else if (auto* m = std::get_if<SD::Map>(&node.v); m && m->entries.size() == 1) {
        name = QVR_TRY(identifier(std::move(m->entries[0].first)));
        p.shape = PickedVariant::Shape::Entry;
        p.node = std::move(m->entries[0].second);
    } else if (auto* e = std::get_if<SD::Enum>(&node.v)) {
        // The name is copied out before node is moved, because e points into node. The enum node
        // is kept whole so that unit_payload and newtype_payload can inspect its data later.
        name = std::string(e->variant);
        p.shape = PickedVariant::Shape::EnumNode;
        p.node = std::move(node);
    } else {
        return mismatch(node, ::fmt::format("an enum variant of {}", enum_name));
    }
    // Matching goes by name alone, and the index stored in an enum node is not consulted. With
    // kNumberVariants, a node named "Float" gives p.index 1 whatever index it carries.
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end())
        return custom(::fmt::format("unknown variant `{}`, expected {}", name, name_list(names)));
    p.index = static_cast<size_t>(it - names.begin());
    return p;
}

// A bare name and an enum node with unit data pass. A one-entry map is refused whatever its value,
// since the entry itself counts as a payload. std::get cannot fail here, because pick_variant sets
// EnumNode just when p.node holds an enum.
Status unit_payload(const PickedVariant& p, std::string_view enum_name) {
    if (p.shape == PickedVariant::Shape::Bare) return {};
    if (p.shape == PickedVariant::Shape::EnumNode &&
        std::holds_alternative<SD::UnitData>(std::get<SD::Enum>(p.node.v).data))
        return {};
    return mismatch(p.node, ::fmt::format("a unit enum variant of {}", enum_name));
}

Result<SD> newtype_payload(PickedVariant p, std::string_view enum_name) {
    const auto refuse = [&](const SD& found) {
        return mismatch(found, ::fmt::format("a newtype enum variant of {}", enum_name));
    };
    switch (p.shape) {
        case PickedVariant::Shape::Bare:
            // A bare name left no node in p to report, so the mismatch describes a unit instead.
            return refuse(SD{SD::Unit{}});
        case PickedVariant::Shape::Entry:
            return std::move(p.node);
        case PickedVariant::Shape::EnumNode:
            break;
    }
    auto& e = std::get<SD::Enum>(p.node.v);
    auto* n = std::get_if<SD::Newtype>(&e.data);
    // A newtype whose pointer is null is refused along with the other kinds of data; the
    // dereference on the next line would be undefined for it.
    if (!n || !n->get()) return refuse(p.node);
    return std::move(**n);
}

// ---- Writers ----

SD write_number(const Number& n) {
    // Anything that is neither an int nor a float is written as a decimal, and it travels as text,
    // which read_number parses back.
    if (n.is_int()) return newtype_variant(kNumberName, 0, "Int", SD{n.int_value()});
    if (n.is_float()) return newtype_variant(kNumberName, 1, "Float", SD{n.float_value()});
    return newtype_variant(kNumberName, 2, "Decimal", SD{n.decimal_value().to_string()});
}

Result<SD> write_strand_variant(std::string_view enum_name, uint32_t index,
                                std::string_view variant, std::string text) {
    // The check precedes any building because read_string refuses text with a NUL byte: a string
    // written with one could not be read back.
    if (has_nul(text)) return custom(std::string(kNulWrite));
    return newtype_variant(enum_name, index, variant, SD::wrapper(kStrandName, {std::move(text)}));
}

// Gives three layers: the enum variant, a newtype wrapper and the record of secs and nanos.
// read_duration removes the wrapper and finds the two fields by name, while read_bare_duration
// takes the record alone.
SD write_duration_variant(std::string_view enum_name, uint32_t index, Duration d) {
    return newtype_variant(
        enum_name, index, "Duration",
        SD::wrapper(kDurationName,
                    SD::record("Duration", {{"secs", {d.secs}}, {"nanos", {d.nanos}}})));
}

SD write_datetime_variant(std::string_view enum_name, uint32_t index, std::string_view variant,
                          const Datetime& d) {
    return newtype_variant(enum_name, index, variant, SD::wrapper(kDatetimeName, {d.to_rfc3339()}));
}

Result<SD> write_table_variant(std::string_view enum_name, uint32_t index, std::string name) {
    if (has_nul(name)) return custom(std::string(kNulWrite));
    return newtype_variant(enum_name, index, "Table", SD::wrapper(kTableName, {std::move(name)}));
}

Result<SD> write_object_variant(std::string_view enum_name, uint32_t index, const Object& o,
                                bool human_readable) {
    SD::Map map;
    map.entries.reserve(o.size());
    // Keys go out as plain string nodes and values as full Value enums, so nested objects and
    // arrays recurse through write_structured. The first value that cannot be written ends the
    // whole object.
    for (const auto& [k, v] : o) {
        SD value = QVR_TRY(v.write_structured(human_readable));
        map.entries.emplace_back(SD{k}, std::move(value));
    }
    return newtype_variant(enum_name, index, "Object", SD::wrapper(kObjectName, {std::move(map)}));
}

// The result is a bare sequence. The Array wrapper is left to the caller, as write_structured does
// when it adds kArrayName.
Result<SD> write_array_elements(std::span<const Value> items, bool human_readable) {
    SD::Seq seq;
    seq.items.reserve(items.size());
    for (const Value& v : items) seq.items.push_back(QVR_TRY(v.write_structured(human_readable)));
    return SD{std::move(seq)};
}

SD write_uuid(const Uuid& u, bool human_readable) {
    return SD::wrapper(kUuidName, write_bare_uuid(u, human_readable));
}

// The form depends on the flag alone: text when human_readable is set, raw bytes otherwise. A
// reader must be given the same flag, because read_bare_uuid does not infer the form from the
// node: bytes read with the flag set are a mismatch.
SD write_bare_uuid(const Uuid& u, bool human_readable) {
    if (human_readable) return SD{u.to_string()};
    return SD{SD::ByteString{{u.bytes.begin(), u.bytes.end()}}};
}

Result<SD> write_param(std::string_view name) {
    if (has_nul(name)) return custom(std::string(kNulWrite));
    return SD::wrapper(kParamName, SD::wrapper("Ident", {std::string(name)}));
}

// ---- Readers ----

Result<std::string> read_string(SD node) {
    // Removes one wrapper at most, so a plain string and a string inside one newtype both read,
    // while two wrappers are a mismatch.
    node = unwrap(std::move(node));
    auto* s = std::get_if<std::string>(&node.v);
    if (!s) return mismatch(node, "a string");
    if (has_nul(*s)) return custom(std::string(kNulRead));
    return std::move(*s);
}

Result<Number> read_number(SD node) {
    PickedVariant p = QVR_TRY(pick_variant(std::move(node), kNumberName, kNumberVariants));
    // Copied first because the next line moves p away.
    const size_t index = p.index;
    SD payload = QVR_TRY(newtype_payload(std::move(p), kNumberName));
    switch (index) {
        case 0:
            // The payload need not have the exact type of its variant. "Int" accepts the float
            // node 3.0 and gives 3, and "Float" accepts an integer node and converts it; what
            // decides is whether number_as can make the conversion.
            return Number(
                QVR_TRY(read_number_as<int64_t>(std::move(payload), "a 64-bit signed integer")));
        case 1:
            return Number(
                QVR_TRY(read_number_as<double>(std::move(payload), "a 64-bit floating point")));
        default:
            break;
    }
    const auto* text = std::get_if<std::string>(&payload.v);
    if (!text) return mismatch(payload, "a string");
    // Plain notation is tried first and scientific notation second, so the error below means that
    // both parsers refused the text.
    if (auto d = Decimal::parse(*text)) return Number(*d);
    if (auto d = Decimal::parse_scientific(*text)) return Number(*d);
    return custom(::fmt::format(
        "invalid value: string \"{}\", expected a Decimal type representing a fixed-point number",
        *text));
}

Result<Duration> read_duration(SD node) {
    node = unwrap(std::move(node));
    // Both accepted shapes, a record struct and a map, are copied into one list of named fields,
    // so the checks for duplicate, unknown and missing fields are written once.
    std::vector<std::pair<std::string, SD>> fields;
    if (auto* s = std::get_if<SD::Struct>(&node.v);
        s && std::holds_alternative<SD::RecordData>(s->data)) {
        for (auto& [k, v] : std::get<SD::RecordData>(s->data).fields)
            fields.emplace_back(std::string(k), std::move(v));
    } else if (auto* m = std::get_if<SD::Map>(&node.v)) {
        for (auto& [k, v] : m->entries)
            fields.emplace_back(QVR_TRY(identifier(std::move(k))), std::move(v));
    } else {
        return mismatch(node, "an object-like struct named Duration");
    }
    // Optionals separate a field that is absent from one that is zero, and they reveal a second
    // occurrence of the same name.
    std::optional<uint64_t> secs;
    std::optional<uint32_t> nanos;
    for (auto& [key, value] : fields) {
        if (key == "secs") {
            if (secs) return custom("duplicate field `secs`");
            secs = QVR_TRY(read_number_as<uint64_t>(std::move(value), "a 64-bit unsigned integer"));
        } else if (key == "nanos") {
            if (nanos) return custom("duplicate field `nanos`");
            nanos =
                QVR_TRY(read_number_as<uint32_t>(std::move(value), "a 32-bit unsigned integer"));
        } else {
            return custom(
                ::fmt::format("unknown field `{}`, expected {}", key, name_list(kDurationFields)));
        }
    }
    if (!secs) return custom("missing field `secs`");
    if (!nanos) return custom("missing field `nanos`");
    // nanos may hold a second or more, and the whole seconds move into secs. With secs = 1 and
    // nanos = 2500000000 the carry is 2, and the result is 3 seconds and 500000000 nanoseconds.
    const uint64_t carry = *nanos / Duration::kNanosPerSec;
    // Comparing with the maximum minus the carry avoids a sum that wraps round. With secs at the
    // largest uint64_t, nanos = 999999999 passes because the carry is 0, while nanos = 1000000000
    // is refused.
    if (*secs > std::numeric_limits<uint64_t>::max() - carry)
        return custom("overflow deserializing Duration");
    return Duration{*secs + carry, *nanos % Duration::kNanosPerSec};
}

Result<Datetime> read_datetime(SD node) {
    node = unwrap(std::move(node));
    const auto* s = std::get_if<std::string>(&node.v);
    if (!s) return mismatch(node, "a string");
    // The parser returns either a Datetime or a string_view with the reason for refusal, and that
    // reason becomes the error text unchanged.
    auto parsed = Datetime::parse_rfc3339(*s, true);
    if (auto* why = std::get_if<std::string_view>(&parsed)) return custom(std::string(*why));
    return std::get<Datetime>(parsed);
}

Result<Duration> read_bare_duration(SD node) {
    // read_duration would unwrap a newtype without complaint, so the refusal has to come first.
    // Any struct that is not a record fails here, while a map passes on to read_duration, which
    // accepts it as the same set of fields.
    if (const auto* s = std::get_if<SD::Struct>(&node.v);
        s && !std::holds_alternative<SD::RecordData>(s->data))
        return mismatch(node, "an object-like struct named Duration");
    return read_duration(std::move(node));
}

Result<Regex> read_regex(SD node) {
    node = unwrap(std::move(node));
    const auto* s = std::get_if<std::string>(&node.v);
    if (!s) return mismatch(node, "a string");
    // Any refusal of the compiler is the one text; a pattern holding NUL is refused as the
    // compiler of query patterns refuses it.
    if (s->find('\0') != std::string::npos) return custom("invalid regex");
    auto r = make_regex(*s);
    if (!r) return custom("invalid regex");
    return std::move(*r);
}

Result<std::string> read_param(SD node) {
    // The Param wrapper, then the Ident wrapper that read_string removes.
    return read_string(unwrap(std::move(node)));
}

Result<Uuid> read_uuid(SD node, bool human_readable) {
    return read_bare_uuid(unwrap(std::move(node)), human_readable);
}

Result<Uuid> read_bare_uuid(SD node, bool human_readable) {
    if (human_readable) {
        const auto* s = std::get_if<std::string>(&node.v);
        if (!s) return mismatch(node, "a string");
        if (auto u = Uuid::parse(*s)) return *u;
        return custom(::fmt::format("UUID parsing failed: invalid text \"{}\"", *s));
    }
    const auto* b = std::get_if<SD::ByteString>(&node.v);
    if (!b) return mismatch(node, "a byte array");
    // std::copy writes as many bytes as the source holds, so the length must be settled before
    // copying into the fixed array of u.
    if (b->data.size() != 16)
        return custom(::fmt::format("UUID parsing failed: invalid length {}", b->data.size()));
    Uuid u;
    std::copy(b->data.begin(), b->data.end(), u.bytes.begin());
    return u;
}

Result<Array> read_array(SD node, bool human_readable) {
    node = unwrap(std::move(node));
    auto* seq = std::get_if<SD::Seq>(&node.v);
    if (!seq) return mismatch(node, "a sequence");
    return Array(QVR_TRY(read_value_list(std::move(seq->items), human_readable)));
}

Result<Object> read_object(SD node, bool human_readable) {
    node = unwrap(std::move(node));
    auto* map = std::get_if<SD::Map>(&node.v);
    if (!map) return mismatch(node, "a map");
    Object out;
    for (auto& [k, v] : map->entries) {
        // Object keys must be string nodes. Unlike the field names read through identifier, an
        // enum node is not accepted as a key.
        auto* key = std::get_if<std::string>(&k.v);
        if (!key) return mismatch(k, "a string");
        Value value = QVR_TRY(Value::read_structured(std::move(v), human_readable));
        out.insert(std::move(*key), std::move(value));
    }
    return out;
}

// ---- Element readers ----

Result<StructuredAccess> StructuredAccess::of_struct(SD node, std::string_view type_name,
                                                     bool human_readable) {
    // Brings a record struct and a map to the same list of key and value nodes, so the other
    // methods need not know which was given. No wrapper is removed: a newtype struct is a
    // mismatch. The flag is kept for the values that are read later.
    StructuredAccess a;
    a.human_readable_ = human_readable;
    if (auto* s = std::get_if<SD::Struct>(&node.v);
        s && std::holds_alternative<SD::RecordData>(s->data)) {
        auto& fields = std::get<SD::RecordData>(s->data).fields;
        a.entries_.reserve(fields.size());
        for (auto& [k, v] : fields) a.entries_.emplace_back(SD{std::string(k)}, std::move(v));
    } else if (auto* m = std::get_if<SD::Map>(&node.v)) {
        // The keys of a map are taken as they are; one that is no identifier is reported when
        // next_key reaches it.
        a.entries_ = std::move(m->entries);
    } else {
        return mismatch(node, ::fmt::format("an object-like struct named {}", type_name));
    }
    return a;
}

// Advances the cursor, returns the key and parks its value in pending_ for the next take(). An
// empty optional marks the end. Calling this again without taking the value replaces pending_, so
// the unread field is passed over.
Result<std::optional<std::string>> StructuredAccess::next_key() {
    if (next_ == entries_.size()) return std::optional<std::string>();
    auto& [k, v] = entries_[next_++];
    std::string key = QVR_TRY(identifier(std::move(k)));
    pending_ = std::move(v);
    return std::optional<std::string>(std::move(key));
}

// Returns the value parked by next_key or, when there is none, the value of the next entry, whose
// key is then ignored. For the fields a = 1 and b = 2, next_key gives "a", take gives 1, and a
// second take gives 2. Taking past the end is an error.
Result<SD> StructuredAccess::take() {
    if (!pending_) {
        if (next_ == entries_.size()) return custom("[BUG] value is missing");
        pending_ = std::move(entries_[next_++].second);
    }
    SD out = std::move(*pending_);
    // The reset is needed because an optional that has been moved from still counts as holding a
    // value: without it the next take() would return the emptied node.
    pending_.reset();
    return out;
}

Status StructuredAccess::skip_value() {
    // The value is drawn and dropped without being interpreted, so an unwanted field may hold any
    // kind of node.
    QVR_CHECK(take());
    return {};
}

Result<Value> StructuredAccess::next_value() {
    return Value::read_structured(QVR_TRY(take()), human_readable_);
}

Result<bool> StructuredAccess::next_bool() {
    SD node = QVR_TRY(take());
    if (const auto* b = std::get_if<bool>(&node.v)) return *b;
    return mismatch(node, "a boolean");
}

// An empty option gives an empty optional. A filled option and a node that is no option at all are
// both read as a value, after removal of one newtype wrapper if there is one.
Result<std::optional<Value>> StructuredAccess::next_optional_value() {
    SD node = QVR_TRY(take());
    if (auto* o = std::get_if<SD::Opt>(&node.v)) {
        if (!o->inner || !o->inner->get()) return std::optional<Value>();
        // A separate object is needed because the inner node is owned by node. Assigning it to
        // node directly would overwrite the option while its own content was still being moved
        // out.
        SD inner = std::move(**o->inner);
        node = std::move(inner);
    }
    return std::optional<Value>(
        QVR_TRY(Value::read_structured(unwrap(std::move(node)), human_readable_)));
}

Result<std::vector<Value>> read_value_list(std::vector<SD> items, bool human_readable) {
    std::vector<Value> out;
    // The cap limits this first allocation and not the result: a longer list still reads in full,
    // with the vector growing as it goes.
    out.reserve(std::min(items.size(), kReserveCap));
    for (SD& item : items)
        out.push_back(QVR_TRY(Value::read_structured(std::move(item), human_readable)));
    return out;
}

Result<Value> read_payload_value(std::optional<SD> payload, std::string_view enum_name,
                                 bool human_readable) {
    // A variant that came without a payload is reported as a unit found where a newtype variant
    // was expected, the same answer newtype_payload gives for a bare name.
    if (!payload)
        return mismatch(SD{SD::Unit{}}, ::fmt::format("a newtype enum variant of {}", enum_name));
    return Value::read_structured(std::move(*payload), human_readable);
}

namespace {

Result<SD> boxed_payload(SD::Data data, std::string_view enum_name) {
    if (auto* n = std::get_if<SD::Newtype>(&data); n && n->get()) return std::move(**n);
    // The caller hands over an enum's data without its node, so an enum node is put together here,
    // with an empty variant name and index 0, for the mismatch to describe.
    return mismatch(SD{SD::Enum{enum_name, {}, 0, std::move(data)}},
                    ::fmt::format("a newtype enum variant of {}", enum_name));
}

}  // namespace

// For callers that have already chosen the variant and hold just its data; the payload must be a
// newtype around a complete Value node.
Result<Value> read_boxed_value(SD::Data data, std::string_view enum_name, bool human_readable) {
    return Value::read_structured(QVR_TRY(boxed_payload(std::move(data), enum_name)),
                                  human_readable);
}

// Applies the rules of read_string to the payload: one wrapper is removed and text with a NUL byte
// is refused.
Result<std::string> read_string_payload(SD::Data data, std::string_view enum_name) {
    return read_string(QVR_TRY(boxed_payload(std::move(data), enum_name)));
}

}  // namespace engine::sql::structured

namespace engine::sql {

using structured::SD;

Result<SD> Value::write_structured(bool human_readable) const {
    // Each nested array or object comes back through this method, so the depth of calls follows
    // the depth of the value. When room runs short, the same call is handed to exe::grow instead
    // of going deeper here.
    if (!exe::stack_has_room()) [[unlikely]]
        return exe::grow([&] { return write_structured(human_readable); });
    using namespace structured;
    // One number serves three purposes: the alternative held by v_, the position of the name in
    // kValueVariants and the index stored in the enum node.
    const auto i = static_cast<uint32_t>(v_.index());
    const std::string_view variant = kValueVariants[i];
    const auto newtype = [&](SD payload) {
        return newtype_variant(kValueName, i, variant, std::move(payload));
    };
    switch (kind()) {
        case ValueKind::None:
        case ValueKind::Null:
            return SD{SD::Enum{kValueName, variant, i, SD::UnitData{}}};
        case ValueKind::Bool:
            return newtype(SD{std::get<bool>(v_)});
        case ValueKind::Number:
            return newtype(write_number(std::get<Number>(v_)));
        case ValueKind::Strand:
            // This helper and those for durations, datetimes, objects and tables build the enum
            // node themselves, so their results are returned directly. Passing them through
            // newtype would nest the variant inside itself.
            return write_strand_variant(kValueName, i, variant, std::get<Strand>(v_));
        case ValueKind::Duration:
            return write_duration_variant(kValueName, i, std::get<Duration>(v_));
        case ValueKind::Datetime:
            return write_datetime_variant(kValueName, i, variant, std::get<Datetime>(v_));
        case ValueKind::Uuid:
            return newtype(write_uuid(std::get<Uuid>(v_), human_readable));
        case ValueKind::Array: {
            SD items = QVR_TRY(write_array_elements(std::get<Array>(v_).items, human_readable));
            // read_array expects this wrapper around the sequence and removes it through unwrap.
            return newtype(SD::wrapper(kArrayName, std::move(items)));
        }
        case ValueKind::Object:
            return write_object_variant(kValueName, i, std::get<Object>(v_), human_readable);
        case ValueKind::Bytes: {
            const auto& b = std::get<Bytes>(v_).data;
            return newtype(SD{SD::ByteString{b}});
        }
        case ValueKind::Thing:
            return newtype(QVR_TRY(write_thing(*std::get<Box<Thing>>(v_), human_readable)));
        case ValueKind::Param:
            return newtype(QVR_TRY(write_param(std::get<Param>(v_).name)));
        case ValueKind::Table:
            return write_table_variant(kValueName, i, std::get<Table>(v_).name);
        case ValueKind::Regex:
            // The pattern's source text is what gets written; read_regex builds the regex anew
            // from it with make_regex.
            return newtype(SD::wrapper(kRegexName, {std::string(std::get<Regex>(v_).source())}));
        case ValueKind::Refs:
            return newtype(QVR_TRY(write_refs(std::get<Refs>(v_), human_readable)));
        case ValueKind::Model:
            return newtype(QVR_TRY(write_model(*std::get<Box<Model>>(v_), human_readable)));
        case ValueKind::Cast:
            return newtype(QVR_TRY(write_cast(*std::get<Box<Cast>>(v_), human_readable)));
        case ValueKind::Range:
            return newtype(QVR_TRY(write_range(*std::get<Box<Range>>(v_), human_readable)));
        default:
            // The remaining kinds are written by write_member, which receives the whole value and
            // picks out the alternative itself. The variant name around its result still comes
            // from the table above.
            return newtype(QVR_TRY(write_member(*this, human_readable)));
    }
}

Result<Value> Value::read_structured(SD node, bool human_readable) {
    // node is moved inside the lambda and the function returns at once, so the emptied node is not
    // touched afterwards.
    if (!exe::stack_has_room()) [[unlikely]]
        return exe::grow([&] { return read_structured(std::move(node), human_readable); });
    using namespace structured;
    // Values are cheap to destroy at any depth: the chains below them count afresh. The
    // parser's own trees nest deeper than the guard when counted through their values.
    NestingReset fresh;
    PickedVariant p = QVR_TRY(pick_variant(std::move(node), kValueName, kValueVariants));
    const size_t index = p.index;
    if (index == static_cast<size_t>(ValueKind::None) ||
        index == static_cast<size_t>(ValueKind::Null)) {
        // These two kinds carry nothing, so a payload is an error and not ignored. They must be
        // settled before newtype_payload, which would refuse them for having none.
        QVR_CHECK(unit_payload(p, kValueName));
        // Index 0 is None, which is the default-constructed Value; the other index that reaches
        // this line is Null.
        return index == 0 ? Value() : Value(Null{});
    }
    // index was copied out earlier because p is consumed here, and read_payload still needs it to
    // choose the reader.
    SD payload = QVR_TRY(newtype_payload(std::move(p), kValueName));
    return read_payload(index, std::move(payload), human_readable);
}

}  // namespace engine::sql
