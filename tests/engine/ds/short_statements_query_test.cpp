// ALTER TABLE, LIVE and KILL, SHOW CHANGES and SLEEP through the datastore.
#include "engine/key/database/ts.hpp"
#include "engine/key/node/head.hpp"
#include "tests/engine/ds/catalogue_test_util.hpp"

namespace catalogue_test {
namespace {

sql::DefineTableStatement table(ds::Datastore& ds, const char* name) {
    auto tx = ds.transaction(false, ds::LockKind::Optimistic).value();
    auto def = *tx->get_tb("n", "d", name).value();
    EXPECT_TRUE(tx->cancel().has_value());
    return def;
}

TEST_F(CatalogueTest, AlterChangesOnlyTheNamedSettings) {
    define(
        "DEFINE TABLE t DROP COMMENT 'c' PERMISSIONS FOR select FULL; DEFINE TABLE v AS "
        "SELECT * FROM t");
    const auto before = table(ds, "t");
    EXPECT_EQ(
        run("ALTER TABLE nope COMMENT 'x'; ALTER TABLE IF EXISTS nope COMMENT 'x'; ALTER "
            "TABLE t SCHEMAFULL; ALTER TABLE t PERMISSIONS NONE"),
        (std::vector<std::string>{"The table 'nope' does not exist", "NONE", "NONE", "NONE"}));
    const auto after = table(ds, "t");
    EXPECT_TRUE(after.full);
    EXPECT_TRUE(after.drop);
    EXPECT_EQ(after.comment, std::optional<std::string>("c"));
    EXPECT_TRUE(std::holds_alternative<sql::Permission::None>(after.permissions.select.v));
    EXPECT_EQ(after.cache_fields_ts, before.cache_fields_ts);
    EXPECT_EQ(after.cache_tables_ts, before.cache_tables_ts);
    EXPECT_EQ(last("ALTER TABLE t COMMENT NONE"), "NONE");
    EXPECT_FALSE(table(ds, "t").comment.has_value());
    EXPECT_EQ(last("ALTER TABLE t TYPE RELATION IN a OUT b"), "NONE");
    EXPECT_EQ(names(values("INFO FOR TABLE t").back(), "fields"), "in,out");
    EXPECT_EQ(last("ALTER TABLE x COMMENT 'x'", "n", nullptr), "Specify a database to use");
}

// A change feed's timestamp entries go when the last feed of the database does, so the
// upkeep's entries do not pile up for a database that keeps no feed.
TEST_F(CatalogueTest, ChangeFeedTimestampsGoWithTheLastFeed) {
    define("DEFINE TABLE a CHANGEFEED 1h; DEFINE TABLE b CHANGEFEED 1h; DEFINE DATABASE d");
    const auto stamp = [&](uint64_t at) {
        auto tx = ds.transaction(true, ds::LockKind::Optimistic).value();
        ASSERT_TRUE(tx->set(key::database::Ts("n", "d", at), std::string(10, '\0')));
        ASSERT_TRUE(tx->commit().has_value());
    };
    const std::string ts = key_text(key::database::Ts("n", "d", 0)).substr(0, 11);
    stamp(5);
    EXPECT_EQ(last("ALTER TABLE a CHANGEFEED NONE"), "NONE");
    EXPECT_EQ(keys_under(ts).size(), 1u);  // b still keeps a feed
    EXPECT_EQ(last("REMOVE TABLE b"), "NONE");
    EXPECT_TRUE(keys_under(ts).empty());
    stamp(6);
    define("DEFINE TABLE c CHANGEFEED 1h");
    EXPECT_EQ(last("ALTER TABLE c CHANGEFEED NONE"), "NONE");
    EXPECT_TRUE(keys_under(ts).empty());
}

TEST_F(CatalogueTest, ShowChangesReadsTheFeedSinceAVersionstamp) {
    define("DEFINE TABLE a CHANGEFEED 1h; DEFINE TABLE b CHANGEFEED 1h");
    run("CREATE a:1; CREATE b:1; UPDATE a:1 SET x = 1");
    EXPECT_EQ(last("SHOW CHANGES FOR TABLE a SINCE 0"),
              "[{ changes: [{ update: { id: a:1 } }], versionstamp: 65536 }, { changes: [{ "
              "update: { id: a:1, x: 1 } }], versionstamp: 196608 }]");
    EXPECT_EQ(last("SHOW CHANGES FOR TABLE a SINCE 3"),
              "[{ changes: [{ update: { id: a:1, x: 1 } }], versionstamp: 196608 }]");
    EXPECT_EQ(last("SHOW CHANGES FOR TABLE a SINCE 0 LIMIT 2"),
              "[{ changes: [{ update: { id: a:1 } }], versionstamp: 65536 }]");
    EXPECT_EQ(last("SHOW CHANGES FOR TABLE a SINCE d'2000-01-01T00:00:00Z'"),
              "Internal database error: no versionstamp associated to this timestamp exists yet");
    EXPECT_EQ(last("SHOW CHANGES FOR TABLE a SINCE 0", "n", nullptr), "Specify a database to use");
}

TEST_F(CatalogueTest, SleepEndsAtTheQueryDeadline) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(last("SLEEP 10ms"), "NONE");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10));
    // The datastore's query timeout caps the pause.
    ds.with_query_timeout(sql::Duration::from_millis(50));
    const auto capped = std::chrono::steady_clock::now();
    run("SLEEP 1h");
    EXPECT_LT(std::chrono::steady_clock::now() - capped, std::chrono::minutes(1));
}

TEST_F(CatalogueTest, AnalyzeAnswersForIndexesWithoutTrees) {
    define("DEFINE TABLE t; DEFINE INDEX i ON t FIELDS a UNIQUE");
    EXPECT_EQ(run("ANALYZE INDEX i ON t; ANALYZE INDEX nope ON t"),
              (std::vector<std::string>{
                  "Feature not yet implemented: Statistics on unique and non-unique indexes.",
                  "The index 'nope' does not exist"}));
}

class LiveQueries : public CatalogueTest {
  protected:
    void SetUp() override { ds.with_notifications(); }
    std::vector<std::string> live_run(const std::string& text, bool rt = true) {
        iam::Session session;
        session.ns = "n";
        session.db = "d";
        session.rt = rt;
        auto r = ds.execute(text, session, {});
        if (!r) return {"call failed: " + r.error().message()};
        std::vector<std::string> out;
        for (const auto& resp : *r)
            out.push_back(resp.result ? resp.result->to_string() : resp.result.error().message());
        return out;
    }
};

TEST_F(LiveQueries, LiveHearsEveryChangeUntilKilled) {
    const auto out = live_run("LIVE SELECT * FROM person");
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].rfind("u'", 0), 0u) << out[0];
    const std::string id = out[0];
    EXPECT_NE(names(values("INFO FOR TABLE person").back(), "lives"), "");
    live_run("CREATE person:1 SET a = 1; UPDATE person:1 SET a = 2; DELETE person:1");
    std::vector<std::string> heard;
    for (const auto& n : ds.notifications()->drain())
        heard.push_back(std::to_string(static_cast<int>(n.action)) + " " + n.result.to_string());
    EXPECT_EQ(heard,
              (std::vector<std::string>{"0 { a: 1, id: person:1 }", "1 { a: 2, id: person:1 }",
                                        "2 { a: 2, id: person:1 }"}));
    EXPECT_EQ(live_run("KILL " + id + "; KILL " + id),
              (std::vector<std::string>{"NONE", "Can not execute KILL statement using id: " + id}));
    live_run("CREATE person:2");
    EXPECT_TRUE(ds.notifications()->drain().empty());
    EXPECT_EQ(names(values("INFO FOR TABLE person").back(), "lives"), "");
}

TEST_F(LiveQueries, RefusalsWriteNothing) {
    EXPECT_EQ(live_run("LIVE SELECT * FROM person", false),
              (std::vector<std::string>{"Unable to perform the realtime query"}));
    EXPECT_EQ(live_run("KILL u'00000000-0000-0000-0000-000000000000'", false),
              (std::vector<std::string>{"Unable to perform the realtime query"}));
    EXPECT_EQ(
        live_run("LET $t = 'person'; LIVE SELECT * FROM $t; LET $n = 1; KILL $n"),
        (std::vector<std::string>{"NONE", "Can not execute LIVE statement using value: 'person'",
                                  "NONE", "Can not execute KILL statement using id: $n"}));
    EXPECT_EQ(names(values("INFO FOR TABLE person").back(), "lives"), "");
}

}  // namespace
}  // namespace catalogue_test
