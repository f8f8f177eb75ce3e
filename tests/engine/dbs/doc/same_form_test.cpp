// The form comparison that decides what a write stores and indexes: two values are the same form
// exactly when the record form and the index key form store them as the same bytes. Pairs of
// values of every kind are drawn so that each number, coordinate and zero is, side by side, one
// value in two forms of its own (1, 1f, 1dec, 1.00dec; 0.0 and -0.0; NaN and -NaN), bare and
// nested in arrays, objects, ranges, record ids and geometries; the stored forms are the oracle.
//
// QVR_SAME_FORM_SEEDS=N runs seeds 1..N (3 by default), QVR_SAME_FORM_SEED=S replays seed S;
// QVR_SAME_FORM_PAIRS=P draws P pairs per seed (2000).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/key/index/entry.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/geometry/geometry.hpp"
#include "engine/sql/number/decimal.hpp"
#include "engine/sql/value/same_form.hpp"
#include "tests/engine/dbs/dbs_test_util.hpp"

namespace same_form_test {
namespace {

using namespace engine;
using sql::Value;

struct Pair {
    Value a, b;
};

// Pairs of values whose every number each side draws in a form of its own.
class Twins {
  public:
    explicit Twins(uint64_t seed) : rng_(seed) {}

    Pair value(int depth) {
        // Now and then the two sides part in shape or kind, too.
        if (chance(3)) return {any(depth), any(depth)};
        switch (pick(depth > 0 ? 12 : 7)) {
            case 0:
                return same(leaf());
            case 1:
            case 2: {
                auto [x, y] = number();
                return {Value(x), Value(y)};
            }
            case 3:
            case 4:
                return geometry(depth);
            case 5:
                return thing(depth);
            case 6:
                return range(depth);
            case 7:
            case 8: {
                sql::Array x, y;
                for (int n = pick(4); n > 0; --n) {
                    Pair p = value(depth - 1);
                    x.items.push_back(std::move(p.a));
                    y.items.push_back(std::move(p.b));
                }
                return {Value(std::move(x)), Value(std::move(y))};
            }
            default: {
                sql::Object x, y;
                for (int n = pick(4); n > 0; --n) {
                    const std::string key(1, static_cast<char>('a' + pick(4)));
                    Pair p = value(depth - 1);
                    x.insert(key, std::move(p.a));
                    y.insert(key, std::move(p.b));
                }
                return {Value(std::move(x)), Value(std::move(y))};
            }
        }
    }

  private:
    int pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }
    bool chance(int percent) { return pick(100) < percent; }
    Value any(int depth) { return value(depth).a; }
    static Pair same(Value v) { return {v, v}; }

    Value leaf() {
        switch (pick(9)) {
            case 0:
                return Value();
            case 1:
                return Value(sql::Null{});
            case 2:
                return Value(pick(2) == 0);
            case 3: {
                static const char* const texts[] = {"", "a", "\U0001F600", "e\u0301", "1"};
                return Value(texts[pick(5)]);
            }
            case 4:
                return Value(sql::Duration::from_secs(static_cast<uint64_t>(pick(3))));
            case 5:
                return Value(
                    *sql::Datetime::from_timestamp(pick(3) - 1, static_cast<uint32_t>(pick(2))));
            case 6: {
                sql::Uuid u;
                u.bytes[15] = static_cast<uint8_t>(pick(3));
                return Value(u);
            }
            case 7:
                return Value(sql::Bytes{std::vector<uint8_t>(static_cast<size_t>(pick(3)), 7)});
            default:
                return Value(sql::Geometry(sql::Point{1.0, 2.0}));
        }
    }

    static sql::Number decimal(int64_t whole, uint32_t scale, bool negative) {
        sql::Decimal::u128 m = static_cast<sql::Decimal::u128>(whole < 0 ? -whole : whole);
        for (uint32_t i = 0; i < scale; ++i) m *= 10;
        return sql::Number(*sql::Decimal::from_parts(m, scale, negative || whole < 0));
    }

    static double nan(bool negative, uint64_t payload) {
        const uint64_t bits = 0x7FF8000000000000ull | payload | (negative ? 1ull << 63 : 0);
        return std::bit_cast<double>(bits);
    }

    // One form of a value of class `c`.
    sql::Number form(int c) {
        switch (c) {
            case 0: {
                // Zero: an Int, a Float or a Decimal of either sign, of any scale.
                switch (pick(3)) {
                    case 0:
                        return sql::Number(int64_t{0});
                    case 1:
                        return sql::Number(pick(2) ? -0.0 : 0.0);
                    default:
                        return decimal(0, static_cast<uint32_t>(pick(3)), pick(2) == 0);
                }
            }
            case 1:
            case 2: {
                const int64_t v = c == 1 ? 1 : -2;
                switch (pick(3)) {
                    case 0:
                        return sql::Number(v);
                    case 1:
                        return sql::Number(static_cast<double>(v));
                    default:
                        return decimal(v, static_cast<uint32_t>(pick(3)), false);
                }
            }
            case 3:
                // A half: a Float or a Decimal of scale 1 or 2.
                if (pick(2)) return sql::Number(0.5);
                return sql::Number(pick(2) ? *sql::Decimal::from_parts(5, 1, false)
                                           : *sql::Decimal::from_parts(50, 2, false));
            case 4:
                return sql::Number(nan(pick(2) == 0, pick(4) == 0 ? 1 : 0));
            default:
                return sql::Number(pick(2) ? std::numeric_limits<double>::infinity()
                                           : -std::numeric_limits<double>::infinity());
        }
    }
    std::pair<sql::Number, sql::Number> number() {
        const int c = pick(6);
        return {form(c), form(c)};
    }

    double coordinate_form(int c) {
        switch (c) {
            case 0:
                return pick(2) ? -0.0 : 0.0;
            case 1:
                return nan(pick(2) == 0, 0);
            default:
                return static_cast<double>(c) / 2;
        }
    }
    std::pair<sql::Coord, sql::Coord> coord() {
        const int cx = pick(4), cy = pick(4);
        return {{coordinate_form(cx), coordinate_form(cy)},
                {coordinate_form(cx), coordinate_form(cy)}};
    }
    std::pair<sql::Line, sql::Line> line() {
        sql::Line x, y;
        for (int n = 1 + pick(3); n > 0; --n) {
            auto [p, q] = coord();
            x.coords.push_back(p);
            y.coords.push_back(q);
        }
        return {x, y};
    }
    std::pair<sql::Polygon, sql::Polygon> polygon() {
        auto [x, y] = line();
        sql::Polygon px, py;
        px.exterior = x;
        py.exterior = y;
        if (pick(2)) {
            auto [ix, iy] = line();
            px.interiors.push_back(ix);
            py.interiors.push_back(iy);
        }
        return {px, py};
    }
    std::pair<sql::Geometry, sql::Geometry> shape(int depth) {
        switch (pick(depth > 0 ? 7 : 6)) {
            case 0: {
                auto [p, q] = coord();
                return {sql::Geometry(p), sql::Geometry(q)};
            }
            case 1: {
                auto [x, y] = line();
                return {sql::Geometry(x), sql::Geometry(y)};
            }
            case 2: {
                auto [x, y] = polygon();
                return {sql::Geometry(x), sql::Geometry(y)};
            }
            case 3: {
                auto [x, y] = line();
                return {sql::Geometry(sql::MultiPoint{x.coords}),
                        sql::Geometry(sql::MultiPoint{y.coords})};
            }
            case 4: {
                sql::MultiLine x, y;
                for (int n = 1 + pick(2); n > 0; --n) {
                    auto [p, q] = line();
                    x.lines.push_back(p);
                    y.lines.push_back(q);
                }
                return {sql::Geometry(x), sql::Geometry(y)};
            }
            case 5: {
                sql::MultiPolygon x, y;
                for (int n = 1 + pick(2); n > 0; --n) {
                    auto [p, q] = polygon();
                    x.polygons.push_back(p);
                    y.polygons.push_back(q);
                }
                return {sql::Geometry(x), sql::Geometry(y)};
            }
            default: {
                sql::Collection x, y;
                for (int n = pick(3); n > 0; --n) {
                    auto [p, q] = shape(depth - 1);
                    x.geometries.push_back(p);
                    y.geometries.push_back(q);
                }
                return {sql::Geometry(x), sql::Geometry(y)};
            }
        }
    }
    Pair geometry(int depth) {
        auto [x, y] = shape(depth);
        return {Value(std::move(x)), Value(std::move(y))};
    }

    std::pair<sql::Id, sql::Id> id(int depth) {
        switch (pick(depth > 0 ? 6 : 3)) {
            case 0: {
                const sql::Id i = sql::Id::number(pick(3));
                return {i, i};
            }
            case 1: {
                const sql::Id i = sql::Id::string(pick(2) ? "k" : "\U0001F600");
                return {i, i};
            }
            case 2: {
                sql::Uuid u;
                u.bytes[0] = static_cast<uint8_t>(pick(2));
                return {sql::Id{u}, sql::Id{u}};
            }
            case 3:
            case 4: {
                Pair p = value(depth - 1);
                auto* x = p.a.array();
                auto* y = p.b.array();
                if (x && y) return {sql::Id{*x}, sql::Id{*y}};
                auto* ox = p.a.object();
                auto* oy = p.b.object();
                if (ox && oy) return {sql::Id{*ox}, sql::Id{*oy}};
                sql::Array ax, ay;
                ax.items.push_back(std::move(p.a));
                ay.items.push_back(std::move(p.b));
                return {sql::Id{std::move(ax)}, sql::Id{std::move(ay)}};
            }
            default: {
                auto bound = [&](sql::Bound<sql::Id>& x, sql::Bound<sql::Id>& y) {
                    const int k = pick(3);
                    if (k == 0) return;
                    auto [p, q] = id(depth - 1);
                    x = k == 1 ? sql::Bound<sql::Id>::included(p)
                               : sql::Bound<sql::Id>::excluded(p);
                    y = k == 1 ? sql::Bound<sql::Id>::included(q)
                               : sql::Bound<sql::Id>::excluded(q);
                };
                sql::IdRange x, y;
                bound(x.beg, y.beg);
                bound(x.end, y.end);
                return {sql::Id{sql::Box<sql::IdRange>(std::move(x))},
                        sql::Id{sql::Box<sql::IdRange>(std::move(y))}};
            }
        }
    }
    Pair thing(int depth) {
        auto [x, y] = id(depth);
        return {Value(sql::Thing{"r", std::move(x)}), Value(sql::Thing{"r", std::move(y)})};
    }

    Pair range(int depth) {
        auto bound = [&](sql::Bound<Value>& x, sql::Bound<Value>& y) {
            const int k = pick(3);
            if (k == 0) return;
            Pair p = value(depth > 0 ? depth - 1 : 0);
            x = k == 1 ? sql::Bound<Value>::included(std::move(p.a))
                       : sql::Bound<Value>::excluded(std::move(p.a));
            y = k == 1 ? sql::Bound<Value>::included(std::move(p.b))
                       : sql::Bound<Value>::excluded(std::move(p.b));
        };
        sql::Range x, y;
        bound(x.beg, y.beg);
        bound(x.end, y.end);
        return {Value(sql::Box<sql::Range>(std::move(x))),
                Value(sql::Box<sql::Range>(std::move(y)))};
    }

    std::mt19937_64 rng_;
};

std::vector<uint64_t> seeds() {
    if (const char* one = std::getenv("QVR_SAME_FORM_SEED"))
        return {std::strtoull(one, nullptr, 10)};
    uint64_t n = 3;
    if (const char* s = std::getenv("QVR_SAME_FORM_SEEDS")) n = std::strtoull(s, nullptr, 10);
    std::vector<uint64_t> out;
    for (uint64_t i = 1; i <= n; ++i) out.push_back(i);
    return out;
}

std::string hex(const std::vector<uint8_t>& b) {
    std::string out;
    for (uint8_t c : b) out += fmt::format("{:02x}", c);
    return out;
}

TEST(SameForm, AgreesWithTheRecordAndKeyForms) {
    int pairs = 2000;
    if (const char* p = std::getenv("QVR_SAME_FORM_PAIRS")) pairs = std::atoi(p);
    for (const uint64_t seed : seeds()) {
        SCOPED_TRACE(fmt::format("seed {} (QVR_SAME_FORM_SEED={} replays it)", seed, seed));
        Twins gen(seed);
        int found = 0;
        for (int i = 0; i < pairs && found < 10; ++i) {
            const Pair p = gen.value(3);
            const auto record_a = revision::to_bytes(p.a);
            const auto record_b = revision::to_bytes(p.b);
            ASSERT_TRUE(record_a.has_value() && record_b.has_value()) << p.a.to_string();
            const auto key_a =
                key::index::Index::encode("n", "d", "t", "i", std::span(&p.a, 1), nullptr);
            const auto key_b =
                key::index::Index::encode("n", "d", "t", "i", std::span(&p.b, 1), nullptr);
            ASSERT_TRUE(key_a.has_value() && key_b.has_value()) << p.a.to_string();
            const bool same = sql::same_form(p.a, p.b);
            const bool same_record = *record_a == *record_b;
            const bool same_key = *key_a == *key_b;
            if (same != same_record || same != same_key) {
                ++found;
                ADD_FAILURE() << fmt::format(
                    "seed {} pair {}: same_form {}, same record bytes {}, same key bytes {}\n  "
                    "{}\n  "
                    "{}\n  record {}\n         {}",
                    seed, i, same, same_record, same_key, p.a.to_string(), p.b.to_string(),
                    hex(*record_a), hex(*record_b));
            }
            // A value is its own form.
            EXPECT_TRUE(sql::same_form(p.a, p.a)) << p.a.to_string();
        }
    }
}

// Equal values in other forms, at each place a number or a coordinate can stand.
TEST(SameForm, EqualValuesInOtherFormsDiffer) {
    const char* const pairs[][2] = {
        {"1", "1f"},
        {"1dec", "1.0dec"},
        {"0f", "-0f"},
        {"22dec..24f", "22f..24f"},
        {"1dec..", "1f.."},
        {"..=0f", "..=-0f"},
        {"(0.0, 1.0)", "(-0.0, 1.0)"},
        {"{ type: 'LineString', coordinates: [[0.0, 0.0], [1.0, 1.0]] }",
         "{ type: 'LineString', coordinates: [[0.0, -0.0], [1.0, 1.0]] }"},
        {"[{ x: 1..2 }]", "[{ x: 1..2f }]"},
        {"r:[1dec]", "r:[1f]"},
        {"r:[1dec]..", "r:[1f].."},
        {"r:[(0.0, 1.0)]", "r:[(-0.0, 1.0)]"},
        {"r:{ x: 1..2 }", "r:{ x: 1..2dec }"},
    };
    for (const auto& [a, b] : pairs) {
        const Value x = dbs_test::parse_value(a);
        const Value y = dbs_test::parse_value(b);
        EXPECT_TRUE(x.eq(y)) << a << " = " << b;
        EXPECT_FALSE(sql::same_form(x, y)) << a << " and " << b;
        EXPECT_TRUE(sql::same_form(x, dbs_test::parse_value(a))) << a;
    }
}

}  // namespace
}  // namespace same_form_test
