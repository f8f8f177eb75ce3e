#include "engine/revision/value.hpp"

#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/revision/reading_under.hpp"
#include "engine/revision/syntax_body.hpp"
#include "engine/revision/value_forms.hpp"
#include "engine/sql/ctx/watch.hpp"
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
    Result<sql::Regex> compiled = sql::make_regex(source, ReadingUnder::current());
    if (!compiled) {
        if (sql::stops_statement(compiled.error())) return std::move(compiled).error();
        return to_engine(Error::deserialize("invalid regex"));
    }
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

template <typename U>
U load_le(const uint8_t* p) {
    U v;
    std::memcpy(&v, p, sizeof(U));
    if constexpr (std::endian::native == std::endian::big && sizeof(U) > 1) v = std::byteswap(v);
    return v;
}

// A cursor over one value's bytes for the direct reads below. Each read gives false where the
// bytes are not the plain form it knows (too short, a wrong revision, a long or invalid form):
// the described reading then takes the value from its start and reports what it always has.
struct Direct {
    const uint8_t* p;
    const uint8_t* end;

    size_t left() const { return static_cast<size_t>(end - p); }
    [[gnu::always_inline]] bool byte(uint8_t& b) {
        if (p == end) return false;
        b = *p++;
        return true;
    }
    // The one-byte form of a revision or a discriminant that must be `want`.
    [[gnu::always_inline]] bool expect(uint8_t want) {
        if (p == end || *p != want) return false;
        ++p;
        return true;
    }
    // The reads are forced inline, and so are the forms of varints that values hold (a
    // datetime's seconds take four bytes); long text goes out of line. A scan reads the
    // members of record after record, where a call per member would cost more than its read.
    [[gnu::always_inline]] bool varint(uint64_t& v) {
        if (p == end) return false;
        const uint8_t b = *p;
        if (b < 251) {
            v = b;
            ++p;
            return true;
        }
        const size_t n = b == 251 ? 2 : b == 252 ? 4 : b == 253 ? 8 : 0;
        if (n == 0 || left() - 1 < n) return false;
        v = n == 2   ? load_le<uint16_t>(p + 1)
            : n == 4 ? load_le<uint32_t>(p + 1)
                     : load_le<uint64_t>(p + 1);
        p += 1 + n;
        return true;
    }
    [[gnu::always_inline]] bool zigzag(int64_t& v) {
        uint64_t u;
        if (!varint(u)) return false;
        v = static_cast<int64_t>((u >> 1) ^ (0 - (u & 1)));
        return true;
    }
    [[gnu::always_inline]] bool u32(uint32_t& v) {
        uint64_t u;
        if (!varint(u) || u > UINT32_MAX) return false;
        v = static_cast<uint32_t>(u);
        return true;
    }
    [[gnu::always_inline]] bool f64(double& d) {
        if (left() < 8) return false;
        d = std::bit_cast<double>(load_le<uint64_t>(p));
        p += 8;
        return true;
    }
    // UTF-8 text: the length, then the bytes. Short ASCII text, most keys and fields, is
    // checked here; anything else by the full check.
    [[gnu::always_inline]] bool text(std::string_view& s) {
        if (p != end && *p <= kShortText) {
            const size_t n = *p;
            if (n < left() && short_ascii(p + 1, n)) {
                s = {reinterpret_cast<const char*>(p + 1), n};
                p += 1 + n;
                return true;
            }
        }
        return long_text(s);
    }

    [[gnu::noinline]] bool long_text(std::string_view& s);
};

bool Direct::long_text(std::string_view& s) {
    uint64_t n;
    if (!varint(n) || n > left()) return false;
    const uint8_t* q = p;
    if (!(n <= kShortText && short_ascii(q, static_cast<size_t>(n))) &&
        check_utf8({q, static_cast<size_t>(n)}))
        return false;
    p += n;
    s = {reinterpret_cast<const char*>(q), static_cast<size_t>(n)};
    return true;
}

// The `n` bytes at `from` to `to`, n from sizeof(W) to twice that: the first and the last W of
// them, which may overlap, each loaded before it is stored.
template <typename W>
[[gnu::always_inline]] inline void copy_ends(char* to, const char* from, size_t n) {
    W first, last;
    std::memcpy(&first, from, sizeof(W));
    std::memcpy(&last, from + n - sizeof(W), sizeof(W));
    std::memcpy(to, &first, sizeof(W));
    std::memcpy(to + n - sizeof(W), &last, sizeof(W));
}

// `text` into `to`: a copy of at most kShortText bytes is two overlapping moves rather than a
// call.
[[gnu::always_inline]] inline size_t copy_text(char* to, std::string_view text) {
    const char* from = text.data();
    const size_t n = text.size();
    if (n > kShortText) {
        std::memcpy(to, from, n);
    } else if (n >= 8) {
        copy_ends<uint64_t>(to, from, n);
    } else if (n >= 4) {
        copy_ends<uint32_t>(to, from, n);
    } else if (n > 0) {
        const char first = from[0], mid = from[n / 2], last = from[n - 1];
        to[0] = first;
        to[n / 2] = mid;
        to[n - 1] = last;
    }
    return n;
}

// The count given to the writer is not used: libstdc++ 12 passes the grown capacity there when
// the text does not fit the string's buffer.
[[gnu::noinline]] void fill_grown(std::string& s, std::string_view text) {
    s.resize_and_overwrite(text.size(), [text](char* to, size_t) { return copy_text(to, text); });
}

// Where the text fits the string's buffer, resize_and_overwrite has no growth to do; told so,
// and flattened, it is a copy and a length in a leaf call. gcc otherwise keeps it out of line
// with its growth path, whose register saves cost more than the copy of a short text. Forced
// inline as well, it is no longer flattened and costs more again.
[[gnu::flatten]] inline void fill_fitting(std::string& s, std::string_view text) {
    if (text.size() > s.capacity()) __builtin_unreachable();
    s.resize_and_overwrite(text.size(), [text](char* to, size_t) { return copy_text(to, text); });
}

// `text` as the content of `s`, written straight into its buffer: the texts records hold mostly
// fit the string's own, which then needs no allocation. Building a string first and moving it in
// copies it twice.
[[gnu::always_inline]] inline void fill_text(std::string& s, std::string_view text) {
    if (text.size() <= s.capacity()) [[likely]]
        fill_fitting(s, text);
    else
        fill_grown(s, text);
}

// A record id's form as the direct reads take it, its texts still in the input.
struct PlainThing {
    std::string_view tb;
    uint8_t id_kind = 0;
    int64_t n = 0;
    std::string_view key;

    void fill(sql::Thing& t) const {
        fill_text(t.tb, tb);
        if (id_kind == 1)
            fill_text(t.id.v.emplace<std::string>(), key);
        else if (int64_t* held = std::get_if<int64_t>(&t.id.v))
            *held = n;  // a new id holds a number already
        else
            t.id.v.emplace<int64_t>(n);
    }
};

// A record id from its revision on: the table, then the key, an Id of either revision, whose
// first two variants (number and text) have the same index in both. The Thing and its Id are
// one revisioned level each, which `room` must hold.
[[gnu::always_inline]] inline bool direct_thing(Direct& d, uint32_t room, PlainThing& t) {
    uint8_t id_rev;
    if (room < 2 || !d.expect(Stored<sql::Thing>::revision) || !d.text(t.tb) || !d.byte(id_rev) ||
        id_rev < 1 || id_rev > Stored<sql::Id>::revision || !d.byte(t.id_kind))
        return false;
    return t.id_kind == 0 ? d.zigzag(t.n) : t.id_kind == 1 && d.text(t.key);
}

// The bodies of the plain kinds after their kind byte, checked as decoding checks them; each
// false where the bytes are not that plain form. Shared by the reads into values and into
// members' views.
[[gnu::always_inline]] inline bool plain_bool(Direct& d, bool& out) {
    uint8_t b;
    if (!d.byte(b) || b > 1) return false;
    out = b == 1;
    return true;
}
[[gnu::always_inline]] inline bool plain_number(Direct& d, uint32_t room, bool& is_float,
                                                int64_t& i, double& f) {
    uint8_t form;
    if (room < 1 || !d.expect(Stored<sql::Number>::revision) || !d.byte(form)) return false;
    is_float = form == 1;
    if (form == 0) return d.zigzag(i);
    return form == 1 && d.f64(f);
}
// A duration whose nanoseconds carry into its seconds is left to `finish`.
[[gnu::always_inline]] inline bool plain_duration(Direct& d, uint32_t room, uint64_t& secs,
                                                  uint32_t& nanos) {
    return room >= 1 && d.expect(Stored<sql::Duration>::revision) && d.varint(secs) &&
           d.u32(nanos) && nanos < sql::Duration::kNanosPerSec;
}
[[gnu::always_inline]] inline std::optional<sql::Datetime> plain_datetime(Direct& d,
                                                                          uint32_t room) {
    int64_t secs;
    uint32_t nanos;
    if (room < 1 || !d.expect(Stored<sql::Datetime>::revision) || !d.zigzag(secs) || !d.u32(nanos))
        return std::nullopt;
    return sql::Datetime::from_timestamp(secs, nanos);
}

// The kinds records mostly hold, read at `d` (a value's bytes after its revision), which moves
// past them, straight into `v`: none, null, bools, int and float numbers, text, durations,
// datetimes, and record ids with a number or text key. False when the value is none of these
// in its plain form, `v` then unchanged and `d` anywhere. The reads and checks are those of the
// descriptions: Number, Duration, Datetime, Thing and Id are each one revisioned level, which
// `room` (the levels the reader still allows) must hold, and Strand is a revision 1 before its
// text. Alternatives are built before they go in, or empty and then filled: std::variant emplaces
// from arguments that may throw (a number's, a text's) through a temporary variant and a
// move-assignment, and a built or empty alternative by a plain construction.
// Without `kBuild` the same bytes are read and checked alike and nothing is built (`v` unused):
// what passing over a value needs. With `kFresh`, `v` holds None, as a value just made does.
template <bool kBuild, bool kFresh = false>
[[gnu::always_inline]] inline bool direct_value_at(Direct& d, uint32_t room, sql::Value* v) {
    using K = sql::ValueKind;
    uint8_t kind;
    if (!d.byte(kind)) return false;
    // Builds an alternative only when reading into `v`.
    const auto put = [v](auto&& make) {
        if constexpr (kBuild)
            make(v->variant());
        else
            (void)v;
    };
    // The alternative T of `var`, built from `args`. Over None, which owns nothing, it is built
    // in None's place: emplace would first visit the alternative held, to destroy it, at every
    // member of every record a scan reads. None of these constructions throws.
    const auto alt = []<typename T, typename... A>(std::type_identity<T>, sql::Value::Variant& var,
                                                   A&&... args) -> T& {
        if constexpr (kFresh) {
            static_assert(std::is_nothrow_constructible_v<T, A&&...>);
            return *std::get_if<T>(
                std::construct_at(&var, std::in_place_type<T>, std::forward<A>(args)...));
        } else {
            return var.template emplace<T>(std::forward<A>(args)...);
        }
    };
    using std::type_identity;
    switch (static_cast<K>(kind)) {
        case K::None:
            if constexpr (!kFresh) put([](auto& var) { var.template emplace<sql::None>(); });
            break;
        case K::Null:
            put([&](auto& var) { alt(type_identity<sql::Null>{}, var); });
            break;
        case K::Bool: {
            bool b;
            if (!plain_bool(d, b)) return false;
            put([&](auto& var) { alt(type_identity<bool>{}, var, b); });
            break;
        }
        case K::Number: {
            bool is_float;
            int64_t i;
            double f;
            if (!plain_number(d, room, is_float, i, f)) return false;
            if (is_float)
                put([&](auto& var) { alt(type_identity<sql::Number>{}, var, sql::Number(f)); });
            else
                put([&](auto& var) { alt(type_identity<sql::Number>{}, var, sql::Number(i)); });
            break;
        }
        case K::Strand: {
            std::string_view s;
            if (!d.expect(1) || !d.text(s)) return false;
            put([&](auto& var) { fill_text(alt(type_identity<sql::Strand>{}, var), s); });
            break;
        }
        case K::Duration: {
            uint64_t secs;
            uint32_t nanos;
            if (!plain_duration(d, room, secs, nanos)) return false;
            put([&](auto& var) {
                alt(type_identity<sql::Duration>{}, var, sql::Duration{secs, nanos});
            });
            break;
        }
        case K::Datetime: {
            const std::optional<sql::Datetime> dt = plain_datetime(d, room);
            if (!dt) return false;
            put([&](auto& var) { alt(type_identity<sql::Datetime>{}, var, *dt); });
            break;
        }
        case K::Thing: {
            PlainThing t;
            if (!direct_thing(d, room, t)) return false;
            put([&](auto& var) {
                sql::Box<sql::Thing> b;
                t.fill(*b);
                alt(type_identity<sql::Box<sql::Thing>>{}, var, std::move(b));
            });
            break;
        }
        default:
            return false;
    }
    return true;
}

// The same from the front of `in`: the count of bytes read, or 0.
template <bool kBuild>
size_t direct_value(std::span<const uint8_t> in, uint32_t room, sql::Value* v) {
    Direct d{in.data(), in.data() + in.size()};
    if (!direct_value_at<kBuild>(d, room, v)) return 0;
    return static_cast<size_t>(d.p - in.data());
}

// The form of the values of arrays and objects: a value as decode reads it, through the direct
// reads where they apply.
struct Member {
    static Status read(Reader& r, sql::Value& v) {
        const std::span<const uint8_t> in = r.rest();
        if (!r.described_only() && r.depth_left() > 0 && in.size() > 1 && in[0] >= 1 &&
            in[0] <= Stored<sql::Value>::revision)
            if (const size_t n = direct_value<true>(in.subspan(1), r.depth_left() - 1, &v)) {
                r.skip(n + 1);
                return {};
            }
        return decode(r, v);
    }
};

// The elements of an array, read as ListOf<Member> reads them, with a look at the statement
// reading them (ReadingUnder) every few thousand: a stored array of millions takes a while to
// decode, and a statement past its deadline or cancelled stops there with its error.
struct ArrayMembers {
    static constexpr uint64_t kBetweenLooks = 4096;

    static Status read(Reader& r, std::vector<sql::Value>& items) {
        const sql::Context* ctx = ReadingUnder::current();
        if (ctx == nullptr) return ListOf<Member>::read(r, items);
        return ListOf<Member>::read(r, items, [ctx](uint64_t i) -> Status {
            if (i % kBetweenLooks != kBetweenLooks - 1) return {};
            return ctx->check_done();
        });
    }
};

// An object of plain members (the kinds direct_value_at takes), read at `d` (just after the
// object value's kind) into `entries`; `room` is the levels the reader still allows, of which
// the object and each member take one. The count, keys, member revisions and members are read
// and checked as MapOf<Member> reads them, and the entries then ordered alike, so that what
// this reads is what decoding gives. False where anything is not in that plain form: `entries`
// and `d` are then anywhere, and decoding reads the object from its start instead.
// Flattened: a record's members are read here one after another, and the calls gcc leaves in
// the loop (each text's copy among them) cost more than the reads they make.
[[gnu::flatten]] bool direct_object(Direct& d, uint32_t room,
                                    std::vector<std::pair<std::string, sql::Value>>& entries) {
    constexpr uint8_t kRevision = Stored<sql::Value>::revision;
    constexpr size_t kLeast = 1 + std::max<size_t>(detail::min_size<sql::Value>(), 1);
    uint8_t rev;
    uint64_t n;
    if (room < 2 || !d.byte(rev) || rev < 1 || rev > Stored<sql::Object>::revision || !d.varint(n))
        return false;
    entries.clear();
    entries.reserve(static_cast<size_t>(std::min<uint64_t>(n, d.left() / kLeast)));
    // Written objects are in key order: checked on the keys in the input as they are read.
    bool ordered = true;
    std::string_view last;
    for (uint64_t i = 0; i < n; ++i) {
        std::string_view key;
        if (!d.text(key) || !d.byte(rev) || rev < 1 || rev > kRevision) return false;
        ordered = ordered && (i == 0 || sql::key_less(last, key));
        last = key;
        auto& entry = entries.emplace_back();
        fill_text(entry.first, key);
        if (!direct_value_at<true, true>(d, room - 2, &entry.second)) return false;
    }
    if (!ordered) order_entries(entries);
    return true;
}

// A revisioned container of values, as decode reads it, with its members read by `Form`.
template <typename C, typename Form, typename M>
Status read_container(Reader& r, M& members) {
    return r.nest([&]() -> Status {
        QVR_TRY(read_revision(r, Stored<C>::name, Stored<C>::revision));
        return Form::read(r, members);
    });
}

}  // namespace

size_t read_plain_value(std::span<const uint8_t> bytes, uint32_t room, sql::Value* out) {
    if (room == 0 || bytes.size() < 2 || bytes[0] < 1 || bytes[0] > Stored<sql::Value>::revision)
        return 0;
    const std::span<const uint8_t> body = bytes.subspan(1);
    const size_t n = out != nullptr ? direct_value<true>(body, room - 1, out)
                                    : direct_value<false>(body, room - 1, nullptr);
    return n == 0 ? 0 : n + 1;
}

bool read_plain_member(std::span<const uint8_t> bytes, std::string_view name, sql::Value& found) {
    constexpr uint8_t kRevision = Stored<sql::Value>::revision;
    // The object value and the object are one revisioned level each, as decoding nests them;
    // its members are read at the levels left below those two.
    constexpr uint32_t kRoom = kDepthLimit - 2;
    Direct d{bytes.data(), bytes.data() + bytes.size()};
    uint8_t rev;
    uint64_t n;
    if (!d.byte(rev) || rev < 1 || rev > kRevision ||
        !d.expect(static_cast<uint8_t>(sql::ValueKind::Object)) ||
        !d.expect(Stored<sql::Object>::revision) || !d.varint(n))
        return false;
    bool seen = false;
    for (uint64_t i = 0; i < n; ++i) {
        std::string_view key;
        if (!d.text(key) || !d.byte(rev) || rev < 1 || rev > kRevision) return false;
        // Decoding keeps the last entry of a key.
        const bool here = key == name;
        if (!(here ? direct_value_at<true>(d, kRoom - 1, &found)
                   : direct_value_at<false>(d, kRoom - 1, nullptr)))
            return false;
        seen = seen || here;
    }
    if (!seen) found = sql::Value();
    return true;
}

bool read_plain_thing(std::span<const uint8_t> bytes, sql::Thing& out) {
    Direct d{bytes.data(), bytes.data() + bytes.size()};
    PlainThing t;
    if (!direct_thing(d, kDepthLimit, t)) return false;
    t.fill(out);
    return true;
}

bool read_plain_members(std::span<const uint8_t> bytes, std::vector<PlainMember>& out) {
    using K = sql::ValueKind;
    constexpr uint8_t kRevision = Stored<sql::Value>::revision;
    // The levels read_value_into's plain read allows: the object value, the object, and each
    // member one below those.
    constexpr uint32_t kRoom = kDepthLimit - 3;
    Direct d{bytes.data(), bytes.data() + bytes.size()};
    uint8_t rev;
    uint64_t n;
    if (!d.byte(rev) || rev < 1 || rev > kRevision || !d.expect(static_cast<uint8_t>(K::Object)) ||
        !d.byte(rev) || rev < 1 || rev > Stored<sql::Object>::revision || !d.varint(n) ||
        n > d.left())
        return false;
    out.resize(static_cast<size_t>(n));
    // Walked by pointer: the vector's bounds are not read again for each member.
    PlainMember* const first = out.data();
    PlainMember* const last = first + out.size();
    for (PlainMember* at = first; at != last; ++at) {
        PlainMember& m = *at;
        uint8_t kind;
        if (!d.text(m.key) || !d.byte(rev) || rev < 1 || rev > kRevision || !d.byte(kind) ||
            (at != first && !sql::key_less(at[-1].key, m.key)))
            return false;
        m.kind = static_cast<K>(kind);
        switch (m.kind) {
            case K::None:
            case K::Null:
                break;
            case K::Bool:
                if (!plain_bool(d, m.boolean)) return false;
                break;
            case K::Number:
                if (!plain_number(d, kRoom, m.is_float, m.i, m.f)) return false;
                break;
            case K::Strand:
                if (!d.expect(1) || !d.text(m.text)) return false;
                break;
            case K::Duration: {
                uint64_t secs;
                if (!plain_duration(d, kRoom, secs, m.nanos)) return false;
                m.secs = static_cast<int64_t>(secs);
                break;
            }
            case K::Datetime: {
                const std::optional<sql::Datetime> dt = plain_datetime(d, kRoom);
                if (!dt) return false;
                m.secs = dt->timestamp();
                m.nanos = dt->nanos();
                break;
            }
            case K::Thing: {
                PlainThing t;
                if (!direct_thing(d, kRoom, t)) return false;
                m.table = t.tb;
                m.text_key = t.id_kind == 1;
                m.text = t.key;
                m.i = t.n;
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

Status read_value_into(std::span<const uint8_t> bytes, sql::Value& out) {
    Reader r(bytes);
    return decode(r, out);
}

Status read_value_into(std::span<const uint8_t> bytes, sql::Value& out, bool& plain) {
    // The framing decode reads before the object's body (the value's revision and kind, one
    // level deep), then the members as read_body's own direct read takes them.
    Direct d{bytes.data(), bytes.data() + bytes.size()};
    uint8_t rev;
    plain = d.byte(rev) && rev >= 1 && rev <= Stored<sql::Value>::revision &&
            d.expect(static_cast<uint8_t>(sql::ValueKind::Object)) &&
            direct_object(d, kDepthLimit - 1, out.variant().emplace<sql::Object>().entries);
    if (plain) return {};
    out = sql::Value();
    return read_value_into(bytes, out);
}

Status Stored<sql::Value>::read_body(Reader& r, uint16_t revision, sql::Value& v) {
    // The kinds records mostly hold, read straight from their bytes; arrays and objects read
    // their members so. The generic reading below takes the rest, and every failure: none of
    // its irregular forms is one of these.
    if (!r.described_only()) {
        const std::span<const uint8_t> in = r.rest();
        if (const size_t n = direct_value<true>(in, r.depth_left(), &v)) {
            r.skip(n);
            return {};
        }
        using K = sql::ValueKind;
        if (!in.empty() && in[0] == static_cast<uint8_t>(K::Object)) {
            auto& entries = v.variant().emplace<sql::Object>().entries;
            Direct d{in.data() + 1, in.data() + in.size()};
            if (direct_object(d, r.depth_left(), entries)) {
                r.skip(static_cast<size_t>(d.p - in.data()));
                return {};
            }
            r.skip(1);
            return read_container<sql::Object, MapOf<Member>>(r, entries);
        }
        if (!in.empty() && in[0] == static_cast<uint8_t>(K::Array)) {
            r.skip(1);
            return read_container<sql::Array, ArrayMembers>(
                r, v.variant().emplace<sql::Array>().items);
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

Status serialize_record(const sql::Value& v, Buffer& out, sql::Watch& watch) {
    Writer w(Writer::Staged{}, out, kDepthLimit, &watch);
    QVR_CHECK(encode(w, v));
    if (watch.stopped()) return watch.check_done();
    return {};
}

}  // namespace engine::revision
