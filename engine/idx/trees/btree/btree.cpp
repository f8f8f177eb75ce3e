/*
 * Searches, fills and empties a B-tree whose nodes live in a store and refer to each other by id.
 * Insertion splits full nodes on the way down and deletion refills thin ones on the way down, so
 * neither has to climb back up. A node taken with `get_node_mut` is owned by the code here until
 * it goes back through `set_node`, whose flag tells whether it changed, or `remove_node`. The
 * tree's state changes with the root: at the first key, at a root split, and when a root runs out
 * of keys. Fingers remember a leaf and the key range around it, so that neighbouring keys can skip
 * the descent.
 */
#include "engine/idx/trees/btree/btree.hpp"

#include <algorithm>
#include <vector>

namespace engine::idx::trees {

template <typename BK>
Result<std::optional<Payload>> BTree<BK>::search(kvs::Transaction& tx, Store& store,
                                                 std::string_view key) const {
    std::optional<NodeId> next = state_.root;
    while (next) {
        SharedNode<Node> n = QVR_TRY(store.get_node(tx, *next));
        // `seek` answers two questions at once: the payload if this node holds the key, and
        // otherwise the index of the child whose range covers it.
        const auto [i, p] = n->node.keys.seek(key);
        if (p) return p;
        if (!n->node.internal) return std::nullopt;
        if (i >= n->node.children.size()) return corrupted("BTree::search");
        next = n->node.children[i];
    }
    return std::nullopt;
}

// A lookup that remembers its last leaf. `above` is the separator the leaf's keys lie above, so
// the lower limit, and `below` is the upper one; both are exclusive, and an unset one means no
// limit. A key strictly between them can be nowhere but in that leaf, so a miss there is final
// too. The answer comes from the held leaf without asking the store, so a finger is good only
// while the tree stays unchanged.
template <typename BK>
Result<std::optional<Payload>> BTree<BK>::search_from(kvs::Transaction& tx, Store& store,
                                                      std::string_view key, Finger& finger) const {
    if (finger.leaf && (!finger.above || *finger.above < key) &&
        (!finger.below || key < *finger.below))
        return finger.leaf->node.keys.get(key);
    std::optional<std::string> above, below;
    std::optional<NodeId> next = state_.root;
    while (next) {
        SharedNode<Node> n = QVR_TRY(store.get_node(tx, *next));
        if (!n->node.internal) {
            std::optional<Payload> p = n->node.keys.get(key);
            finger = Finger{std::move(n), std::move(above), std::move(below)};
            return p;
        }
        const auto [i, p] = n->node.keys.seek(key);
        // A key found above the leaves leaves the finger as it was, still good for its old leaf.
        if (p) return p;
        if (i >= n->node.children.size()) return corrupted("BTree::search_from");
        // Each level can only narrow the range. With keys d, m, t and a search for p, `i` is 2, so
        // the limits become m and t; at either edge the limit from the level above stays.
        if (i > 0) above = n->node.keys.get_key(i - 1);
        if (i < n->node.keys.len()) below = n->node.keys.get_key(i);
        next = n->node.children[i];
    }
    return std::nullopt;
}

template <typename BK>
Result<std::optional<Payload>> BTree<BK>::search_mut(kvs::Transaction& tx, Store& store,
                                                     std::string_view key) const {
    // Reads the nodes in place: a lookup, as most of a write's term and document lookups are,
    // copies no node and moves none in or out of the store.
    std::optional<NodeId> next = state_.root;
    while (next) {
        SharedNode<Node> hold;
        const Stored* n = QVR_TRY(store.peek_node(tx, *next, hold));
        const auto [i, p] = n->node.keys.seek(key);
        if (p) return p;
        if (!n->node.internal) return std::nullopt;
        if (i >= n->node.children.size()) return corrupted("BTree::search_mut");
        next = n->node.children[i];
    }
    return std::nullopt;
}

template <typename BK>
Result<BTreeStatistics> BTree<BK>::statistics(kvs::Transaction& tx, Store& store) const {
    BTreeStatistics st;
    // An explicit stack instead of recursion. The order of visits does not matter, since the
    // results are sums and a maximum. The root counts as depth 1, an empty tree gives zero counts,
    // and every node is read, so the cost grows with the whole tree.
    std::vector<std::pair<NodeId, uint32_t>> pending;
    if (state_.root) pending.emplace_back(*state_.root, 1);
    while (!pending.empty()) {
        auto [id, depth] = pending.back();
        pending.pop_back();
        SharedNode<Node> n = QVR_TRY(store.get_node(tx, id));
        st.keys_count += n->node.keys.len();
        st.max_depth = std::max(st.max_depth, depth);
        st.nodes_count += 1;
        st.total_size += n->size;
        if (n->node.internal)
            for (NodeId c : n->node.children) pending.emplace_back(c, depth + 1);
    }
    return st;
}

// ---- insertion ----

template <typename BK>
Status BTree<BK>::insert(kvs::Transaction& tx, Store& store, std::string key, Payload payload) {
    if (!state_.root) {
        NodeId id = new_node_id();
        BK keys;
        keys.insert(std::move(key), payload);
        Stored n = QVR_TRY(store.new_node(id, Node::leaf(std::move(keys))));
        QVR_CHECK(store.set_node(std::move(n), true));
        // The root is set only once the store has taken the leaf, so a failure before this leaves
        // the tree empty.
        state_.root = id;
        return {};
    }
    // Nodes are read in place on the way down and copied only where they change: the root
    // when it splits, the leaf (or the node holding the key) the key goes into, and the
    // parent and child of each split.
    NodeId root_id = *state_.root;
    SharedNode<Node> hold;
    const Stored* peeked = QVR_TRY(store.peek_node(tx, root_id, hold));
    // A full root is split before the descent, because `insert_non_full` must start at a node with
    // room. The new root begins with no keys and the old root as its single child, and the split
    // then moves the median up into it. This is the one place where the tree gains a level.
    if (peeked->node.keys.len() == full_size_) {
        Stored root = QVR_TRY(store.get_node_mut(tx, root_id));
        NodeId new_root_id = new_node_id();
        Stored new_root = QVR_TRY(store.new_node(new_root_id, Node{true, BK{}, {root_id}}));
        state_.root = new_root_id;
        QVR_TRY(split_child(store, std::move(new_root), 0, std::move(root)));
        return insert_non_full(tx, store, new_root_id, std::move(key), payload);
    }
    return insert_non_full(tx, store, root_id, std::move(key), payload);
}

template <typename BK>
Status BTree<BK>::insert_from(kvs::Transaction& tx, Store& store, std::string key, Payload payload,
                              InsertFinger& finger) {
    // A run of one entry, so that a single insert follows the same finger rules as a sorted batch.
    // The span points at this local, which outlives the call.
    const KeyEntry one{key, payload};
    return insert_sorted(tx, store, std::span<const KeyEntry>(&one, 1), finger);
}

// Entries must ascend: a run is compared with the leaf's upper limit alone, and the order vouches
// for the lower one. Each round either puts a run into the finger's leaf or sends one key through
// the plain insert. An error stops the batch with the earlier entries already applied to the
// store.
template <typename BK>
Status BTree<BK>::insert_sorted(kvs::Transaction& tx, Store& store,
                                std::span<const KeyEntry> entries, InsertFinger& finger) {
    size_t i = 0;
    while (i < entries.size()) {
        const std::string_view key = entries[i].first;
        // `locate` can succeed and still set no leaf, hence the separate test below.
        if (!finger.holds(key)) QVR_CHECK(locate(tx, store, key, finger));
        if (finger.leaf) {
            const Stored* leaf = QVR_TRY(store.peek_node(tx, *finger.leaf, finger.cached));
            if (leaf->node.internal) return corrupted("BTree::insert_sorted");
            const size_t len = leaf->node.keys.len();
            if (len < full_size_) {
                // Room for each of them even if none is held already; those held take no
                // room, and the next round finds out how much is left.
                const size_t most = std::min(entries.size(), i + (full_size_ - len));
                // The first key is already known to fit the leaf's range. With a full size of 5, a
                // leaf of 3 keys and `i` at 0, `most` is 2 however many entries wait, so the leaf
                // cannot overflow.
                size_t end = i + 1;
                while (end < most && (!finger.below.set || entries[end].first < finger.below.key))
                    ++end;
                // Into the leaf's private copy, one key is shifted in and more are merged in
                // one pass over it; a leaf not yet copied is made from the cached one with the
                // keys merged in, in one pass.
                const std::span<const KeyEntry> run = entries.subspan(i, end - i);
                // The finger stays good after this, since new keys in a leaf move no separator.
                // Its cached node is given away, as it would no longer show the leaf's content,
                // and the next peek fetches the leaf anew.
                QVR_CHECK(store.remake_node(
                    tx, *finger.leaf,
                    [&](Node& n) {
                        if (run.size() == 1)
                            n.keys.insert(run[0].first, run[0].second);
                        else
                            n.keys.merge(run);
                        return Status{};
                    },
                    [&](const Node& from) -> Result<Node> {
                        return Node::leaf(BK::merged(from.keys, run));
                    },
                    std::move(finger.cached)));
                i = end;
                continue;
            }
        }
        // A split on the way: the descent makes it, and the finger is found again after it.
        finger = InsertFinger{};
        // Besides a full leaf, this takes the first key of an empty tree and a key held by an
        // internal node, for both of which `locate` sets no leaf.
        QVR_CHECK(insert(tx, store, std::string(key), entries[i].second));
        ++i;
    }
    return {};
}

// Looks a key up and leaves the finger on its leaf, so that an insert of the same key right after
// it needs no second descent.
template <typename BK>
Result<std::optional<Payload>> BTree<BK>::search_for_insert(kvs::Transaction& tx, Store& store,
                                                            std::string_view key,
                                                            InsertFinger& finger) const {
    if (!finger.holds(key)) QVR_CHECK(locate(tx, store, key, finger));
    // A full leaf is still fit for reading; just the insert that may follow has to leave the
    // finger path for it.
    if (finger.leaf) {
        const Stored* leaf = QVR_TRY(store.peek_node(tx, *finger.leaf, finger.cached));
        if (leaf->node.internal) return corrupted("BTree::search_for_insert");
        return leaf->node.keys.get(key);
    }
    // A full node on the way down, or the key held above the leaves: the plain search.
    return search_mut(tx, store, key);
}

// Points the finger at the leaf whose range covers the key, or leaves it without a leaf when the
// tree is empty, an internal node on the way is full, or an internal node holds the key. None of
// these is an error. `path` keeps one entry per level, and `depth` counts the internal levels
// above the leaf, which are the ones a later call may start from.
template <typename BK>
Status BTree<BK>::locate(kvs::Transaction& tx, Store& store, std::string_view key,
                         InsertFinger& finger) const {
    using Bound = typename InsertFinger::Bound;
    // Both limits are exclusive: a key equal to a separator sits in an ancestor, not in this
    // subtree.
    const auto holds = [&](const Bound& above, const Bound& below) {
        return (!above.set || above.key < key) && (!below.set || key < below.key);
    };
    // Assigning into the old string reuses its room. When `set` is false the text left in `key` is
    // stale and must not be read.
    const auto take = [](Bound& to, const Bound& from) {
        to.set = from.set;
        if (from.set) to.key.assign(from.key);
    };
    const auto take_key = [](Bound& to, std::string_view k) {
        to.set = true;
        to.key.assign(k);
    };
    // The path's nodes are unchanged while the finger holds: the descent starts again from
    // the lowest of them whose subtree holds the key, or from the root.
    std::vector<typename InsertFinger::Level>& path = finger.path;
    size_t d = finger.depth;
    // Cleared before the descent, so that an early return leaves no leaf, and a depth of 0 that
    // sends the next call back to the root.
    finger.leaf.reset();
    finger.depth = 0;
    finger.cached.reset();
    while (d > 0 && !holds(path[d - 1].above, path[d - 1].below)) --d;
    // With a leaf at `path[2]`, `d` starts at 2: `path[1]` is tried first, then `path[0]`. The
    // root's entry has no limits and so holds every key, which means `d` reaches 0 only when no
    // path was kept.
    if (d > 0) {
        --d;
    } else {
        if (!state_.root) return {};
        if (path.empty()) path.emplace_back();
        path[0].id = *state_.root;
        path[0].above.set = path[0].below.set = false;
        path[0].child.reset();
        path[0].node.reset();
    }
    while (true) {
        const Stored* n = QVR_TRY(store.peek_node(tx, path[d].id, path[d].node));
        if (!n->node.internal) {
            // Swapping keeps both strings' room in use. The old limits that land in `path[d]` are
            // not read again: `depth` leaves this entry out, and the next descent through it sets
            // its limits anew.
            std::swap(finger.above, path[d].above);
            std::swap(finger.below, path[d].below);
            finger.leaf = path[d].id;
            finger.depth = d;
            finger.cached = std::move(path[d].node);
            return {};
        }
        const BK& keys = n->node.keys;
        // The plain insert splits a full node it meets, which would change the path, so this case
        // is left to it.
        if (keys.len() == full_size_) return {};
        // Past the child the last descent took here, the search starts from it.
        const std::optional<size_t> last = path[d].child;
        // The last child index is a usable start only if the key lies past the separator before
        // it. With keys c, f, k and a last index of 1, h is past c and the search starts at 1 to
        // end at 2, while a needs the full search.
        const size_t i = last && *last <= keys.len() && (*last == 0 || keys.key(*last - 1) < key)
                             ? keys.get_child_idx_from(key, *last)
                             : keys.get_child_idx(key);
        if (i >= n->node.children.size()) return corrupted("BTree::locate");
        // The key is this node's own: the descent replaces its payload here.
        if (i < keys.len() && keys.key(i) == key) return {};
        path[d].child = i;
        // Growing the path may move its entries, so references into it are taken after this.
        if (path.size() == d + 1) path.emplace_back();
        // The child's bounds are the separators around it, else this node's own.
        typename InsertFinger::Level& up = path[d];
        typename InsertFinger::Level& down = path[d + 1];
        down.id = n->node.children[i];
        // The hint and the node belonged to whatever child was here before; kept, they would be
        // applied to the wrong node.
        down.child.reset();
        down.node.reset();
        if (i > 0)
            take_key(down.above, keys.key(i - 1));
        else
            take(down.above, up.above);
        if (i < keys.len())
            take_key(down.below, keys.key(i));
        else
            take(down.below, up.below);
        ++d;
    }
}

// Goes down from a node that must have room, and keeps that true at each step by splitting a full
// child before entering it. A parent with room can then take the median of any split below, so
// nothing travels back up.
template <typename BK>
Status BTree<BK>::insert_non_full(kvs::Transaction& tx, Store& store, NodeId id, std::string key,
                                  Payload payload) {
    NodeId next = id;
    SharedNode<Node> hold, child_hold;
    while (true) {
        const Stored* n = QVR_TRY(store.peek_node(tx, next, hold));
        const auto [i, held] = n->node.keys.seek(key);
        // A key already held, even in an internal node, has its payload replaced where it is; the
        // node does not grow.
        if (!n->node.internal || held) {
            Stored* into = QVR_TRY(store.change_node(tx, next));
            into->node.keys.insert(std::move(key), payload);
            return {};
        }
        if (i >= n->node.children.size()) return corrupted("BTree::insert_non_full");
        const NodeId child_id = n->node.children[i];
        const Stored* child = QVR_TRY(store.peek_node(tx, child_id, child_hold));
        if (child->node.keys.len() == full_size_) {
            Stored parent = QVR_TRY(store.get_node_mut(tx, next));
            Stored taken = QVR_TRY(store.get_node_mut(tx, child_id));
            const NodeId self = next;
            Split s = QVR_TRY(split_child(store, std::move(parent), i, std::move(taken)));
            // If a child with a, b, c, d, e splits at c, then b goes on to the left half and d to
            // the right. The key c itself now sits in the parent, so the loop visits the parent
            // again and replaces the payload there.
            if (key == s.median_key)
                next = self;
            else
                next = key < s.median_key ? s.left : s.right;
        } else {
            next = child_id;
        }
    }
}

// Splits child `i` around its median, which moves up into the parent. The left half keeps the
// child's id, so the parent's entry at `i` stays right and just the new right half needs a slot at
// `i + 1`. The parent must have room for one more key. All three nodes are written here, so the
// caller gets back ids and the median and holds no node.
template <typename BK>
auto BTree<BK>::split_child(Store& store, Stored parent, size_t i, Stored child) -> Result<Split> {
    SplitKeys<BK> s = QVR_TRY(std::move(child.node.keys).split_keys());
    std::vector<NodeId> left_children, right_children;
    if (child.node.internal) {
        auto& c = child.node.children;
        // The left half keeps one child more than it has keys. With five keys, six children and a
        // median index of 2, each half gets two keys and three children.
        size_t cut = std::min(c.size(), s.median_idx + 1);
        left_children.assign(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(cut));
        right_children.assign(c.begin() + static_cast<std::ptrdiff_t>(cut), c.end());
    }
    NodeId right_id = new_node_id();
    // The median is copied here, not moved, because the caller still needs it to choose a side.
    parent.node.keys.insert(s.median_key, s.median_payload);
    if (parent.node.internal) {
        auto& pc = parent.node.children;
        if (i + 1 > pc.size()) return corrupted("BTree::split_child");
        pc.insert(pc.begin() + static_cast<std::ptrdiff_t>(i + 1), right_id);
    }
    bool internal = child.node.internal;
    Stored left = QVR_TRY(
        store.new_node(child.id, Node{internal, std::move(s.left), std::move(left_children)}));
    QVR_CHECK(store.set_node(std::move(left), true));
    Stored right = QVR_TRY(
        store.new_node(right_id, Node{internal, std::move(s.right), std::move(right_children)}));
    QVR_CHECK(store.set_node(std::move(right), true));
    QVR_CHECK(store.set_node(std::move(parent), true));
    return Split{child.id, right_id, std::move(s.median_key)};
}

// ---- deletion ----

template <typename BK>
Result<std::optional<Payload>> BTree<BK>::append(Node& node, std::string key, Payload payload,
                                                 Node other) {
    // Joins `other`, whose keys must all be greater, onto the right of `node`, with the given key
    // as separator between them. A leaf and an internal node cannot be joined, as the leaf brings
    // no children.
    if (!node.internal && other.internal) return corrupted("BTree::append(2)");
    if (node.internal && !other.internal) return corrupted("BTree::append(1)");
    node.keys.append(other.keys);
    if (node.internal)
        node.children.insert(node.children.end(), other.children.begin(), other.children.end());
    // The separator restores the balance of keys and children: two internal nodes with one key and
    // two children each become one with three keys and four children. A returned payload means the
    // key was already there.
    return node.keys.insert(std::move(key), payload);
}

template <typename BK>
Result<std::optional<Payload>> BTree<BK>::remove(kvs::Transaction& tx, Store& store,
                                                 std::string key) {
    std::optional<Payload> deleted;
    if (!state_.root) return deleted;
    // The first element is `main`: true while the caller's key is sought, false once the remaining
    // work is to remove a key that was copied or pushed down inside the tree. Only a main step may
    // set the result.
    std::optional<Next> next = Next{true, std::move(key), *state_.root};
    while (next) {
        Next cur = std::move(*next);
        next.reset();
        Stored n = QVR_TRY(store.get_node_mut(tx, cur.id));
        if (!n.node.internal) {
            if (auto p = n.node.keys.get(cur.key)) {
                if (cur.main) deleted = p;
                n.node.keys.remove(cur.key);
                // The descent enters children holding at least the minimum degree of keys, so in a
                // well-formed tree only a root leaf can run empty here.
                if (n.node.keys.len() == 0) {
                    if (state_.root == n.id) state_.root.reset();
                    QVR_CHECK(store.remove_node(n.id, std::move(n.key)));
                } else {
                    QVR_CHECK(store.set_node(std::move(n), true));
                }
            } else {
                // The key is not in the tree. The node still has to go back, since it was taken
                // out for change.
                QVR_CHECK(store.set_node(std::move(n), false));
            }
            continue;
        }
        if (auto p = n.node.keys.get(cur.key)) {
            if (cur.main) deleted = p;
            next = QVR_TRY(delete_internal_key(tx, store, n.node, std::move(cur.key)));
            // The call above edited this node's keys in memory only; they reach the store here.
            QVR_CHECK(store.set_node(std::move(n), true));
            continue;
        }
        Step step = QVR_TRY(deleted_traversal(tx, store, n.node, std::move(cur.key), cur.main));
        // A merge may have taken the root's last key, leaving a single child that becomes the
        // root, and the tree loses a level. This also catches a root that an earlier
        // `delete_internal_key` left with no keys. Any other node without keys breaks the tree's
        // rules.
        if (n.node.keys.len() == 0) {
            if (state_.root != n.id) return unreachable("BTree::delete");
            state_.root = step.next.id;
            QVR_CHECK(store.remove_node(n.id, std::move(n.key)));
        } else {
            QVR_CHECK(store.set_node(std::move(n), step.changed));
        }
        next = std::move(step.next);
    }
    return deleted;
}

// Removes a separator from an internal node. If a child beside it can spare a key, the nearest key
// from that side takes its place, and the returned step removes that key from its old position. If
// neither can, both children and the separator become one node, and the returned step removes the
// key from there.
template <typename BK>
auto BTree<BK>::delete_internal_key(kvs::Transaction& tx, Store& store, Node& node, std::string key)
    -> Result<Next> {
    uint32_t t = state_.minimum_degree;
    size_t i = node.keys.get_child_idx(key);
    if (i + 1 >= node.children.size()) return corrupted("deleted_traversal:invalid_child_idx");
    NodeId left_id = node.children[i];
    Stored left = QVR_TRY(store.get_node_mut(tx, left_id));
    if (left.node.keys.len() >= t) {
        // `find_highest` gives the child back to the store, so the next step can fetch it again by
        // id.
        auto [hk, hp] = QVR_TRY(find_highest(tx, store, std::move(left)));
        node.keys.remove(key);
        node.keys.insert(hk, hp);
        return Next{false, std::move(hk), left_id};
    }
    NodeId right_id = node.children[i + 1];
    Stored right = QVR_TRY(store.get_node_mut(tx, right_id));
    if (right.node.keys.len() >= t) {
        // The left child was only looked at, and has to be given back before the work moves to the
        // right.
        QVR_CHECK(store.set_node(std::move(left), false));
        auto [lk, lp] = QVR_TRY(find_lowest(tx, store, std::move(right)));
        node.keys.remove(key);
        // A payload here would mean the right subtree repeats a key of this node.
        if (node.keys.insert(lk, lp)) return corrupted("BTree::delete_internal_key");
        return Next{false, std::move(lk), right_id};
    }
    // The payload 0 is filler, since the next step deletes this very key. With a minimum degree of
    // 3 and two keys on each side, the merged node holds five, enough to lose one.
    QVR_TRY(append(left.node, key, 0, std::move(right.node)));
    QVR_CHECK(store.set_node(std::move(left), true));
    QVR_CHECK(store.remove_node(right.id, std::move(right.key)));
    node.keys.remove(key);
    node.children.erase(node.children.begin() + static_cast<std::ptrdiff_t>(i + 1));
    return Next{false, std::move(key), left_id};
}

template <typename BK>
Result<std::pair<std::string, Payload>> BTree<BK>::find_highest(kvs::Transaction& tx, Store& store,
                                                                Stored n) {
    // Follows the last child down, giving each node back unchanged before fetching the next, so
    // just one is held at a time.
    while (n.node.internal) {
        if (n.node.children.empty()) return corrupted("BTree::find_highest");
        NodeId c = n.node.children.back();
        QVR_CHECK(store.set_node(std::move(n), false));
        n = QVR_TRY(store.get_node_mut(tx, c));
    }
    // The pair is taken out before the node is moved into the store.
    auto last = n.node.keys.get_last_key();
    QVR_CHECK(store.set_node(std::move(n), false));
    if (!last) return unreachable("BTree::find_highest(1)");
    return std::move(*last);
}

template <typename BK>
Result<std::pair<std::string, Payload>> BTree<BK>::find_lowest(kvs::Transaction& tx, Store& store,
                                                               Stored n) {
    // The mirror of `find_highest`, along the first children.
    while (n.node.internal) {
        if (n.node.children.empty()) return corrupted("BTree::find_lowest");
        NodeId c = n.node.children.front();
        QVR_CHECK(store.set_node(std::move(n), false));
        n = QVR_TRY(store.get_node_mut(tx, c));
    }
    auto first = n.node.keys.get_first_key();
    QVR_CHECK(store.set_node(std::move(n), false));
    if (!first) return unreachable("BTree::find_lowest(1)");
    return std::move(*first);
}

template <typename BK>
auto BTree<BK>::deleted_traversal(kvs::Transaction& tx, Store& store, Node& node, std::string key,
                                  bool main) -> Result<Step> {
    // Makes sure the child to enter has at least `t` keys, so that it can lose one later. A
    // sibling lends a key only if it has `t` itself, and otherwise the two are merged. The right
    // sibling is tried first, and the left one serves only a last child.
    uint32_t t = state_.minimum_degree;
    size_t i = node.keys.get_child_idx(key);
    if (i >= node.children.size()) return corrupted("deleted_traversal:invalid_child_idx");
    Stored child = QVR_TRY(store.get_node_mut(tx, node.children[i]));
    if (child.node.keys.len() < t) {
        if (i + 1 < node.children.size()) {
            Stored right = QVR_TRY(store.get_node_mut(tx, node.children[i + 1]));
            if (right.node.keys.len() >= t)
                return adjust_successor(store, node.keys, i, std::move(key), main, std::move(child),
                                        std::move(right));
            return merge_nodes(store, node, i, std::move(key), main, std::move(child),
                               std::move(right));
        }
        if (i > 0) {
            Stored left = QVR_TRY(store.get_node_mut(tx, node.children[i - 1]));
            if (left.node.keys.len() >= t)
                return adjust_predecessor(store, node.keys, i - 1, std::move(key), main,
                                          std::move(child), std::move(left));
            return merge_nodes(store, node, i - 1, std::move(key), main, std::move(left),
                               std::move(child));
        }
    }
    // Reached when the child has enough keys, or when it has no sibling at all, as under a root
    // without keys. This node is unchanged in both cases.
    NodeId id = child.id;
    QVR_CHECK(store.set_node(std::move(child), false));
    return Step{false, Next{main, std::move(key), id}};
}

template <typename BK>
auto BTree<BK>::adjust_successor(Store& store, BK& parent, size_t i, std::string key, bool main,
                                 Stored child, Stored right) -> Result<Step> {
    // Moves one key round to the left: with child c, separator m and right sibling p, s, v, the
    // child becomes c, m, the separator p, and the sibling s, v.
    auto first = right.node.keys.get_first_key();
    if (!first) return corrupted("BTree::delete_adjust_successor(1)");
    right.node.keys.remove(first->first);
    auto sep = parent.get_key(i);
    if (!sep) return corrupted("BTree::delete_adjust_successor(2)");
    auto sp = parent.remove(*sep);
    if (!sp) return corrupted("BTree::delete_adjust_successor(3)");
    child.node.keys.insert(std::move(*sep), *sp);
    // The sibling's first child holds keys between the old separator and the new one, so it
    // belongs at the child's far end.
    if (child.node.internal && right.node.internal) {
        if (right.node.children.empty()) return corrupted("BTree::delete_adjust_successor");
        child.node.children.push_back(right.node.children.front());
        right.node.children.erase(right.node.children.begin());
    }
    parent.insert(std::move(first->first), first->second);
    NodeId id = child.id;
    QVR_CHECK(store.set_node(std::move(child), true));
    QVR_CHECK(store.set_node(std::move(right), true));
    // The parent is not written here; the true flag makes `remove` store it.
    return Step{true, Next{main, std::move(key), id}};
}

template <typename BK>
auto BTree<BK>::adjust_predecessor(Store& store, BK& parent, size_t j, std::string key, bool main,
                                   Stored child, Stored left) -> Result<Step> {
    // The mirror case, with `j` naming both the left sibling and the separator: left c, f, h,
    // separator m and child s become left c, f, separator h and child m, s.
    auto last = left.node.keys.get_last_key();
    if (!last) return corrupted("BTree::delete_adjust_predecessor(1)");
    left.node.keys.remove(last->first);
    auto sep = parent.get_key(j);
    if (!sep) return corrupted("BTree::delete_adjust_predecessor(2)");
    auto sp = parent.remove(*sep);
    if (!sp) return corrupted("BTree::delete_adjust_predecessor(3)");
    child.node.keys.insert(std::move(*sep), *sp);
    if (child.node.internal && left.node.internal) {
        if (left.node.children.empty()) return corrupted("BTree::delete_adjust_predecessor");
        // The left sibling's last child goes to the front, as its keys lie below the separator
        // that came down.
        child.node.children.insert(child.node.children.begin(), left.node.children.back());
        left.node.children.pop_back();
    }
    parent.insert(std::move(last->first), last->second);
    NodeId id = child.id;
    QVR_CHECK(store.set_node(std::move(child), true));
    QVR_CHECK(store.set_node(std::move(left), true));
    return Step{true, Next{main, std::move(key), id}};
}

template <typename BK>
auto BTree<BK>::merge_nodes(Store& store, Node& parent, size_t j, std::string key, bool main,
                            Stored left, Stored right) -> Result<Step> {
    // Pulls separator `j` down between its two children and drops the right one's slot. The left
    // node keeps its id, so the parent's remaining entry still points to it. The parent loses a
    // key, which can leave it with none if it is the root.
    auto sep = parent.keys.get_key(j);
    if (!sep) return corrupted("BTree::merge_nodes(1)");
    auto sp = parent.keys.remove(*sep);
    if (!sp) return corrupted("BTree::merge_nodes(2)");
    if (j + 1 >= parent.children.size()) return corrupted("BTree::merge_nodes");
    parent.children.erase(parent.children.begin() + static_cast<std::ptrdiff_t>(j + 1));
    QVR_TRY(append(left.node, std::move(*sep), *sp, std::move(right.node)));
    NodeId id = left.id;
    QVR_CHECK(store.set_node(std::move(left), true));
    // Just the `node` part of `right` was moved into the merge; its id and key are still whole.
    QVR_CHECK(store.remove_node(right.id, std::move(right.key)));
    return Step{true, Next{main, std::move(key), id}};
}

// The member templates are defined in this source file, so each key type in use needs its
// instantiation here to link.
template class BTree<TrieKeys>;
template class BTree<FstKeys>;

}  // namespace engine::idx::trees
