#pragma once
// A B-tree opened for one index operation: the tree over its state and its store. Finishing
// writes the changed nodes; when there were any, the state's generation goes up and the caller
// stores the state and then registers the next cache generation. A handle held across
// savepoints follows them with its tree's state and its store.

#include <memory>
#include <vector>

#include "engine/idx/trees/btree/btree.hpp"
#include "engine/idx/trees/store/index_stores.hpp"

namespace engine::idx::trees {

template <typename BK>
struct TreeHandle {
    using Node = BTreeNode<BK>;

    BTree<BK> tree;
    TreeStore<Node> store;
    // The tree's state when each open savepoint was set.
    std::vector<BState> marks = {};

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

    void savepoint_set() {
        marks.push_back(tree.state());
        store.savepoint_set();
    }
    void savepoint_rolled_back() {
        if (!marks.empty()) {
            tree.state() = marks.back();
            marks.pop_back();
        }
        store.savepoint_rolled_back();
    }
    void savepoint_released() {
        if (!marks.empty()) marks.pop_back();
        store.savepoint_released();
    }
};

}  // namespace engine::idx::trees
