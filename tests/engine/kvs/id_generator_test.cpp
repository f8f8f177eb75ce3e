// Namespace, database and table ids drawn through the transaction's id generators on a real
// store: the stored state, the per-transaction cache, commit, cancel, reopen and the end of
// the 32-bit range.

#include "engine/key/database/ti.hpp"
#include "engine/key/namespace/di.hpp"
#include "engine/key/root/ni.hpp"
#include "tx_test_util.hpp"

namespace tx_test {
namespace {

// One zero byte, then the next id to hand out in four bytes, lowest first: 500 is 0x1F4 and
// becomes 00 F4 01 00 00.
std::string state(uint32_t next) {
    std::string s(1, '\x00');
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((next >> (8 * i)) & 0xFF));
    return s;
}

const std::string kNi = bytes(engine::key::root::Ni().encode().value());

class IdGenerators : public TxTest {
  protected:
    // Draws `n` namespace ids in one committed transaction.
    std::vector<uint32_t> draw_ns(int n) {
        // EXPECT is used because ASSERT cannot return from a function with a result. A failed draw
        // leaves the vector short, so the caller's comparison fails as well.
        auto t = tx();
        std::vector<uint32_t> ids;
        for (int i = 0; i < n; ++i) {
            auto id = t->lock()->get_next_ns_id();
            EXPECT_TRUE(id.has_value()) << describe(id);
            if (id) ids.push_back(*id);
        }
        EXPECT_OK(t->commit());
        return ids;
    }
};

TEST_F(IdGenerators, IdsContinueAcrossTransactionsAndReopen) {
    EXPECT_EQ(draw_ns(3), (std::vector<uint32_t>{0, 1, 2}));
    // The state names the next id, not the last one drawn: after 0, 1 and 2 it is 3. Reopening the
    // store below shows that the sequence continues from this stored value.
    EXPECT_EQ(committed(kNi), state(3));
    EXPECT_EQ(draw_ns(1), (std::vector<uint32_t>{3}));
    close();
    open();
    EXPECT_EQ(draw_ns(2), (std::vector<uint32_t>{4, 5}));
}

TEST_F(IdGenerators, CancelledAllocationsAreHandedOutAgain) {
    {
        // Ids 0 and 1 are final only once committed. The cancel discards the state written with
        // them, so the key stays absent and the next transaction starts at 0 again.
        auto t = tx();
        EXPECT_EQ(t->lock()->get_next_ns_id().value(), 0u);
        EXPECT_EQ(t->lock()->get_next_ns_id().value(), 1u);
        ASSERT_OK(t->cancel());
    }
    EXPECT_EQ(committed(kNi), std::nullopt);
    EXPECT_EQ(draw_ns(1), (std::vector<uint32_t>{0}));
}

TEST_F(IdGenerators, EachScopeHasItsOwnSequence) {
    auto t = tx();
    auto g = t->lock();
    EXPECT_EQ(g->get_next_db_id(0).value(), 0u);
    EXPECT_EQ(g->get_next_db_id(1).value(), 0u);
    EXPECT_EQ(g->get_next_db_id(0).value(), 1u);
    // Table sequences belong to the ordered pair of ids: (0, 1) and (1, 0) are different scopes
    // and both start at 0.
    EXPECT_EQ(g->get_next_tb_id(0, 1).value(), 0u);
    EXPECT_EQ(g->get_next_tb_id(1, 0).value(), 0u);
    EXPECT_EQ(g->get_next_tb_id(0, 1).value(), 1u);
    EXPECT_EQ(g->get_next_ns_id().value(), 0u);
    // Nothing is committed yet: each draw writes the new state into the transaction at once, where
    // its own reads see it.
    EXPECT_EQ(g->get(engine::key::namespace_::Di(0)).value(), state(2));
    EXPECT_EQ(g->get(engine::key::database::Ti(0, 1)).value(), state(2));
    EXPECT_EQ(g->get(engine::key::database::Ti(1, 0)).value(), state(1));
}

TEST_F(IdGenerators, TheTransactionCacheSparesTheSecondRead) {
    load({{kNi, state(10)}});
    auto t = tx();
    auto g = t->lock();
    // This draw reads state 10 from the store and leaves the cached generator at 11. The next draw
    // returns 11 and writes state 12 over the 500 put there in between.
    EXPECT_EQ(g->get_next_ns_id().value(), 10u);
    // A value written under the key behind the generator's back is not read again: the
    // cached generator goes on.
    ASSERT_OK(g->replace(kNi, state(500)));
    EXPECT_EQ(g->load_id_generator(kNi).value().next(), 11u);
    EXPECT_EQ(g->get_next_ns_id().value(), 11u);
    EXPECT_EQ(g->get(kNi).value(), state(12));
    // Loading alone changes nothing.
    EXPECT_EQ(g->load_id_generator(kNi).value().next(), 12u);
    EXPECT_EQ(g->get(kNi).value(), state(12));
}

TEST_F(IdGenerators, TheLastIdIsNeverHandedOutTwice) {
    // UINT32_MAX marks the end and is never an id itself: drawing UINT32_MAX - 1 moves the state
    // there, and later draws fail without changing it.
    load({{kNi, state(UINT32_MAX - 1)}});
    EXPECT_EQ(draw_ns(1), (std::vector<uint32_t>{UINT32_MAX - 1}));
    // Committing after the failed draw and reopening the store must not wrap the sequence to 0;
    // the second round repeats the draw on the reopened store.
    for (int round = 0; round < 2; ++round) {
        {
            auto t = tx();
            EXPECT_ERR(t->lock()->get_next_ns_id(), IdsExhausted);
            ASSERT_OK(t->commit());
        }
        close();
        open();
    }
    EXPECT_EQ(committed(kNi), state(UINT32_MAX));
}

TEST_F(IdGenerators, FailuresOfTheStateAreReturned) {
    // The state has its first byte but lacks the four bytes of the id, so decoding it fails.
    load({{kNi, std::string(1, '\x00')}});
    auto t = tx();
    EXPECT_ERR(t->lock()->get_next_ns_id(), BinarySerialiser);
    ASSERT_OK(t->cancel());

    // A draw has to write the new state, which a read-only transaction refuses. After the cancel
    // the same call reports TxFinished: being finished takes precedence over being read-only.
    auto ro = tx(false);
    EXPECT_ERR(ro->lock()->get_next_db_id(3), TxReadonly);
    ASSERT_OK(ro->cancel());
    EXPECT_ERR(ro->lock()->get_next_db_id(3), TxFinished);
}

class TreeCaches : public TxTest {};

TEST_F(TreeCaches, EveryTransactionHasThreeEmptyMapsOfItsOwn) {
    // An empty subclass is enough, as the test only looks at whether an entry is present.
    struct Nodes : engine::kvs::TreeCache {};
    auto a = tx();
    auto b = tx();
    EXPECT_NE(a->tree_cache_map(0), a->tree_cache_map(1));
    // The same name in the same map of b stays missing, so a tree cached by one transaction is not
    // seen by another.
    a->tree_cache_map(2)->insert("ix", std::make_shared<Nodes>());
    EXPECT_NE(a->tree_cache_map(2)->get("ix"), nullptr);
    EXPECT_EQ(b->tree_cache_map(2)->get("ix"), nullptr);
    EXPECT_EQ(b->tree_cache_map(2)->size(), 0u);
}

}  // namespace
}  // namespace tx_test
