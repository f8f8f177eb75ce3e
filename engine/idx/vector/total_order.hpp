#pragma once
// Distances as ordering keys of index searches: the IEEE 754 total order, in which -0.0 comes
// before +0.0, negative NaNs before every number and positive NaNs after.

#include <bit>
#include <cstdint>

namespace engine::idx::vector {

inline int64_t total_order_key(double d) {
    const auto bits = std::bit_cast<int64_t>(d);
    return bits < 0 ? bits ^ INT64_MAX : bits;
}

struct TotalLess {
    bool operator()(double a, double b) const { return total_order_key(a) < total_order_key(b); }
};

}  // namespace engine::idx::vector
