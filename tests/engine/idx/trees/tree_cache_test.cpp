// The node LRU's order of entries, and the generations of the node caches.

#include <algorithm>

#include "../../kvs/tx_test_util.hpp"
#include "engine/idx/trees/store/index_stores.hpp"
#include "engine/idx/trees/store/tree_cache.hpp"

namespace {

using namespace engine::idx::trees;
using Lru = TreeNodeLru<int>;

std::vector<std::optional<NodeId>> ids(std::initializer_list<int> v) {
    std::vector<std::optional<NodeId>> out;
    for (int i : v) out.push_back(i < 0 ? std::nullopt : std::optional<NodeId>(i));
    return out;
}

TEST(TreeNodeLru, ShardCounts) {
    EXPECT_EQ(lru_shard_count(100, 8), 10u);
    EXPECT_EQ(lru_shard_count(3, 8), 3u);
    EXPECT_EQ(lru_shard_count(100, 1), 1u);
    EXPECT_EQ(lru_shard_count(100, 3), 4u);
    EXPECT_EQ(lru_shard_count(100, 32), 42u);
}

TEST(TreeNodeLru, PromotionEvictionAndHoles) {
    Lru lru(3, 1);
    lru.insert(1, 10);
    lru.insert(2, 20);
    lru.insert(3, 30);
    EXPECT_EQ(lru.shard_order(0), ids({2, 3, 1}));
    EXPECT_TRUE(lru.full());
    lru.insert(4, 40);  // evicts 1, the last
    EXPECT_EQ(lru.shard_order(0), ids({2, 4, 3}));
    EXPECT_EQ(lru.get(1), std::nullopt);
    EXPECT_EQ(lru.get(3), 30);
    EXPECT_EQ(lru.shard_order(0), ids({2, 3, 4}));
    lru.insert(3, 33);  // in place, nothing evicted
    EXPECT_EQ(lru.shard_order(0), ids({2, 3, 4}));
    lru.remove(3);
    EXPECT_EQ(lru.shard_order(0), ids({2, -1, 4}));
    EXPECT_FALSE(lru.full());
    EXPECT_EQ(lru.get(4), 40);  // the hole reaches the end and goes
    EXPECT_EQ(lru.shard_order(0), ids({2, 4}));
}

TEST(TreeNodeLru, AHandOverKeepsOrderAndCountsAndLeavesTheGiverEmpty) {
    Lru lru(4, 2);
    for (int i = 1; i <= 4; ++i) lru.insert(i, 10 * i);
    ASSERT_TRUE(lru.full());
    const auto order0 = lru.shard_order(0), order1 = lru.shard_order(1);
    auto next = lru.hand_over({3, 9});
    // The giver answers nothing and has room again; what it is given now stays its own.
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(lru.get(i), std::nullopt) << i;
    EXPECT_FALSE(lru.full());
    lru.insert(5, 50);
    EXPECT_EQ(next->get(5), std::nullopt);
    // The taker holds the rest in the giver's order, node 3 a hole, and has room for one.
    EXPECT_FALSE(next->full());
    auto without3 = order1;
    std::replace(without3.begin(), without3.end(), std::optional<NodeId>(3),
                 std::optional<NodeId>());
    EXPECT_EQ(next->shard_order(0), order0);
    EXPECT_EQ(next->shard_order(1), without3);
    next->insert(7, 70);
    EXPECT_TRUE(next->full());
    EXPECT_EQ(next->get(3), std::nullopt);
    for (int i : {1, 2, 4}) EXPECT_EQ(next->get(i), 10 * i) << i;
}

// A node whose stored form is its value's one byte.
struct N {
    int v;
    static engine::Result<N> try_from_val(std::span<const uint8_t> b) {
        return N{b.empty() ? 0 : int{b[0]}};
    }
};

TEST(TreeCaches, GenerationsAreRegisteredOnlyUpwards) {
    TreeCaches<N> caches;
    auto kind = TreeNodeKind::debug();
    auto g5 = caches.get_cache(5, kind, 10).value();
    EXPECT_EQ(caches.get_cache(5, kind, 10).value(), g5);
    auto g3 = caches.get_cache(3, kind, 10).value();
    EXPECT_NE(g3, g5);
    EXPECT_EQ(caches.get_cache(5, kind, 10).value(), g5);
    caches.new_cache(g3->next_generation({}, {}));  // generation 4 stays private
    EXPECT_EQ(caches.get_cache(5, kind, 10).value(), g5);
    auto g6 = caches.get_cache(6, kind, 0).value();
    EXPECT_FALSE(g6->bounded());
    EXPECT_EQ(caches.get_cache(6, kind, 10).value(), g6);
}

class TreeCacheTx : public tx_test::TxTest {};

TEST_F(TreeCacheTx, NextGenerationDropsWrittenNodes) {
    // Both cache forms: the bounded LRU and the unbounded map.
    for (uint64_t cache_size : {10u, 0u}) {
        SCOPED_TRACE(cache_size);
        auto t = tx();
        const auto kind = TreeNodeKind::debug();
        TreeCache<N> c(5, "k", kind, cache_size);
        for (NodeId i = 1; i <= 3; ++i) {
            ASSERT_OK(t->set(kind.node_key(i).value(), std::string(1, char(i))));
            c.set_node(std::make_shared<StoredNode<N>>(StoredNode<N>{N{int(i)}, i, {}, 0}));
        }
        auto one = c.get_node(*t, 1).value();
        auto next = c.next_generation({2}, {{3, {}}});
        EXPECT_EQ(next->generation(), 6u);
        next->set_node(std::make_shared<StoredNode<N>>(StoredNode<N>{N{22}, 2, {}, 0}));
        next->remove_node(3);
        // Node 1 goes across as it was; node 2 is the new one.
        EXPECT_EQ(next->get_node(*t, 2).value()->node.v, 22);
        EXPECT_EQ(next->get_node(*t, 1).value(), one);
        // Generation 5 gave its nodes up: it reads what its readers ask for again, and never
        // answers with a node of generation 6.
        ASSERT_OK(t->set(kind.node_key(1).value(), std::string(1, char(11))));
        EXPECT_EQ(c.get_node(*t, 1).value()->node.v, 11);
        EXPECT_EQ(c.get_node(*t, 2).value()->node.v, 2);
        EXPECT_EQ(c.get_node(*t, 3).value()->node.v, 3);
        EXPECT_EQ(next->get_node(*t, 1).value(), one);
        ASSERT_OK(t->cancel());
    }
}

TEST_F(TreeCacheTx, AGenerationIsSharedOnceItsTransactionCommits) {
    // A write's next generation is its transaction's until the commit; a cancel drops it, and
    // one committed after the caches were dropped (its index removed meanwhile) is not kept.
    struct Case {
        const char* name;
        bool commit;
        bool forget;
    };
    for (const Case& c : {Case{"committed", true, false}, Case{"cancelled", false, false},
                          Case{"forgotten before the commit", true, true}}) {
        SCOPED_TRACE(c.name);
        engine::idx::IndexStores stores;
        const auto kind = TreeNodeKind::debug();
        const std::string key = TreeCaches<N>::cache_key(kind).value();
        auto g1 = stores.caches<N>().get_cache(1, kind, 10).value();
        auto next = g1->next_generation({}, {});
        auto t = tx();
        stores.new_cache(*t, next);
        EXPECT_EQ(stores.caches<N>().registered(key), g1);
        if (c.forget) stores.forget_prefix(key);
        ASSERT_OK(c.commit ? t->commit() : t->cancel());
        const auto expected = c.forget ? nullptr : c.commit ? next : g1;
        EXPECT_EQ(stores.caches<N>().registered(key), expected);
    }
}

}  // namespace

namespace {

TEST(TreeCaches, ForgettingAPrefixDropsItsTrees) {
    TreeCaches<N> caches;
    engine::key::index::IndexKeyBase a("ns", "db", "tb", "a"), other("ns", "db", "other", "a");
    TreeNodeKind ka(TreeNodeKind::Kind::DocIds, a), ko(TreeNodeKind::Kind::DocIds, other);
    auto ca = caches.get_cache(3, ka, 10).value();
    auto co = caches.get_cache(3, ko, 10).value();
    std::string table_prefix = caches.cache_key(ka).value();
    table_prefix = table_prefix.substr(0, table_prefix.find('+'));
    caches.forget_prefix(table_prefix);
    // The same generation of a tree of the removed table is a new, empty cache now.
    EXPECT_NE(caches.get_cache(3, ka, 10).value(), ca);
    EXPECT_EQ(caches.get_cache(3, ko, 10).value(), co);
}

}  // namespace
