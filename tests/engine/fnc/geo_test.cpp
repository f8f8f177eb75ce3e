#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "engine/sql/geometry/geometry_measures.hpp"
#include "tests/engine/fnc/fnc_test_util.hpp"

namespace engine::fnc::test {
namespace {

using sql::Coord;
using sql::Geometry;
using sql::Line;
using sql::Polygon;

constexpr double kEquatorialRadius = 6378137.0;
constexpr double kMeanRadius = 6371008.8;

// The float a call gives; NaN when it gives anything else.
double float_of(Env& env, std::string_view text) {
    Result<Value> v = env.eval(text);
    EXPECT_TRUE(v) << text << ": " << (v ? "" : v.error().message());
    const sql::Number* n = v ? v->number() : nullptr;
    EXPECT_TRUE(n && n->is_float()) << text << " gave " << (v ? v->to_string() : "");
    return n && n->is_float() ? n->float_value() : std::nan("");
}

// The exact spherical area of the cell between two parallels and two meridians, in degrees.
double cell_area(double lon0, double lat0, double lon1, double lat1) {
    const double rad = std::numbers::pi / 180.0;
    return kEquatorialRadius * kEquatorialRadius * (lon1 - lon0) * rad *
           (std::sin(lat1 * rad) - std::sin(lat0 * rad));
}

// A ring through the corners of a cell, counter-clockwise or clockwise, closed.
Line cell_ring(double x0, double y0, double x1, double y1, bool clockwise = false) {
    if (clockwise) return Line{{{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}}};
    return Line{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}};
}

void bind_shapes(Env& env) {
    env.ctx.add_value("square", Value(Geometry(Polygon(cell_ring(0, 0, 1, 1)))));
    env.ctx.add_value("line", Value(Geometry(Line{{{0, 0}, {1, 1}}})));
    env.ctx.add_value("pair", Value(Geometry(sql::MultiPoint{{{0, 0}, {2, 2}}})));
    env.ctx.add_value("empty", Value(Geometry(sql::Collection{})));
}

TEST(GeoDistance, HaversineOverPolesAndTheAntimeridian) {
    Env env;
    const double degree = kMeanRadius * std::numbers::pi / 180.0;
    struct Row {
        std::string_view text;
        double metres;
    };
    for (const Row& r : {
             Row{"geo::distance((0, 0), (0, 1))", 111195.0802335329},
             Row{"geo::distance((0, 0), (1, 0))", degree},
             // Across the antimeridian the short way round is one degree.
             Row{"geo::distance((179.5, 0), (-179.5, 0))", degree},
             // Pole to pole is half the circumference, whatever the longitudes.
             Row{"geo::distance((0, 90), (120, -90))", kMeanRadius * std::numbers::pi},
             // Every longitude meets at a pole.
             Row{"geo::distance((0, 90), (90, 90))", 0.0},
             Row{"geo::distance((13.4, 52.5), (13.4, 52.5))", 0.0},
         }) {
        EXPECT_NEAR(float_of(env, r.text), r.metres, 1e-6) << r.text;
    }
}

TEST(GeoBearing, InitialBearingWithinHalfTurns) {
    Env env;
    struct Row {
        std::string_view text;
        double degrees;
    };
    for (const Row& r : {
             Row{"geo::bearing((0, 0), (0, 1))", 0.0},
             Row{"geo::bearing((0, 0), (1, 0))", 90.0},
             Row{"geo::bearing((0, 0), (0, -1))", 180.0},
             Row{"geo::bearing((0, 0), (-1, 0))", -90.0},
             Row{"geo::bearing((3, 4), (3, 4))", 0.0},
             // Eastward across the antimeridian is still east.
             Row{"geo::bearing((179.5, 0), (-179.5, 0))", 90.0},
         }) {
        EXPECT_NEAR(float_of(env, r.text), r.degrees, 1e-9) << r.text;
    }
}

TEST(GeoArea, SphericalAreaOfRingsAndWinding) {
    const double cell = cell_area(0, 0, 1, 1);
    const double big = cell_area(0, 0, 2, 2);
    struct Row {
        std::string name;
        Geometry g;
        double square_metres;
    };
    const Row rows[] = {
        {"cell", Polygon(cell_ring(0, 0, 1, 1)), cell},
        {"cell clockwise", Polygon(cell_ring(0, 0, 1, 1, true)), cell},
        {"cell north", Polygon(cell_ring(10, 40, 12, 41)), cell_area(10, 40, 12, 41)},
        {"hole wound the same way", Polygon(cell_ring(0, 0, 2, 2), {cell_ring(0, 0, 1, 1)}),
         big - cell},
        {"hole wound the other way", Polygon(cell_ring(0, 0, 2, 2), {cell_ring(0, 0, 1, 1, true)}),
         big + cell},
        {"two polygons",
         sql::MultiPolygon{{Polygon(cell_ring(0, 0, 1, 1)), Polygon(cell_ring(5, 0, 6, 1, true))}},
         2 * cell},
        {"collection of a polygon, a point and a nested collection",
         sql::Collection{{Geometry(Polygon(cell_ring(0, 0, 1, 1))), Geometry(Coord{50, 50}),
                          Geometry(sql::Collection{{Geometry(Polygon(cell_ring(0, 0, 1, 1)))}})}},
         2 * cell},
        {"ring of two coordinates", Polygon(Line{{{0, 0}, {1, 1}}}), 0.0},
        {"point", Coord{1, 2}, 0.0},
        {"line", Line{{{0, 0}, {1, 0}, {1, 1}}}, 0.0},
        {"multiline", sql::MultiLine{{Line{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}}}}, 0.0},
    };
    for (const Row& r : rows) EXPECT_NEAR(sql::area(r.g), r.square_metres, 1e-3) << r.name;
}

TEST(GeoCentroid, HighestDimensionDecides) {
    struct Row {
        std::string name;
        Geometry g;
        std::optional<Coord> expected;
    };
    const Row rows[] = {
        {"point", Coord{3, 4}, Coord{3, 4}},
        {"two points", sql::MultiPoint{{{0, 0}, {2, 2}}}, Coord{1, 1}},
        {"line weighted by segment length", Line{{{0, 0}, {2, 0}, {2, 1}}},
         Coord{(2 * 1.0 + 1 * 2.0) / 3, (2 * 0.0 + 1 * 0.5) / 3}},
        {"single vertex", Line{{{7, 8}}}, Coord{7, 8}},
        {"zero-length segments", Line{{{1, 1}, {1, 1}, {3, 1}, {3, 1}}}, Coord{2, 1}},
        {"all segments of zero length", Line{{{1, 1}, {1, 1}}}, Coord{1, 1}},
        {"square", Polygon(cell_ring(0, 0, 2, 2, true)), Coord{1, 1}},
        {"square far from the origin", Polygon(cell_ring(1e6, 1e6, 1e6 + 2, 1e6 + 2)),
         Coord{1e6 + 1, 1e6 + 1}},
        {"square with a hole", Polygon(cell_ring(0, 0, 4, 4), {cell_ring(0, 0, 2, 2)}),
         Coord{28.0 / 12, 28.0 / 12}},
        {"hole taking the whole area", Polygon(cell_ring(0, 0, 2, 2), {cell_ring(0, 0, 2, 2)}),
         Coord{1, 1}},
        {"flat polygon as its outline", Polygon(Line{{{0, 0}, {1, 0}, {2, 0}, {0, 0}}}),
         Coord{1, 0}},
        {"polygon beside a far point",
         sql::Collection{{Geometry(Polygon(cell_ring(0, 0, 2, 2))), Geometry(Coord{100, 100})}},
         Coord{1, 1}},
        {"polygons weighted by area",
         sql::MultiPolygon{{Polygon(cell_ring(0, 0, 1, 1)), Polygon(cell_ring(10, 0, 13, 1))}},
         Coord{(1 * 0.5 + 3 * 11.5) / 4, 0.5}},
        {"empty multipoint", sql::MultiPoint{}, std::nullopt},
        {"empty line", Line{}, std::nullopt},
        {"collection of empty members", sql::Collection{{Geometry(sql::MultiLine{})}},
         std::nullopt},
    };
    for (const Row& r : rows) {
        const std::optional<Coord> c = sql::centroid(r.g);
        ASSERT_EQ(c.has_value(), r.expected.has_value()) << r.name;
        if (!c) continue;
        EXPECT_NEAR(c->x, r.expected->x, 1e-9) << r.name;
        EXPECT_NEAR(c->y, r.expected->y, 1e-9) << r.name;
    }
}

TEST(GeoValidity, CoordinateRangesSegmentBySegment) {
    struct Row {
        std::string name;
        Geometry g;
        bool valid;
    };
    const Row rows[] = {
        {"corner of the range", Coord{180, -90}, true},
        {"just past the antimeridian", Coord{180.0000001, 0}, false},
        {"past the pole", Coord{0, 90.5}, false},
        {"NaN", Coord{std::nan(""), 0}, false},
        {"lone vertex out of range", Line{{{500, 0}}}, true},
        {"segment out of range", Line{{{0, 0}, {500, 0}}}, false},
        {"hole out of range", Polygon(cell_ring(0, 0, 1, 1), {cell_ring(0, 0, 1, 200)}), false},
        {"empty collection", sql::Collection{}, true},
        {"collection with one bad member",
         sql::Collection{{Geometry(Coord{0, 0}), Geometry(sql::MultiPoint{{{0, 0}, {0, -91}}})}},
         false},
    };
    for (const Row& r : rows) EXPECT_EQ(sql::is_valid(r.g), r.valid) << r.name;
}

TEST(GeoBuiltins, ResultsAndNoneForShapesTheyDoNotMeasure) {
    Env env;
    bind_shapes(env);
    expect_cases(env, {
                          {"geo::distance((0, 0), $line)", "NONE"},
                          {"geo::bearing($square, (0, 0))", "NONE"},
                          {"geo::area((1, 2))", "0f"},
                          {"geo::area($line)", "0f"},
                          {"geo::centroid($pair)", "(1, 1)"},
                          {"geo::centroid($square)", "(0.5, 0.5)"},
                          {"geo::centroid($empty)", "NONE"},
                          {"geo::is::valid((181, 0))", "false"},
                          {"geo::is::valid((180, 90))", "true"},
                          {"geo::hash::encode((-5.6, 42.6), 5)", "'ezs42'"},
                          {"geo::hash::encode((-5.6, 42.6))", "'ezs42e44yx96'"},
                          {"geo::hash::encode((-5.6, 42.6), 1)", "'e'"},
                          {"geo::hash::encode((0, 0), 12)", "'7zzzzzzzzzzz'"},
                          // Beyond the ranges a point falls into the outermost cell.
                          {"geo::hash::encode((500, 100), 3)", "'zzz'"},
                          {"geo::hash::encode($square, 5)", "NONE"},
                          {"geo::hash::decode('ezs42')", "(-5.60302734375, 42.60498046875)"},
                          {"geo::hash::decode('')", "(0, 0)"},
                          // Outside the alphabet the low five bits count: B as 2.
                          {"geo::hash::decode('B') = geo::hash::decode('2')", "true"},
                          {"geo::hash::decode(5)", "NONE"},
                      });
}

TEST(GeoBuiltins, HashRoundTripStaysInsideTheCell) {
    Env env;
    for (double lon = -179.75; lon < 180; lon += 37.3) {
        for (double lat = -89.5; lat < 90; lat += 23.9) {
            env.ctx.add_value("p", Value(Geometry(Coord{lon, lat})));
            Result<Value> back = env.eval("geo::hash::decode(geo::hash::encode($p, 7))");
            ASSERT_TRUE(back);
            const auto* g = back->get_if<sql::Box<Geometry>>();
            ASSERT_NE(g, nullptr);
            const Coord c = *(*g)->get_if<Coord>();
            // Seven characters: 18 longitude bits and 17 latitude bits.
            EXPECT_NEAR(c.x, lon, 360.0 / (1 << 18)) << lon << "," << lat;
            EXPECT_NEAR(c.y, lat, 180.0 / (1 << 17)) << lon << "," << lat;
        }
    }
}

TEST(GeoBuiltins, ArgumentErrors) {
    Env env;
    bind_shapes(env);
    const std::string precision =
        "Incorrect arguments for function geo::encode(). The second argument must be an integer "
        "greater than 0 and less than or equal to 12.";
    expect_cases(
        env,
        {
            {"geo::hash::encode((0, 0), 0)", precision},
            {"geo::hash::encode((0, 0), 13)", precision},
            {"geo::hash::encode((0, 0), -1)", precision},
            // The precision is checked before the shape is looked at.
            {"geo::hash::encode($square, 0)", precision},
            // The precision position returns its conversion error bare.
            {"geo::hash::encode((0, 0), 'x')", "Expected a u64 but found 'x'"},
            {"geo::hash::encode(1, 5)",
             "Incorrect arguments for function geo::hash::encode(). Argument 1 was the wrong "
             "type. Expected a geometry but found 1"},
            {"geo::distance((0, 0))",
             "Incorrect arguments for function geo::distance(). Expected 2 arguments."},
            {"geo::area()", "Incorrect arguments for function geo::area(). Expected 1 argument."},
            {"geo::bearing((0, 0), 'north')",
             "Incorrect arguments for function geo::bearing(). Argument 2 was the wrong type. "
             "Expected a geometry but found 'north'"},
        });
}

TEST(GeoBuiltins, MethodForms) {
    Env env;
    bind_shapes(env);
    expect_cases(env, {
                          {"(0, 0).bearing((1, 0))", "90f"},
                          {"(-5.6, 42.6).hash_encode(5)", "'ezs42'"},
                          {"$pair.centroid()", "(1, 1)"},
                          {"(181, 0).is_valid()", "false"},
                          {"(0, 0).distance('x')",
                           "Incorrect arguments for function distance(). Argument 2 was the "
                           "wrong type. Expected a geometry but found 'x'"},
                      });
    EXPECT_NEAR(float_of(env, "(0, 0).distance((0, 1))"), 111195.0802335329, 1e-6);
}

}  // namespace
}  // namespace engine::fnc::test
