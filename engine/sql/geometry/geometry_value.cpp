/*
 * Turns a geometry into plain values: one fold builds nested arrays with an [x, y] pair for each
 * coordinate, and the object form stores that same result beside the type name, under a key that
 * depends on the kind.
 */
#include "engine/sql/geometry/geometry_value.hpp"

#include <string>
#include <utility>
#include <vector>

#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {

Value geometry_as_coordinates(const Geometry& g) {
    return fold_coordinates<Value>(
        g,
        [](Coord c) {
            return Value(Array(std::vector<Value>{Value(c.x), Value(c.y)}));
        },
        [](std::vector<Value>&& items) { return Value(Array(std::move(items))); });
}

Object geometry_as_object(const Geometry& g) {
    Object o;
    o.insert(g.kind() == Geometry::Kind::Collection ? "geometries" : "coordinates",
             geometry_as_coordinates(g));
    o.insert("type", Value(Strand(g.type_name())));
    return o;
}

}  // namespace engine::sql
