/*
 * Turns a geometry into its diagnostic dump, the variant's name around compact well-known text.
 * The helpers append to one output string and build on each other, from a coordinate to a
 * coordinate list to a polygon body, and multi puts such items in a tagged list.
 * geometry_dump_text picks the helper by kind, and debug_fmt calls it for shapes other than a
 * collection, whose members it dumps as a field of their own.
 */
#include <array>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/sql/dump/dump_sql.hpp"
#include "engine/sql/geometry/geometry.hpp"

namespace engine::sql {

namespace {

// Indexed by g.v.index() in debug_fmt, so the order must be that of the variant's alternatives.
// These names differ from the tags in the text, as in Line against LINESTRING.
constexpr std::array<std::string_view, 7> kGeometryNames = {
    "Point", "Line", "Polygon", "MultiPoint", "MultiLine", "MultiPolygon", "Collection"};

void coord(std::string& out, Coord c) {
    dump_float(out, c.x);
    out += ' ';
    dump_float(out, c.y);
}

// "(x y,x y)"; a ring or line without coordinates is "EMPTY".
void coords(std::string& out, const std::vector<Coord>& cs) {
    if (cs.empty()) {
        out += "EMPTY";
        return;
    }
    out += '(';
    for (size_t i = 0; i < cs.size(); ++i) {
        if (i > 0) out += ',';
        coord(out, cs[i]);
    }
    out += ')';
}

// A polygon with holes but no exterior coordinates does not count as empty: polygon_body then
// writes "(EMPTY,(x y,x y))", so the holes still show.
bool polygon_empty(const Polygon& p) {
    return p.exterior.coords.empty() && p.interiors.empty();
}

void polygon_body(std::string& out, const Polygon& p) {
    if (polygon_empty(p)) {
        out += "EMPTY";
        return;
    }
    out += '(';
    coords(out, p.exterior.coords);
    for (const Line& ring : p.interiors) {
        out += ',';
        coords(out, ring.coords);
    }
    out += ')';
}

// The tag, then " EMPTY" for no members or the members' list in parentheses.
template <typename T, typename Each>
void multi(std::string& out, std::string_view tag, const std::vector<T>& items, Each&& each) {
    out += tag;
    if (items.empty()) {
        out += " EMPTY";
        return;
    }
    out += '(';
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        each(items[i]);
    }
    out += ')';
}

}  // namespace

std::string geometry_dump_text(const Geometry& g) {
    std::string out;
    switch (g.kind()) {
        case Geometry::Kind::Point:
            out += "POINT(";
            coord(out, *g.get_if<Point>());
            out += ')';
            break;
        case Geometry::Kind::Line: {
            const Line& l = *g.get_if<Line>();
            out += "LINESTRING";
            // coords writes "EMPTY" without a leading space, so it is added here to give
            // "LINESTRING EMPTY"; otherwise the parenthesis follows the tag directly.
            if (l.coords.empty()) out += ' ';
            coords(out, l.coords);
            break;
        }
        case Geometry::Kind::Polygon: {
            const Polygon& p = *g.get_if<Polygon>();
            out += "POLYGON";
            if (polygon_empty(p)) out += ' ';
            polygon_body(out, p);
            break;
        }
        case Geometry::Kind::MultiPoint:
            multi(out, "MULTIPOINT", g.get_if<MultiPoint>()->points,
                  [&](Coord c) { coord(out, c); });
            break;
        case Geometry::Kind::MultiLine:
            multi(out, "MULTILINESTRING", g.get_if<MultiLine>()->lines,
                  [&](const Line& l) { coords(out, l.coords); });
            break;
        case Geometry::Kind::MultiPolygon:
            multi(out, "MULTIPOLYGON", g.get_if<MultiPolygon>()->polygons,
                  [&](const Polygon& p) { polygon_body(out, p); });
            break;
        // Leaves the string empty; debug_fmt takes its other branch for a collection and does not
        // come here.
        case Geometry::Kind::Collection:
            break;
    }
    return out;
}

bool debug_fmt(dump::Sink& s, const Geometry& g) {
    dump::TupleDump t(s, kGeometryNames[g.v.index()]);
    if (const auto* c = g.get_if<Collection>()) {
        t.field(c->geometries);
    } else {
        const std::string text = geometry_dump_text(g);
        t.field(dump::Raw{text});
    }
    return t.finish();
}

}  // namespace engine::sql
