/*
 * Tests the Geometry type and the relations built on it: ring closing, kinds, equality, ordering,
 * display text, the orientation and segment predicates, containment, intersection and the sorting
 * of split points. Short builders turn coordinate lists into geometries, and most tests run a
 * table of rows through one function. Containment and intersection rows go through expect_contains
 * and expect_intersects, which ask the plain form and the form that takes a Watch and demand the
 * same answer. Several tables share the constant shapes, so changing one coordinate moves the
 * expected results of rows far from it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/geometry/geometry.hpp"
#include "engine/sql/geometry/geometry_relations.hpp"
#include "engine/sql/number/number.hpp"

namespace engine::sql {
namespace geometry_test {

// The sign matters: display writes kNaN as NaN and -kNaN as -NaN, so the rows rely on this
// constant having its sign bit clear.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Keeps the coordinates as given. Closing is left to the Polygon constructor, which is why open
// paths can be built here and why callers of poly may leave off the repeated last coordinate.
Line line(std::vector<Coord> cs) {
    return Line{std::move(cs)};
}

// Takes its lists by value and moves them on, so the loop may empty the holes. Rings may come open
// or closed, and a ring of one coordinate is accepted too, as the degenerate rows need.
Polygon poly(std::vector<Coord> ext, std::vector<std::vector<Coord>> holes = {}) {
    std::vector<Line> rings;
    for (auto& h : holes) rings.push_back(line(std::move(h)));
    return Polygon(line(std::move(ext)), std::move(rings));
}

Geometry pt(double x, double y) {
    return Point{x, y};
}
Geometry ln(std::vector<Coord> cs) {
    return line(std::move(cs));
}
Geometry mpt(std::vector<Coord> cs) {
    return MultiPoint{std::move(cs)};
}
// Built member by member because the nested list holds coordinate vectors, not Line objects. An
// empty inner list stays in place as an empty member.
Geometry mln(std::vector<std::vector<Coord>> ls) {
    MultiLine m;
    for (auto& l : ls) m.lines.push_back(line(std::move(l)));
    return m;
}
Geometry mpoly(std::vector<Polygon> ps) {
    return MultiPolygon{std::move(ps)};
}
Geometry coll(std::vector<Geometry> gs) {
    return Collection{std::move(gs)};
}

std::string text(const Geometry& g) {
    std::string out;
    g.display(out);
    return out;
}

// Shapes shared by the relation tables.
const Polygon kSquare = poly({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
// The same corners as kSquare, traced clockwise. The relation rows expect winding to make no
// difference, while operator== tells the two apart because it compares rings coordinate by
// coordinate.
const Polygon kSquareCw = poly({{0, 0}, {0, 10}, {10, 10}, {10, 0}});
// The hole spans 4 to 6 both ways, so (5, 5) is in the hole, (4, 5) on its ring and (2, 2) in the
// solid part.
const Polygon kHoled =
    poly({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{{4, 4}, {6, 4}, {6, 6}, {4, 6}}});
// Leaves a gap of 10 < x < 20 beside kSquare. kNextTo fills exactly that gap, sharing the edge x =
// 10 with kSquare and x = 20 with kRight, and the rows on shared edges rest on this.
const Polygon kRight = poly({{20, 0}, {30, 0}, {30, 10}, {20, 10}});
const Polygon kNextTo = poly({{10, 0}, {20, 0}, {20, 10}, {10, 10}});
// Lies strictly inside kSquare yet surrounds the hole of kHoled, so the first contains it and the
// second does not.
const Polygon kInner = poly({{2, 2}, {8, 2}, {8, 8}, {2, 8}});
// An empty exterior with a triangular hole. The rows probe it at (1.5, 1.2), inside that triangle,
// to show that a hole ring is not taken for an exterior: they expect the shape to hold no point,
// to lie in no square and to meet nothing.
const Polygon kNoExterior = Polygon(Line{}, {line({{1, 1}, {2, 1}, {2, 2}})});

// ---- The type ----

TEST(GeometryRings, PolygonsCloseEveryRing) {
    struct Case {
        const char* name;
        std::vector<Coord> ring;
        std::vector<Coord> closed;
    };
    const std::vector<Case> cases = {
        {"open ring gains its first coordinate",
         {{0, 0}, {1, 0}, {1, 1}},
         {{0, 0}, {1, 0}, {1, 1}, {0, 0}}},
        {"closed ring is left alone", {{0, 0}, {1, 0}, {0, 0}}, {{0, 0}, {1, 0}, {0, 0}}},
        {"empty ring stays empty", {}, {}},
        {"one coordinate is already closed", {{3, 4}}, {{3, 4}}},
        {"differs in y only", {{0, 0}, {1, 1}, {0, 1}}, {{0, 0}, {1, 1}, {0, 1}, {0, 0}}},
        {"negative zero counts as equal", {{0, 0}, {1, 0}, {-0.0, 0}}, {{0, 0}, {1, 0}, {-0.0, 0}}},
    };
    for (const auto& c : cases) {
        // The same ring goes in as exterior and as both holes, so a constructor that closed the
        // exterior alone would fail here.
        Polygon p(line(c.ring), {line(c.ring), line(c.ring)});
        for (const Line* r : {&p.exterior, &p.interiors[0], &p.interiors[1]}) {
            // Has to stop the test on a size mismatch, since the loop below indexes both lists by
            // the expected length.
            ASSERT_EQ(r->coords.size(), c.closed.size()) << c.name;
            for (size_t i = 0; i < c.closed.size(); ++i) {
                // Equality on doubles takes -0.0 for 0.0, so the negative zero row is really
                // settled by the count above: three coordinates, with no fourth one added.
                EXPECT_EQ(r->coords[i].x, c.closed[i].x) << c.name;
                EXPECT_EQ(r->coords[i].y, c.closed[i].y) << c.name;
            }
        }
    }
}

// Closing has to treat two NaNs in the same place as equal. Under plain == a NaN differs from
// itself, and the ring would gain a coordinate each time it was rebuilt: 3, then 4, then 5.
TEST(GeometryRings, NanEndsCountAsClosedSoRebuildingDoesNotGrowTheRing) {
    Polygon p(line({{kNaN, 0}, {1, 0}, {kNaN, 0}}));
    ASSERT_EQ(p.exterior.coords.size(), 3u);
    Polygon again(p.exterior);
    EXPECT_EQ(again.exterior.coords.size(), 3u);

    // Here the ends differ in y, 0 against 1, so the first coordinate is appended and the ring
    // grows to 4. Its ends are then both (NaN, 0), and building from it again must stay at 4.
    Polygon open(line({{kNaN, 0}, {1, 0}, {kNaN, 1}}));
    ASSERT_EQ(open.exterior.coords.size(), 4u);
    EXPECT_TRUE(std::isnan(open.exterior.coords[3].x));
    EXPECT_EQ(Polygon(open.exterior).exterior.coords.size(), 4u);
}

TEST(GeometryType, KindAndTypeNamesFollowTheVariantOrder) {
    const std::vector<std::tuple<Geometry, Geometry::Kind, const char*, const char*>> cases = {
        {pt(0, 0), Geometry::Kind::Point, "geometry<point>", "Point"},
        {ln({}), Geometry::Kind::Line, "geometry<line>", "LineString"},
        {Geometry(Polygon{}), Geometry::Kind::Polygon, "geometry<polygon>", "Polygon"},
        {mpt({}), Geometry::Kind::MultiPoint, "geometry<multipoint>", "MultiPoint"},
        {mln({}), Geometry::Kind::MultiLine, "geometry<multiline>", "MultiLineString"},
        {mpoly({}), Geometry::Kind::MultiPolygon, "geometry<multipolygon>", "MultiPolygon"},
        {coll({}), Geometry::Kind::Collection, "geometry<collection>", "GeometryCollection"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& [g, kind, kind_name, type_name] = cases[i];
        // The position in the table is compared with the variant index, so the rows have to stay
        // in the order of the alternatives, and a new kind must go in at its own index.
        EXPECT_EQ(g.v.index(), i);
        EXPECT_EQ(g.kind(), kind);
        EXPECT_EQ(g.kind_name(), kind_name);
        EXPECT_EQ(g.type_name(), type_name);
    }
}

// fold_coordinates takes one function for a coordinate and one that joins the results of a level.
// A point uses the first alone. A line joins once, a polygon joins per ring and again over its
// rings, exterior first, and a multipolygon adds one more level, which gives the four opening
// brackets in its row.
TEST(GeometryType, FoldCoordinatesNestsLikeGeoJson) {
    auto fold = [](const Geometry& g) {
        return fold_coordinates<std::string>(
            g,
            [](Coord c) {
                std::string s = "[";
                write_float(s, c.x);
                s += ',';
                write_float(s, c.y);
                return s + "]";
            },
            [](std::vector<std::string>&& items) {
                std::string s = "[";
                // The comma goes in front of each item but the first, so an empty level comes out
                // as [] with no stray separator.
                for (size_t i = 0; i < items.size(); ++i) s += (i ? "," : "") + items[i];
                return s + "]";
            });
    };
    EXPECT_EQ(fold(pt(1.5, -2)), "[1.5,-2]");
    // The rings are given with three coordinates and fold to four, because poly has already closed
    // them.
    EXPECT_EQ(fold(poly({{0, 0}, {4, 0}, {4, 4}}, {{{1, 1}, {2, 1}, {2, 2}}})),
              "[[[0,0],[4,0],[4,4],[0,0]],[[1,1],[2,1],[2,2],[1,1]]]");
    EXPECT_EQ(fold(coll({pt(1, 2), ln({{0, 0}, {1, 1}})})), "[[1,2],[[0,0],[1,1]]]");
    EXPECT_EQ(fold(mpoly({poly({{0, 0}, {1, 0}, {1, 1}})})), "[[[[0,0],[1,0],[1,1],[0,0]]]]");
    EXPECT_EQ(fold(mln({{{0, 0}, {1, 0}}, {}})), "[[[0,0],[1,0]],[]]");
    EXPECT_EQ(fold(coll({})), "[]");
    EXPECT_EQ(fold(mpt({})), "[]");
}

// Equality needs the same kind, the same structure and the same coordinates in the same order.
// Nothing is normalised first: a triangle started at another corner, or a square traced the other
// way, is a different value although it covers the same ground. A point with a NaN coordinate does
// not even equal its own copy.
TEST(GeometryType, EqualityComparesCoordinatesAsIeeeNumbers) {
    struct Case {
        const char* name;
        Geometry a, b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"same point", pt(1, 2), pt(1, 2), true},
        {"negative zero", pt(-0.0, 0), pt(0, -0.0), true},
        {"nan never equal", pt(kNaN, 0), pt(kNaN, 0), false},
        {"line against multipoint", ln({{0, 0}, {1, 1}}), mpt({{0, 0}, {1, 1}}), false},
        {"line length", ln({{0, 0}, {1, 1}}), ln({{0, 0}}), false},
        {"ring started elsewhere", Geometry(poly({{0, 0}, {1, 0}, {1, 1}})),
         Geometry(poly({{1, 0}, {1, 1}, {0, 0}})), false},
        {"interior count", Geometry(kHoled), Geometry(kSquare), false},
        {"same holed polygon", Geometry(kHoled), Geometry(kHoled), true},
        {"multipolygon member", mpoly({kSquare}), mpoly({kSquareCw}), false},
        {"nested collections", coll({coll({pt(1, 1)}), ln({})}), coll({coll({pt(1, 1)}), ln({})}),
         true},
        {"collection members differ", coll({pt(1, 1)}), coll({pt(1, 2)}), false},
    };
    for (const auto& c : cases) {
        // Asked both ways round, so that equality is shown to be symmetric.
        EXPECT_EQ(c.a == c.b, c.equal) << c.name;
        EXPECT_EQ(c.b == c.a, c.equal) << c.name;
    }
}

// The rank of the kind decides first, so a point at (9, 9) is less than an empty line. Within a
// kind the first differing coordinate settles it, x before y, and a sequence that runs out first
// is less. A NaN counts once the comparison reaches it: (1, NaN) against (2, 0) is less on x
// alone, but against (1, 0) it is unordered. Collections compare as lists of members, and an
// unordered member decides before the lengths do.
TEST(GeometryType, OrderingRanksVariantsThenCoordinateSequences) {
    using PO = std::partial_ordering;
    struct Case {
        const char* name;
        Geometry a, b;
        PO expected;
    };
    // Same exterior start, but the hole's coordinates come first in the sequence.
    Geometry holed = poly({{0, 0}, {9, 0}, {9, 9}}, {{{5, 5}, {6, 5}, {6, 6}}});
    // With holes first, the pair is decided by (5, 5) against (1, 1), and holed is greater.
    // Starting with the exteriors would compare (0, 0) with (1, 1) and turn the answer round.
    Geometry plain = poly({{1, 1}, {9, 0}, {9, 9}});
    // Equivalent does not mean the same shape: two one-point lines and one two-point line both
    // flatten to (0, 0), (1, 1), so this ordering cannot tell those multilines apart.
    const std::vector<Case> cases = {
        {"point before line", pt(9, 9), ln({}), PO::less},
        {"collection after multipolygon", coll({}), mpoly({}), PO::greater},
        {"x decides first", pt(1, 5), pt(2, 0), PO::less},
        {"then y", pt(1, 5), pt(1, 3), PO::greater},
        {"negative zero", pt(-0.0, 0), pt(0, 0), PO::equivalent},
        {"nan in x", pt(kNaN, 0), pt(1, 0), PO::unordered},
        {"x decides before a nan y", pt(1, kNaN), pt(2, 0), PO::less},
        {"nan y when x equal", pt(1, kNaN), pt(1, 0), PO::unordered},
        {"longer line after its prefix", ln({{0, 0}, {1, 1}}), ln({{0, 0}}), PO::greater},
        {"equal lines", ln({{0, 0}, {1, 1}}), ln({{0, 0}, {1, 1}}), PO::equivalent},
        {"interiors before exterior", holed, plain, PO::greater},
        {"multiline concatenates its lines", mln({{{0, 0}}, {{1, 1}}}), mln({{{0, 0}, {1, 1}}}),
         PO::equivalent},
        {"multipoint", mpt({{0, 0}, {2, 2}}), mpt({{0, 0}, {1, 5}}), PO::greater},
        {"multipolygon sequences", mpoly({kSquare}), mpoly({kSquare, kRight}), PO::less},
        {"collection as a list", coll({pt(1, 1)}), coll({pt(1, 1), pt(0, 0)}), PO::less},
        {"collection members by rank", coll({ln({})}), coll({pt(5, 5)}), PO::greater},
        {"collection member without order", coll({pt(kNaN, 0), pt(0, 0)}), coll({pt(0, 0)}),
         PO::unordered},
    };
    for (const auto& c : cases) EXPECT_EQ(c.a.partial_cmp(c.b), c.expected) << c.name;
}

// The text of a number depends on where it stands and how long it is. Whole numbers switch form by
// length: 123456789012345680, with 18 digits, is written bare, and 1e18, with 19, gets a trailing
// .0. Points inside a collection pick their form one by one, so a plain pair can stand next to a
// member in object form, and the negative zero is -0 in the first and -0.0 in the second.
TEST(GeometryType, DisplayWritesQueryText) {
    struct Case {
        Geometry g;
        const char* text;
    };
    const std::vector<Case> cases = {
        {pt(1.5, -2), "(1.5, -2)"},
        {pt(0.1, 100), "(0.1, 100)"},
        // A point reads its coordinates as floats: "-0" is the negative zero there. A whole
        // number too long for an integer literal takes a fraction, and an infinity is written
        // as a literal that overflows to it.
        {pt(-0.0, 1e21), "(-0, 1000000000000000000000.0)"},
        {pt(-0.0, -0.0), "(-0, -0)"},
        {pt(1e18, -1e18), "(1000000000000000000.0, -1000000000000000000.0)"},
        {pt(123456789012345680.0, 0), "(123456789012345680, 0)"},
        {pt(1e-7, 123456.789), "(0.0000001, 123456.789)"},
        // "(NaN, …)" is no point literal: such a point takes its object form.
        {pt(kNaN, kInf), "{ type: 'Point', coordinates: [NaN, 1e309] }"},
        {pt(0, -kNaN), "{ type: 'Point', coordinates: [0, -NaN] }"},
        {pt(-kInf, 0), "(-1e309, 0)"},
        {ln({{0, 0}, {1, 2.5}}), "{ type: 'LineString', coordinates: [[0, 0], [1, 2.5]] }"},
        // In a list "-0" would read as the integer 0.
        {ln({{-0.0, 0}, {kNaN, -kNaN}, {-kInf, 1e19}}),
         "{ type: 'LineString', coordinates: [[-0.0, 0], [NaN, -NaN], [-1e309, "
         "10000000000000000000.0]] }"},
        {ln({}), "{ type: 'LineString', coordinates: [] }"},
        {poly({{0, 0}, {1, 0}, {1, 1}}, {{{0.2, 0.2}, {0.4, 0.2}, {0.4, 0.4}}}),
         "{ type: 'Polygon', coordinates: [[[0, 0], [1, 0], [1, 1], [0, 0]], "
         "[[0.2, 0.2], [0.4, 0.2], [0.4, 0.4], [0.2, 0.2]]] }"},
        {mpt({{1, 2}, {3, 4}}), "{ type: 'MultiPoint', coordinates: [[1, 2], [3, 4]] }"},
        {mln({{{0, 0}, {1, 1}}, {{2, 2}}}),
         "{ type: 'MultiLineString', coordinates: [[[0, 0], [1, 1]], [[2, 2]]] }"},
        {mpoly({poly({{0, 0}, {1, 0}, {1, 1}})}),
         "{ type: 'MultiPolygon', coordinates: [[[[0, 0], [1, 0], [1, 1], [0, 0]]]] }"},
        {coll({pt(1, 2), mpt({})}),
         "{ type: 'GeometryCollection', geometries: [(1, 2), "
         "{ type: 'MultiPoint', coordinates: [] }] }"},
        {coll({pt(-0.0, 1), pt(kNaN, -0.0)}),
         "{ type: 'GeometryCollection', geometries: [(-0, 1), "
         "{ type: 'Point', coordinates: [NaN, -0.0] }] }"},
        {coll({}), "{ type: 'GeometryCollection', geometries: [] }"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(c.g), c.text);
}

// ---- Predicates ----

TEST(GeometryPredicates, OrientationIsExactNearCollinearity) {
    // Points a few units in the last place off the line y = x: a plain floating-point
    // determinant gets many of these wrong; the exact sign is the sign of j - i.
    const double u = std::ldexp(1.0, -53);
    // Doubles in [0.5, 1) are exactly 2^-53 apart, so 0.5 + i * u is computed without rounding and
    // p sits precisely i and j steps above 0.5. A wrong sign can then come from the predicate
    // alone, not from the input.
    for (int i = 0; i < 32; ++i) {
        for (int j = 0; j < 32; ++j) {
            Coord p{0.5 + i * u, 0.5 + j * u};
            // Gives 1 when p is above the line, -1 below it and 0 on it. With i = 3 and j = 5 it
            // is 1 - 0 = 1.
            int expected = (j > i) - (j < i);
            ASSERT_EQ(orient2d({12, 12}, {24, 24}, p), expected) << i << "," << j;
            // Reversing the line swaps its left and right sides, so the sign flips and zero stays
            // zero.
            ASSERT_EQ(orient2d({24, 24}, {12, 12}, p), -expected) << i << "," << j;
            // Membership is exact as well: one step off the diagonal in either coordinate is
            // already off the segment.
            ASSERT_EQ(point_on_segment(p, {0, 0}, {24, 24}), i == j) << i << "," << j;
        }
    }
    EXPECT_EQ(orient2d({0, 0}, {1, 0}, {0, 1}), 1);
    EXPECT_EQ(orient2d({0, 0}, {1, 0}, {0, -1}), -1);
    // A NaN gives 0, the same value as three collinear points, so 0 alone does not place a point
    // on a line. The NaN rows of the segment and ring tests expect no contact despite it.
    EXPECT_EQ(orient2d({0, 0}, {1, 0}, {kNaN, 1}), 0);
}

// Segments include their end points. Orientation signs alone cannot settle collinear input: (0,
// 0)-(1, 0) and (2, 0)-(3, 0) give zeros throughout and still lie apart, so the ranges have to be
// compared too. A zero-length segment acts as its point.
TEST(GeometryPredicates, SegmentsMeetWhenTheyCrossTouchOrOverlap) {
    struct Case {
        const char* name;
        Coord p, q, a, b;
        bool meet;
    };
    const std::vector<Case> cases = {
        {"cross", {0, 0}, {2, 2}, {0, 2}, {2, 0}, true},
        {"touch at an end", {0, 0}, {1, 1}, {1, 1}, {2, 0}, true},
        {"end on the other's inside", {0, 0}, {2, 0}, {1, 0}, {1, 5}, true},
        {"collinear overlap", {0, 0}, {2, 0}, {1, 0}, {3, 0}, true},
        {"collinear apart", {0, 0}, {1, 0}, {2, 0}, {3, 0}, false},
        {"parallel", {0, 0}, {2, 0}, {0, 1}, {2, 1}, false},
        {"would cross if longer", {0, 0}, {1, 1}, {3, 0}, {2, 1}, false},
        {"degenerate on segment", {0, 0}, {2, 0}, {1, 0}, {1, 0}, true},
        {"degenerate off segment", {0, 0}, {2, 0}, {1, 1}, {1, 1}, false},
        {"nan end", {0, 0}, {2, 2}, {kNaN, 2}, {2, 0}, false},
    };
    for (const auto& c : cases) {
        // Running both argument orders also puts the zero-length and NaN segments in first place.
        EXPECT_EQ(segments_meet(c.p, c.q, c.a, c.b), c.meet) << c.name;
        EXPECT_EQ(segments_meet(c.a, c.b, c.p, c.q), c.meet) << c.name;
    }
}

TEST(GeometryPredicates, RingPositionByWindingNumber) {
    using R = RingPosition;
    // A point is inside when the winding number is not zero, so a clockwise ring and one traced
    // twice both have an inside. Counting crossings as odd or even would put (2, 2) outside the
    // double ring. The point (-1, 10) is level with the top edge and both its corners, whose
    // contributions must add up to nothing. A ring of one coordinate has no inside, just that
    // point as its boundary.
    const std::vector<Coord> square = kSquare.exterior.coords;
    // Traced twice around: winding number 2 inside, still inside.
    const std::vector<Coord> twice = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0},
                                      {4, 0}, {4, 4}, {0, 4}, {0, 0}};
    const std::vector<Coord> notched = {{0, 0}, {10, 0}, {10, 10}, {5, 5}, {0, 10}, {0, 0}};
    struct Case {
        const char* name;
        std::vector<Coord> ring;
        Coord p;
        R expected;
    };
    const std::vector<Case> cases = {
        {"inside", square, {5, 5}, R::Inside},
        {"on an edge", square, {10, 5}, R::OnBoundary},
        {"on a vertex", square, {0, 10}, R::OnBoundary},
        {"outside", square, {11, 5}, R::Outside},
        {"level with a vertex outside", square, {-1, 10}, R::Outside},
        {"in the notch of a concave ring", notched, {5, 8}, R::Outside},
        {"below the notch", notched, {5, 2}, R::Inside},
        {"clockwise ring", kSquareCw.exterior.coords, {5, 5}, R::Inside},
        {"winding twice", twice, {2, 2}, R::Inside},
        {"empty ring", {}, {0, 0}, R::Outside},
        {"one coordinate, same point", {{1, 1}}, {1, 1}, R::OnBoundary},
        {"one coordinate, other point", {{1, 1}}, {1, 2}, R::Outside},
        {"nan point", square, {kNaN, 5}, R::Outside},
    };
    for (const auto& c : cases) EXPECT_EQ(ring_position(c.ring, c.p), c.expected) << c.name;
}

// ---- Containment ----

struct RelationCase {
    const char* name;
    // In the containment tables a is the container and b what it should hold, so the two cannot be
    // swapped. The intersection table is run in both orders.
    Geometry a;
    Geometry b;
    bool expected;
};

// Both forms of containment give the case's answer: the plain one, and the one that counts its
// work on the watch of a statement that may go on.
void expect_contains(const RelationCase& c) {
    EXPECT_EQ(contains(c.a, c.b), c.expected) << c.name;
    const Context ctx;
    Watch watch(ctx);
    const Result<bool> watched = contains(c.a, c.b, watch);
    // Asks whether the watched call returned a value at all; the answer itself is compared below.
    // A failure here leaves this helper only, so the calling test goes on with its next row.
    ASSERT_TRUE(watched) << c.name;
    EXPECT_EQ(*watched, c.expected) << c.name << " (watched)";
}

// Takes the operands one by one instead of a RelationCase, so that the caller can swap them and
// keep the name of the row.
void expect_intersects(const Geometry& a, const Geometry& b, bool expected, const char* name) {
    EXPECT_EQ(intersects(a, b), expected) << name;
    const Context ctx;
    Watch watch(ctx);
    const Result<bool> watched = intersects(a, b, watch);
    ASSERT_TRUE(watched) << name;
    EXPECT_EQ(*watched, expected) << name << " (watched)";
}

// A multipoint is contained when all its points are, so an empty one fits in a point, while an
// empty container holds no point. Repeats do not matter: two copies of (1, 2) fit in that one
// point. Kind can rule a pair out whatever the coordinates: a line whose single vertex is (1, 2)
// is not contained in the point (1, 2).
TEST(GeometryContains, PointAndMultiPointContainers) {
    const std::vector<RelationCase> cases = {
        {"equal points", pt(1, 2), pt(1, 2), true},
        {"other point", pt(1, 2), pt(1, 3), false},
        {"nan point not even itself", pt(kNaN, 2), pt(kNaN, 2), false},
        {"multipoint of the same point", pt(1, 2), mpt({{1, 2}, {1, 2}}), true},
        {"multipoint with another point", pt(1, 2), mpt({{1, 2}, {1, 3}}), false},
        {"empty multipoint", pt(1, 2), mpt({}), true},
        {"point never contains a line", pt(1, 2), ln({{1, 2}}), false},
        {"point never contains a polygon", pt(0, 0), Geometry(poly({{0, 0}})), false},
        {"multipoint holds the point", mpt({{1, 1}, {2, 2}}), pt(2, 2), true},
        {"multipoint misses the point", mpt({{1, 1}, {2, 2}}), pt(3, 3), false},
        {"empty multipoint holds nothing", mpt({}), pt(0, 0), false},
        {"every point is one of its own", mpt({{1, 1}, {2, 2}}), mpt({{2, 2}, {1, 1}, {2, 2}}),
         true},
        {"one point is not", mpt({{1, 1}, {2, 2}}), mpt({{1, 1}, {3, 3}}), false},
        {"multipoint never contains a line", mpt({{1, 1}, {2, 2}}), ln({{1, 1}, {2, 2}}), false},
    };
    for (const auto& c : cases) expect_contains(c);
}

TEST(GeometryContains, LineContainer) {
    // The two ends of an open line are its boundary, and a point there is not contained. In closed
    // the first and last vertices coincide, which leaves no boundary, so (0, 0) counts as inside.
    const Geometry open = ln({{0, 0}, {10, 0}, {10, 10}});
    const Geometry closed = ln({{0, 0}, {10, 0}, {10, 10}, {0, 0}});
    // Doubles back, so (0,0)-(10,0) is covered by its first and last segments only.
    const Geometry detour = ln({{0, 0}, {5, 0}, {5, 5}, {10, 5}, {10, 0}, {5, 0}});
    // A contained line is judged by its segments, which may reach the ends: (0, 0)-(10, 0) is
    // contained though the point (0, 0) is not. With fewer than two vertices there is no segment
    // to judge, so (50, 50) alone passes, even against an empty container. A zero-length segment
    // is judged like a point, true at (5, 0) and false at the first vertex. Direction does not
    // matter, and coverage may be pieced together from segments that do not follow each other.
    const std::vector<RelationCase> cases = {
        {"point on a segment", open, pt(5, 0), true},
        {"inner vertex", open, pt(10, 0), true},
        {"first vertex of an open line", open, pt(0, 0), false},
        {"last vertex of an open line", open, pt(10, 10), false},
        {"first vertex of a closed line", closed, pt(0, 0), true},
        {"point off the line", open, pt(5, 1), false},
        {"line without vertices", ln({}), pt(0, 0), false},
        {"across consecutive segments", open, ln({{2, 0}, {10, 0}, {10, 5}}), true},
        {"inside one segment", open, ln({{2, 0}, {8, 0}}), true},
        {"end points included", open, ln({{0, 0}, {10, 0}}), true},
        {"reversed", open, ln({{10, 5}, {10, 0}, {3, 0}}), true},
        {"runs past the end", open, ln({{2, 0}, {11, 0}}), false},
        {"leaves the line", open, ln({{2, 0}, {8, 1}}), false},
        {"covered by segments far apart", detour, ln({{0, 0}, {10, 0}}), true},
        {"single vertex far away", open, ln({{50, 50}}), true},
        {"single vertex, empty container", ln({}), ln({{50, 50}}), true},
        {"empty line", open, ln({}), true},
        {"zero-length segment on an inner point", open, ln({{5, 0}, {5, 0}}), true},
        {"zero-length segment on the first vertex", open, ln({{0, 0}, {0, 0}}), false},
        {"two vertices, empty container", ln({}), ln({{0, 0}, {1, 0}}), false},
        {"nan vertex", open, ln({{2, 0}, {kNaN, 0}}), false},
        {"never a polygon", open, Geometry(poly({{0, 0}, {10, 0}, {10, 10}})), false},
        {"never a multipoint", open, mpt({{5, 0}}), false},
        {"multiline of contained lines", open, mln({{{2, 0}, {3, 0}}, {{10, 2}, {10, 3}}}), true},
        {"multiline with a stray line", open, mln({{{2, 0}, {3, 0}}, {{2, 2}, {3, 3}}}), false},
        {"empty multiline", open, mln({}), true},
    };
    for (const auto& c : cases) expect_contains(c);
}

TEST(GeometryContains, PolygonContainer) {
    // A point must be strictly inside: edges, vertices, the hole and the hole's ring are all out.
    // A line may touch or follow the boundary as long as part of it runs through the interior and
    // none of it leaves, so the chord from corner to corner passes and the edge (0, 0)-(10, 0)
    // does not.
    const Geometry sq = kSquare, holed = kHoled;
    // Degenerate contents fare differently from the line container: an empty line is refused here,
    // and a single vertex is judged as its point. A polygon that covers the hole, fills it or has
    // collapsed onto a diagonal is refused, while one whose own hole matches the container's is
    // accepted. Multipoints and multilines are refused by kind even when they lie inside, yet a
    // multipolygon is tested by its members, and an empty one passes.
    const std::vector<RelationCase> cases = {
        {"point inside", sq, pt(5, 5), true},
        {"point on an edge", sq, pt(0, 5), false},
        {"point on a vertex", sq, pt(0, 0), false},
        {"point outside", sq, pt(11, 5), false},
        {"point in the hole", holed, pt(5, 5), false},
        {"point on the hole's ring", holed, pt(4, 5), false},
        {"point between ring and hole", holed, pt(2, 2), true},
        {"no exterior ring", Geometry(kNoExterior), pt(1.5, 1.2), false},
        {"line inside", sq, ln({{1, 1}, {9, 9}}), true},
        {"line from the boundary inwards", sq, ln({{0, 5}, {5, 5}}), true},
        {"line along the boundary", sq, ln({{0, 0}, {10, 0}}), false},
        {"line leaving", sq, ln({{1, 1}, {11, 1}}), false},
        {"line over the hole", holed, ln({{1, 5}, {9, 5}}), false},
        {"line along a hole edge", holed, ln({{1, 4}, {9, 4}}), true},
        {"chord between boundary points", sq, ln({{0, 0}, {10, 10}}), true},
        {"empty line", sq, ln({}), false},
        {"single-vertex line is its point", sq, ln({{5, 5}}), true},
        {"inner square", sq, Geometry(kInner), true},
        {"inner square, clockwise", sq, Geometry(poly({{2, 2}, {2, 8}, {8, 8}, {8, 2}})), true},
        {"shares an edge from inside", sq, Geometry(poly({{0, 0}, {5, 0}, {5, 5}, {0, 5}})), true},
        {"shares an edge, clockwise container", Geometry(kSquareCw),
         Geometry(poly({{0, 0}, {5, 0}, {5, 5}, {0, 5}})), true},
        {"touches the boundary with a vertex", sq, Geometry(poly({{5, 0}, {8, 5}, {2, 5}})), true},
        {"itself", sq, sq, true},
        {"pokes out", sq, Geometry(poly({{2, 2}, {11, 2}, {11, 8}, {2, 8}})), false},
        {"pokes out by a sliver", sq, Geometry(poly({{2, 2}, {10, 2}, {10.000001, 5}, {10, 8}})),
         false},
        {"touches from outside", sq, Geometry(poly({{10, 0}, {20, 0}, {20, 10}})), false},
        {"covers the hole", holed, Geometry(kInner), false},
        {"is the hole", holed, Geometry(poly({{4, 4}, {6, 4}, {6, 6}, {4, 6}})), false},
        {"beside the hole", holed, Geometry(poly({{1, 1}, {3, 1}, {3, 3}, {1, 3}})), true},
        {"ring around the hole", holed,
         Geometry(poly({{2, 2}, {8, 2}, {8, 8}, {2, 8}}, {{{4, 4}, {6, 4}, {6, 6}, {4, 6}}})),
         true},
        {"the same holed polygon", holed, holed, true},
        {"no exterior ring inside", sq, Geometry(kNoExterior), false},
        {"flat polygon on a diagonal", sq, Geometry(poly({{1, 1}, {9, 9}, {1, 1}})), false},
        {"multipolygon inside", sq,
         mpoly({poly({{1, 1}, {2, 1}, {2, 2}}), poly({{5, 5}, {6, 5}, {6, 6}})}), true},
        {"multipolygon partly outside", sq, mpoly({kInner, kRight}), false},
        {"empty multipolygon", sq, mpoly({}), true},
        {"never a multipoint", sq, mpt({{5, 5}}), false},
        {"never a multiline", sq, mln({{{1, 1}, {2, 2}}}), false},
    };
    for (const auto& c : cases) expect_contains(c);
}

TEST(GeometryContains, MultiLineContainer) {
    // The lines join at (10, 0), so the path from (5, 0) to (10, 5) needs segments of both to
    // cover it. The joint given as a point is refused, being an end of each line taken by itself.
    // An empty multiline is refused as well, unlike in the table for a single line.
    const Geometry corner = mln({{{0, 0}, {10, 0}}, {{10, 0}, {10, 10}}});
    const std::vector<RelationCase> cases = {
        {"point inside a line", corner, pt(5, 0), true},
        {"point at ends of both lines", corner, pt(10, 0), false},
        {"point off", corner, pt(5, 5), false},
        {"line across both lines", corner, ln({{5, 0}, {10, 0}, {10, 5}}), true},
        {"a whole member", corner, ln({{0, 0}, {10, 0}}), true},
        {"line off", corner, ln({{5, 0}, {10, 1}}), false},
        {"multiline of pieces", corner, mln({{{1, 0}, {2, 0}}, {{10, 1}, {10, 2}}}), true},
        {"multiline with a stray piece", corner, mln({{{1, 0}, {2, 0}}, {{1, 1}, {2, 2}}}), false},
        {"empty multiline meets no interior", corner, mln({}), false},
        // Ends shared by two lines are inner points of the multi-line; lone ends are boundary.
        {"point line at a shared end", corner, ln({{10, 0}}), true},
        {"point line at a lone end", corner, ln({{0, 0}}), false},
        {"never a polygon", corner, Geometry(poly({{0, 0}, {10, 0}, {10, 10}})), false},
    };
    for (const auto& c : cases) expect_contains(c);
}

TEST(GeometryContains, MultiPolygonContainer) {
    // The gap between the members, 10 < x < 20, is where the failing rows lie. Parts of a multi
    // geometry may sit in different members, (5, 5) in the first and (25, 5) in the second, but
    // one line joining those points is refused for crossing the gap.
    const Geometry two = mpoly({kSquare, kRight});
    // Members sharing the edge x = 10: their union holds a line across it.
    const Geometry joined = mpoly({kSquare, kNextTo});
    // Asking the members one at a time is not enough for lines and polygons: in joined, the line
    // from (5, 5) to (15, 5) is in neither square by itself, and the two have to be taken
    // together. A point still needs a member that holds it strictly inside, so (20, 5) on an edge
    // is out.
    const std::vector<RelationCase> cases = {
        {"point in a member", two, pt(25, 5), true},
        {"point between members", two, pt(15, 5), false},
        {"point on a member's edge", two, pt(20, 5), false},
        {"multipoint over both", two, mpt({{5, 5}, {25, 5}}), true},
        {"multipoint with a point between", two, mpt({{5, 5}, {15, 5}}), false},
        {"empty multipoint", two, mpt({}), true},
        {"line in a member", two, ln({{1, 1}, {9, 9}}), true},
        {"line between members", two, ln({{5, 5}, {25, 5}}), false},
        {"polygon in a member", two, Geometry(poly({{21, 1}, {29, 1}, {29, 9}})), true},
        {"multiline over both", two, mln({{{1, 1}, {2, 2}}, {{21, 1}, {22, 2}}}), true},
        {"multipolygon over both", two, mpoly({kInner, poly({{21, 1}, {29, 1}, {29, 9}})}), true},
        {"multipolygon with a part between", two,
         mpoly({kInner, poly({{12, 1}, {18, 1}, {18, 9}})}), false},
        {"line across a shared edge", joined, ln({{5, 5}, {15, 5}}), true},
        {"polygon across a shared edge", joined, Geometry(poly({{5, 2}, {15, 2}, {15, 8}, {5, 8}})),
         true},
        {"empty multipolygon holds no point", mpoly({}), pt(0, 0), false},
    };
    for (const auto& c : cases) expect_contains(c);
}

TEST(GeometryContains, Collections) {
    const Geometry sq = kSquare;
    // A collection contains something when all its members do, unlike a multipolygon, where one is
    // enough: the points (1, 1) and (2, 2) together do not contain (1, 1). An empty collection has
    // no member to object, so it contains the point and the polygon alike, and as contents it is
    // accepted by the square and even by a line without vertices. Nesting changes nothing, since
    // the rule applies again at each level.
    const std::vector<RelationCase> cases = {
        {"empty collection contains a point", coll({}), pt(1, 1), true},
        {"empty collection contains a polygon", coll({}), sq, true},
        {"two equal points contain it", coll({pt(1, 1), pt(1, 1)}), pt(1, 1), true},
        {"one member differs", coll({pt(1, 1), pt(2, 2)}), pt(1, 1), false},
        {"every member contains a point", coll({sq, Geometry(kInner)}), pt(5, 5), true},
        {"collection row comes first", coll({sq}), coll({pt(5, 5), pt(20, 20)}), false},
        {"polygon contains every member", sq, coll({pt(5, 5), ln({{1, 1}, {2, 2}})}), true},
        {"one member outside", sq, coll({pt(5, 5), pt(11, 11)}), false},
        {"empty collection is contained", sq, coll({}), true},
        {"line contains an empty collection", ln({}), coll({}), true},
        {"nested collections", coll({coll({sq})}), coll({coll({pt(5, 5)})}), true},
    };
    for (const auto& c : cases) {
        expect_contains(c);
        // The member function has to agree with the free function that the helper has just tested.
        EXPECT_EQ(c.a.contains(c.b), c.expected) << c.name;
    }
}

// ---- Intersection ----

TEST(GeometryIntersects, EveryPairBothWays) {
    // Touching is enough to intersect: corners, shared edges and the rings of holes all count, and
    // the open inside of a hole does not. Nearness is not enough: (0.1, 0.1) is on the line to
    // (0.3, 0.3), and the next double up in y is off it.
    const Geometry sq = kSquare, holed = kHoled;
    // Multi geometries meet when one member does, collections when all do. In the failing pair of
    // collections (1, 1) lies in the square but outside kInner, which spans 2 to 8; with (5, 5)
    // and (3, 3) all four combinations meet. A closed line around the square has no inside of its
    // own and so misses it. A line with a single vertex has no segment and misses even that very
    // point.
    const std::vector<RelationCase> cases = {
        {"equal points", pt(1, 2), pt(1, 2), true},
        {"different points", pt(1, 2), pt(2, 1), false},
        {"point on a segment", pt(5, 0), ln({{0, 0}, {10, 0}}), true},
        {"point on a vertex", pt(0, 0), ln({{0, 0}, {10, 0}}), true},
        {"point off a line", pt(5, 1), ln({{0, 0}, {10, 0}}), false},
        {"single-vertex line has no segments", pt(1, 1), ln({{1, 1}}), false},
        {"point exactly on a sloped line", pt(0.1, 0.1), ln({{0, 0}, {0.3, 0.3}}), true},
        {"point an ulp off a sloped line", pt(0.1, std::nextafter(0.1, 1.0)),
         ln({{0, 0}, {0.3, 0.3}}), false},
        {"point inside a polygon", pt(5, 5), sq, true},
        {"point on the exterior ring", pt(10, 5), sq, true},
        {"point on a hole's ring", pt(4, 5), holed, true},
        {"point inside the hole", pt(5, 5), holed, false},
        {"point outside", pt(11, 5), sq, false},
        {"polygon without exterior ring", pt(1.5, 1.2), Geometry(kNoExterior), false},
        {"lines crossing", ln({{0, 0}, {2, 2}}), ln({{0, 2}, {2, 0}}), true},
        {"lines touching at an end point", ln({{0, 0}, {1, 1}}), ln({{1, 1}, {2, 0}}), true},
        {"lines overlapping", ln({{0, 0}, {2, 0}}), ln({{1, 0}, {3, 0}}), true},
        {"parallel lines", ln({{0, 0}, {2, 0}}), ln({{0, 1}, {2, 1}}), false},
        {"single-vertex line on a line", ln({{1, 0}}), ln({{0, 0}, {2, 0}}), false},
        {"line crossing a polygon", ln({{-1, 5}, {11, 5}}), sq, true},
        {"line inside a polygon", ln({{1, 1}, {2, 2}}), sq, true},
        {"line inside the hole", ln({{4.5, 4.5}, {5.5, 5.5}}), holed, false},
        {"line crossing the hole's ring", ln({{5, 5}, {5, 7}}), holed, true},
        {"line touching a corner", ln({{10, 10}, {12, 12}}), sq, true},
        {"line outside", ln({{11, 0}, {11, 10}}), sq, false},
        {"line around a polygon", ln({{-1, -1}, {11, -1}, {11, 11}, {-1, 11}, {-1, -1}}), sq,
         false},
        {"line on a one-coordinate ring", ln({{0, 0}, {2, 2}}), Geometry(poly({{1, 1}})), true},
        {"multipoint on a line", mpt({{9, 9}, {5, 0}}), ln({{0, 0}, {10, 0}}), true},
        {"multipoint off a line", mpt({{9, 9}, {5, 1}}), ln({{0, 0}, {10, 0}}), false},
        {"overlapping polygons", sq, Geometry(poly({{5, 5}, {15, 5}, {15, 15}, {5, 15}})), true},
        {"polygon inside polygon", sq, Geometry(kInner), true},
        {"polygons sharing an edge", sq, Geometry(kNextTo), true},
        {"polygons sharing a corner", sq, Geometry(poly({{10, 10}, {20, 10}, {20, 20}})), true},
        {"disjoint polygons", sq, Geometry(kRight), false},
        {"polygon inside the hole", holed, Geometry(poly({{4.5, 4.5}, {5.5, 4.5}, {5.5, 5.5}})),
         false},
        {"polygon touching the hole's ring", holed, Geometry(poly({{4, 5}, {5, 5}, {5, 5.5}})),
         true},
        {"polygon without exterior ring", sq, Geometry(kNoExterior), false},
        {"multipoint with a point inside", mpt({{50, 50}, {5, 5}}), sq, true},
        {"empty multipoint", mpt({}), sq, false},
        {"empty multiline", mln({}), ln({{0, 0}, {1, 1}}), false},
        {"multiline member crossing", mln({{{20, 20}, {30, 30}}, {{5, -5}, {5, 5}}}), sq, true},
        {"multipolygon member holding a point", mpoly({kRight, kSquare}), pt(1, 1), true},
        {"multipolygon far away", mpoly({kRight}), pt(1, 1), false},
        {"multipolygons sharing an edge", mpoly({kRight}), mpoly({kNextTo}), true},
        {"multipoint against multipoint", mpt({{1, 1}, {2, 2}}), mpt({{3, 3}, {2, 2}}), true},
        {"empty collection", coll({}), pt(100, 100), true},
        {"empty collection against a polygon", coll({}), sq, true},
        {"every member intersects", coll({pt(1, 1), ln({{0, 0}, {5, 5}})}), sq, true},
        {"a distant member spoils it", coll({pt(5, 5), Geometry(kRight)}),
         Geometry(poly({{4, 4}, {6, 4}, {6, 6}, {4, 6}})), false},
        {"collections against each other", coll({pt(1, 1), pt(2, 2)}), coll({sq, Geometry(kInner)}),
         false},
        {"collections, all pairs meet", coll({pt(5, 5), pt(3, 3)}), coll({sq, Geometry(kInner)}),
         true},
        {"nan point", pt(kNaN, 0), mpt({{kNaN, 0}}), false},
    };
    for (const auto& c : cases) {
        // Intersection is symmetric, so the swapped call must give the same answer whichever kind
        // comes first.
        expect_intersects(c.a, c.b, c.expected, c.name);
        expect_intersects(c.b, c.a, c.expected, c.name);
        EXPECT_EQ(c.a.intersects(c.b), c.expected) << c.name;
    }
}

}  // namespace geometry_test
}  // namespace engine::sql

namespace engine::sql {
namespace geometry_test {

// Split fractions of an edge among edges with huge or infinite coordinates come out NaN
// (inf - inf); sorting them with the rest must still give every real fraction once, in order.
TEST(GeometryRelations, SplitPointsWithNaNsSortTheRest) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> ts = {0.0, 1.0};
    std::vector<double> expected = {0.0, 1.0};
    // 37 and 61 share no factor, so i * 37 % 61 takes 60 different values in scrambled order: 0,
    // 37, 13, 50 and so on. The first repeats the 0.0 already in both lists. A NaN follows two of
    // every three fractions, 40 in all, and nine fractions are pushed twice, so ts ends with 111
    // entries, of which 61 distinct numbers must remain.
    for (int i = 0; i < 60; ++i) {
        const double t = ((i * 37) % 61) / 61.0;
        ts.push_back(t);
        expected.push_back(t);
        if (i % 3 != 2) ts.push_back(nan);
        if (i % 7 == 0) ts.push_back(t);
    }
    // expected never receives a NaN, so std::sort may be used on it directly. On ts it would break
    // the strict weak ordering that std::sort requires, because a NaN is neither less nor greater
    // than any number and would seem equivalent to all of them.
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    normalise_split_points(ts);
    // Exact comparison is right here, since both lists got the same computed values. A NaN left
    // behind would fail the check by the length alone, and also because it equals nothing.
    EXPECT_EQ(ts, expected);
}

}  // namespace geometry_test
}  // namespace engine::sql
