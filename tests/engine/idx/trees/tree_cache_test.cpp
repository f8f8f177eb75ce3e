// The node LRU's order of entries, and the generations of the node caches.

#include "engine/idx/trees/store/tree_cache.hpp"
#include "../../kvs/tx_test_util.hpp"
#include "engine/idx/trees/store/index_stores.hpp"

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
    auto copy = lru.copy_filtered([](NodeId id) { return id != 2; });
    EXPECT_EQ(copy->shard_order(0), ids({4}));
    EXPECT_EQ(copy->get(4), 40);
    EXPECT_EQ(lru.get(2), 20);
}

struct N {
    int v;
    static engine::Result<N> try_from_val(std::span<const uint8_t>) { return N{0}; }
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
    auto t = tx();
    engine::kvs::Transaction* no_tx = t.get();
    TreeCache<N> c(5, "k", TreeNodeKind::debug(), 10);
    for (NodeId i = 1; i <= 3; ++i)
        c.set_node(std::make_shared<const StoredNode<N>>(StoredNode<N>{N{int(i)}, i, {}, 0}));
    auto next = c.next_generation({2}, {{3, {}}});
    EXPECT_EQ(next->generation(), 6u);
    next->set_node(std::make_shared<const StoredNode<N>>(StoredNode<N>{N{22}, 2, {}, 0}));
    next->remove_node(3);
    // Node 1 is shared; node 2 is the new one; generation 5 still holds the old nodes.
    EXPECT_EQ(next->get_node(*no_tx, 2).value()->node.v, 22);
    EXPECT_EQ(next->get_node(*no_tx, 1).value(), c.get_node(*no_tx, 1).value());
    EXPECT_EQ(c.get_node(*no_tx, 2).value()->node.v, 2);
    EXPECT_EQ(c.get_node(*no_tx, 3).value()->node.v, 3);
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
