#pragma once
// Shape traits for the generic walks of the syntax tree (equality, ordering, hashing): which
// standard wrapper a member type is, and whether a struct is a tagged union. Internal to those
// walks; heavy through fields.hpp.

#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine/sql/syntax/fields.hpp"

namespace engine::sql::tree {

// clang 14 meets a cycle when std::pair<std::string, Kind> (a literal object's field) is first
// instantiated deep inside a walk: the pair's default constructor asks for Kind's, which needs
// the pair complete. Copying a Kind here first instantiates them in an order that works.
inline Kind settle_kind_instantiation(const Kind& k) {
    return k;
}

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <typename T>
struct IsPair : std::false_type {};
template <typename A, typename B>
struct IsPair<std::pair<A, B>> : std::true_type {};

template <typename T>
struct IsTuple : std::false_type {};
template <typename... A>
struct IsTuple<std::tuple<A...>> : std::true_type {};

template <typename T>
struct IsBox : std::false_type {};
template <typename T>
struct IsBox<Box<T>> : std::true_type {};

template <typename T>
struct IsVariant : std::false_type {};
template <typename... A>
struct IsVariant<std::variant<A...>> : std::true_type {};

template <typename T>
struct IsBound : std::false_type {};
template <typename T>
struct IsBound<Bound<T>> : std::true_type {};

// A struct whose one member `v` holds its variants.
template <typename T>
concept TaggedUnion = requires(const T& t) {
    t.v;
}
&&IsVariant<std::remove_cvref_t<decltype(std::declval<const T&>().v)>>::value;

// Leaves that compare with their own operators: integers, flags, enumerations, floats, text,
// uuids, durations and datetimes.
template <typename T>
inline constexpr bool kPlainLeaf =
    std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_same_v<T, std::string> ||
    std::is_same_v<T, Uuid> || std::is_same_v<T, Duration> || std::is_same_v<T, Datetime>;

template <typename T>
inline constexpr bool kNoWalk = false;

}  // namespace engine::sql::tree
