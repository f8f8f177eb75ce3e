// Loose equality, fuzzy matching, containment and intersection of values. None of these fails;
// they allocate only to render a uuid or a record id to text before matching it.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/geometry/geometry.hpp"
#include "engine/sql/geometry/geometry_relations.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/value/regex.hpp"
#include "engine/sql/value/value_ops.hpp"

namespace engine::sql {
namespace {

const Geometry* geometry_of(const Value& v) {
    if (const auto* g = v.get_if<Box<Geometry>>()) return g->get();
    return nullptr;
}

// A regex finds a match in the text of a string, a uuid or a record id; other kinds have no
// text it may look at.
bool regex_finds(const Regex& re, const Value& v) {
    if (const Strand* s = v.strand()) return regex_matches(re, *s);
    if (const Uuid* u = v.get_if<Uuid>()) return regex_matches(re, u->to_string());
    if (const Thing* t = v.thing()) return regex_matches(re, to_text(*t));
    return false;
}

bool has_substring(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// ---- Fuzzy matching ----

// The next character of `s` from `pos` as a Unicode scalar value. A byte that starts no valid
// UTF-8 sequence stands for itself, above the scalar range, so that it only matches itself.
char32_t next_char(std::string_view s, size_t& pos) {
    auto b0 = static_cast<uint8_t>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (len != 0 && b0 < 0xF5 && pos + len <= s.size()) {
        char32_t c = b0 & (0x7F >> len);
        bool ok = true;
        for (size_t i = 1; i < len && ok; ++i) {
            auto b = static_cast<uint8_t>(s[pos + i]);
            ok = (b & 0xC0) == 0x80;
            c = (c << 6) | (b & 0x3F);
        }
        // Overlong forms and surrogates are not characters.
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && c >= kMin[len] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF)) {
            pos += len;
            return c;
        }
    }
    ++pos;
    return 0x110000 + b0;
}

char32_t fold_ascii(char32_t c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// Every character of the pattern occurs in the text in order, not necessarily adjacent; ASCII
// letters match either case. Taking the earliest match for each pattern character is enough:
// a later one never leaves more text for the rest of the pattern.
bool fuzzy_match(std::string_view text, std::string_view pattern) {
    size_t t = 0;
    size_t p = 0;
    while (p < pattern.size()) {
        char32_t want = fold_ascii(next_char(pattern, p));
        for (;;) {
            if (t >= text.size()) return false;
            if (fold_ascii(next_char(text, t)) == want) break;
        }
    }
    return true;
}

// Both bounds admit the item; a bound without an order against it admits nothing.
bool range_admits(const Range& range, const Value& item) {
    using K = Bound<Value>::Kind;
    switch (range.beg.kind) {
        case K::Unbounded:
            break;
        case K::Included:
            if (!(range.beg.value->partial_cmp(item) <= 0)) return false;
            break;
        case K::Excluded:
            if (!(range.beg.value->partial_cmp(item) < 0)) return false;
            break;
    }
    switch (range.end.kind) {
        case K::Unbounded:
            break;
        case K::Included:
            if (!(range.end.value->partial_cmp(item) >= 0)) return false;
            break;
        case K::Excluded:
            if (!(range.end.value->partial_cmp(item) > 0)) return false;
            break;
    }
    return true;
}

bool all_strands(const std::vector<Value>& items) {
    return std::all_of(items.begin(), items.end(), [](const Value& v) { return v.strand(); });
}

}  // namespace

// ---- Loose equality ----

bool Value::equal(const Value& o) const {
    const Regex* lr = get_if<Regex>();
    const Regex* rr = o.get_if<Regex>();
    // Two regexes are equal by pattern text, which structural equality already compares.
    if (lr && !rr) return regex_finds(*lr, o);
    if (rr && !lr) return regex_finds(*rr, *this);
    return eq(o);
}

bool Value::all_equal(const Value& o) const {
    if (const sql::Array* a = array()) {
        return std::all_of(a->items.begin(), a->items.end(),
                           [&o](const Value& e) { return e.equal(o); });
    }
    return equal(o);
}

bool Value::any_equal(const Value& o) const {
    if (const sql::Array* a = array()) {
        return std::any_of(a->items.begin(), a->items.end(),
                           [&o](const Value& e) { return e.equal(o); });
    }
    return equal(o);
}

// ---- Fuzzy matching ----

bool Value::fuzzy(const Value& o) const {
    if (const Strand* s = strand()) {
        const Strand* p = o.strand();
        return p && fuzzy_match(*s, *p);
    }
    if (const sql::Uuid* u = get_if<sql::Uuid>()) {
        const Strand* p = o.strand();
        return p && fuzzy_match(u->to_string(), *p);
    }
    return equal(o);
}

bool Value::all_fuzzy(const Value& o) const {
    if (const sql::Array* a = array()) {
        return std::all_of(a->items.begin(), a->items.end(),
                           [&o](const Value& e) { return e.fuzzy(o); });
    }
    return fuzzy(o);
}

bool Value::any_fuzzy(const Value& o) const {
    if (const sql::Array* a = array()) {
        return std::any_of(a->items.begin(), a->items.end(),
                           [&o](const Value& e) { return e.fuzzy(o); });
    }
    return fuzzy(o);
}

// ---- Containment ----

bool Value::contains(const Value& item) const {
    switch (kind()) {
        case ValueKind::Strand: {
            const Strand* s = item.strand();
            return s && has_substring(std::get<Strand>(v_), *s);
        }
        case ValueKind::Uuid: {
            const Strand* s = item.strand();
            return s && has_substring(std::get<sql::Uuid>(v_).to_string(), *s);
        }
        case ValueKind::Array: {
            const auto& items = std::get<sql::Array>(v_).items;
            return std::any_of(items.begin(), items.end(),
                               [&item](const Value& e) { return e.equal(item); });
        }
        case ValueKind::Object: {
            const Strand* s = item.strand();
            return s && std::get<sql::Object>(v_).contains(*s);
        }
        case ValueKind::Geometry: {
            const Geometry* g = geometry_of(item);
            return g && sql::contains(*std::get<Box<Geometry>>(v_), *g);
        }
        case ValueKind::Range:
            return range_admits(*std::get<Box<sql::Range>>(v_), item);
        default:
            return false;
    }
}

// Whether `x` equals an element of `c`, the scan counted on `watch`.
static bool in_list(const sql::Array& c, const Value& x, Watch* watch) {
    if (watch && !watch->keep_going(c.items.size())) return false;
    return std::any_of(c.items.begin(), c.items.end(), [&x](const Value& e) { return x.equal(e); });
}

bool Value::contains_all(const Value& items, Watch* watch) const {
    if (const sql::Array* a = items.array()) {
        const auto& xs = a->items;
        // A stopped watch answers false at once: the caller reports why.
        auto counted = [watch](uint64_t steps) { return !watch || watch->keep_going(steps); };
        if (const Strand* s = strand(); s && all_strands(xs)) {
            return std::all_of(xs.begin(), xs.end(), [&](const Value& x) {
                return counted(s->size()) && has_substring(*s, *x.strand());
            });
        }
        if (xs.empty()) return true;
        if (const sql::Array* c = array()) {
            return std::all_of(xs.begin(), xs.end(),
                               [&](const Value& x) { return in_list(*c, x, watch); });
        }
        if (kind() == ValueKind::Geometry) {
            return std::all_of(xs.begin(), xs.end(),
                               [&](const Value& x) { return counted(1) && contains(x); });
        }
        return false;
    }
    const Strand* s = strand();
    const Strand* x = items.strand();
    return s && x && has_substring(*s, *x);
}

bool Value::contains_any(const Value& items, Watch* watch) const {
    if (const sql::Array* a = items.array()) {
        const auto& xs = a->items;
        auto counted = [watch](uint64_t steps) { return !watch || watch->keep_going(steps); };
        if (const Strand* s = strand(); s && all_strands(xs)) {
            return std::any_of(xs.begin(), xs.end(), [&](const Value& x) {
                return counted(s->size()) && has_substring(*s, *x.strand());
            });
        }
        if (const sql::Array* c = array()) {
            return std::any_of(xs.begin(), xs.end(), [&](const Value& x) {
                return in_list(*c, x, watch) && !(watch && watch->stopped());
            });
        }
        if (kind() == ValueKind::Geometry) {
            return std::any_of(xs.begin(), xs.end(),
                               [&](const Value& x) { return counted(1) && contains(x); });
        }
        return false;
    }
    const Strand* s = strand();
    const Strand* x = items.strand();
    return s && x && has_substring(*s, *x);
}

// ---- Geometry ----

bool Value::intersects(const Value& o) const {
    const Geometry* a = geometry_of(*this);
    const Geometry* b = geometry_of(o);
    return a && b && sql::intersects(*a, *b);
}

}  // namespace engine::sql
