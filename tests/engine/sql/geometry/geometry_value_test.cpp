/*
 * Checks the two ways a Geometry is turned into ordinary values: nested coordinate arrays, and an
 * object that pairs those arrays with a type name. A table runs sample shapes through both and
 * compares the printed text; a second test looks inside the array to check the kind of number it
 * holds.
 */
#include "engine/sql/geometry/geometry_value.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {
namespace {

TEST(GeometryValue, CoordinatesAndObjectsOfEveryShape) {
    struct Case {
        const char* name;
        Geometry geometry;
        std::string coordinates;
        // The non-empty collection is the one row without the cast: its members are bare
        // coordinate arrays, so its text does not have a geometry's shape. An empty list has no
        // such members, and the cast is back.
        std::string object;
    };
    // Each ring is given three points but is expected to print four, because the first point is
    // repeated at the end to close it.
    Polygon holed(Line{{{0, 0}, {4, 0}, {4, 4}}}, {Line{{{1, 1}, {2, 1}, {2, 2}}}});
    // An object of a geometry's shape is written with its type cast to a string, so that its text
    // reads back as the object and not as the geometry.
    std::vector<Case> cases = {
        {"point", Geometry(Point{1.5, -2}), "[1.5f, -2f]",
         "{ coordinates: [1.5f, -2f], type: <string> 'Point' }"},
        {"line", Geometry(Line{{{0, 0}, {1, 1}}}), "[[0f, 0f], [1f, 1f]]",
         "{ coordinates: [[0f, 0f], [1f, 1f]], type: <string> 'LineString' }"},
        {"polygon with a hole: exterior first, rings closed", Geometry(holed),
         "[[[0f, 0f], [4f, 0f], [4f, 4f], [0f, 0f]], [[1f, 1f], [2f, 1f], [2f, 2f], [1f, 1f]]]",
         "{ coordinates: [[[0f, 0f], [4f, 0f], [4f, 4f], [0f, 0f]], [[1f, 1f], [2f, 1f], [2f, "
         "2f], [1f, 1f]]], type: <string> 'Polygon' }"},
        {"empty multipoint", Geometry(MultiPoint{}), "[]",
         "{ coordinates: [], type: <string> 'MultiPoint' }"},
        {"multiline", Geometry(MultiLine{{Line{{{0, 1}}}}}), "[[[0f, 1f]]]",
         "{ coordinates: [[[0f, 1f]]], type: <string> 'MultiLineString' }"},
        {"multipolygon", Geometry(MultiPolygon{{Polygon(Line{})}}), "[[[]]]",
         "{ coordinates: [[[]]], type: <string> 'MultiPolygon' }"},
        {"collection without member types",
         Geometry(Collection{{Geometry(Point{1, 2}), Geometry(Line{{{3, 4}}})}}),
         "[[1f, 2f], [[3f, 4f]]]",
         "{ geometries: [[1f, 2f], [[3f, 4f]]], type: 'GeometryCollection' }"},
        {"empty collection", Geometry(Collection{}), "[]",
         "{ geometries: [], type: <string> 'GeometryCollection' }"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(geometry_as_coordinates(c.geometry).to_string(), c.coordinates) << c.name;
        EXPECT_EQ(to_text(geometry_as_object(c.geometry)), c.object) << c.name;
    }
}

// The point is built from whole numbers, yet its coordinates must come out as floats, not
// integers.
TEST(GeometryValue, CoordinatesAreFloats) {
    Value v = geometry_as_coordinates(Geometry(Point{1, 2}));
    ASSERT_NE(v.array(), nullptr);
    ASSERT_EQ(v.array()->items.size(), 2u);
    for (const Value& x : v.array()->items) {
        ASSERT_NE(x.number(), nullptr);
        EXPECT_TRUE(x.number()->is_float());
    }
}

}  // namespace
}  // namespace engine::sql
