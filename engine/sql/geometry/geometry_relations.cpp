#include "engine/sql/geometry/geometry_relations.hpp"

#include "engine/sql/ctx/watch.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace engine::sql {

// ---- Exact orientation ----

namespace {

inline void two_sum(double a, double b, double& x, double& y) {
    x = a + b;
    double bv = x - a;
    double av = x - bv;
    y = (a - av) + (b - bv);
}

inline void two_product(double a, double b, double& x, double& y) {
    x = a * b;
    y = std::fma(a, b, -x);
}

// Adds b to the non-overlapping expansion h[0..n) (increasing magnitude), in place, dropping
// zero components. Reading h[i] always happens before anything is written at index i.
inline void grow_expansion(double* h, size_t& n, double b) {
    double q = b;
    size_t out = 0;
    for (size_t i = 0; i < n; ++i) {
        double sum, err;
        two_sum(q, h[i], sum, err);
        q = sum;
        if (err != 0.0) h[out++] = err;
    }
    if (q != 0.0 || out == 0) h[out++] = q;
    n = out;
}

inline int sign_of(double v) {
    return (v > 0.0) - (v < 0.0);
}

// The determinant expanded over the input coordinates, so that only products (each exact as
// two doubles) and sums remain.
int orient_exact(Coord a, Coord b, Coord c, double approx) {
    const std::array<std::pair<double, double>, 6> products = {{
        {a.x, b.y},
        {-a.x, c.y},
        {-c.x, b.y},
        {-a.y, b.x},
        {a.y, c.x},
        {c.y, b.x},
    }};
    std::array<double, 13> h{};
    size_t n = 0;
    for (auto [u, v] : products) {
        double x, y;
        two_product(u, v, x, y);
        // A product out of range leaves nothing exact to say; the filter's answer stands.
        if (!std::isfinite(x) || !std::isfinite(y)) return sign_of(approx);
        grow_expansion(h.data(), n, y);
        grow_expansion(h.data(), n, x);
    }
    return sign_of(h[n - 1]);
}

}  // namespace

int orient2d(Coord a, Coord b, Coord c) {
    // Shewchuk's filter: the rounded determinant has the right sign unless it falls within
    // this bound of the magnitudes summed.
    constexpr double kEpsilon = std::numeric_limits<double>::epsilon() / 2;
    constexpr double kErrBound = (3.0 + 16.0 * kEpsilon) * kEpsilon;
    double left = (a.x - c.x) * (b.y - c.y);
    double right = (a.y - c.y) * (b.x - c.x);
    double det = left - right;
    if (!std::isfinite(det)) return sign_of(det);
    double sum;
    if (left > 0.0) {
        if (right <= 0.0) return sign_of(det);
        sum = left + right;
    } else if (left < 0.0) {
        if (right >= 0.0) return sign_of(det);
        sum = -left - right;
    } else {
        return sign_of(det);
    }
    double bound = kErrBound * sum;
    if (det >= bound || -det >= bound) return sign_of(det);
    return orient_exact(a, b, c, det);
}

namespace {

// Comparisons written so that a NaN on either side is outside.
inline bool between(double u, double v, double w) {
    return (u <= w && w <= v) || (v <= w && w <= u);
}

inline bool in_box(Coord a, Coord b, Coord p) {
    return between(a.x, b.x, p.x) && between(a.y, b.y, p.y);
}

inline bool finite(Coord c) {
    return std::isfinite(c.x) && std::isfinite(c.y);
}

}  // namespace

bool point_on_segment(Coord p, Coord a, Coord b) {
    return in_box(a, b, p) && orient2d(a, b, p) == 0;
}

bool segments_meet(Coord p, Coord q, Coord a, Coord b) {
    int o1 = orient2d(p, q, a);
    int o2 = orient2d(p, q, b);
    int o3 = orient2d(a, b, p);
    int o4 = orient2d(a, b, q);
    if (o1 * o2 < 0 && o3 * o4 < 0) return true;
    return (o1 == 0 && in_box(p, q, a)) || (o2 == 0 && in_box(p, q, b)) ||
           (o3 == 0 && in_box(a, b, p)) || (o4 == 0 && in_box(a, b, q));
}

namespace {

// The walks below count their work on the watch of the statement that asked; once it says stop
// they give up at once with any answer, which the entries at the end of the file replace with
// the watch's error.
RingPosition ring_position(std::span<const Coord> ring, Coord p, Watch& w) {
    if (ring.empty() || !w.keep_going(ring.size())) return RingPosition::Outside;
    if (ring.size() == 1) return ring[0] == p ? RingPosition::OnBoundary : RingPosition::Outside;
    int winding = 0;
    for (size_t i = 0; i + 1 < ring.size(); ++i) {
        Coord a = ring[i];
        Coord b = ring[i + 1];
        bool box = in_box(a, b, p);
        bool up = a.y <= p.y && b.y > p.y;
        bool down = a.y > p.y && b.y <= p.y;
        // Most edges are neither near the point nor across its horizontal: skip the predicate.
        if (!box && !up && !down) continue;
        int o = orient2d(a, b, p);
        if (box && o == 0) return RingPosition::OnBoundary;
        if (up && o > 0) ++winding;
        if (down && o < 0) --winding;
    }
    return winding != 0 ? RingPosition::Inside : RingPosition::Outside;
}

}  // namespace

RingPosition ring_position(std::span<const Coord> ring, Coord p) {
    Watch unwatched;
    return ring_position(ring, p, unwatched);
}

namespace {

// ---- Point location ----

enum class Loc : uint8_t { Interior, Boundary, Exterior };

// A polygon without an exterior ring is empty. The exterior ring's boundary wins over the
// holes; a point inside any hole is outside even when it also lies on another hole's ring.
Loc locate_polygon(const Polygon& poly, Coord p, Watch& w) {
    if (poly.exterior.coords.empty()) return Loc::Exterior;
    switch (ring_position(poly.exterior.coords, p, w)) {
        case RingPosition::Outside:
            return Loc::Exterior;
        case RingPosition::OnBoundary:
            return Loc::Boundary;
        case RingPosition::Inside:
            break;
    }
    bool on_hole = false;
    for (const Line& hole : poly.interiors) {
        RingPosition r = ring_position(hole.coords, p, w);
        if (r == RingPosition::Inside) return Loc::Exterior;
        if (r == RingPosition::OnBoundary) on_hole = true;
    }
    return on_hole ? Loc::Boundary : Loc::Interior;
}

Loc locate_area(std::span<const Polygon> polys, Coord p, Watch& w) {
    Loc best = Loc::Exterior;
    for (const Polygon& poly : polys) {
        if (!w.keep_going()) return Loc::Exterior;
        Loc l = locate_polygon(poly, p, w);
        if (l == Loc::Interior) return l;
        if (l == Loc::Boundary) best = l;
    }
    return best;
}

bool polygon_contains_point(const Polygon& poly, Coord p, Watch& w) {
    return locate_polygon(poly, p, w) == Loc::Interior;
}

bool polygon_intersects_point(const Polygon& poly, Coord p, Watch& w) {
    return locate_polygon(poly, p, w) != Loc::Exterior;
}

// ---- Bounding boxes (only a shortcut: never changes an answer) ----

struct Bbox {
    double min_x = std::numeric_limits<double>::infinity();
    double min_y = std::numeric_limits<double>::infinity();
    double max_x = -std::numeric_limits<double>::infinity();
    double max_y = -std::numeric_limits<double>::infinity();
    // Cleared by coordinates the box cannot stand for: non-finite ones, and open rings, whose
    // winding number can be non-zero outside their vertices' box.
    bool usable = true;

    void add(Coord c) {
        if (!finite(c)) {
            usable = false;
            return;
        }
        min_x = std::min(min_x, c.x);
        min_y = std::min(min_y, c.y);
        max_x = std::max(max_x, c.x);
        max_y = std::max(max_y, c.y);
    }
    void add(std::span<const Coord> cs) {
        for (Coord c : cs) add(c);
    }
    void add_ring(std::span<const Coord> ring) {
        add(ring);
        if (ring.size() > 1 && !(ring.front() == ring.back())) usable = false;
    }
    void add(const Polygon& p) {
        add_ring(p.exterior.coords);
        for (const Line& r : p.interiors) add_ring(r.coords);
    }
};

bool disjoint(const Bbox& a, const Bbox& b) {
    return a.usable && b.usable &&
           (a.max_x < b.min_x || b.max_x < a.min_x || a.max_y < b.min_y || b.max_y < a.min_y);
}

Bbox bbox_of(const Geometry& g) {
    Bbox box;
    switch (g.kind()) {
        case Geometry::Kind::Point:
            box.add(*g.get_if<Point>());
            break;
        case Geometry::Kind::Line:
            box.add(std::span<const Coord>(g.get_if<Line>()->coords));
            break;
        case Geometry::Kind::Polygon:
            box.add(*g.get_if<Polygon>());
            break;
        case Geometry::Kind::MultiPoint:
            box.add(std::span<const Coord>(g.get_if<MultiPoint>()->points));
            break;
        case Geometry::Kind::MultiLine:
            for (const Line& l : g.get_if<MultiLine>()->lines)
                box.add(std::span<const Coord>(l.coords));
            break;
        case Geometry::Kind::MultiPolygon:
            for (const Polygon& p : g.get_if<MultiPolygon>()->polygons) box.add(p);
            break;
        case Geometry::Kind::Collection:
            box.usable = false;
            break;
    }
    return box;
}

// ---- Intersection ----

using Coords = std::span<const Coord>;

bool line_intersects_point(Coords line, Coord p, Watch& w) {
    if (!w.keep_going(line.size())) return false;
    for (size_t i = 0; i + 1 < line.size(); ++i)
        if (point_on_segment(p, line[i], line[i + 1])) return true;
    return false;
}

bool lines_intersect(Coords a, Coords b, Watch& w) {
    if (a.size() < 2 || b.size() < 2 || !w.keep_going(a.size() + b.size())) return false;
    Bbox ba, bb;
    ba.add(a);
    bb.add(b);
    if (disjoint(ba, bb)) return false;
    for (size_t i = 0; i + 1 < a.size(); ++i) {
        if (!w.keep_going(b.size())) return false;
        for (size_t j = 0; j + 1 < b.size(); ++j)
            if (segments_meet(a[i], a[i + 1], b[j], b[j + 1])) return true;
    }
    return false;
}

// A ring of one coordinate has no segments but still stands for its point on the boundary.
bool ring_meets_segment(Coords ring, Coord p, Coord q, Watch& w) {
    if (ring.size() == 1) return point_on_segment(ring[0], p, q);
    if (!w.keep_going(ring.size())) return false;
    for (size_t i = 0; i + 1 < ring.size(); ++i)
        if (segments_meet(p, q, ring[i], ring[i + 1])) return true;
    return false;
}

bool line_intersects_polygon(Coords line, const Polygon& poly, Watch& w) {
    if (line.size() < 2 || poly.exterior.coords.empty() || !w.keep_going(line.size())) return false;
    Bbox bl, bp;
    bl.add(line);
    bp.add(poly);
    if (disjoint(bl, bp)) return false;
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        if (ring_meets_segment(poly.exterior.coords, line[i], line[i + 1], w)) return true;
        for (const Line& hole : poly.interiors)
            if (ring_meets_segment(hole.coords, line[i], line[i + 1], w)) return true;
        if (w.stopped()) return false;
    }
    for (Coord v : line)
        if (polygon_intersects_point(poly, v, w)) return true;
    return false;
}

bool ring_intersects_polygon(Coords ring, const Polygon& poly, Watch& w) {
    if (ring.size() == 1) return polygon_intersects_point(poly, ring[0], w);
    return line_intersects_polygon(ring, poly, w);
}

bool polygons_intersect(const Polygon& a, const Polygon& b, Watch& w) {
    if (a.exterior.coords.empty() || b.exterior.coords.empty()) return false;
    if (ring_intersects_polygon(b.exterior.coords, a, w)) return true;
    for (const Line& hole : b.interiors)
        if (ring_intersects_polygon(hole.coords, a, w)) return true;
    return ring_intersects_polygon(a.exterior.coords, b, w);
}

// One member of a geometry that is not a collection: a point, a line or a polygon, in place.
struct Single {
    Geometry::Kind kind;
    Coord point{};
    Coords line{};
    const Polygon* polygon = nullptr;

    static Single of(Coord p) { return {Geometry::Kind::Point, p, {}, nullptr}; }
    static Single of(const Line& l) { return {Geometry::Kind::Line, {}, l.coords, nullptr}; }
    static Single of(const Polygon& p) { return {Geometry::Kind::Polygon, {}, {}, &p}; }
};

template <typename F>
bool any_member(const Geometry& g, Watch& w, F&& f) {
    if (w.stopped()) return false;
    switch (g.kind()) {
        case Geometry::Kind::Point:
            return f(Single::of(*g.get_if<Point>()));
        case Geometry::Kind::Line:
            return f(Single::of(*g.get_if<Line>()));
        case Geometry::Kind::Polygon:
            return f(Single::of(*g.get_if<Polygon>()));
        case Geometry::Kind::MultiPoint:
            return std::any_of(g.get_if<MultiPoint>()->points.begin(),
                               g.get_if<MultiPoint>()->points.end(),
                               [&](Coord p) { return f(Single::of(p)); });
        case Geometry::Kind::MultiLine:
            return std::any_of(g.get_if<MultiLine>()->lines.begin(),
                               g.get_if<MultiLine>()->lines.end(),
                               [&](const Line& l) { return f(Single::of(l)); });
        case Geometry::Kind::MultiPolygon:
            return std::any_of(g.get_if<MultiPolygon>()->polygons.begin(),
                               g.get_if<MultiPolygon>()->polygons.end(),
                               [&](const Polygon& p) { return f(Single::of(p)); });
        case Geometry::Kind::Collection:
            break;
    }
    return false;
}

bool singles_intersect(Single a, Single b, Watch& w) {
    if (a.kind > b.kind) std::swap(a, b);
    using K = Geometry::Kind;
    switch (a.kind) {
        case K::Point:
            // Pairs of points cost a step each: two multi-points meet pair by pair.
            if (b.kind == K::Point) return w.keep_going() && a.point == b.point;
            if (b.kind == K::Line) return line_intersects_point(b.line, a.point, w);
            return polygon_intersects_point(*b.polygon, a.point, w);
        case K::Line:
            if (b.kind == K::Line) return lines_intersect(a.line, b.line, w);
            return line_intersects_polygon(a.line, *b.polygon, w);
        default:
            return polygons_intersect(*a.polygon, *b.polygon, w);
    }
}

bool is_multi(Geometry::Kind k) {
    return k == Geometry::Kind::MultiPoint || k == Geometry::Kind::MultiLine ||
           k == Geometry::Kind::MultiPolygon;
}

// ---- Containment without topology ----

bool line_contains_point(Coords line, Coord p, Watch& w) {
    if (line.empty()) return false;
    if (p == line.front() || p == line.back()) return line.front() == line.back();
    return line_intersects_point(line, p, w);
}

// Position of c along p -> q (p != q), on the dominant axis so that the same point always
// gets the same parameter, whichever segment it came from.
double param(Coord p, Coord q, Coord c) {
    double dx = q.x - p.x;
    double dy = q.y - p.y;
    double t = std::abs(dx) >= std::abs(dy) ? (c.x - p.x) / dx : (c.y - p.y) / dy;
    return std::clamp(t, 0.0, 1.0);
}

// The segment p-q (p != q) lies wholly on the chain: the collinear stretches of the chain's
// segments cover it from end to end, in whatever order they come.
bool segment_on_chain(Coords chain, Coord p, Coord q, Watch& w) {
    double covered = 0.0;
    for (;;) {
        if (!w.keep_going(chain.size())) return false;
        double reach = covered;
        for (size_t i = 0; i + 1 < chain.size(); ++i) {
            Coord a = chain[i];
            Coord b = chain[i + 1];
            if (!in_box(p, q, a) && !in_box(p, q, b) && !in_box(a, b, p) && !in_box(a, b, q))
                continue;
            if (orient2d(p, q, a) != 0 || orient2d(p, q, b) != 0) continue;
            double ta = param(p, q, a);
            double tb = param(p, q, b);
            double lo = std::min(ta, tb);
            double hi = std::max(ta, tb);
            if (lo <= covered && hi > reach) reach = hi;
        }
        if (reach >= 1.0) return true;
        if (reach <= covered) return false;
        covered = reach;
    }
}

bool line_contains_line(Coords container, Coords other, Watch& w) {
    if (other.size() < 2) return true;
    for (size_t i = 0; i + 1 < other.size(); ++i) {
        Coord a = other[i];
        Coord b = other[i + 1];
        if (a == b) {
            if (!line_contains_point(container, a, w)) return false;
        } else if (!finite(a) || !finite(b) || !segment_on_chain(container, a, b, w)) {
            return false;
        }
    }
    return true;
}

// ---- Containment by the intersection matrix ----
//
// A contains B when B lies in A's closure and their interiors meet. Every edge of B is split
// where it meets an edge of A; each piece then either runs along edges of A or has no point of
// A's edges inside it, so one test point per piece places the whole piece. For two areas the
// edges of A are split against B as well, to find parts of A's boundary (and so of its
// exterior) inside B.

// An edge of a ring or line. `inside` says on which side of a -> b its own area lies: +1 left,
// -1 right, 0 none (lines, rings without area).
struct Edge {
    Coord a;
    Coord b;
    int8_t inside;
};

double signed_area(Coords ring) {
    double sum = 0.0;
    for (size_t i = 0; i + 1 < ring.size(); ++i)
        sum += ring[i].x * ring[i + 1].y - ring[i + 1].x * ring[i].y;
    return sum / 2;
}

// Edges with a non-finite end are dropped: no point location ever finds a point on them.
void add_edges(std::vector<Edge>& out, Coords chain, int8_t inside) {
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        Coord a = chain[i];
        Coord b = chain[i + 1];
        if (a == b || !finite(a) || !finite(b)) continue;
        out.push_back({a, b, inside});
    }
}

std::vector<Edge> area_edges(std::span<const Polygon> polys) {
    std::vector<Edge> out;
    for (const Polygon& poly : polys) {
        if (poly.exterior.coords.empty()) continue;
        add_edges(out, poly.exterior.coords,
                  static_cast<int8_t>(sign_of(signed_area(poly.exterior.coords))));
        for (const Line& hole : poly.interiors)
            add_edges(out, hole.coords, static_cast<int8_t>(-sign_of(signed_area(hole.coords))));
    }
    return out;
}

struct Piece {
    double t0;  // the piece's ends along the split segment, from 0 to 1
    double t1;
    Coord mid;
    bool covered;    // runs along edges of the other geometry
    bool area_left;  // the other geometry's area lies on its left (covered pieces only)
    bool area_right;
};

struct Overlap {
    double lo;
    double hi;
    bool left;
    bool right;
};

// Reused buffers of one relate call.
struct Scratch {
    std::vector<double> ts;
    std::vector<Overlap> overlaps;
};

}  // namespace

void normalise_split_points(std::vector<double>& ts) {
    // Sorting needs a strict weak order, which NaN breaks.
    std::erase_if(ts, [](double t) { return std::isnan(t); });
    std::sort(ts.begin(), ts.end());
    ts.erase(std::unique(ts.begin(), ts.end()), ts.end());
}

namespace {

// Splits p -> q (p != q, both finite) at every point where it meets `others` and hands each
// piece to `f`; stops with false as soon as `f` does.
template <typename F>
bool for_each_piece(Coord p, Coord q, std::span<const Edge> others, Scratch& s, Watch& w, F&& f) {
    if (!w.keep_going(others.size())) return false;
    s.ts.assign({0.0, 1.0});
    s.overlaps.clear();
    double min_x = std::min(p.x, q.x), max_x = std::max(p.x, q.x);
    double min_y = std::min(p.y, q.y), max_y = std::max(p.y, q.y);
    for (const Edge& e : others) {
        if (std::max(e.a.x, e.b.x) < min_x || std::min(e.a.x, e.b.x) > max_x ||
            std::max(e.a.y, e.b.y) < min_y || std::min(e.a.y, e.b.y) > max_y)
            continue;
        int o1 = orient2d(p, q, e.a);
        int o2 = orient2d(p, q, e.b);
        if (o1 == 0 && o2 == 0) {
            double ta = param(p, q, e.a);
            double tb = param(p, q, e.b);
            double lo = std::min(ta, tb);
            double hi = std::max(ta, tb);
            s.ts.push_back(lo);
            s.ts.push_back(hi);
            if (lo < hi && e.inside != 0) {
                bool same = (e.b.x - e.a.x) * (q.x - p.x) + (e.b.y - e.a.y) * (q.y - p.y) > 0;
                bool left = (e.inside > 0) == same;
                s.overlaps.push_back({lo, hi, left, !left});
            } else if (lo < hi) {
                s.overlaps.push_back({lo, hi, false, false});
            }
            continue;
        }
        if (o1 == 0 && in_box(p, q, e.a)) s.ts.push_back(param(p, q, e.a));
        if (o2 == 0 && in_box(p, q, e.b)) s.ts.push_back(param(p, q, e.b));
        if (o1 * o2 < 0) {
            int o3 = orient2d(e.a, e.b, p);
            int o4 = orient2d(e.a, e.b, q);
            if (o3 * o4 < 0) {
                double ex = e.b.x - e.a.x, ey = e.b.y - e.a.y;
                double num = (e.a.x - p.x) * ey - (e.a.y - p.y) * ex;
                double den = (q.x - p.x) * ey - (q.y - p.y) * ex;
                s.ts.push_back(std::clamp(num / den, 0.0, 1.0));
            }
        }
    }
    normalise_split_points(s.ts);
    for (size_t i = 0; i + 1 < s.ts.size(); ++i) {
        if (!w.keep_going(s.overlaps.size())) return false;
        double t0 = s.ts[i];
        double t1 = s.ts[i + 1];
        Piece piece{t0, t1, {}, false, false, false};
        for (const Overlap& o : s.overlaps) {
            if (o.lo <= t0 && t1 <= o.hi) {
                piece.covered = true;
                piece.area_left |= o.left;
                piece.area_right |= o.right;
            }
        }
        double tm = (t0 + t1) / 2;
        piece.mid = {p.x + (q.x - p.x) * tm, p.y + (q.y - p.y) * tm};
        if (!f(piece)) return false;
    }
    return true;
}

// The stretch [t0, t1] of edge e also runs along another edge of the same area whose area lies
// on e's outer side: two members touching along an edge, whose union has no boundary there.
bool two_sided(const Edge& e, double t0, double t1, std::span<const Edge> edges, Watch& w) {
    if (e.inside == 0 || !w.keep_going(edges.size())) return false;
    for (const Edge& f : edges) {
        if (&f == &e || f.inside == 0) continue;
        if (orient2d(e.a, e.b, f.a) != 0 || orient2d(e.a, e.b, f.b) != 0) continue;
        double ta = param(e.a, e.b, f.a);
        double tb = param(e.a, e.b, f.b);
        if (std::min(ta, tb) > t0 || std::max(ta, tb) < t1) continue;
        bool same = (f.b.x - f.a.x) * (e.b.x - e.a.x) + (f.b.y - f.a.y) * (e.b.y - e.a.y) > 0;
        if (((f.inside > 0) == same) != (e.inside > 0)) return true;
    }
    return false;
}

// All coordinates equal: the line is one point (a NaN is equal to nothing, so never collapses).
bool collapsed(Coords line) {
    return std::all_of(line.begin(), line.end(), [&](Coord c) { return c == line.front(); });
}

bool area_contains_lines(std::span<const Polygon> area, std::span<const Line> lines, Watch& w) {
    std::vector<Edge> edges = area_edges(area);
    Scratch scratch;
    bool interiors_meet = false;
    for (const Line& line : lines) {
        Coords cs = line.coords;
        if (cs.empty()) continue;
        // Checked on their own too, so that rounding in the split points cannot let a vertex
        // outside slip through.
        bool point = collapsed(cs);
        for (Coord v : cs) {
            Loc l = locate_area(area, v, w);
            if (l == Loc::Exterior) return false;
            if (l == Loc::Interior && point) interiors_meet = true;
        }
        for (size_t i = 0; i + 1 < cs.size(); ++i) {
            if (cs[i] == cs[i + 1]) continue;
            bool inside = for_each_piece(cs[i], cs[i + 1], edges, scratch, w, [&](const Piece& pc) {
                if (pc.covered) return true;
                Loc l = locate_area(area, pc.mid, w);
                if (l == Loc::Interior) interiors_meet = true;
                return l != Loc::Exterior;
            });
            if (!inside) return false;
        }
    }
    return interiors_meet;
}

bool area_contains_area(std::span<const Polygon> area, std::span<const Polygon> other, Watch& w) {
    bool any = false;
    for (const Polygon& poly : other) {
        if (poly.exterior.coords.empty()) continue;
        any = true;
        auto outside = [&](const Line& ring) {
            return std::any_of(ring.coords.begin(), ring.coords.end(),
                               [&](Coord v) { return locate_area(area, v, w) == Loc::Exterior; });
        };
        if (outside(poly.exterior)) return false;
        for (const Line& hole : poly.interiors)
            if (outside(hole)) return false;
    }
    if (!any) return false;

    std::vector<Edge> edges = area_edges(area);
    std::vector<Edge> other_edges = area_edges(other);
    Scratch scratch;
    bool interiors_meet = false;
    for (const Edge& e : other_edges) {
        bool ok = for_each_piece(e.a, e.b, edges, scratch, w, [&](const Piece& pc) {
            if (pc.covered) {
                if (e.inside == 0) return true;
                // Along a shared edge, the other's area must lie on the container's area side.
                bool on_area = e.inside > 0 ? pc.area_left : pc.area_right;
                if (on_area) interiors_meet = true;
                return on_area;
            }
            Loc l = locate_area(area, pc.mid, w);
            if (l == Loc::Interior && e.inside != 0) interiors_meet = true;
            return l != Loc::Exterior;
        });
        if (!ok) return false;
    }
    // A piece of the container's boundary inside the other means the container's exterior
    // (a hole, say) reaches into it.
    for (const Edge& e : edges) {
        bool ok = for_each_piece(e.a, e.b, other_edges, scratch, w, [&](const Piece& pc) {
            return pc.covered || locate_area(other, pc.mid, w) != Loc::Interior ||
                   two_sided(e, pc.t0, pc.t1, edges, w);
        });
        if (!ok) return false;
    }
    return interiors_meet;
}

// Lines of a multi-line: the boundary is the end points shared by an odd number of lines (a
// closed line counts its end point twice); a line whose coordinates all coincide is a point.
bool lines_contain_lines(std::span<const Line> container, std::span<const Line> other, Watch& w) {
    std::vector<Edge> edges;
    std::vector<std::pair<Coord, int>> ends;
    std::vector<Coord> points;
    auto count_end = [&](Coord c) {
        if (!w.keep_going(ends.size())) return;
        for (auto& [at, n] : ends) {
            if (at == c) {
                ++n;
                return;
            }
        }
        ends.emplace_back(c, 1);
    };
    for (const Line& line : container) {
        Coords cs = line.coords;
        if (cs.empty()) continue;
        if (collapsed(cs)) {
            points.push_back(cs.front());
            continue;
        }
        add_edges(edges, cs, 0);
        count_end(cs.front());
        count_end(cs.back());
    }
    auto locate = [&](Coord p) {
        if (!w.keep_going(points.size() + edges.size() + ends.size())) return Loc::Exterior;
        bool on = std::any_of(points.begin(), points.end(), [&](Coord c) { return c == p; }) ||
                  std::any_of(edges.begin(), edges.end(),
                              [&](const Edge& e) { return point_on_segment(p, e.a, e.b); });
        if (!on) return Loc::Exterior;
        for (const auto& [at, n] : ends)
            if (at == p && n % 2 == 1) return Loc::Boundary;
        return Loc::Interior;
    };

    Scratch scratch;
    bool interiors_meet = false;
    for (const Line& line : other) {
        Coords cs = line.coords;
        if (cs.empty()) continue;
        if (collapsed(cs)) {
            Loc l = locate(cs.front());
            if (l == Loc::Exterior) return false;
            if (l == Loc::Interior) interiors_meet = true;
            continue;
        }
        for (Coord v : cs)
            if (locate(v) == Loc::Exterior) return false;
        for (size_t i = 0; i + 1 < cs.size(); ++i) {
            if (cs[i] == cs[i + 1]) continue;
            if (!for_each_piece(cs[i], cs[i + 1], edges, scratch, w,
                                [](const Piece& pc) { return pc.covered; }))
                return false;
            // A stretch of positive length along the container: its inner points, all but
            // finitely many, are interior to both.
            interiors_meet = true;
        }
    }
    return interiors_meet;
}

template <typename T>
std::span<const T> one(const T& v) {
    return {&v, 1};
}

// ---- The two relations ----

bool contains_in(const Geometry& a, const Geometry& b, Watch& w) {
    using K = Geometry::Kind;
    if (!w.keep_going()) return false;
    if (auto* c = a.get_if<Collection>())
        return std::all_of(c->geometries.begin(), c->geometries.end(),
                           [&](const Geometry& m) { return contains_in(m, b, w); });
    if (auto* c = b.get_if<Collection>())
        return std::all_of(c->geometries.begin(), c->geometries.end(),
                           [&](const Geometry& m) { return contains_in(a, m, w); });

    switch (a.kind()) {
        case K::Point: {
            Coord p = *a.get_if<Point>();
            if (auto* q = b.get_if<Point>()) return p == *q;
            if (auto* m = b.get_if<MultiPoint>())
                return w.keep_going(m->points.size()) &&
                       std::all_of(m->points.begin(), m->points.end(),
                                   [&](Coord q) { return p == q; });
            return false;
        }
        case K::Line: {
            Coords line = a.get_if<Line>()->coords;
            if (auto* q = b.get_if<Point>()) return line_contains_point(line, *q, w);
            if (auto* l = b.get_if<Line>()) return line_contains_line(line, l->coords, w);
            if (auto* m = b.get_if<MultiLine>())
                return std::all_of(m->lines.begin(), m->lines.end(), [&](const Line& l) {
                    return line_contains_line(line, l.coords, w);
                });
            return false;
        }
        case K::Polygon: {
            const Polygon& poly = *a.get_if<Polygon>();
            if (auto* q = b.get_if<Point>()) return polygon_contains_point(poly, *q, w);
            if (auto* l = b.get_if<Line>()) return area_contains_lines(one(poly), one(*l), w);
            if (auto* p = b.get_if<Polygon>()) return area_contains_area(one(poly), one(*p), w);
            if (auto* m = b.get_if<MultiPolygon>())
                return std::all_of(m->polygons.begin(), m->polygons.end(), [&](const Polygon& p) {
                    return area_contains_area(one(poly), one(p), w);
                });
            return false;
        }
        case K::MultiPoint: {
            const auto& pts = a.get_if<MultiPoint>()->points;
            auto has = [&](Coord q) {
                return w.keep_going(pts.size()) &&
                       std::any_of(pts.begin(), pts.end(), [&](Coord p) { return p == q; });
            };
            if (auto* q = b.get_if<Point>()) return has(*q);
            if (auto* m = b.get_if<MultiPoint>())
                return std::all_of(m->points.begin(), m->points.end(), has);
            return false;
        }
        case K::MultiLine: {
            const auto& lines = a.get_if<MultiLine>()->lines;
            if (auto* q = b.get_if<Point>())
                return std::any_of(lines.begin(), lines.end(), [&](const Line& l) {
                    return line_contains_point(l.coords, *q, w);
                });
            if (auto* l = b.get_if<Line>()) return lines_contain_lines(lines, one(*l), w);
            if (auto* m = b.get_if<MultiLine>()) return lines_contain_lines(lines, m->lines, w);
            return false;
        }
        case K::MultiPolygon: {
            const auto& polys = a.get_if<MultiPolygon>()->polygons;
            auto holds = [&](Coord q) {
                return std::any_of(polys.begin(), polys.end(), [&](const Polygon& p) {
                    return polygon_contains_point(p, q, w);
                });
            };
            switch (b.kind()) {
                case K::Point:
                    return holds(*b.get_if<Point>());
                case K::MultiPoint: {
                    const auto& pts = b.get_if<MultiPoint>()->points;
                    return std::all_of(pts.begin(), pts.end(), holds);
                }
                case K::Line:
                    return area_contains_lines(polys, one(*b.get_if<Line>()), w);
                case K::Polygon:
                    return area_contains_area(polys, one(*b.get_if<Polygon>()), w);
                case K::MultiLine:
                    return area_contains_lines(polys, b.get_if<MultiLine>()->lines, w);
                case K::MultiPolygon:
                    return area_contains_area(polys, b.get_if<MultiPolygon>()->polygons, w);
                case K::Collection:
                    break;
            }
            return false;
        }
        case K::Collection:
            break;
    }
    return false;
}

bool intersects_in(const Geometry& a, const Geometry& b, Watch& w) {
    if (!w.keep_going()) return false;
    if (auto* c = a.get_if<Collection>())
        return std::all_of(c->geometries.begin(), c->geometries.end(),
                           [&](const Geometry& m) { return intersects_in(m, b, w); });
    if (auto* c = b.get_if<Collection>())
        return std::all_of(c->geometries.begin(), c->geometries.end(),
                           [&](const Geometry& m) { return intersects_in(a, m, w); });
    if ((is_multi(a.kind()) || is_multi(b.kind())) && disjoint(bbox_of(a), bbox_of(b)))
        return false;
    return any_member(a, w, [&](Single sa) {
        return any_member(b, w, [&](Single sb) { return singles_intersect(sa, sb, w); });
    });
}

// A relation's answer, or the watch's error once it cut the work short.
Result<bool> answer(bool holds, const Watch& w) {
    if (w.stopped()) QVR_CHECK(w.check_done());
    return holds;
}

}  // namespace

bool contains(const Geometry& a, const Geometry& b) {
    Watch unwatched;
    return contains_in(a, b, unwatched);
}

bool intersects(const Geometry& a, const Geometry& b) {
    Watch unwatched;
    return intersects_in(a, b, unwatched);
}

Result<bool> contains(const Geometry& a, const Geometry& b, Watch& watch) {
    return answer(contains_in(a, b, watch), watch);
}

Result<bool> intersects(const Geometry& a, const Geometry& b, Watch& watch) {
    return answer(intersects_in(a, b, watch), watch);
}

bool Geometry::contains(const Geometry& other) const {
    return sql::contains(*this, other);
}

bool Geometry::intersects(const Geometry& other) const {
    return sql::intersects(*this, other);
}

}  // namespace engine::sql
