/*
 * Draws random pairs of database values for tests that need one value written in two ways. Both
 * sides are built in a single walk: a choice of shape, length, key or number class is drawn once
 * and applied to both, and only the final form of a number or coordinate is drawn per side. The
 * walk goes from values into geometries, record ids and ranges and back again, with a depth that
 * counts down. All draws come from one generator held by the object, so the order of calls decides
 * the outcome. Two free functions read the seeds and the pair count from environment variables.
 */
#pragma once
// Pairs of values of every kind, drawn so that each number, coordinate and zero is, side by side,
// one value in two forms of its own (1, 1f, 1dec, 1.00dec; 0.0 and -0.0; NaN and -NaN), bare and
// nested in arrays, objects, ranges, record ids and geometries; now and then the sides part in
// shape or kind, or hold numbers that are near but may differ (0.1f and 0.1dec, 2^53 + 1 and
// 2^53 as a float, 1e28 as a float and the decimal of its exact value). The same seed gives the
// same pairs.

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/sql/geometry/geometry.hpp"
#include "engine/sql/number/decimal.hpp"
#include "engine/sql/value/value.hpp"

namespace form_twins {

using engine::sql::Value;
namespace sql = engine::sql;

struct Pair {
    Value a, b;
};

// Pairs of values whose every number each side draws in a form of its own.
class Twins {
  public:
    explicit Twins(uint64_t seed) : rng_(seed) {}

    // The case numbers act as weights. With depth left there are 12 outcomes, of which arrays take
    // two and objects three; at depth 0 only the first 7 remain, which shuts out arrays and
    // objects.
    Pair value(int depth) {
        // Now and then the two sides part in shape or kind, too.
        if (chance(3)) return {any(depth), any(depth)};
        switch (pick(depth > 0 ? 12 : 7)) {
            case 0:
                return same(leaf());
            case 1:
            case 2: {
                // Both numbers come from one class, for example 1 on one side and 1.00 as a
                // decimal on the other.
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
                // The length, 0 to 3, is drawn once, so both arrays grow in step and element i of
                // one is the twin of element i of the other.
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
                    // A key is one letter from a to d and may come up twice in one object. Both
                    // sides insert the same keys in the same order, so a repeat affects them
                    // alike.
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
    // `n` has to be positive, since a remainder by zero is undefined. The result lies in 0 to n -
    // 1, and each call moves the generator on by one step.
    int pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }
    bool chance(int percent) { return pick(100) < percent; }
    // Draws a full pair and drops its second half, which still uses up the random numbers spent on
    // it.
    Value any(int depth) { return value(depth).a; }
    // For kinds that have no second form here: both sides are copies of one value.
    static Pair same(Value v) { return {v, v}; }

    // The ranges are kept tiny so that separate draws often meet in equal or neighbouring values.
    Value leaf() {
        switch (pick(9)) {
            case 0:
                return Value();
            case 1:
                return Value(sql::Null{});
            case 2:
                return Value(pick(2) == 0);
            case 3: {
                // Holds the empty text, a character outside the basic plane (four bytes in UTF-8),
                // an `e` followed by a combining accent, and a digit that is text and not a
                // number.
                static const char* const texts[] = {"", "a", "\U0001F600", "e\u0301", "1"};
                return Value(texts[pick(5)]);
            }
            case 4:
                return Value(sql::Duration::from_secs(static_cast<uint64_t>(pick(3))));
            case 5:
                // The first argument is -1, 0 or 1, so times on both sides of the epoch occur.
                return Value(
                    *sql::Datetime::from_timestamp(pick(3) - 1, static_cast<uint32_t>(pick(2))));
            case 6: {
                sql::Uuid u;
                u.bytes[15] = static_cast<uint8_t>(pick(3));
                return Value(u);
            }
            case 7:
                // The parentheses make this a count and a fill: 0, 1 or 2 bytes, each of value 7.
                return Value(sql::Bytes{std::vector<uint8_t>(static_cast<size_t>(pick(3)), 7)});
            default:
                return Value(sql::Geometry(sql::Point{1.0, 2.0}));
        }
    }

    // Scales the magnitude up so that the value stays the same while the scale grows: whole 1 with
    // scale 2 gives 100 at scale 2, which is 1.00, and whole -2 with scale 1 gives 20 at scale 1
    // with the sign set. The callers pass only 0, 1 and -2 with scales up to 2. `negative` matters
    // for zero, whose sign `whole` cannot carry.
    static sql::Number decimal(int64_t whole, uint32_t scale, bool negative) {
        sql::Decimal::u128 m = static_cast<sql::Decimal::u128>(whole < 0 ? -whole : whole);
        for (uint32_t i = 0; i < scale; ++i) m *= 10;
        return sql::Number(*sql::Decimal::from_parts(m, scale, negative || whole < 0));
    }

    static double nan(bool negative, uint64_t payload) {
        // The base pattern is a quiet NaN: all exponent bits and the top fraction bit are set. The
        // payload goes into the low bits and the sign into bit 63, so payload 1 without the sign
        // gives 0x7FF8000000000001. bit_cast keeps these bits exactly.
        const uint64_t bits = 0x7FF8000000000000ull | payload | (negative ? 1ull << 63 : 0);
        return std::bit_cast<double>(bits);
    }

    // One form of a value of class `c`.
    sql::Number form(int c) {
        // Classes 0 to 5 are handled here and higher ones go on to near() as row c - 6, so class 9
        // is row 3.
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
                // Both values are small integers, which Int, Float and Decimal all hold exactly,
                // so the three forms are equal in value.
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
                // 5 at scale 1 and 50 at scale 2 are both one half, a value that a Float also
                // holds exactly.
                return sql::Number(pick(2) ? *sql::Decimal::from_parts(5, 1, false)
                                           : *sql::Decimal::from_parts(50, 2, false));
            case 4:
                return sql::Number(nan(pick(2) == 0, pick(4) == 0 ? 1 : 0));
            case 5:
                return sql::Number(pick(2) ? std::numeric_limits<double>::infinity()
                                           : -std::numeric_limits<double>::infinity());
            default:
                return near(c - 6);
        }
    }
    // Numbers near one another, some of them equal: where the types part.
    static constexpr int kNearRows = 8;
    sql::Number near(int row) {
        // Dereferences the parse result, so each text has to be a valid Decimal. A row builds its
        // whole array before one entry is picked, so all of its texts are parsed whichever entry
        // is returned.
        const auto dec = [](const char* text) { return sql::Number(*sql::Decimal::parse(text)); };
        // The number of rows has to agree with kNearRows, and each pick() with the length of its
        // array. Raising the constant without adding a case would only send the extra rows to the
        // default one.
        switch (row) {
            case 0: {
                // 0.1 has no Float; 0.5 has one.
                const sql::Number xs[] = {sql::Number(0.1), dec("0.1"), dec("0.10"),
                                          sql::Number(0.5), dec("0.50")};
                return xs[pick(5)];
            }
            case 1: {
                // Above 2^53 neighbouring doubles are 2 apart, so 9007199254740993 has no Float
                // and rounds to 9007199254740992. A comparison that first turned the Int into a
                // double would call the two equal.
                const sql::Number xs[] = {sql::Number(int64_t{9007199254740993}),
                                          sql::Number(9007199254740992.0),
                                          sql::Number(int64_t{9007199254740992}),
                                          dec("9007199254740993"), dec("9007199254740992.0")};
                return xs[pick(5)];
            }
            case 2: {
                // 1e28 as a Float is 9999999999999999583119736832 exactly.
                const sql::Number xs[] = {sql::Number(1e28), dec("10000000000000000000000000000"),
                                          dec("9999999999999999583119736832"),
                                          dec("9999999999999999583119736832.0")};
                return xs[pick(4)];
            }
            case 3: {
                // 2^63 is past the Ints, within the Decimals.
                const sql::Number xs[] = {sql::Number(0x1p63),
                                          sql::Number(std::numeric_limits<int64_t>::max()),
                                          dec("9223372036854775808"), dec("9223372036854775807")};
                return xs[pick(4)];
            }
            case 4: {
                // -2^63 is exactly the smallest Int, so here, unlike in the row above, all three
                // entries are the same value.
                const sql::Number xs[] = {sql::Number(-0x1p63),
                                          sql::Number(std::numeric_limits<int64_t>::min()),
                                          dec("-9223372036854775808.000")};
                return xs[pick(3)];
            }
            case 5: {
                // 2^-20 has a Decimal of scale 20, 2^-30 none (scale 30), 5e-324 none.
                const sql::Number xs[] = {sql::Number(0x1p-20), dec("0.00000095367431640625"),
                                          sql::Number(0x1p-30), sql::Number(5e-324),
                                          dec("0.0000000000000000000000000001")};
                return xs[pick(5)];
            }
            case 6: {
                // 2^95 has a Decimal, 2^96 and the largest Decimal's Float do not equal one.
                const sql::Number xs[] = {sql::Number(0x1p95), dec("39614081257132168796771975168"),
                                          sql::Number(0x1p96), sql::Number(sql::Decimal::max()),
                                          sql::Number(1.7976931348623157e308)};
                return xs[pick(5)];
            }
            default: {
                // -1.5 and -1.25 are both exact in binary. Two draws from this row may be one
                // value in two forms or two different values.
                const sql::Number xs[] = {sql::Number(-1.5), dec("-1.5"), dec("-1.50"),
                                          sql::Number(-1.25), dec("-1.25")};
                return xs[pick(5)];
            }
        }
    }
    std::pair<sql::Number, sql::Number> number() {
        // The class is drawn once and the form twice. Drawing the class per side would lose the
        // link between the two numbers.
        const int c = pick(6 + kNearRows);
        return {form(c), form(c)};
    }

    // Coordinates are plain doubles, so only zero and NaN have a second form, by their sign.
    // Classes 2 and 3 give 1.0 and 1.5 on both sides.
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
        // One class per axis, shared by both points: cx = 0 and cy = 2 can give (0.0, 1.0) beside
        // (-0.0, 1.0).
        const int cx = pick(4), cy = pick(4);
        return {{coordinate_form(cx), coordinate_form(cy)},
                {coordinate_form(cx), coordinate_form(cy)}};
    }
    std::pair<sql::Line, sql::Line> line() {
        sql::Line x, y;
        // One to three points, so a line is not empty.
        for (int n = 1 + pick(3); n > 0; --n) {
            auto [p, q] = coord();
            x.coords.push_back(p);
            y.coords.push_back(q);
        }
        return {x, y};
    }
    std::pair<sql::Polygon, sql::Polygon> polygon() {
        // The exterior is whatever line() draws; nothing here makes its last point repeat the
        // first.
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
        // A collection, the one shape that holds further shapes, is drawn only while depth is
        // left, which bounds the recursion.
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
                // Unlike the multi shapes above, a collection may be empty.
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
        // At depth 0 only number, string and UUID keys are drawn. These are the same on both
        // sides; differing forms enter a record id through an array, an object or a range.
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
                // Both sides must be arrays, or below both objects, to be used as keys directly.
                // The contents are copied, so `p` is still whole if neither test succeeds.
                if (x && y) return {sql::Id{*x}, sql::Id{*y}};
                auto* ox = p.a.object();
                auto* oy = p.b.object();
                if (ox && oy) return {sql::Id{*ox}, sql::Id{*oy}};
                // For other kinds, or sides that parted in shape, each value is wrapped in an
                // array of one: 1 and 1f become the keys [1] and [1f].
                sql::Array ax, ay;
                ax.items.push_back(std::move(p.a));
                ay.items.push_back(std::move(p.b));
                return {sql::Id{std::move(ax)}, sql::Id{std::move(ay)}};
            }
            default: {
                auto bound = [&](sql::Bound<sql::Id>& x, sql::Bound<sql::Id>& y) {
                    // 0 leaves the bound as constructed on both sides, 1 includes it and 2
                    // excludes it. One draw serves both, so the sides differ only in the ids they
                    // hold.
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
            // At depth 0 the bounds are again drawn at depth 0, so a range may hold a range there.
            // Chance, not the counter, ends that nesting.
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

    // Each draw advances this state, so adding or removing one pick() changes the later pairs of
    // every seed.
    std::mt19937_64 rng_;
};

// The seeds a run draws: `PREFIX_SEED` alone when set, else 1 .. `PREFIX_SEEDS` (3).
inline std::vector<uint64_t> seeds(const std::string& prefix) {
    // The single seed wins over the count, since this returns first. Text that is not a number
    // reads as 0, which gives the one seed 0. The braces make a vector of one element, not one of
    // that length.
    if (const char* one = std::getenv((prefix + "_SEED").c_str()))
        return {std::strtoull(one, nullptr, 10)};
    uint64_t n = 3;
    // A count of 0, or text that is not a number, gives an empty list, so a caller that loops over
    // it draws nothing.
    if (const char* s = std::getenv((prefix + "_SEEDS").c_str())) n = std::strtoull(s, nullptr, 10);
    std::vector<uint64_t> out;
    for (uint64_t i = 1; i <= n; ++i) out.push_back(i);
    return out;
}

// The pairs a seed draws: `PREFIX_PAIRS` when set, else 2000.
inline int pairs(const std::string& prefix) {
    const char* p = std::getenv((prefix + "_PAIRS").c_str());
    // atoi gives 0 for text that is not a number, so such a setting means no pairs and not the
    // default of 2000.
    return p ? std::atoi(p) : 2000;
}

}  // namespace form_twins
