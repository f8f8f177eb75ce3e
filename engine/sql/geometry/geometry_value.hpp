#pragma once
// Geometries seen as plain values, as reading along a path sees them: the GeoJSON-shaped
// object and the bare coordinates.

#include "engine/sql/geometry/geometry.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

// Nested arrays of Float numbers: [x, y] for a point, a list of those for a line, the rings of
// a polygon (exterior first), and so on; a collection gives its members' arrays side by side.
Value geometry_as_coordinates(const Geometry& g);

// { coordinates: …, type: 'Point' } with the GeoJSON type name; a collection has
// "geometries" in place of "coordinates".
Object geometry_as_object(const Geometry& g);

}  // namespace engine::sql
