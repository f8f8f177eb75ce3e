#pragma once
// Measures of a geometry read as geographic data (x the longitude, y the latitude, in degrees):
// the coordinate-range check, the area on the Earth's sphere and the planar centroid.

#include <optional>

#include "engine/sql/geometry/geometry.hpp"

namespace engine::sql {

// Every tested coordinate within -180..180 longitude and -90..90 latitude (NaN never is). Lines
// and rings are tested segment by segment, so one with fewer than two vertices always passes;
// collections and multi-geometries pass when every member does, empty ones included.
bool is_valid(const Geometry& g);

// The unsigned spherical area in square metres (equatorial radius); 0 for points and lines.
// Interior rings are subtracted by their signed areas, so a hole's winding matters.
double area(const Geometry& g);

// The planar centroid of the members of highest dimension with a non-zero measure (areas over
// lengths over points), each weighted by its measure; none for a geometry without points.
std::optional<Point> centroid(const Geometry& g);

}  // namespace engine::sql
