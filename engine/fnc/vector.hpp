#pragma once
// The vector family: element-wise arithmetic, lengths, angles, projections and the distance
// and similarity measures of two vectors (arrays of numbers). Ints stay Ints and a Decimal
// operand makes a Decimal; an Int or Decimal sum, difference or product out of range fails with
// the operation's error naming both elements (as `+`, `-` and `*` do) instead of wrapping or
// being clamped.
// Every error of the arguments names the built-in, however it was reached.

#include <optional>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/fnc/dispatch.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::fnc::vector {

using Vec = std::vector<sql::Number>;

// Two-vector functions refuse vectors of different lengths before reading any element.
Result<sql::Value> add(Vec a, Vec b);
Result<sql::Value> subtract(Vec a, Vec b);
Result<sql::Value> multiply(Vec a, Vec b);
// NaN where either element is a NaN or the divisor is zero.
Result<sql::Value> divide(Vec a, Vec b);
Result<sql::Value> dot(Vec a, Vec b);
Result<sql::Value> angle(Vec a, Vec b);
// Both of dimension 3.
Result<sql::Value> cross(Vec a, Vec b);
// a projected onto b; NaN elements onto a zero vector.
Result<sql::Value> project(Vec a, Vec b);
Result<sql::Value> magnitude(Vec a);
// NaN elements for a zero vector.
Result<sql::Value> normalize(Vec a);
Result<sql::Value> scale(Vec a, sql::Number by);
// NaN for a zero Int or Float vector.
Result<sql::Value> similarity_cosine(Vec a, Vec b);
// The count of positions whose numbers differ.
Result<sql::Value> distance_hamming(Vec a, Vec b);
Result<sql::Value> distance_chebyshev(Vec a, Vec b);
Result<sql::Value> distance_euclidean(Vec a, Vec b);
Result<sql::Value> distance_manhattan(Vec a, Vec b);
Result<sql::Value> distance_minkowski(Vec a, Vec b, sql::Number p);
Result<sql::Value> similarity_jaccard(Vec a, Vec b);
Result<sql::Value> similarity_pearson(Vec a, Vec b);
// Always `FeatureNotYetImplemented`.
Result<sql::Value> distance_mahalanobis(Vec a, Vec b);
Result<sql::Value> similarity_spearman(Vec a, Vec b);
// The distance the statement's nearest-neighbour search found for the current record, from
// the result list the optional argument picks; NONE where none was measured.
Result<sql::Value> distance_knn(detail::Call& c);

}  // namespace engine::fnc::vector
