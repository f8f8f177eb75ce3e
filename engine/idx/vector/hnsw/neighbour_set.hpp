#pragma once
// The neighbour sets of an HNSW layer: inline arrays of a fixed capacity (insertion order,
// removal closing the gap) or hash sets without a bound. The layer code is written once over
// this interface and instantiated per kind.

#include <array>
#include <cstdint>
#include <unordered_set>

#include "engine/err/error.hpp"
#include "engine/idx/vector/distance_queue.hpp"

namespace engine::idx::vector::hnsw {

template <size_t N>
class FixedNeighbourSet {
  public:
    static constexpr size_t kCapacity = N;

    static FixedNeighbourSet with_capacity(size_t) { return {}; }

    bool contains(ElementId id) const {
        for (size_t i = 0; i < len_; ++i)
            if (ids_[i] == id) return true;
        return false;
    }
    void insert(ElementId id) {
        if (contains(id)) return;
        // The layer code re-selects a set as soon as it passes its layer's limit, which is
        // always below the capacity; a full set here is a broken invariant.
        if (len_ == N) fatal("neighbour set over capacity");
        ids_[len_++] = id;
    }
    void remove(ElementId id) {
        for (size_t i = 0; i < len_; ++i) {
            if (ids_[i] != id) continue;
            for (size_t j = i + 1; j < len_; ++j) ids_[j - 1] = ids_[j];
            --len_;
            return;
        }
    }
    size_t len() const { return len_; }
    const ElementId* begin() const { return ids_.data(); }
    const ElementId* end() const { return ids_.data() + len_; }

  private:
    std::array<ElementId, N> ids_{};
    size_t len_ = 0;
};

class HashNeighbourSet {
  public:
    static constexpr size_t kCapacity = SIZE_MAX;

    static HashNeighbourSet with_capacity(size_t n) {
        HashNeighbourSet s;
        s.ids_.reserve(n);
        return s;
    }
    bool contains(ElementId id) const { return ids_.contains(id); }
    void insert(ElementId id) { ids_.insert(id); }
    void remove(ElementId id) { ids_.erase(id); }
    size_t len() const { return ids_.size(); }
    auto begin() const { return ids_.begin(); }
    auto end() const { return ids_.end(); }

  private:
    std::unordered_set<ElementId> ids_;
};

// Every id of the queue, nearest first, each at its first occurrence.
template <typename S>
void to_dynamic_set(const DistanceQueue& q, S& set) {
    q.each([&](double, ElementId id) { set.insert(id); });
}

}  // namespace engine::idx::vector::hnsw
