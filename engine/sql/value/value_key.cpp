/*
 * Encodes values and their parts into binary keys and decodes them again, through Form
 * specialisations whose write and read must mirror each other step by step. A Value becomes its
 * variant index followed by the alternative's own form one nesting level down; reading picks a
 * reader from a table by that index. Failures travel back through Result and Status, and content
 * that decodes but makes no valid value gets a message built here. Record ids also have shortcuts
 * for numbers and texts, which fall back to the general reader with the input unmoved.
 */
#include "engine/sql/value/value_key.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/regex.hpp"

namespace engine::ordalex {

// This and the next specialisation must come before the Mock functions at the end, because a
// template has to be specialised before the first use that would instantiate it.
template <>
struct Form<sql::Mock::Count> {
    static constexpr auto fields = std::tuple{&sql::Mock::Count::table, &sql::Mock::Count::count};
    static constexpr std::string_view name = "Mock::Count";
    static constexpr Shape shape = Shape::TupleVariant;
};
template <>
struct Form<sql::Mock::Range> {
    static constexpr auto fields =
        std::tuple{&sql::Mock::Range::table, &sql::Mock::Range::first, &sql::Mock::Range::last};
    static constexpr std::string_view name = "Mock::Range";
    static constexpr Shape shape = Shape::TupleVariant;
};

namespace {

using sql::Value;
using Variant = Value::Variant;

// Serves both as the size of the reader table and as the bound given to read_variant, so the two
// cannot drift apart.
constexpr size_t kValueVariants = std::variant_size_v<Variant>;

Error reader_message(std::string text) {
    return Error::message(std::move(text));
}

template <size_t I>
Result<Value> read_alternative(decode::Deserializer& d) {
    using A = std::variant_alternative_t<I, Variant>;
    static_assert(sql::HasKeyForm<A>, "every member of Value has a key form");
    A a = QVR_TRY(decode::read<A>(d));
    Value out;
    // Emplaced by index rather than by type, so the result holds exactly the alternative whose
    // number stood in the key.
    out.variant().template emplace<I>(std::move(a));
    return out;
}

template <size_t... I>
constexpr std::array<Result<Value> (*)(decode::Deserializer&), sizeof...(I)> value_readers(
    std::index_sequence<I...>) {
    return {&read_alternative<I>...};
}

// A text in the escaped, double-quoted form that invalid-value messages quote.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", c);
                } else if (c == 0xC2 && i + 1 < text.size() &&
                           static_cast<unsigned char>(text[i + 1]) < 0xA0) {
                    // U+0080..U+009F, the second control block.
                    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}",
                                   static_cast<unsigned char>(text[i + 1]));
                    ++i;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace

// ---- Value ----

Status Form<sql::Value>::write(encode::Serializer& s, const sql::Value& v) {
    const Variant& var = v.variant();
    // The index is part of the stored form: reordering the alternatives of Value, or inserting one
    // in the middle, would change what existing keys mean. It is written outside the nesting
    // level, and the reader takes it in the same place.
    encode::write_variant(s, static_cast<uint32_t>(var.index()));
    return s.nest([&]() -> Status {
        return std::visit([&](const auto& a) -> Status { return encode::write(s, a); }, var);
    });
}

Result<sql::Value> Form<sql::Value>::read(decode::Deserializer& d) {
    static constexpr auto table = value_readers(std::make_index_sequence<kValueVariants>{});
    uint32_t i = QVR_TRY(decode::read_variant(d, kValueVariants));
    // The lookup has no check of its own; it relies on i being below the bound passed to
    // read_variant.
    return d.nest([&] { return table[i](d); });
}

// ---- Number ----

Status Form<sql::Number>::write(encode::Serializer& s, const sql::Number& n) {
    // The kind is kept, unlike in hashing: Int 1 and Float 1.0 hash alike but encode to different
    // keys. The reader expects Int as 0 and Float as 1 and takes the remaining index, 2, as
    // Decimal.
    encode::write_variant(s, static_cast<uint32_t>(n.kind()));
    switch (n.kind()) {
        case sql::Number::Kind::Int:
            encode::write_i64(s, n.int_value());
            return {};
        case sql::Number::Kind::Float:
            encode::write_f64(s, n.float_value());
            return {};
        case sql::Number::Kind::Decimal:
            break;
    }
    // A Decimal travels as text. The buffer holds the longest one, and the length comes from
    // to_chars, so no terminator is needed.
    char text[sql::Decimal::kMaxTextLen];
    size_t len = n.decimal_value().to_chars(text);
    return encode::write_str(s, std::string_view(text, len));
}

Result<sql::Number> Form<sql::Number>::read(decode::Deserializer& d) {
    uint32_t i = QVR_TRY(decode::read_variant(d, 3));
    if (i == 0) return sql::Number(QVR_TRY(decode::read_i64(d)));
    if (i == 1) return sql::Number(QVR_TRY(decode::read_f64(d)));
    std::string_view text = QVR_TRY(decode::read_str(d));
    std::optional<sql::Decimal> dec = sql::Decimal::parse(text);
    // Scientific notation is tried only after the plain form has failed; a text that neither
    // accepts is quoted in the error.
    if (!dec) dec = sql::Decimal::parse_scientific(text);
    if (!dec) {
        return to_engine(reader_message(fmt::format(
            "invalid value: string {}, expected a Decimal type representing a fixed-point number",
            quoted(text))));
    }
    return sql::Number(*dec);
}

// ---- Duration, Datetime, Uuid ----

Status Form<sql::Duration>::write(encode::Serializer& s, const sql::Duration& v) {
    encode::write_u64(s, v.secs);
    encode::write_u32(s, v.nanos);
    return {};
}

Result<sql::Duration> Form<sql::Duration>::read(decode::Deserializer& d) {
    uint64_t secs = QVR_TRY(decode::read_u64(d));
    uint32_t nanos = QVR_TRY(decode::read_u32(d));
    // An empty result means the seconds and nanoseconds together do not fit a Duration.
    std::optional<sql::Duration> v = sql::Duration::carried(secs, nanos);
    if (!v) return to_engine(reader_message("overflow deserializing Duration"));
    return *v;
}

Status Form<sql::Datetime>::write(encode::Serializer& s, const sql::Datetime& v) {
    std::string text;
    text.reserve(40);
    v.write_rfc3339(text);
    return encode::write_str(s, text);
}

Result<sql::Datetime> Form<sql::Datetime>::read(decode::Deserializer& d) {
    std::string_view text = QVR_TRY(decode::read_str(d));
    auto parsed = sql::Datetime::parse_rfc3339(text);
    // The parser returns either a Datetime or the reason it refused the text, so the reason must
    // be ruled out before std::get below.
    if (auto* why = std::get_if<std::string_view>(&parsed))
        return to_engine(reader_message(std::string(*why)));
    return std::get<sql::Datetime>(parsed);
}

Status Form<sql::Uuid>::write(encode::Serializer& s, const sql::Uuid& v) {
    encode::write_bytes(s, v.bytes);
    return {};
}

Result<sql::Uuid> Form<sql::Uuid>::read(decode::Deserializer& d) {
    std::vector<uint8_t> bytes = QVR_TRY(decode::read_bytes(d));
    // Checked before the copy, which writes as many bytes as were read into an array meant for 16.
    if (bytes.size() != 16) {
        return to_engine(reader_message(fmt::format(
            "UUID parsing failed: invalid length: expected 16 bytes, found {}", bytes.size())));
    }
    sql::Uuid u;
    std::copy(bytes.begin(), bytes.end(), u.bytes.begin());
    return u;
}

// ---- Object, Geometry, Id, Regex, Mock ----

Status Form<sql::Object>::write(encode::Serializer& s, const sql::Object& v) {
    return encode::write_map(s, v.entries);
}

Result<sql::Object> Form<sql::Object>::read(decode::Deserializer& d) {
    sql::Object out;
    // Entries are moved into the object one by one as they are decoded; what happens to a repeated
    // key is up to insert.
    QVR_CHECK(decode::read_map<sql::Value>(
        d, [&](std::string&& k, sql::Value&& v) { out.insert(std::move(k), std::move(v)); }));
    return out;
}

Status Form<sql::Geometry>::write(encode::Serializer& s, const sql::Geometry& v) {
    // The wrapper adds nothing to the key: only the inner variant is written, and read fills the
    // same member.
    return encode::write(s, v.v);
}

Result<sql::Geometry> Form<sql::Geometry>::read(decode::Deserializer& d) {
    sql::Geometry out;
    out.v = QVR_TRY(decode::read<sql::Geometry::Variant>(d));
    return out;
}

Status Form<sql::Id>::write(encode::Serializer& s, const sql::Id& v) {
    return encode::write(s, v.v);
}

namespace {

// A number key, most record ids, read straight from its bytes where the general reader's checks
// (the bytes left, the index, the depth) all pass: the same bytes, the same number, without
// going through the variant's table and its moves. Nothing when any other reading is needed.
std::optional<int64_t> number_key(decode::Deserializer& d) {
    static_assert(
        std::is_same_v<std::variant_alternative_t<static_cast<size_t>(sql::Id::Kind::Number),
                                                  decltype(sql::Id::v)>,
                       int64_t>);
    // Twelve bytes must be left, 4 for the index and 8 for the number, which is why the two reads
    // below are dereferenced unchecked. Depth is tested although no level is opened, so that a key
    // nested too deep still reaches the general reader and its error.
    if (!d.can_nest() || d.remaining() < sizeof(uint32_t) + sizeof(int64_t)) return std::nullopt;
    decode::Deserializer ahead = d;
    if (*decode::read_u32(ahead) != static_cast<uint32_t>(sql::Id::Kind::Number))
        return std::nullopt;
    const int64_t n = *decode::read_i64(ahead);
    d = ahead;
    return n;
}

// A text key, the other common record id, read the same way: the same checks, into the string
// `out` may already hold, which a scan's check reuses key after key. False, `d` unmoved, when
// the general reader is to read it (and tell what fails).
bool string_key_into(decode::Deserializer& d, sql::Id& out) {
    static_assert(
        std::is_same_v<std::variant_alternative_t<static_cast<size_t>(sql::Id::Kind::String),
                                                  decltype(sql::Id::v)>,
                       std::string>);
    // This guarantees the index but not the whole text, so read_u32 goes unchecked while the
    // result of read_str is tested.
    if (!d.can_nest() || d.remaining() < sizeof(uint32_t) + 1) return false;
    decode::Deserializer ahead = d;
    if (*decode::read_u32(ahead) != static_cast<uint32_t>(sql::Id::Kind::String)) return false;
    Result<std::string_view> text = decode::read_str(ahead);
    if (!text) return false;
    if (std::string* held = std::get_if<std::string>(&out.v))
        held->assign(*text);
    else
        out.v.emplace<std::string>(*text);
    // Moved only now that the text has been read; on the earlier exits both d and out are as they
    // were.
    d = ahead;
    return true;
}

}  // namespace

Result<sql::Id> Form<sql::Id>::read(decode::Deserializer& d) {
    if (std::optional<int64_t> n = number_key(d)) return sql::Id::number(*n);
    sql::Id out;
    out.v = QVR_TRY(decode::read<decltype(sql::Id::v)>(d));
    return out;
}

Status Form<sql::Id>::read_into(decode::Deserializer& d, sql::Id& out) {
    if (std::optional<int64_t> n = number_key(d)) {
        out.v.emplace<int64_t>(*n);
        return {};
    }
    if (string_key_into(d, out)) return {};
    // Neither shortcut moved d, so the general reader starts again at the index. If it fails, the
    // macro returns before the assignment and out keeps its old id.
    out = QVR_TRY(read(d));
    return {};
}

Status Form<sql::Regex>::write(encode::Serializer& s, const sql::Regex& v) {
    return encode::write_str(s, v.source());
}

Result<sql::Regex> Form<sql::Regex>::read(decode::Deserializer& d) {
    std::string_view text = QVR_TRY(decode::read_str(d));
    // Only the source text is stored, so the pattern is compiled anew on each read.
    Result<sql::Regex> re = sql::make_regex(text);
    // The compiler's own message is not part of the key reader's error.
    if (!re) return to_engine(reader_message("invalid regex"));
    return std::move(*re);
}

Status Form<sql::Mock>::write(encode::Serializer& s, const sql::Mock& v) {
    return encode::write(s, v.v);
}

Result<sql::Mock> Form<sql::Mock>::read(decode::Deserializer& d) {
    sql::Mock out;
    // The alternatives are read through their own forms, which for Count and Range are the ones at
    // the top.
    out.v = QVR_TRY(decode::read<sql::Mock::Variant>(d));
    return out;
}

}  // namespace engine::ordalex
