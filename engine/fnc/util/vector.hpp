#pragma once
// Distances and similarities of two vectors of numbers, shared by the vector built-ins and the
// planner's nearest-neighbour measuring. Each borrows both vectors; all but the Jaccard
// similarity refuse vectors of different lengths with `InvalidArguments` under the built-in's
// name ("vector::distance::euclidean", ...), before any element is read.

#include <span>

#include "engine/err/result.hpp"
#include "engine/sql/number/number.hpp"

namespace engine::fnc::vector {

using Numbers = std::span<const sql::Number>;

// Number arithmetic of vector elements, as the operators have it: an Int result out of range,
// or a Decimal result the decimal type cannot hold (or a Decimal divided by zero), fails with
// the operation's error naming both elements instead of wrapping or being clamped.
inline constexpr auto num_add = &sql::Number::try_add;
inline constexpr auto num_sub = &sql::Number::try_sub;
inline constexpr auto num_mul = &sql::Number::try_mul;
inline constexpr auto num_div = &sql::Number::try_div;

// The largest absolute difference; NaN differences are passed over, and the most negative
// finite float stands for "none yet" (so two empty vectors give it).
Result<sql::Number> chebyshev_distance(Numbers a, Numbers b);
// The square root of the summed squares of the differences (taken in number arithmetic).
Result<sql::Number> euclidean_distance(Numbers a, Numbers b);
// The summed absolute differences, of the kind number arithmetic gives (Int for Ints); an Int
// difference of the smallest integer has no absolute value and fails with `TryNeg`.
Result<sql::Number> manhattan_distance(Numbers a, Numbers b);
// The p-th root of the summed p-th powers of the absolute differences; no order is refused.
Result<sql::Number> minkowski_distance(Numbers a, Numbers b, const sql::Number& p);
// Shared elements of b over the distinct elements of both. Elements are the same when equal
// and of the same representation: Int 1 and Float 1.0 differ, Int 0 and Float 0.0 do not.
Result<sql::Number> jaccard_similarity(Numbers a, Numbers b);
// The population Pearson correlation; NaN for constant, single-element or empty vectors.
Result<sql::Number> pearson_similarity(Numbers a, Numbers b);

// `InvalidArguments` naming `name` with "The two vectors must be of the same dimension." when
// the lengths differ.
Status check_same_dimension(std::string_view name, Numbers a, Numbers b);

}  // namespace engine::fnc::vector
