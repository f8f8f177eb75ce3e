/*
 * Checks area, centroid and is_valid by walking tables of named geometries and comparing each
 * result with a value worked out by hand. Many shapes are cells from cell_ring, and the area they
 * should have on the sphere comes from cell_area, which uses a closed formula of its own. The
 * tests share no mutable state, so a new case is just a new row, and its name is printed on
 * failure.
 */
#include "engine/sql/geometry/geometry_measures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>

namespace engine::sql {
namespace {

constexpr double kEquatorialRadius = 6378137.0;

// The exact spherical area of the cell between two parallels and two meridians, in degrees.
double cell_area(double lon0, double lat0, double lon1, double lat1) {
    // The strip between two parallels has area R² · Δlon · (sin lat1 − sin lat0), with Δlon in
    // radians. For the cell from 0 to 1 degree both ways that is 4.068e13 · 0.017453 · 0.017452,
    // about 1.239e10 square metres.
    const double rad = std::numbers::pi / 180.0;
    return kEquatorialRadius * kEquatorialRadius * (lon1 - lon0) * rad *
           (std::sin(lat1 * rad) - std::sin(lat0 * rad));
}

// A ring through the corners of a cell, counter-clockwise or clockwise, closed.
Line cell_ring(double x0, double y0, double x1, double y1, bool clockwise = false) {
    if (clockwise) return Line{{{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}}};
    return Line{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}};
}

// The hole rows fix the sign rule: a hole's signed area is subtracted from the exterior's, and the
// absolute value is taken per polygon. A hole wound against its exterior therefore gives big -
// (-cell) = big + cell. Two polygons of opposite winding still add up to 2 * cell, so windings
// must not cancel between members.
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
         MultiPolygon{{Polygon(cell_ring(0, 0, 1, 1)), Polygon(cell_ring(5, 0, 6, 1, true))}},
         2 * cell},
        {"collection of a polygon, a point and a nested collection",
         Collection{{Geometry(Polygon(cell_ring(0, 0, 1, 1))), Geometry(Coord{50, 50}),
                     Geometry(Collection{{Geometry(Polygon(cell_ring(0, 0, 1, 1)))}})}},
         2 * cell},
        {"ring of two coordinates", Polygon(Line{{{0, 0}, {1, 1}}}), 0.0},
        {"point", Coord{1, 2}, 0.0},
        {"line", Line{{{0, 0}, {1, 0}, {1, 1}}}, 0.0},
        {"multiline", MultiLine{{Line{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}}}}, 0.0},
    };
    for (const Row& r : rows) EXPECT_NEAR(area(r.g), r.square_metres, 1e-3) << r.name;
}

// The bent line has a length-2 segment with midpoint (1, 0) and a length-1 segment with midpoint
// (2, 0.5), giving (4/3, 1/6). The holed square is (16 * 2 - 4 * 1) / 12 = 28/12. A shape whose
// weights sum to zero falls back a dimension: a flat polygon is measured as its outline, a line of
// no length as its point.
TEST(GeoCentroid, HighestDimensionDecides) {
    struct Row {
        std::string name;
        Geometry g;
        std::optional<Coord> expected;
    };
    const Row rows[] = {
        {"point", Coord{3, 4}, Coord{3, 4}},
        {"two points", MultiPoint{{{0, 0}, {2, 2}}}, Coord{1, 1}},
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
         Collection{{Geometry(Polygon(cell_ring(0, 0, 2, 2))), Geometry(Coord{100, 100})}},
         Coord{1, 1}},
        {"polygons weighted by area",
         MultiPolygon{{Polygon(cell_ring(0, 0, 1, 1)), Polygon(cell_ring(10, 0, 13, 1))}},
         Coord{(1 * 0.5 + 3 * 11.5) / 4, 0.5}},
        {"empty multipoint", MultiPoint{}, std::nullopt},
        {"empty line", Line{}, std::nullopt},
        {"collection of empty members", Collection{{Geometry(MultiLine{})}}, std::nullopt},
    };
    for (const Row& r : rows) {
        const std::optional<Coord> c = centroid(r.g);
        // Stops at the first row where one side is empty and the other is not, so both optionals
        // hold a value once the next line is passed.
        ASSERT_EQ(c.has_value(), r.expected.has_value()) << r.name;
        if (!c) continue;
        EXPECT_NEAR(c->x, r.expected->x, 1e-9) << r.name;
        EXPECT_NEAR(c->y, r.expected->y, 1e-9) << r.name;
    }
}

// Longitude runs to ±180 and latitude to ±90, limits included, and NaN is out of range. A line is
// checked through its segments, so the lone vertex (500, 0) passes for want of one, while the same
// coordinate fails as the end of a segment.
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
        {"empty collection", Collection{}, true},
        {"collection with one bad member",
         Collection{{Geometry(Coord{0, 0}), Geometry(MultiPoint{{{0, 0}, {0, -91}}})}}, false},
    };
    for (const Row& r : rows) EXPECT_EQ(is_valid(r.g), r.valid) << r.name;
}

}  // namespace
}  // namespace engine::sql
