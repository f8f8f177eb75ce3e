#pragma once
// The geo family. Coordinates are longitude (x) and latitude (y) in degrees; distance, bearing
// and area read them on a sphere, the centroid on the plane. The functions answer NONE for
// shapes they do not measure instead of failing.

#include <cstdint>
#include <optional>

#include "engine/err/result.hpp"
#include "engine/sql/geometry/geometry.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::fnc::geo {

// Square metres on the equatorial-radius sphere; 0 for points and lines.
Result<sql::Value> area(sql::Geometry g);
// Initial great-circle bearing in degrees within -180..180 (0 north, 90 east); points only.
Result<sql::Value> bearing(sql::Geometry from, sql::Geometry to);
// A point; NONE for a geometry without points.
Result<sql::Value> centroid(sql::Geometry g);
// Haversine distance in metres on the mean-radius sphere; points only.
Result<sql::Value> distance(sql::Geometry from, sql::Geometry to);
// The centre of the cell a geohash names; NONE for a value that is not a string.
Result<sql::Value> hash_decode(sql::Value hash);
// The geohash of a point in `precision` characters (12 when absent); `InvalidArguments` naming
// "geo::encode" unless 1..12, checked before the geometry; NONE for other shapes.
Result<sql::Value> hash_encode(sql::Geometry g, std::optional<uint64_t> precision);
Result<sql::Value> is_valid(sql::Geometry g);

}  // namespace engine::fnc::geo
