#pragma once
// A B-tree opened for one index operation: the tree over its state and its store. Finishing
// writes the changed nodes; when there were any, the state's generation goes up and the caller
// stores the state and then registers the next cache generation.

#include <memory>

#include "engine/idx/trees/btree/btree.hpp"
#include "engine/idx/trees/store/index_stores.hpp"

namespace engine::idx::trees {

template <typename BK>
struct TreeHandle {
    using Node = BTreeNode<BK>;

    BTree<BK> tree;
    TreeStore<Node> store;

    static Result<TreeHandle> open(kvs::Transaction& tx, IndexStores& stores, TreeNodeKind kind,
                                   const BState& state, StoreMode mode, uint32_t cache_size) {
        auto store = QVR_TRY(
            stores.get_tree_store<Node>(tx, std::move(kind), state.generation, mode, cache_size));
        return TreeHandle{BTree<BK>(state), std::move(store)};
    }

    // The next generation when nodes changed (the state's generation is then raised), else null.
    Result<std::shared_ptr<TreeCache<Node>>> finish(kvs::Transaction& tx) {
        auto next = QVR_TRY(store.finish(tx));
        if (next) tree.state().generation += 1;
        return next;
    }
};

}  // namespace engine::idx::trees
