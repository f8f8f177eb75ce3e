#pragma once
// Rank statistics over a list of numbers already sorted by the number order, as 64-bit floats.

#include <span>

#include "engine/sql/number/number.hpp"

namespace engine::fnc::util {

// Linear interpolation between the neighbouring ranks; NaN when empty or p is outside 0..100.
double percentile(std::span<const sql::Number> sorted, double p);
// The middle element, or the mean of the two middle ones; NaN when empty.
double median(std::span<const sql::Number> sorted);
// The element at trunc(p / 100 × n), at most the last; none when empty or p is outside 0..100.
const sql::Number* nearestrank(std::span<const sql::Number> sorted, double p);

}  // namespace engine::fnc::util
