/*
 * Converts a value to a requested kind or refuses it, working on moved values so that large arrays
 * need not be copied. Value::coerce_to enters the recursive coerce, which visits the kind and
 * hands lists, unions and literals to their own helpers; the coerce_to_* functions do the same for
 * callers wanting one concrete type. A refusal is an error of kind CoerceTo that carries the value
 * back, so a union can take it out and try its next alternative, while errors of other kinds end
 * the attempt. An optional Watch is stepped through list work, and its failure stops the
 * conversion. Removal of duplicates, which sets rely on, is here too.
 */
#include <algorithm>
#include <unordered_set>

#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/render/render.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/regex.hpp"
#include "engine/sql/value/value_cast.hpp"

namespace engine::sql {

namespace {

// Drops the later of equal elements, calling `step` once per element first; a failed step
// leaves the array as it was.
template <typename Step>
Status uniq_items(std::vector<Value>& items, Step step) {
    // Positions stand for their elements, so the set neither copies nor moves a value.
    struct Hash {
        // Both functors read through this pointer, so no element may move while the set is still
        // being filled or looked up.
        const std::vector<Value>* items;
        size_t operator()(size_t i) const { return static_cast<size_t>((*items)[i].hash()); }
    };
    struct Eq {
        const std::vector<Value>* items;
        bool operator()(size_t a, size_t b) const { return (*items)[a].eq((*items)[b]); }
    };
    if (items.size() < 2) return {};
    // Sized for every element at the start, so the set does not rehash while it fills.
    std::unordered_set<size_t, Hash, Eq> kept(items.size(), Hash{&items}, Eq{&items});
    std::vector<bool> dropped(items.size(), false);
    bool any = false;
    for (size_t i = 0; i < items.size(); ++i) {
        // Runs before anything is changed: the first loop only marks, and elements start to move
        // once every step has passed.
        QVR_CHECK(step());
        // insert fails when an equal element came earlier, so the first of equals stays. For [a,
        // b, a, c] only position 2 is marked; the second loop then moves c from 3 to 2 and the
        // tail from 3 on is erased.
        if (!kept.insert(i).second) dropped[i] = any = true;
    }
    if (!any) return {};
    // One stable pass: the kept elements close up in their order.
    size_t out = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (dropped[i]) continue;
        // The test avoids moving an element onto itself, which happens for each one before the
        // first gap.
        if (out != i) items[out] = std::move(items[i]);
        ++out;
    }
    items.erase(items.begin() + static_cast<ptrdiff_t>(out), items.end());
    return {};
}

}  // namespace

// The step given here cannot fail, so the status has nothing to report and is discarded.
Array& Array::uniq() {
    (void)uniq_items(items, [] { return Status{}; });
    return *this;
}

// On a failed step the array still holds its duplicates, and the caller gets the watch's error.
Status Array::uniq(Watch& watch) {
    return uniq_items(items, [&] { return watch.step(); });
}

namespace detail {

// A null watch means unwatched work: the step succeeds at once.
Status step_on(Watch* watch) {
    return watch ? watch->step() : Status{};
}

Status uniq_on(Array& a, Watch* watch) {
    if (watch) return a.uniq(*watch);
    a.uniq();
    return {};
}

}  // namespace detail

Value Value::from_range(sql::Range r) {
    return Value(Box<sql::Range>(std::move(r)));
}

Value Value::from_closure(sql::Closure c) {
    return Value(Box<sql::Closure>(std::move(c)));
}

namespace {

// Declared ahead because lists, unions and literal tests call back into it for their inner kinds.
Result<Value> coerce(Value&& v, const Kind& kind, Watch* watch);

// Refusals here are renamed after the whole requested kind by Value::coerce_to.
template <typename T>
Result<Value> accept_if(Value&& v) {
    if (v.is<T>()) return std::move(v);
    return coerce_to_error(std::move(v), std::string());
}

// A test that leaves the value as it is: coercion converts what it accepts, so it runs on a
// copy, which is dropped.
bool accepts(const Value& v, const Kind& kind) {
    // The null watch means that these trial conversions count no steps.
    return coerce(Value(v), kind, nullptr).has_value();
}

// Tells whether a shape's field may be missing from an object: its kind is Any or an Option.
bool is_optional(const Kind& kind) {
    return std::holds_alternative<Kind::Any>(kind.v) ||
           std::holds_alternative<Kind::Option>(kind.v);
}

const Kind* shape_kind(const KindFields& shape, std::string_view key) {
    // A binary search, so the shape's fields must be sorted by key.
    auto it = std::lower_bound(shape.begin(), shape.end(), key,
                               [](const auto& e, std::string_view k) { return e.first < k; });
    // lower_bound gives the first key not less than the one sought, which may be a different key,
    // hence the comparison.
    return it != shape.end() && it->first == key ? &it->second : nullptr;
}

// Every key of the object is one of the shape's, and every key of the shape is present and
// accepted, or absent and optional.
bool matches_shape(const Object& obj, const KindFields& shape) {
    // Keys are unique, so an object with more of them than the shape must hold a foreign one; this
    // refuses it before any field is tested.
    if (obj.size() > shape.size()) return false;
    for (const auto& [key, kind] : shape) {
        const Value* field = obj.get(key);
        if (field ? !accepts(*field, kind) : !is_optional(kind)) return false;
    }
    // Equal sizes do not prove equal keys. With a shape of a and optional b, the object {a, c}
    // passes the loop because b may be absent, and only this check finds c.
    return std::all_of(obj.begin(), obj.end(),
                       [&](const auto& e) { return shape_kind(shape, e.first) != nullptr; });
}

// Converts a list element by element inside the array taken out of v. When an element is refused,
// the error carries that element and not the list, so a caller that still needs the list must keep
// a copy.
Result<Array> coerce_list(Value&& v, std::string_view word, const Kind& elem,
                          std::optional<uint64_t> max, Watch* watch) {
    Array* in = v.array();
    if (!in) return coerce_to_error(std::move(v), std::string());
    Array a = std::move(*in);
    // Duplicates go before the length is checked: a set of at most 2 accepts [1, 1, 2], since two
    // elements are left.
    if (word == "set") QVR_CHECK(detail::uniq_on(a, watch));
    for (Value& item : a.items) {
        QVR_CHECK(detail::step_on(watch));
        Result<Value> r = coerce(std::move(item), elem, watch);
        if (!r) return std::move(r).error();
        item = std::move(*r);
    }
    // Without a maximum any length passes. LengthInvalid is not a CoerceTo error, so coerce_either
    // does not go on to another alternative and the outer functions leave its text alone.
    if (max && a.size() > *max)
        return Error::make(ErrorKind::LengthInvalid, detail::list_text(word, elem, max), a.size());
    return a;
}

// Each alternative sees the value as given; see cast_either.
Result<Value> coerce_either(Value&& v, const std::vector<Kind>& kinds, Watch* watch) {
    // The order of the alternatives matters, because the first that accepts wins. A datetime given
    // to string | datetime becomes text, since the string kind converts datetimes.
    for (const Kind& k : kinds) {
        // A list conversion empties v and may fail halfway with only one element in its error, so
        // it gets a copy. Other attempts take v itself, which their refusal hands back.
        const bool in_place = detail::works_in_place(k) && v.array();
        Result<Value> r = in_place ? coerce(Value(v), k, watch) : coerce(std::move(v), k, watch);
        // Only a CoerceTo refusal leads to the next alternative; a stopped watch or a wrong length
        // is returned at once.
        if (r || !r.error().is(ErrorKind::CoerceTo)) return r;
        // Puts the refused value back into v for the next alternative, or for the final error
        // after the loop.
        if (!in_place) v = take_error_value(std::move(r).error());
    }
    return coerce_to_error(std::move(v), std::string());
}

// Wraps a typed result as a Value and passes an error through unchanged, so its kind can still be
// tested by coerce_either and coerce_to.
template <typename T>
Result<Value> lift_coerced(Result<T>&& r) {
    if (!r) return std::move(r).error();
    return Value(std::move(*r));
}

// Each branch either returns the value, converted where needed, or an error that owns it. Branches
// test v through pointers first and move it only once the outcome is known.
Result<Value> coerce(Value&& v, const Kind& kind, Watch* watch) {
    return std::visit(
        [&](const auto& k) -> Result<Value> {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, Kind::Any>) {
                return std::move(v);
            } else if constexpr (std::is_same_v<K, Kind::Null>) {
                return accept_if<Null>(std::move(v));
            } else if constexpr (std::is_same_v<K, Kind::Bool>) {
                return accept_if<bool>(std::move(v));
            } else if constexpr (std::is_same_v<K, Kind::Bytes>) {
                return accept_if<Bytes>(std::move(v));
            } else if constexpr (std::is_same_v<K, Kind::Datetime>) {
                return accept_if<Datetime>(std::move(v));
            } else if constexpr (std::is_same_v<K, Kind::Decimal>) {
                // A number that is already decimal keeps its representation; others are converted,
                // or refused when they have no decimal form.
                if (const Number* n = v.number(); n && n->is_decimal()) return std::move(v);
                Result<Decimal> d = coerce_to_decimal(std::move(v));
                if (!d) return std::move(d).error();
                return Value(Number(*d));
            } else if constexpr (std::is_same_v<K, Kind::Duration>) {
                return accept_if<Duration>(std::move(v));
            } else if constexpr (std::is_same_v<K, Kind::Float>) {
                const Number* n = v.number();
                if (!n) return coerce_to_error(std::move(v), "float");
                if (n->is_float()) return std::move(v);
                // Every number that is not yet a float is converted here, with no refusal.
                return Value(n->to_float());
            } else if constexpr (std::is_same_v<K, Kind::Int>) {
                if (const Number* n = v.number(); n && n->is_int()) return std::move(v);
                return lift_coerced(coerce_to_int(std::move(v)));
            } else if constexpr (std::is_same_v<K, Kind::Number>) {
                return accept_if<Number>(std::move(v));
            } else if constexpr (std::is_same_v<K, Kind::Object>) {
                return accept_if<Object>(std::move(v));
            } else if constexpr (std::is_same_v<K, Kind::Point>) {
                const auto* g = v.get_if<Box<Geometry>>();
                if (g && (*g)->kind() == Geometry::Kind::Point) return std::move(v);
                return coerce_to_error(std::move(v), "point");
            } else if constexpr (std::is_same_v<K, Kind::String>) {
                if (v.strand()) return std::move(v);
                return lift_coerced(coerce_to_string(std::move(v)));
            } else if constexpr (std::is_same_v<K, Kind::Uuid>) {
                return accept_if<Uuid>(std::move(v));
            } else if constexpr (std::is_same_v<K, Kind::Regex>) {
                if (v.is<Regex>()) return std::move(v);
                // Without a watch there is no context to pass, so the regex is made with a null
                // one.
                return lift_coerced(
                    coerce_to_regex(std::move(v), watch ? watch->context() : nullptr));
            } else if constexpr (std::is_same_v<K, Kind::Record>) {
                const Thing* t = v.thing();
                if (t && detail::table_listed(t->tb, k.tables)) return std::move(v);
                return coerce_to_error(std::move(v), "record");
            } else if constexpr (std::is_same_v<K, Kind::Geometry>) {
                if (coerce_to_geometry(v, k.kinds)) return std::move(v);
                return coerce_to_error(std::move(v), "geometry");
            } else if constexpr (std::is_same_v<K, Kind::Option>) {
                // None passes as it is; everything else, null included, must satisfy the inner
                // kind.
                if (v.is_none()) return std::move(v);
                return coerce(std::move(v), *k.kind, watch);
            } else if constexpr (std::is_same_v<K, Kind::Either>) {
                return coerce_either(std::move(v), k.kinds, watch);
            } else if constexpr (std::is_same_v<K, Kind::Set>) {
                return lift_coerced(coerce_list(std::move(v), "set", *k.kind, k.size, watch));
            } else if constexpr (std::is_same_v<K, Kind::Array>) {
                // With any element allowed and no maximum there is nothing to check, so the array
                // is returned without a walk. A set has no such shortcut, as its duplicates must
                // still go.
                if (v.array() && std::holds_alternative<Kind::Any>(k.kind->v) && !k.size)
                    return std::move(v);
                return lift_coerced(coerce_list(std::move(v), "array", *k.kind, k.size, watch));
            } else if constexpr (std::is_same_v<K, Kind::Function>) {
                return accept_if<Box<Closure>>(std::move(v));
            } else if constexpr (std::is_same_v<K, Kind::Range>) {
                return accept_if<Box<Range>>(std::move(v));
            } else if constexpr (std::is_same_v<K, Literal>) {
                // A literal only tests. Given [1], a literal array of one float accepts it, yet
                // the returned element is still the integer.
                if (coerce_to_literal(v, k)) return std::move(v);
                return coerce_to_error(std::move(v), std::string());
            } else {
                // A kind added to the variant without a branch above fails to compile here.
                // References accept no value.
                static_assert(std::is_same_v<K, Kind::References>);
                return coerce_to_error(std::move(v), std::string());
            }
        },
        kind.v);
}

// The words must match the spelling used in a geometry kind's list, because coerce_to_geometry
// compares them as text.
std::string_view geometry_word(Geometry::Kind k) {
    switch (k) {
        case Geometry::Kind::Point:
            return "point";
        case Geometry::Kind::Line:
            return "line";
        case Geometry::Kind::Polygon:
            return "polygon";
        case Geometry::Kind::MultiPoint:
            return "multipoint";
        case Geometry::Kind::MultiLine:
            return "multiline";
        case Geometry::Kind::MultiPolygon:
            return "multipolygon";
        case Geometry::Kind::Collection:
            break;
    }
    return "collection";
}

}  // namespace

// Consumes the value. A refusal deep inside a list or union is renamed after the whole kind asked
// for, while other errors keep their own text.
Result<Value> Value::coerce_to(const Kind& kind, Watch* watch) && {
    Result<Value> r = coerce(std::move(*this), kind, watch);
    if (!r && r.error().is(ErrorKind::CoerceTo))
        return detail::retarget(std::move(r).error(), to_text(kind));
    return r;
}

// A number is refused when to_int yields nothing for it, and the error then carries the original
// number.
Result<int64_t> coerce_to_int(Value&& v) {
    if (const Number* n = v.number()) {
        if (auto i = n->to_int()) return *i;
    }
    return coerce_to_error(std::move(v), "int");
}

Result<Decimal> coerce_to_decimal(Value&& v) {
    if (const Number* n = v.number()) {
        if (auto d = detail::number_as_decimal(*n)) return *d;
    }
    return coerce_to_error(std::move(v), "decimal");
}

// Only datetimes and uuids are turned into text; numbers, booleans and the rest are refused.
Result<Strand> coerce_to_string(Value&& v) {
    if (Strand* s = v.get_if<Strand>()) return std::move(*s);
    if (const Datetime* d = v.get_if<Datetime>()) return d->to_rfc3339();
    if (const Uuid* u = v.get_if<Uuid>()) return u->to_string();
    return coerce_to_error(std::move(v), "string");
}

Result<Regex> coerce_to_regex(Value&& v, const Context* ctx) {
    if (Regex* r = v.get_if<Regex>()) return std::move(*r);
    // The text moves into the expression.
    if (Strand* s = v.get_if<Strand>()) return make_regex_taking(*s, ctx);
    return coerce_to_error(std::move(v), "regex");
}

Result<Thing> coerce_to_record(Value&& v, std::span<const Table> tables) {
    if (auto* t = v.get_if<Box<Thing>>(); t && detail::table_listed((*t)->tb, tables))
        return std::move(**t);
    return coerce_to_error(std::move(v), "record");
}

Result<Geometry> coerce_to_any_geometry(Value&& v) {
    if (auto* g = v.get_if<Box<Geometry>>()) return std::move(**g);
    return coerce_to_error(std::move(v), "geometry");
}

// The unwatched form for direct callers. It renames refusals itself, with the set's element kind
// and maximum, because it does not pass through Value::coerce_to.
Result<Array> coerce_to_set(Value&& v, const Kind& kind, std::optional<uint64_t> max) {
    Result<Array> r = coerce_list(std::move(v), "set", kind, max, nullptr);
    if (!r && r.error().is(ErrorKind::CoerceTo))
        return detail::retarget(std::move(r).error(), detail::list_text("set", kind, max));
    return r;
}

Result<Array> coerce_to_array(Value&& v, const Kind& kind, std::optional<uint64_t> max) {
    Result<Array> r = coerce_list(std::move(v), "array", kind, max, nullptr);
    if (!r && r.error().is(ErrorKind::CoerceTo))
        return detail::retarget(std::move(r).error(), detail::list_text("array", kind, max));
    return r;
}

// A value that is no array is refused as plain "array"; a refused element is reported with the
// full list kind by coerce_to_array.
Result<Array> Array::coerce_elements(Value v, const Kind& kind) {
    if (!v.array()) return coerce_to_error(std::move(v), "array");
    return coerce_to_array(std::move(v), kind);
}

bool coerce_to_geometry(const Value& v, std::span<const std::string> kinds) {
    const auto* g = v.get_if<Box<Geometry>>();
    if (!g) return false;
    // An empty list puts no limit on the geometry, and the word "feature" in it accepts every
    // geometry too.
    if (kinds.empty()) return true;
    const std::string_view own = geometry_word((*g)->kind());
    return std::any_of(kinds.begin(), kinds.end(),
                       [&](const std::string& k) { return k == "feature" || k == own; });
}

bool coerce_to_literal(const Value& v, const Literal& literal) {
    return std::visit(
        [&](const auto& l) -> bool {
            using L = std::decay_t<decltype(l)>;
            if constexpr (std::is_same_v<L, Literal::String>) {
                const Strand* s = v.strand();
                return s && *s == l.value;
            } else if constexpr (std::is_same_v<L, Literal::Number>) {
                const Number* n = v.number();
                return n && *n == l.value;
            } else if constexpr (std::is_same_v<L, Literal::Duration>) {
                const Duration* d = v.get_if<Duration>();
                return d && *d == l.value;
            } else if constexpr (std::is_same_v<L, Literal::Bool>) {
                const bool* b = v.get_if<bool>();
                return b && *b == l.value;
            } else if constexpr (std::is_same_v<L, Literal::Array>) {
                const Array* a = v.array();
                // Literal arrays match by position, so the lengths must be equal: two kinds refuse
                // both one element and three.
                if (!a || a->size() != l.kinds.size()) return false;
                for (size_t i = 0; i < l.kinds.size(); ++i)
                    if (!accepts(a->items[i], l.kinds[i])) return false;
                return true;
            } else if constexpr (std::is_same_v<L, Literal::Object>) {
                const Object* o = v.object();
                return o && matches_shape(*o, l.fields);
            } else {
                static_assert(std::is_same_v<L, Literal::DiscriminatedObject>);
                const Object* o = v.object();
                if (!o) return false;
                // Stands in for an absent tag field, so a shape whose tag kind accepts a default
                // value can still be chosen.
                const Value none;
                const Value* field = o->get(l.key);
                const Value& tag = field ? *field : none;
                for (const KindFields& shape : l.shapes) {
                    // Null when the shape does not have the tag key; such a shape is passed over.
                    const Kind* k = shape_kind(shape, l.key);
                    // The first shape whose tag accepts the value decides; later ones are not
                    // tried.
                    if (k && accepts(tag, *k)) return matches_shape(*o, shape);
                }
                return false;
            }
        },
        literal.v);
}

}  // namespace engine::sql
