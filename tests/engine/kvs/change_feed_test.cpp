// The change-feed mutations a transaction collects are written at its commit, one entry per
// table under its database's next versionstamp, and follow its savepoints.
#include <gtest/gtest.h>

#include "engine/cf/mutations.hpp"
#include "engine/key/change/cf.hpp"
#include "engine/key/database/ts.hpp"
#include "engine/key/database/vs.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "tx_test_util.hpp"

namespace tx_test {
namespace {

using engine::sql::Value;

engine::sql::Thing rid(const char* tb, int64_t n) {
    return engine::sql::Thing{tb, engine::sql::Id::number(n)};
}

// Setting byte 7 alone is enough for the small counters used here; the other bytes of the stamp
// stay zero. The stamp is part of the key, so a test finds an entry only by naming the exact
// counter its commit drew.
std::string cf_key(const char* db, uint8_t counter, const char* tb) {
    engine::key::Versionstamp vs{};
    vs[7] = counter;
    return bytes(engine::key::change::Cf("n", db, vs, tb).encode().value());
}

// The same stamp as cf_key builds, but as the raw ten bytes in which it is stored as a value. Both
// helpers must put the count in the same byte, or keys and stored counters would no longer agree.
std::string counter(uint8_t n) {
    std::string s(10, '\0');
    s[7] = static_cast<char>(n);
    return s;
}

class ChangeFeedCommit : public TxTest {
  protected:
    // The assertion returns from this helper only, so after a failed record the calling test still
    // runs on. The lock is a temporary that ends with the statement, which leaves the transaction
    // free for the commit that follows.
    void record(Transaction& t, const char* db, const char* tb, int64_t id) {
        sql::Watch unbounded;
        ASSERT_TRUE(t.lock()->changes().record_change("n", db, tb, rid(tb, id), Value(), Value(1),
                                                      false, unbounded));
    }
    // The tables and record ids of the entry under `key`, as the commit stored it.
    std::string entry(const std::string& key) {
        // A missing key and an undecodable value come back as text too, so one string comparison
        // in a test also shows why an entry is not as expected.
        auto v = committed(key);
        if (!v) return "absent";
        auto m = engine::cf::deserialize(
            std::span(reinterpret_cast<const uint8_t*>(v->data()), v->size()));
        if (!m) return m.error().message();
        std::string out = m->tb + ":";
        // Gives, for example, "a: a:1 a:2": the table, then each record id in stored order.
        // std::get throws on any mutation other than a Store, so this helper suits only entries
        // made by record().
        for (const auto& x : m->mutations)
            out +=
                " " + Value(std::get<engine::cf::TableMutation::Store>(x.v).id.clone()).to_string();
        return out;
    }
};

TEST_F(ChangeFeedCommit, EachTableTakesTheNextStampOfItsDatabase) {
    auto t = tx();
    // Table b is recorded first, yet a gets stamp 1 and b stamp 2: the stamps follow the table
    // names, not the order of recording. Database e counts from 1 on its own.
    record(*t, "d", "b", 1);
    record(*t, "d", "a", 1);
    record(*t, "d", "a", 2);
    record(*t, "e", "a", 1);
    ASSERT_OK(t->commit());
    EXPECT_EQ(entry(cf_key("d", 1, "a")), "a: a:1 a:2");
    EXPECT_EQ(entry(cf_key("d", 2, "b")), "b: b:1");
    EXPECT_EQ(entry(cf_key("e", 1, "a")), "a: a:1");
    // The stored counter is the last stamp given out, not the next free one: two tables of d
    // changed, so it holds 2.
    EXPECT_EQ(committed(bytes(engine::key::database::Vs("n", "d").encode().value())), counter(2));

    // The next transaction goes on from the stored counter.
    auto next = tx();
    record(*next, "d", "a", 3);
    ASSERT_OK(next->commit());
    EXPECT_EQ(entry(cf_key("d", 3, "a")), "a: a:3");
}

TEST_F(ChangeFeedCommit, AnEntryThatCannotBeWrittenFailsTheCommitAndKeepsNothing) {
    const std::string vs_key = bytes(engine::key::database::Vs("n", "d").encode().value());
    // Five bytes cannot be read as a ten-byte stamp, so the commit fails when it needs the next
    // one. The write to "other" is valid by itself and shows that the whole transaction is
    // dropped.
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
    // a:1 precedes the savepoint and survives the rollback, while a:2 and b:1 go with it. a:3 is
    // kept because its savepoint is released, not rolled back. Table b is left with no mutation,
    // so it gets no entry under stamp 2.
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
    // Stamp 1 is the one a commit would have used in this empty database.
    EXPECT_EQ(entry(cf_key("d", 1, "a")), "absent");
}

// The upkeep's stamps come from the same counter as the feed's entries, so an entry committed
// after a recorded stamp always sorts after it.
TEST_F(ChangeFeedCommit, UpkeepStampsAndFeedEntriesShareTheCounter) {
    auto t = tx();
    record(*t, "d", "a", 1);
    ASSERT_OK(t->commit());
    auto upkeep = tx();
    auto vs = upkeep->lock()->next_versionstamp("n", "d");
    ASSERT_TRUE(vs.has_value()) << vs.error().message();
    EXPECT_EQ(std::string(vs->begin(), vs->end()), counter(2));
    // The commit stores counter 2, though this transaction recorded no change; the later one
    // therefore goes on with 3.
    ASSERT_OK(upkeep->commit());
    auto later = tx();
    record(*later, "d", "a", 2);
    ASSERT_OK(later->commit());
    EXPECT_EQ(entry(cf_key("d", 3, "a")), "a: a:2");
}

TEST_F(ChangeFeedCommit, StampForATimeIsTheLatestRecordedAtOrBeforeIt) {
    const auto ts_key = [](uint64_t ts) {
        return bytes(engine::key::database::Ts("n", "d", ts).encode().value());
    };
    // The entry at the largest possible time checks the upper bound of the search: an exclusive
    // end computed as time + 1 would wrap to 0 and miss it.
    load({{ts_key(10), counter(1)}, {ts_key(20), counter(2)}, {ts_key(UINT64_MAX), counter(3)}});
    // A time in another database is no answer for this one.
    load({{bytes(engine::key::database::Ts("n", "e", 5).encode().value()), counter(9)}});
    struct Case {
        uint64_t at;
        std::optional<std::string> stamp;
    };
    // Both sides of a recorded time are tried: 19 still gives the stamp of 10, while 20 and 21
    // give that of 20. 5 precedes every recorded time and so has no stamp.
    const Case cases[] = {
        {5, std::nullopt}, {10, counter(1)}, {19, counter(1)},
        {20, counter(2)},  {21, counter(2)}, {UINT64_MAX, counter(3)},
    };
    auto t = tx(false);
    for (const Case& c : cases) {
        auto got = t->lock()->versionstamp_for_time(c.at, "n", "d");
        // The outer result tells whether the lookup worked, the inner optional whether a stamp was
        // found. For time 5 the call succeeds with an empty optional.
        ASSERT_TRUE(got.has_value()) << c.at << ": " << got.error().message();
        std::optional<std::string> shown;
        if (*got) shown = std::string((*got)->begin(), (*got)->end());
        EXPECT_EQ(shown, c.stamp) << c.at;
    }
    ASSERT_OK(t->cancel());

    // Time 30 selects exactly this entry, so its malformed value is reported and the good one at
    // 20 is not used instead.
    load({{ts_key(30), "short"}});
    auto bad = tx(false);
    EXPECT_ERR(bad->lock()->versionstamp_for_time(30, "n", "d"), CorruptedVersionstampInKey);
    ASSERT_OK(bad->cancel());
}

}  // namespace
}  // namespace tx_test
