// Reads arbitrary bytes as a stored Value. Properties: no crash, no read out of range, no
// unbounded recursion; whatever reads writes back, the written bytes read back whole to an
// equal value, and writing that again gives the very same bytes (the written form is
// canonical: one form per value).
//
// Two allowances. A NaN makes a value unequal to itself, so equality is only asked of values
// without one (their bytes are still held canonical). A revision-1 range of record ids
// reads as a record id, which nests two levels deeper than the old form, and the old ORDER BY
// of a stored SELECT reads as an ordering one level deeper: near the nesting limit such a
// value may be refused on writing, with the nesting error.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <cstdlib>
#include <span>
#include <string_view>

#include "engine/revision/error.hpp"
#include "engine/revision/reader.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/syntax_tree.hpp"

namespace {

namespace rev = engine::revision;
namespace sql = engine::sql;

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "revision fuzz: %s\n", what);
    std::abort();
}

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

bool is_nesting_error(const engine::Error& e) {
    const rev::Error* re = rev::error_of(e);
    return re && re->kind() == rev::Error::Kind::Serialize &&
           re->message().starts_with("nesting deeper than");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    rev::Reader r(std::span<const uint8_t>(data, size));
    auto v = rev::deserialize_revisioned<sql::Value>(r);
    if (!v.has_value()) {
        if (!rev::error_of(v.error())) finding("a failure that is not a revision error");
        return 0;
    }
    if (r.remaining() > size) finding("the cursor moved past its input");

    auto written = rev::to_bytes(*v);
    if (!written.has_value()) {
        if (is_nesting_error(written.error())) return 0;
        finding("a value read does not write back");
    }

    rev::Reader again(*written);
    auto back = rev::deserialize_revisioned<sql::Value>(again);
    if (!back.has_value()) finding("written bytes do not read back");
    if (!again.empty()) finding("written bytes read back short");

    NanScan nan;
    nan.value(*v);
    // NaN never equals itself; the scan finds it in plain data, the text in expressions. Such
    // values are still held to canonical bytes below.
    if (!nan.any && !(*back == *v) && v->to_string().find("NaN") == std::string::npos)
        finding("the value read back differs");

    auto rewritten = rev::to_bytes(*back);
    if (!rewritten.has_value()) finding("a value read back does not write");
    if (*rewritten != *written) finding("written bytes are not canonical");
    return 0;
}
