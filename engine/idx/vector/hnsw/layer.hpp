#pragma once
// One layer of an HNSW graph: each element's neighbour set of the layer's kind, by element id,
// the searches of the layer, its insertion and removal of an element, and its stored form.
// The layer is written as chunk 0 holding the node count and one chunk per element's record,
// so that a change rewrites only the records of the elements it touched; any cut of the same
// byte stream into chunks still loads. Written once over the set kind.

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/idx/vector/distance_queue.hpp"
#include "engine/idx/vector/hnsw/elements.hpp"
#include "engine/idx/vector/hnsw/layer_writes.hpp"
#include "engine/idx/vector/hnsw/neighbour_set.hpp"
#include "engine/idx/vector/hnsw/state.hpp"
#include "engine/idx/vector/hnsw/walk_queues.hpp"

namespace engine::idx::vector::hnsw {

// The elements a search has met: one bit per element id while the ids are small (they are
// handed out densely from 0), a hash set for the rest, so that an index whose ids grew over
// many removals does not cost each search a bitmap of them all.
class VisitedSet {
  public:
    VisitedSet(std::initializer_list<ElementId> ids) {
        for (ElementId id : ids) insert(id);
    }
    // Makes room for the ids below `bound` at once, instead of growing as they are met.
    void reserve(ElementId bound) {
        const size_t words = std::min<uint64_t>(bound / 64 + 1, kDenseWords);
        if (words > bits_.size()) bits_.resize(words);
    }
    // Whether the id is new.
    bool insert(ElementId id) {
        const uint64_t word = id / 64;
        if (word >= kDenseWords) return far_.insert(id).second;
        if (word >= bits_.size()) bits_.resize(std::max<size_t>(word + 1, 2 * bits_.size()));
        const uint64_t mask = uint64_t{1} << (id % 64);
        if (bits_[word] & mask) return false;
        bits_[word] |= mask;
        return true;
    }

  private:
    static constexpr uint64_t kDenseWords = uint64_t{1} << 16;  // 4 Mi ids, 512 KiB
    std::vector<uint64_t> bits_;
    std::unordered_set<ElementId> far_;
};

// Element ids to small numbers, 0 for none: a table by id while the ids are small (they are
// handed out densely from 0), a map for the rest.
class IdSlots {
  public:
    uint32_t get(ElementId id) const {
        if (id < dense_.size()) return dense_[id];
        if (id < kDense) return 0;
        const auto it = far_.find(id);
        return it == far_.end() ? 0 : it->second;
    }
    void set(ElementId id, uint32_t v) {
        if (id < kDense) {
            if (id >= dense_.size()) {
                if (v == 0) return;
                dense_.resize(
                    std::min<size_t>(std::max<size_t>(id + 1, 2 * dense_.size()), kDense));
            }
            dense_[id] = v;
        } else if (v == 0) {
            far_.erase(id);
        } else {
            far_[id] = v;
        }
    }

  private:
    static constexpr ElementId kDense = ElementId{1} << 22;
    std::vector<uint32_t> dense_;
    std::unordered_map<ElementId, uint32_t> far_;
};

// 2 × keep_pruned_connections + extend_candidates.
enum class NeighbourHeuristic : uint8_t { Standard, Extend, KeepPruned, ExtendKeepPruned };

template <typename S>
class HnswLayer {
  public:
    using Set = S;

    HnswLayer(key::index::IndexKeyBase ikb, uint16_t level, size_t m_max)
        : ikb_(std::move(ikb)), level_(level), m_max_(m_max) {}

    uint16_t level() const { return level_; }
    size_t m_max() const { return m_max_; }
    size_t set_capacity() const { return m_max_ + 1; }
    // The layer's elements, in the order of their chunks.
    const std::vector<ElementId>& ids() const { return in_chunk_; }
    const S* get(ElementId id) const {
        const uint32_t c = chunk_of_.get(id);
        return c == 0 ? nullptr : &sets_[c - 1];
    }
    S new_set() const { return S::with_capacity(set_capacity()); }

    // Makes `set` the element's set.
    void insert_entry(ElementId id, S set) {
        touch(id);
        sets_[chunk_of_.get(id) - 1] = std::move(set);
    }
    // Links `q` both ways to every member of `set`, and answers the members in linking order.
    std::vector<ElementId> add_element(ElementId q, S set);
    // Takes the element's entry out and the element out of its neighbours' sets.
    std::optional<S> take_element(ElementId id);

    // The best-first walk of the layer from the candidates C: a neighbour met for the first
    // time (V) that has a vector and lies nearer than the farthest in W, or while W holds
    // fewer than ef, becomes a candidate; `admit(point, distance, id, W)` decides whether it
    // also enters W and keeps W at ef. The walk ends when the candidates run out, or when W
    // holds ef and the nearest candidate lies beyond its farthest. Under the index's lock, so
    // cached vectors stay put.
    template <typename Admit>
    Result<WalkResults> walk(Transaction& tx, HnswElements& el, Point q, WalkCandidates c,
                             VisitedSet v, WalkResults w, uint64_t ef, Admit&& admit) const {
        double f = w.last_distance();
        v.reserve(el.next_element_id());
        // A set of a bounded kind fits an array on the stack.
        std::conditional_t<S::kCapacity == SIZE_MAX, std::vector<ElementId>,
                           std::array<ElementId, S::kCapacity>>
            fresh{};
        if constexpr (S::kCapacity == SIZE_MAX) fresh.resize(m_max_ + 1);
        while (const std::optional<DistanceQueue::Pair> next = c.pop_first()) {
            // Only a full W stops the walk: with a filter, the candidates beyond the farthest
            // admitted element may be ones that failed, and their neighbours may pass.
            if (next->first > f && w.len() >= ef) break;
            const S* set = get(next->second);
            if (set == nullptr) continue;
            // The neighbours met for the first time, their numbers fetched ahead of the
            // measuring.
            size_t n_fresh = 0;
            if constexpr (S::kCapacity == SIZE_MAX)
                if (fresh.size() < set->len()) fresh.resize(set->len());
            for (ElementId e : *set)
                if (v.insert(e)) {
                    fresh[n_fresh++] = e;
                    el.prefetch(e);
                }
            for (size_t i = 0; i < n_fresh; ++i) {
                const ElementId e = fresh[i];
                const Point e_pt = QVR_TRY(el.point(tx, e));
                if (e_pt == nullptr) continue;
                const double d = el.distance(e_pt, q);
                if (d < f || w.len() < ef) {
                    c.push(d, e);
                    if (QVR_TRY(admit(e_pt, d, e, w))) f = w.last_distance();
                }
            }
            // The set the next step reads, while this one's bookkeeping finishes.
            if (const std::optional<ElementId> up = c.first_id())
                if (const S* s = get(*up)) __builtin_prefetch(s);
        }
        return w;
    }
    // The walk admitting every candidate: the nearest elements found, at most ef.
    Result<DistanceQueue> search_candidates(Transaction& tx, HnswElements& el, Point q,
                                            DistanceQueue c, VisitedSet v, DistanceQueue w,
                                            uint64_t ef) const;
    // The step of a descent: the nearest element a walk of breadth 1 from `ep` finds.
    Result<DistanceQueue::Pair> search_single(Transaction& tx, HnswElements& el, Point q,
                                              double d_ep, ElementId ep) const;
    // The same search for a query: its results nearest first.
    Result<std::vector<DistanceQueue::Pair>> search_nearest(Transaction& tx, HnswElements& el,
                                                            Point q, double d_ep, ElementId ep,
                                                            uint64_t ef) const;
    Result<std::optional<ElementId>> search_single_excluding(Transaction& tx, HnswElements& el,
                                                             Point q, ElementId x,
                                                             uint64_t ef) const;
    // Inserts `q` searching from the entry points `e`; answers the search's result, the entry
    // points of the layer below. The layer is saved into `out`.
    Result<DistanceQueue> insert(Transaction& tx, LayerWrites& out, LayerState& st,
                                 HnswElements& el, NeighbourHeuristic h, uint64_t ef, ElementId q,
                                 Point q_pt, DistanceQueue e);
    // Takes `e` out and re-links its former neighbours; false (and nothing saved) when the
    // layer does not hold it.
    Result<bool> remove_element(Transaction& tx, LayerWrites& out, LayerState& st, HnswElements& el,
                                NeighbourHeuristic h, ElementId e, uint64_t ef);

    // Puts the element on the layer with no neighbours and saves; false when already there.
    Result<bool> add_empty_node(LayerWrites& out, LayerState& st, ElementId id);
    // Writes the node count and the records of the elements changed since the last save (all
    // of them when the stored chunks are not laid out one record each), deletes the chunks
    // past the new end and raises the version.
    Status save(LayerWrites& out, LayerState& st);
    // Replaces the layer's map with the stored one; untouched on any failure.
    Status load(Transaction& tx, const LayerState& st);

    // The members' distances to `e`'s vector, for choosing `e`'s set anew.
    Result<DistanceQueue> neighbours_by_distance(Transaction& tx, HnswElements& el, ElementId e,
                                                 const S& set) const;

  private:
    // The element's record changed; an element new to the layer takes the next chunk, with an
    // empty set.
    void touch(ElementId id);
    S* get_mut(ElementId id) {
        const uint32_t c = chunk_of_.get(id);
        return c == 0 ? nullptr : &sets_[c - 1];
    }
    // The element left the layer: the last chunk's element moves into its chunk, so the
    // chunks stay numbered without gaps.
    void release(ElementId id);
    Status put_record(LayerWrites& out, ElementId id, const S& set) const;

    key::index::IndexKeyBase ikb_;
    uint16_t level_;
    size_t m_max_;
    // Chunk i + 1 holds the record of `in_chunk_[i]`, whose set is `sets_[i]`; `chunk_of_` is
    // the way back.
    std::vector<ElementId> in_chunk_;
    std::vector<S> sets_;
    IdSlots chunk_of_;
    // Elements whose records the next save writes (possibly repeated, possibly gone since).
    std::vector<ElementId> dirty_;
    // The chunk count the store holds for this layout; another count, or a layer loaded from
    // chunks cut otherwise, makes the next save write every record.
    uint32_t stored_chunks_ = 0;
    bool rewrite_all_ = true;
};

// Chooses at most the layer's m_max neighbours of `q` from the candidates `c` into `res`.
template <typename S>
Status select_neighbours(NeighbourHeuristic h, Transaction& tx, HnswElements& el,
                         const HnswLayer<S>& layer, ElementId q, Point q_pt, DistanceQueue c,
                         std::optional<ElementId> ignore, S& res);

#define QVR_HNSW_SET_KINDS(X) \
    X(FixedNeighbourSet<5>)   \
    X(FixedNeighbourSet<9>)   \
    X(FixedNeighbourSet<13>)  \
    X(FixedNeighbourSet<17>)  \
    X(FixedNeighbourSet<21>)  \
    X(FixedNeighbourSet<25>) X(FixedNeighbourSet<29>) X(HashNeighbourSet)

#define QVR_HNSW_EXTERN(S) extern template class HnswLayer<S>;
QVR_HNSW_SET_KINDS(QVR_HNSW_EXTERN)
#undef QVR_HNSW_EXTERN

}  // namespace engine::idx::vector::hnsw
