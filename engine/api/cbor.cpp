/*
 * Turns CBOR bytes into a value in two passes. A Decoder first walks the bytes once and builds a
 * tree of Items, which settles whether the input is well formed; to_value then walks that tree and
 * consumes it. Arrays, maps and tags send their children back through to_value, while the key of a
 * record id goes through to_id, which takes fewer kinds. The conversion relies on shapes the
 * decoder sets up: a tag holds exactly one item and a map an even number of them.
 */
#include "engine/api/cbor.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/cnf/env.hpp"
#include "engine/sql/geometry/geometry.hpp"
#include "engine/sql/number/decimal.hpp"
#include "engine/sql/syntax/block.hpp"
#include "engine/sql/syntax/nodes.hpp"
#include "engine/syn/parser/entry.hpp"

namespace engine::api::cbor {

namespace {

using detail::Conv;
using sql::Value;
using Kind = Item::Kind;

// Nesting limit for arrays, maps and tags together. Conversion recurses over the same tree as
// decoding, so for a decoded item this also bounds the stack that to_value and to_id use.
constexpr int kMaxDepth = 256;

// ---- decoding ----

class Decoder {
  public:
    // Borrows the bytes: both pointers refer to the caller's buffer, which must outlive the
    // decoder. Items copy what they keep and do not depend on it.
    explicit Decoder(std::string_view bytes)
        : p_(reinterpret_cast<const uint8_t*>(bytes.data())), end_(p_ + bytes.size()) {}

    // Reads one item at p_ into out, which must be fresh, since only the fields of the item's own
    // kind are set and strings are appended to. On false, p_ and out may be left part way, so the
    // caller has to give up the whole decode.
    bool item(Item& out, int depth) {
        uint8_t major = 0, info = 0;
        uint64_t arg = 0;
        if (!head(major, info, arg)) return false;
        // In this form arg carries nothing and a break ends the item. Integers and tags have no
        // such form and refuse it.
        const bool indefinite = info == 31;
        switch (major) {
            case 0:
            case 1:
                if (indefinite) return false;
                out.kind = Kind::Integer;
                out.negative = major == 1;
                out.magnitude = arg;
                return true;
            case 2:
            case 3:
                out.kind = major == 2 ? Kind::Bytes : Kind::Text;
                return string(out, major, indefinite, arg);
            case 4:
            case 5:
                // The outermost item has depth 0, so 256 nested levels pass and the 257th fails. A
                // plain item inside the innermost level is still read.
                if (depth + 1 > kMaxDepth) return false;
                out.kind = major == 4 ? Kind::Array : Kind::Map;
                return container(out, major == 5 ? 2 : 1, indefinite, arg, depth + 1);
            case 6:
                if (indefinite || depth + 1 > kMaxDepth) return false;
                return tagged(out, arg, depth + 1);
            default:
                return simple(out, info, arg);
        }
    }

  private:
    size_t left() const { return static_cast<size_t>(end_ - p_); }

    // Splits the initial byte into a 3-bit major type and 5 bits of info, then reads the argument
    // in big-endian order. The bytes 19 01 00 give major 0, info 25 and arg 256. Info 28 to 30 is
    // refused, and 31 succeeds without touching arg, so callers must test for it before relying on
    // arg.
    bool head(uint8_t& major, uint8_t& info, uint64_t& arg) {
        if (p_ == end_) return false;
        const uint8_t ib = *p_++;
        major = ib >> 5;
        info = ib & 0x1F;
        if (info < 24) {
            arg = info;
            return true;
        }
        if (info == 31) return true;
        if (info > 27) return false;
        // Info 24, 25, 26 and 27 mean 1, 2, 4 and 8 argument bytes.
        const size_t n = size_t{1} << (info - 24);
        if (left() < n) return false;
        arg = 0;
        for (size_t i = 0; i < n; ++i) arg = (arg << 8) | *p_++;
        return true;
    }

    // Only peeks; a caller that accepts the break steps over it itself. It has to be asked before
    // head, which would take 0xFF as an ordinary initial byte.
    bool is_break() const { return p_ != end_ && *p_ == 0xFF; }

    // Comparing n with what is left comes first, so neither the view nor the step of p_ can pass
    // the end, even for an n near 2^64. Each chunk is checked as UTF-8 by itself, so a character
    // split across two chunks is refused.
    bool chunk(std::string& into, uint64_t n, bool text) {
        if (n > left()) return false;
        const auto* start = reinterpret_cast<const char*>(p_);
        if (text && !cnf::valid_utf8(std::string_view(start, n))) return false;
        into.append(start, n);
        p_ += n;
        return true;
    }

    bool string(Item& out, uint8_t major, bool indefinite, uint64_t n) {
        const bool text = major == 3;
        if (!indefinite) return chunk(out.data, n, text);
        // Chunks of the same major type and definite length, up to a break.
        for (;;) {
            // A break straight after the opening byte is accepted and gives an empty string.
            if (is_break()) {
                ++p_;
                return true;
            }
            uint8_t m = 0, info = 0;
            uint64_t len = 0;
            // Info 31 here would open an indefinite string inside another, which is refused.
            if (!head(m, info, len) || m != major || info == 31) return false;
            if (!chunk(out.data, len, text)) return false;
        }
    }

    bool container(Item& out, int per_entry, bool indefinite, uint64_t count, int depth) {
        if (!indefinite) {
            // Each item takes at least one byte: a count past what is left cannot be met.
            if (count > left() / static_cast<uint64_t>(per_entry)) return false;
            // The check above also keeps count * per_entry from overflowing: with 5 bytes left, a
            // map may claim 2 pairs at most. The reserve is capped because an Item in memory is
            // far larger than the single byte of input that may stand for it.
            out.items.reserve(static_cast<size_t>(std::min<uint64_t>(count * per_entry, 1024)));
            for (uint64_t i = 0; i < count * per_entry; ++i)
                if (!item(out.items.emplace_back(), depth)) return false;
            return true;
        }
        for (;;) {
            if (is_break()) {
                ++p_;
                return true;
            }
            for (int k = 0; k < per_entry; ++k) {
                // A break between a key and its value is malformed.
                if (k > 0 && is_break()) return false;
                if (!item(out.items.emplace_back(), depth)) return false;
            }
        }
    }

    bool tagged(Item& out, uint64_t tag, int depth) {
        Item inner;
        if (!item(inner, depth)) return false;
        // Bignums of up to 16 octets are integers; longer ones stay tags.
        if ((tag == 2 || tag == 3) && inner.kind == Kind::Bytes && inner.data.size() <= 16) {
            // Sixteen octets fill the 128 bits of Magnitude exactly. The bytes 01 00 give 256
            // under tag 2; under tag 3 the same magnitude stands for -257. An empty byte string
            // gives 0 or -1.
            Magnitude m = 0;
            for (const char c : inner.data) m = (m << 8) | static_cast<uint8_t>(c);
            out.kind = Kind::Integer;
            out.negative = tag == 3;
            out.magnitude = m;
            return true;
        }
        // Any other tag is kept with its number unexamined; whether it is known is settled during
        // conversion.
        out.kind = Kind::Tag;
        out.tag = tag;
        out.items.push_back(std::move(inner));
        return true;
    }

    // Expands a 16-bit float of 1 sign, 5 exponent and 10 mantissa bits, which a double holds
    // exactly. 0xC000 has exponent 16 and mantissa 0: 1024 scaled by 2^-9 is 2, and the sign makes
    // it -2. Exponent 0 has no implied leading bit, and 31 means infinity or NaN.
    static double half(uint16_t h) {
        const int exp = (h >> 10) & 0x1F;
        const int mant = h & 0x3FF;
        double v = 0;
        if (exp == 0)
            v = std::ldexp(mant, -24);
        else if (exp != 31)
            v = std::ldexp(mant + 1024, exp - 25);
        else
            v = mant == 0 ? std::numeric_limits<double>::infinity()
                          : std::numeric_limits<double>::quiet_NaN();
        return (h & 0x8000) ? -v : v;
    }

    // Handles major type 7. For floats, arg holds the raw bit pattern of the given width.
    // Undefined (23) becomes Null just as null (22) does, so later steps cannot tell them apart.
    static bool simple(Item& out, uint8_t info, uint64_t arg) {
        switch (info) {
            case 20:
            case 21:
                out.kind = Kind::Bool;
                out.b = info == 21;
                return true;
            case 22:
            case 23:
                out.kind = Kind::Null;
                return true;
            case 25:
                out.kind = Kind::Float;
                out.f = half(static_cast<uint16_t>(arg));
                return true;
            case 26: {
                float f = 0;
                const auto bits = static_cast<uint32_t>(arg);
                // memcpy reinterprets the bits without breaking the aliasing rules; the assignment
                // to out.f then widens the float exactly.
                std::memcpy(&f, &bits, sizeof f);
                out.kind = Kind::Float;
                out.f = f;
                return true;
            }
            case 27:
                out.kind = Kind::Float;
                std::memcpy(&out.f, &arg, sizeof out.f);
                return true;
            default:
                // Other simple values, and a break outside an indefinite item.
                return false;
        }
    }

    const uint8_t* p_;
    const uint8_t* end_;
};

// ---- conversion ----

int64_t low_bits(const Item& i) {
    // In two's complement -1 - m equals ~m, so a negative item with magnitude 9 gives -10. Only
    // the low 64 bits of the magnitude take part; compact_datetime, which needs the exact number,
    // checks fits_signed64 first.
    const auto low = static_cast<uint64_t>(i.magnitude);
    return static_cast<int64_t>(i.negative ? ~low : low);
}

// Whether the integer lies within [lo, hi], for small non-negative hi.
bool fits_signed64(const Item& i) {
    // One test serves both signs: the largest magnitude allowed, 2^63 - 1, is the maximum itself
    // when positive, and when negative it stands for -1 - (2^63 - 1) = -2^63, the minimum.
    return i.magnitude <= static_cast<Magnitude>(std::numeric_limits<int64_t>::max());
}
// A negative item fails whatever its magnitude, since even magnitude 0 then stands for -1.
bool fits_unsigned(const Item& i, uint64_t hi) {
    return !i.negative && i.magnitude <= hi;
}

Conv<Value> fail(const char* m) {
    return Conv<Value>::fail(m);
}

// Moves the text out on success, so inner.data must not be read again afterwards.
Conv<std::string> text_of(Item& inner) {
    if (inner.kind != Kind::Text) return Conv<std::string>::fail("Expected a CBOR text data type");
    return std::move(inner.data);
}

// Walks the alternating keys and values in steps of two. Both halves are converted before either
// is checked, so when both fail it is the key's message that is reported.
Conv<Value> object_of(Item& item) {
    sql::Object o;
    for (size_t i = 0; i + 1 < item.items.size(); i += 2) {
        Conv<Value> key = to_value(std::move(item.items[i]));
        Conv<Value> val = to_value(std::move(item.items[i + 1]));
        if (!key) return Conv<Value>::fail(std::move(key.error()));
        if (!val) return Conv<Value>::fail(std::move(val.error()));
        std::string text = std::move(*key).to_raw_string();
        // The limit is tested on the rendered text in every map, so an overlong key inside a
        // nested map stops here before an outer key can render it again.
        if (text.size() > detail::kMaxKeyText) return fail(detail::kKeyTooLong);
        o.insert(std::move(text), val.take());
    }
    return Value(std::move(o));
}

Conv<Value> array_of(Item& item) {
    std::vector<Value> out;
    out.reserve(item.items.size());
    for (Item& i : item.items) {
        Conv<Value> v = to_value(std::move(i));
        // The first element that fails ends the conversion, and its message becomes that of the
        // whole array.
        if (!v) return v;
        out.push_back(v.take());
    }
    return Value(sql::Array(std::move(out)));
}

// Shared by value ranges and record key ranges: read converts the bound's content, through
// to_value for the one and to_id for the other. A Null item means no bound on that side.
template <typename B, typename Read>
Conv<sql::Bound<B>> bound_of(Item& item, Read read) {
    using Out = Conv<sql::Bound<B>>;
    if (item.kind == Kind::Null) return sql::Bound<B>::unbounded();
    if (item.kind != Kind::Tag || (item.tag != 50 && item.tag != 51))
        return Out::fail("Expected a bound tag");
    // The decoder gives a tag exactly one item, so index 0 exists.
    Conv<B> v = read(std::move(item.items[0]));
    if (!v) return Out::fail(std::move(v.error()));
    return item.tag == 50 ? sql::Bound<B>::included(v.take()) : sql::Bound<B>::excluded(v.take());
}

Conv<Value> range_of(Item& inner) {
    if (inner.kind != Kind::Array || inner.items.size() != 2)
        return fail("Expected a CBOR array with 2 bounds");
    auto beg = bound_of<Value>(inner.items[0], [](Item i) { return to_value(std::move(i)); });
    if (!beg) return Conv<Value>::fail(std::move(beg.error()));
    auto end = bound_of<Value>(inner.items[1], [](Item i) { return to_value(std::move(i)); });
    if (!end) return Conv<Value>::fail(std::move(end.error()));
    return Value(sql::Box<sql::Range>(sql::Range{beg.take(), end.take()}));
}

// A record id comes either as one text that the parser reads whole, or as a pair of table and key.
Conv<Value> thing_of(Item& inner) {
    if (inner.kind == Kind::Text) {
        Result<sql::Thing> t = syn::thing(inner.data);
        if (!t) return fail("Expected a valid RecordID value");
        return Value(std::move(t).value());
    }
    if (inner.kind != Kind::Array || inner.items.size() != 2)
        return fail("Expected a CBOR text data type, or a CBOR array with 2 elements");
    Conv<Value> tb = to_value(std::move(inner.items[0]));
    std::string table;
    // The test is on the converted value, so the table may be plain text or a tag 7 table. If the
    // conversion itself failed, its message is dropped for the fixed one below.
    if (tb && (*tb).strand())
        table = *(*tb).strand();
    else if (tb && (*tb).get_if<sql::Table>())
        table = (*tb).get_if<sql::Table>()->name;
    else
        return fail("Expected the tb of a Record Id to be a String or Table value");
    // The key goes through to_id rather than to_value, which narrows the kinds it may have.
    Conv<sql::Id> id = to_id(std::move(inner.items[1]));
    if (!id) return Conv<Value>::fail(std::move(id.error()));
    return Value(sql::Thing{std::move(table), id.take()});
}

Conv<Value> compact_datetime(Item& inner) {
    if (inner.kind != Kind::Array || inner.items.size() != 2)
        return fail("Expected a CBOR array with 2 elements");
    const Item& s = inner.items[0];
    const Item& n = inner.items[1];
    // Seconds may be negative. Nanoseconds may not, and must fit 32 bits so that the cast below
    // loses nothing. Whether the pair makes a datetime is left to from_timestamp.
    if (s.kind != Kind::Integer || !fits_signed64(s) || n.kind != Kind::Integer ||
        !fits_unsigned(n, std::numeric_limits<uint32_t>::max()))
        return fail("Expected a CBOR integer data type");
    std::optional<sql::Datetime> d =
        sql::Datetime::from_timestamp(low_bits(s), static_cast<uint32_t>(n.magnitude));
    if (!d) return fail("Expected a valid Datetime value");
    return Value(*d);
}

// The elements are seconds, then nanoseconds. A missing one counts as 0, so an empty array is a
// zero duration.
Conv<Value> compact_duration(Item& inner) {
    if (inner.kind != Kind::Array || inner.items.size() > 2)
        return fail("Expected a CBOR array with at most 2 elements");
    uint64_t secs = 0, nanos = 0;
    for (size_t k = 0; k < inner.items.size(); ++k) {
        const Item& i = inner.items[k];
        // An element of another kind is passed over and leaves its part at 0.
        if (i.kind != Kind::Integer) continue;
        const uint64_t hi =
            k == 0 ? std::numeric_limits<uint64_t>::max() : std::numeric_limits<uint32_t>::max();
        if (!fits_unsigned(i, hi)) return fail("Expected a CBOR integer data type");
        (k == 0 ? secs : nanos) = static_cast<uint64_t>(i.magnitude);
    }
    uint64_t total = 0;
    // Whole seconds within nanos carry into secs: [1, 2500000000] gives 3 seconds and 500000000
    // nanoseconds. The carry is at most 4, but secs may already stand at the 64-bit maximum, so
    // the sum is checked.
    if (__builtin_add_overflow(secs, nanos / 1'000'000'000, &total))
        return fail("Expected a valid Duration value");
    return Value(sql::Duration{total, static_cast<uint32_t>(nanos % 1'000'000'000)});
}

// Geometry items are converted first and then examined.
template <typename T>
Conv<std::vector<T>> geometry_items(Item& inner, const char* message) {
    using Out = Conv<std::vector<T>>;
    if (inner.kind != Kind::Array) return Out::fail(message);
    std::vector<T> out;
    out.reserve(inner.items.size());
    for (Item& i : inner.items) {
        Conv<Value> v = to_value(std::move(i));
        // An item that fails to convert reports its own message; one that converts to something
        // other than the wanted shape reports the caller's.
        if (!v) return Out::fail(std::move(v.error()));
        const auto* g = (*v).get_if<sql::Box<sql::Geometry>>();
        if (!g) return Out::fail(message);
        // For a collection T is Geometry itself and any shape is accepted. Otherwise the geometry
        // must hold exactly T, so a line is refused where points are wanted.
        if constexpr (std::is_same_v<T, sql::Geometry>) {
            out.push_back(std::move(**g));
        } else {
            const T* t = (*g)->template get_if<T>();
            if (!t) return Out::fail(message);
            out.push_back(*t);
        }
    }
    return out;
}

Conv<Value> point_of(Item& inner) {
    constexpr const char* kMsg = "Expected a CBOR array with 2 decimal values";
    if (inner.kind != Kind::Array || inner.items.size() != 2) return fail(kMsg);
    double xy[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        Conv<Value> v = to_value(std::move(inner.items[k]));
        if (!v) return v;
        // The check is made on the converted value and not on the item's kind, so a tag that
        // converts to a number can serve as a coordinate too.
        const sql::Number* n = (*v).number();
        if (!n) return fail(kMsg);
        xy[k] = n->to_float();
    }
    return Value(sql::Geometry(sql::Point{xy[0], xy[1]}));
}

// Common path of the geometries that are a plain list of parts: geometry_items checks the parts
// and make wraps them. A line (89) and a multipoint (91) take the same input and differ only in
// the wrapper.
template <typename T, typename Make>
Conv<Value> geometry_of(Item& inner, const char* message, Make make) {
    Conv<std::vector<T>> items = geometry_items<T>(inner, message);
    if (!items) return Conv<Value>::fail(std::move(items.error()));
    return Value(sql::Geometry(make(items.take())));
}

Conv<Value> polygon_of(Item& inner) {
    // The empty array has to be refused here, because rings.front() below needs at least one line.
    if (inner.kind != Kind::Array || inner.items.empty())
        return fail("Expected a CBOR array with at least one Geometry Line values");
    Conv<std::vector<sql::Line>> lines =
        geometry_items<sql::Line>(inner, "Expected a CBOR array with Geometry Line values");
    if (!lines) return Conv<Value>::fail(std::move(lines.error()));
    std::vector<sql::Line> rings = lines.take();
    // The first line is the exterior and the rest, in their order, are the other rings. It is
    // moved out before erase shifts the others down.
    sql::Line exterior = std::move(rings.front());
    rings.erase(rings.begin());
    return Value(sql::Geometry(sql::Polygon(std::move(exterior), std::move(rings))));
}

// The decoder accepts any content under any tag, so checking the content's kind falls to each case
// here or its helper. Tag 6 ignores its content.
Conv<Value> tag_of(Item& item) {
    Item& inner = item.items[0];
    switch (item.tag) {
        case 0: {
            Conv<std::string> t = text_of(inner);
            if (!t) return Conv<Value>::fail(std::move(t.error()));
            std::optional<sql::Datetime> d = sql::Datetime::from_text(*t);
            if (!d) return fail("Expected a valid Datetime value");
            return Value(*d);
        }
        case 6:
            return Value();
        case 7: {
            Conv<std::string> t = text_of(inner);
            if (!t) return Conv<Value>::fail(std::move(t.error()));
            return Value(sql::Table{t.take()});
        }
        case 8:
            return thing_of(inner);
        case 9: {
            Conv<std::string> t = text_of(inner);
            if (!t) return Conv<Value>::fail(std::move(t.error()));
            std::optional<sql::Uuid> u = sql::Uuid::parse(*t);
            if (!u) return fail("Expected a valid UUID value");
            return Value(*u);
        }
        case 10: {
            Conv<std::string> t = text_of(inner);
            if (!t) return Conv<Value>::fail(std::move(t.error()));
            std::optional<sql::Decimal> d = sql::Decimal::parse(*t);
            if (!d) return fail("Expected a valid Decimal value");
            return Value(sql::Number(*d));
        }
        case 12:
            return compact_datetime(inner);
        case 13: {
            Conv<std::string> t = text_of(inner);
            if (!t) return Conv<Value>::fail(std::move(t.error()));
            std::optional<sql::Duration> d = sql::Duration::from_text(*t);
            if (!d) return fail("Expected a valid Duration value");
            return Value(*d);
        }
        case 14:
            return compact_duration(inner);
        case 15: {
            Conv<std::string> t = text_of(inner);
            if (!t) return Conv<Value>::fail(std::move(t.error()));
            // The text is parsed now, so a syntax error fails the read; the resulting block is
            // stored in the future and not run here.
            Result<sql::Block> b = syn::block(*t);
            if (!b) return fail("Failed to parse block");
            return Value(sql::Box<sql::Future>(sql::Future{std::move(b).value()}));
        }
        case 37: {
            if (inner.kind != Kind::Bytes || inner.data.size() != 16)
                return fail("Expected a CBOR byte array with 16 elements");
            sql::Uuid u;
            // The size test above is what keeps this 16-byte copy within inner.data.
            std::memcpy(u.bytes.data(), inner.data.data(), 16);
            return Value(u);
        }
        case 49:
            return range_of(inner);
        case 88:
            return point_of(inner);
        case 89:
            return geometry_of<sql::Point>(
                inner, "Expected a CBOR array with Geometry Point values",
                [](std::vector<sql::Point> p) { return sql::Line{std::move(p)}; });
        case 90:
            return polygon_of(inner);
        case 91:
            return geometry_of<sql::Point>(
                inner, "Expected a CBOR array with Geometry Point values",
                [](std::vector<sql::Point> p) { return sql::MultiPoint{std::move(p)}; });
        case 92:
            return geometry_of<sql::Line>(
                inner, "Expected a CBOR array with Geometry Line values",
                [](std::vector<sql::Line> l) { return sql::MultiLine{std::move(l)}; });
        case 93:
            return geometry_of<sql::Polygon>(
                inner, "Expected a CBOR array with Geometry Polygon values",
                [](std::vector<sql::Polygon> p) { return sql::MultiPolygon{std::move(p)}; });
        case 94:
            return geometry_of<sql::Geometry>(
                inner, "Expected a CBOR array with Geometry values",
                [](std::vector<sql::Geometry> g) { return sql::Collection{std::move(g)}; });
        // Also reached by a bound tag (50 or 51) outside a range, and by tags 2 and 3 whose
        // content was too long, or not bytes, and so did not become an integer.
        default:
            return fail("Encountered an unknown CBOR tag");
    }
}

}  // namespace

std::optional<Item> decode(std::string_view bytes) {
    Decoder d(bytes);
    Item out;
    if (!d.item(out, 0)) return std::nullopt;
    return out;
}

// Takes the item by value because the conversion moves strings and children out of it; callers
// hand theirs over with std::move.
detail::Conv<Value> to_value(Item item) {
    switch (item.kind) {
        case Kind::Integer:
            return Value(low_bits(item));
        case Kind::Bytes:
            return Value(sql::Bytes{std::vector<uint8_t>(item.data.begin(), item.data.end())});
        case Kind::Float:
            return Value(item.f);
        case Kind::Text:
            return Value(std::move(item.data));
        case Kind::Bool:
            return Value(item.b);
        case Kind::Null:
            return Value(sql::Null{});
        case Kind::Array:
            return array_of(item);
        case Kind::Map:
            return object_of(item);
        case Kind::Tag:
            return tag_of(item);
    }
    return fail("Encountered an unknown CBOR tag");
}

// Accepts integers, text, arrays, maps, UUID tags and range tags. Other kinds and tags leave the
// switch and get the message at the end.
detail::Conv<sql::Id> to_id(Item item) {
    using Out = Conv<sql::Id>;
    switch (item.kind) {
        case Kind::Integer:
            return sql::Id::number(low_bits(item));
        case Kind::Text:
            return sql::Id::string(std::move(item.data));
        case Kind::Array:
        case Kind::Map: {
            // The parts of a composite key are ordinary values read by to_value, so a kind refused
            // as the key itself, such as a bool, may still occur inside one.
            Conv<Value> v = item.kind == Kind::Array ? array_of(item) : object_of(item);
            if (!v) return Out::fail(std::move(v.error()));
            sql::Id id;
            // On success array_of yields an Array and object_of an Object, so testing the item's
            // kind is enough to pick the right get_if.
            if (item.kind == Kind::Array)
                id.v = std::move(*(*v).get_if<sql::Array>());
            else
                id.v = std::move(*(*v).get_if<sql::Object>());
            return id;
        }
        case Kind::Tag: {
            Item& inner = item.items[0];
            if (item.tag == 9 || item.tag == 37) {
                if (inner.kind != Kind::Bytes || inner.data.size() != 16)
                    return Out::fail("Expected a CBOR byte array with 16 elements");
                sql::Uuid u;
                std::memcpy(u.bytes.data(), inner.data.data(), 16);
                sql::Id id;
                id.v = u;
                return id;
            }
            if (item.tag == 49) {
                if (inner.kind != Kind::Array || inner.items.size() != 2)
                    return Out::fail("Expected a CBOR array with 2 bounds");
                // Each bound is itself a key and is read by this same function. try_new can still
                // refuse the pair after both bounds have converted.
                auto read = [](Item i) { return to_id(std::move(i)); };
                auto beg = bound_of<sql::Id>(inner.items[0], read);
                if (!beg) return Out::fail(std::move(beg.error()));
                auto end = bound_of<sql::Id>(inner.items[1], read);
                if (!end) return Out::fail(std::move(end.error()));
                Result<sql::IdRange> r = sql::IdRange::try_new(beg.take(), end.take());
                if (!r) return Out::fail("Found an invalid range with ranges as bounds");
                sql::Id id;
                id.v = sql::Box<sql::IdRange>(std::move(r).value());
                return id;
            }
            break;
        }
        default:
            break;
    }
    return Out::fail("Expected a CBOR integer, text, array or map");
}

BodyRead parse_value(std::string_view bytes) {
    return detail::read_body(bytes, &decode, [](Item i) { return to_value(std::move(i)); });
}

}  // namespace engine::api::cbor
