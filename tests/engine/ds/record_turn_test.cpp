// Each record a writing statement writes is taken as the transaction holds it when its turn
// comes, on every road: what an event, a subquery, a function or a condition of an earlier record
// wrote into a later one stays, a record deleted meanwhile stays deleted, and the indexes agree
// with the records. A write whose own clause changed its record stores what it answers, and an
// edge it stores keeps its graph keys.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/ds/query_table_util.hpp"

namespace engine::ds {
namespace {

using query_table::last;
using query_table::load_fixture;
using query_table::run;
using Lines = std::vector<std::string>;

// Three records under a unique index on u; an UPDATE that sets n to 1 updates the next record.
constexpr const char* kNextUnique =
    "DEFINE INDEX iu ON t FIELDS u UNIQUE;"
    "DEFINE EVENT ev ON t WHEN $event = 'UPDATE' AND $after.n = 1 THEN (UPDATE "
    "type::thing('t', $after.k + 1) SET u = 'ev' + <string>$after.k, m += 1);"
    "CREATE t:1 SET k = 1, n = 0; CREATE t:2 SET k = 2, n = 0; CREATE t:3 SET k = 3, n = 0;";

constexpr const char* kNextUniqueAfter =
    "[{ id: t:1, k: 1, n: 1 }, { id: t:2, k: 2, m: 1, n: 1, u: 'ev1' }, "
    "{ id: t:3, k: 3, m: 1, n: 1, u: 'ev2' }]";

TEST(RecordTurn, AnEventsWriteIntoTheNextRecordStaysOnEveryRoad) {
    for (const char* update : {
             "UPDATE t SET n += 1",
             "UPDATE t WITH NOINDEX SET n += 1",
             "UPDATE t:1..=3 SET n += 1",
             "UPDATE t:1, t:2, t:3 SET n += 1",
         }) {
        SCOPED_TRACE(update);
        query_table::Store s;
        load_fixture(s.ds, kNextUnique);
        EXPECT_EQ(last(s.ds, update),
                  "[{ id: t:1, k: 1, n: 1 }, { id: t:2, k: 2, m: 1, n: 1, u: 'ev1' }, "
                  "{ id: t:3, k: 3, m: 1, n: 1, u: 'ev2' }]");
        EXPECT_EQ(last(s.ds, "SELECT * FROM t"), kNextUniqueAfter);
        // The unique entries name the records that hold them.
        EXPECT_EQ(last(s.ds, "CREATE t:99 SET u = 'ev1'"),
                  "Database index `iu` already contains 'ev1', with record `t:2`");
        EXPECT_EQ(last(s.ds, "SELECT VALUE id FROM t WHERE u = 'ev2'"), "[t:3]");
    }
}

// d:1's event deletes d:2, under a unique index on k.
TEST(RecordTurn, ARecordDeletedByAnEarlierRecordsEventIsNotWrittenBack) {
    for (const char* update : {
             "UPDATE d SET n = 1 RETURN VALUE record::id(id)",
             "UPDATE d WITH NOINDEX SET n = 1 RETURN VALUE record::id(id)",
             "UPDATE d:1..=2 SET n = 1 RETURN VALUE record::id(id)",
             "UPDATE d SET n = 1 WHERE k >= 1 RETURN VALUE record::id(id)",
             "UPSERT d WITH NOINDEX SET n = 1 WHERE k >= 1 RETURN VALUE record::id(id)",
             "UPSERT d SET n = 1 WHERE k >= 1 RETURN VALUE record::id(id)",
             "UPDATE d:1, d:2 SET n = 1 RETURN VALUE record::id(id)",
         }) {
        SCOPED_TRACE(update);
        query_table::Store s;
        load_fixture(s.ds,
                     "DEFINE INDEX ik ON d FIELDS k UNIQUE;"
                     "DEFINE EVENT ev ON d WHEN $event = 'UPDATE' THEN (DELETE "
                     "type::thing('d', $after.k + 1));"
                     "DEFINE EVENT gone ON d WHEN $event = 'DELETE' THEN (CREATE log SET rec = "
                     "$before.id);"
                     "CREATE d:1 SET k = 1; CREATE d:2 SET k = 2;");
        EXPECT_EQ(last(s.ds, update), "[1]");
        EXPECT_EQ(last(s.ds, "SELECT VALUE id FROM d"), "[d:1]");
        EXPECT_EQ(last(s.ds, "SELECT VALUE rec FROM log"), "[d:2]");
        EXPECT_EQ(last(s.ds, "SELECT VALUE id FROM d WHERE k = 2"), "[]");
        EXPECT_EQ(last(s.ds, "SELECT VALUE id FROM d WITH NOINDEX WHERE k = 2"), "[]");
        EXPECT_EQ(last(s.ds, "CREATE d:50 SET k = 2 RETURN VALUE id"), "[d:50]");
        EXPECT_EQ(last(s.ds, "CREATE d:51 SET k = 2 RETURN VALUE id"),
                  "Database index `ik` already contains 2, with record `d:50`");
    }
}

// A DELETE whose event, or whose condition, gives the next record a new unique value: the
// record is deleted with its new entry.
TEST(RecordTurn, ADeleteTakesTheEntryAnEarlierRecordGaveTheNextWithIt) {
    for (const char* del : {
             "DELETE t",
             "DELETE t WITH NOINDEX",
             "DELETE t:1..=3",
             "DELETE t WHERE fn::next(k)",
             "DELETE t:1..=3 WHERE fn::next(k)",
         }) {
        SCOPED_TRACE(del);
        query_table::Store s;
        load_fixture(s.ds,
                     "DEFINE INDEX iu ON t FIELDS u UNIQUE;"
                     "DEFINE FUNCTION fn::next($k: int) { UPDATE type::thing('t', $k + 1) SET u "
                     "= 'x' + <string>$k RETURN NONE; RETURN true };"
                     "CREATE t:1 SET k = 1; CREATE t:2 SET k = 2; CREATE t:3 SET k = 3;");
        if (std::string(del).find("fn::") == std::string::npos)
            load_fixture(s.ds,
                         "DEFINE EVENT ev ON t WHEN $event = 'DELETE' THEN fn::next($before.k)");
        EXPECT_EQ(last(s.ds, del), "[]");
        EXPECT_EQ(last(s.ds, "SELECT * FROM t"), "[]");
        EXPECT_EQ(last(s.ds, "CREATE t:8 SET u = 'x1'; CREATE t:9 SET u = 'x2' RETURN VALUE u"),
                  "['x2']");
        EXPECT_EQ(last(s.ds, "SELECT VALUE id FROM t WHERE u = 'x1'"), "[t:8]");
    }
}

// 1,200 records in batches of the default fetch size, each record's event updating the next.
TEST(RecordTurn, NoEventWriteIsLostAcrossTheBatchesOfALargeTable) {
    for (const char* update : {
             "UPDATE w SET n = 1 RETURN NONE",
             "UPDATE w WITH NOINDEX SET n = 1 RETURN NONE",
             "UPDATE w:1..=1200 SET n = 1 RETURN NONE",
             "UPDATE w SET n = 1 WHERE k >= 1 RETURN NONE",
             "FOR $r IN (SELECT VALUE id FROM w) { UPDATE $r SET n = 1 RETURN NONE }",
             "INSERT INTO w (SELECT id FROM w) ON DUPLICATE KEY UPDATE n = 1 RETURN NONE",
         }) {
        SCOPED_TRACE(update);
        query_table::Store s;
        load_fixture(s.ds,
                     "DEFINE INDEX ik ON w FIELDS k;"
                     "DEFINE EVENT ev ON w WHEN $event = 'UPDATE' AND $after.n = 1 AND "
                     "$before.n != 1 THEN (UPDATE type::thing('w', $after.k + 1) SET m += 1);"
                     "FOR $i IN 1..=1200 { CREATE type::thing('w', $i) SET k = $i, n = 0 };");
        last(s.ds, update);
        EXPECT_EQ(last(s.ds, "SELECT count() FROM w WHERE m = 1 GROUP ALL"), "[{ count: 1199 }]");
        EXPECT_EQ(last(s.ds, "SELECT count() FROM w WHERE n = 1 GROUP ALL"), "[{ count: 1200 }]");
    }
}

// A write whose own condition or subquery wrote its record stores what it answers, and its
// own event hears of the change from what the transaction held.
TEST(RecordTurn, AWriteWhoseClauseWroteItsRecordStoresWhatItAnswers) {
    query_table::Store s;
    load_fixture(s.ds,
                 "DEFINE INDEX iv ON s FIELDS v;"
                 "DEFINE FUNCTION fn::w($v: int) { UPDATE s:1 SET v = $v RETURN NONE; RETURN "
                 "true };"
                 "DEFINE EVENT ev ON s WHEN $event = 'UPDATE' THEN (CREATE log SET rec = "
                 "$after.id, before = $before.v, after = $after.v);"
                 "CREATE s:1 SET v = 1; CREATE s:2 SET v = 2;");
    EXPECT_EQ(last(s.ds, "UPDATE s:1 SET v = 1 WHERE fn::w(5) RETURN AFTER"), "[{ id: s:1, v: 1 }]");
    EXPECT_EQ(last(s.ds, "SELECT * FROM s:1"), "[{ id: s:1, v: 1 }]");
    EXPECT_EQ(last(s.ds,
                   "UPDATE s:2 SET v = 2 + array::len((UPDATE s:2 SET v = 5 RETURN NONE)) "
                   "RETURN AFTER"),
              "[{ id: s:2, v: 2 }]");
    EXPECT_EQ(last(s.ds, "SELECT * FROM s:2"), "[{ id: s:2, v: 2 }]");
    // Each write is heard of once, the outer one from what the inner one left.
    EXPECT_EQ(last(s.ds, "SELECT rec, before, after FROM log ORDER BY rec, before"),
              "[{ after: 5, before: 1, rec: s:1 }, { after: 1, before: 5, rec: s:1 }, "
              "{ after: 5, before: 2, rec: s:2 }, { after: 2, before: 5, rec: s:2 }]");
    for (const char* v : {"1", "2", "5"})
        EXPECT_EQ(last(s.ds, std::string("SELECT VALUE id FROM s WHERE v = ") + v),
                  last(s.ds, std::string("SELECT VALUE id FROM s WITH NOINDEX WHERE v = ") + v))
            << v;
}

// An edge written again by a statement whose own clause deleted it keeps its graph keys.
TEST(RecordTurn, AnEdgeWhoseClauseDeletedItKeepsItsGraphKeys) {
    for (const char* second : {
             "RELATE src:1->rel:7->src:2 SET w = 2, y = (DELETE rel:7 RETURN NONE)",
             "UPDATE rel:7 SET w = 2, y = (DELETE rel:7 RETURN NONE)",
             "UPDATE rel SET w = 2, y = (DELETE rel:7 RETURN NONE)",
         }) {
        SCOPED_TRACE(second);
        query_table::Store s;
        load_fixture(s.ds, "CREATE src:1, src:2; RELATE src:1->rel:7->src:2 SET w = 1");
        EXPECT_EQ(last(s.ds, std::string(second) + " RETURN VALUE w"), "[2]");
        EXPECT_EQ(last(s.ds, "SELECT VALUE [id, in, out, w] FROM rel"),
                  "[[rel:7, src:1, src:2, 2]]");
        EXPECT_EQ(last(s.ds, "SELECT VALUE ->rel FROM src:1"), "[[rel:7]]");
        EXPECT_EQ(last(s.ds, "SELECT VALUE <-rel FROM src:2"), "[[rel:7]]");
        EXPECT_EQ(last(s.ds, "DELETE src:1; SELECT VALUE id FROM rel"), "[]");
    }
}

}  // namespace
}  // namespace engine::ds
