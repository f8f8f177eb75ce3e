#pragma once
// The shapes that turn an object literal into a geometry: `{ type: 'Point', coordinates: [1, 2] }`
// is read as a point.

#include <optional>
#include <string_view>

#include "engine/sql/geometry/geometry.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::sql {

// "Point", "LineString", "Polygon", "MultiPoint", "MultiLineString" or "MultiPolygon": the types
// whose data sits in "coordinates".
bool is_coordinate_type(std::string_view type) noexcept;

// The geometry of a coordinate type and its coordinates, or none when the value does not have
// the type's shape (arrays of numbers; a polygon needs at least one ring).
std::optional<Geometry> geometry_from_coordinates(std::string_view type, const Value& coordinates);

// A collection of the geometries of an array whose every item is a geometry value, or none.
std::optional<Geometry> collection_from_geometries(const Value& geometries);

// Whether an object of exactly two entries, a string "type" and its "coordinates" or
// "geometries", has that type's shape, so that its literal reads as a geometry.
bool has_geometry_shape(const Object& object) noexcept;

// The geometry such an object stands for, or none.
std::optional<Geometry> object_geometry(const Object& object);

}  // namespace engine::sql
