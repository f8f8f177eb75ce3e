// The change-feed mutations a transaction collects are written at its commit, one entry per
// table under its database's next versionstamp, and follow its savepoints.
#include <gtest/gtest.h>

#include "engine/cf/mutations.hpp"
#include "engine/key/change/cf.hpp"
#include "engine/key/database/vs.hpp"
#include "tx_test_util.hpp"

namespace tx_test {
namespace {

using engine::sql::Value;

engine::sql::Thing rid(const char* tb, int64_t n) {
    return engine::sql::Thing{tb, engine::sql::Id::number(n)};
}

std::string cf_key(const char* db, uint8_t counter, const char* tb) {
    engine::key::Versionstamp vs{};
    vs[7] = counter;
    return bytes(engine::key::change::Cf("n", db, vs, tb).encode().value());
}

std::string counter(uint8_t n) {
    std::string s(10, '\0');
    s[7] = static_cast<char>(n);
    return s;
}

class ChangeFeedCommit : public TxTest {
  protected:
    void record(Transaction& t, const char* db, const char* tb, int64_t id) {
        t.lock()->changes().record_change("n", db, tb, rid(tb, id), Value(), Value(1), false);
    }
    // The tables and record ids of the entry under `key`, as the commit stored it.
    std::string entry(const std::string& key) {
        auto v = committed(key);
        if (!v) return "absent";
        auto m = engine::cf::deserialize(
            std::span(reinterpret_cast<const uint8_t*>(v->data()), v->size()));
        if (!m) return m.error().message();
        std::string out = m->tb + ":";
        for (const auto& x : m->mutations)
            out +=
                " " + Value(std::get<engine::cf::TableMutation::Store>(x.v).id.clone()).to_string();
        return out;
    }
};

TEST_F(ChangeFeedCommit, EachTableTakesTheNextStampOfItsDatabase) {
    auto t = tx();
    record(*t, "d", "b", 1);
    record(*t, "d", "a", 1);
    record(*t, "d", "a", 2);
    record(*t, "e", "a", 1);
    ASSERT_OK(t->commit());
    EXPECT_EQ(entry(cf_key("d", 1, "a")), "a: a:1 a:2");
    EXPECT_EQ(entry(cf_key("d", 2, "b")), "b: b:1");
    EXPECT_EQ(entry(cf_key("e", 1, "a")), "a: a:1");
    EXPECT_EQ(committed(bytes(engine::key::database::Vs("n", "d").encode().value())), counter(2));

    // The next transaction goes on from the stored counter.
    auto next = tx();
    record(*next, "d", "a", 3);
    ASSERT_OK(next->commit());
    EXPECT_EQ(entry(cf_key("d", 3, "a")), "a: a:3");
}

TEST_F(ChangeFeedCommit, AnEntryThatCannotBeWrittenFailsTheCommitAndKeepsNothing) {
    const std::string vs_key = bytes(engine::key::database::Vs("n", "d").encode().value());
    load({{vs_key, "short"}});
    auto t = tx();
    ASSERT_OK(t->set(std::string("other"), std::string("x")));
    record(*t, "d", "a", 1);
    EXPECT_ERR(t->commit(), CorruptedVersionstampInKey);
    EXPECT_EQ(committed("other"), std::nullopt);
    EXPECT_EQ(committed(vs_key), "short");
}

TEST_F(ChangeFeedCommit, RolledBackSavepointsTakeTheirMutationsWithThem) {
    auto t = tx();
    record(*t, "d", "a", 1);
    ASSERT_OK(t->lock()->set_savepoint());
    record(*t, "d", "a", 2);
    record(*t, "d", "b", 1);
    ASSERT_OK(t->lock()->rollback_to_savepoint());
    ASSERT_OK(t->lock()->set_savepoint());
    record(*t, "d", "a", 3);
    ASSERT_OK(t->lock()->release_savepoint());
    ASSERT_OK(t->commit());
    EXPECT_EQ(entry(cf_key("d", 1, "a")), "a: a:1 a:3");
    EXPECT_EQ(entry(cf_key("d", 2, "b")), "absent");
}

TEST_F(ChangeFeedCommit, CancelWritesNothing) {
    auto t = tx();
    record(*t, "d", "a", 1);
    ASSERT_OK(t->cancel());
    EXPECT_EQ(entry(cf_key("d", 1, "a")), "absent");
}

}  // namespace
}  // namespace tx_test
