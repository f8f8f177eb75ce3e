// ALTER TABLE, LIVE and KILL, SHOW CHANGES and SLEEP through the datastore.
#include <chrono>
#include <map>
#include <thread>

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
    // Far below the hour, and as much as a loaded machine needs to wake a sleeper.
    EXPECT_LT(std::chrono::steady_clock::now() - capped, std::chrono::seconds(10));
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
        return live_run(text, session);
    }
    std::vector<std::string> live_run(const std::string& text, const iam::Session& session) {
        auto r = ds.execute(text, session, {});
        if (!r) return {"call failed: " + r.error().message()};
        std::vector<std::string> out;
        for (const auto& resp : *r)
            out.push_back(resp.result ? resp.result->to_string() : resp.result.error().message());
        return out;
    }
    // The notifications sent so far, once at least `n` have come: a commit hands its
    // notifications to the channel from a task of its own, so they may follow its answer.
    std::vector<sql::Notification> receive(size_t n) {
        std::vector<sql::Notification> got;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            for (auto& x : ds.notifications()->drain()) got.push_back(std::move(x));
            if (got.size() >= n || std::chrono::steady_clock::now() > give_up) return got;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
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
    for (const auto& n : receive(3))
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

enum class Who : uint8_t { Root, RecordUser };

// A session of n and d allowed live queries: the root owner, or the record user person:9.
iam::Session session_of(Who who) {
    iam::Session s;
    if (who == Who::Root) {
        s = iam::Session::for_level(sql::Level{sql::Level::Root{}}, sql::Role::Owner);
    } else {
        s.au = std::make_shared<const sql::Auth>(sql::Auth{
            iam::make_actor("person:9", {}, sql::Level{sql::Level::Record{"n", "d", "person:9"}})});
        s.ac = "acc";
        s.rd = syn::value("person:9").value();
    }
    s.ns = "n";
    s.db = "d";
    s.rt = true;
    return s;
}

// The notifications sent so far, per live query, each as "<action> <record> <payload>".
using Heard = std::map<std::string, std::vector<std::string>>;

class LiveFetch : public LiveQueries {
  protected:
    // Starts `text` as `who` and names its live query `label`.
    void start(const std::string& label, const std::string& text, Who who = Who::Root) {
        const auto out = live_run(text, session_of(who));
        ASSERT_EQ(out.size(), 1u) << text;
        ASSERT_EQ(out[0].rfind("u'", 0), 0u) << text << ": " << out[0];
        labels_[out[0]] = label;
    }
    // `count`: how many notifications the changes made so far send.
    Heard heard(size_t count) {
        static const char* const actions[] = {"create", "update", "delete", "killed"};
        Heard out;
        for (const auto& n : receive(count)) {
            const auto label = labels_.find("u'" + n.id.to_string() + "'");
            out[label == labels_.end() ? "?" : label->second].push_back(
                std::string(actions[static_cast<int>(n.action)]) + " " + n.record.to_string() +
                " " + n.result.to_string());
        }
        return out;
    }

  private:
    std::map<std::string, std::string> labels_;
};

// The records that the FETCH paths reach take the place of their ids in what every change
// tells, as a SELECT with the same FETCH would show them; the write itself goes through.
TEST_F(LiveFetch, FetchedRecordsTravelWithEveryChange) {
    run("CREATE pal:1 SET name = 'a'; CREATE pal:2 SET name = 'b', friend = pal:1");
    start("all", "LIVE SELECT * FROM person FETCH friend, friend.friend, pals");
    start("one", "LIVE SELECT friend FROM person FETCH friend");
    start("none", "LIVE SELECT * FROM person");
    EXPECT_EQ(run("CREATE person:2 SET friend = pal:2, pals = [pal:1, pal:2]; UPDATE person:2 "
                  "SET friend = pal:1; DELETE person:2"),
              (std::vector<std::string>{"[{ friend: pal:2, id: person:2, pals: [pal:1, pal:2] }]",
                                        "[{ friend: pal:1, id: person:2, pals: [pal:1, pal:2] }]",
                                        "[]"}));
    const std::string a = "{ id: pal:1, name: 'a' }";
    const std::string b = "{ friend: pal:1, id: pal:2, name: 'b' }";
    const std::string b_fetched = "{ friend: " + a + ", id: pal:2, name: 'b' }";
    const std::string pals = "pals: [" + a + ", " + b + "]";
    EXPECT_EQ(
        heard(9),
        (Heard{{"all",
                {"create person:2 { friend: " + b_fetched + ", id: person:2, " + pals + " }",
                 "update person:2 { friend: " + a + ", id: person:2, " + pals + " }",
                 "delete person:2 { friend: " + a + ", id: person:2, " + pals + " }"}},
               // A delete tells the whole record, fetched all the same.
               {"one",
                {"create person:2 { friend: " + b + " }", "update person:2 { friend: " + a + " }",
                 "delete person:2 { friend: " + a + ", id: person:2, pals: [pal:1, pal:2] }"}},
               {"none",
                {"create person:2 { friend: pal:2, id: person:2, pals: [pal:1, pal:2] }",
                 "update person:2 { friend: pal:1, id: person:2, pals: [pal:1, pal:2] }",
                 "delete person:2 { friend: pal:1, id: person:2, pals: [pal:1, pal:2] }"}}}));
    // The same records as a SELECT with that FETCH reads them.
    run("CREATE person:3 SET friend = pal:2, pals = [pal:1, pal:2]");
    const Heard after = heard(3);
    ASSERT_EQ(after.count("all"), 1u);
    EXPECT_EQ(after.at("all"),
              (std::vector<std::string>{
                  "create person:3 " +
                  last("SELECT * FROM ONLY person:3 FETCH friend, friend.friend, pals")}));
}

// The fetched records are read as the live query's owner would read them, whoever wrote the
// change: a record user sees only the records and fields that it may select.
TEST_F(LiveFetch, FetchShowsEachOwnerWhatItMaySelect) {
    define(
        "DEFINE TABLE person PERMISSIONS FULL; DEFINE TABLE pal PERMISSIONS FOR select WHERE "
        "public = true");
    define("DEFINE FIELD secret ON pal PERMISSIONS FOR select NONE");
    run("CREATE pal:1 SET public = true, secret = 1; CREATE pal:2 SET public = false, secret = 2");
    ds.with_auth_enabled(true);
    start("user", "LIVE SELECT * FROM person FETCH friend", Who::RecordUser);
    start("root", "LIVE SELECT * FROM person FETCH friend", Who::Root);
    EXPECT_EQ(live_run("CREATE person:1 SET friend = pal:1; CREATE person:2 SET friend = pal:2; "
                       "DELETE person:1",
                       session_of(Who::Root)),
              (std::vector<std::string>{"[{ friend: pal:1, id: person:1 }]",
                                        "[{ friend: pal:2, id: person:2 }]", "[]"}));
    const std::string one = "{ id: pal:1, public: true, secret: 1 }";
    const std::string two = "{ id: pal:2, public: false, secret: 2 }";
    EXPECT_EQ(heard(6),
              (Heard{{"user",
                      {"create person:1 { friend: { id: pal:1, public: true }, id: person:1 }",
                       "create person:2 { friend: NONE, id: person:2 }",
                       "delete person:1 { friend: { id: pal:1, public: true }, id: person:1 }"}},
                     {"root",
                      {"create person:1 { friend: " + one + ", id: person:1 }",
                       "create person:2 { friend: " + two + ", id: person:2 }",
                       "delete person:1 { friend: " + one + ", id: person:1 }"}}}));
}

// No live query stops the writes of others, whatever it asks for: one whose FETCH or condition
// cannot be computed goes untold, and the others are told.
TEST_F(LiveFetch, NoLiveQueryStopsTheWritesOfOthers) {
    define("DEFINE TABLE person PERMISSIONS FULL; DEFINE TABLE pal PERMISSIONS FULL");
    run("CREATE pal:1 SET name = 'a'");
    ds.with_auth_enabled(true);
    start("session", "LIVE SELECT * FROM person FETCH $session", Who::RecordUser);
    start("fields", "LIVE SELECT * FROM person FETCH type::fields($auth)", Who::RecordUser);
    start("where", "LIVE SELECT * FROM person WHERE fn::missing()", Who::RecordUser);
    start("good", "LIVE SELECT * FROM person FETCH friend", Who::RecordUser);
    EXPECT_EQ(live_run("CREATE person:1 SET friend = pal:1", session_of(Who::Root)),
              (std::vector<std::string>{"[{ friend: pal:1, id: person:1 }]"}));
    EXPECT_EQ(
        heard(1),
        (Heard{{"good", {"create person:1 { friend: { id: pal:1, name: 'a' }, id: person:1 }"}}}));
    EXPECT_EQ(live_run("SELECT * FROM person", session_of(Who::Root)),
              (std::vector<std::string>{"[{ friend: pal:1, id: person:1 }]"}));
}

}  // namespace
}  // namespace catalogue_test
