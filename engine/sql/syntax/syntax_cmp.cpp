/*
 * Orders syntax-tree values by their structure. The template cmp picks a rule from the type at
 * compile time and recurses through optionals, lists, variants and field tuples; a nested Value
 * re-enters through Value::partial_cmp, which checks the stack. Some expressions have no order,
 * and cmp passes that answer up. Value::total_cmp turns it into equal at the very end, while the
 * total order of ids passes over unordered items as it meets them and lets later ones decide.
 */
#include "engine/sql/syntax/syntax_cmp.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "engine/exe/stack.hpp"
#include "engine/sql/value/tree_traits.hpp"

namespace engine::sql {
namespace {

// Variants from here on may nest values: only they need the stack check.
constexpr size_t kCmpFirstNested = static_cast<size_t>(ValueKind::Array);

using PO = std::partial_ordering;

// Declared ahead because the helpers below and cmp call each other.
template <typename T>
PO cmp(const T& a, const T& b);

// Less or Greater: an answer that decides; Equal and no order do not.
bool decides(PO c) {
    return c < 0 || c > 0;
}

// Plain byte order, without locale or case folding: "Zoo" comes before "apple".
PO cmp_text(std::string_view a, std::string_view b) {
    return a.compare(b) <=> 0;
}

template <typename... A>
PO cmp_variant(const std::variant<A...>& a, const std::variant<A...>& b) {
    // Different alternatives rank by position, so reordering a variant's types changes how its
    // values sort.
    if (a.index() != b.index()) return a.index() <=> b.index();
    return std::visit(
        [&b](const auto& x) -> PO {
            using X = std::decay_t<decltype(x)>;
            // The indexes are equal here, so get_if finds the same alternative in b and is not
            // null.
            return cmp(x, *std::get_if<X>(&b));
        },
        a);
}

// The first answer that is not Equal decides, no order included.
template <typename Tuple, size_t... I>
PO cmp_each(const Tuple& a, const Tuple& b, std::index_sequence<I...>) {
    // The fold goes on only while r == 0, which is false for unordered: answers of equal,
    // unordered, less give unordered. An empty tuple leaves r equivalent.
    PO r = PO::equivalent;
    (void)((r = cmp(std::get<I>(a), std::get<I>(b)), r == 0) && ...);
    return r;
}

template <typename List>
PO cmp_list(const List& a, const List& b) {
    // Only the common prefix is compared item by item; if it is equal the shorter list comes
    // first, so [1, 2] is before [1, 2, 0].
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        PO c = cmp(a[i], b[i]);
        // Unordered also differs from 0, so an item without an order ends the comparison, unlike
        // in cmp_id_total.
        if (c != 0) return c;
    }
    return a.size() <=> b.size();
}

// Blocks are code: only an empty block orders, before every other block.
PO cmp_block(const Block& a, const Block& b) {
    if (!a.empty() && !b.empty()) return PO::unordered;
    // At least one of the two sizes is 0 here, so two empty blocks are equal.
    return a.entries.size() <=> b.entries.size();
}

// Ranges: begins rank Unbounded < Included < Excluded, ends Excluded < Included < Unbounded;
// bound values that have no order count as equal, so a range always orders.
template <typename T, typename ValueCmp>
PO cmp_range_bounds(const Bound<T>& ab, const Bound<T>& ae, const Bound<T>& bb, const Bound<T>& be,
                    ValueCmp&& values) {
    using K = typename Bound<T>::Kind;
    if (ab.kind != bb.kind) return static_cast<int>(ab.kind) <=> static_cast<int>(bb.kind);
    // The kinds are equal by now, so testing one side is enough before both values are
    // dereferenced.
    if (ab.kind != K::Unbounded) {
        PO c = values(*ab.value, *bb.value);
        if (decides(c)) return c;
    }
    auto end_rank = [](K k) { return k == K::Excluded ? 0 : k == K::Included ? 1 : 2; };
    // The kind is compared before the value: with equal begins, 1..9 (Excluded, rank 0) comes
    // before 1..=5 (Included, rank 1).
    if (ae.kind != be.kind) return end_rank(ae.kind) <=> end_rank(be.kind);
    if (ae.kind != K::Unbounded) {
        PO c = values(*ae.value, *be.value);
        if (decides(c)) return c;
    }
    return PO::equivalent;
}

PO cmp_id_total(const Id& a, const Id& b);

// Bounds go through the total order of ids, which in turn reaches this function for an id that
// holds a range.
PO cmp_id_range(const IdRange& a, const IdRange& b) {
    return cmp_range_bounds(a.beg, a.end, b.beg, b.end, cmp_id_total);
}

// Arrays and objects are walked here and not by cmp_list, which would stop at an item without an
// order. If the first items have no order and the second are 1 and 2, the answer is Less.
PO cmp_id_total(const Id& a, const Id& b) {
    if (a.v.index() != b.v.index()) return a.v.index() <=> b.v.index();
    if (const Array* x = std::get_if<Array>(&a.v)) {
        const auto& l = x->items;
        const auto& r = std::get<Array>(b.v).items;
        const size_t n = std::min(l.size(), r.size());
        for (size_t i = 0; i < n; ++i) {
            PO c = l[i].partial_cmp(r[i]);
            if (decides(c)) return c;
        }
        return l.size() <=> r.size();
    }
    if (const Object* x = std::get_if<Object>(&a.v)) {
        const auto& l = x->entries;
        const auto& r = std::get<Object>(b.v).entries;
        const size_t n = std::min(l.size(), r.size());
        for (size_t i = 0; i < n; ++i) {
            // The key decides before the value: {a: 1, b: 9} comes before {a: 1, c: 0} because b
            // is before c.
            PO c = cmp_text(l[i].first, r[i].first);
            if (c != 0) return c;
            c = l[i].second.partial_cmp(r[i].second);
            if (decides(c)) return c;
        }
        return l.size() <=> r.size();
    }
    // The other keys always order; a nested range is total already.
    return cmp(a, b);
}

// Types with a rule of their own are tested before the general shapes, so that they do not fall
// into the field-by-field walk.
template <typename T>
PO cmp(const T& a, const T& b) {
    using namespace tree;
    if constexpr (std::is_same_v<T, Value> || std::is_same_v<T, Geometry>) {
        return a.partial_cmp(b);
    } else if constexpr (std::is_same_v<T, Number>) {
        return Number::cmp(a, b);
    } else if constexpr (std::is_same_v<T, Regex>) {
        return cmp_text(a.source(), b.source());
    } else if constexpr (std::is_same_v<T, Cast> || std::is_same_v<T, Function> ||
                         std::is_same_v<T, Subquery>) {
        // Expressions whose order would depend on their results.
        return PO::unordered;
    } else if constexpr (std::is_same_v<T, Block>) {
        return cmp_block(a, b);
    } else if constexpr (std::is_same_v<T, Range>) {
        return cmp_range_bounds(a.beg, a.end, b.beg, b.end,
                                [](const Value& x, const Value& y) { return x.partial_cmp(y); });
    } else if constexpr (std::is_same_v<T, IdRange>) {
        return cmp_id_range(a, b);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return cmp_text(a, b);
    } else if constexpr (std::is_same_v<T, Secret>) {
        // The text of a secret takes no part: two different ones count as equal and the next field
        // decides.
        return PO::equivalent;
    } else if constexpr (kPlainLeaf<T>) {
        // Integers, flags and enumerations by value; floats by IEEE (a NaN has no order).
        return a <=> b;
    } else if constexpr (IsOptional<T>::value) {
        // false is less than true, so an absent value comes before a present one.
        if (a.has_value() != b.has_value()) return a.has_value() <=> b.has_value();
        return a.has_value() ? cmp(*a, *b) : PO::equivalent;
    } else if constexpr (IsVector<T>::value) {
        if constexpr (std::is_same_v<typename T::value_type, uint8_t>) {
            const size_t n = std::min(a.size(), b.size());
            // The data pointer of an empty vector may be null, which memcmp must not be given.
            // Bytes compare as unsigned.
            int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
            return c != 0 ? c <=> 0 : a.size() <=> b.size();
        } else {
            return cmp_list(a, b);
        }
    } else if constexpr (IsPair<T>::value) {
        PO c = cmp(a.first, b.first);
        return c != 0 ? c : cmp(a.second, b.second);
    } else if constexpr (IsTuple<T>::value) {
        return cmp_each(a, b, std::make_index_sequence<std::tuple_size_v<T>>{});
    } else if constexpr (IsBox<T>::value) {
        return cmp(*a, *b);
    } else if constexpr (IsVariant<T>::value) {
        return cmp_variant(a, b);
    } else if constexpr (TaggedUnion<T>) {
        return cmp_variant(a.v, b.v);
    } else if constexpr (kWalkedAsEmpty<T>) {
        return PO::equivalent;
    } else if constexpr (kHasFields<T>) {
        // Fields count in the order fields_of lists them, the first being the most significant.
        auto fa = fields_of(a);
        auto fb = fields_of(b);
        return cmp_each(fa, fb, std::make_index_sequence<std::tuple_size_v<decltype(fa)>>{});
    } else {
        static_assert(kNoWalk<T>, "no ordering for this type");
    }
}

}  // namespace

// Values of different kinds are settled by index without recursion, so only two of the same nested
// kind need the stack check.
std::partial_ordering Value::partial_cmp(const Value& o) const {
    // Ordering cannot fail: at any depth it goes on on a fresh stack segment where the stack
    // runs short.
    if (v_.index() >= kCmpFirstNested && v_.index() == o.v_.index() && !exe::stack_has_room())
        [[unlikely]]
        return exe::grow([&] { return cmp_variant(v_, o.v_); });
    return cmp_variant(v_, o.v_);
}

// An equivalent answer does not prove two values the same, since values without an order also end
// up here.
std::weak_ordering Value::total_cmp(const Value& o) const {
    PO c = partial_cmp(o);
    if (c < 0) return std::weak_ordering::less;
    if (c > 0) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

std::partial_ordering partial_cmp(const Regex& a, const Regex& b) {
    return cmp(a, b);
}

std::weak_ordering total_cmp(const Id& a, const Id& b) {
    PO c = cmp_id_total(a, b);
    if (c < 0) return std::weak_ordering::less;
    if (c > 0) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

// Gives each listed type a public partial_cmp. This also instantiates cmp for it, so a listed type
// without a matching rule stops the build at the static_assert.
#define QVR_DEFINE_CMP(T)                                       \
    std::partial_ordering partial_cmp(const T& a, const T& b) { \
        return cmp(a, b);                                       \
    }
QVR_SYNTAX_TYPES(QVR_DEFINE_CMP)
#undef QVR_DEFINE_CMP

}  // namespace engine::sql
