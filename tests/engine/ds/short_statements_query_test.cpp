// ALTER TABLE, LIVE and KILL, SHOW CHANGES and SLEEP through the datastore.
#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "engine/key/database/ts.hpp"
#include "engine/key/node/head.hpp"
#include "tests/engine/ds/live_test_util.hpp"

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

// A view's records reach its live queries as `SELECT *` shows them, without the bookkeeping of
// their groups, and a write that changes only that bookkeeping tells nothing.
TEST_F(LiveFetch, AViewIsToldAsItsQueryShowsIt) {
    define(
        "DEFINE TABLE v AS SELECT g, count() AS c, math::sum(n) AS s, math::mean(n) AS m FROM t "
        "GROUP BY g; DEFINE TABLE k AS SELECT g FROM t GROUP BY g");
    start("all", "LIVE SELECT * FROM v");
    start("diff", "LIVE SELECT DIFF FROM v");
    start("keys", "LIVE SELECT DIFF FROM k");
    const std::string one = "{ c: 1, g: 1, id: v:[1], m: 2.5dec, s: 2.5f }";
    // The second row joins a group that k holds already: only its row counter changes.
    run("CREATE t:1 SET g = 1, n = 2.5f; CREATE t:2 SET g = 1, n = 1");
    EXPECT_EQ(
        heard(5),
        (Heard{{"all",
                {"create v:[1] " + one,
                 "update v:[1] { c: 2, g: 1, id: v:[1], m: 1.75dec, s: 3.5f }"}},
               {"diff",
                {"create v:[1] [{ op: 'replace', path: '/', value: " + one + " }]",
                 "update v:[1] [{ op: 'replace', path: '/c', value: 2 }, { op: 'replace', "
                 "path: '/m', value: 1.75dec }, { op: 'replace', path: '/s', value: 3.5f }]"}},
               {"keys",
                {"create k:[1] [{ op: 'replace', path: '/', value: { g: 1, id: k:[1] } }]"}}}));
    run("CREATE t:3 SET g = 2, n = 0");
    const std::string two = "{ c: 1, g: 2, id: v:[2], m: 0dec, s: 0 }";
    EXPECT_EQ(
        heard(3),
        (Heard{{"all", {"create v:[2] " + two}},
               {"diff", {"create v:[2] [{ op: 'replace', path: '/', value: " + two + " }]"}},
               {"keys",
                {"create k:[2] [{ op: 'replace', path: '/', value: { g: 2, id: k:[2] } }]"}}}));
    EXPECT_EQ(last("SELECT * FROM v:[2], k"),
              "[" + two + ", { g: 1, id: k:[1] }, { g: 2, id: k:[2] }]");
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

// The signed-up record user, and a table `post` whose field `hidden` nobody may select: what
// its live queries are told never holds a field it may not select, in a payload or in a
// condition, while the owners that no permission binds are told the record whole.
class LiveFieldPermissions : public SignedUpUser {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SignedUpUser::SetUp());
        const auto defined = live_run(
            "DEFINE TABLE post PERMISSIONS FULL;"
            "DEFINE FIELD hidden ON post PERMISSIONS FOR select NONE;",
            root);
        for (const std::string& out : defined) ASSERT_EQ(out, "NONE");
    }
};

TEST_F(LiveFieldPermissions, NoLiveQueryShowsOrMatchesAFieldItsOwnerMayNotSelect) {
    // The record that post:1 links to, hidden field and all.
    ASSERT_EQ(live_run("CREATE post:9 SET hidden = 'sec-9', v = 0", root),
              (std::vector<std::string>{"[{ hidden: 'sec-9', id: post:9, v: 0 }]"}));
    // Root's changes through every writing path: CREATE, UPDATE, UPSERT, RELATE, INSERT,
    // INSERT ... ON DUPLICATE KEY UPDATE, INSERT RELATION and DELETE. Nine of the fourteen
    // leave a record (four of them change one that was there), five delete one.
    const char* const changes =
        "CREATE post:1 SET hidden = 'sec-1', v = 1, link = post:9;"
        "UPDATE post:1 SET v = 2;"
        "UPDATE post:1 SET hidden = 'sec-1b';"
        "UPSERT post:2 SET hidden = 'sec-2', v = 1;"
        "UPSERT post:2 SET v = 2;"
        "RELATE a:1->post:3->b:1 SET hidden = 'sec-3', v = 1;"
        "INSERT INTO post { id: post:4, hidden: 'sec-4', v: 1 };"
        "INSERT INTO post { id: post:4, hidden: 'sec-4', v: 1 } ON DUPLICATE KEY UPDATE v += 1;"
        "INSERT RELATION INTO post { id: post:5, in: a:1, out: b:1, hidden: 'sec-5', v: 1 };"
        "DELETE post WHERE id != post:9;";
    constexpr int kChanges = 14;
    struct Case {
        const char* label;
        const char* live;
        // How many changes an owner whom no permission binds is told of; the record user is
        // told of every change where the live query has no condition, and of none where its
        // condition asks for the hidden field.
        int told_whole;
        bool condition;
    };
    const Case cases[] = {
        {"value", "LIVE SELECT v, $value.hidden AS h FROM post", kChanges, false},
        {"after", "LIVE SELECT $after AS a FROM post", kChanges, false},
        {"before", "LIVE SELECT $before AS b FROM post", kChanges, false},
        {"this", "LIVE SELECT $this.hidden AS h, v FROM post", kChanges, false},
        {"fields", "LIVE SELECT hidden, v FROM post", kChanges, false},
        {"star", "LIVE SELECT * FROM post", kChanges, false},
        {"diff", "LIVE SELECT DIFF FROM post", kChanges, false},
        {"fetch", "LIVE SELECT * FROM post FETCH link", kChanges, false},
        // Told to root of every change that leaves a record ($value, $after), of every change
        // of a record that was there, deletes included ($before), and of every change (the
        // record's own field, which a delete holds as it was).
        {"where value", "LIVE SELECT v FROM post WHERE $value.hidden != NONE", 9, true},
        {"where after", "LIVE SELECT v FROM post WHERE $after.hidden != NONE", 9, true},
        {"where before", "LIVE SELECT v FROM post WHERE $before.hidden != NONE", 9, true},
        {"where field", "LIVE SELECT v FROM post WHERE hidden != NONE", kChanges, true},
    };
    const std::pair<const char*, const iam::Session*> owners[] = {
        {"alice", &alice}, {"root", &root}, {"db owner", &db_owner}};
    size_t expected = 0;
    for (const Case& c : cases)
        for (const auto& [who, session] : owners) {
            start(std::string(c.label) + " / " + who, c.live, *session);
            expected += who == std::string("alice") ? (c.condition ? 0 : kChanges) : c.told_whole;
        }
    for (const std::string& out : live_run(changes, root)) ASSERT_EQ(out.rfind("[", 0), 0u) << out;

    const Heard told = heard(expected);
    for (const Case& c : cases)
        for (const auto& [who, session] : owners) {
            const std::string label = std::string(c.label) + " / " + who;
            const auto found = told.find(label);
            const std::vector<std::string> none;
            const std::vector<std::string>& notes = found == told.end() ? none : found->second;
            const bool bound = session == &alice;
            EXPECT_EQ(notes.size(), bound ? (c.condition ? 0u : size_t{kChanges})
                                          : static_cast<size_t>(c.told_whole))
                << label;
            const bool shown = std::any_of(notes.begin(), notes.end(), [](const std::string& n) {
                return n.find("sec-") != std::string::npos;
            });
            // Root and the database owner are told the record whole: where the live query
            // selects only `v`, their count of matches above shows it.
            if (bound) {
                EXPECT_FALSE(shown) << label << ": " << testing::PrintToString(notes);
            } else if (!c.condition) {
                EXPECT_TRUE(shown) << label << ": " << testing::PrintToString(notes);
            }
        }
    EXPECT_EQ(told.count("?"), 0u);
}

// What a record user's live queries on its own record tell never holds its password hash,
// which its owner may not select, while root's same live query is told it.
TEST_F(LiveFieldPermissions, ARecordUsersLiveQueriesNeverCarryItsPasswordHash) {
    const char* const payloads[] = {
        "LIVE SELECT $value.pw AS v, $after.pw AS a, $before.pw AS b FROM user",
        "LIVE SELECT * FROM user",
        "LIVE SELECT DIFF FROM user",
        "LIVE SELECT pw, $auth.pw AS p FROM user",
        "LIVE SELECT * FROM user FETCH id",
    };
    for (size_t i = 0; i < std::size(payloads); ++i)
        start("alice " + std::to_string(i), payloads[i], alice);
    start("alice where",
          "LIVE SELECT id FROM user WHERE $value.pw != NONE OR $before.pw != NONE OR pw != NONE",
          alice);
    start("root", payloads[0], root);
    // Her own change of her record, then its delete.
    EXPECT_EQ(live_run("UPDATE $auth SET z = 1 RETURN VALUE z; SELECT pw FROM $auth; DELETE $auth",
                       alice),
              (std::vector<std::string>{"[1]", "[{  }]", "[]"}));
    const Heard told = heard(2 * std::size(payloads) + 2);
    for (size_t i = 0; i < std::size(payloads); ++i) {
        const std::string label = "alice " + std::to_string(i);
        ASSERT_EQ(told.count(label), 1u) << label;
        const std::vector<std::string>& notes = told.at(label);
        EXPECT_EQ(notes.size(), 2u) << label;
        for (const std::string& n : notes)
            EXPECT_EQ(n.find("$argon2"), std::string::npos) << label << ": " << n;
    }
    EXPECT_EQ(told.count("alice where"), 0u);
    ASSERT_EQ(told.count("root"), 1u);
    ASSERT_EQ(told.at("root").size(), 2u);
    // Its update shows the hash through all three, its delete the record as it was, whole.
    for (const char* shown : {"a: '$argon2id$", "b: '$argon2id$", "v: '$argon2id$"})
        EXPECT_NE(told.at("root")[0].find(shown), std::string::npos) << told.at("root")[0];
    EXPECT_NE(told.at("root")[1].find("pw: '$argon2id$"), std::string::npos) << told.at("root")[1];
}

// Two record users, alice and bob, and the table `post` whose records a record user may select
// when published or written by it.
class LiveTablePermissions : public LiveFieldPermissions {
  protected:
    void SetUp() override {
        LiveFieldPermissions::SetUp();
        ASSERT_NO_FATAL_FAILURE(sign_up("bob", bob));
        for (const std::string& out :
             live_run("REMOVE FIELD hidden ON post; DEFINE TABLE OVERWRITE post PERMISSIONS FOR "
                      "select WHERE published = true OR author = $auth.id FOR create, update FULL",
                      root))
            ASSERT_EQ(out, "NONE");
        she = alice.rd->to_string();
        he = bob.rd->to_string();
    }
    // Whether `notes` show anything of the versions alice could not select.
    static bool shows_hidden(const std::vector<std::string>& notes) {
        return std::any_of(notes.begin(), notes.end(),
                           [](const std::string& n) { return n.find("hx_") != std::string::npos; });
    }

    iam::Session bob;
    std::string she, he;
};

// A record reaches a live query as it was only where its owner could select it as it was:
// else the change is told as the record's coming into her sight. Those whom no permission
// binds are told every version.
TEST_F(LiveTablePermissions, ARecordAsItWasReachesOnlyThoseWhoCouldSelectIt) {
    const char* const lives[] = {
        "LIVE SELECT $before AS b FROM post",
        "LIVE SELECT VALUE $before.title FROM post",
        "LIVE SELECT DIFF FROM post",
        "LIVE SELECT title, $before.title AS was FROM post",
    };
    const std::pair<const char*, const iam::Session*> owners[] = {
        {"alice", &alice}, {"root", &root}, {"db owner", &db_owner}};
    for (size_t i = 0; i < std::size(lives); ++i)
        for (const auto& [who, session] : owners)
            start(std::to_string(i) + " " + who, lives[i], *session);
    // Its condition sees the record as it was as alice sees it: she hears of neither the
    // return nor the publication.
    start("where alice", "LIVE SELECT VALUE title FROM post WHERE $before.title != NONE", alice);
    // Her post is handed to bob and back; bob's draft is published; her post changes again
    // while she may select it; the draft is deleted.
    const std::string changes =
        "CREATE post:a SET author = " + she +
        ", title = 'mine', published = false;"
        "CREATE post:d SET author = " +
        he +
        ", title = 'hx_draft', notes = 'hx_notes', "
        "published = false;"
        "UPDATE post:a SET author = " +
        he +
        ", title = 'hx_taken';"
        "UPDATE post:a SET author = " +
        she +
        ", title = 'back';"
        "UPDATE post:d SET published = true, title = 'out', notes = 'final';"
        "UPDATE post:a SET title = 'again';"
        "DELETE post:d;";
    for (const std::string& out : live_run(changes, root)) ASSERT_EQ(out.rfind("[", 0), 0u) << out;
    const std::string mine = "{ author: " + she + ", id: post:a, published: false, title: 'mine' }";
    const std::string back = "{ author: " + she + ", id: post:a, published: false, title: 'back' }";
    const std::string out = "{ author: " + he +
                            ", id: post:d, notes: 'final', published: true, "
                            "title: 'out' }";
    // Told to alice: her post's making, its return, the publication, her post's change and the
    // deletion; to the others all seven changes.
    const Heard told = heard(5 * std::size(lives) + 7 * 2 * std::size(lives) + 2);
    EXPECT_EQ(told.count("?"), 0u);
    const std::vector<std::string> expected_alice[] = {
        {"create post:a { b: NONE }", "update post:a { b: NONE }", "update post:d { b: NONE }",
         "update post:a { b: " + back + " }", "delete post:d " + out},
        {"create post:a NONE", "update post:a NONE", "update post:d NONE", "update post:a 'back'",
         "delete post:d " + out},
        {"create post:a [{ op: 'replace', path: '/', value: " + mine + " }]",
         "update post:a [{ op: 'replace', path: '/', value: " + back + " }]",
         "update post:d [{ op: 'replace', path: '/', value: " + out + " }]",
         "update post:a [{ op: 'change', path: '/title', value: '@@ -1,4 +1,5 "
         "@@\\n-back\\n+again\\n' }]",
         "delete post:d " + out},
        {"create post:a { title: 'mine', was: NONE }", "update post:a { title: 'back', was: NONE }",
         "update post:d { title: 'out', was: NONE }",
         "update post:a { title: 'again', was: 'back' }", "delete post:d " + out},
    };
    for (size_t i = 0; i < std::size(lives); ++i) {
        const std::string label = std::to_string(i) + " alice";
        ASSERT_EQ(told.count(label), 1u) << label;
        EXPECT_EQ(told.at(label), expected_alice[i]) << label;
        EXPECT_FALSE(shows_hidden(told.at(label))) << label;
        for (const char* who : {"root", "db owner"}) {
            const std::string other = std::to_string(i) + " " + who;
            ASSERT_EQ(told.count(other), 1u) << other;
            EXPECT_EQ(told.at(other).size(), 7u) << other;
            EXPECT_TRUE(shows_hidden(told.at(other))) << other;
        }
    }
    ASSERT_EQ(told.count("where alice"), 1u);
    EXPECT_EQ(told.at("where alice"),
              (std::vector<std::string>{"update post:a 'again'", "delete post:d " + out}));
}

// A statement's record as it was is answered only where its session could select it as it was;
// else as for a record the statement made. Root and the database owner get every version.
TEST_F(LiveTablePermissions, AStatementAnswersARecordAsItWasOnlyWhereItsSessionCouldSelectIt) {
    std::string drafts;
    for (int i = 1; i <= 7; ++i)
        drafts += "CREATE post:d" + std::to_string(i) + " SET author = " + he +
                  ", title = 'hx_draft', published = false;";
    drafts += "CREATE post:p SET author = " + he + ", title = 'pub', published = true;";
    for (const std::string& out : live_run(drafts, root)) ASSERT_EQ(out.rfind("[", 0), 0u) << out;
    const std::string draft = "published: false, title: 'hx_draft'";
    const auto now = [&](int i) {
        return "{ author: " + he + ", id: post:d" + std::to_string(i) +
               ", published: true, title: 'out' }";
    };
    const auto was = [&](int i) {
        return "{ author: " + he + ", id: post:d" + std::to_string(i) + ", " + draft + " }";
    };
    struct Case {
        const iam::Session* session;
        std::string statement;
        std::string answer;
    };
    const std::string publish = " SET published = true, title = 'out' ";
    const Case cases[] = {
        {&alice, "UPDATE post:d1" + publish + "RETURN BEFORE", "[NONE]"},
        {&alice, "UPDATE post:d2" + publish + "RETURN DIFF",
         "[[{ op: 'replace', path: '/', value: " + now(2) + " }]]"},
        {&alice, "UPDATE post:d3" + publish + "RETURN $before AS b, $before.title AS t, title",
         "[{ b: NONE, t: NONE, title: 'out' }]"},
        {&alice, "UPSERT post:d4" + publish + "RETURN BEFORE", "[NONE]"},
        // A record she could select shows as it was.
        {&alice, "UPDATE post:p SET title = 'pub2' RETURN BEFORE",
         "[{ author: " + he + ", id: post:p, published: true, title: 'pub' }]"},
        {&root, "UPDATE post:d5" + publish + "RETURN BEFORE", "[" + was(5) + "]"},
        {&db_owner, "UPDATE post:d6" + publish + "RETURN $before AS b", "[{ b: " + was(6) + " }]"},
        {&db_owner, "UPDATE post:d7" + publish + "RETURN DIFF",
         "[[{ op: 'replace', path: '/published', value: true }, { op: 'change', path: '/title', "
         "value: '@@ -1,8 +1,3 @@\\n-hx_draf\\n+ou\\n t\\n' }]]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(live_run(c.statement, *c.session), std::vector<std::string>{c.answer})
            << c.statement;
}

// A live query is ended only by the identity that registered it or by a system user who may
// edit in its database; to anyone else its id is as unknown as one that names none, and it is
// told of changes as before.
TEST_F(LiveTablePermissions, ALiveQueryIsEndedOnlyByItsOwnerOrItsDatabasesAdministrators) {
    const auto system_user = [](const char* id, sql::Role role, sql::Level level,
                                const char* db = "d") {
        iam::Session s;
        s.au = std::make_shared<const sql::Auth>(sql::Auth{iam::make_actor(id, {role}, level)});
        s.ns = "n";
        s.db = db;
        s.rt = true;
        return s;
    };
    const sql::Level here{sql::Level::Database{"n", "d"}};
    const iam::Session v1 = system_user("v1", sql::Role::Viewer, here);
    const iam::Session v2 = system_user("v2", sql::Role::Viewer, here);
    const iam::Session elsewhere =
        system_user("o", sql::Role::Owner, sql::Level{sql::Level::Database{"n", "other"}}, "other");
    const iam::Session ns_editor =
        system_user("e", sql::Role::Editor, sql::Level{sql::Level::Namespace{"n"}});
    iam::Session root_other = root;
    root_other.db = "other";
    // Alice's record and identity, signed in through another access method.
    iam::Session alice_elsewhere = alice;
    alice_elsewhere.ac = "rec2";
    // Alice signed in anew.
    iam::Session alice_again;
    ASSERT_NO_FATAL_FAILURE(sign_up("alice", alice_again, true));

    const std::pair<const char*, const iam::Session*> owners[] = {{"alice", &alice},
                                                                  {"bob", &bob},
                                                                  {"root", &root},
                                                                  {"root other", &root_other},
                                                                  {"v1", &v1}};
    for (const auto& [label, session] : owners)
        start(label, "LIVE SELECT VALUE title FROM post", *session);
    const auto kill = [&](const std::string& label, const iam::Session& s) {
        return live_run("KILL " + id_of(label), s);
    };
    // Each change is told to every live query still running in its database.
    int round = 0;
    const auto told_of_a_change = [&](std::set<std::string> running) {
        const std::string title = "'told " + std::to_string(++round) + "'";
        for (const iam::Session* s : std::initializer_list<const iam::Session*>{&root, &root_other})
            ASSERT_EQ(live_run("CREATE post SET published = true, title = " + title, *s).size(),
                      1u);
        const size_t count = running.size();
        Heard expected;
        for (const std::string& label : running) expected[label] = {title};
        Heard told = heard(count);
        for (auto& [label, notes] : told)
            // What is told after the action and the record, whose id is drawn.
            for (std::string& n : notes) n = n.substr(n.find(' ', n.find(' ') + 1) + 1);
        EXPECT_EQ(told, expected) << "round " << round;
    };

    const std::pair<const char*, const iam::Session*> refused[] = {
        {"alice", &bob},       {"root", &v1}, {"root other", &alice},
        {"alice", &elsewhere}, {"v1", &v2},   {"alice", &alice_elsewhere},
        {"bob", &alice}};
    for (const auto& [label, session] : refused)
        EXPECT_EQ(
            kill(label, *session),
            std::vector<std::string>{"Can not execute KILL statement using id: " + id_of(label)})
            << label;
    told_of_a_change({"alice", "bob", "root", "root other", "v1"});

    const std::pair<const char*, const iam::Session*> ended[] = {
        {"alice", &alice_again}, {"v1", &v1}, {"bob", &db_owner}, {"root other", &ns_editor}};
    for (const auto& [label, session] : ended)
        EXPECT_EQ(kill(label, *session), std::vector<std::string>{"NONE"}) << label;
    told_of_a_change({"root"});
    // Ended, each is unknown even to root.
    for (const auto& [label, session] : ended)
        EXPECT_EQ(
            kill(label, root),
            std::vector<std::string>{"Can not execute KILL statement using id: " + id_of(label)})
            << label;
}

// A record's attempt that is rolled back to its savepoint (a retry of an UPSERT or of an INSERT
// ... ON DUPLICATE KEY UPDATE, an INSERT IGNORE that skips the record, a retry that is refused)
// takes back all it wrote by the way: the `log` records made in an UPSERT's data clause or in
// the value of an `item`'s field, and the counter that their event keeps. Nobody hears of them;
// the writes that stay are heard once each.
class LiveUndoneAttempts : public SignedUpUser {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SignedUpUser::SetUp());
        for (const std::string& out :
             live_run("DEFINE TABLE log PERMISSIONS FULL; DEFINE TABLE cnt PERMISSIONS FULL;"
                      "DEFINE TABLE person PERMISSIONS FULL; DEFINE TABLE item PERMISSIONS FULL;"
                      "DEFINE TABLE once PERMISSIONS FOR select, create FULL FOR update NONE;"
                      "DEFINE FIELD l ON item VALUE (CREATE log SET at = 'item').id;"
                      "DEFINE INDEX code ON item FIELDS code UNIQUE;"
                      "DEFINE EVENT e ON log THEN { UPSERT cnt:1 SET n += 1 };",
                      root))
            ASSERT_EQ(out, "NONE");
        start("log", "LIVE SELECT VALUE at FROM log");
        start("cnt", "LIVE SELECT * FROM cnt");
        start("person", "LIVE SELECT email, name FROM person");
        start("item", "LIVE SELECT code, n FROM item");
        start("mark", "LIVE SELECT * FROM mark");
    }

    // What the live queries hear of `text`, in the order heard, each as "<live query>:
    // <action> <record> <payload>" (a `log` record by its table: its id is drawn). A mark
    // written after it ends what it sends: notifications are heard in the order of commits.
    std::vector<std::string> told(const std::string& text, const iam::Session& session) {
        answer = live_run(text, session);
        EXPECT_EQ(live_run("CREATE mark", root).size(), 1u);
        std::vector<std::string> out;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            for (const sql::Notification& n : ds.notifications()->drain()) {
                const std::string label = label_of(n);
                if (label == "mark") return out;
                if (label == "log") logs.push_back(n.record.to_string());
                const std::string record = label == "log" ? "log" : n.record.to_string();
                out.push_back(label + ": " + action_of(n) + " " + record + " " +
                              n.result.to_string());
            }
            if (std::chrono::steady_clock::now() > give_up) {
                ADD_FAILURE() << "the mark after " << text << " was not heard";
                return out;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::vector<std::string> answer;
    // The `log` records heard of, by id.
    std::vector<std::string> logs;
};

TEST_F(LiveUndoneAttempts, AreHeardAsTheWritesThatStayed) {
    using Told = std::vector<std::string>;
    const auto logged = [](int n) {
        return Told{"log: create log 'item'", "cnt: " + std::string(n == 1 ? "create" : "update") +
                                                  " cnt:1 { id: cnt:1, n: " + std::to_string(n) +
                                                  " }"};
    };
    const auto then = [](Told a, const Told& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        std::string text;
        const iam::Session* as;
        Told heard;
        std::string answer;
    };
    const Case cases[] = {
        {"CREATE person:1 SET name = 'ann', email = 'a'; CREATE once:1; CREATE item:1 SET code "
         "= 'c' RETURN NONE",
         &root,
         then(then({"person: create person:1 { email: 'a', name: 'ann' }"}, logged(1)),
              {"item: create item:1 { code: 'c', n: NONE }"}),
         "[]"},
        // Tried as new, then as the update of the stored record.
        {"UPSERT person:1 SET l = (CREATE log SET at = 'y').id RETURN NONE",
         &root,
         {"log: create log 'y'", "cnt: update cnt:1 { id: cnt:1, n: 2 }",
          "person: update person:1 { email: 'a', name: 'ann' }"},
         "[]"},
        // Fails as new (no name yet), then the same.
        {"UPSERT person:1 SET l2 = (CREATE log SET at = 'x').id, name = name + '!' RETURN NONE",
         &root,
         {"log: create log 'x'", "cnt: update cnt:1 { id: cnt:1, n: 3 }",
          "person: update person:1 { email: 'a', name: 'ann!' }"},
         "[]"},
        // New: one attempt, kept.
        {"UPSERT person:2 SET name = 'bo', l = (CREATE log SET at = 'n').id RETURN NONE",
         &root,
         {"log: create log 'n'", "cnt: update cnt:1 { id: cnt:1, n: 4 }",
          "person: create person:2 { email: NONE, name: 'bo' }"},
         "[]"},
        // The id, then the unique value, taken: the stored record is updated instead.
        {"INSERT INTO item { id: item:1, code: 'c' } ON DUPLICATE KEY UPDATE n += 1 RETURN NONE",
         &root, then(logged(5), {"item: update item:1 { code: 'c', n: 1 }"}), "[]"},
        {"INSERT INTO item { code: 'c' } ON DUPLICATE KEY UPDATE n += 1 RETURN NONE", &root,
         then(logged(6), {"item: update item:1 { code: 'c', n: 2 }"}), "[]"},
        // Skipped.
        {"INSERT IGNORE INTO item { id: item:1 }", &root, {}, "[]"},
        {"INSERT IGNORE INTO item { code: 'c' }", &root, {}, "[]"},
        // Tried as new, then refused as an update she may not make.
        {"UPSERT once:1 SET l = (CREATE log SET at = 'r').id", &alice, {}, "[]"},
        // The counter's own retry, under none of a record's.
        {"UPSERT cnt:1 SET n += 1 RETURN NONE",
         &root,
         {"cnt: update cnt:1 { id: cnt:1, n: 7 }"},
         "[]"},
        // What an INSERT's content makes before its records are tried is no attempt's.
        {"INSERT IGNORE INTO person { id: person:1, l: (CREATE log SET at = 'g').id }",
         &root,
         {"log: create log 'g'", "cnt: update cnt:1 { id: cnt:1, n: 8 }"},
         "[]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(told(c.text, *c.as), c.heard) << c.text;
        EXPECT_EQ(answer.back(), c.answer) << c.text;
    }
    // What was heard is what is stored.
    EXPECT_EQ(live_run("SELECT VALUE at FROM log ORDER BY at", root),
              std::vector<std::string>{"['g', 'item', 'item', 'item', 'n', 'x', 'y']"});
    std::sort(logs.begin(), logs.end());
    std::string ids = "[";
    for (const std::string& id : logs) ids += (ids.size() > 1 ? ", " : "") + id;
    EXPECT_EQ(live_run("SELECT VALUE id FROM log ORDER BY id", root),
              std::vector<std::string>{ids + "]"});
    EXPECT_EQ(live_run("SELECT VALUE n FROM ONLY cnt:1", root), std::vector<std::string>{"8"});
}
}  // namespace
}  // namespace catalogue_test
