// B-trees through their tree store on a real store: random inserts and deletes against
// std::map, the tree's invariants after every step, and the shapes the algorithms promise.

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>

#include "../../kvs/tx_test_util.hpp"
#include "engine/idx/trees/btree/tree_handle.hpp"

namespace {

using namespace engine;
using namespace engine::idx;
using namespace engine::idx::trees;
using engine::kvs::KeyRange;
using kvs_test::describe;

template <typename BK>
class Tree {
  public:
    using Node = BTreeNode<BK>;

    Tree(kvs::Transaction& tx, IndexStores& stores, uint32_t degree, uint32_t cache = 0)
        : tx_(tx), stores_(stores), state_(BState::make(degree).value()), cache_(cache) {}

    // One operation in a write store, finished at once; the state keeps the new generation.
    template <typename F>
    auto write(F&& op) {
        auto h = TreeHandle<BK>::open(tx_, stores_, TreeNodeKind::debug(), state_, StoreMode::Write,
                                      cache_)
                     .value();
        auto r = op(h.tree, h.store);
        auto next = h.finish(tx_);
        EXPECT_TRUE(next.has_value()) << describe(next);
        state_ = h.tree.state();
        stores_.new_cache(tx_, std::move(next).value());
        return r;
    }
    Status insert(std::string k, Payload p) {
        return write(
            [&](BTree<BK>& t, TreeStore<Node>& s) { return t.insert(tx_, s, std::move(k), p); });
    }
    Result<std::optional<Payload>> remove(std::string k) {
        return write(
            [&](BTree<BK>& t, TreeStore<Node>& s) { return t.remove(tx_, s, std::move(k)); });
    }
    TreeHandle<BK> reader() {
        return TreeHandle<BK>::open(tx_, stores_, TreeNodeKind::debug(), state_, StoreMode::Read,
                                    cache_)
            .value();
    }
    std::optional<Payload> search(std::string_view k) {
        auto h = reader();
        return h.tree.search(tx_, h.store, k).value();
    }
    // Searches `keys` in their order through one finger.
    std::vector<std::optional<Payload>> search_from(const std::vector<std::string>& keys) {
        auto h = reader();
        typename BTree<BK>::Finger f;
        std::vector<std::optional<Payload>> out;
        for (const auto& k : keys) out.push_back(h.tree.search_from(tx_, h.store, k, f).value());
        return out;
    }

    // Walks every node: keys ascending across the tree, each node within its bounds, children
    // one more than keys, every leaf at one depth. The map of all entries.
    std::map<std::string, Payload> check() {
        std::map<std::string, Payload> all;
        auto h = reader();
        if (!state_.root) return all;
        std::optional<uint32_t> leaf_depth;
        std::optional<std::string> last;
        uint32_t t = state_.minimum_degree;
        walk(h, *state_.root, 1, true, leaf_depth, last, all, t);
        return all;
    }

    const BState& state() const { return state_; }

    // Every node from the root down: its id, kind, entries and children, one line each.
    std::string shape() {
        std::string out;
        auto h = reader();
        std::vector<NodeId> pending;
        if (state_.root) pending.push_back(*state_.root);
        while (!pending.empty()) {
            const NodeId id = pending.back();
            pending.pop_back();
            auto n = h.store.get_node(tx_, id).value();
            out += std::to_string(id) + (n->node.internal ? " internal:" : " leaf:");
            n->node.keys.for_each([&](std::string_view k, uint64_t v) {
                out += " " + std::string(k) + "=" + std::to_string(v);
                return true;
            });
            for (NodeId c : n->node.children) {
                out += " #" + std::to_string(c);
                pending.push_back(c);
            }
            out += "\n";
        }
        return out;
    }

  private:
    void walk(TreeHandle<BK>& h, NodeId id, uint32_t depth, bool root,
              std::optional<uint32_t>& leaf_depth, std::optional<std::string>& last,
              std::map<std::string, Payload>& all, uint32_t t) {
        auto n = h.store.get_node(tx_, id).value();
        size_t len = n->node.keys.len();
        EXPECT_LE(len, 2 * t - 1) << "node " << id;
        if (!root) {
            EXPECT_GE(len, t - 1) << "node " << id;
        }
        std::vector<std::pair<std::string, Payload>> entries;
        n->node.keys.for_each([&](std::string_view k, uint64_t v) {
            entries.emplace_back(std::string(k), v);
            return true;
        });
        if (!n->node.internal) {
            if (!leaf_depth) leaf_depth = depth;
            EXPECT_EQ(*leaf_depth, depth) << "leaves at different depths";
            for (auto& [k, v] : entries) {
                if (last) {
                    EXPECT_LT(*last, k);
                }
                last = k;
                all.emplace(k, v);
            }
            return;
        }
        EXPECT_EQ(n->node.children.size(), len + 1) << "node " << id;
        for (size_t i = 0; i <= len; ++i) {
            walk(h, n->node.children[i], depth + 1, false, leaf_depth, last, all, t);
            if (i < len) {
                if (last) {
                    EXPECT_LT(*last, entries[i].first);
                }
                last = entries[i].first;
                all.emplace(entries[i]);
            }
        }
    }

    kvs::Transaction& tx_;
    IndexStores& stores_;
    BState state_;
    uint32_t cache_;
};

class BTreeTest : public tx_test::TxTest {
  protected:
    IndexStores stores;
};

template <typename BK>
void random_against_map(kvs::Transaction& tx, IndexStores& stores, uint32_t degree, uint32_t seed,
                        uint32_t cache) {
    Tree<BK> tree(tx, stores, degree, cache);
    std::map<std::string, Payload> model;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> key_dist(0, 120), op_dist(0, 9);
    for (int step = 0; step < 600; ++step) {
        // Keys of varied lengths, prefixes of each other included.
        std::string k = std::to_string(key_dist(rng));
        if (key_dist(rng) % 3 == 0) k += "x";
        if (op_dist(rng) < 6) {
            Payload p = rng();
            ASSERT_OK(tree.insert(k, p));
            model[k] = p;
        } else {
            auto r = tree.remove(k);
            ASSERT_OK(r);
            auto it = model.find(k);
            EXPECT_EQ(*r, it == model.end() ? std::nullopt : std::optional<Payload>(it->second))
                << k;
            if (it != model.end()) model.erase(it);
        }
        ASSERT_EQ(tree.check(), model) << "step " << step << " seed " << seed;
    }
    for (const auto& [k, v] : model) EXPECT_EQ(tree.search(k), v);
    EXPECT_EQ(tree.search("absent"), std::nullopt);
    // Searches through a finger, ascending as the postings walk asks them and then shuffled,
    // with keys between and beyond the held ones: each answers as the map does.
    std::vector<std::string> probes;
    for (int i = -1; i <= 121; ++i) {
        probes.push_back(std::to_string(i));
        probes.push_back(std::to_string(i) + "x");
    }
    std::sort(probes.begin(), probes.end());
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::optional<Payload>> expected;
        for (const auto& k : probes) {
            auto it = model.find(k);
            expected.push_back(it == model.end() ? std::nullopt
                                                 : std::optional<Payload>(it->second));
        }
        EXPECT_EQ(tree.search_from(probes), expected) << "pass " << pass << " seed " << seed;
        std::shuffle(probes.begin(), probes.end(), rng);
    }
    // Emptying the tree removes every node.
    for (const auto& [k, v] : model) ASSERT_EQ(*tree.remove(k), v);
    EXPECT_EQ(tree.state().root, std::nullopt);
    EXPECT_TRUE(tree.check().empty());
}

TEST_F(BTreeTest, TrieTreesMatchAnOrderedMap) {
    auto t = tx();
    for (uint32_t degree : {2u, 3u, 5u})
        random_against_map<TrieKeys>(*t, stores, degree, degree * 7, 0);
}

TEST_F(BTreeTest, TransducerTreesMatchAnOrderedMap) {
    auto t = tx();
    for (uint32_t degree : {2u, 4u})
        random_against_map<FstKeys>(*t, stores, degree, degree * 11, 3);
}

// Inserts through a finger put every key where the descent would have: runs of ascending keys
// (one term's new documents after another's), lone keys out of order and keys again (a new
// payload), on an empty tree and on one already full of keys, give the tree node for node; so
// do the same batches sorted, put in a leaf's run at a time, and each key looked up through the
// finger first (finding what was put in before it) and then put in through it.
TEST_F(BTreeTest, InsertsThroughAFingerBuildTheTreeTheDescentBuilds) {
    // In both key forms: the second batch finds the first's nodes read back, as maps.
    const auto each_form = [&]<typename BK>() {
        for (uint32_t degree : {2u, 3u, 5u}) {
            for (uint32_t seed = 1; seed <= 4; ++seed) {
                SCOPED_TRACE(std::string(std::is_same_v<BK, FstKeys> ? "map form" : "list form") +
                             " degree " + std::to_string(degree) + " seed " + std::to_string(seed));
                std::mt19937 rng(seed * 31 + degree);
                auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
                auto key = [](uint32_t term, uint32_t doc) {
                    char b[16];
                    std::snprintf(b, sizeof b, "%03u:%05u", term, doc);
                    return std::string(b);
                };
                // Two batches, the second over the tree the first left.
                std::vector<std::vector<std::pair<std::string, Payload>>> batches(2);
                uint32_t doc = 0;
                for (auto& batch : batches) {
                    for (int run = 0; run < 40; ++run) {
                        const uint32_t term = pick(30);
                        for (uint32_t n = 1 + pick(12); n > 0; --n, doc += 1 + pick(3))
                            batch.emplace_back(key(term, doc), rng());
                        if (pick(3) == 0) batch.emplace_back(key(pick(30), pick(doc + 1)), rng());
                        if (pick(4) == 0 && !batch.empty())
                            batch.emplace_back(batch[pick(batch.size())].first, rng());
                    }
                }
                // The batches sorted, the last payload of a key kept, for runs put in at once.
                std::vector<std::vector<std::pair<std::string, Payload>>> sorted;
                for (const auto& batch : batches) {
                    std::map<std::string, Payload> last;
                    for (const auto& [k, p] : batch) last[k] = p;
                    sorted.emplace_back(last.begin(), last.end());
                }
                enum class Way { Descent, Finger, SortedDescent, Runs, LookedUp };
                std::map<std::string, Payload> model;
                std::vector<std::string> shapes;
                for (Way way :
                     {Way::Descent, Way::Finger, Way::SortedDescent, Way::Runs, Way::LookedUp}) {
                    const bool in_order = way == Way::SortedDescent || way == Way::Runs;
                    IndexStores own;
                    auto t = tx();
                    Tree<BK> tree(*t, own, degree);
                    std::map<std::string, Payload> put;
                    for (const auto& batch : in_order ? sorted : batches)
                        ASSERT_OK(tree.write([&](BTree<BK>& bt, TreeStore<BTreeNode<BK>>& s) {
                            typename BTree<BK>::InsertFinger f;
                            if (way == Way::Runs) {
                                std::vector<KeyEntry> run(batch.begin(), batch.end());
                                return bt.insert_sorted(*t, s, run, f);
                            }
                            for (const auto& [k, p] : batch) {
                                if (way == Way::LookedUp) {
                                    auto got = bt.search_for_insert(*t, s, k, f);
                                    if (!got) return Status(got.error());
                                    const auto it = put.find(k);
                                    EXPECT_EQ(*got, it == put.end() ? std::optional<Payload>()
                                                                    : std::optional(it->second))
                                        << k;
                                    put[k] = p;
                                }
                                Status st = way == Way::Finger || way == Way::LookedUp
                                                ? bt.insert_from(*t, s, k, p, f)
                                                : bt.insert(*t, s, k, p);
                                if (!st) return st;
                                if (way == Way::Finger) model[k] = p;
                            }
                            return Status{};
                        }));
                    if (way != Way::Descent) {
                        EXPECT_EQ(tree.check(), model);
                    }
                    shapes.push_back(tree.shape());
                    ASSERT_OK(t->cancel());
                }
                EXPECT_EQ(shapes[1], shapes[0]);
                EXPECT_EQ(shapes[3], shapes[2]);
                EXPECT_EQ(shapes[4], shapes[0]);
            }
        }
    };
    each_form.template operator()<TrieKeys>();
    each_form.template operator()<FstKeys>();
}

// A write that changes a cached leaf takes it over from the cache only when nothing else holds
// it. A leaf a reader holds is copied and stays as that reader found it; one that nothing holds
// is taken, and a reader of the same generation then loads it again as it was stored, never
// meeting the write's change. Either way the write leaves the tree it would. In both caches.
TEST_F(BTreeTest, AWriteTakesACachedLeafOverOnlyWhenNothingElseHoldsIt) {
    for (uint32_t cache : {0u, 64u}) {
        SCOPED_TRACE(cache == 0 ? "unbounded cache" : "bounded cache");
        auto t = tx();
        IndexStores own;
        Tree<TrieKeys> tree(*t, own, 3, cache);
        std::map<std::string, Payload> model;
        for (int i = 0; i < 12; ++i) {
            const std::string k = fmt::format("k{:02}", i);
            ASSERT_OK(tree.insert(k, i));
            model[k] = i;
        }
        const auto leaf_of = [&](TreeHandle<TrieKeys>& h, std::string_view k) {
            typename BTree<TrieKeys>::Finger f;
            EXPECT_TRUE(h.tree.search_from(*t, h.store, k, f).has_value());
            return f.leaf;
        };
        const auto entries = [](const SharedNode<BTreeNode<TrieKeys>>& n) {
            return n->node.keys.entries();
        };
        for (bool held : {true, false}) {
            SCOPED_TRACE(held ? "held by a reader" : "held by nothing else");
            auto r = tree.reader();
            // A key held in a leaf (not above the leaves): the new key lands beside it.
            std::string near = "k05";
            SharedNode<BTreeNode<TrieKeys>> leaf = leaf_of(r, near);
            if (!leaf) leaf = leaf_of(r, near = "k04");
            ASSERT_TRUE(leaf);
            const auto before = entries(leaf);
            const NodeId id = leaf->id;
            const BTreeNode<TrieKeys>* at = &leaf->node;
            if (!held) leaf.reset();
            const std::string k = near + (held ? "a" : "b");
            ASSERT_OK(
                tree.write([&](BTree<TrieKeys>& bt, TreeStore<BTreeNode<TrieKeys>>& s) -> Status {
                    typename BTree<TrieKeys>::InsertFinger f;
                    const std::vector<KeyEntry> run = {{k, 99}};
                    QVR_CHECK(bt.insert_sorted(*t, s, run, f));
                    // The generation the write started from, as its readers see it meanwhile.
                    auto again = tree.reader();
                    SharedNode<BTreeNode<TrieKeys>> seen = again.store.get_node(*t, id).value();
                    EXPECT_EQ(entries(seen), before);
                    // A held leaf is the one the reader has; a taken one is loaded again,
                    // and its new node may land where the old one was freed, so only the
                    // held case can be told by its address.
                    if (held) {
                        EXPECT_EQ(&seen->node, at);
                    }
                    return Status{};
                }));
            if (held) {
                EXPECT_EQ(entries(leaf), before);
            }
            model[k] = 99;
            EXPECT_EQ(tree.check(), model);
        }
        ASSERT_OK(t->cancel());
    }
}

TEST_F(BTreeTest, NodesReachTheStoreAndAreRemovedWithTheirKeys) {
    auto t = tx();
    Tree<TrieKeys> tree(*t, stores, 2);
    for (int i = 0; i < 20; ++i)
        ASSERT_OK(tree.insert(std::string(1, static_cast<char>('a' + i)), i));
    EXPECT_GT(t->count(KeyRange{std::string(8, '\0'), std::string(8, '\xff')}).value(), 1u);
    for (int i = 0; i < 20; ++i) ASSERT_OK(tree.remove(std::string(1, static_cast<char>('a' + i))));
    EXPECT_EQ(t->count(KeyRange{std::string(8, '\0'), std::string(8, '\xff')}).value(), 0u);
}

TEST_F(BTreeTest, RootSplitTakesTheNextIdsInOrder) {
    auto t = tx();
    Tree<TrieKeys> tree(*t, stores, 2);
    for (char c : std::string("1234"))
        ASSERT_OK(tree.insert(std::string(1, c), static_cast<Payload>(c)));
    // The old root (0) keeps the left half, the new root is 1, the right half 2.
    EXPECT_EQ(tree.state().root, 1u);
    EXPECT_EQ(tree.state().next_node_id, 3u);
    auto h = tree.reader();
    auto root = h.store.get_node(*t, 1).value();
    EXPECT_EQ(root->node.children, (std::vector<NodeId>{0, 2}));
    EXPECT_EQ(root->node.keys.get_key(0), "2");
    EXPECT_EQ(h.store.get_node(*t, 2).value()->node.keys.len(), 2u);
}

TEST_F(BTreeTest, StatisticsCountEveryNode) {
    auto t = tx();
    Tree<TrieKeys> tree(*t, stores, 2);
    auto empty = tree.reader();
    auto s0 = empty.tree.statistics(*t, empty.store).value();
    EXPECT_EQ(s0.nodes_count + s0.keys_count + s0.max_depth + s0.total_size, 0u);
    for (int i = 0; i < 10; ++i) ASSERT_OK(tree.insert(std::to_string(i), i));
    auto h = tree.reader();
    auto s = h.tree.statistics(*t, h.store).value();
    EXPECT_EQ(s.keys_count, 10u);
    EXPECT_EQ(s.max_depth, 3u);
    EXPECT_GT(s.total_size, 0u);
}

TEST(BState, StoredForms) {
    revision::Buffer b;
    BState::make(100).value().write(b);
    EXPECT_EQ(b, (revision::Buffer{2, 100, 0, 0, 0}));
    BState s = BState::make(2).value();
    s.root = 300;
    b.clear();
    s.write(b);
    EXPECT_EQ(b, (revision::Buffer{2, 2, 1, 0xFB, 0x2C, 0x01, 0, 0}));
    // Revision 1, with and without the trailing `updated` byte, reads with generation 0.
    for (revision::Buffer old :
         {revision::Buffer{1, 4, 1, 7, 9}, revision::Buffer{1, 4, 1, 7, 9, 1}}) {
        auto r = BState::try_from_val(old);
        ASSERT_OK(r);
        EXPECT_EQ(r->minimum_degree, 4u);
        EXPECT_EQ(r->root, 7u);
        EXPECT_EQ(r->next_node_id, 9u);
        EXPECT_EQ(r->generation, 0u);
    }
    EXPECT_ERR(BState::try_from_val(revision::Buffer{3, 4, 0, 0}), Revision);
    EXPECT_FALSE(BState::make(1).has_value());
}

TEST(BTreeNodeForm, KindBytes) {
    using Node = BTreeNode<TrieKeys>;
    auto leaf = Node::leaf(TrieKeys{}).try_into_val().value();
    EXPECT_EQ(leaf[0], 2);
    auto back = Node::try_from_val(leaf);
    ASSERT_OK(back);
    EXPECT_FALSE(back->internal);
    leaf[0] = 3;
    auto bad = Node::try_from_val(leaf);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "Index is corrupted: BTreeNode::try_from_val");
    EXPECT_ERR(Node::try_from_val(std::vector<uint8_t>{}), BinarySerialiser);
    EXPECT_ERR(Node::try_from_val(std::vector<uint8_t>{1, 5}), BinarySerialiser);
}

}  // namespace
