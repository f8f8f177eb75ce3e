#include <cmath>
#include <limits>
#include <map>

#include "engine/fnc/builtins.hpp"

namespace engine::fnc::math {

using sql::Number;
using sql::Value;

namespace {
struct NumberLess {
    bool operator()(const Number& a, const Number& b) const { return Number::cmp(a, b) < 0; }
};
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

double sample_variance(const std::vector<Number>& v) {
    const size_t n = v.size();
    if (n == 0) return kNan;
    if (n == 1) return 0.0;
    double sum = -0.0;
    for (const Number& x : v) sum += x.to_float();
    const double mean = sum / static_cast<double>(n);
    double sq = -0.0;
    for (const Number& x : v) {
        const double d = x.to_float() - mean;
        sq += d * d;
    }
    return sq / static_cast<double>(n - 1);
}
}  // namespace

Result<Value> mode(std::vector<Number> v) {
    // Numbers equal by the number ordering share one count, kept under the first one met.
    std::map<Number, uint32_t, NumberLess> counts;
    for (const Number& x : v) ++counts.try_emplace(x, 0).first->second;
    const Number* best = nullptr;
    uint32_t best_count = 0;
    for (const auto& [num, c] : counts) {
        if (c >= best_count) {
            best = &num;
            best_count = c;
        }
    }
    if (!best) return Value(kNan);
    return Value(*best);
}

Result<Value> variance(std::vector<Number> v) {
    return Value(sample_variance(v));
}

Result<Value> stddev(std::vector<Number> v) {
    return Value(std::sqrt(sample_variance(v)));
}

}  // namespace engine::fnc::math
