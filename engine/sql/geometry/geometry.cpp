/*
 * Closes polygon rings, then compares, orders and prints geometry values. Equality picks a routine
 * by variant and walks both sides in step. Ordering streams the coordinates of both sides through
 * a pair of cursors and recurses for collections. Printing goes down through the append helpers to
 * append_coord, which settles the text of each number so that it reads back as the same float.
 * Since the Polygon constructor closes the rings, the comparing and printing code takes rings as
 * they stand.
 */
#include "engine/sql/geometry/geometry.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "engine/sql/number/number.hpp"

namespace engine::sql {

namespace {

// Ends that are the same number, or NaN in the same place, count as closed here: were a NaN
// end taken as open, every read and rewrite of a stored polygon would append one more vertex.
bool same_end(double a, double b) {
    // A value that differs from itself is NaN, so the second half is true when both are NaN. Zeros
    // of opposite sign are equal under the first half.
    return a == b || (a != a && b != b);
}

// The ring (0,0) (4,0) (4,3) gains a fourth vertex (0,0). A single vertex is its own first and
// last, so it stays alone, and an empty ring stays empty. Running this again changes nothing.
void close_ring(Line& ring) {
    if (ring.coords.empty()) return;
    const Coord& f = ring.coords.front();
    const Coord& l = ring.coords.back();
    if (!same_end(f.x, l.x) || !same_end(f.y, l.y)) {
        Coord first = ring.coords.front();
        // This may move the vertices to new storage, so f and l must not be used after it.
        ring.coords.push_back(first);
    }
}

// The size check comes first because the loop indexes both lists by the length of one.
bool lines_eq(const Line& a, const Line& b) {
    if (a.coords.size() != b.coords.size()) return false;
    for (size_t i = 0; i < a.coords.size(); ++i)
        if (!(a.coords[i] == b.coords[i])) return false;
    return true;
}

// Holes are matched by position: the same holes in another order, or a ring begun at another
// vertex, make the polygons unequal.
bool polygons_eq(const Polygon& a, const Polygon& b) {
    if (!lines_eq(a.exterior, b.exterior) || a.interiors.size() != b.interiors.size()) return false;
    for (size_t i = 0; i < a.interiors.size(); ++i)
        if (!lines_eq(a.interiors[i], b.interiors[i])) return false;
    return true;
}

template <typename T, typename Eq>
bool lists_eq(const std::vector<T>& a, const std::vector<T>& b, Eq eq) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!eq(a[i], b[i])) return false;
    return true;
}

// The x values decide unless they are equal, so a NaN in y matters only on a tie: (1, NaN) sorts
// before (2, 0), while (1, NaN) against (1, 0) has no order.
std::partial_ordering cmp_coord(Coord a, Coord b) {
    auto c = a.x <=> b.x;
    if (c != 0 || c == std::partial_ordering::unordered) return c;
    return a.y <=> b.y;
}

// Walks the coordinates of a non-collection geometry in ordering sequence without copying:
// the geometry is a list of parts (polygons of a multi-polygon, else one part), each a list of
// rings (a polygon's interiors before its exterior), each a list of coordinates.
class CoordCursor {
  public:
    // Keeps a reference, so the geometry must outlive the cursor and stay unchanged while it is
    // walked.
    explicit CoordCursor(const Geometry& g) : g_(g) {}

    // Returns a pointer into the geometry, or null at the end and on each later call. The loop
    // steps over empty rings and empty parts without returning. For a polygon with a 4-vertex hole
    // and a 5-vertex exterior, ring 0 yields the hole's 4 coordinates, ring 1 the exterior's 5,
    // and the tenth call gives null.
    const Coord* next() {
        while (part_ < part_count()) {
            if (ring_ < ring_count(part_)) {
                std::span<const Coord> r = ring(part_, ring_);
                if (pos_ < r.size()) return &r[pos_++];
                ++ring_;
                pos_ = 0;
            } else {
                ++part_;
                ring_ = 0;
            }
        }
        return nullptr;
    }

  private:
    static size_t polygon_rings(const Polygon& p) { return p.interiors.size() + 1; }
    static std::span<const Coord> polygon_ring(const Polygon& p, size_t r) {
        // The index just past the last hole stands for the exterior, which is what puts the holes
        // first.
        return r < p.interiors.size() ? p.interiors[r].coords : p.exterior.coords;
    }

    size_t part_count() const {
        // An empty multi-polygon has no parts, so next() never asks for the rings of a polygon
        // that isn't there.
        if (auto* m = g_.get_if<MultiPolygon>()) return m->polygons.size();
        return 1;
    }
    size_t ring_count(size_t part) const {
        switch (g_.kind()) {
            case Geometry::Kind::Polygon:
                return polygon_rings(*g_.get_if<Polygon>());
            case Geometry::Kind::MultiLine:
                return g_.get_if<MultiLine>()->lines.size();
            case Geometry::Kind::MultiPolygon:
                return polygon_rings(g_.get_if<MultiPolygon>()->polygons[part]);
            default:
                return 1;
        }
    }
    std::span<const Coord> ring(size_t part, size_t r) const {
        switch (g_.kind()) {
            case Geometry::Kind::Point:
                // Point is the same type as Coord, so the stored point serves as a sequence of
                // length one.
                return {g_.get_if<Point>(), 1};
            case Geometry::Kind::Line:
                return g_.get_if<Line>()->coords;
            case Geometry::Kind::Polygon:
                return polygon_ring(*g_.get_if<Polygon>(), r);
            case Geometry::Kind::MultiPoint:
                return g_.get_if<MultiPoint>()->points;
            case Geometry::Kind::MultiLine:
                return g_.get_if<MultiLine>()->lines[r].coords;
            case Geometry::Kind::MultiPolygon:
                return polygon_ring(g_.get_if<MultiPolygon>()->polygons[part], r);
            case Geometry::Kind::Collection:
                // A collection yields no coordinates here; partial_cmp compares its members before
                // it makes any cursor.
                break;
        }
        return {};
    }

    const Geometry& g_;
    size_t part_ = 0;
    size_t ring_ = 0;
    size_t pos_ = 0;
};

// A coordinate as a literal that reads back as the same float. No literal names an infinity:
// one that overflows reads as it. A whole number of 19 digits or more would read as an integer
// that overflows, and "-0" in a list as the integer 0: a fraction makes them read as floats. A
// point's "(x, y)" reads its numbers as floats, so "-0" keeps its sign there.
void append_coord(std::string& out, double v, bool in_list) {
    if (std::isnan(v)) {
        out += std::signbit(v) ? "-NaN" : "NaN";
        return;
    }
    if (std::isinf(v)) {
        // The largest double is about 1.8e308, so this literal overflows to infinity when read.
        out += v > 0 ? "1e309" : "-1e309";
        return;
    }
    // The buffer may already hold earlier numbers, so the search for a fraction and the digit
    // count must start where this number begins.
    const size_t at = out.size();
    write_float(out, v);
    if (out.find('.', at) != std::string::npos) return;
    // The sign is not a digit: if "-42" is written from offset 5, the size is 8 and the count is 8
    // - 5 - 1 = 2.
    const size_t digits = out.size() - at - (std::signbit(v) ? 1 : 0);
    if (digits >= 19 || (in_list && v == 0 && std::signbit(v))) out += ".0";
}

void append_coord_pair(std::string& out, Coord c) {
    out += '[';
    append_coord(out, c.x, true);
    out += ", ";
    append_coord(out, c.y, true);
    out += ']';
}

// An empty sequence gives "[]".
void append_coord_list(std::string& out, std::span<const Coord> coords) {
    out += '[';
    for (size_t i = 0; i < coords.size(); ++i) {
        if (i) out += ", ";
        append_coord_pair(out, coords[i]);
    }
    out += ']';
}

// The exterior goes first, the reverse of the cursor's order, because GeoJSON takes the first ring
// as the outer one. It is written even when empty, so a default polygon gives "[[]]".
void append_rings(std::string& out, const Polygon& p) {
    out += '[';
    append_coord_list(out, p.exterior.coords);
    for (const Line& r : p.interiors) {
        out += ", ";
        append_coord_list(out, r.coords);
    }
    out += ']';
}

}  // namespace

Polygon::Polygon(Line ext, std::vector<Line> ints)
    : exterior(std::move(ext)), interiors(std::move(ints)) {
    // Works on the members, as the parameters have been moved from by now.
    close_ring(exterior);
    for (Line& r : interiors) close_ring(r);
}

std::string_view Geometry::kind_name() const {
    // Indexed by the variant's position, so the entries must keep the order of Geometry::Variant
    // and Kind.
    static constexpr std::array<std::string_view, 7> names = {
        "geometry<point>",      "geometry<line>",      "geometry<polygon>",
        "geometry<multipoint>", "geometry<multiline>", "geometry<multipolygon>",
        "geometry<collection>"};
    return names[v.index()];
}

std::string_view Geometry::type_name() const {
    // Follows the same order as the table in kind_name.
    static constexpr std::array<std::string_view, 7> names = {
        "Point",           "LineString",   "Polygon",           "MultiPoint",
        "MultiLineString", "MultiPolygon", "GeometryCollection"};
    return names[v.index()];
}

bool operator==(const Geometry& a, const Geometry& b) {
    // Past this check both sides hold the same alternative, which is why the get_if results below
    // are used without a null test.
    if (a.v.index() != b.v.index()) return false;
    switch (a.kind()) {
        case Geometry::Kind::Point:
            return *a.get_if<Point>() == *b.get_if<Point>();
        case Geometry::Kind::Line:
            return lines_eq(*a.get_if<Line>(), *b.get_if<Line>());
        case Geometry::Kind::Polygon:
            return polygons_eq(*a.get_if<Polygon>(), *b.get_if<Polygon>());
        case Geometry::Kind::MultiPoint:
            return lists_eq(a.get_if<MultiPoint>()->points, b.get_if<MultiPoint>()->points,
                            [](Coord x, Coord y) { return x == y; });
        case Geometry::Kind::MultiLine:
            return lists_eq(a.get_if<MultiLine>()->lines, b.get_if<MultiLine>()->lines, lines_eq);
        case Geometry::Kind::MultiPolygon:
            return lists_eq(a.get_if<MultiPolygon>()->polygons, b.get_if<MultiPolygon>()->polygons,
                            polygons_eq);
        case Geometry::Kind::Collection:
            break;
    }
    // Members are compared by this same operator, so nested collections recurse and a NaN at any
    // depth makes the whole unequal.
    return lists_eq(a.get_if<Collection>()->geometries, b.get_if<Collection>()->geometries,
                    [](const Geometry& x, const Geometry& y) { return x == y; });
}

// Collections go member by member, since members may be of different variants. Other kinds are
// compared as one flat run of coordinates, in which ring and part boundaries take no part.
std::partial_ordering Geometry::partial_cmp(const Geometry& other) const {
    if (v.index() != other.v.index()) return v.index() <=> other.v.index();
    if (kind() == Kind::Collection) {
        const auto& a = get_if<Collection>()->geometries;
        const auto& b = other.get_if<Collection>()->geometries;
        size_t n = std::min(a.size(), b.size());
        for (size_t i = 0; i < n; ++i) {
            auto c = a[i].partial_cmp(b[i]);
            if (c != 0 || c == std::partial_ordering::unordered) return c;
        }
        // When one list is a prefix of the other, the shorter sorts first.
        return a.size() <=> b.size();
    }
    CoordCursor ca(*this);
    CoordCursor cb(other);
    for (;;) {
        const Coord* x = ca.next();
        const Coord* y = cb.next();
        // False sorts before true, so the side that runs out first is the lesser, and two sides
        // ending together are equivalent.
        if (!x || !y) return (x != nullptr) <=> (y != nullptr);
        auto c = cmp_coord(*x, *y);
        if (c != 0 || c == std::partial_ordering::unordered) return c;
    }
}

// The object forms leave the switch by break and share the closing brace at the end; the plain
// "(x, y)" form returns before it. A point (NaN, infinity) comes out as "{ type: 'Point',
// coordinates: [NaN, 1e309] }".
void Geometry::display(std::string& out) const {
    switch (kind()) {
        case Kind::Point: {
            const Point& p = *get_if<Point>();
            // "(NaN, …)" would read as a parenthesised value: such a point takes the object form.
            if (std::isnan(p.x) || std::isnan(p.y)) {
                out += "{ type: 'Point', coordinates: ";
                append_coord_pair(out, p);
                break;
            }
            out += '(';
            // The false says the number is not in a list, so a negative zero gets no added
            // fraction.
            append_coord(out, p.x, false);
            out += ", ";
            append_coord(out, p.y, false);
            out += ')';
            return;
        }
        case Kind::Line:
            out += "{ type: 'LineString', coordinates: ";
            append_coord_list(out, get_if<Line>()->coords);
            break;
        case Kind::Polygon:
            out += "{ type: 'Polygon', coordinates: ";
            append_rings(out, *get_if<Polygon>());
            break;
        case Kind::MultiPoint:
            out += "{ type: 'MultiPoint', coordinates: ";
            append_coord_list(out, get_if<MultiPoint>()->points);
            break;
        case Kind::MultiLine: {
            out += "{ type: 'MultiLineString', coordinates: [";
            const auto& lines = get_if<MultiLine>()->lines;
            for (size_t i = 0; i < lines.size(); ++i) {
                if (i) out += ", ";
                append_coord_list(out, lines[i].coords);
            }
            out += ']';
            break;
        }
        case Kind::MultiPolygon: {
            out += "{ type: 'MultiPolygon', coordinates: [";
            const auto& polys = get_if<MultiPolygon>()->polygons;
            for (size_t i = 0; i < polys.size(); ++i) {
                if (i) out += ", ";
                append_rings(out, polys[i]);
            }
            out += ']';
            break;
        }
        case Kind::Collection: {
            out += "{ type: 'GeometryCollection', geometries: [";
            const auto& members = get_if<Collection>()->geometries;
            for (size_t i = 0; i < members.size(); ++i) {
                if (i) out += ", ";
                // Each member appends its full text, braces and type included, which keeps mixed
                // kinds apart when read back.
                members[i].display(out);
            }
            out += ']';
            break;
        }
    }
    out += " }";
}

}  // namespace engine::sql
