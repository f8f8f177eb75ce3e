#pragma once
// The store of one index tree for one index operation. The read form hands out shared cached
// nodes; the write form hands out private copies, keeps what is given back, and writes changed
// nodes and deletes removed ones only at `finish`, which returns the next cache generation.
//
// A write store held across savepoints of its transaction follows them (`savepoint_set` and
// the rest): each node's private copy and its pending write or deletion are saved at its first
// change after a savepoint is set, and a rollback puts them back.

#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine/idx/trees/store/tree_cache.hpp"
#include "engine/idx/trees/store/unreachable.hpp"
#include "engine/kvs/savepoints.hpp"

namespace engine::idx::trees {

enum class StoreMode : uint8_t { Read, Write };

template <typename N>
class TreeStore {
  public:
    using Cache = TreeCache<N>;

    TreeStore(TreeNodeKind kind, std::shared_ptr<Cache> cache, StoreMode mode)
        : kind_(std::move(kind)), cache_(std::move(cache)), mode_(mode) {}

    StoreMode mode() const noexcept { return mode_; }
    // Nodes written and deleted from now on are not checked for conflicts at commit: for a
    // tree whose owner writes a checked key whenever the tree changes.
    void write_untracked() noexcept { tracked_ = false; }
    const std::shared_ptr<Cache>& cache() const noexcept { return cache_; }

    Result<SharedNode<N>> get_node(kvs::Transaction& tx, NodeId id) {
        if (mode_ != StoreMode::Read) return unreachable("TreeStore::get_node");
        return cache_->get_node(tx, id);
    }

    Result<StoredNode<N>> get_node_mut(kvs::Transaction& tx, NodeId id) {
        if (mode_ != StoreMode::Write) return unreachable("TreeStore::get_node_mut");
        save_prior(id);
        if (auto it = nodes_.find(id); it != nodes_.end()) {
            StoredNode<N> n = std::move(it->second);
            nodes_.erase(it);
            return n;
        }
        SharedNode<N> shared = QVR_TRY(cache_->get_node(tx, id));
        return StoredNode<N>(*shared);
    }

    // A node read during a write without being taken: the private copy when the store holds
    // one, else the shared cached node (kept alive by `hold`, which is taken as it is when it
    // already holds that node). Valid until the store changes.
    Result<const StoredNode<N>*> peek_node(kvs::Transaction& tx, NodeId id, SharedNode<N>& hold) {
        if (mode_ != StoreMode::Write) return unreachable("TreeStore::peek_node");
        if (auto it = nodes_.find(id); it != nodes_.end()) return &it->second;
        if (!hold || hold->id != id) hold = QVR_TRY(cache_->get_node(tx, id));
        return hold.get();
    }

    // The node's private copy, made on its first use, for a change in place: as taking it
    // with `get_node_mut` and giving it back changed.
    Result<StoredNode<N>*> change_node(kvs::Transaction& tx, NodeId id) {
        if (mode_ != StoreMode::Write) return unreachable("TreeStore::change_node");
        if (removed_.contains(id)) return unreachable("TreeStore::change_node(2)");
        save_prior(id);
        auto it = nodes_.find(id);
        if (it == nodes_.end()) {
            SharedNode<N> shared = QVR_TRY(cache_->get_node(tx, id));
            it = nodes_.emplace(id, StoredNode<N>(*shared)).first;
        }
        updated_.insert(id);
        return &it->second;
    }

    // `change_node` for a change that makes the node anew: `change(node)` changes the private
    // copy in place when the store holds one, or the cached node itself when the store can take
    // it over from the cache (nothing else holding it); otherwise `make(from)` makes the node
    // from the shared cached node `from`, which is then never copied whole first. `cached`,
    // when it holds the node, is that cached node as a `peek_node` just handed it out; it is
    // taken (left empty).
    template <typename Change, typename Make>
    Status remake_node(kvs::Transaction& tx, NodeId id, Change&& change, Make&& make,
                       SharedNode<N>&& cached = nullptr) {
        if (mode_ != StoreMode::Write) return unreachable("TreeStore::remake_node");
        if (removed_.contains(id)) return unreachable("TreeStore::remake_node(2)");
        save_prior(id);
        if (auto it = nodes_.find(id); it != nodes_.end()) {
            QVR_CHECK(change(it->second.node));
        } else {
            SharedNode<N> shared =
                cached && cached->id == id ? std::move(cached) : QVR_TRY(cache_->get_node(tx, id));
            cached.reset();
            if (std::optional<StoredNode<N>> own = cache_->take_node(id, shared)) {
                QVR_CHECK(change(own->node));
                nodes_.emplace(id, std::move(*own));
            } else {
                N made = QVR_TRY(make(shared->node));
                nodes_.emplace(id, StoredNode<N>{std::move(made), id, shared->key, shared->size});
            }
        }
        updated_.insert(id);
        return {};
    }

    Status set_node(StoredNode<N> n, bool changed) {
        if (mode_ != StoreMode::Write) return unreachable("TreeStore::set_node");
        save_prior(n.id);
        if (changed) updated_.insert(n.id);
        if (removed_.contains(n.id)) return unreachable("TreeTransactionWrite::set_node(2)");
        NodeId id = n.id;
        nodes_.insert_or_assign(id, std::move(n));
        return {};
    }

    Result<StoredNode<N>> new_node(NodeId id, N node) {
        if (mode_ != StoreMode::Write) return unreachable("TreeStore::new_node");
        key::Key k = QVR_TRY(kind_.node_key(id));
        return StoredNode<N>{std::move(node), id, std::move(k), 0};
    }

    Status remove_node(NodeId id, key::Key k) {
        if (mode_ != StoreMode::Write) return unreachable("TreeStore::remove_node");
        save_prior(id);
        updated_.erase(id);
        removed_.insert_or_assign(id, std::move(k));
        return {};
    }

    // Writes the changes into the transaction; the next cache generation when there were any.
    Result<std::shared_ptr<Cache>> finish(kvs::Transaction& tx) {
        if (mode_ != StoreMode::Write || (updated_.empty() && removed_.empty()))
            return std::shared_ptr<Cache>();
        if (priors_.depth() > 0) {
            for (NodeId id : updated_) save_prior(id);
            for (const auto& [id, k] : removed_) save_prior(id);
        }
        std::shared_ptr<Cache> next = cache_->next_generation(updated_, removed_);
        auto updated = std::move(updated_);
        updated_.clear();
        // Each node is written into the thread's buffer, which the transaction copies: one
        // that has grown to node size takes every node after it without growing again.
        thread_local std::vector<uint8_t> val;
        for (NodeId id : updated) {
            auto it = nodes_.find(id);
            if (it == nodes_.end()) return unreachable("TreeTransactionWrite::finish(2)");
            StoredNode<N> n = std::move(it->second);
            nodes_.erase(it);
            QVR_CHECK(n.node.prepare_save());
            val.clear();
            QVR_CHECK(n.node.write_val(val));
            n.size = static_cast<uint32_t>(val.size());
            QVR_CHECK(tx.set_tracked(n.key, val, tracked_));
            next->set_node(std::make_shared<StoredNode<N>>(std::move(n)));
        }
        auto removed = std::move(removed_);
        removed_.clear();
        for (auto& [id, k] : removed) {
            QVR_CHECK(tx.del_tracked(k, tracked_));
            next->remove_node(id);
        }
        return next;
    }

    void savepoint_set() { priors_.set(); }
    void savepoint_rolled_back() {
        priors_.roll_back([&](NodeId id, Prior p) {
            if (p.node)
                nodes_.insert_or_assign(id, std::move(*p.node));
            else
                nodes_.erase(id);
            if (p.updated)
                updated_.insert(id);
            else
                updated_.erase(id);
            if (p.removed)
                removed_.insert_or_assign(id, std::move(*p.removed));
            else
                removed_.erase(id);
        });
    }
    void savepoint_released() { priors_.release(); }

  private:
    // What the store held of one node when a savepoint was set.
    struct Prior {
        std::optional<StoredNode<N>> node;
        bool updated = false;
        std::optional<key::Key> removed;
    };
    void save_prior(NodeId id) {
        if (!priors_.wants(id)) return;
        Prior p;
        if (auto it = nodes_.find(id); it != nodes_.end()) p.node = it->second;
        p.updated = updated_.contains(id);
        if (auto it = removed_.find(id); it != removed_.end()) p.removed = it->second;
        priors_.save(id, std::move(p));
    }

    TreeNodeKind kind_;
    std::shared_ptr<Cache> cache_;
    StoreMode mode_;
    bool tracked_ = true;
    std::unordered_map<NodeId, StoredNode<N>> nodes_;
    std::unordered_set<NodeId> updated_;
    std::unordered_map<NodeId, key::Key> removed_;
    kvs::Priors<NodeId, Prior> priors_;
};

}  // namespace engine::idx::trees
