/*
 * Turns plain values into geometries in two passes: predicates first check the whole nested array,
 * then builders convert it. The builders dereference without checking, so a matching predicate
 * must have succeeded on the same value. The public functions keep that order themselves and
 * return nullopt when the shape does not fit. Objects go through the same predicates, picked by
 * their "type" string.
 */
#include "engine/sql/geometry/geometry_shape.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {

namespace {

// ---- The shapes, tested without building anything ----

template <typename F>
bool all_items(const Value& v, F&& fits) {
    const Array* a = v.array();
    // True for an empty array, so `[]` passes as a LineString or a MultiPoint; this is why
    // `is_rings` tests for emptiness itself.
    return a && std::all_of(a->items.begin(), a->items.end(), fits);
}

bool is_pair(const Value& v) {
    const Array* a = v.array();
    return a && a->items.size() == 2 && a->items[0].number() && a->items[1].number();
}

bool is_line(const Value& v) {
    return all_items(v, is_pair);
}

// A polygon needs at least one ring, its exterior.
bool is_rings(const Value& v) {
    const Array* a = v.array();
    return a && !a->items.empty() && all_items(v, is_line);
}

bool has_shape(std::string_view type, const Value& v) {
    if (type == "Point") return is_pair(v);
    if (type == "LineString" || type == "MultiPoint") return is_line(v);
    if (type == "Polygon") return is_rings(v);
    if (type == "MultiLineString") return all_items(v, is_line);
    if (type == "MultiPolygon") return all_items(v, is_rings);
    return false;
}

// Items must already be geometry values; an object that merely has a geometry's shape does not
// count.
bool is_geometries(const Value& v) {
    return all_items(v, [](const Value& item) { return item.is<Box<Geometry>>(); });
}

// ---- Building what has the shape ----

Point point_of(const Value& v) {
    const auto& items = v.array()->items;
    return Point{items[0].number()->to_float(), items[1].number()->to_float()};
}

// Maps each array item through `make`, keeping order. `v` must be an array.
template <typename T, typename F>
std::vector<T> all_of(const Value& v, F&& make) {
    const auto& items = v.array()->items;
    std::vector<T> out;
    out.reserve(items.size());
    for (const Value& item : items) out.push_back(make(item));
    return out;
}

Line line_of(const Value& v) {
    return Line{all_of<Coord>(v, point_of)};
}

Polygon polygon_of(const Value& v) {
    std::vector<Line> rings = all_of<Line>(v, line_of);
    // The first ring is moved out before its emptied slot is erased, so three rings give one
    // exterior and two interior rings. `front()` needs the non-empty list that `is_rings` ensures.
    Line exterior = std::move(rings.front());
    rings.erase(rings.begin());
    return Polygon(std::move(exterior), std::move(rings));
}

}  // namespace

// Keep these names in step with `has_shape`, which rejects a type it does not list.
bool is_coordinate_type(std::string_view t) noexcept {
    return t == "Point" || t == "LineString" || t == "Polygon" || t == "MultiPoint" ||
           t == "MultiLineString" || t == "MultiPolygon";
}

std::optional<Geometry> geometry_from_coordinates(std::string_view type, const Value& v) {
    if (!has_shape(type, v)) return std::nullopt;
    if (type == "Point") return Geometry(point_of(v));
    if (type == "LineString") return Geometry(line_of(v));
    if (type == "Polygon") return Geometry(polygon_of(v));
    if (type == "MultiPoint") return Geometry(MultiPoint{all_of<Point>(v, point_of)});
    if (type == "MultiLineString") return Geometry(MultiLine{all_of<Line>(v, line_of)});
    // Only MultiPolygon can reach this point, since `has_shape` has refused unknown names.
    return Geometry(MultiPolygon{all_of<Polygon>(v, polygon_of)});
}

std::optional<Geometry> collection_from_geometries(const Value& v) {
    if (!is_geometries(v)) return std::nullopt;
    // Each boxed geometry is copied out, leaving `v` unchanged.
    return Geometry(Collection{
        all_of<Geometry>(v, [](const Value& item) { return **item.get_if<Box<Geometry>>(); })});
}

bool has_geometry_shape(const Object& object) noexcept {
    // Exactly two keys: a third, such as "bbox", makes the object not a geometry.
    if (object.size() != 2) return false;
    const Value* type = object.get("type");
    const Strand* name = type ? type->strand() : nullptr;
    if (!name) return false;
    if (is_coordinate_type(*name)) {
        const Value* coords = object.get("coordinates");
        return coords && has_shape(*name, *coords);
    }
    const Value* geoms = object.get("geometries");
    return *name == "GeometryCollection" && geoms && is_geometries(*geoms);
}

std::optional<Geometry> object_geometry(const Object& object) {
    if (!has_geometry_shape(object)) return std::nullopt;
    // The unchecked dereferences from here on rely on the test above having found both keys.
    const std::string_view name = *object.get("type")->strand();
    if (is_coordinate_type(name))
        return geometry_from_coordinates(name, *object.get("coordinates"));
    return collection_from_geometries(*object.get("geometries"));
}

}  // namespace engine::sql
