// Two properties over the key form of storage keys, values and record ids.
//
// From bytes: the input is read as record, edge, reference and change-feed keys and as values
// and record ids. No crash, no read out of range, no unbounded recursion, every failure a
// reader error; and whatever decodes writes back canonically: what it writes reads back whole,
// to something that writes the very same bytes.
//
// From values: the input also drives a generator that builds a value and a record id
// structurally (nesting, objects with any key text, numbers at their extremes, texts holding
// 0x00 and 0x01, geometries, ranges, uuids, datetimes). The writer either refuses it with its
// own error, or what it writes reads back whole, equal to the original, and writes the same
// bytes again. Decoding first could never find a value that the writer spoils.
//
// From query text: the input is also parsed as a query, and the statements that parse are held
// to the same property as a Query value, so that every statement, definition, clause, idiom and
// kind that the parser builds goes through the tree's key form.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "engine/key/change/cf.hpp"
#include "engine/key/graph/graph.hpp"
#include "engine/key/ref/ref.hpp"
#include "engine/key/thing/thing.hpp"
#include "engine/ordalex/error.hpp"
#include "engine/ordalex/form.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/regex.hpp"
#include "engine/sql/value/value_key.hpp"
#include "engine/syn/parser/entry.hpp"

namespace {

namespace ord = engine::ordalex;
namespace key = engine::key;
namespace sql = engine::sql;

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "key fuzz: %s\n", what);
    std::abort();
}

void expect_reader_error(const engine::Error& e) {
    if (!ord::reader_error(e)) finding("a failure that is not a reader error");
}

// ---- From bytes ----

// A key kind: decode, encode, decode the encoding, encode again.
template <typename K>
void check_key(std::span<const uint8_t> input) {
    auto k = K::decode(input);
    if (!k.has_value()) return expect_reader_error(k.error());
    auto written = k->encode();
    if (!written.has_value()) finding("a decoded key does not write back");
    auto back = K::decode(*written);
    if (!back.has_value()) finding("written key bytes do not read back");
    auto rewritten = back->encode();
    if (!rewritten.has_value() || *rewritten != *written) finding("written keys are not canonical");
}

// A value type in key form, checking that the written bytes are read whole.
template <typename T>
void check_form(std::span<const uint8_t> input) {
    ord::decode::Deserializer d(input);
    auto v = ord::decode::read<T>(d);
    if (!v.has_value()) return expect_reader_error(v.error());
    auto written = ord::to_bytes(*v);
    if (!written.has_value()) finding("a decoded value does not write back");
    ord::decode::Deserializer again(*written);
    auto back = ord::decode::read<T>(again);
    if (!back.has_value()) finding("written value bytes do not read back");
    if (again.remaining() != 0) finding("written value bytes read back short");
    auto rewritten = ord::to_bytes(*back);
    if (!rewritten.has_value() || *rewritten != *written)
        finding("written values are not canonical");
}

// ---- From values ----

// Builds values from the input. Every choice reads a few bytes; once the input runs out every
// choice is the first one, so building always ends. The depth and node budgets keep one value
// small; a chain of arrays, at the top only, reaches past the writer's nesting limit.
class Generator {
  public:
    explicit Generator(FuzzedDataProvider& in) : in_(in) {}

    sql::Value value(int depth = 0) {
        ++nodes_;
        const bool leaf = depth >= kMaxDepth || nodes_ > kMaxNodes;
        switch (in_.ConsumeIntegralInRange<int>(0, leaf ? 9 : depth == 0 ? 17 : 16)) {
            case 0:
                return sql::Value();
            case 1:
                return sql::Value(sql::Null{});
            case 2:
                return sql::Value(in_.ConsumeBool());
            case 3:
                return sql::Value(number());
            case 4:
                return sql::Value(text());
            case 5:
                return sql::Value(
                    sql::Duration{in_.ConsumeIntegral<uint64_t>(),
                                  in_.ConsumeIntegralInRange<uint32_t>(0, 999'999'999)});
            case 6:
                return datetime();
            case 7:
                return sql::Value(uuid());
            case 8:
                return sql::Value(
                    sql::Bytes{in_.ConsumeBytes<uint8_t>(in_.ConsumeIntegralInRange(0, 8))});
            case 9:
                return sql::Value(sql::Geometry(point()));
            case 10:
                return sql::Value(array(depth));
            case 11:
                return sql::Value(object(depth));
            case 12:
                return sql::Value(geometry(depth));
            case 13:
                return sql::Value(thing(depth));
            case 14:
                return range(depth);
            case 15:
                return names();
            case 16:
                return regex();
            default:
                return chain();
        }
    }

    sql::Thing thing(int depth = 0) { return sql::Thing{text(), id(depth + 1)}; }

  private:
    static constexpr int kMaxDepth = 8;
    static constexpr int kMaxNodes = 200;

    size_t count(size_t most) { return in_.ConsumeIntegralInRange<size_t>(0, most); }

    template <typename T, size_t N>
    T pick(const std::array<T, N>& table) {
        return table[in_.ConsumeIntegralInRange<size_t>(0, N - 1)];
    }

    // One character: the bytes 0x00 and 0x01, the edges of each UTF-8 width, or any scalar.
    void append_char(std::string& out) {
        static constexpr std::array<char32_t, 14> kEdges = {
            0x00,   0x01,   0x02,   0x7F,   0x80,    0x7FF,    0x800,
            0xD7FF, 0xE000, 0xFEFF, 0xFFFF, 0x10000, 0x10FFFF, 0xFF};
        char32_t c = 0;
        switch (in_.ConsumeIntegralInRange(0, 3)) {
            case 0:
                c = pick(kEdges);
                break;
            case 1:
                c = in_.ConsumeIntegralInRange<char32_t>(0x20, 0x7E);
                break;
            case 2:
                c = in_.ConsumeIntegralInRange<char32_t>(0, 0x1F);
                break;
            default:
                c = in_.ConsumeIntegralInRange<char32_t>(0, 0x10FFFF - 0x800);
                if (c >= 0xD800) c += 0x800;  // past the surrogates
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    std::string text() {
        std::string out;
        for (size_t n = count(6); n > 0; --n) append_char(out);
        return out;
    }

    int64_t integer() {
        using L = std::numeric_limits<int64_t>;
        static constexpr std::array<int64_t, 6> kEdges = {L::min(), L::min() + 1, -1, 0,
                                                          1,        L::max()};
        return in_.ConsumeBool() ? pick(kEdges) : in_.ConsumeIntegral<int64_t>();
    }

    // Extremes, the band of negatives whose key form opens with 0x01, or any bit pattern.
    double real() {
        using L = std::numeric_limits<double>;
        static const std::array<double, 16> kEdges = {0.0,
                                                      -0.0,
                                                      1.0,
                                                      L::infinity(),
                                                      -L::infinity(),
                                                      L::quiet_NaN(),
                                                      -L::quiet_NaN(),
                                                      L::max(),
                                                      L::lowest(),
                                                      L::denorm_min(),
                                                      -L::min(),
                                                      -1e301,
                                                      -0x1p993,
                                                      -std::nextafter(0x1p993, 0.0),
                                                      -0x1p1009,
                                                      -std::nextafter(0x1p1009, 0.0)};
        switch (in_.ConsumeIntegralInRange(0, 2)) {
            case 0:
                return pick(kEdges);
            case 1: {
                // Sign set, exponent 0x7E0..0x7EF: the refused band.
                uint64_t bits = 0xFE00000000000000 | (in_.ConsumeIntegral<uint64_t>() >> 8);
                return std::bit_cast<double>(bits);
            }
            default:
                return std::bit_cast<double>(in_.ConsumeIntegral<uint64_t>());
        }
    }

    sql::Decimal decimal() {
        using u128 = unsigned __int128;
        u128 mantissa = static_cast<u128>(in_.ConsumeIntegral<uint32_t>()) << 64 |
                        in_.ConsumeIntegral<uint64_t>();
        if (in_.ConsumeBool()) mantissa = (u128(1) << 96) - 1;
        uint32_t scale = in_.ConsumeIntegralInRange<uint32_t>(0, sql::Decimal::kMaxScale);
        return *sql::Decimal::from_parts(mantissa, scale, in_.ConsumeBool());
    }

    sql::Number number() {
        switch (in_.ConsumeIntegralInRange(0, 2)) {
            case 0:
                return sql::Number(integer());
            case 1:
                return sql::Number(real());
            default:
                return sql::Number(decimal());
        }
    }

    sql::Value datetime() {
        // Leap nanoseconds (10^9 and more) are kept where the type allows them.
        int64_t secs = in_.ConsumeIntegralInRange<int64_t>(sql::Datetime::min().timestamp(),
                                                           sql::Datetime::max().timestamp());
        if (in_.ConsumeBool()) secs = secs / 60 * 60 + 59;
        uint32_t nanos = in_.ConsumeIntegralInRange<uint32_t>(0, 1'999'999'999);
        if (in_.ConsumeBool()) nanos = nanos / 1'000'000 * 1'000'000;
        std::optional<sql::Datetime> dt = sql::Datetime::from_timestamp(secs, nanos);
        if (!dt) dt = sql::Datetime::from_timestamp(secs, nanos % 1'000'000'000);
        return dt ? sql::Value(*dt) : sql::Value(sql::Null{});
    }

    sql::Uuid uuid() {
        sql::Uuid u;
        std::vector<uint8_t> b = in_.ConsumeBytes<uint8_t>(16);
        std::copy(b.begin(), b.end(), u.bytes.begin());
        return u;
    }

    sql::Array array(int depth) {
        sql::Array a;
        for (size_t n = count(4); n > 0; --n) a.items.push_back(value(depth + 1));
        return a;
    }

    sql::Object object(int depth) {
        sql::Object o;
        for (size_t n = count(4); n > 0; --n) {
            std::string k = text();
            o.insert(std::move(k), value(depth + 1));
        }
        return o;
    }

    sql::Coord point() { return sql::Coord{real(), real()}; }

    sql::Line line() {
        sql::Line l;
        for (size_t n = count(4); n > 0; --n) l.coords.push_back(point());
        return l;
    }

    // Rings as they come, or closed as the constructor closes them.
    sql::Polygon polygon() {
        sql::Line exterior = line();
        std::vector<sql::Line> interiors;
        for (size_t n = count(2); n > 0; --n) interiors.push_back(line());
        if (in_.ConsumeBool()) return sql::Polygon(std::move(exterior), std::move(interiors));
        sql::Polygon p;
        p.exterior = std::move(exterior);
        p.interiors = std::move(interiors);
        return p;
    }

    sql::Geometry geometry(int depth) {
        switch (in_.ConsumeIntegralInRange(0, depth >= kMaxDepth ? 5 : 6)) {
            case 0:
                return sql::Geometry(point());
            case 1:
                return sql::Geometry(line());
            case 2:
                return sql::Geometry(polygon());
            case 3: {
                sql::MultiPoint m;
                for (size_t n = count(3); n > 0; --n) m.points.push_back(point());
                return sql::Geometry(std::move(m));
            }
            case 4: {
                sql::MultiLine m;
                for (size_t n = count(3); n > 0; --n) m.lines.push_back(line());
                return sql::Geometry(std::move(m));
            }
            case 5: {
                sql::MultiPolygon m;
                for (size_t n = count(2); n > 0; --n) m.polygons.push_back(polygon());
                return sql::Geometry(std::move(m));
            }
            default: {
                sql::Collection c;
                for (size_t n = count(3); n > 0; --n) c.geometries.push_back(geometry(depth + 1));
                return sql::Geometry(std::move(c));
            }
        }
    }

    template <typename T, typename Make>
    sql::Bound<T> bound(Make&& make) {
        switch (in_.ConsumeIntegralInRange(0, 2)) {
            case 0:
                return sql::Bound<T>::unbounded();
            case 1:
                return sql::Bound<T>::included(make());
            default:
                return sql::Bound<T>::excluded(make());
        }
    }

    sql::Id id(int depth) {
        const bool leaf = depth >= kMaxDepth || nodes_ > kMaxNodes;
        switch (in_.ConsumeIntegralInRange(0, leaf ? 2 : 6)) {
            case 0:
                return sql::Id::number(integer());
            case 1:
                return sql::Id::string(text());
            case 2:
                return sql::Id{uuid()};
            case 3:
                return sql::Id{array(depth)};
            case 4:
                return sql::Id{object(depth)};
            case 5:
                return sql::Id{static_cast<sql::Gen>(in_.ConsumeIntegralInRange(0, 2))};
            default: {
                auto one = [&] { return id(depth + 1); };
                sql::IdRange r{bound<sql::Id>(one), bound<sql::Id>(one)};
                return sql::Id{sql::Box<sql::IdRange>(std::move(r))};
            }
        }
    }

    sql::Value range(int depth) {
        auto one = [&] { return value(depth + 1); };
        return sql::Value(
            sql::Box<sql::Range>(sql::Range{bound<sql::Value>(one), bound<sql::Value>(one)}));
    }

    // The text-only variants: parameters, tables and record-id generators.
    sql::Value names() {
        switch (in_.ConsumeIntegralInRange(0, 3)) {
            case 0:
                return sql::Value(sql::Param{text()});
            case 1:
                return sql::Value(sql::Table{text()});
            case 2:
                return sql::Value(sql::Box<sql::Mock>(
                    sql::Mock{sql::Mock::Count{text(), in_.ConsumeIntegral<uint64_t>()}}));
            default:
                return sql::Value(sql::Box<sql::Mock>(sql::Mock{sql::Mock::Range{
                    text(), in_.ConsumeIntegral<uint64_t>(), in_.ConsumeIntegral<uint64_t>()}}));
        }
    }

    sql::Value regex() {
        static constexpr std::array<char, 12> kSyntax = {'a',  '.', '*', '(', ')', '|',
                                                         '\\', '[', ']', '^', '$', '?'};
        std::string source;
        for (size_t n = count(6); n > 0; --n) {
            if (in_.ConsumeBool())
                source += pick(kSyntax);
            else
                append_char(source);
        }
        engine::Result<sql::Regex> re = sql::make_regex(source);
        return re ? sql::Value(std::move(*re)) : sql::Value(sql::Null{});
    }

    // Arrays nested around a leaf, about as deep as the nesting limit.
    sql::Value chain() {
        size_t levels = in_.ConsumeIntegralInRange<size_t>(0, ord::kDepthLimit / 2 + 8);
        sql::Value v = value(kMaxDepth);
        for (; levels > 0; --levels) {
            // Moved in, not copied from an initialiser list: copying each level is quadratic.
            sql::Array a;
            a.items.push_back(std::move(v));
            v = sql::Value(std::move(a));
        }
        return v;
    }

    FuzzedDataProvider& in_;
    int nodes_ = 0;
};

// The writer refuses `v` with its own error, or the bytes read back whole as an equal value
// that writes them again.
template <typename T, typename Same>
void check_written(const T& v, Same&& same) {
    auto bytes = ord::to_bytes(v);
    if (!bytes.has_value()) {
        if (!ord::writer_error(bytes.error())) finding("a refusal that is not a writer error");
        return;
    }
    ord::decode::Deserializer d(*bytes);
    auto back = ord::decode::read<T>(d);
    if (!back.has_value()) finding("a written value does not read back");
    if (d.remaining() != 0) finding("a written value reads back short");
    auto again = ord::to_bytes(*back);
    if (!again.has_value() || *again != *bytes) finding("a written value reads back as another");
    if (!same(*back)) finding("a written value reads back unequal");
}

void check_generated(std::span<const uint8_t> input) {
    FuzzedDataProvider in(input.data(), input.size());
    Generator gen(in);
    const sql::Value v = gen.value();
    // A NaN is unequal to itself; its bits are still compared through the bytes.
    check_written(v, [&](const sql::Value& back) { return !v.eq(v) || back.eq(v); });

    // A record id through its storage key.
    const sql::Thing t = gen.thing();
    const key::thing::Thing k("ns", "db", t.tb, t.id);
    auto bytes = k.encode();
    if (!bytes.has_value()) {
        if (!ord::writer_error(bytes.error()))
            finding("a record-key refusal that is not a writer error");
        return;
    }
    auto back = key::thing::decode(*bytes);
    if (!back.has_value()) finding("a written record key does not read back");
    auto again = back->encode();
    if (!again.has_value() || *again != *bytes)
        finding("a written record key reads back as another");
    const sql::Value original(t.clone());
    const sql::Value read(sql::Thing{std::string(back->tb), back->id});
    if (original.eq(original) && !read.eq(original))
        finding("a written record key reads back unequal");
}

void check_parsed(std::span<const uint8_t> input) {
    auto q = engine::syn::parse(
        std::string_view(reinterpret_cast<const char*>(input.data()), input.size()));
    if (!q.has_value()) return;
    const sql::Value v(std::move(*q));
    check_written(v, [&](const sql::Value& back) { return !v.eq(v) || back.eq(v); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> input(data, size);
    check_key<key::thing::Thing>(input);
    check_key<key::graph::Graph>(input);
    check_key<key::ref::Ref>(input);
    check_key<key::change::Cf>(input);
    check_form<sql::Value>(input);
    check_form<sql::Id>(input);
    check_form<sql::Statement>(input);
    check_generated(input);
    check_parsed(input);
    return 0;
}
