#pragma once
// Element ids ordered by distance (total order); ids at one distance leave the near end first
// in, first out and the far end last in, first out.

#include <cstdint>
#include <limits>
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

    DistanceQueue() = default;
    // The pairs as they stand, which must be in the queue's order: nearest first, equal
    // distances in the order they would have been pushed.
    static DistanceQueue of_sorted(std::vector<Pair> pairs) {
        DistanceQueue q;
        q.pairs_ = std::move(pairs);
        return q;
    }

    void push(double d, ElementId id);
    // `push` of a distance at or past every one held: placed without a search.
    void push_back(double d, ElementId id) { pairs_.emplace_back(d, id); }
    void reserve(size_t n) { pairs_.reserve(head_ + n); }
    std::optional<Pair> pop_first() {
        if (empty()) return std::nullopt;
        const Pair out = pairs_[head_++];
        if (head_ == pairs_.size()) clear();
        return out;
    }
    std::optional<Pair> pop_last() {
        if (empty()) return std::nullopt;
        const Pair out = pairs_.back();
        pairs_.pop_back();
        if (head_ == pairs_.size()) clear();
        return out;
    }
    std::optional<Pair> peek_first() const {
        if (empty()) return std::nullopt;
        return pairs_[head_];
    }
    std::optional<Pair> peek_last() const {
        if (empty()) return std::nullopt;
        return pairs_.back();
    }
    // Ids pushed twice count twice.
    size_t len() const { return pairs_.size() - head_; }
    bool empty() const { return len() == 0; }
    // The largest distance held; the largest finite float when empty.
    double last_distance() const {
        return empty() ? std::numeric_limits<double>::max() : pairs_.back().first;
    }
    std::unordered_set<ElementId> to_set() const;
    std::vector<Pair> to_vec() const;
    std::vector<Pair> to_vec_limited(size_t limit) const;
    // Every pair, nearest first.
    template <typename F>
    void each(F&& f) const {
        for (size_t i = head_; i < pairs_.size(); ++i) f(pairs_[i].first, pairs_[i].second);
    }

  private:
    void clear() {
        pairs_.clear();
        head_ = 0;
    }

    // Nearest first from `head_` (the ones before it are popped), equal distances in the
    // order of their pushes: the first of the smallest distance leaves first, the last of the
    // largest leaves last. A sorted array, not a tree: the queues of a search hold a few
    // hundred pairs at most, which a move shifts faster than a tree allocates its nodes.
    std::vector<Pair> pairs_;
    size_t head_ = 0;
};

}  // namespace engine::idx::vector
