/*
 * Picks values by rank out of a span that the caller has already sorted; nothing here sorts or
 * checks the order, so unsorted input gives a meaningless answer without an error.
 */
#include "engine/fnc/util/math.hpp"

#include <cmath>
#include <limits>

namespace engine::fnc::util {

namespace {
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
bool in_percent_range(double p) {
    return p >= 0.0 && p <= 100.0;  // NaN fails both
}
}  // namespace

double percentile(std::span<const sql::Number> sorted, double p) {
    const size_t n = sorted.size();
    if (n == 0 || !in_percent_range(p)) return kNan;
    // Ranks run from 0 to n - 1. With 10, 20, 30, 40, 50 and p = 30, pos is 1.2, so the result is
    // 20 + 0.2 × (30 - 20) = 22.
    const double pos = (p * static_cast<double>(n - 1)) * 0.01;
    const double lower = std::floor(pos);
    const double v = sorted[static_cast<size_t>(lower)].to_float();
    if (pos - std::trunc(pos) <= std::numeric_limits<double>::epsilon()) return v;
    const double w = sorted[static_cast<size_t>(std::ceil(pos))].to_float();
    return v + (pos - std::trunc(pos)) * (w - v);
}

double median(std::span<const sql::Number> sorted) {
    const size_t n = sorted.size();
    if (n == 0) return kNan;
    if (n % 2 == 1) return sorted[n / 2].to_float();
    return (sorted[n / 2 - 1].to_float() + sorted[n / 2].to_float()) * 0.5;
}

const sql::Number* nearestrank(std::span<const sql::Number> sorted, double p) {
    const size_t n = sorted.size();
    if (n == 0 || !in_percent_range(p)) return nullptr;
    size_t index = static_cast<size_t>(std::trunc((p * 0.01) * static_cast<double>(n)));
    // p = 100 gives index n, one past the end, and is pulled back to the last element. The
    // returned pointer borrows from the caller's storage.
    if (index > n - 1) index = n - 1;
    return &sorted[index];
}

}  // namespace engine::fnc::util
