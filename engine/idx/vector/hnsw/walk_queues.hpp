#pragma once
// The two queues of a layer walk as binary heaps over one buffer each: the candidates, nearest
// on top, and the results, farthest on top. They give up the same element a `DistanceQueue`
// would (of equal distances the candidate pushed first, the result pushed last), without a
// tree node per push.

#include <algorithm>
#include <bit>
#include <limits>
#include <optional>
#include <vector>

#include "engine/idx/vector/distance_queue.hpp"

namespace engine::idx::vector::hnsw {

namespace walk_detail {

// The distance's total-order key with its sign bit flipped, so that it orders as unsigned, above
// the push's sequence number: one comparison orders by distance, then by push.
struct Entry {
    unsigned __int128 order;
    ElementId id;

    static Entry make(double d, uint64_t seq, ElementId id) {
        const auto key = static_cast<uint64_t>(total_order_key(d)) ^ (uint64_t{1} << 63);
        return {static_cast<unsigned __int128>(key) << 64 | seq, id};
    }
    double distance() const {
        // The total-order key is its own inverse.
        const auto key =
            static_cast<int64_t>(static_cast<uint64_t>(order >> 64) ^ (uint64_t{1} << 63));
        return std::bit_cast<double>(total_order_key(std::bit_cast<double>(key)));
    }
};

// Whether `a` comes before `b` nearest first, equal distances in the order of their pushes.
inline bool before(const Entry& a, const Entry& b) {
    return a.order < b.order;
}

}  // namespace walk_detail

// A heap of entries whose top is the first (kNearFirst) or the last of them nearest first.
template <bool kNearFirst>
class WalkHeap {
  public:
    WalkHeap() = default;
    explicit WalkHeap(const DistanceQueue& q) {
        h_.reserve(q.len());
        q.each([&](double d, ElementId id) { push(d, id); });
    }
    void push(double d, ElementId id) {
        h_.push_back(walk_detail::Entry::make(d, seq_++, id));
        std::push_heap(h_.begin(), h_.end(), below);
    }
    size_t len() const { return h_.size(); }
    void reserve(size_t n) { h_.reserve(n); }

  protected:
    // A function object rather than a function pointer, so that the heap steps inline it.
    struct Below {
        bool operator()(const walk_detail::Entry& a, const walk_detail::Entry& b) const {
            return kNearFirst ? walk_detail::before(b, a) : walk_detail::before(a, b);
        }
    };
    static constexpr Below below{};
    walk_detail::Entry pop() {
        std::pop_heap(h_.begin(), h_.end(), below);
        const walk_detail::Entry e = h_.back();
        h_.pop_back();
        return e;
    }

    std::vector<walk_detail::Entry> h_;
    uint64_t seq_ = 0;
};

class WalkCandidates : public WalkHeap<true> {
  public:
    using WalkHeap::WalkHeap;
    // The id `pop_first` would give up next, if any.
    std::optional<ElementId> first_id() const {
        if (h_.empty()) return std::nullopt;
        return h_.front().id;
    }
    std::optional<DistanceQueue::Pair> pop_first() {
        if (h_.empty()) return std::nullopt;
        const walk_detail::Entry e = pop();
        return DistanceQueue::Pair{e.distance(), e.id};
    }
};

class WalkResults : public WalkHeap<false> {
  public:
    using WalkHeap::WalkHeap;
    void pop_last() {
        if (!h_.empty()) pop();
    }
    // What `push` then `pop_last` past `ef` leave, with one pass down the heap where it is
    // full: the farthest gives way to a nearer entry in its place.
    void push_within(double d, ElementId id, size_t ef) {
        if (h_.size() < ef) return push(d, id);
        if (h_.empty()) return;
        const walk_detail::Entry e = walk_detail::Entry::make(d, seq_++, id);
        if (!below(e, h_.front())) return;
        const size_t n = h_.size();
        size_t i = 0;
        for (size_t c = 1; c < n; c = 2 * i + 1) {
            if (c + 1 < n && below(h_[c], h_[c + 1])) ++c;
            if (!below(e, h_[c])) break;
            h_[i] = h_[c];
            i = c;
        }
        h_[i] = e;
    }
    // The largest distance held; the largest finite float when empty.
    double last_distance() const {
        return h_.empty() ? std::numeric_limits<double>::max() : h_.front().distance();
    }
    // Nearest first, equal distances in the order of their pushes.
    std::vector<DistanceQueue::Pair> sorted() && {
        std::sort_heap(h_.begin(), h_.end(), below);
        std::vector<DistanceQueue::Pair> out;
        out.reserve(h_.size());
        for (const walk_detail::Entry& e : h_) out.emplace_back(e.distance(), e.id);
        return out;
    }
    DistanceQueue to_queue() && { return DistanceQueue::of_sorted(std::move(*this).sorted()); }
};

}  // namespace engine::idx::vector::hnsw
