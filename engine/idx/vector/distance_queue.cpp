#include "engine/idx/vector/distance_queue.hpp"

namespace engine::idx::vector {

void DistanceQueue::push(double d, ElementId id) {
    map_.emplace(d, id);
    ++size_;
}

std::optional<DistanceQueue::Pair> DistanceQueue::pop_first() {
    if (map_.empty()) return std::nullopt;
    const auto it = map_.begin();
    const Pair out{it->first, it->second};
    map_.erase(it);
    --size_;
    return out;
}

std::optional<DistanceQueue::Pair> DistanceQueue::pop_last() {
    if (map_.empty()) return std::nullopt;
    const auto it = std::prev(map_.end());
    const Pair out{it->first, it->second};
    map_.erase(it);
    --size_;
    return out;
}

std::optional<DistanceQueue::Pair> DistanceQueue::peek_first() const {
    if (map_.empty()) return std::nullopt;
    return Pair{map_.begin()->first, map_.begin()->second};
}

std::optional<DistanceQueue::Pair> DistanceQueue::peek_last() const {
    if (map_.empty()) return std::nullopt;
    return Pair{map_.rbegin()->first, map_.rbegin()->second};
}

std::unordered_set<ElementId> DistanceQueue::to_set() const {
    std::unordered_set<ElementId> out;
    out.reserve(size_);
    each([&](double, ElementId id) { out.insert(id); });
    return out;
}

std::vector<DistanceQueue::Pair> DistanceQueue::to_vec() const {
    std::vector<Pair> out;
    out.reserve(size_);
    each([&](double d, ElementId id) { out.emplace_back(d, id); });
    return out;
}

std::vector<DistanceQueue::Pair> DistanceQueue::to_vec_limited(size_t limit) const {
    std::vector<Pair> out;
    out.reserve(std::min(limit, size_));
    for (const auto& [d, id] : map_) {
        if (out.size() >= limit) break;
        out.emplace_back(d, id);
    }
    return out;
}

}  // namespace engine::idx::vector
