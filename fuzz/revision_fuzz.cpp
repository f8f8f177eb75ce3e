// Reads arbitrary bytes as a stored Value and holds the reader to the round-trip property of
// round_trip.hpp: no crash, no read out of range, no unbounded recursion; whatever reads
// writes back, canonically, to an equal value. A NaN makes a value unequal to itself, so
// equality is only asked of values without one. A revision-1 range of record ids reads as a
// record id, which nests two levels deeper than the old form, and the old ORDER BY of a stored
// SELECT reads as an ordering one level deeper: near the nesting limit such a value may be
// refused on writing.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "engine/sql/syntax/syntax_tree.hpp"
#include "round_trip.hpp"

namespace {

namespace sql = engine::sql;

struct NanScan {
    bool any = false;

    void coord(const sql::Coord& c) { any = any || std::isnan(c.x) || std::isnan(c.y); }
    void line(const sql::Line& l) {
        for (const sql::Coord& c : l.coords) coord(c);
    }
    void polygon(const sql::Polygon& p) {
        line(p.exterior);
        for (const sql::Line& l : p.interiors) line(l);
    }
    void geometry(const sql::Geometry& g) {
        if (auto* p = g.get_if<sql::Point>()) coord(*p);
        if (auto* l = g.get_if<sql::Line>()) line(*l);
        if (auto* p = g.get_if<sql::Polygon>()) polygon(*p);
        if (auto* m = g.get_if<sql::MultiPoint>())
            for (const sql::Point& p : m->points) coord(p);
        if (auto* m = g.get_if<sql::MultiLine>())
            for (const sql::Line& l : m->lines) line(l);
        if (auto* m = g.get_if<sql::MultiPolygon>())
            for (const sql::Polygon& p : m->polygons) polygon(p);
        if (auto* c = g.get_if<sql::Collection>())
            for (const sql::Geometry& m : c->geometries) geometry(m);
    }
    void bound(const sql::Bound<sql::Id>& b) {
        if (!b.is_unbounded()) id(*b.value);
    }
    void bound(const sql::Bound<sql::Value>& b) {
        if (!b.is_unbounded()) value(*b.value);
    }
    void id(const sql::Id& k) {
        if (auto* a = std::get_if<sql::Array>(&k.v))
            for (const sql::Value& v : a->items) value(v);
        if (auto* o = std::get_if<sql::Object>(&k.v))
            for (const auto& e : *o) value(e.second);
        if (auto* r = std::get_if<sql::Box<sql::IdRange>>(&k.v)) {
            bound((*r)->beg);
            bound((*r)->end);
        }
    }
    void value(const sql::Value& v) {
        if (const sql::Number* n = v.number()) any = any || n->is_nan();
        if (const sql::Array* a = v.array())
            for (const sql::Value& e : a->items) value(e);
        if (const sql::Object* o = v.object())
            for (const auto& e : *o) value(e.second);
        if (auto* g = v.get_if<sql::Box<sql::Geometry>>()) geometry(**g);
        if (const sql::Thing* t = v.thing()) id(t->id);
        if (auto* r = v.get_if<sql::Box<sql::Range>>()) {
            bound((*r)->beg);
            bound((*r)->end);
        }
        if (auto* m = v.get_if<sql::Box<sql::Model>>())
            for (const sql::Value& e : (*m)->args) value(e);
    }
};

// Values are read through direct reads of the common kinds; a described-only reader takes the
// descriptions' paths alone. Both give the same value (by its written bytes, or, for a value
// whose form is drawn afresh at each write, as equal values), leave the same bytes, or fail with
// the same text.
bool comparable(const sql::Value& v);
void check_direct_reads(std::span<const uint8_t> in) {
    namespace rev = engine::revision;
    rev::Reader direct(in);
    rev::Reader described(in);
    described.set_described_only();
    auto a = rev::deserialize_revisioned<sql::Value>(direct);
    auto b = rev::deserialize_revisioned<sql::Value>(described);
    if (a.has_value() != b.has_value())
        fuzz::finding("the direct reads and the descriptions disagree on success");
    if (direct.remaining() != described.remaining())
        fuzz::finding("the direct reads leave other bytes");
    if (!a.has_value()) {
        if (a.error().message() != b.error().message())
            fuzz::finding("the direct reads fail otherwise");
        return;
    }
    auto wa = rev::to_bytes(*a);
    auto wb = rev::to_bytes(*b);
    if (wa.has_value() != wb.has_value()) fuzz::finding("the direct reads read another value");
    if (!wa.has_value() || *wa == *wb) return;
    if (!fuzz::written_afresh(*a, *wa) || (!(*a == *b) && comparable(*a)))
        fuzz::finding("the direct reads read another value");
}

// Whether equality may be asked of `v`: NaN never equals itself; the scan finds it in plain data,
// the text in expressions.
bool comparable(const sql::Value& v) {
    NanScan nan;
    nan.value(v);
    return !nan.any && v.to_string().find("NaN") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_direct_reads(std::span<const uint8_t>(data, size));
    fuzz::check_round_trip<sql::Value>(std::span<const uint8_t>(data, size), comparable);
    return 0;
}
