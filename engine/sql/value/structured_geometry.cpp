// Geometries in the structured form: the enum "$nimbraldb::private::sql::Geometry" of seven
// newtype variants whose payloads carry the plain shape names ("Point", "LineString",
// "Polygon", "MultiPoint", "MultiLineString", "MultiPolygon"); a collection is a plain sequence
// of whole geometry enum nodes, so collections nest.

#include <array>

#include "engine/sql/geometry/geometry.hpp"
#include "engine/sql/value/structured_form.hpp"

namespace engine::sql::structured {

using SD = StructuredData;

namespace {

// Shared by both directions: geometry_form stamps it on the enum node and read_geometry hands it
// to pick_variant, so a changed name breaks the reading of data already written.
constexpr std::string_view kGeometryName = "$nimbraldb::private::sql::Geometry";
// The order is a rule: geometry_form indexes this table with g.v.index(), and read_geometry casts
// the picked position to Geometry::Kind. The table, the alternatives of g.v and the Kind
// enumerators must therefore agree. These are the enum's own names, so a line is "Line" here while
// its payload is wrapped as "LineString".
constexpr std::array<std::string_view, 7> kVariants = {
    "Point", "Line", "Polygon", "MultiPoint", "MultiLine", "MultiPolygon", "Collection"};

Error geometry_mismatch(const SD& found, std::string expected) {
    return StructuredError::mismatch(found, std::move(expected)).error_to_engine();
}

// ---- Writing ----

SD coord_form(const Coord& c) {
    return SD::record("Coord", {{"x", {c.x}}, {"y", {c.y}}});
}

// Wraps the same x/y record that line coordinates use bare; read_point takes the extra layer off
// again.
SD point_form(const Point& p) {
    return SD::wrapper("Point", coord_form(p));
}

// Keeps the order of the input, and an empty vector gives an empty sequence rather than a none.
template <typename X, typename W>
SD seq_of(const std::vector<X>& xs, W write) {
    SD::Seq out;
    out.items.reserve(xs.size());
    for (const X& x : xs) out.items.push_back(write(x));
    return {std::move(out)};
}

SD line_form(const Line& l) {
    return SD::wrapper("LineString", seq_of(l.coords, coord_form));
}

// A polygon is a record with two named fields, not a wrapper round a sequence, which is why
// read_polygon passes its node straight to read_record without geometry_unwrap. The rings inside
// still carry their "LineString" wrapper.
SD polygon_form(const Polygon& p) {
    return SD::record("Polygon", {{"exterior", line_form(p.exterior)},
                                  {"interiors", seq_of(p.interiors, line_form)}});
}

// Declared ahead because payload_form and geometry_form call each other when a collection holds
// geometries.
SD geometry_form(const Geometry& g);

SD payload_form(const Geometry& g) {
    return std::visit(
        [](const auto& x) -> SD {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, Point>) {
                return point_form(x);
            } else if constexpr (std::is_same_v<X, Line>) {
                return line_form(x);
            } else if constexpr (std::is_same_v<X, Polygon>) {
                return polygon_form(x);
            } else if constexpr (std::is_same_v<X, MultiPoint>) {
                // The points keep their own "Point" wrappers inside the outer "MultiPoint" one, so
                // reading has two layers to take off.
                return SD::wrapper("MultiPoint", seq_of(x.points, point_form));
            } else if constexpr (std::is_same_v<X, MultiLine>) {
                return SD::wrapper("MultiLineString", seq_of(x.lines, line_form));
            } else if constexpr (std::is_same_v<X, MultiPolygon>) {
                return SD::wrapper("MultiPolygon", seq_of(x.polygons, polygon_form));
            } else {
                return seq_of(x.geometries, geometry_form);
            }
        },
        g.v);
}

SD geometry_form(const Geometry& g) {
    // The depth of recursion follows the nesting of collections in the data, so room is checked on
    // entry at each level and the call starts again through exe::grow when the stack is short.
    if (!exe::stack_has_room()) [[unlikely]]
        return exe::grow([&] { return geometry_form(g); });
    const auto i = static_cast<uint32_t>(g.v.index());
    // A point (1, 2) becomes variant "Point" with index 0, holding the wrapper "Point" round the
    // record Coord { x: 1, y: 2 }.
    return SD{SD::Enum{kGeometryName, kVariants[i], i, SD::Newtype(payload_form(g))}};
}

// ---- Reading ----

SD geometry_unwrap(SD node) {
    // Takes off one newtype struct layer if there is one and gives back other nodes unchanged, so
    // a bare sequence is read as well as a wrapped one. The struct's name is not compared. The
    // pointer is tested before it is followed because the newtype may hold nothing.
    if (auto* s = std::get_if<SD::Struct>(&node.v))
        if (auto* n = std::get_if<SD::Newtype>(&s->data); n && n->get()) return std::move(**n);
    return node;
}

Result<std::vector<SD>> sequence(SD node) {
    auto* seq = std::get_if<SD::Seq>(&node.v);
    // The node has not been moved from at this point, so the mismatch can still describe what was
    // found.
    if (!seq) return geometry_mismatch(node, "a sequence");
    return std::move(seq->items);
}

template <typename X, typename R>
Result<std::vector<X>> read_seq(SD node, R read) {
    std::vector<SD> items = QVR_TRY(sequence(std::move(node)));
    std::vector<X> out;
    // The cap limits the memory claimed up front, not the length: a longer sequence still loads
    // and the vector grows as it goes.
    out.reserve(std::min(items.size(), form::kReserveCap<X>));
    // The first element that fails ends the read and drops those already built.
    for (SD& item : items) out.push_back(QVR_TRY(read(std::move(item))));
    return out;
}

Result<Coord> read_coord(SD node) {
    static constexpr std::array<RecordElement, 2> kElements{{{"x"}, {"y"}}};
    Coord c;
    QVR_CHECK(read_record(
        std::move(node), "Coord", kElements, [&](size_t i, StructuredAccess& a) -> Status {
            (i == 0 ? c.x : c.y) = QVR_TRY(read_number_node<double>(QVR_TRY(a.take())));
            return {};
        }));
    return c;
}

Result<Point> read_point(SD node) {
    return read_coord(geometry_unwrap(std::move(node)));
}

Result<Line> read_line(SD node) {
    // Also reads polygon rings and the members of a MultiLine, so all of these accept a wrapped or
    // a bare sequence.
    return Line{QVR_TRY(read_seq<Coord>(geometry_unwrap(std::move(node)), read_coord))};
}

Result<Polygon> read_polygon(SD node) {
    static constexpr std::array<RecordElement, 2> kElements{{{"exterior"}, {"interiors"}}};
    Line exterior;
    std::vector<Line> interiors;
    QVR_CHECK(read_record(std::move(node), "Polygon", kElements,
                          [&](size_t i, StructuredAccess& a) -> Status {
                              SD n = QVR_TRY(a.take());
                              if (i == 0) {
                                  exterior = QVR_TRY(read_line(std::move(n)));
                              } else {
                                  interiors = QVR_TRY(read_seq<Line>(std::move(n), read_line));
                              }
                              return {};
                          }));
    return Polygon(std::move(exterior), std::move(interiors));
}

Result<Geometry> read_geometry(SD node) {
    if (!exe::stack_has_room()) [[unlikely]]
        return exe::grow([&] { return read_geometry(std::move(node)); });
    PickedVariant p = QVR_TRY(pick_variant(std::move(node), kGeometryName, kVariants));
    // Copied out before p is moved into newtype_payload.
    const size_t index = p.index;
    SD payload = QVR_TRY(newtype_payload(std::move(p), kGeometryName));
    switch (static_cast<Geometry::Kind>(index)) {
        case Geometry::Kind::Point:
            return Geometry(QVR_TRY(read_point(std::move(payload))));
        case Geometry::Kind::Line:
            return Geometry(QVR_TRY(read_line(std::move(payload))));
        case Geometry::Kind::Polygon:
            return Geometry(QVR_TRY(read_polygon(std::move(payload))));
        case Geometry::Kind::MultiPoint:
            // The outer wrapper comes off here and each point's own wrapper in read_point.
            return Geometry(MultiPoint{
                QVR_TRY(read_seq<Point>(geometry_unwrap(std::move(payload)), read_point))});
        case Geometry::Kind::MultiLine:
            return Geometry(
                MultiLine{QVR_TRY(read_seq<Line>(geometry_unwrap(std::move(payload)), read_line))});
        case Geometry::Kind::MultiPolygon:
            return Geometry(MultiPolygon{
                QVR_TRY(read_seq<Polygon>(geometry_unwrap(std::move(payload)), read_polygon))});
        // Leaves the switch for the return below it, so that the function ends in a return on all
        // paths.
        case Geometry::Kind::Collection:
            break;
    }
    // The payload is not unwrapped because the writer puts no wrapper round a collection. Each
    // member returns to read_geometry, which checks the stack again.
    return Geometry(Collection{QVR_TRY(read_seq<Geometry>(std::move(payload), read_geometry))});
}

}  // namespace

// The flag is ignored: a geometry is written the same way for human-readable and compact output.
Result<SD> write_form(const Geometry& g, bool) {
    return geometry_form(g);
}

Status read_form(SD n, Geometry& g, bool) {
    // The assignment comes after the read has succeeded, so on an error g keeps its old value.
    g = QVR_TRY(read_geometry(std::move(n)));
    return {};
}

// Gives the shape without the outer enum node, so the variant name and index are missing from it.
// The members of a collection still have their own enum nodes.
SD geometry_payload(const Geometry& g) {
    return payload_form(g);
}

}  // namespace engine::sql::structured
