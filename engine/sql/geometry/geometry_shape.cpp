#include "engine/sql/geometry/geometry_shape.hpp"

#include <utility>
#include <vector>

#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {

namespace {

std::optional<Point> point_from(const Value& v) {
    const Array* a = v.array();
    if (!a || a->items.size() != 2) return std::nullopt;
    const Number* x = a->items[0].number();
    const Number* y = a->items[1].number();
    if (!x || !y) return std::nullopt;
    return Point{x->to_float(), y->to_float()};
}

std::optional<Line> line_from(const Value& v) {
    const Array* a = v.array();
    if (!a) return std::nullopt;
    Line l;
    l.coords.reserve(a->items.size());
    for (const Value& item : a->items) {
        auto p = point_from(item);
        if (!p) return std::nullopt;
        l.coords.push_back(*p);
    }
    return l;
}

std::optional<Polygon> polygon_from(const Value& v) {
    const Array* a = v.array();
    if (!a || a->items.empty()) return std::nullopt;
    std::vector<Line> rings;
    rings.reserve(a->items.size());
    for (const Value& item : a->items) {
        auto l = line_from(item);
        if (!l) return std::nullopt;
        rings.push_back(std::move(*l));
    }
    Line exterior = std::move(rings.front());
    rings.erase(rings.begin());
    return Polygon(std::move(exterior), std::move(rings));
}

template <typename T, typename F>
std::optional<std::vector<T>> all_from(const Value& v, F&& f) {
    const Array* a = v.array();
    if (!a) return std::nullopt;
    std::vector<T> out;
    out.reserve(a->items.size());
    for (const Value& item : a->items) {
        auto x = f(item);
        if (!x) return std::nullopt;
        out.push_back(std::move(*x));
    }
    return out;
}

}  // namespace

bool is_coordinate_type(std::string_view t) noexcept {
    return t == "Point" || t == "LineString" || t == "Polygon" || t == "MultiPoint" ||
           t == "MultiLineString" || t == "MultiPolygon";
}

std::optional<Geometry> geometry_from_coordinates(std::string_view type, const Value& v) {
    if (type == "Point") {
        if (auto p = point_from(v)) return Geometry(*p);
    } else if (type == "LineString") {
        if (auto l = line_from(v)) return Geometry(std::move(*l));
    } else if (type == "Polygon") {
        if (auto p = polygon_from(v)) return Geometry(std::move(*p));
    } else if (type == "MultiPoint") {
        if (auto m = all_from<Point>(v, point_from)) return Geometry(MultiPoint{std::move(*m)});
    } else if (type == "MultiLineString") {
        if (auto m = all_from<Line>(v, line_from)) return Geometry(MultiLine{std::move(*m)});
    } else if (type == "MultiPolygon") {
        if (auto m = all_from<Polygon>(v, polygon_from))
            return Geometry(MultiPolygon{std::move(*m)});
    }
    return std::nullopt;
}

std::optional<Geometry> collection_from_geometries(const Value& v) {
    const Array* a = v.array();
    if (!a) return std::nullopt;
    Collection c;
    c.geometries.reserve(a->items.size());
    for (const Value& item : a->items) {
        const auto* g = item.get_if<Box<Geometry>>();
        if (!g) return std::nullopt;
        c.geometries.push_back(**g);
    }
    return Geometry(std::move(c));
}

std::optional<Geometry> object_geometry(const Object& object) {
    if (object.size() != 2) return std::nullopt;
    const Value* type = object.get("type");
    const Strand* name = type ? type->strand() : nullptr;
    if (!name) return std::nullopt;
    if (is_coordinate_type(*name)) {
        const Value* coords = object.get("coordinates");
        return coords ? geometry_from_coordinates(*name, *coords) : std::nullopt;
    }
    if (*name != "GeometryCollection") return std::nullopt;
    const Value* geoms = object.get("geometries");
    return geoms ? collection_from_geometries(*geoms) : std::nullopt;
}

}  // namespace engine::sql
