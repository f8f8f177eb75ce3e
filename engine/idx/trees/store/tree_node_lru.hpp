#pragma once
// The bounded node cache of one tree generation: shards by node id, each behind its own lock.
// A hit moves its entry one place forward, a new entry lands one place before the end, and
// eviction takes the last entry; removals leave holes that later moves and evictions drop.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/exe/cores.hpp"
#include "engine/idx/trees/store/node_kind.hpp"

namespace engine::idx::trees {

// floor(4n / 3) shards for n logical processors, at most one per unit of capacity.
inline uint64_t lru_shard_count(uint64_t capacity, uint64_t processors) {
    return std::max<uint64_t>(1, std::min(capacity, processors * 4 / 3));
}

template <typename V>
class TreeNodeLru {
  public:
    struct Shard {
        std::mutex mutex;
        std::vector<std::pair<NodeId, std::optional<V>>> entries;
        std::unordered_map<NodeId, size_t> positions;
    };

    explicit TreeNodeLru(uint64_t capacity)
        : TreeNodeLru(capacity,
                      lru_shard_count(capacity, static_cast<unsigned>(exe::usable_cores()))) {}
    TreeNodeLru(uint64_t capacity, uint64_t shard_count)
        : capacity_(std::max<uint64_t>(1, capacity)),
          lengths_(std::make_unique<std::atomic<uint64_t>[]>(shard_count)) {
        shards_.reserve(shard_count);
        for (uint64_t i = 0; i < shard_count; ++i) shards_.push_back(std::make_unique<Shard>());
    }

    uint64_t shard_count() const noexcept { return shards_.size(); }
    uint64_t capacity() const noexcept { return capacity_; }
    bool full() const noexcept { return full_.load(std::memory_order_relaxed); }

    std::optional<V> get(NodeId id) {
        Shard& s = shard(id);
        std::lock_guard lock(s.mutex);
        auto it = s.positions.find(id);
        if (it == s.positions.end()) return std::nullopt;
        size_t p = it->second;
        std::optional<V> v = s.entries[p].second;
        if (p > 0) promote(s, p);
        return v;
    }

    void insert(NodeId id, V v) {
        size_t idx = id % shards_.size();
        Shard& s = *shards_[idx];
        size_t len;
        {
            std::lock_guard lock(s.mutex);
            bool is_full = full();
            if (auto it = s.positions.find(id); it != s.positions.end()) {
                s.entries[it->second].second = std::move(v);
            } else {
                if (is_full) evict(s);
                s.entries.emplace_back(id, std::move(v));
                size_t p = s.entries.size() - 1;
                s.positions[id] = p;
                if (p > 0) promote(s, p);
            }
            len = s.positions.size();
        }
        update_counts(idx, len);
    }

    void remove(NodeId id) {
        size_t idx = id % shards_.size();
        Shard& s = *shards_[idx];
        size_t len;
        {
            std::lock_guard lock(s.mutex);
            drop(s, id);
            len = s.positions.size();
        }
        update_counts(idx, len);
    }

    // Takes `id` out when its entry is `held` and nothing but the entry and `held` holds it:
    // whether so. Holders copy an entry only under its shard's lock, so that none can appear
    // while it is checked.
    bool take_if_sole(NodeId id, const V& held) {
        size_t idx = id % shards_.size();
        Shard& s = *shards_[idx];
        size_t len;
        {
            std::lock_guard lock(s.mutex);
            auto it = s.positions.find(id);
            if (it == s.positions.end()) return false;
            const std::optional<V>& v = s.entries[it->second].second;
            if (!v || *v != held || held.use_count() != 2) return false;
            drop(s, id);
            len = s.positions.size();
        }
        update_counts(idx, len);
        return true;
    }

    // A new cache of the same shape that takes over this one's entries but `dropped`, in their
    // order, leaving this one empty: a hand-over costs the dropped entries, not a copy of all.
    std::unique_ptr<TreeNodeLru> hand_over(const std::vector<NodeId>& dropped) {
        auto out = std::make_unique<TreeNodeLru>(capacity_, shards_.size());
        for (size_t i = 0; i < shards_.size(); ++i) {
            Shard& src = *shards_[i];
            Shard& dst = *out->shards_[i];
            std::lock_guard lock(src.mutex);
            std::swap(dst.entries, src.entries);
            std::swap(dst.positions, src.positions);
            lengths_[i].store(0, std::memory_order_relaxed);
        }
        full_.store(false, std::memory_order_relaxed);
        for (NodeId id : dropped) drop(*out->shards_[id % shards_.size()], id);
        uint64_t total = 0;
        for (size_t i = 0; i < shards_.size(); ++i) {
            const uint64_t len = out->shards_[i]->positions.size();
            out->lengths_[i].store(len, std::memory_order_relaxed);
            total += len;
        }
        out->full_.store(total >= capacity_, std::memory_order_relaxed);
        return out;
    }

    // The ids of a shard in list order, holes as none; for inspection.
    std::vector<std::optional<NodeId>> shard_order(size_t i) {
        Shard& s = *shards_[i];
        std::lock_guard lock(s.mutex);
        std::vector<std::optional<NodeId>> out;
        for (const auto& [id, v] : s.entries)
            out.push_back(v ? std::optional<NodeId>(id) : std::nullopt);
        return out;
    }

  private:
    Shard& shard(NodeId id) { return *shards_[id % shards_.size()]; }

    // Takes `id` out of the shard, leaving a hole unless it was last.
    static void drop(Shard& s, NodeId id) {
        auto it = s.positions.find(id);
        if (it == s.positions.end()) return;
        const size_t p = it->second;
        s.positions.erase(it);
        if (p + 1 == s.entries.size())
            s.entries.pop_back();
        else
            s.entries[p].second.reset();
    }

    static void promote(Shard& s, size_t p) {
        std::swap(s.entries[p], s.entries[p - 1]);
        s.positions[s.entries[p - 1].first] = p - 1;
        if (s.entries[p].second)
            s.positions[s.entries[p].first] = p;
        else if (p + 1 == s.entries.size())
            s.entries.pop_back();
    }

    static void evict(Shard& s) {
        while (!s.entries.empty()) {
            auto [id, v] = std::move(s.entries.back());
            s.entries.pop_back();
            if (v) {
                s.positions.erase(id);
                return;
            }
        }
    }

    void update_counts(size_t idx, size_t len) {
        lengths_[idx].store(len, std::memory_order_relaxed);
        uint64_t total = 0;
        for (size_t i = 0; i < shards_.size(); ++i)
            total += lengths_[i].load(std::memory_order_relaxed);
        full_.store(total >= capacity_, std::memory_order_relaxed);
    }

    uint64_t capacity_;
    std::vector<std::unique_ptr<Shard>> shards_;
    std::unique_ptr<std::atomic<uint64_t>[]> lengths_;
    std::atomic<bool> full_{false};
};

}  // namespace engine::idx::trees
