#pragma once
// Element ids ordered by distance (total order); ids at one distance leave the near end first
// in, first out and the far end last in, first out.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/idx/vector/total_order.hpp"

namespace engine::idx::vector {

using ElementId = uint64_t;

class DistanceQueue {
  public:
    using Pair = std::pair<double, ElementId>;

    void push(double d, ElementId id);
    // `push` of a distance at or past every one held: placed without a search.
    void push_back(double d, ElementId id) {
        map_.emplace_hint(map_.end(), d, id);
        ++size_;
    }
    std::optional<Pair> pop_first();
    std::optional<Pair> pop_last();
    std::optional<Pair> peek_first() const;
    std::optional<Pair> peek_last() const;
    // Ids pushed twice count twice.
    size_t len() const { return size_; }
    bool empty() const { return size_ == 0; }
    // The largest distance held; the largest finite float when empty.
    double last_distance() const {
        return map_.empty() ? std::numeric_limits<double>::max() : map_.rbegin()->first;
    }
    std::unordered_set<ElementId> to_set() const;
    std::vector<Pair> to_vec() const;
    std::vector<Pair> to_vec_limited(size_t limit) const;
    // Every pair, nearest first.
    template <typename F>
    void each(F&& f) const {
        for (const auto& [d, id] : map_) f(d, id);
    }

  private:
    // Equal keys keep their insertion order: the first of the smallest distance is at the
    // front, the last of the largest at the back.
    std::multimap<double, ElementId, TotalLess> map_;
    size_t size_ = 0;
};

}  // namespace engine::idx::vector
