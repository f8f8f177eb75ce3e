// A value's text reads back as the same form, not only as an equal value: both zeros and both
// NaNs, in numbers and in coordinates, and objects of a geometry's shape, also inside record ids
// and ranges. The texts are read back as a query reads them (parsed, then computed) and compared
// form for form.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/options.hpp"
#include "engine/sql/eval/compute.hpp"
#include "engine/sql/geometry/geometry.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/syn/parser/entry.hpp"
#include "engine/syn/parser/register_hooks.hpp"

namespace engine::syn {
namespace {

using sql::Value;

// Builds values, renders each one, parses and computes the text again, and compares the two values
// through strings that spell their exact form. The strings are needed because doubles compare too
// loosely and too strictly at once: -0.0 equals 0.0, while a NaN never equals itself. form() is
// the entry to that spelling and recurses through arrays, objects, geometries, record keys and
// range bounds. The builders below it assemble the inputs, and read_back() runs the reading half.
// The second test stops after the parse, to show which signed texts are already literals there.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- A spelling of the exact form: kinds of numbers, the bits of floats, geometry kinds ----

std::string form(const Value& v);

std::string float_form(double d) {
    return ::fmt::format("f{:016x}", std::bit_cast<uint64_t>(d));
}

// The output starts with the kind's number, so two geometries holding equal coordinates still
// differ when one is a line and the other a multi-point. A collection calls this function again
// for each member, so nested kinds are spelled too.
std::string geometry_form(const sql::Geometry& g) {
    const auto coords = [](const std::vector<sql::Coord>& cs) {
        std::string out = "[";
        for (const sql::Coord& c : cs) out += float_form(c.x) + "," + float_form(c.y) + ";";
        return out + "]";
    };
    // The exterior ring comes first and each interior ring follows in its own brackets, so moving
    // a ring from one role to the other changes the spelling.
    const auto polygon = [&](const sql::Polygon& p) {
        std::string out = coords(p.exterior.coords);
        for (const sql::Line& r : p.interiors) out += coords(r.coords);
        return out;
    };
    std::string out = ::fmt::format("g{}(", static_cast<int>(g.kind()));
    // A point goes through the same list spelling with a single element: (1, 0) becomes
    // [f3ff0000000000000,f0000000000000000;] after its kind.
    if (const auto* p = g.get_if<sql::Point>()) out += coords({*p});
    if (const auto* l = g.get_if<sql::Line>()) out += coords(l->coords);
    if (const auto* p = g.get_if<sql::Polygon>()) out += polygon(*p);
    if (const auto* m = g.get_if<sql::MultiPoint>()) out += coords(m->points);
    // Each line keeps its own brackets, so an empty line still shows as [] instead of vanishing
    // from the spelling.
    if (const auto* m = g.get_if<sql::MultiLine>())
        for (const sql::Line& l : m->lines) out += coords(l.coords);
    // The braces mark where a polygon ends. Without them two polygons of one ring each would spell
    // the same as one polygon with a hole.
    if (const auto* m = g.get_if<sql::MultiPolygon>())
        for (const sql::Polygon& p : m->polygons) out += "{" + polygon(p) + "}";
    if (const auto* c = g.get_if<sql::Collection>())
        for (const sql::Geometry& m : c->geometries) out += geometry_form(m);
    return out + ")";
}

// Array and object keys are wrapped as values and go through form(), so a -0.0 or a signed NaN
// inside a key is compared by its bits. Other keys are compared by their rendered text alone.
std::string id_form(const sql::Id& id) {
    if (const auto* a = std::get_if<sql::Array>(&id.v)) return form(Value(*a));
    if (const auto* o = std::get_if<sql::Object>(&id.v)) return form(Value(*o));
    return "id:" + sql::to_text(id);
}

// Gives u for an open end, otherwise i or e for included or excluded, followed by what the
// callable returns for the bound's value. The unbounded case must return first, because the last
// line dereferences the value.
template <typename T, typename F>
std::string bound_form(const sql::Bound<T>& b, F&& of) {
    if (b.is_unbounded()) return "u";
    return (b.kind == sql::Bound<T>::Kind::Included ? "i" : "e") + of(*b.value);
}

std::string form(const Value& v) {
    // Integer, float and decimal get different prefixes, so a number that changes kind on the way
    // is caught: the integer 1 is i1, while the float 1.0 is f3ff0000000000000.
    if (const auto* n = v.number()) {
        if (n->is_int()) return ::fmt::format("i{}", n->int_value());
        if (n->is_float()) return float_form(n->float_value());
        return "d" + n->to_string();
    }
    if (const auto* a = v.array()) {
        std::string out = "[";
        for (const Value& x : a->items) out += form(x) + ",";
        return out + "]";
    }
    // An object gets braces here and a geometry a g prefix below, so an object of a point's shape
    // that reads back as a point fails the comparison.
    if (const auto* o = v.object()) {
        std::string out = "{";
        for (const auto& [k, x] : o->entries) out += k + ":" + form(x) + ",";
        return out + "}";
    }
    if (const auto* g = v.get_if<sql::Box<sql::Geometry>>()) return geometry_form(**g);
    if (const auto* t = v.thing()) return "t(" + t->tb + ":" + id_form(t->id) + ")";
    if (const auto* r = v.get_if<sql::Box<sql::Range>>())
        return "r(" + bound_form((*r)->beg, form) + ".." + bound_form((*r)->end, form) + ")";
    // What is left, such as strings and unevaluated expressions, is told apart by the variant's
    // index together with the text, so two kinds that print alike still differ.
    return ::fmt::format("v{}:{}", v.variant().index(), v.to_string());
}

// ---- Building the values ----

Value point(double x, double y) {
    return Value(sql::Geometry(sql::Point{x, y}));
}

Value array(std::vector<Value> items) {
    sql::Array a;
    a.items = std::move(items);
    return Value(std::move(a));
}

// The loop binds the pairs by non-const reference so that each value can be moved out of the
// by-value parameter.
Value object(std::vector<std::pair<std::string, Value>> entries) {
    sql::Object o;
    for (auto& [k, v] : entries) o.insert(k, std::move(v));
    return Value(std::move(o));
}

// Makes a plain object that only looks like a geometry; point() makes the real one. The type is
// wrapped in a string_view because comparing two char pointers with == would compare addresses,
// not letters.
Value shaped(const char* type, Value coordinates) {
    return object({{"type", Value(type)},
                   {std::string_view(type) == "GeometryCollection" ? "geometries" : "coordinates",
                    std::move(coordinates)}});
}

Value thing(sql::Id id) {
    return Value(sql::Thing{"t", std::move(id)});
}

// Returns a key rather than a value, to be handed to thing(). Its items stay real values, so a
// point or a NaN can sit inside a record id.
sql::Id array_key(std::vector<Value> items) {
    sql::Array a;
    a.items = std::move(items);
    return sql::Id{std::move(a)};
}

Value range(sql::Bound<Value> beg, sql::Bound<Value> end) {
    return Value::from_range(sql::Range{std::move(beg), std::move(end)});
}

using B = sql::Bound<Value>;

// The value its text reads back as, when a query reads it.
Result<Value> read_back(std::string_view text) {
    // A parse error returns to the caller here. The compute step below is what turns a rendered
    // "<string> 'Point'" back into a plain string, after the cast has kept the parser from reading
    // the object as a geometry.
    Value parsed = QVR_TRY(value(text));
    sql::Context ctx;
    sql::Options opt;
    return parsed.compute(ctx, opt, nullptr);
}

TEST(RoundTripForm, EveryFormReadsBackAsItself) {
    // Runs before the first read_back(). The test below, which only parses, does without it.
    register_hooks();
    struct Case {
        const char* name;
        Value v;
        // The text; empty where only the reading back matters.
        std::string_view text;
    };
    // Expected texts show how each form survives. An infinity is written as 1e309, which overflows
    // back to infinity, and 1e19 lies past the largest 64-bit integer, about 9.22e18, so it keeps
    // a ".0". A point with a NaN takes the object form, and a plain object of a geometry's shape
    // gets a cast on its type.
    const std::vector<Case> cases = {
        {"the NaN", Value(kNaN), "NaN"},
        {"the NaN with the sign bit", Value(-kNaN), "-NaN"},
        {"negative zero", Value(-0.0), "-0f"},
        {"both NaNs and both zeros in an array", array({Value(-kNaN), Value(kNaN), Value(-0.0)}),
         "[-NaN, NaN, -0f]"},
        {"a point's x at negative zero", point(-0.0, 1), "(-0, 1)"},
        {"a point's y at negative zero", point(1, -0.0), "(1, -0)"},
        {"a point of both negative zeros", point(-0.0, -0.0), "(-0, -0)"},
        {"a point with a NaN and a negative zero", point(kNaN, -0.0),
         "{ type: 'Point', coordinates: [NaN, -0.0] }"},
        {"a point with the NaN of the sign bit", point(-kNaN, 1),
         "{ type: 'Point', coordinates: [-NaN, 1] }"},
        {"a point with infinities and long whole numbers", point(-kInf, 1e19),
         "(-1e309, 10000000000000000000.0)"},
        {"a line's negative zeros and NaNs",
         Value(sql::Geometry(sql::Line{{{-0.0, -0.0}, {-kNaN, kNaN}, {kInf, 0}}})),
         "{ type: 'LineString', coordinates: [[-0.0, -0.0], [-NaN, NaN], [1e309, 0]] }"},
        {"a polygon's rings",
         Value(sql::Geometry(sql::Polygon(sql::Line{{{-0.0, 0}, {1, -0.0}, {1, 1}}},
                                          {sql::Line{{{-kNaN, 0}, {0, 0}}}}))),
         ""},
        {"a multi-polygon and a multi-line",
         array({Value(sql::Geometry(sql::MultiPolygon{{sql::Polygon(sql::Line{{{-0.0, 1}}})}})),
                Value(sql::Geometry(sql::MultiLine{{sql::Line{{{1, -0.0}}}, sql::Line{}}}))}),
         ""},
        {"a collection of points",
         Value(sql::Geometry(sql::Collection{
             {sql::Geometry(sql::Point{-0.0, 1}), sql::Geometry(sql::Point{kNaN, -0.0})}})),
         "{ type: 'GeometryCollection', geometries: [(-0, 1), "
         "{ type: 'Point', coordinates: [NaN, -0.0] }] }"},
        {"an object of a point's shape", shaped("Point", array({Value(1.0), Value(2.0)})),
         "{ coordinates: [1f, 2f], type: <string> 'Point' }"},
        {"of a point's shape with integers", shaped("Point", array({Value(1), Value(-0.0)})),
         "{ coordinates: [1, -0f], type: <string> 'Point' }"},
        {"of a polygon's shape with an open ring",
         shaped("Polygon", array({array({array({Value(0), Value(0)}), array({Value(1), Value(0)}),
                                         array({Value(1), Value(1)})})})),
         "{ coordinates: [[[0, 0], [1, 0], [1, 1]]], type: <string> 'Polygon' }"},
        {"of an empty line's shape", shaped("LineString", array({})),
         "{ coordinates: [], type: <string> 'LineString' }"},
        {"of a collection's shape", shaped("GeometryCollection", array({point(1, 2)})),
         "{ geometries: [(1, 2)], type: <string> 'GeometryCollection' }"},
        {"inside an object", object({{"at", shaped("MultiPoint", array({}))}}),
         "{ at: { coordinates: [], type: <string> 'MultiPoint' } }"},
        // Objects that miss the shape read back as objects already: their texts stay.
        {"a coordinate too many", shaped("Point", array({Value(1), Value(2), Value(3)})),
         "{ coordinates: [1, 2, 3], type: 'Point' }"},
        {"an entry besides",
         object({{"type", Value("Point")},
                 {"coordinates", array({Value(1), Value(2)})},
                 {"id", Value(1)}}),
         "{ coordinates: [1, 2], id: 1, type: 'Point' }"},
        {"a type of no coordinates", shaped("GeometryCollection", array({Value(1)})),
         "{ geometries: [1], type: 'GeometryCollection' }"},
        {"record keys holding the forms",
         array({thing(array_key({point(-0.0, 1)})), thing(array_key({Value(-kNaN)})),
                thing(array_key({shaped("Point", array({Value(1), Value(2)}))}))}),
         "[t:[(-0, 1)], t:[-NaN], t:[{ coordinates: [1, 2], type: <string> 'Point' }]]"},
        // The object of a record key is read as an object whatever its shape.
        {"a record key of a point's shape",
         thing(sql::Id{*shaped("Point", array({Value(1), Value(2)})).object()}),
         "t:{ coordinates: [1, 2], type: 'Point' }"},
        {"inside a record key's object",
         thing(sql::Id{*object({{"k", shaped("Point", array({Value(1), Value(2)}))}}).object()}),
         "t:{ k: { coordinates: [1, 2], type: <string> 'Point' } }"},
        {"ranges of the forms",
         array({range(B::included(Value(-kNaN)), B::excluded(Value(kNaN))),
                range(B::excluded(point(-0.0, 1)), B::included(point(kNaN, 0))),
                range(B::included(shaped("Point", array({Value(1), Value(2)}))), B::unbounded()),
                range(B::unbounded(), B::included(Value(-kNaN)))}),
         "[-NaN..NaN, (-0, 1)>..={ type: 'Point', coordinates: [NaN, 0] }, "
         "{ coordinates: [1, 2], type: <string> 'Point' }.., ..=-NaN]"},
    };
    for (const Case& c : cases) {
        const std::string text = sql::to_text(c.v);
        // A mismatch here does not end the case, so the reading back is still checked on the text
        // actually rendered.
        if (!c.text.empty()) {
            EXPECT_EQ(text, c.text) << c.name;
        }
        const Result<Value> back = read_back(text);
        // Must be an assertion, since the next check dereferences the result. It ends the whole
        // test, so the cases after a failed reading are not run.
        ASSERT_TRUE(back) << c.name << ": " << text << ": " << back.error().message();
        EXPECT_EQ(form(*back), form(c.v))
            << c.name << ": " << text << " reads back as " << back->to_string();
        // Pretty text reads back the same.
        const Result<Value> pretty = read_back(sql::to_pretty_text(c.v));
        ASSERT_TRUE(pretty) << c.name << ": " << pretty.error().message();
        EXPECT_EQ(form(*pretty), form(c.v)) << c.name << ": pretty";
    }
}

// "-0" and "-NaN" are literals where a literal is read: a point's coordinates, and numbers in a
// geometry written as an object, which must all be literals for the object to be read as one.
TEST(RoundTripForm, SignedZerosAndNaNsAreLiterals) {
    // The text is the input here, and the value is what the parse alone must give.
    struct Case {
        const char* text;
        Value v;
    };
    const std::vector<Case> cases = {
        {"(-0, 1)", point(-0.0, 1)},
        {"(-0, -0)", point(-0.0, -0.0)},
        {"(+0, 0)", point(0.0, 0.0)},
        {"(-0.0, -0f)", point(-0.0, -0.0)},
        {"-NaN", Value(-kNaN)},
        {"- NaN", Value(-kNaN)},
        {"[-NaN, NaN]", array({Value(-kNaN), Value(kNaN)})},
        {"{ type: 'Point', coordinates: [-NaN, -0.0] }", point(-kNaN, -0.0)},
        {"{ coordinates: [[-NaN, 1]], type: 'MultiPoint' }",
         Value(sql::Geometry(sql::MultiPoint{{{-kNaN, 1}}}))},
    };
    for (const Case& c : cases) {
        // Parsed without being computed, on purpose: if "-NaN" were read as an operator on NaN,
        // computing could still give the right number and hide it. Uncomputed, an operator would
        // spell differently from the float in form().
        const Result<Value> parsed = value(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message();
        EXPECT_EQ(form(*parsed), form(c.v)) << c.text << " reads as " << parsed->to_string();
    }
    // A sign before a NaN with the sign bit is an operator, as before any negative literal.
    const Result<Value> twice = value("- -NaN");
    ASSERT_TRUE(twice);
    // The inner "-NaN" is one literal and the outer sign stays an operator, so the rendering keeps
    // both signs with the blank between them.
    EXPECT_EQ(sql::to_text(*twice), "- -NaN");
}

}  // namespace
}  // namespace engine::syn
