#pragma once
// The distance of two vectors of an index under the index's measure: a 64-bit float, which may
// be NaN or infinite (the callers decide what that means). Integer elements are measured with
// wrap-around in their own width, floats with their own precision.

#include "engine/idx/vector/vector.hpp"
#include "engine/sql/syntax/distance.hpp"

namespace engine::idx::vector {

double calculate(const sql::Distance& d, const Vector& a, const Vector& b);

}  // namespace engine::idx::vector
