/*
 * Turns MessagePack bytes into an SQL value in two stages. Decoder walks the input with a single
 * read position and builds a tree of Item nodes, holding each length against the bytes that are
 * left. to_value then consumes that tree, and checks extension data and map keys on the way. The
 * first stage fails without a reason, the second with a message; parse_value hands both to
 * detail::read_body.
 */
#include "engine/api/msgpack.hpp"

#include <algorithm>
#include <cstring>

#include "engine/cnf/env.hpp"
#include "engine/sql/number/decimal.hpp"
#include "engine/syn/parser/entry.hpp"

namespace engine::api::msgpack {

namespace {

using detail::Conv;
using sql::Value;
using Kind = Item::Kind;

// Bounds the recursion of item and container, which would otherwise use stack as deep as the input
// nests. to_value recurses over the same tree, so the limit covers it too.
constexpr int kMaxDepth = 1024;

class Decoder {
  public:
    explicit Decoder(std::string_view bytes)
        : p_(reinterpret_cast<const uint8_t*>(bytes.data())), end_(p_ + bytes.size()) {}

    // The first byte gives the kind and, in the short forms, also the number or length: 0xA3
    // starts a str of 3 bytes, 0x92 an array of 2 items. After a false return `out` may be partly
    // filled and must be dropped.
    bool item(Item& out, int depth) {
        uint8_t b = 0;
        if (!byte(b)) return false;
        if (b <= 0x7F) return unsigned_of(out, b);
        if (b >= 0xE0) {
            out.kind = Kind::Signed;
            // Read as signed, 0xE0..0xFF are the numbers -32..-1.
            out.i = static_cast<int8_t>(b);
            return true;
        }
        if ((b & 0xF0) == 0x80) return container(out, Kind::Map, b & 0x0F, depth);
        if ((b & 0xF0) == 0x90) return container(out, Kind::Array, b & 0x0F, depth);
        if ((b & 0xE0) == 0xA0) return bytes(out, Kind::Str, b & 0x1F);
        uint64_t n = 0;
        switch (b) {
            case 0xC0:
                out.kind = Kind::Nil;
                return true;
            case 0xC2:
            case 0xC3:
                out.kind = Kind::Bool;
                out.b = b == 0xC3;
                return true;
            case 0xC4:
            case 0xC5:
            case 0xC6:
                // The distance from the first marker of the group gives the width of the length
                // field: 0xC4, 0xC5 and 0xC6 read 1, 2 and 4 bytes. Other groups below use the
                // same step.
                return number(n, size_t{1} << (b - 0xC4)) && bytes(out, Kind::Bin, n);
            case 0xC7:
            case 0xC8:
            case 0xC9:
                return number(n, size_t{1} << (b - 0xC7)) && ext(out, n);
            case 0xCA: {
                if (!number(n, 4)) return false;
                const auto bits = static_cast<uint32_t>(n);
                out.kind = Kind::F32;
                // number has already assembled the bits as an integer, so they are copied
                // unchanged; a cast would convert the integer's value instead.
                std::memcpy(&out.f32, &bits, 4);
                return true;
            }
            case 0xCB:
                if (!number(n, 8)) return false;
                out.kind = Kind::F64;
                std::memcpy(&out.f64, &n, 8);
                return true;
            case 0xCC:
            case 0xCD:
            case 0xCE:
            case 0xCF:
                return number(n, size_t{1} << (b - 0xCC)) && unsigned_of(out, n);
            case 0xD0:
            case 0xD1:
            case 0xD2:
            case 0xD3: {
                const size_t w = size_t{1} << (b - 0xD0);
                if (!number(n, w)) return false;
                // Sign-extend from the encoded width.
                const unsigned shift = static_cast<unsigned>(64 - 8 * w);
                out.kind = Kind::Signed;
                // For the single byte 0xFF the shift is 56: the byte moves to the top and comes
                // back down as -1.
                out.i = static_cast<int64_t>(n << shift) >> shift;
                return true;
            }
            case 0xD4:
            case 0xD5:
            case 0xD6:
            case 0xD7:
            case 0xD8:
                // These markers have no length field; the payload is 1, 2, 4, 8 or 16 bytes.
                return ext(out, size_t{1} << (b - 0xD4));
            case 0xD9:
            case 0xDA:
            case 0xDB:
                return number(n, size_t{1} << (b - 0xD9)) && bytes(out, Kind::Str, n);
            case 0xDC:
            case 0xDD:
                return number(n, b == 0xDC ? 2 : 4) && container(out, Kind::Array, n, depth);
            case 0xDE:
            case 0xDF:
                return number(n, b == 0xDE ? 2 : 4) && container(out, Kind::Map, n, depth);
            default:
                // 0xC1 is never used.
                return false;
        }
    }

  private:
    size_t left() const { return static_cast<size_t>(end_ - p_); }

    bool byte(uint8_t& b) {
        if (p_ == end_) return false;
        b = *p_++;
        return true;
    }

    bool number(uint64_t& n, size_t width) {
        if (left() < width) return false;
        n = 0;
        // Most significant byte first: 0x01 0x02 becomes 258.
        for (size_t k = 0; k < width; ++k) n = (n << 8) | *p_++;
        return true;
    }

    static bool unsigned_of(Item& out, uint64_t n) {
        out.kind = Kind::Unsigned;
        out.u = n;
        return true;
    }

    bool bytes(Item& out, Kind kind, uint64_t n) {
        // The length comes from the input, so it is compared with what is left before anything is
        // copied.
        if (n > left()) return false;
        out.kind = kind;
        out.data.assign(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        if (kind == Kind::Str) out.utf8 = cnf::valid_utf8(out.data);
        return true;
    }

    bool ext(Item& out, uint64_t n) {
        uint8_t t = 0;
        // The type byte stands between the length and the data and is not counted in n.
        if (!byte(t)) return false;
        out.ext_type = static_cast<int8_t>(t);
        return bytes(out, Kind::Ext, n);
    }

    bool container(Item& out, Kind kind, uint64_t count, int depth) {
        // The outermost container is at depth 0, so 1024 nested levels pass and one more is
        // refused.
        if (depth + 1 > kMaxDepth) return false;
        // A map entry is two items, a key and a value, so 3 entries need at least 6 bytes.
        const uint64_t per = kind == Kind::Map ? 2 : 1;
        // Each element takes at least one byte.
        if (count > left() / per) return false;
        out.kind = kind;
        // Capped, so that a large count alone does not claim the memory; beyond that the vector
        // grows as items arrive.
        out.items.reserve(static_cast<size_t>(std::min<uint64_t>(count * per, 1024)));
        // A nested call fills the new item's own vector, so the reference from emplace_back stays
        // good until that call returns.
        for (uint64_t k = 0; k < count * per; ++k)
            if (!item(out.items.emplace_back(), depth + 1)) return false;
        return true;
    }

    const uint8_t* p_;
    const uint8_t* end_;
};

Conv<Value> fail(const char* m) {
    return Conv<Value>::fail(m);
}

Conv<Value> ext_of(Item& item) {
    // Has to come before the UTF-8 test, so that any data is accepted with this type.
    if (item.ext_type == 1) return Value();
    if (item.ext_type < 2 || item.ext_type > 6)
        return fail("Encountered an unknown MessagePack tag");
    // Decoder sets the utf8 mark for Str alone, so extension text is checked here before it is
    // parsed.
    if (!cnf::valid_utf8(item.data)) return fail("Expected a valid UTF-8 string");
    const std::string& t = item.data;
    switch (item.ext_type) {
        case 2:
            if (auto u = sql::Uuid::parse(t)) return Value(*u);
            return fail("Expected a valid UUID value");
        case 3:
            if (auto d = sql::Decimal::parse(t)) return Value(sql::Number(*d));
            return fail("Expected a valid Decimal value");
        case 4:
            if (auto d = syn::duration(t)) return Value(*d);
            return fail("Expected a valid Duration value");
        case 5:
            if (auto d = syn::datetime(t)) return Value(*d);
            return fail("Expected a valid Datetime value");
        // Only type 6 gets here, since the range test above has turned the others away.
        default:
            if (auto r = syn::thing(t)) return Value(std::move(r).value());
            return fail("Expected a valid RecordID value");
    }
}

}  // namespace

std::optional<Item> decode(std::string_view bytes) {
    Decoder d(bytes);
    Item out;
    // Truncated input, an unused marker and too deep nesting all end here alike.
    if (!d.item(out, 0)) return std::nullopt;
    return out;
}

Conv<Value> to_value(Item item) {
    switch (item.kind) {
        case Kind::Nil:
            return Value(sql::Null{});
        case Kind::Bool:
            return Value(item.b);
        case Kind::Unsigned:
            return Value(static_cast<int64_t>(item.u));
        case Kind::Signed:
            return Value(item.i);
        case Kind::F32:
            return Value(static_cast<double>(item.f32));
        case Kind::F64:
            return Value(item.f64);
        case Kind::Str:
            if (!item.utf8) return Value(sql::Null{});
            return Value(std::move(item.data));
        case Kind::Bin:
            return Value(sql::Bytes{std::vector<uint8_t>(item.data.begin(), item.data.end())});
        case Kind::Array: {
            std::vector<Value> out;
            out.reserve(item.items.size());
            for (Item& i : item.items) {
                Conv<Value> v = to_value(std::move(i));
                if (!v) return v;
                out.push_back(v.take());
            }
            return Value(sql::Array(std::move(out)));
        }
        case Kind::Map: {
            sql::Object o;
            for (size_t k = 0; k + 1 < item.items.size(); k += 2) {
                Conv<Value> key = to_value(std::move(item.items[k]));
                Conv<Value> val = to_value(std::move(item.items[k + 1]));
                // Both halves are converted before either is tested; if both fail, the key's error
                // is the one returned.
                if (!key) return key;
                if (!val) return val;
                // A key need not be a str: whatever it converts to is turned into text, and the
                // size limit applies to that text.
                std::string text = std::move(*key).to_raw_string();
                if (text.size() > detail::kMaxKeyText)
                    return Conv<Value>::fail(detail::kKeyTooLong);
                o.insert(std::move(text), val.take());
            }
            return Value(std::move(o));
        }
        case Kind::Ext:
            return ext_of(item);
    }
    return fail("Encountered an unknown MessagePack tag");
}

BodyRead parse_value(std::string_view bytes) {
    return detail::read_body(bytes, &decode, [](Item i) { return to_value(std::move(i)); });
}

}  // namespace engine::api::msgpack
