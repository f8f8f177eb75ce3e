#pragma once
// Planar containment and intersection of geometries, on exact orientation predicates.
// Coordinates are plane coordinates here, also when they hold longitudes and latitudes.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/geometry/geometry.hpp"

namespace engine::sql {

class Watch;

// Sign of the turn a -> b -> c: +1 when c lies left of the directed line a -> b, -1 right,
// 0 collinear. Exact for finite coordinates (a floating-point filter with an exact expansion
// fallback); a NaN anywhere gives 0.
int orient2d(Coord a, Coord b, Coord c);

// p lies on the closed segment a-b: collinear and within its bounding box.
bool point_on_segment(Coord p, Coord a, Coord b);

// The closed segments p-q and a-b share a point: they cross, touch or overlap.
bool segments_meet(Coord p, Coord q, Coord a, Coord b);

// Where a point lies against a ring, by the ring's winding number. A ring joins consecutive
// coordinates only: it is closed when its first and last coordinates are equal.
enum class RingPosition : uint8_t { Inside, OnBoundary, Outside };
RingPosition ring_position(std::span<const Coord> ring, Coord p);

// The container contains the other geometry: the other lies in it and a point of the other
// is interior to it; a point on the container's boundary is not contained.
bool contains(const Geometry& container, const Geometry& other);

// The two geometries share at least one point, boundaries included. Symmetric.
bool intersects(const Geometry& a, const Geometry& b);

// The same two relations under a statement's watch: their work, the product of the two sides'
// vertices at worst, is counted on `watch`, and they give its error (`QueryTimedout`,
// `QueryCancelled`) once the statement must stop.
Result<bool> contains(const Geometry& container, const Geometry& other, Watch& watch);
Result<bool> intersects(const Geometry& a, const Geometry& b, Watch& watch);

// The points at which an edge is split, as fractions of its length: sorted, each once. A
// fraction that came out NaN (from overflowing or infinite coordinates) marks no place on the
// edge and is dropped.
void normalise_split_points(std::vector<double>& ts);

}  // namespace engine::sql
