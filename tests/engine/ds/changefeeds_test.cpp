// Change feeds: every committed change of a table whose table or database keeps a feed is
// stored under the database's next versionstamp, and reads back in that order.
#include "engine/cf/mutations.hpp"
#include "engine/key/change/cf.hpp"
#include "tests/engine/ds/stage_test_util.hpp"

namespace stage_test {
namespace {

class ChangeFeeds : public StageTest {
  protected:
    // The feed of n/d as SHOW CHANGES shows it, one entry per versionstamp.
    std::vector<std::string> feed() {
        auto tx = ds.transaction(false, ds::LockKind::Optimistic).value();
        const auto begin = key::change::prefix_from("n", "d", {}).value();
        const auto end = key::change::end("n", "d").value();
        auto pairs = tx->getr(kvs::key_range(begin, end));
        EXPECT_TRUE(pairs.has_value()) << pairs.error().message();
        EXPECT_TRUE(tx->cancel().has_value());
        if (!pairs) return {};
        auto entries = cf::entries_from(*pairs);
        EXPECT_TRUE(entries.has_value()) << entries.error().message();
        if (!entries) return {};
        std::vector<std::string> out;
        for (cf::ChangeFeedEntry& e : *entries)
            out.push_back(cf::to_value(std::move(e)).to_string());
        return out;
    }
};

TEST_F(ChangeFeeds, TableFeedRecordsEachCommittedWrite) {
    define("DEFINE TABLE s CHANGEFEED 1h");
    run("CREATE s:1 SET x = 1; UPDATE s:1 SET x = 2; UPDATE s:1 SET x = 2; DELETE s:1; CREATE "
        "other:1");
    EXPECT_EQ(feed(), (std::vector<std::string>{
                          "{ changes: [{ update: { id: s:1, x: 1 } }], versionstamp: 65536 }",
                          "{ changes: [{ update: { id: s:1, x: 2 } }], versionstamp: 131072 }",
                          "{ changes: [{ delete: { id: s:1 } }], versionstamp: 196608 }",
                      }));
}

// A record rewritten in other forms of its values is stored anew, and its feed says so.
TEST_F(ChangeFeeds, AChangeOfFormAloneIsRecorded) {
    define("DEFINE TABLE s CHANGEFEED 1h");
    run("CREATE s:1 SET x = 1; UPDATE s:1 SET x = 1f; UPDATE s:1 SET x = 1f; "
        "UPDATE s:1 SET x = 1dec..2; UPDATE s:1 SET x = 1f..2f");
    EXPECT_EQ(feed(), (std::vector<std::string>{
                          "{ changes: [{ update: { id: s:1, x: 1 } }], versionstamp: 65536 }",
                          "{ changes: [{ update: { id: s:1, x: 1f } }], versionstamp: 131072 }",
                          "{ changes: [{ update: { id: s:1, x: 1dec..2 } }], versionstamp: "
                          "196608 }",
                          "{ changes: [{ update: { id: s:1, x: 1f..2f } }], versionstamp: 262144 }",
                      }));
}

TEST_F(ChangeFeeds, OriginalsBringDiffsAndTheDatabaseFeedDecides) {
    define("DEFINE TABLE s CHANGEFEED 1h");
    define("DEFINE DATABASE d CHANGEFEED 1h INCLUDE ORIGINAL");
    run("CREATE s:1 SET x = 1; UPDATE s:1 SET x = 2; DELETE s:1");
    EXPECT_EQ(feed(),
              (std::vector<std::string>{
                  "{ changes: [{ update: { id: s:1, x: 1 } }], versionstamp: 65536 }",
                  "{ changes: [{ current: { id: s:1, x: 2 }, update: [{ op: 'replace', path: "
                  "'/x', value: 2 }] }], versionstamp: 131072 }",
                  "{ changes: [{ delete: { id: s:1 } }], versionstamp: 196608 }",
              }));
}

TEST_F(ChangeFeeds, OneTransactionGivesEachTableItsOwnVersionstamp) {
    define("DEFINE DATABASE d CHANGEFEED 1h");
    run("BEGIN; CREATE b:1; CREATE a:1; CREATE a:2; COMMIT");
    EXPECT_EQ(feed(), (std::vector<std::string>{
                          "{ changes: [{ update: { id: a:1 } }, { update: { id: a:2 } }], "
                          "versionstamp: 65536 }",
                          "{ changes: [{ update: { id: b:1 } }], versionstamp: 131072 }",
                      }));
}

TEST_F(ChangeFeeds, UndoneWritesLeaveNothing) {
    define("DEFINE TABLE s CHANGEFEED 1h");
    define("DEFINE EVENT e ON s WHEN $after.bad THEN { THROW 'no' }");
    const std::vector<std::string> out =
        run("BEGIN; CREATE s:1; CANCEL; CREATE s:2 SET bad = true; CREATE s:3; CREATE s:3");
    EXPECT_EQ(out.back(), "Database record `s:3` already exists");
    EXPECT_EQ(feed(), (std::vector<std::string>{
                          "{ changes: [{ update: { id: s:3 } }], versionstamp: 65536 }",
                      }));
}

TEST_F(ChangeFeeds, ARetriedInsertRecordsOnlyWhatItStored) {
    define("DEFINE TABLE s CHANGEFEED 1h");
    run("CREATE s:1 SET x = 1; INSERT INTO s { id: 1, x: 5 } ON DUPLICATE KEY UPDATE x += 1");
    EXPECT_EQ(feed(), (std::vector<std::string>{
                          "{ changes: [{ update: { id: s:1, x: 1 } }], versionstamp: 65536 }",
                          "{ changes: [{ update: { id: s:1, x: 2 } }], versionstamp: 131072 }",
                      }));
}

// Every writing path records its change after the events have run, so what an event writes to
// another record of the same table comes first in the feed.
TEST_F(ChangeFeeds, EventWritesPrecedeTheRecordOnEveryPath) {
    define("DEFINE TABLE e CHANGEFEED 1h");
    define("DEFINE EVENT log ON e WHEN $after.id = e:1 THEN (CREATE e:0)");
    for (const char* write : {"CREATE e:1", "RELATE a:1->e:1->b:1"}) {
        SCOPED_TRACE(write);
        run(std::string("DELETE e; ") + write);
        const std::vector<std::string> entries = feed();
        ASSERT_FALSE(entries.empty());
        const std::string& newest = entries.back();
        const size_t event_write = newest.find("id: e:0");
        const size_t record = newest.find("id: e:1");
        ASSERT_NE(event_write, std::string::npos) << newest;
        ASSERT_NE(record, std::string::npos) << newest;
        EXPECT_LT(event_write, record) << newest;
    }
}

// An event that writes the record back comes after the record's own change, as it came after it
// in the store: the last change of the record in the feed is what the table holds, on every
// writing path, and after a deletion its event undoes.
TEST_F(ChangeFeeds, AnEventsWriteOfItsOwnRecordFollowsTheRecordsChange) {
    define("DEFINE TABLE c CHANGEFEED 1h");
    define(
        "DEFINE EVENT e ON c WHEN $event != 'DELETE' AND $after.n != 1 THEN "
        "(UPDATE $after.id SET n = 1)");
    define("DEFINE EVENT back ON c WHEN $event = 'DELETE' THEN (CREATE $before.id SET n = 2)");
    const struct {
        const char* write;
        const char* last;
    } rows[] = {
        {"CREATE c:1 SET n = 0", "{ update: { id: c:1, n: 1 } }"},
        {"UPDATE c:1 SET n = 0, v = 1", "{ update: { id: c:1, n: 1, v: 1 } }"},
        {"UPSERT c:1 SET n = 0, v = 2", "{ update: { id: c:1, n: 1, v: 2 } }"},
        {"INSERT INTO c { id: c:1, n: 5 } ON DUPLICATE KEY UPDATE n = 0, v = 3",
         "{ update: { id: c:1, n: 1, v: 3 } }"},
        {"RELATE a:1->c:2->b:1 SET n = 0",
         "{ update: { __: true, id: c:2, in: a:1, n: 1, out: b:1 } }"},
        {"DELETE c:1", "{ update: { id: c:1, n: 1 } }"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.write);
        run(row.write);
        const std::vector<std::string> entries = feed();
        ASSERT_FALSE(entries.empty());
        const std::string& newest = entries.back();
        const size_t end = newest.rfind("], versionstamp");
        const size_t last = newest.rfind("{ update", end);
        ASSERT_NE(last, std::string::npos) << newest;
        EXPECT_EQ(newest.substr(last, end - last), row.last) << newest;
    }
    EXPECT_EQ(run("SELECT * FROM c:1, c:2").back(),
              "[{ id: c:1, n: 1 }, { id: c:2, in: a:1, n: 1, out: b:1 }]");
}

}  // namespace
}  // namespace stage_test
