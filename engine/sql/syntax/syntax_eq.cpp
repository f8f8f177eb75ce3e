/*
 * Compares two syntax trees by one recursive template, eq, which picks a rule for each type at
 * compile time: leaves directly, variants by index and then payload, records through the tuple
 * that fields_of gives. Its Exact flag chooses between two meanings: false serves operator== and
 * Value::eq, true serves same_form. Both modes walk the tree the same way and part only at
 * numbers, geometries and floating-point leaves. Nested values come back through value_eq, which
 * moves to a fresh stack segment when room runs short.
 */
#include "engine/sql/syntax/syntax_eq.hpp"

#include <bit>
#include <cstdint>
#include <tuple>
#include <utility>
#include <variant>

#include "engine/exe/stack.hpp"
#include "engine/sql/geometry/geometry.hpp"
#include "engine/sql/value/same_form.hpp"
#include "engine/sql/value/tree_traits.hpp"

namespace engine::sql {
namespace {

// Variants from here on may nest values: only they need the stack check.
constexpr size_t kEqFirstNested = static_cast<size_t>(ValueKind::Array);

// `Exact` compares forms as the stored forms keep them apart: numbers by kind and bits,
// coordinates and other floats by their bits (the sign of a zero and of a NaN included).
template <bool Exact, typename T>
bool eq(const T& a, const T& b);

template <bool Exact, typename... A>
bool eq_variant(const std::variant<A...>& a, const std::variant<A...>& b) {
    // Equal indices guarantee that std::get_if below finds X in `b`, so its result can be
    // dereferenced without a test.
    if (a.index() != b.index()) return false;
    return std::visit(
        [&b](const auto& x) {
            using X = std::decay_t<decltype(x)>;
            return eq<Exact>(x, *std::get_if<X>(&b));
        },
        a);
}

template <bool Exact, typename Tuple, size_t... I>
bool eq_each(const Tuple& a, const Tuple& b, std::index_sequence<I...>) {
    // The fold stops at the first field that differs, and gives true for a record with no fields.
    return (eq<Exact>(std::get<I>(a), std::get<I>(b)) && ...);
}

// Unlike ==, this tells 0.0 from -0.0 and finds a NaN equal to a NaN with the same bits.
bool same_bits(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

bool same_coords(const std::vector<Coord>& a, const std::vector<Coord>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!same_bits(a[i].x, b[i].x) || !same_bits(a[i].y, b[i].y)) return false;
    return true;
}

bool same_polygon(const Polygon& a, const Polygon& b) {
    if (!same_coords(a.exterior.coords, b.exterior.coords)) return false;
    if (a.interiors.size() != b.interiors.size()) return false;
    for (size_t i = 0; i < a.interiors.size(); ++i)
        if (!same_coords(a.interiors[i].coords, b.interiors[i].coords)) return false;
    return true;
}

bool same_geometry(const Geometry& a, const Geometry& b);

bool same_members(const Collection& a, const Collection& b) {
    if (a.geometries.size() != b.geometries.size()) return false;
    // Collections can hold collections, so this is the geometry recursion that needs the stack
    // check; the call is simply repeated on the new segment.
    if (!exe::stack_has_room()) [[unlikely]]
        return exe::grow([&] { return same_members(a, b); });
    for (size_t i = 0; i < a.geometries.size(); ++i)
        if (!same_geometry(a.geometries[i], b.geometries[i])) return false;
    return true;
}

// The same shape with every coordinate's bits.
bool same_geometry(const Geometry& a, const Geometry& b) {
    // Equal kinds are what lets the visitor dereference std::get_if on `b.v` unchecked.
    if (a.kind() != b.kind()) return false;
    return std::visit(
        [&b]<typename S>(const S& x) {
            const S& y = *std::get_if<S>(&b.v);
            if constexpr (std::is_same_v<S, Point>) {
                return same_bits(x.x, y.x) && same_bits(x.y, y.y);
            } else if constexpr (std::is_same_v<S, Line>) {
                return same_coords(x.coords, y.coords);
            } else if constexpr (std::is_same_v<S, Polygon>) {
                return same_polygon(x, y);
            } else if constexpr (std::is_same_v<S, MultiPoint>) {
                return same_coords(x.points, y.points);
            } else if constexpr (std::is_same_v<S, MultiLine>) {
                if (x.lines.size() != y.lines.size()) return false;
                for (size_t i = 0; i < x.lines.size(); ++i)
                    if (!same_coords(x.lines[i].coords, y.lines[i].coords)) return false;
                return true;
            } else if constexpr (std::is_same_v<S, MultiPolygon>) {
                if (x.polygons.size() != y.polygons.size()) return false;
                for (size_t i = 0; i < x.polygons.size(); ++i)
                    if (!same_polygon(x.polygons[i], y.polygons[i])) return false;
                return true;
            } else {
                return same_members(x, y);
            }
        },
        a.v);
}

// Testing `a` alone is enough: where `b` is of another variant, eq_variant returns false before it
// descends. The threshold relies on the nesting kinds following ValueKind::Array in the variant
// order.
template <bool Exact>
bool value_eq(const Value& a, const Value& b) {
    // Equality cannot fail: at any depth it goes on on a fresh stack segment where the stack
    // runs short.
    if (a.index() >= kEqFirstNested && !exe::stack_has_room()) [[unlikely]]
        return exe::grow([&] { return eq_variant<Exact>(a.variant(), b.variant()); });
    return eq_variant<Exact>(a.variant(), b.variant());
}

// The first branch that matches wins, so types with a rule of their own stand before the general
// traits.
template <bool Exact, typename T>
bool eq(const T& a, const T& b) {
    using namespace tree;
    if constexpr (std::is_same_v<T, Value>) {
        return value_eq<Exact>(a, b);
    } else if constexpr (std::is_same_v<T, Number>) {
        // Numbers by value across kinds.
        if constexpr (Exact) return same_form(a, b);
        return a == b;
    } else if constexpr (std::is_same_v<T, Geometry>) {
        // Coordinates by IEEE equality.
        if constexpr (Exact) return same_geometry(a, b);
        return a == b;
    } else if constexpr (std::is_same_v<T, Regex>) {
        return a.source() == b.source();
    } else if constexpr (std::is_same_v<T, Secret>) {
        // Secrets never make two nodes differ, in either mode.
        return true;
    } else if constexpr (Exact && std::is_floating_point_v<T>) {
        return same_bits(static_cast<double>(a), static_cast<double>(b));
    } else if constexpr (kPlainLeaf<T>) {
        return a == b;
    } else if constexpr (IsBound<T>::value) {
        // An unbounded bound's value is a placeholder.
        return a.kind == b.kind && (a.is_unbounded() || eq<Exact>(*a.value, *b.value));
    } else if constexpr (IsOptional<T>::value) {
        // Two absent values are equal; the dereference is reached only when both are present.
        return a.has_value() == b.has_value() && (!a.has_value() || eq<Exact>(*a, *b));
    } else if constexpr (IsVector<T>::value) {
        if (a.size() != b.size()) return false;
        if constexpr (std::is_integral_v<typename T::value_type>) {
            // Integers have one form per value, so both modes can share the vector's own
            // comparison.
            return a == b;
        } else {
            for (size_t i = 0; i < a.size(); ++i)
                if (!eq<Exact>(a[i], b[i])) return false;
            return true;
        }
    } else if constexpr (IsPair<T>::value) {
        return eq<Exact>(a.first, b.first) && eq<Exact>(a.second, b.second);
    } else if constexpr (IsTuple<T>::value) {
        return eq_each<Exact>(a, b, std::make_index_sequence<std::tuple_size_v<T>>{});
    } else if constexpr (IsBox<T>::value) {
        return eq<Exact>(*a, *b);
    } else if constexpr (IsVariant<T>::value) {
        return eq_variant<Exact>(a, b);
    } else if constexpr (TaggedUnion<T>) {
        return eq_variant<Exact>(a.v, b.v);
    } else if constexpr (kWalkedAsEmpty<T>) {
        return true;
    } else if constexpr (kHasFields<T>) {
        auto fa = fields_of(a);
        auto fb = fields_of(b);
        return eq_each<Exact>(fa, fb, std::make_index_sequence<std::tuple_size_v<decltype(fa)>>{});
    } else {
        // The condition depends on T so that it fires only when a type without a rule is
        // instantiated; a new node type then fails to compile until it is given one.
        static_assert(kNoWalk<T>, "no equality for this type");
    }
}

}  // namespace

bool Value::eq(const Value& o) const {
    return value_eq<false>(*this, o);
}

// Where two numbers of different kinds have the same value, Value::eq gives true and this gives
// false, because the kind is part of the form.
bool same_form(const Value& a, const Value& b) {
    return value_eq<true>(a, b);
}

bool same_form(const Id& a, const Id& b) {
    return eq<true>(a, b);
}

bool operator==(const Regex& a, const Regex& b) {
    return a.source() == b.source();
}

#define QVR_DEFINE_EQ(T)                      \
    bool operator==(const T& a, const T& b) { \
        return eq<false>(a, b);               \
    }
// Each listed type gets its operator== from the same template, so adding one to the list needs a
// matching branch in eq, or a field list that an existing branch can walk.
QVR_SYNTAX_TYPES(QVR_DEFINE_EQ)
#undef QVR_DEFINE_EQ

}  // namespace engine::sql
