#pragma once
// The operator of an expression and of a SET assignment. The alternatives keep the order in
// which stored forms number them; `Rem` was added last and so comes after `Ann`.

#include <cstdint>
#include <optional>
#include <variant>

#include "engine/sql/syntax/distance.hpp"

namespace engine::sql {

struct Operator {
    struct Neg {};
    struct Not {};
    struct Or {};
    struct And {};
    struct Tco {};
    struct Nco {};
    struct Add {};
    struct Sub {};
    struct Mul {};
    struct Div {};
    struct Pow {};
    struct Inc {};
    struct Dec {};
    struct Ext {};
    struct Equal {};
    struct Exact {};
    struct NotEqual {};
    struct AllEqual {};
    struct AnyEqual {};
    struct Like {};
    struct NotLike {};
    struct AllLike {};
    struct AnyLike {};
    struct Matches {
        std::optional<uint8_t> reference;  // written "@1@"; absent: "@@"
    };
    struct LessThan {};
    struct LessThanOrEqual {};
    struct MoreThan {};
    struct MoreThanOrEqual {};
    struct Contain {};
    struct NotContain {};
    struct ContainAll {};
    struct ContainAny {};
    struct ContainNone {};
    struct Inside {};
    struct NotInside {};
    struct AllInside {};
    struct AnyInside {};
    struct NoneInside {};
    struct Outside {};
    struct Intersects {};
    struct Knn {
        uint32_t k = 0;  // neighbour count
        std::optional<Distance> distance;
    };
    struct Ann {
        uint32_t k = 0;   // neighbour count
        uint32_t ef = 0;  // search breadth
    };
    struct Rem {};

    using Variant =
        std::variant<Neg, Not, Or, And, Tco, Nco, Add, Sub, Mul, Div, Pow, Inc, Dec, Ext, Equal,
                     Exact, NotEqual, AllEqual, AnyEqual, Like, NotLike, AllLike, AnyLike, Matches,
                     LessThan, LessThanOrEqual, MoreThan, MoreThanOrEqual, Contain, NotContain,
                     ContainAll, ContainAny, ContainNone, Inside, NotInside, AllInside, AnyInside,
                     NoneInside, Outside, Intersects, Knn, Ann, Rem>;
    Variant v;
};

}  // namespace engine::sql
