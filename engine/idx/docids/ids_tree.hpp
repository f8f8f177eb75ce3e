#pragma once
// A B-tree that hands out ids to byte-string keys (record keys, term texts): freed ids first,
// smallest first, then the counter; each new id also records its key under a key of its own.
// Its state (the tree's state, the freed ids, the counter) is stored when it is finished. A
// tree held across savepoints follows them (its ids and its tree).

#include "engine/idx/docids/ids_state.hpp"
#include "engine/idx/trees/btree/tree_handle.hpp"
#include "engine/kvs/savepoints.hpp"

namespace engine::idx {

struct IdResolution {
    uint64_t id;
    bool existing;
    // A new id from the counter, never handed out before: nothing can be stored under it.
    bool fresh = false;
};

// Reads an id-handing tree's state, or makes a fresh one of `order`.
Result<IdsState> read_ids_state(kvs::Transaction& tx, const key::Key& k, uint32_t order);

template <typename BK>
struct IdsTree {
    IndexStores* stores;
    key::Key state_key;
    IdsState state;  // its tree state is the handle's, copied in at finish
    trees::TreeHandle<BK> handle;
    kvs::Prior<IdsState> prior = {};
    // Whether its writes are checked for conflicts at commit (see `write_untracked`).
    bool tracked = true;
    // Where the last new key went: keys that come in ascending order (record ids as most
    // writes create them) go into that leaf without a descent. Valid while the tree changes
    // through `resolve` alone.
    typename trees::BTree<BK>::InsertFinger finger = {};

    static Result<IdsTree> open(kvs::Transaction& tx, IndexStores& stores, key::Key state_key,
                                trees::TreeNodeKind kind, trees::StoreMode mode, uint32_t order,
                                uint32_t cache_size) {
        IdsState st = QVR_TRY(read_ids_state(tx, state_key, order));
        auto h = QVR_TRY(
            trees::TreeHandle<BK>::open(tx, stores, std::move(kind), st.btree, mode, cache_size));
        return IdsTree{&stores, std::move(state_key), std::move(st), std::move(h)};
    }

    // Its writes from now on are not checked for conflicts at commit: for a tree whose owner
    // writes a checked key whenever the tree changes.
    void write_untracked() noexcept {
        tracked = false;
        handle.store.write_untracked();
    }

    // The id of `k`; a new one is written, with `k`, under `back_key(id)`.
    template <typename BackKey>
    Result<IdResolution> resolve(kvs::Transaction& tx, std::string k, BackKey&& back_key) {
        if (auto id = QVR_TRY(lookup(tx, k))) return IdResolution{*id, true};
        prior.before_change(state);
        const uint64_t counter = state.next_id;
        const uint64_t id = state.next_free_id();
        const key::Key bk = back_key(id);
        QVR_CHECK(tx.set_tracked(bk, std::string_view(k), tracked));
        QVR_CHECK(handle.tree.insert_from(tx, handle.store, std::move(k), id, finger));
        return IdResolution{id, false, state.next_id != counter};
    }

    // The id `k` has. The lookup leaves the finger at the leaf `k` belongs in, so that a new
    // key goes in there without a second descent, and the next key within the finger's bounds
    // (as ascending keys mostly are) reads that leaf alone, not the path down to it.
    Result<std::optional<uint64_t>> lookup(kvs::Transaction& tx, std::string_view k) {
        return handle.tree.search_for_insert(tx, handle.store, k, finger);
    }

    // Removes `k` from the tree; the id it had, or none.
    Result<std::optional<uint64_t>> remove(kvs::Transaction& tx, std::string k) {
        finger = {};
        return handle.tree.remove(tx, handle.store, std::move(k));
    }

    // Hands `id` out again.
    void free_id(uint64_t id) {
        prior.before_change(state);
        state.free_id(id);
    }

    Status finish(kvs::Transaction& tx) {
        finger = {};
        auto next = QVR_TRY(handle.finish(tx));
        if (!next) return {};
        prior.before_change(state);
        state.btree = handle.tree.state();
        QVR_CHECK(tx.set_tracked(state_key, state.to_bytes(), tracked));
        state.freed_ids.reset();
        stores->new_cache(tx, std::move(next));
        return {};
    }

    void savepoint_set() {
        prior.set();
        handle.savepoint_set();
    }
    void savepoint_rolled_back() {
        finger = {};
        prior.roll_back(state);
        handle.savepoint_rolled_back();
    }
    void savepoint_released() {
        prior.release();
        handle.savepoint_released();
    }
};

}  // namespace engine::idx
