#include "engine/sql/syntax/syntax_eq.hpp"

#include <tuple>
#include <utility>
#include <variant>

#include "engine/exe/stack.hpp"
#include "engine/sql/value/tree_traits.hpp"

namespace engine::sql {
namespace {

// Variants from here on may nest values: only they need the stack check.
constexpr size_t kEqFirstNested = static_cast<size_t>(ValueKind::Array);

template <typename T>
bool eq(const T& a, const T& b);

template <typename... A>
bool eq_variant(const std::variant<A...>& a, const std::variant<A...>& b) {
    if (a.index() != b.index()) return false;
    return std::visit(
        [&b](const auto& x) {
            using X = std::decay_t<decltype(x)>;
            return eq(x, *std::get_if<X>(&b));
        },
        a);
}

template <typename Tuple, size_t... I>
bool eq_each(const Tuple& a, const Tuple& b, std::index_sequence<I...>) {
    return (eq(std::get<I>(a), std::get<I>(b)) && ...);
}

template <typename T>
bool eq(const T& a, const T& b) {
    using namespace tree;
    if constexpr (std::is_same_v<T, Value>) {
        return a.eq(b);
    } else if constexpr (std::is_same_v<T, Number> || std::is_same_v<T, Geometry>) {
        // Numbers by value across kinds; coordinates by IEEE equality.
        return a == b;
    } else if constexpr (std::is_same_v<T, Regex>) {
        return a.source() == b.source();
    } else if constexpr (std::is_same_v<T, Secret>) {
        return true;
    } else if constexpr (kPlainLeaf<T>) {
        return a == b;
    } else if constexpr (IsBound<T>::value) {
        // An unbounded bound's value is a placeholder.
        return a.kind == b.kind && (a.is_unbounded() || eq(*a.value, *b.value));
    } else if constexpr (IsOptional<T>::value) {
        return a.has_value() == b.has_value() && (!a.has_value() || eq(*a, *b));
    } else if constexpr (IsVector<T>::value) {
        if (a.size() != b.size()) return false;
        if constexpr (std::is_integral_v<typename T::value_type>) {
            return a == b;
        } else {
            for (size_t i = 0; i < a.size(); ++i)
                if (!eq(a[i], b[i])) return false;
            return true;
        }
    } else if constexpr (IsPair<T>::value) {
        return eq(a.first, b.first) && eq(a.second, b.second);
    } else if constexpr (IsTuple<T>::value) {
        return eq_each(a, b, std::make_index_sequence<std::tuple_size_v<T>>{});
    } else if constexpr (IsBox<T>::value) {
        return eq(*a, *b);
    } else if constexpr (IsVariant<T>::value) {
        return eq_variant(a, b);
    } else if constexpr (TaggedUnion<T>) {
        return eq_variant(a.v, b.v);
    } else if constexpr (std::is_empty_v<T>) {
        return true;
    } else if constexpr (kHasFields<T>) {
        auto fa = fields_of(a);
        auto fb = fields_of(b);
        return eq_each(fa, fb, std::make_index_sequence<std::tuple_size_v<decltype(fa)>>{});
    } else {
        static_assert(kNoWalk<T>, "no equality for this type");
    }
}

}  // namespace

bool Value::eq(const Value& o) const {
    // Equality cannot fail: at any depth it goes on on a fresh stack segment where the stack
    // runs short.
    if (v_.index() >= kEqFirstNested && !exe::stack_has_room()) [[unlikely]]
        return exe::grow([&] { return eq_variant(v_, o.v_); });
    return eq_variant(v_, o.v_);
}

bool operator==(const Regex& a, const Regex& b) {
    return a.source() == b.source();
}

#define QVR_DEFINE_EQ(T)                      \
    bool operator==(const T& a, const T& b) { \
        return eq(a, b);                      \
    }
QVR_SYNTAX_TYPES(QVR_DEFINE_EQ)
#undef QVR_DEFINE_EQ

}  // namespace engine::sql
