/*
 * Checks the geometry functions: distances and bearings on a sphere, areas, centroids, validity
 * and geohashes. Points are written as literals with longitude first, while other shapes are bound
 * as parameters, so `bind_shapes` must run before any text that names one. Results that depend on
 * rounding go through `float_of` and are compared within a tolerance; the others are compared as
 * exact query text. Calls are tried both as functions and as methods on a value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "engine/sql/geometry/geometry.hpp"
#include "tests/engine/fnc/fnc_test_util.hpp"

namespace engine::fnc::test {
namespace {

using sql::Coord;
using sql::Geometry;
using sql::Line;
using sql::Polygon;

// In metres. The expected distances are worked out from it, so they hold only while the engine
// measures on a sphere of the same radius.
constexpr double kMeanRadius = 6371008.8;

// The float a call gives; NaN when it gives anything else.
double float_of(Env& env, std::string_view text) {
    // Uses EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
    // The checks after a failure therefore still run, and each one guards its own access to `v`
    // and `n`.
    Result<Value> v = env.eval(text);
    EXPECT_TRUE(v) << text << ": " << (v ? "" : v.error().message());
    const sql::Number* n = v ? v->number() : nullptr;
    EXPECT_TRUE(n && n->is_float()) << text << " gave " << (v ? v->to_string() : "");
    // NaN is within no tolerance of any number, so the caller's comparison fails as well instead
    // of passing on a made-up value.
    return n && n->is_float() ? n->float_value() : std::nan("");
}

void bind_shapes(Env& env) {
    // The ring repeats its first point at the end to close itself, so five points make four sides.
    env.ctx.add_value("square",
                      Value(Geometry(Polygon(Line{{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}}))));
    env.ctx.add_value("line", Value(Geometry(Line{{{0, 0}, {1, 1}}})));
    env.ctx.add_value("pair", Value(Geometry(sql::MultiPoint{{{0, 0}, {2, 2}}})));
    // A collection with no members, for the case where there is nothing to take a centre of.
    env.ctx.add_value("empty", Value(Geometry(sql::Collection{})));
}

TEST(GeoDistance, HaversineOverPolesAndTheAntimeridian) {
    Env env;
    // The length of one degree along a great circle, about 111195.08 metres. The first row gives
    // the same length as a plain number, which ties the formula to a fixed value.
    const double degree = kMeanRadius * std::numbers::pi / 180.0;
    struct Row {
        std::string_view text;
        double metres;
    };
    // Each element spells out `Row`, since the loop cannot deduce a type from bare braces.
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
        // The tolerance is a millionth of a metre, tight enough to notice a slightly different
        // radius.
        EXPECT_NEAR(float_of(env, r.text), r.metres, 1e-6) << r.text;
    }
}

TEST(GeoBearing, InitialBearingWithinHalfTurns) {
    Env env;
    struct Row {
        std::string_view text;
        double degrees;
    };
    // Bearings are degrees from north, positive to the east and negative to the west, so due west
    // is -90 and not 270, while due south is 180. Two equal points have no direction and give 0.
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

TEST(GeoBuiltins, ResultsAndNoneForShapesTheyDoNotMeasure) {
    Env env;
    bind_shapes(env);
    // NONE means that the shape cannot be measured this way, while a point or a line does have an
    // area, of zero. A coordinate exactly on a dividing line goes to the lower half: for (0, 0)
    // the first longitude and latitude bits are 0 and all later ones 1, so the hash is `7`, 00111,
    // followed by `z`, 11111. Decoding gives the centre of the cell, and the empty hash is the
    // whole map, centred on (0, 0). With no precision given, the hash has 12 characters.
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
    // Uneven steps give 10 longitudes and 8 latitudes, 80 points spread over both hemispheres and
    // close to the edges of the map.
    for (double lon = -179.75; lon < 180; lon += 37.3) {
        for (double lat = -89.5; lat < 90; lat += 23.9) {
            // Binds `p` anew on each round, so the query text can stay the same for every point.
            env.ctx.add_value("p", Value(Geometry(Coord{lon, lat})));
            Result<Value> back = env.eval("geo::hash::decode(geo::hash::encode($p, 7))");
            ASSERT_TRUE(back);
            // A geometry sits in its value inside a box, so it is unwrapped in two steps: first
            // the box, then the point within it.
            const auto* g = back->get_if<sql::Box<Geometry>>();
            ASSERT_NE(g, nullptr);
            const Coord c = *(*g)->get_if<Coord>();
            // Seven characters: 18 longitude bits and 17 latitude bits.
            EXPECT_NEAR(c.x, lon, 360.0 / (1 << 18)) << lon << "," << lat;
            // Seven characters of five bits make 35, dealt out in turn from longitude, hence 18
            // and 17. Both cell sides then come to about 0.00137 degrees. The decoded centre is at
            // most half a side away, so a whole side leaves room for rounding.
            EXPECT_NEAR(c.y, lat, 180.0 / (1 << 17)) << lon << "," << lat;
        }
    }
}

TEST(GeoBuiltins, ArgumentErrors) {
    Env env;
    bind_shapes(env);
    // Shared by the precisions that convert to a number but fall outside 1 to 12: 0 and 13 sit
    // right next to the range, and 1e300 shows that a huge float is refused here too. A string or
    // -1 fails earlier, at the conversion, and has a different text.
    const std::string precision =
        "Incorrect arguments for function geo::encode(). The second argument must be an integer "
        "greater than 0 and less than or equal to 12.";
    expect_cases(
        env,
        {
            {"geo::hash::encode((0, 0), 0)", precision},
            {"geo::hash::encode((0, 0), 13)", precision},
            {"geo::hash::encode((0, 0), 1e300f)", precision},
            // The precision is checked before the shape is looked at.
            {"geo::hash::encode($square, 0)", precision},
            // The precision position returns its conversion error bare.
            {"geo::hash::encode((0, 0), 'x')", "Expected a u64 but found 'x'"},
            {"geo::hash::encode((0, 0), -1)", "Expected a u64 but found -1"},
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
    // The receiver becomes the first argument, so the `'x'` in parentheses is reported as argument
    // 2, and the error names the method as written, `distance()`, without its family. The `::`
    // inside a function's path turns into an underscore: `hash::encode` is `hash_encode`.
    expect_cases(env, {
                          {"(0, 0).bearing((1, 0))", "90f"},
                          {"(-5.6, 42.6).hash_encode(5)", "'ezs42'"},
                          {"$pair.centroid()", "(1, 1)"},
                          {"(181, 0).is_valid()", "false"},
                          {"(0, 0).distance('x')",
                           "Incorrect arguments for function distance(). Argument 2 was the "
                           "wrong type. Expected a geometry but found 'x'"},
                      });
    // The same figure as the function form gives for these points in the distance test.
    EXPECT_NEAR(float_of(env, "(0, 0).distance((0, 1))"), 111195.0802335329, 1e-6);
}

}  // namespace
}  // namespace engine::fnc::test
