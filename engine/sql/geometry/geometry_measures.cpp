/*
 * Computes a range check, a spherical area and a planar centroid, all through one traversal that
 * hands each point, line or polygon of a geometry to a callback. The callbacks gather their
 * results in locals of the calling function, and the traversal has no early exit. For the
 * centroid, every shape is filed under area, length or points, with shapes that have no measure
 * falling to a lower group, and the highest group with any weight gives the answer.
 */
#include "engine/sql/geometry/geometry_measures.hpp"

#include <cmath>
#include <cstddef>

namespace engine::sql {

namespace {

// Pi / 180.
constexpr double kToRadians = 0.017453292519943295;
constexpr double kEquatorialRadius = 6378137.0;

// Visits every member of a multi-geometry or collection, and a plain shape itself.
template <typename PointFn, typename LineFn, typename PolygonFn>
void each_shape(const Geometry& g, PointFn&& point, LineFn&& line, PolygonFn&& polygon) {
    switch (g.kind()) {
        case Geometry::Kind::Point:
            point(*g.get_if<Point>());
            return;
        case Geometry::Kind::Line:
            line(*g.get_if<Line>());
            return;
        case Geometry::Kind::Polygon:
            polygon(*g.get_if<Polygon>());
            return;
        case Geometry::Kind::MultiPoint:
            for (const Point& p : g.get_if<MultiPoint>()->points) point(p);
            return;
        case Geometry::Kind::MultiLine:
            for (const Line& l : g.get_if<MultiLine>()->lines) line(l);
            return;
        case Geometry::Kind::MultiPolygon:
            for (const Polygon& p : g.get_if<MultiPolygon>()->polygons) polygon(p);
            return;
        case Geometry::Kind::Collection:
            // The same callbacks are passed down, so nested members add to the same captured
            // state.
            for (const Geometry& m : g.get_if<Collection>()->geometries)
                each_shape(m, point, line, polygon);
            return;
    }
}

// The limits are included: (180, -90) passes and (180.1, 0) fails. Comparisons with NaN are false,
// so NaN fails too.
bool valid_coord(Coord c) {
    return std::fabs(c.y) <= 90.0 && c.x >= -180.0 && c.x <= 180.0;
}

bool valid_line(const Line& l) {
    // Written as i + 1 < size because size() - 1 would wrap round on an empty line.
    for (size_t i = 0; i + 1 < l.coords.size(); ++i)
        if (!valid_coord(l.coords[i]) || !valid_coord(l.coords[i + 1])) return false;
    return true;
}

// The Chamberlain–Duquette signed area of a ring, its closing coordinate included.
double ring_area(const Line& ring) {
    const std::vector<Coord>& c = ring.coords;
    const size_t n = c.size();
    if (n < 3) return 0.0;
    double sum = 0.0;
    for (size_t k = 0; k < n; ++k) {
        const Coord& lower = c[k];
        // The indices wrap round the list. In a closed ring the first vertex is the middle one
        // twice, and those two terms add up to the single term it would have in an open ring.
        const Coord& middle = c[(k + 1) % n];
        const Coord& upper = c[(k + 2) % n];
        sum += (upper.x * kToRadians - lower.x * kToRadians) * std::sin(middle.y * kToRadians);
    }
    // Counterclockwise rings come out positive. For the box 0..90 by 0..30 degrees the two upper
    // corners each add -pi/2 * 0.5, so the sum is -pi/2 and the area pi/4 times the radius
    // squared.
    return sum * kEquatorialRadius * kEquatorialRadius * -0.5;
}

double polygon_area(const Polygon& p) {
    double signed_area = ring_area(p.exterior);
    for (const Line& hole : p.interiors) signed_area -= ring_area(hole);
    // The sign is dropped last, so reversing all rings together leaves the result unchanged.
    return std::fabs(signed_area);
}

// Weighted sums of one dimension: total weight and the weighted coordinates.
struct Moments {
    // x and y hold coordinates times weight and become a mean only once divided by weight: weight
    // 2 at x = 1 and weight 1 at x = 4 give 6 / 3 = 2.
    double weight = 0.0, x = 0.0, y = 0.0;
    void add(double w, double cx, double cy) {
        weight += w;
        x += w * cx;
        y += w * cy;
    }
};

// The three sums stay apart because their weights are in different units: areas, lengths and
// counts.
struct CentroidSums {
    Moments area, length, points;

    void point(Coord c) { points.add(1.0, c.x, c.y); }

    // Zero-length segments stand as points at their start; a single vertex as itself.
    void line(const Line& l) {
        const std::vector<Coord>& c = l.coords;
        if (c.size() == 1) point(c.front());
        for (size_t i = 0; i + 1 < c.size(); ++i) {
            const double len = std::hypot(c[i + 1].x - c[i].x, c[i + 1].y - c[i].y);
            // A segment (0,0) to (4,0) adds weight 4 at its midpoint (2,0).
            if (len > 0.0)
                length.add(len, (c[i].x + c[i + 1].x) * 0.5, (c[i].y + c[i + 1].y) * 0.5);
            else
                point(c[i]);
        }
    }

    // The ring's shoelace area and its centroid, when it encloses any; computed relative to the
    // first vertex so that far-off coordinates keep their precision.
    struct RingArea {
        double area, x, y;
    };
    static std::optional<RingArea> ring(const Line& l) {
        const std::vector<Coord>& c = l.coords;
        // An open ring encloses nothing here, nor does one whose first vertex has a NaN, since
        // that never equals the last.
        if (c.size() < 3 || !l.is_closed()) return std::nullopt;
        const Coord o = c.front();
        double twice = 0.0, mx = 0.0, my = 0.0;
        for (size_t i = 0; i + 1 < c.size(); ++i) {
            const double ax = c[i].x - o.x, ay = c[i].y - o.y;
            const double bx = c[i + 1].x - o.x, by = c[i + 1].y - o.y;
            const double cross = ax * by - bx * ay;
            twice += cross;
            mx += (ax + bx) * cross;
            my += (ay + by) * cross;
        }
        // Lobes of opposite winding can cancel out as well; the division below needs a non-zero
        // value.
        if (twice == 0.0) return std::nullopt;
        // The winding's sign cancels in the quotients, so only the area needs fabs. The square
        // (1,1) (3,1) (3,3) (1,3) gives twice = 8 and mx = 24, so the area is 4 and x is 24 / 24 +
        // 1 = 2.
        return RingArea{std::fabs(twice * 0.5), mx / (3.0 * twice) + o.x, my / (3.0 * twice) + o.y};
    }

    void polygon(const Polygon& p) {
        const std::optional<RingArea> outer = ring(p.exterior);
        if (!outer) {
            // No enclosed area: the rings count as lines (and those, if need be, as points).
            line(p.exterior);
            for (const Line& hole : p.interiors) line(hole);
            return;
        }
        // Kept in locals until the holes are taken off, so a polygon that ends up as an outline
        // leaves nothing in the area sums. An outer area of 16 at x = 2 with a hole of 4 at x = 1
        // leaves weight 12 and x sum 28.
        double w = outer->area, x = outer->area * outer->x, y = outer->area * outer->y;
        for (const Line& hole : p.interiors) {
            if (const std::optional<RingArea> h = ring(hole)) {
                w -= h->area;
                x -= h->area * h->x;
                y -= h->area * h->y;
            }
        }
        // Negated so that a NaN weight also lands here.
        if (!(w > 0.0)) {
            // The holes take the whole area away: what is left is the outline.
            line(p.exterior);
            return;
        }
        area.weight += w;
        area.x += x;
        area.y += y;
    }
};

}  // namespace

bool is_valid(const Geometry& g) {
    bool ok = true;
    each_shape(
        g, [&](Point p) { ok = ok && valid_coord(p); },
        [&](const Line& l) { ok = ok && valid_line(l); },
        [&](const Polygon& p) {
            ok = ok && valid_line(p.exterior);
            for (const Line& r : p.interiors) ok = ok && valid_line(r);
        });
    return ok;
}

double area(const Geometry& g) {
    double total = 0.0;
    each_shape(
        g, [](Point) {}, [](const Line&) {}, [&](const Polygon& p) { total += polygon_area(p); });
    // Polygons that overlap each count in full.
    return total;
}

std::optional<Point> centroid(const Geometry& g) {
    CentroidSums s;
    each_shape(
        g, [&](Point p) { s.point(p); }, [&](const Line& l) { s.line(l); },
        [&](const Polygon& p) { s.polygon(p); });
    // The order sets the precedence: beside a polygon with area, lines and points have no effect.
    // The weight test also guards the division.
    for (const Moments* m : {&s.area, &s.length, &s.points})
        if (m->weight > 0.0) return Point{m->x / m->weight, m->y / m->weight};
    return std::nullopt;
}

}  // namespace engine::sql
