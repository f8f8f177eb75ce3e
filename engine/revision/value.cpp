#include "engine/revision/value.hpp"

#include <bit>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "engine/revision/syntax_body.hpp"
#include "engine/revision/value_forms.hpp"
#include "engine/sql/value/regex.hpp"

namespace engine::revision {
namespace {

uint32_t le32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    return v;
}

// Flags (scale in bits 16 to 23, sign in bit 31), then the mantissa's low, middle and high
// words, each little-endian.
void write_decimal(Writer& w, const sql::Decimal& d) {
    put_le(w, d.flags());
    put_le(w, d.lo());
    put_le(w, d.mid());
    put_le(w, d.hi());
}

// Only bits 16 to 20 of the flags and the sign are looked at. No writer makes a scale above
// 28; one read is brought down to 28, rounding half up.
Result<sql::Decimal> read_decimal(Reader& r) {
    const uint8_t* p = QVR_TRY(r.take(16));
    uint32_t flags = le32(p);
    uint32_t scale = (flags >> 16) & 0x1F;
    bool negative = (flags >> 31) != 0;
    sql::Decimal::u128 m = static_cast<sql::Decimal::u128>(le32(p + 12)) << 64 |
                           static_cast<sql::Decimal::u128>(le32(p + 8)) << 32 | le32(p + 4);
    if (scale > sql::Decimal::kMaxScale) {
        sql::Decimal::u128 div = 1;
        for (uint32_t s = sql::Decimal::kMaxScale; s < scale; ++s) div *= 10;
        sql::Decimal::u128 rem = m % div;
        m = m / div + (rem * 2 >= div ? 1 : 0);
        scale = sql::Decimal::kMaxScale;
    }
    // A 96-bit mantissa and a scale of at most 28 always make a decimal.
    return *sql::Decimal::from_parts(m, scale, negative);
}

}  // namespace

std::string diagnostic_of(const engine::Error& e) {
    const Error* re = error_of(e);
    std::string text = re ? re->diagnostic() : e.dump();
    if (text.size() > kBoundTextLimit) {
        text.resize(kBoundTextLimit);
        text += "...";
    }
    return text;
}

sql::Value OldRange::into_value() && {
    sql::IdRange range{std::move(beg), std::move(end)};
    return sql::Value(sql::Thing{std::move(tb), sql::Id{sql::Box<sql::IdRange>(std::move(range))}});
}

std::optional<Status> Stored<sql::Value>::read_irregular(Reader& r, uint16_t revision,
                                                         uint32_t index, sql::Value& out) {
    if (revision != 1 || index != static_cast<uint32_t>(sql::ValueKind::Range)) return std::nullopt;
    OldRange old;
    Status st = decode(r, old);
    if (st.has_value()) out = std::move(old).into_value();
    return st;
}

Status Stored<sql::Number>::write_body(Writer& w, const sql::Number& n) {
    write_varint(w, static_cast<uint64_t>(n.kind()));
    switch (n.kind()) {
        case sql::Number::Kind::Int:
            write_zigzag(w, n.int_value());
            break;
        case sql::Number::Kind::Float:
            write_f64(w, n.float_value());
            break;
        case sql::Number::Kind::Decimal:
            write_decimal(w, n.decimal_value());
            break;
    }
    return {};
}

Status Stored<sql::Number>::read_body(Reader& r, uint16_t revision, sql::Number& n) {
    uint32_t index = QVR_TRY(read_discriminant(r, name, revision, 3));
    switch (index) {
        case 0:
            n = sql::Number(QVR_TRY(read_zigzag(r)));
            break;
        case 1:
            n = sql::Number(QVR_TRY(read_f64(r)));
            break;
        default:
            n = sql::Number(QVR_TRY(read_decimal(r)));
            break;
    }
    return {};
}

Status Stored<sql::Duration>::finish(sql::Duration& d, uint16_t) {
    if (d.nanos < sql::Duration::kNanosPerSec) return {};
    std::optional<sql::Duration> carried = sql::Duration::carried(d.secs, d.nanos);
    // More seconds than a duration holds: a number too large for its type.
    if (!carried) return to_engine(Error::integer_overflow());
    d = *carried;
    return {};
}

Status Stored<sql::Datetime>::write_body(Writer& w, const sql::Datetime& d) {
    write_zigzag(w, d.timestamp());
    write_varint(w, d.nanos());
    return {};
}

Status Stored<sql::Datetime>::read_body(Reader& r, uint16_t, sql::Datetime& d) {
    int64_t secs = QVR_TRY(read_zigzag(r));
    uint32_t nanos = QVR_TRY(read_u32(r));
    std::optional<sql::Datetime> dt = sql::Datetime::from_timestamp(secs, nanos);
    if (!dt) return to_engine(Error::deserialize("invalid datetime"));
    d = *dt;
    return {};
}

Status Stored<sql::Regex>::write_body(Writer& w, const sql::Regex& re) {
    write_string(w, re.source());
    return {};
}

Status Stored<sql::Regex>::read_body(Reader& r, uint16_t, sql::Regex& re) {
    std::string source = QVR_TRY(read_string(r));
    Result<sql::Regex> compiled = sql::make_regex(source);
    if (!compiled) return to_engine(Error::deserialize("invalid regex"));
    re = std::move(*compiled);
    return {};
}

Status Stored<sql::Polygon>::finish(sql::Polygon& p, uint16_t) {
    p = sql::Polygon(std::move(p.exterior), std::move(p.interiors));
    return {};
}

Status serialize_strand(std::string_view text, Buffer& out) {
    Writer w(out);
    return AsStrand::write(w, std::string(text));
}

Status serialize_ident(std::string_view text, Buffer& out) {
    Writer w(out);
    return AsIdent::write(w, std::string(text));
}

Result<std::string> deserialize_strand(Reader& r) {
    std::string s;
    QVR_CHECK(AsStrand::read(r, s));
    return s;
}

Result<std::string> deserialize_ident(Reader& r) {
    std::string s;
    QVR_CHECK(AsIdent::read(r, s));
    return s;
}

Status Stored<sql::Value>::write_body(Writer& w, const sql::Value& v) {
    return write_described(w, v);
}

namespace {

// Emplaces alternative `I` of `v` and reads it as its own stored form, as the generic
// alternative read does once it has the discriminant.
template <size_t I>
Status read_as(Reader& r, sql::Value& v) {
    (void)r.take(1);
    return decode(r, v.variant().emplace<I>());
}

}  // namespace

Status Stored<sql::Value>::read_body(Reader& r, uint16_t revision, sql::Value& v) {
    // The kinds records mostly hold, dispatched straight on their one-byte discriminant: the
    // same reads in the same order as the generic path below (whose irregular forms are none
    // of these), without its table of every alternative.
    const std::span<const uint8_t> in = r.rest();
    if (!in.empty()) {
        using K = sql::ValueKind;
        switch (static_cast<K>(in[0])) {
            case K::Bool:
                return read_as<static_cast<size_t>(K::Bool)>(r, v);
            case K::Number:
                return read_as<static_cast<size_t>(K::Number)>(r, v);
            case K::Strand:
                (void)r.take(1);
                return AsStrand::read(r, v.variant().emplace<static_cast<size_t>(K::Strand)>());
            case K::Datetime:
                return read_as<static_cast<size_t>(K::Datetime)>(r, v);
            case K::Array:
                return read_as<static_cast<size_t>(K::Array)>(r, v);
            case K::Object:
                return read_as<static_cast<size_t>(K::Object)>(r, v);
            default:
                break;
        }
    }
    return read_described(r, revision, v);
}

QVR_DESCRIBED_BODY(sql::Id)
QVR_DESCRIBED_BODY(sql::Geometry)

QVR_REVISION_INSTANTIATE(sql::Value);
QVR_REVISION_INSTANTIATE(sql::Number);
QVR_REVISION_INSTANTIATE(sql::Duration);
QVR_REVISION_INSTANTIATE(sql::Datetime);
QVR_REVISION_INSTANTIATE(sql::Uuid);
QVR_REVISION_INSTANTIATE(sql::Array);
QVR_REVISION_INSTANTIATE(sql::Object);
QVR_REVISION_INSTANTIATE(sql::Geometry);
QVR_REVISION_INSTANTIATE(sql::Bytes);
QVR_REVISION_INSTANTIATE(sql::Thing);
QVR_REVISION_INSTANTIATE(sql::Id);
QVR_REVISION_INSTANTIATE(sql::IdRange);
QVR_REVISION_INSTANTIATE(sql::Gen);
QVR_REVISION_INSTANTIATE(sql::Param);
QVR_REVISION_INSTANTIATE(sql::Table);
QVR_REVISION_INSTANTIATE(sql::Mock);
QVR_REVISION_INSTANTIATE(sql::Regex);
QVR_REVISION_INSTANTIATE(sql::Range);
QVR_REVISION_INSTANTIATE(sql::Constant);
QVR_REVISION_INSTANTIATE(sql::Model);
QVR_REVISION_INSTANTIATE(sql::Bound<sql::Value>);
QVR_REVISION_INSTANTIATE(sql::Bound<sql::Id>);
QVR_REVISION_INSTANTIATE(sql::Line);
QVR_REVISION_INSTANTIATE(std::optional<sql::Value>);
QVR_REVISION_INSTANTIATE(std::vector<sql::Value>);
QVR_REVISION_INSTANTIATE(sql::Operation);
QVR_REVISION_INSTANTIATE(std::vector<sql::Operation>);

}  // namespace engine::revision
