// Loose equality, fuzzy matching, containment and intersection of values. None of these fails
// but for the watched forms, once their statement must stop; they allocate only to render a
// uuid or a record id to text before matching it.

#include <string.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/geometry/geometry.hpp"
#include "engine/sql/geometry/geometry_relations.hpp"
#include "engine/sql/value/regex.hpp"
#include "engine/sql/render/render.hpp"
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

// What the fuzzy match reads of a text between two counts on its watch.
constexpr size_t kMatchBlock = size_t{1} << 16;

// What matching `v` against another value counts for on a watch: one step, and the text of a
// string compared, or read by a regex.
uint64_t match_steps(const Value& v, bool by_regex) {
    const Strand* s = v.strand();
    if (s == nullptr) return 1;
    return by_regex ? regex_steps(s->size()) : 1 + s->size() / kTextBytesPerStep;
}

// glibc's memmem takes time linear in the text however the search almost matches at every
// place; `find` compares the whole search at each one.
bool has_substring(std::string_view text, std::string_view part) {
    if (part.empty()) return true;
    return ::memmem(text.data(), text.size(), part.data(), part.size()) != nullptr;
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
// a later one never leaves more text for the rest of the pattern. The text is read in blocks,
// each counted on `w`: false once it says stop.
bool fuzzy_match(std::string_view text, std::string_view pattern, Watch& w) {
    size_t t = 0;
    size_t p = 0;
    size_t block_end = 0;
    while (p < pattern.size()) {
        char32_t want = fold_ascii(next_char(pattern, p));
        for (;;) {
            if (t >= text.size()) return false;
            if (t >= block_end) [[unlikely]] {
                if (!w.keep_going(1 + kMatchBlock / kTextBytesPerStep)) return false;
                block_end = t + kMatchBlock;
            }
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

namespace {

// Loose equality and fuzzy matching on a watch: the scans of arrays count a step per element
// and the texts they read. Once the watch says stop the answer is cut short, and the watched
// entries give the watch's error instead (`answer`, below).

bool equal_on(const Value& l, const Value& o, Watch& w) {
    const bool by_regex = l.get_if<Regex>() != nullptr || o.get_if<Regex>() != nullptr;
    return w.keep_going(match_steps(l, by_regex) + match_steps(o, by_regex) - 1) && l.equal(o);
}

bool all_equal_on(const Value& l, const Value& o, Watch& w) {
    const sql::Array* a = l.array();
    if (a == nullptr) return equal_on(l, o, w);
    for (const Value& e : a->items)
        if (!equal_on(e, o, w)) return false;
    return true;
}

bool any_equal_on(const Value& l, const Value& o, Watch& w) {
    const sql::Array* a = l.array();
    if (a == nullptr) return equal_on(l, o, w);
    for (const Value& e : a->items) {
        if (equal_on(e, o, w)) return true;
        if (w.stopped()) return false;
    }
    return false;
}

bool fuzzy_on(const Value& l, const Value& o, Watch& w) {
    if (const Strand* s = l.strand()) {
        const Strand* p = o.strand();
        return p && fuzzy_match(*s, *p, w);
    }
    if (const sql::Uuid* u = l.get_if<sql::Uuid>()) {
        const Strand* p = o.strand();
        return p && fuzzy_match(u->to_string(), *p, w);
    }
    return equal_on(l, o, w);
}

bool all_fuzzy_on(const Value& l, const Value& o, Watch& w) {
    const sql::Array* a = l.array();
    if (a == nullptr) return fuzzy_on(l, o, w);
    for (const Value& e : a->items)
        if (!w.keep_going() || !fuzzy_on(e, o, w)) return false;
    return true;
}

bool any_fuzzy_on(const Value& l, const Value& o, Watch& w) {
    const sql::Array* a = l.array();
    if (a == nullptr) return fuzzy_on(l, o, w);
    for (const Value& e : a->items) {
        if (!w.keep_going()) return false;
        if (fuzzy_on(e, o, w)) return true;
        if (w.stopped()) return false;
    }
    return false;
}

}  // namespace

// ---- Containment ----

namespace {

// Containment and intersection on a watch: the scans of arrays count a step per comparison and
// the geometry relations count their own work. Once the watch says stop the answer is cut
// short, and the watched entries below give the watch's error instead.

bool geometry_contains(const Geometry& g, const Value& item, Watch& w) {
    const Geometry* other = geometry_of(item);
    if (other == nullptr) return false;
    const Result<bool> r = sql::contains(g, *other, w);
    return r && *r;
}

bool array_has(const std::vector<Value>& items, const Value& item, Watch& w) {
    return std::any_of(items.begin(), items.end(),
                       [&](const Value& e) { return w.keep_going() && e.equal(item); });
}

bool contains_on(const Value& c, const Value& item, Watch& w) {
    switch (c.kind()) {
        case ValueKind::Strand: {
            const Strand* s = item.strand();
            return s && has_substring(*c.strand(), *s);
        }
        case ValueKind::Uuid: {
            const Strand* s = item.strand();
            return s && has_substring(c.get_if<sql::Uuid>()->to_string(), *s);
        }
        case ValueKind::Array:
            return array_has(c.array()->items, item, w);
        case ValueKind::Object: {
            const Strand* s = item.strand();
            return s && c.object()->contains(*s);
        }
        case ValueKind::Geometry:
            return geometry_contains(*geometry_of(c), item, w);
        case ValueKind::Range:
            return range_admits(**c.get_if<Box<sql::Range>>(), item);
        default:
            return false;
    }
}

// Whether an array or a geometry holds `x`; false for any other container.
bool holds(const Value& c, const Value& x, Watch& w) {
    if (w.stopped()) return false;
    if (const sql::Array* ca = c.array()) return array_has(ca->items, x, w);
    if (const Geometry* g = geometry_of(c)) return geometry_contains(*g, x, w);
    return false;
}

bool contains_all_on(const Value& c, const Value& items, Watch& w) {
    if (const sql::Array* a = items.array()) {
        const auto& xs = a->items;
        if (const Strand* s = c.strand(); s && all_strands(xs)) {
            return std::all_of(xs.begin(), xs.end(),
                               [s](const Value& x) { return has_substring(*s, *x.strand()); });
        }
        if (xs.empty()) return true;
        if (!c.array() && !geometry_of(c)) return false;
        return std::all_of(xs.begin(), xs.end(), [&](const Value& x) { return holds(c, x, w); });
    }
    const Strand* s = c.strand();
    const Strand* x = items.strand();
    return s && x && has_substring(*s, *x);
}

bool contains_any_on(const Value& c, const Value& items, Watch& w) {
    if (const sql::Array* a = items.array()) {
        const auto& xs = a->items;
        if (const Strand* s = c.strand(); s && all_strands(xs)) {
            return std::any_of(xs.begin(), xs.end(),
                               [s](const Value& x) { return has_substring(*s, *x.strand()); });
        }
        if (!c.array() && !geometry_of(c)) return false;
        return std::any_of(xs.begin(), xs.end(), [&](const Value& x) { return holds(c, x, w); });
    }
    const Strand* s = c.strand();
    const Strand* x = items.strand();
    return s && x && has_substring(*s, *x);
}

bool intersects_on(const Value& l, const Value& r, Watch& w) {
    const Geometry* a = geometry_of(l);
    const Geometry* b = geometry_of(r);
    if (a == nullptr || b == nullptr) return false;
    const Result<bool> met = sql::intersects(*a, *b, w);
    return met && *met;
}

Result<bool> answer(bool holds, const Watch& w) {
    if (w.stopped()) QVR_CHECK(w.check_done());
    return holds;
}

}  // namespace

bool Value::all_equal(const Value& o) const {
    Watch unwatched;
    return all_equal_on(*this, o, unwatched);
}

bool Value::any_equal(const Value& o) const {
    Watch unwatched;
    return any_equal_on(*this, o, unwatched);
}

bool Value::fuzzy(const Value& o) const {
    Watch unwatched;
    return fuzzy_on(*this, o, unwatched);
}

bool Value::all_fuzzy(const Value& o) const {
    Watch unwatched;
    return all_fuzzy_on(*this, o, unwatched);
}

bool Value::any_fuzzy(const Value& o) const {
    Watch unwatched;
    return any_fuzzy_on(*this, o, unwatched);
}

bool Value::contains(const Value& item) const {
    Watch unwatched;
    return contains_on(*this, item, unwatched);
}

bool Value::contains_all(const Value& items) const {
    Watch unwatched;
    return contains_all_on(*this, items, unwatched);
}

bool Value::contains_any(const Value& items) const {
    Watch unwatched;
    return contains_any_on(*this, items, unwatched);
}

bool Value::intersects(const Value& o) const {
    Watch unwatched;
    return intersects_on(*this, o, unwatched);
}

Result<bool> Value::all_equal(const Value& o, Watch& watch) const {
    return answer(all_equal_on(*this, o, watch), watch);
}

Result<bool> Value::any_equal(const Value& o, Watch& watch) const {
    return answer(any_equal_on(*this, o, watch), watch);
}

Result<bool> Value::fuzzy(const Value& o, Watch& watch) const {
    return answer(fuzzy_on(*this, o, watch), watch);
}

Result<bool> Value::all_fuzzy(const Value& o, Watch& watch) const {
    return answer(all_fuzzy_on(*this, o, watch), watch);
}

Result<bool> Value::any_fuzzy(const Value& o, Watch& watch) const {
    return answer(any_fuzzy_on(*this, o, watch), watch);
}

Result<bool> Value::contains(const Value& item, Watch& watch) const {
    return answer(contains_on(*this, item, watch), watch);
}

Result<bool> Value::contains_all(const Value& items, Watch& watch) const {
    return answer(contains_all_on(*this, items, watch), watch);
}

Result<bool> Value::contains_any(const Value& items, Watch& watch) const {
    return answer(contains_any_on(*this, items, watch), watch);
}

Result<bool> Value::intersects(const Value& o, Watch& watch) const {
    return answer(intersects_on(*this, o, watch), watch);
}

}  // namespace engine::sql
