#pragma once
// Geometry: the planar shapes a Value can hold. Seven variants in a fixed order (the order is
// the stored tag and ranks variants when values sort). Coordinates are plain doubles, x then y;
// geographic data puts the longitude in x.
//
// Polygons close their rings when built, so every engine path that makes one (stored values,
// query text, wire formats, function results) sees closed rings.

#include <compare>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace engine::sql {

struct Coord {
    double x = 0.0;
    double y = 0.0;
};

// IEEE comparison of both members: -0.0 equals 0.0 and a NaN equals nothing.
inline bool operator==(Coord a, Coord b) {
    return a.x == b.x && a.y == b.y;
}

using Point = Coord;

struct Line {
    std::vector<Coord> coords;

    // First vertex equal to the last; a line without vertices is not closed.
    bool is_closed() const { return !coords.empty() && coords.front() == coords.back(); }
};
using LineString = Line;

struct Polygon {
    Line exterior;
    std::vector<Line> interiors;

    Polygon() = default;
    // Closes every non-empty ring whose last coordinate differs from its first.
    explicit Polygon(Line exterior, std::vector<Line> interiors = {});
};

struct MultiPoint {
    std::vector<Point> points;
};

struct MultiLine {
    std::vector<Line> lines;
};

struct MultiPolygon {
    std::vector<Polygon> polygons;
};

struct Geometry;

struct Collection {
    std::vector<Geometry> geometries;
};

struct Geometry {
    enum class Kind : uint8_t {
        Point,
        Line,
        Polygon,
        MultiPoint,
        MultiLine,
        MultiPolygon,
        Collection
    };
    using Variant =
        std::variant<Point, Line, Polygon, MultiPoint, MultiLine, MultiPolygon, Collection>;

    Variant v;

    Geometry() = default;
    Geometry(Point p) : v(p) {}
    Geometry(Line l) : v(std::move(l)) {}
    Geometry(Polygon p) : v(std::move(p)) {}
    Geometry(MultiPoint m) : v(std::move(m)) {}
    Geometry(MultiLine m) : v(std::move(m)) {}
    Geometry(MultiPolygon m) : v(std::move(m)) {}
    Geometry(Collection c) : v(std::move(c)) {}

    Kind kind() const { return static_cast<Kind>(v.index()); }
    // "geometry<point>", "geometry<line>", ...: what Value::kind_name reports.
    std::string_view kind_name() const;
    // The GeoJSON type name: "Point", "LineString", ..., "GeometryCollection".
    std::string_view type_name() const;

    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&v);
    }

    // Planar relations; defined with the relation code in geometry_relations.cpp.
    bool contains(const Geometry& other) const;
    bool intersects(const Geometry& other) const;

    // Same variant and IEEE-equal coordinates in the same order; a NaN makes a geometry unequal
    // to itself.
    friend bool operator==(const Geometry& a, const Geometry& b);

    // Variant rank first, then the coordinate sequences as lists (polygons give their interior
    // rings before the exterior); a NaN coordinate gives no order.
    std::partial_ordering partial_cmp(const Geometry& other) const;

    // Appends the query text, which reads back as the same geometry: "(x, y)" for a point, a
    // GeoJSON-like object for the rest and for a point with a NaN coordinate.
    void display(std::string& out) const;
};

// The coordinates alone as nested lists, the shape of the GeoJSON "coordinates" member (or of
// "geometries" for a collection, whose members stand side by side without their types).
// `point(Coord) -> R` makes a leaf, `list(std::vector<R>&&) -> R` wraps one level.
template <typename R, typename PointFn, typename ListFn>
R fold_coordinates(const Geometry& g, PointFn&& point, ListFn&& list) {
    auto line = [&](const Line& l) {
        std::vector<R> items;
        items.reserve(l.coords.size());
        for (const Coord& c : l.coords) items.push_back(point(c));
        return list(std::move(items));
    };
    auto polygon = [&](const Polygon& p) {
        std::vector<R> rings;
        rings.reserve(p.interiors.size() + 1);
        rings.push_back(line(p.exterior));
        for (const Line& r : p.interiors) rings.push_back(line(r));
        return list(std::move(rings));
    };
    switch (g.kind()) {
        case Geometry::Kind::Point:
            return point(*g.get_if<Point>());
        case Geometry::Kind::Line:
            return line(*g.get_if<Line>());
        case Geometry::Kind::Polygon:
            return polygon(*g.get_if<Polygon>());
        case Geometry::Kind::MultiPoint: {
            const auto& m = *g.get_if<MultiPoint>();
            std::vector<R> items;
            items.reserve(m.points.size());
            for (const Point& p : m.points) items.push_back(point(p));
            return list(std::move(items));
        }
        case Geometry::Kind::MultiLine: {
            const auto& m = *g.get_if<MultiLine>();
            std::vector<R> items;
            items.reserve(m.lines.size());
            for (const Line& l : m.lines) items.push_back(line(l));
            return list(std::move(items));
        }
        case Geometry::Kind::MultiPolygon: {
            const auto& m = *g.get_if<MultiPolygon>();
            std::vector<R> items;
            items.reserve(m.polygons.size());
            for (const Polygon& p : m.polygons) items.push_back(polygon(p));
            return list(std::move(items));
        }
        case Geometry::Kind::Collection:
            break;
    }
    const auto& c = *g.get_if<Collection>();
    std::vector<R> items;
    items.reserve(c.geometries.size());
    for (const Geometry& m : c.geometries) items.push_back(fold_coordinates<R>(m, point, list));
    return list(std::move(items));
}

// Calls `f` on each coordinate of `g` (a `double&`, or a `const double&` when `g` is const), x
// before y, in the order the stored forms write them: a polygon's exterior before its interiors,
// a collection's members in turn.
template <typename G, typename F>
requires std::same_as<std::remove_const_t<G>, Geometry>
void for_each_coordinate(G& g, F&& f) {
    auto coord = [&](auto& c) {
        f(c.x);
        f(c.y);
    };
    auto line = [&](auto& l) {
        for (auto& c : l.coords) coord(c);
    };
    auto polygon = [&](auto& p) {
        line(p.exterior);
        for (auto& r : p.interiors) line(r);
    };
    std::visit(
        [&](auto& s) {
            using T = std::remove_cvref_t<decltype(s)>;
            if constexpr (std::is_same_v<T, Point>) {
                coord(s);
            } else if constexpr (std::is_same_v<T, Line>) {
                line(s);
            } else if constexpr (std::is_same_v<T, Polygon>) {
                polygon(s);
            } else if constexpr (std::is_same_v<T, MultiPoint>) {
                for (auto& p : s.points) coord(p);
            } else if constexpr (std::is_same_v<T, MultiLine>) {
                for (auto& l : s.lines) line(l);
            } else if constexpr (std::is_same_v<T, MultiPolygon>) {
                for (auto& p : s.polygons) polygon(p);
            } else {
                for (auto& m : s.geometries) for_each_coordinate(m, f);
            }
        },
        g.v);
}

}  // namespace engine::sql
