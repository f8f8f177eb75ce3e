// Each record a writing statement writes is taken as the transaction holds it when its turn
// comes, on every road: what an event, a subquery, a function or a condition of an earlier record
// wrote into a later one stays, a record deleted meanwhile stays deleted, and the indexes agree
// with the records. A write whose own clause changed its record stores what it answers, and an
// edge it stores keeps its graph keys. Beside the rows, a drawn check runs every writing
// statement on every road against the same statement over its targets listed one by one.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/drawn_seed.hpp"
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
    EXPECT_EQ(last(s.ds, "UPDATE s:1 SET v = 1 WHERE fn::w(5) RETURN AFTER"),
              "[{ id: s:1, v: 1 }]");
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

// A scan read backwards in a writing transaction: each record's condition updates the record
// it visits next, which is then read as written.
TEST(RecordTurn, ABackwardScanReadsTheRecordsItsConditionWroteAhead) {
    // Each read in a transaction that writes, on a store of its own.
    const auto in_writing_tx = [](const std::string& read) {
        query_table::Store s;
        load_fixture(s.ds,
                     "DEFINE FUNCTION fn::prev($k: int) { UPDATE type::thing('t', $k - 1) SET m "
                     "= $k RETURN NONE; RETURN true };"
                     "FOR $i IN 1..=5 { CREATE type::thing('t', $i) SET k = $i };");
        std::string all;
        for (const std::string& line : run(s.ds, "BEGIN; " + read + "; COMMIT")) all += line + "\n";
        return all + last(s.ds, read + " EXPLAIN");
    };
    const std::string listed =
        in_writing_tx("SELECT id, m FROM t:5, t:4, t:3, t:2, t:1 WHERE fn::prev(k)");
    EXPECT_EQ(listed.substr(0, listed.find('\n')),
              "[{ id: t:5, m: NONE }, { id: t:4, m: 5 }, { id: t:3, m: 4 }, { id: t:2, m: 3 }, "
              "{ id: t:1, m: 2 }]");
    for (const char* read : {"SELECT id, m FROM t WHERE fn::prev(k) ORDER BY id DESC",
                             "SELECT id, m FROM t:1..=5 WHERE fn::prev(k) ORDER BY id DESC"}) {
        SCOPED_TRACE(read);
        const std::string got = in_writing_tx(read);
        EXPECT_EQ(got.substr(0, got.find('\n')), listed.substr(0, listed.find('\n')));
        // Read backwards, as its plan says.
        EXPECT_NE(got.find("direction: 'backward'"), std::string::npos) << got;
    }
}

// An edge of an ENFORCED relation whose clause deleted one of its ends is not stored again
// without it.
TEST(RecordTurn, AnEnforcedEdgeIsNotStoredAgainWithoutItsEnd) {
    query_table::Store s;
    load_fixture(s.ds,
                 "DEFINE TABLE rel TYPE RELATION IN src OUT src ENFORCED;"
                 "CREATE src:1, src:2; RELATE src:1->rel:7->src:2 SET w = 1");
    const std::string refused = last(s.ds, "RELATE src:1->rel:8->src:9");
    EXPECT_NE(refused.find("src:9"), std::string::npos) << refused;
    for (const char* write : {
             "UPDATE rel:7 SET w = 2, y = (DELETE src:2 RETURN NONE)",
             "RELATE src:1->rel:7->src:2 SET w = 2, y = (DELETE src:2 RETURN NONE)",
         }) {
        SCOPED_TRACE(write);
        EXPECT_EQ(last(s.ds, write),
                  std::string(refused).replace(refused.find("src:9"), 5, "src:2"));
        EXPECT_EQ(last(s.ds, "SELECT VALUE [id, w] FROM rel"), "[[rel:7, 1]]");
        EXPECT_EQ(last(s.ds, "SELECT VALUE ->rel FROM src:1"), "[[rel:7]]");
    }
}

// ---- the drawn check ----

enum class Stm { Update, Upsert, Delete, InsertSelect, RelateSelect, For };
enum class Road { Table, NoIndex, Range, IndexK, IndexG, Union };
// What writes another record of the statement: an event, a subquery in SET, a function in SET,
// a function in the condition.
enum class Via { Event, SetSubquery, Function, Where };

const char* const kStmNames[] = {"UPDATE", "UPSERT", "DELETE", "INSERT SELECT", "RELATE", "FOR"};
const char* const kRoadNames[] = {"table", "noindex", "range", "index k", "index g", "union"};
const char* const kViaNames[] = {"event", "set subquery", "function", "where"};

struct Draw {
    Stm stm;
    Road road;
    Via via;
    // The other record is deleted, else updated (a new unique u and m += 1).
    bool deletes;
    // The other record's k is the record's k + d: the next, the previous, or one far ahead.
    int d;
    // Records t:1 ... t:n, k = i, g = i % 3.
    int n;
    bool record_user;

    std::string what() const {
        return std::string(kStmNames[static_cast<int>(stm)]) + " on " +
               kRoadNames[static_cast<int>(road)] + " by " + kViaNames[static_cast<int>(via)] +
               (deletes ? " deleting" : " updating") + " k + " + std::to_string(d) + " of " +
               std::to_string(n) + " records as " + (record_user ? "a record user" : "root");
    }
};

Draw draw_one(std::mt19937_64& rng, uint32_t fetch) {
    const auto pick = [&](int k) { return static_cast<int>(rng() % static_cast<uint64_t>(k)); };
    Draw d{};
    d.stm = static_cast<Stm>(pick(6));
    d.road = static_cast<Road>(pick(6));
    // DELETE has no SET clause.
    d.via =
        d.stm == Stm::Delete ? (pick(2) == 0 ? Via::Event : Via::Where) : static_cast<Via>(pick(4));
    d.deletes = pick(2) == 0;
    // A few records, or as many as straddle a batch of a small fetch size.
    const int f = static_cast<int>(fetch);
    d.n =
        f <= 200 && pick(4) == 0 ? std::max(2, f - 2 + pick(5)) : 2 + pick(f <= 8 ? 4 * f + 4 : 28);
    switch (pick(3)) {
        case 0:
            d.d = 1;
            break;
        case 1:
            d.d = -1;
            break;
        default:
            d.d = 2 + pick(d.n);
            break;
    }
    d.record_user = pick(2) == 0;
    return d;
}

// The tables a draw writes, emptied of what the draw before left; the function that writes
// the other record, and the events (the acting one, and one logging every write of t in order)
// are defined once the records are made.
std::string setup(const Draw& d) {
    const std::string other = "$k + " + std::to_string(d.d);
    const std::string act = d.deletes ? "UPSERT type::thing('gone', " + other +
                                            ") RETURN NONE; DELETE type::thing('t', " + other +
                                            ") RETURN NONE;"
                                      : "UPDATE type::thing('t', " + other +
                                            ") SET m += 1, u = 'w' + <string>$k RETURN NONE;";
    std::string text =
        "REMOVE TABLE IF EXISTS t; REMOVE TABLE IF EXISTS rel; REMOVE TABLE IF EXISTS log;"
        "REMOVE TABLE IF EXISTS seq; REMOVE TABLE IF EXISTS gone; REMOVE TABLE IF EXISTS cnt;"
        "REMOVE FUNCTION IF EXISTS fn::act; REMOVE FUNCTION IF EXISTS fn::see;"
        "DEFINE TABLE t PERMISSIONS FULL; DEFINE TABLE rel PERMISSIONS FULL;"
        "DEFINE TABLE log PERMISSIONS FULL; DEFINE TABLE seq PERMISSIONS FULL;"
        "DEFINE TABLE gone PERMISSIONS FULL; DEFINE TABLE cnt PERMISSIONS FULL;"
        "DEFINE INDEX ik ON t FIELDS k UNIQUE; DEFINE INDEX ig ON t FIELDS g;"
        "DEFINE INDEX iu ON t FIELDS u UNIQUE;"
        "FOR $i IN 1..=" +
        std::to_string(d.n) +
        " { CREATE type::thing('t', $i) SET k = $i, g = $i % 3, n = 0, sel = true };"
        "DEFINE FUNCTION fn::act($k: int) { " +
        act +
        " RETURN true } PERMISSIONS FULL;"
        "DEFINE FUNCTION fn::see($k: int) { RETURN true } PERMISSIONS FULL;"
        "DEFINE EVENT lg ON t THEN (CREATE log SET n = (UPSERT ONLY seq:0 SET n += 1 RETURN VALUE "
        "n), ev = $event, rec = $value.id, b = [$before.n, $before.m, $before.u], a = [$after.n, "
        "$after.m, $after.u]);";
    if (d.via == Via::Event) {
        // The statement's own write of a record acts; a write by the function does not, nor
        // the deletion of a record it deleted.
        text += d.stm == Stm::RelateSelect
                    ? "DEFINE EVENT ev ON rel WHEN $event = 'CREATE' THEN "
                      "fn::act(record::id($after.in));"
                    : "DEFINE EVENT ev ON t WHEN ($event = 'DELETE' OR $before.n != $after.n) AND "
                      "!record::exists(type::thing('gone', $before.k ?? $after.k)) THEN "
                      "fn::act($before.k ?? $after.k);";
    }
    return text;
}

// The statement of the draw over `source` (a road, or the targets listed), with the road's
// condition `cond` (may be empty). `listed`: the oracle's form.
std::string statement(const Draw& d, const std::string& source, const std::string& cond,
                      bool listed) {
    // The key of the record being written, in the clause that acts. An edge's clauses know its
    // place among the edges the statement makes, not its ends.
    const std::string key = d.stm == Stm::RelateSelect
                                ? "(UPSERT ONLY cnt:0 SET n += 1 RETURN VALUE n)"
                            : d.stm == Stm::For ? "$r.k"
                                                : "k";
    const std::string other = key + " + " + std::to_string(d.d);
    std::string z;
    if (d.via == Via::Function) z = ", z = fn::act(" + key + ")";
    if (d.via == Via::SetSubquery)
        z = d.deletes ? ", z = (DELETE type::thing('t', " + other + ") RETURN NONE)"
                      : ", z = (UPDATE type::thing('t', " + other +
                            ") SET m += 1, u = 'w' + <string>(k - " + std::to_string(d.d) +
                            ") RETURN NONE)";
    const auto where = [&](const std::string& c, bool acts) {
        std::string w = c.empty() ? "" : "(" + c + ")";
        if (acts) w += (w.empty() ? "" : " AND ") + std::string("fn::act(k)");
        return w.empty() ? std::string() : " WHERE " + w;
    };
    const bool acts = d.via == Via::Where;
    switch (d.stm) {
        case Stm::Update:
        case Stm::Upsert:
            // The oracle of an UPSERT is the UPDATE of the records it finds: listed, a record
            // deleted meanwhile would be made again, where a road finds it missing.
            return std::string(d.stm == Stm::Upsert && !listed ? "UPSERT " : "UPDATE ") + source +
                   " SET n += 1" + z + where(cond, acts);
        case Stm::Delete:
            return "DELETE " + source + where(cond, acts) + " RETURN BEFORE";
        case Stm::InsertSelect:
            return "INSERT INTO t (SELECT id, k, g, sel FROM " + source + where(cond, acts) +
                   ") ON DUPLICATE KEY UPDATE n += 1" + z;
        case Stm::RelateSelect:
            return "RELATE (SELECT VALUE id FROM " + source + where(cond, acts) +
                   ")->rel->hub:1 SET w = 1" + z + " RETURN w, z";
        case Stm::For:
            return "FOR $r IN (SELECT id, k FROM " + source + where(cond, false) +
                   ") { UPDATE $r.id SET n += 1" + z + where("", acts) + " }";
    }
    return {};
}

std::string road_source(const Draw& d) {
    switch (d.road) {
        case Road::NoIndex:
            return "t WITH NOINDEX";
        case Road::Range:
            return "t:1..=" + std::to_string(d.n);
        default:
            return "t";
    }
}

std::string road_cond(Road r) {
    switch (r) {
        case Road::Table:
            return "sel = true";
        case Road::NoIndex:
        case Road::IndexK:
            return "k >= 1";
        case Road::IndexG:
            return "g >= 0";
        case Road::Union:
            return "k >= 1 OR g >= 0";
        case Road::Range:
            break;
    }
    return {};
}

struct TwinStores {
    query_table::Store road;
    query_table::Store listed;
    bool ok = true;

    void differ(const Draw& d, const std::string& what, const Lines& a, const Lines& b) {
        ok = false;
        std::fprintf(stderr, "%s: %s differs\n", d.what().c_str(), what.c_str());
        const auto show = [](const char* side, const Lines& lines) {
            for (const std::string& line : lines)
                std::fprintf(stderr, "  %s %s\n", side, line.substr(0, 600).c_str());
        };
        show("road:  ", a);
        show("listed:", b);
    }
    void same(const Draw& d, const std::string& what, const std::string& query) {
        const Lines a = run(road.ds, query);
        const Lines b = run(listed.ds, query);
        if (a != b) differ(d, what + " (" + query + ")", a, b);
    }
    [[noreturn]] void exit(bool passed) {
        std::error_code ec;
        std::filesystem::remove_all(listed.dir.path(), ec);
        road.dir.exit_process(passed ? 0 : 1);
    }
};

// Runs `draws` draws of `seed` at the fetch size `fetch`, and ends the process: 0 when every
// road agreed with its listed targets.
[[noreturn]] void draws_at_fetch_size(uint64_t seed, uint32_t fetch, int draws) {
    ::setenv("NIMBRAL_NORMAL_FETCH_SIZE", std::to_string(fetch).c_str(), 1);
    std::mt19937_64 rng(seed ^ (uint64_t{fetch} * 0x9e3779b97f4a7c15ULL));
    TwinStores s;
    for (int i = 0; i < draws; ++i) {
        const Draw d = draw_one(rng, fetch);
        for (query_table::Store* st : {&s.road, &s.listed}) {
            Result<std::vector<dbs::Response>> r =
                st->ds.execute(setup(d), query_table::in_test_db(), std::nullopt);
            for (size_t j = 0; r && j < r->size(); ++j)
                if (!(*r)[j].result) r = (*r)[j].result.error();
            if (!r) {
                std::fprintf(stderr, "%s: set-up failed: %s\n", d.what().c_str(),
                             r.error().message().c_str());
                s.exit(false);
            }
        }
        const std::string cond = road_cond(d.road);
        const iam::Session who =
            d.record_user ? query_table::record_user() : query_table::in_test_db();
        // The records in the order the road visits them, read as the statement's condition
        // reads them, with a function of the same shape that writes nothing.
        std::string seen = "(" + (cond.empty() ? std::string("true") : cond) + ")";
        if (d.via == Via::Where && d.stm != Stm::For) seen += " AND fn::see(k)";
        const std::string order =
            last(s.road.ds, "SELECT VALUE id FROM " + road_source(d) + " WHERE " + seen, who);
        const std::string listed = order.size() > 2 ? order.substr(1, order.size() - 2) : order;
        const std::string on_road = statement(d, road_source(d), cond, false);
        const std::string by_hand = statement(d, listed, cond, true);
        const Lines a = run(s.road.ds, on_road, who);
        const Lines b = run(s.listed.ds, by_hand, who);
        if (a != b) s.differ(d, "the answer of " + on_road + " | " + by_hand, a, b);
        s.same(d, "the records", "SELECT * FROM t");
        s.same(d, "the deleted", "SELECT VALUE id FROM gone");
        s.same(d, "the events run", "SELECT n, ev, rec, b, a FROM log ORDER BY n");
        s.same(d, "the edges", "SELECT in, out, w, z FROM rel ORDER BY in");
        for (const char* ix : {"ik", "ig", "iu"}) {
            const Lines ka = query_table::index_keys(s.road.ds, "test", "test", "t", ix);
            const Lines kb = query_table::index_keys(s.listed.ds, "test", "test", "t", ix);
            if (ka != kb) s.differ(d, std::string("the keys of index ") + ix, ka, kb);
        }
        for (const char* c : {"k >= 0", "g >= 0", "u >= ''"}) {
            const std::string q = std::string(" WHERE ") + c + " ORDER BY id";
            const Lines by_index = run(s.road.ds, "SELECT VALUE id FROM t" + q);
            const Lines no_index = run(s.road.ds, "SELECT VALUE id FROM t WITH NOINDEX" + q);
            if (by_index != no_index)
                s.differ(d, std::string("the index read of ") + c, by_index, no_index);
        }
    }
    s.exit(s.ok);
}

// Every writing statement on every road, with an event, a SET subquery, a function or a
// condition that updates or deletes another record of the statement (the next, the previous,
// one far ahead), as root and as a record user, answers, stores, keeps its indexes and runs its
// events as the same statement over the targets listed one by one in the road's order. Each draw
// runs at a small fetch size and at one drawn up to the default, each in a process of its own
// (the fetch size is read once per process).
TEST(DrawnRecordTurn, EveryRoadWritesAsItsTargetsListedOneByOne) {
    const uint64_t seed = qvr_test::drawn_seed("QVR_RECORD_TURN_SEED");
    SCOPED_TRACE(qvr_test::replay_note("QVR_RECORD_TURN_SEED", seed));
    // The children draw what this process draws.
    ::setenv("QVR_RECORD_TURN_SEED", std::to_string(seed).c_str(), 1);
    const char* draws_env = std::getenv("QVR_RECORD_TURN_DRAWS");
    const int draws = draws_env ? std::atoi(draws_env) : 12;
    std::mt19937_64 rng(seed);
    const uint32_t small = 1 + static_cast<uint32_t>(rng() % 4);
    // The default of NIMBRAL_NORMAL_FETCH_SIZE, written out: the setting is read once per
    // process, and the children must read theirs first.
    constexpr uint32_t kDefaultFetch = 500;
    const uint32_t large =
        rng() % 3 == 0 ? kDefaultFetch : 1 + static_cast<uint32_t>(rng() % kDefaultFetch);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SCOPED_TRACE("fetch size " + std::to_string(small));
    EXPECT_EXIT(draws_at_fetch_size(seed, small, draws), ::testing::ExitedWithCode(0), "");
    SCOPED_TRACE("fetch size " + std::to_string(large));
    EXPECT_EXIT(draws_at_fetch_size(seed, large, draws), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace engine::ds
