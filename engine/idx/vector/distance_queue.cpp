/*
 * Inserts into the sorted pair array and copies its live part out; pairs before `head_` are
 * already popped and must be skipped.
 */
#include "engine/idx/vector/distance_queue.hpp"

#include <algorithm>

namespace engine::idx::vector {

void DistanceQueue::push(double d, ElementId id) {
    // After every pair at the same distance.
    const auto at =
        std::upper_bound(pairs_.begin() + static_cast<std::ptrdiff_t>(head_), pairs_.end(), d,
                         [](double x, const Pair& p) { return TotalLess{}(x, p.first); });
    pairs_.insert(at, Pair{d, id});
}

std::unordered_set<ElementId> DistanceQueue::to_set() const {
    std::unordered_set<ElementId> out;
    out.reserve(len());
    // An id held at several distances is inserted once, so the set can be smaller than `len()`.
    each([&](double, ElementId id) { out.insert(id); });
    return out;
}

std::vector<DistanceQueue::Pair> DistanceQueue::to_vec() const {
    return {pairs_.begin() + static_cast<std::ptrdiff_t>(head_), pairs_.end()};
}

std::vector<DistanceQueue::Pair> DistanceQueue::to_vec_limited(size_t limit) const {
    // A limit above the length yields every pair, and 0 yields none.
    const size_t n = std::min(limit, len());
    const auto from = pairs_.begin() + static_cast<std::ptrdiff_t>(head_);
    return {from, from + static_cast<std::ptrdiff_t>(n)};
}

}  // namespace engine::idx::vector
