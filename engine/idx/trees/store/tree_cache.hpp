#pragma once
// The node caches of index trees. A `TreeCache` holds the decoded nodes of one tree at one
// generation of its stored state, bounded (an LRU) or unbounded; cached nodes never change, a
// write builds the next generation from the current one. `TreeCaches` maps each tree (named by
// the key of its node 0) to the newest generation known.

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/idx/trees/store/node_kind.hpp"
#include "engine/idx/trees/store/tree_node_lru.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/kvs/tree_cache_map.hpp"

namespace engine::idx::trees {

// Reads node `id` of the tree of `kind` from the transaction.
template <typename N>
Result<StoredNode<N>> load_node(kvs::Transaction& tx, const TreeNodeKind& kind, NodeId id) {
    key::Key k = QVR_TRY(kind.node_key(id));
    std::optional<std::string> v = QVR_TRY(tx.get(k));
    if (!v) return Error::make(ErrorKind::CorruptedIndex, "TreeStore::load");
    auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(v->data()), v->size());
    N node = QVR_TRY(N::try_from_val(bytes));
    return StoredNode<N>{std::move(node), id, std::move(k), static_cast<uint32_t>(v->size())};
}

template <typename N>
class TreeCache : public kvs::TreeCache {
  public:
    // Cache size 0 is unbounded; any other size bounds an LRU of that capacity.
    TreeCache(uint64_t generation, std::string key, TreeNodeKind kind, uint64_t cache_size)
        : kind_(std::move(kind)), key_(std::move(key)), generation_(generation) {
        if (cache_size > 0) lru_ = std::make_unique<TreeNodeLru<SharedNode<N>>>(cache_size);
    }

    uint64_t generation() const noexcept { return generation_; }
    const std::string& key() const noexcept { return key_; }
    const TreeNodeKind& kind() const noexcept { return kind_; }
    bool bounded() const noexcept { return lru_ != nullptr; }

    Result<SharedNode<N>> get_node(kvs::Transaction& tx, NodeId id) {
        if (lru_) {
            if (auto hit = lru_->get(id)) return *hit;
            StoredNode<N> n = QVR_TRY(load_node<N>(tx, kind_, id));
            auto shared = std::make_shared<StoredNode<N>>(std::move(n));
            lru_->insert(id, shared);
            return SharedNode<N>(shared);
        }
        // A missing node is loaded once: others asking meanwhile wait for it.
        std::lock_guard lock(mutex_);
        if (auto it = map_.find(id); it != map_.end()) return it->second;
        StoredNode<N> n = QVR_TRY(load_node<N>(tx, kind_, id));
        auto shared = std::make_shared<StoredNode<N>>(std::move(n));
        map_.emplace(id, shared);
        return SharedNode<N>(shared);
    }

    // The next generation: this one's nodes but those updated or removed by a write, handed
    // over rather than copied, as a copy costs every cached node at every commit. This one is
    // left empty: its readers load what they ask for again, from their own transactions, so
    // that they never meet a node of the next generation.
    std::shared_ptr<TreeCache> next_generation(
        const std::unordered_set<NodeId>& updated,
        const std::unordered_map<NodeId, key::Key>& removed) {
        auto next = std::shared_ptr<TreeCache>(new TreeCache(kind_, key_, generation_ + 1));
        std::vector<NodeId> dropped(updated.begin(), updated.end());
        for (const auto& [id, k] : removed) dropped.push_back(id);
        if (lru_) {
            next->lru_ = lru_->hand_over(dropped);
        } else {
            std::lock_guard lock(mutex_);
            std::swap(next->map_, map_);
            for (NodeId id : dropped) next->map_.erase(id);
        }
        return next;
    }

    // Takes the cached node `shared` out of the cache when nothing else holds it, for a write
    // that would otherwise copy it whole: the node, or none when it is held elsewhere (or is no
    // longer this cache's). Readers of this generation that ask for it later load it again from
    // their own transactions, as they do for any node not cached.
    std::optional<StoredNode<N>> take_node(NodeId id, SharedNode<N>& shared) {
        if (!shared || shared->id != id) return std::nullopt;
        if (lru_) {
            if (!lru_->take_if_sole(id, shared)) return std::nullopt;
        } else {
            std::lock_guard lock(mutex_);
            auto it = map_.find(id);
            if (it == map_.end() || it->second != shared || shared.use_count() != 2)
                return std::nullopt;
            map_.erase(it);
        }
        // The sole holder now. Every cached node was made changeable (see `set_node`).
        StoredNode<N> n = std::move(const_cast<StoredNode<N>&>(*shared));
        shared.reset();
        return n;
    }

    // Nodes come in as changeable objects, held as read-only ones, so that `take_node` may
    // move one out once it is the only holder.
    void set_node(std::shared_ptr<StoredNode<N>> n) {
        if (lru_) {
            NodeId id = n->id;
            lru_->insert(id, std::move(n));
            return;
        }
        std::lock_guard lock(mutex_);
        map_.insert_or_assign(n->id, std::move(n));
    }

    void remove_node(NodeId id) {
        if (lru_) return lru_->remove(id);
        std::lock_guard lock(mutex_);
        map_.erase(id);
    }

  private:
    TreeCache(TreeNodeKind kind, std::string key, uint64_t generation)
        : kind_(std::move(kind)), key_(std::move(key)), generation_(generation) {}

    TreeNodeKind kind_;
    std::string key_;
    uint64_t generation_;
    std::unique_ptr<TreeNodeLru<SharedNode<N>>> lru_;
    std::mutex mutex_;
    std::unordered_map<NodeId, SharedNode<N>> map_;
};

class TreeCachesBase {
  public:
    virtual ~TreeCachesBase() = default;
    // Drops the registered generation of every tree whose cache key starts with `prefix`.
    virtual void forget_prefix(std::string_view prefix) = 0;
};

// The registered generation of each tree of one node type.
template <typename N>
class TreeCaches final : public TreeCachesBase {
  public:
    Result<std::shared_ptr<TreeCache<N>>> get_cache(uint64_t generation, const TreeNodeKind& kind,
                                                    uint64_t cache_size) {
        std::string k = QVR_TRY(cache_key(kind));
        std::lock_guard lock(mutex_);
        auto it = map_.find(k);
        if (it != map_.end() && it->second->generation() == generation) return it->second;
        auto made = std::make_shared<TreeCache<N>>(generation, k, kind, cache_size);
        // An older generation gets a private cache; the registered one stays.
        if (it == map_.end())
            map_.emplace(std::move(k), made);
        else if (generation > it->second->generation())
            it->second = made;
        return made;
    }

    void new_cache(std::shared_ptr<TreeCache<N>> c) {
        std::lock_guard lock(mutex_);
        register_locked(std::move(c));
    }

    // How many times caches were dropped: a generation made before a drop may belong to a
    // tree that went away, and is not registered after it.
    uint64_t forgets() {
        std::lock_guard lock(mutex_);
        return forgets_;
    }
    // `new_cache` for a generation that a transaction committed, unless caches were dropped
    // since `forgets` was read.
    void committed(std::shared_ptr<TreeCache<N>> c, uint64_t forgets) {
        std::lock_guard lock(mutex_);
        if (forgets == forgets_) register_locked(std::move(c));
    }

    // Drops the registered generation of a tree, so that a tree made again under the same
    // names cannot meet nodes cached for its predecessor.
    void forget(const std::string& cache_key) {
        std::lock_guard lock(mutex_);
        ++forgets_;
        map_.erase(cache_key);
    }

    void forget_prefix(std::string_view prefix) override {
        std::lock_guard lock(mutex_);
        ++forgets_;
        std::erase_if(map_,
                      [&](const auto& e) { return std::string_view(e.first).starts_with(prefix); });
    }

    std::shared_ptr<TreeCache<N>> registered(const std::string& cache_key) {
        std::lock_guard lock(mutex_);
        auto it = map_.find(cache_key);
        return it == map_.end() ? nullptr : it->second;
    }

    static Result<std::string> cache_key(const TreeNodeKind& kind) {
        key::Key k = QVR_TRY(kind.node_key(0));
        return std::string(k.begin(), k.end());
    }

  private:
    void register_locked(std::shared_ptr<TreeCache<N>> c) {
        auto it = map_.find(c->key());
        if (it == map_.end()) {
            std::string k = c->key();
            map_.emplace(std::move(k), std::move(c));
        } else if (c->generation() > it->second->generation())
            it->second = std::move(c);
    }

    std::mutex mutex_;
    uint64_t forgets_ = 0;
    std::unordered_map<std::string, std::shared_ptr<TreeCache<N>>> map_;
};

}  // namespace engine::idx::trees
