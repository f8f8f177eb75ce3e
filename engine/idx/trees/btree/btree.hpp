#pragma once
// A B-tree of minimum degree t over byte-string keys with 64-bit payloads, its nodes kept in
// a tree store. Insertion splits full nodes on the way down; deletion borrows from or merges
// under-full children on the way down; neither walks back up.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/idx/trees/btree/bstate.hpp"
#include "engine/idx/trees/btree/btree_node.hpp"
#include "engine/idx/trees/store/tree_store.hpp"

namespace engine::idx::trees {

struct BTreeStatistics {
    uint64_t keys_count = 0;
    uint32_t max_depth = 0;
    uint32_t nodes_count = 0;
    uint64_t total_size = 0;
};

template <typename BK>
class BTree {
  public:
    using Node = BTreeNode<BK>;
    using Store = TreeStore<Node>;
    using Stored = StoredNode<Node>;

    explicit BTree(BState state) : state_(state), full_size_(2 * state.minimum_degree - 1) {}

    const BState& state() const noexcept { return state_; }
    BState& state() noexcept { return state_; }
    uint32_t full_size() const noexcept { return full_size_; }
    NodeId new_node_id() { return state_.next_node_id++; }

    Result<std::optional<Payload>> search(kvs::Transaction& tx, Store& store,
                                          std::string_view key) const;
    // `search` in a write store: it sees the store's changed nodes.
    Result<std::optional<Payload>> search_mut(kvs::Transaction& tx, Store& store,
                                              std::string_view key) const;

    // Where a search ended in a leaf: the leaf, and the keys of its ancestors between which
    // lie all the keys of its subtree (none: no bound on that side).
    struct Finger {
        SharedNode<Node> leaf;
        std::optional<std::string> above, below;
    };
    // `search` that starts at the finger's leaf when the key lies within its bounds, and
    // otherwise descends from the root and moves the finger: a run of ascending keys, as a
    // walk over one term's postings asks them, descends about once per leaf.
    Result<std::optional<Payload>> search_from(kvs::Transaction& tx, Store& store,
                                               std::string_view key, Finger& finger) const;
    Result<BTreeStatistics> statistics(kvs::Transaction& tx, Store& store) const;
    Status insert(kvs::Transaction& tx, Store& store, std::string key, Payload payload);

    // Where the last `insert_from` ended: a leaf below internal nodes that all had room, and
    // the keys of its ancestors between which its subtree lies (none: no bound on that side).
    struct InsertFinger {
        // One side's bound of a subtree: a key when `set`, none otherwise. The key's buffer
        // stays with the finger, so that a descent that moves it copies bytes but allocates
        // only while a key outgrows it.
        struct Bound {
            bool set = false;
            std::string key;
        };
        std::optional<NodeId> leaf;
        Bound above, below;
        // The internal nodes above the leaf, the root first, each with the bounds of its
        // subtree, the position of the child the descent took, and the node as the cache held
        // it (unless the write had its own copy): a key past the leaf is found again from the
        // lowest of them that holds it, without looking the node up again, its search there
        // starting from that child when the key lies past it.
        struct Level {
            NodeId id = 0;
            Bound above, below;
            std::optional<size_t> child;
            SharedNode<Node> node;
        };
        // Its first `depth` levels are the leaf's ancestors; those past them are spare room.
        std::vector<Level> path;
        size_t depth = 0;
        // The leaf as the cache held it when it was found, unless the write had its own copy.
        SharedNode<Node> cached;

        // Whether the finger is at a leaf and `key` lies within its bounds.
        bool holds(std::string_view key) const {
            return leaf && (!above.set || above.key < key) && (!below.set || key < below.key);
        }
    };
    // `insert` for keys that come mostly in ascending order: a key within the finger's bounds
    // goes straight into its leaf when that has room, where the descent would have put it
    // without a split; any other key descends as `insert` does. The finger holds only while
    // the tree changes through this call alone.
    Status insert_from(kvs::Transaction& tx, Store& store, std::string key, Payload payload,
                       InsertFinger& finger);
    // `search_mut` that leaves the finger at the leaf the key belongs in, as `insert_from` would
    // find it: an insert of a key looked up and not found then goes into that leaf without a
    // second descent, whatever order the keys come in.
    Result<std::optional<Payload>> search_for_insert(kvs::Transaction& tx, Store& store,
                                                     std::string_view key,
                                                     InsertFinger& finger) const;
    // `insert_from` of entries in strictly ascending key order: the run of them that lies
    // within the finger's leaf, as many as it has room for, goes into it in one pass. The
    // tree ends as inserting them one by one would leave it.
    Status insert_sorted(kvs::Transaction& tx, Store& store, std::span<const KeyEntry> entries,
                         InsertFinger& finger);
    // The payload the deleted key carried, or none when the tree did not hold it.
    Result<std::optional<Payload>> remove(kvs::Transaction& tx, Store& store, std::string key);

    // Folds `other` and the separator into `node`, for a merge of siblings.
    static Result<std::optional<Payload>> append(Node& node, std::string key, Payload payload,
                                                 Node other);

  private:
    struct Next {
        bool main;
        std::string key;
        NodeId id;
    };
    struct Step {
        bool changed;
        Next next;
    };
    struct Split {
        NodeId left;
        NodeId right;
        std::string median_key;
    };

    Status insert_non_full(kvs::Transaction& tx, Store& store, NodeId id, std::string key,
                           Payload payload);
    // Sets the finger to the leaf that `key` belongs in, if no node above it is full and none
    // holds the key; leaves it unset otherwise. The descent starts from the finger's path
    // where that holds the key.
    Status locate(kvs::Transaction& tx, Store& store, std::string_view key,
                  InsertFinger& finger) const;
    Result<Split> split_child(Store& store, Stored parent, size_t i, Stored child);
    Result<Next> delete_internal_key(kvs::Transaction& tx, Store& store, Node& node,
                                     std::string key);
    Result<std::pair<std::string, Payload>> find_highest(kvs::Transaction& tx, Store& store,
                                                         Stored n);
    Result<std::pair<std::string, Payload>> find_lowest(kvs::Transaction& tx, Store& store,
                                                        Stored n);
    Result<Step> deleted_traversal(kvs::Transaction& tx, Store& store, Node& node, std::string key,
                                   bool main);
    Result<Step> adjust_successor(Store& store, BK& parent, size_t i, std::string key, bool main,
                                  Stored child, Stored right);
    Result<Step> adjust_predecessor(Store& store, BK& parent, size_t j, std::string key, bool main,
                                    Stored child, Stored left);
    Result<Step> merge_nodes(Store& store, Node& parent, size_t j, std::string key, bool main,
                             Stored left, Stored right);

    BState state_;
    uint32_t full_size_;
};

extern template class BTree<TrieKeys>;
extern template class BTree<FstKeys>;

}  // namespace engine::idx::trees
