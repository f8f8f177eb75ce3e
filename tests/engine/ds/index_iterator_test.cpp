// Statements that read through index iterators: the plans EXPLAIN shows, and the same records
// as a scan (WITH NOINDEX) gives, for the operators, orders, unions and joins the planner
// serves, over fixed and generated tables; unique and count indexes kept true through writes
// and cancelled transactions.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/key/thing/thing.hpp"
#include "engine/sql/geometry/geometry.hpp"
#include "engine/sql/number/decimal.hpp"
#include "tests/engine/ds/catalogue_test_util.hpp"

namespace index_iterator_test {

using catalogue_test::CatalogueTest;
using namespace engine;

class IndexReads : public CatalogueTest {
  protected:
    void SetUp() override {
        define(
            "DEFINE NAMESPACE n; DEFINE DATABASE d; DEFINE TABLE t SCHEMALESS; "
            "DEFINE TABLE p SCHEMALESS; "
            "DEFINE FIELD owner ON t TYPE record<p>; "
            "DEFINE INDEX n ON t FIELDS n; "
            "DEFINE INDEX email ON t FIELDS email UNIQUE; "
            "DEFINE INDEX sv ON t FIELDS s, v; "
            "DEFINE INDEX total ON t COUNT; "
            "DEFINE INDEX owner ON t FIELDS owner; "
            "DEFINE INDEX name ON p FIELDS name;");
    }

    // The same statement with the planner's indexes and without them.
    void expect_same_as_scan(const std::string& where, const std::string& tail = "ORDER BY id") {
        const std::string indexed = fmt::format("SELECT VALUE id FROM t {} {}", where, tail);
        const std::string scanned =
            fmt::format("SELECT VALUE id FROM t WITH NOINDEX {} {}", where, tail);
        EXPECT_EQ(last(indexed), last(scanned)) << indexed;
    }

    // The records `where` selects from `tb` in id order (`ids` when given), and their count with
    // and without GROUP ALL, through the indexes as without them.
    void expect_reads_as_scan(const std::string& tb, const std::string& where,
                              const char* ids = nullptr) {
        const std::string q =
            fmt::format("SELECT VALUE id FROM {} WHERE {} ORDER BY id", tb, where);
        if (ids != nullptr) {
            EXPECT_EQ(last(q), ids) << q;
        }
        EXPECT_EQ(last(q), last(fmt::format("SELECT VALUE id FROM {} WITH NOINDEX WHERE {} ORDER "
                                            "BY id",
                                            tb, where)))
            << q;
        for (const char* tail : {" GROUP ALL", ""}) {
            const std::string count =
                fmt::format("SELECT count() FROM {} WHERE {}{}", tb, where, tail);
            EXPECT_EQ(last(count),
                      last(fmt::format("SELECT count() FROM {} WITH NOINDEX WHERE {}{}", tb, where,
                                       tail)))
                << count;
        }
    }

    // `all` with each LIMIT and START of `cuts` ({limit, start}) gives the rows of `all` cut to
    // them; `all` gives `count` rows when set.
    void expect_cuts_of_the_full_sort(const std::string& all,
                                      const std::vector<std::pair<int, int>>& cuts,
                                      std::optional<size_t> count = std::nullopt) {
        const std::vector<sql::Value> sorted = values(all);
        ASSERT_EQ(sorted.size(), 1u) << all;
        const sql::Array* rows = sorted[0].get_if<sql::Array>();
        ASSERT_NE(rows, nullptr) << all;
        if (count) {
            ASSERT_EQ(rows->size(), *count) << all;
        }
        for (const auto& [limit, start] : cuts) {
            sql::Array expected;
            for (size_t i = static_cast<size_t>(start);
                 i < rows->size() && i < static_cast<size_t>(start + limit); ++i)
                expected.items.push_back(rows->items[i]);
            const std::string cut = fmt::format("{} LIMIT {} START {}", all, limit, start);
            EXPECT_EQ(last(cut), sql::Value(std::move(expected)).to_string()) << cut;
        }
    }

    // The EXPLAIN entries of a statement, as query text.
    std::string explain(const std::string& stm) { return last(stm + " EXPLAIN"); }

    // Each case's records through the index, as given (when given) and as the scan reads them;
    // its counts and the records a DELETE takes, as the scan gives them.
    struct ReadCase {
        const char* where;
        const char* ids;
    };
    void expect_reads(const std::string& table, const std::vector<ReadCase>& cases) {
        for (const ReadCase& c : cases) {
            const auto both = [&](const std::string& head, const std::string& tail) {
                return std::pair{
                    fmt::format("{} FROM {} WHERE {}{}", head, table, c.where, tail),
                    fmt::format("{} FROM {} WITH NOINDEX WHERE {}{}", head, table, c.where, tail)};
            };
            const auto [ids, scanned_ids] = both("SELECT VALUE id", " ORDER BY id");
            if (c.ids != nullptr) {
                EXPECT_EQ(last(ids), c.ids) << ids;
            }
            EXPECT_EQ(last(ids), last(scanned_ids)) << ids;
            for (const char* tail : {" GROUP ALL", ""}) {
                const auto [count, scanned] = both("SELECT count()", tail);
                EXPECT_EQ(last(count), last(scanned)) << count;
            }
            // The records an UPDATE and a DELETE take, thrown out of a block that rolls back.
            const auto touched = [&](const std::string& stm) {
                return last(fmt::format(
                    "BEGIN; LET $r = ({} RETURN BEFORE); THROW array::sort($r.id); COMMIT", stm));
            };
            for (const char* write :
                 {"UPDATE {}{} SET touched = true WHERE {}", "DELETE {}{} WHERE {}"}) {
                const std::string indexed = fmt::format(fmt::runtime(write), table, "", c.where);
                const std::string scanned =
                    fmt::format(fmt::runtime(write), table, " WITH NOINDEX", c.where);
                EXPECT_EQ(touched(indexed), touched(scanned)) << indexed;
            }
        }
    }
};

TEST_F(IndexReads, PlansReadTheIndexesTheyChoose) {
    run("CREATE p:1 SET name = 'ann'; CREATE p:2 SET name = 'bob'; "
        "CREATE t:1 SET n = 1, email = 'a@x', s = 'a', v = 1, owner = p:1; "
        "CREATE t:2 SET n = 2.0, email = 'b@x', s = 'a', v = 2, owner = p:2; "
        "CREATE t:3 SET n = 3dec, email = 'c@x', s = 'b', v = 1, owner = p:1; "
        "CREATE t:4 SET n = 'four', email = 'd@x', s = 'b', v = 3, owner = p:2; "
        "CREATE t:5 SET n = 2, s = 'a', v = 5, owner = p:2");
    struct Case {
        const char* query;
        const char* result;
        const char* plan;
    };
    const Case cases[] = {
        // Equal numbers meet whatever numeric form they were written in.
        {"SELECT VALUE id FROM t WHERE n = 2 ORDER BY id", "[t:2, t:5]",
         "{ index: 'n', operator: '=', value: 2 }"},
        {"SELECT VALUE id FROM t WHERE n = 'four'", "[t:4]",
         "{ index: 'n', operator: '=', value: 'four' }"},
        {"SELECT VALUE id FROM t WHERE n IN [1, 'four', 9] ORDER BY id", "[t:1, t:4]",
         "{ index: 'n', operator: 'union', value: [1, 'four', 9] }"},
        {"SELECT VALUE id FROM t WHERE email = 'c@x'", "[t:3]",
         "{ index: 'email', operator: '=', value: 'c@x' }"},
        {"SELECT VALUE id FROM t WHERE email IN ['d@x', 'z@x', 'a@x']", "[t:4, t:1]",
         "{ index: 'email', operator: 'union', value: ['d@x', 'z@x', 'a@x'] }"},
        // A prefix of a compound index, and a prefix with a range on the next column.
        {"SELECT VALUE id FROM t WHERE s = 'a'", "[t:1, t:2, t:5]",
         "{ index: 'sv', operator: '=', value: 'a' }"},
        {"SELECT VALUE id FROM t WHERE s = 'a' AND v > 1", "[t:2, t:5]",
         "{ index: 'sv', prefix: ['a'], ranges: [{ operator: '>', value: 1 }] }"},
        {"SELECT VALUE id FROM t WHERE s = 'b' AND v = 3", "[t:4]",
         "{ index: 'sv', operator: '=', value: ['b', 3] }"},
        // A record link: the linked records by their index, then the links to them.
        {"SELECT VALUE id FROM t WHERE owner.name = 'ann' ORDER BY id", "[t:1, t:3]",
         "{ index: 'owner', joins: [{ index: 'name', operator: '=', value: 'ann' }], "
         "operator: 'join' }"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(last(c.query), c.result) << c.query;
        const std::string plan = explain(c.query);
        EXPECT_NE(plan.find(std::string("plan: ") + c.plan), std::string::npos) << c.query << "\n"
                                                                                << plan;
        EXPECT_EQ(plan.find("Fallback"), std::string::npos) << plan;
    }
    // Ranges over numbers read every numeric form; a range entry shows its bounds.
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE n > 1 AND n <= 3 ORDER BY id"), "[t:2, t:3, t:5]");
    EXPECT_EQ(explain("SELECT VALUE id FROM t WHERE n > 1 AND n <= 3"),
              "[{ detail: { plan: { from: { inclusive: false, value: 1 }, index: 'n', to: { "
              "inclusive: true, value: 3 } }, table: 't' }, operation: 'Iterate Index' }, { "
              "detail: { type: 'Memory' }, operation: 'Collector' }]");
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE n >= 'a'"), "[t:4]");
    // Each branch of an OR reads its own index; a record that two give comes once.
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE email = 'a@x' OR n = 1 OR n = 'four' ORDER BY id"),
              "[t:1, t:4]");
}

TEST_F(IndexReads, OrdersAlongAnIndexStopAtTheLimitInBothDirections) {
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += fmt::format("CREATE t:{} SET n = {}, owner = p:1;", i, (i * 17) % 40);
    run(text);
    EXPECT_EQ(last("SELECT VALUE n FROM t ORDER BY n LIMIT 3"), "[0, 1, 2]");
    EXPECT_EQ(last("SELECT VALUE n FROM t ORDER BY n DESC LIMIT 3"), "[39, 38, 37]");
    EXPECT_EQ(last("SELECT VALUE n FROM t ORDER BY n DESC LIMIT 2 START 3"), "[36, 35]");
    EXPECT_NE(explain("SELECT VALUE n FROM t ORDER BY n DESC LIMIT 3")
                  .find("plan: { index: 'n', operator: 'ReverseOrder' }"),
              std::string::npos);
    EXPECT_NE(explain("SELECT VALUE n FROM t ORDER BY n LIMIT 3")
                  .find("plan: { index: 'n', operator: 'Order' }"),
              std::string::npos);
    EXPECT_EQ(last("SELECT VALUE n FROM t ORDER BY n DESC"),
              last("SELECT VALUE n FROM t WITH NOINDEX ORDER BY n DESC"));
}

TEST_F(IndexReads, AnOrderedReadGoesOnPastTheLimitWhenTheConditionLeavesRecordsOut) {
    // The first index read holds no more entries than START and LIMIT ask for; records the rest
    // of the condition refuses make the read go on for more.
    std::string text;
    for (int i = 0; i < 30; ++i)
        text += fmt::format("CREATE t:{} SET s = 'a', v = {}, keep = {}, owner = p:1;", i, i,
                            i % 4 == 0 ? "true" : "false");
    run(text);
    EXPECT_EQ(last("SELECT VALUE v FROM t WHERE s = 'a' AND keep = true ORDER BY v DESC LIMIT 3"),
              "[28, 24, 20]");
    EXPECT_NE(explain("SELECT VALUE v FROM t WHERE s = 'a' AND keep = true ORDER BY v DESC LIMIT 3")
                  .find("index: 'sv'"),
              std::string::npos);
    for (const char* tail : {"ORDER BY v DESC LIMIT 3", "ORDER BY v LIMIT 2 START 3",
                             "ORDER BY v DESC LIMIT 1 START 7", "ORDER BY v LIMIT 20"}) {
        const std::string cond = std::string("WHERE s = 'a' AND keep = true ") + tail;
        EXPECT_EQ(last("SELECT VALUE v FROM t " + cond),
                  last("SELECT VALUE v FROM t WITH NOINDEX " + cond))
            << tail;
    }
}

TEST_F(IndexReads, UniqueAndCountIndexesStayTrueThroughWritesAndRollbacks) {
    define("DEFINE FIELD owner ON t TYPE option<record<p>>");
    run("CREATE t:1 SET email = 'a@x'; CREATE t:2 SET email = 'b@x'; CREATE t:3");
    const std::string count = "SELECT count() FROM t GROUP ALL";
    EXPECT_NE(explain(count).find("plan: { index: 'total', operator: 'Count' }"),
              std::string::npos);
    EXPECT_EQ(last(count), "[{ count: 3 }]");
    run("BEGIN; CREATE t:4 SET email = 'c@x'; UPDATE t:1 SET email = 'z@x'; DELETE t:2; CANCEL");
    EXPECT_EQ(last(count), "[{ count: 3 }]");
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE email = 'a@x'"), "[t:1]");
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE email = 'z@x'"), "[]");
    run("UPDATE t:1 SET email = 'z@x'; DELETE t:2; CREATE t:5 SET email = 'b@x'; CREATE t:6");
    EXPECT_EQ(last(count), "[{ count: 4 }]");
    EXPECT_EQ(last(count), last("SELECT count() FROM t WITH NOINDEX GROUP ALL"));
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE email = 'a@x'"), "[]");
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE email = 'z@x'"), "[t:1]");
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE email = 'b@x'"), "[t:5]");
    // Counted through entries: a unique equality counts its one record.
    EXPECT_EQ(last("SELECT count() FROM t WHERE email = 'b@x' GROUP ALL"), "[{ count: 1 }]");
}

// Random records and random conditions: every plan the planner makes answers as the scan does.
TEST_F(IndexReads, IndexedResultsMatchTheScanOnGeneratedTables) {
    std::mt19937 rng(20240611);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const auto number = [&]() -> std::string {
        const int v = pick(12) - 3;
        switch (pick(4)) {
            case 0:
                return fmt::format("{}", v);
            case 1:
                return fmt::format("{}.0", v);
            case 2:
                return fmt::format("{}.5", v);
            default:
                return fmt::format("{}dec", v);
        }
    };
    const auto value = [&]() -> std::string {
        return pick(5) == 0 ? fmt::format("'{}'", static_cast<char>('a' + pick(5))) : number();
    };
    // A text, or now and then an array of them, whose index entries are its elements.
    const auto letters = [&]() -> std::string {
        const auto letter = [&] { return fmt::format("'{}'", static_cast<char>('a' + pick(3))); };
        switch (pick(6)) {
            case 0:
                return fmt::format("[{}, {}]", letter(), letter());
            case 1:
                return fmt::format("[{}]", letter());
            default:
                return letter();
        }
    };
    std::string text = "CREATE p:1 SET name = 'ann'; CREATE p:2 SET name = 'bob';";
    for (int i = 0; i < 150; ++i) {
        text +=
            fmt::format("CREATE t:{} SET n = {}, s = {}, v = {}", i, value(), letters(), number());
        if (pick(3) != 0) text += fmt::format(", email = 'e{}@x'", i);
        text += fmt::format(", owner = p:{}", 1 + pick(2));
        text += ";";
    }
    run(text);
    const char* ops[] = {"=", "<", "<=", ">", ">="};
    const auto leaf = [&]() -> std::string {
        switch (pick(8)) {
            case 6:
                return fmt::format("s = {}", letters());
            case 7:
                return fmt::format("s IN [{}, {}]", letters(), letters());
            case 0:
                return fmt::format("n {} {}", ops[pick(5)], value());
            case 1:
                return fmt::format("n IN [{}, {}, {}]", value(), value(), value());
            case 2:
                return fmt::format("n > {} AND n < {}", number(), number());
            case 3:
                return fmt::format("s = '{}' AND v {} {}", static_cast<char>('a' + pick(3)),
                                   ops[pick(5)], number());
            case 4:
                return fmt::format("email = 'e{}@x'", pick(160));
            default:
                return fmt::format("owner.name = '{}'", pick(2) == 0 ? "ann" : "bob");
        }
    };
    for (int i = 0; i < 150; ++i) {
        std::string cond = leaf();
        if (pick(3) == 0) cond = fmt::format("({}) OR ({})", cond, leaf());
        expect_same_as_scan("WHERE " + cond);
        expect_same_as_scan("WHERE " + cond,
                            fmt::format("ORDER BY id LIMIT {} START {}", 1 + pick(8), pick(4)));
    }
    // Equal numbers of different types tie, and ties may come in either order.
    const auto expect_equivalent = [&](const std::string& field, const std::string& tail) {
        const auto indexed = values(fmt::format("SELECT VALUE {} FROM t {}", field, tail));
        const auto scanned =
            values(fmt::format("SELECT VALUE {} FROM t WITH NOINDEX {}", field, tail));
        ASSERT_EQ(indexed.size(), 1u);
        ASSERT_EQ(scanned.size(), 1u);
        const sql::Array* a = indexed[0].get_if<sql::Array>();
        const sql::Array* b = scanned[0].get_if<sql::Array>();
        ASSERT_TRUE(a != nullptr && b != nullptr) << tail << ": " << indexed[0].to_string();
        ASSERT_EQ(a->size(), b->size()) << tail;
        for (size_t i = 0; i < a->size(); ++i)
            EXPECT_EQ(a->items[i].partial_cmp(b->items[i]), std::partial_ordering::equivalent)
                << tail << " at " << i << ": " << indexed[0].to_string();
    };
    for (const char* order : {"ORDER BY n", "ORDER BY n DESC"})
        for (int limit : {1, 7, 40, 200})
            expect_equivalent("n", fmt::format("{} LIMIT {}", order, limit));
    // A compound prefix read in the order of its next column.
    for (const char* s : {"a", "b", "c"})
        for (const char* order : {"ORDER BY v", "ORDER BY v DESC"})
            for (int limit : {1, 5, 60})
                expect_equivalent("v", fmt::format("WHERE s = '{}' {} LIMIT {} START {}", s, order,
                                                   limit, pick(3)));
    // START without an order drops rows in no fixed order, but always as many.
    for (int i = 0; i < 20; ++i) {
        const std::string cond = fmt::format("WHERE s = {} START {}", letters(), pick(6));
        const auto indexed = values("SELECT VALUE id FROM t " + cond);
        const auto scanned = values("SELECT VALUE id FROM t WITH NOINDEX " + cond);
        ASSERT_EQ(indexed.size(), 1u);
        ASSERT_EQ(scanned.size(), 1u);
        ASSERT_TRUE(indexed[0].get_if<sql::Array>() && scanned[0].get_if<sql::Array>()) << cond;
        EXPECT_EQ(indexed[0].get_if<sql::Array>()->size(), scanned[0].get_if<sql::Array>()->size())
            << cond;
    }
}

// An array field holds one index entry per element, so the entries of `s = 'a'` name records the
// condition then refuses: START counts the rows that pass, never the entries read.
TEST_F(IndexReads, StartCountsTheRowsThatPassNotTheEntriesOfArrays) {
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += fmt::format("CREATE t:{} SET owner = p:1, s = {}, v = {};", i,
                            i % 3 == 1 ? "['a', 'b']" : "'a'", i);
    run(text);
    for (const char* tail : {"ORDER BY v LIMIT 4 START 2", "ORDER BY v DESC LIMIT 3 START 1",
                             "ORDER BY v LIMIT 20 START 5"}) {
        const std::string cond = std::string("WHERE s = 'a' ") + tail;
        EXPECT_EQ(last("SELECT VALUE v FROM t " + cond),
                  last("SELECT VALUE v FROM t WITH NOINDEX " + cond))
            << tail;
    }
    EXPECT_EQ(last("SELECT VALUE v FROM t WHERE s = 'a' ORDER BY v LIMIT 4 START 2"),
              "[3, 5, 6, 8]");
    // Without an order, which rows START drops is open; how many it drops is not.
    for (int start : {1, 4, 7}) {
        const auto rows =
            values(fmt::format("SELECT VALUE v FROM t WHERE s = 'a' START {}", start));
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_NE(rows[0].get_if<sql::Array>(), nullptr);
        EXPECT_EQ(rows[0].get_if<sql::Array>()->size(), static_cast<size_t>(8 - start)) << start;
    }
}

// The index holds the elements of an array, never the array: an array operand is not looked up.
TEST_F(IndexReads, ArrayOperandsFindTheRecordsThatHoldTheArray) {
    define("DEFINE INDEX s1 ON t FIELDS s");
    run("CREATE t:1 SET owner = p:1, s = ['a', 'b'], v = 1; "
        "CREATE t:2 SET owner = p:1, s = 'a', v = 2; "
        "CREATE t:3 SET owner = p:1, s = ['b'], v = 3; "
        "CREATE t:4 SET owner = p:1, s = [], v = 4; "
        "CREATE t:5 SET owner = p:1, s = ['b', 'a'], v = 5; "
        "CREATE t:6 SET owner = p:1, s = 'c', v = 6;");
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE s = ['a', 'b']"), "[t:1]");
    for (const char* where :
         {"s = ['a', 'b']", "s == ['a', 'b']", "['a', 'b'] = s", "s = ['b']", "s = []",
          "s IN [['a', 'b'], 'c']", "s IN [['b']]", "s > ['a']", "s >= ['b']", "s < ['b']",
          "s <= ['a', 'b']", "s > ['a'] AND s < ['c']", "s = ['a', 'b'] AND v = 1",
          "s = ['a', 'b'] OR s = 'c'", "s CONTAINSANY [['a', 'b']]", "s IN ['a', 'c']"})
        expect_same_as_scan(fmt::format("WHERE {}", where));
    // A scalar operand is still read from the index.
    EXPECT_NE(explain("SELECT * FROM t WHERE s = 'a'").find("operator: '='"), std::string::npos);
}

// A record whose indexed field holds an array stands in the index as its elements, once each:
// a range or an order over such an index would give it more than once, out of its place, or
// not at all. While the index holds one, those reads scan; equalities still read the index,
// giving each record once.
TEST_F(IndexReads, ArraysInIndexedFieldsReadAsTheScanDoes) {
    run("CREATE t:1 SET owner = p:1, n = 1, s = 'a', v = 4; "
        "CREATE t:2 SET owner = p:1, n = [2, 7], s = 'a', v = [1, 9]; "
        "CREATE t:3 SET owner = p:1, n = 5, s = ['a', 'b'], v = 3; "
        "CREATE t:4 SET owner = p:1, n = ['x'], s = 'b', v = 2; "
        "CREATE t:5 SET owner = p:1, n = [], s = 'a', v = [6, 2, 8]; "
        "CREATE t:6 SET owner = p:1, n = 'k', s = 'a', v = 5; "
        "CREATE t:7 SET owner = p:1, n = 3, s = 'c', v = 7;");
    for (const char* where : {"n > 1", "n >= 2 AND n < 6", "n < 3", "n > 'a'", "n < 'z'", "n <= 7",
                              "n = 7", "n IN [2, 7, 5]", "s = 'a'", "s = 'a' AND v > 2",
                              "s = 'a' AND v = 9", "s = 'b'", "n > 4 OR s = 'c'"})
        expect_same_as_scan(fmt::format("WHERE {}", where));
    for (const char* tail : {"ORDER BY n LIMIT 3", "ORDER BY n DESC LIMIT 3", "ORDER BY n DESC",
                             "ORDER BY v LIMIT 4", "ORDER BY v DESC LIMIT 2"})
        EXPECT_EQ(last(fmt::format("SELECT id, n, v FROM t {}", tail)),
                  last(fmt::format("SELECT id, n, v FROM t WITH NOINDEX {}", tail)))
            << tail;
    for (const char* tail : {"ORDER BY v LIMIT 3", "ORDER BY v DESC LIMIT 2", "ORDER BY v DESC"})
        EXPECT_EQ(last(fmt::format("SELECT id, v FROM t WHERE s = 'a' {}", tail)),
                  last(fmt::format("SELECT id, v FROM t WITH NOINDEX WHERE s = 'a' {}", tail)))
            << tail;
    // Counts of what the index finds: each record once, and only those the condition takes.
    run("DEFINE INDEX s1 ON t FIELDS s");
    for (const char* where : {"s = 'a'", "s = 'b'", "s = 'a' AND v = 9", "n = 7", "n IN [2, 7]"})
        for (const char* group : {"GROUP ALL", ""}) {
            const std::string indexed =
                fmt::format("SELECT count() FROM t WHERE {} {}", where, group);
            EXPECT_EQ(
                last(indexed),
                last(fmt::format("SELECT count() FROM t WITH NOINDEX WHERE {} {}", where, group)))
                << indexed;
        }
    // The range scans and says why; the equality reads its index.
    const std::string range = explain("SELECT * FROM t WHERE n > 1");
    EXPECT_NE(range.find("Fallback"), std::string::npos) << range;
    EXPECT_NE(range.find("Iterate Table"), std::string::npos) << range;
    EXPECT_NE(explain("SELECT * FROM t WHERE n = 7").find("Iterate Index"), std::string::npos);

    // Once no record holds an array, ranges read the index again; a cancelled write leaves
    // nothing behind, and a rebuild finds the arrays anew.
    run("UPDATE t:2 SET n = 2; UPDATE t:4 SET n = 'x'; DELETE t:5;");
    EXPECT_NE(explain("SELECT * FROM t WHERE n > 1").find("Iterate Index"), std::string::npos);
    run("BEGIN; UPDATE t:1 SET n = [1, 2]; CANCEL;");
    EXPECT_NE(explain("SELECT * FROM t WHERE n > 1").find("Iterate Index"), std::string::npos);
    expect_same_as_scan("WHERE n > 1");
    run("UPDATE t:1 SET n = [1, 2]; REBUILD INDEX n ON t;");
    EXPECT_NE(explain("SELECT * FROM t WHERE n > 1").find("Iterate Table"), std::string::npos);
    expect_same_as_scan("WHERE n > 1");
    run("REMOVE INDEX n ON t; DEFINE INDEX n ON t FIELDS n; UPDATE t:1 SET n = 1;");
    EXPECT_NE(explain("SELECT * FROM t WHERE n > 1").find("Iterate Index"), std::string::npos);
    // An index read while it held no arrays, written one afterwards: the next plan knows.
    run("DEFINE INDEX w ON t FIELDS w; UPDATE t SET w = 3;");
    EXPECT_NE(explain("SELECT * FROM t WHERE w > 1").find("Iterate Index"), std::string::npos);
    run("UPDATE t:3 SET w = [0, 5];");
    EXPECT_NE(explain("SELECT * FROM t WHERE w > 1").find("Iterate Table"), std::string::npos);
    expect_same_as_scan("WHERE w > 1");
    expect_same_as_scan("WHERE w < 4");
}

// The tracker's listing: the records of one key, newest first, the first few only. A compound
// index on (key, time) gives them in that order, so the read stops at the limit.
TEST_F(IndexReads, ACompoundPrefixServesTheOrderOfItsNextColumnUpToTheLimit) {
    define("DEFINE INDEX s1 ON t FIELDS s");
    std::string text;
    for (int i = 0; i < 30; ++i)
        text +=
            fmt::format("CREATE t:{} SET owner = p:1, s = '{}', v = {};", i, i % 3 == 0 ? "a" : "b",
                        i % 2 == 0 ? fmt::format("{}", i) : fmt::format("{}.0", i));
    run(text);
    for (const char* tail : {"ORDER BY v DESC LIMIT 3", "ORDER BY v LIMIT 2 START 1"}) {
        const std::string indexed = fmt::format("SELECT id, v FROM t WHERE s = 'a' {}", tail);
        const std::string scanned =
            fmt::format("SELECT id, v FROM t WITH NOINDEX WHERE s = 'a' {}", tail);
        EXPECT_EQ(last(indexed), last(scanned)) << tail;
    }
    EXPECT_EQ(last("SELECT v FROM t WHERE s = 'a' ORDER BY v DESC LIMIT 3"),
              "[{ v: 27f }, { v: 24 }, { v: 21f }]");
    const std::string plan =
        last("SELECT * FROM t WHERE s = 'a' ORDER BY v DESC LIMIT 3 EXPLAIN FULL");
    EXPECT_NE(plan.find("{ index: 'sv', operator: '=', value: 'a' }"), std::string::npos) << plan;
    EXPECT_NE(plan.find("CancelOnLimit: 3"), std::string::npos) << plan;
    // Ordered by another field, the records are sorted after the read, and all of them read.
    const std::string sorted =
        last("SELECT * FROM t WHERE s = 'a' ORDER BY n DESC LIMIT 3 EXPLAIN FULL");
    EXPECT_EQ(sorted.find("CancelOnLimit"), std::string::npos) << sorted;
}

// Whole records read through an index come out whole as often as they are read: alone, where a
// read-only statement decodes each for its row, and twice in one transaction, whose cache then
// holds them for the second read; with the order of the index, a top-k heap and no order.
TEST_F(IndexReads, WholeRecordsReadByIndexStayWholeOnEveryRead) {
    define(
        "DEFINE TABLE w SCHEMALESS; DEFINE INDEX wn ON w FIELDS n; DEFINE INDEX ws ON w FIELDS s;");
    run("CREATE w:10 SET n = 7, s = 'q', v = 1, tag = { a: [1, 2], b: 'x' }; "
        "CREATE w:11 SET n = 7, s = 'q', v = 2, tag = { a: [] }; CREATE w:12 SET n = 8; "
        "CREATE w:13 SET n = 9");
    for (const char* tail : {"WHERE n = 7", "WHERE n = 7 ORDER BY v DESC LIMIT 1",
                             "WHERE s = 'q' ORDER BY v DESC LIMIT 5", "WHERE n IN [7, 8]"}) {
        const std::string indexed = fmt::format("SELECT * FROM w {}", tail);
        const std::string expected = last(fmt::format("SELECT * FROM w WITH NOINDEX {}", tail));
        EXPECT_NE(expected.find("w:1"), std::string::npos) << expected;
        EXPECT_EQ(last(indexed), expected) << indexed;
        const std::vector<std::string> twice =
            run(fmt::format("BEGIN; UPDATE w:13 SET c = 1; {0}; {0}; COMMIT", indexed));
        // BEGIN and COMMIT give no response.
        ASSERT_EQ(twice.size(), 3u) << indexed;
        EXPECT_EQ(twice[1], expected) << indexed;
        EXPECT_EQ(twice[2], expected) << indexed;
        EXPECT_EQ(last(indexed), expected) << indexed;
    }
}

// ORDER BY with a small LIMIT over whole records passes over the records the kept ones beat
// before they are decoded, and takes an index batch best first: the rows kept are exactly those
// of the full sort cut to START and LIMIT, over index reads and scans, both directions, ties,
// missing and NULL values, mixed types, nested fields and several order items.
TEST_F(IndexReads, TopRowsOfWholeRecordsAreThoseOfTheFullSort) {
    define("DEFINE TABLE r SCHEMALESS; DEFINE INDEX g ON r FIELDS g;");
    std::mt19937 rng(20261216);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Few distinct values, so that ties are common; a batch of the index holds 500 entries
    // (1,000 read best first).
    const auto key = [&]() -> std::string {
        switch (pick(8)) {
            case 0:
                return "NULL";
            case 1:
                return fmt::format("'{}'", static_cast<char>('a' + pick(3)));
            case 2:
                return fmt::format("{}.5", pick(4));
            case 3:
                return fmt::format("{}dec", pick(4));
            case 4:
                return fmt::format("d'2026-01-0{}T00:00:00Z'", 1 + pick(3));
            default:
                return fmt::format("{}", pick(6));
        }
    };
    std::string text;
    for (int i = 0; i < 700; ++i) {
        text += fmt::format("CREATE r:{} SET g = {}, w = {}", i, pick(3), pick(4));
        if (pick(6) != 0) text += fmt::format(", k = {}", key());
        if (pick(4) != 0)
            text += fmt::format(", o = {{ k: {} }}", key());
        else if (pick(2) == 0)
            text += ", o = 'flat'";
        text += ";";
    }
    run(text);
    const char* sources[] = {"WHERE g = 1", "WHERE g IN [0, 2]", "WHERE g >= 1", "",
                             "WITH NOINDEX WHERE g = 1"};
    const char* orders[] = {"k", "k DESC", "o.k DESC", "k, w DESC", "w DESC, o.k"};
    const std::vector<std::pair<int, int>> cuts = {{1, 0}, {5, 0}, {7, 3}, {40, 2}, {900, 0}};
    for (const char* source : sources)
        for (const char* order : orders)
            expect_cuts_of_the_full_sort(
                fmt::format("SELECT * FROM r {} ORDER BY {}", source, order), cuts);
    // The index read and the scan agree on the values they keep; tied rows may differ.
    for (const char* order : {"k", "k DESC"}) {
        const auto kept = [&](const char* with) {
            return last(
                fmt::format("SELECT VALUE k FROM (SELECT * FROM r {} WHERE g = 1 ORDER BY "
                            "{} LIMIT 9 START 2) ORDER BY k",
                            with, order));
        };
        EXPECT_EQ(kept(""), kept("WITH NOINDEX")) << order;
    }
}

// When every ordered value of an index batch compares totally (datetimes, numbers), the batch's
// least candidates are picked by a bounded heap before they are sorted: the rows kept are still
// those of the full sort, ties in arrival order, for limits below, at and past the matches,
// with START, with records that lack the field, and for one and several order items; datetimes
// alone under one item compare straight.
TEST_F(IndexReads, TopRowsPickedFromLargeBatchesAreThoseOfTheFullSort) {
    define("DEFINE TABLE q SCHEMALESS; DEFINE INDEX qg ON q FIELDS g;");
    std::mt19937 rng(20261217);
    std::mt19937 wide(20261218);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::string text;
    // Over two batches of the index for each value of g (read best first, a batch holds 1,000
    // entries), with few distinct values.
    for (int i = 0; i < 2400; ++i) {
        text += fmt::format("CREATE q:{} SET g = {}, n = {}{}", i, i % 2, pick(5),
                            pick(3) == 0 ? ".5" : "");
        if (pick(12) != 0)
            text += fmt::format(", d = d'2026-01-0{}T00:00:0{}Z'", 1 + pick(3), pick(2));
        // Datetimes over a wide span, to the nanosecond, some of them tied.
        const auto draw = [&](unsigned n) { return wide() % n; };
        if (draw(4) == 0)
            text += ", t = d'2001-02-03T04:05:06.000000007Z'";
        else if (draw(10) != 0)
            text += fmt::format(", t = d'{}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}Z'",
                                1900 + draw(200), 1 + draw(12), 1 + draw(28), draw(24), draw(60),
                                draw(60), draw(1000000000));
        text += ";";
    }
    run(text);
    for (const char* order : {"d", "d DESC", "n DESC", "n, d DESC", "t", "t DESC"})
        expect_cuts_of_the_full_sort(
            fmt::format("SELECT * FROM q WHERE g = 1 ORDER BY {}", order),
            {{1, 0}, {50, 0}, {7, 3}, {499, 1}, {1200, 0}, {1500, 0}, {20, 1190}}, 1200);
    // A condition the index does not answer passes over some of the least candidates: the rows
    // kept are the least of those that meet it, not those of the least candidates that do.
    for (const char* order : {"d", "d DESC", "n, d DESC", "t DESC"})
        expect_cuts_of_the_full_sort(
            fmt::format("SELECT * FROM q WHERE g = 1 AND n > 2 ORDER BY {}", order),
            {{1, 0}, {50, 0}, {7, 3}, {499, 1}, {1500, 0}});
}

// An index on the ordered field hands its entries over in the ORDER BY's order (or against
// it): the rows kept are still the least of those the whole condition passes, when a
// condition the index does not answer refuses some of them, and for either direction.
TEST_F(IndexReads, TopRowsReadInTheIndexOrderAreThoseOfTheFullSort) {
    define("DEFINE TABLE s SCHEMALESS; DEFINE INDEX sgn ON s FIELDS g, n;");
    std::mt19937 rng(20261218);
    std::string text;
    for (int i = 0; i < 2400; ++i)
        text += fmt::format("CREATE s:{} SET g = {}, n = {}, f = {};", i, i % 2, rng() % 900,
                            rng() % 4);
    run(text);
    for (const char* where : {"g = 1", "g = 1 AND f != 2", "g = 1 AND f = 3"})
        for (const char* order : {"n", "n DESC"})
            expect_cuts_of_the_full_sort(
                fmt::format("SELECT * FROM s WHERE {} ORDER BY {}", where, order),
                {{1, 0}, {50, 0}, {7, 3}, {499, 1}, {1500, 0}});
}

// `SELECT *` whose condition compares top-level fields with fixed values is decided on each
// record as it was read, without building a document: the rows are those of the full
// evaluation (the same condition under `!!`, which that shortcut does not take), through an
// ordered compound read in both directions with LIMIT and START, a parameter, an index over
// array values (an entry per element, which `=` does not meet), records holding a future,
// FETCH, and a scan.
TEST_F(IndexReads, WholeRecordsUnderAConditionAreThoseOfTheFullEvaluation) {
    define(
        "DEFINE TABLE w SCHEMALESS; DEFINE INDEX wsv ON w FIELDS s, v; "
        "DEFINE INDEX wtag ON w FIELDS tag;");
    std::string text;
    for (int i = 0; i < 60; ++i) {
        const char* tag = i % 4 == 0 ? "['x', 'y']" : i % 5 == 0 ? "['y']" : "'x'";
        text += fmt::format("CREATE w:{} SET s = '{}', v = {}{}, tag = {}", i, i % 2 ? 'b' : 'a',
                            (i * 37) % 61, i % 3 == 0 ? ".5" : "", tag);
        if (i % 7 == 0) text += ", f = <future> { v + 1 }";
        if (i % 3 == 1) text += ", link = p:1";
        text += ";";
    }
    run("CREATE p:1 SET name = 'ann';" + text);
    const char* conds[] = {"s = 'a'", "'b' = s",   "s = 'a' AND v >= 20",
                           "s = $p",  "tag = 'x'", "s != 'a' AND v < 40.5"};
    const char* tails[] = {"ORDER BY v DESC LIMIT 5",          "ORDER BY v LIMIT 4 START 2",
                           "ORDER BY v DESC LIMIT 3 START 7",  "ORDER BY id",
                           "ORDER BY id DESC LIMIT 6 START 1", "ORDER BY id FETCH link"};
    for (const char* cond : conds)
        for (const char* tail : tails)
            for (const char* with : {"", "WITH NOINDEX"}) {
                const auto select = [&](const std::string& where) {
                    return last(fmt::format("LET $p = 'b'; SELECT * FROM w {} WHERE {} {}", with,
                                            where, tail));
                };
                const std::string expected = select(fmt::format("!!({})", cond));
                EXPECT_NE(expected, "[]") << cond << " " << tail;
                EXPECT_EQ(select(cond), expected) << with << " WHERE " << cond << " " << tail;
            }
}

// ORDER BY with COLLATE or NUMERIC compares texts otherwise than the index orders their keys:
// an index read in its own order cannot stop at the LIMIT for them.
TEST_F(IndexReads, CollatedAndNumericOrdersAreThoseOfTheFullSort) {
    define(
        "DEFINE TABLE f SCHEMALESS; DEFINE INDEX fk ON f FIELDS k, v; DEFINE INDEX fv ON f FIELDS "
        "v;");
    run("CREATE f:1 SET k = 1, v = 'file9'; CREATE f:2 SET k = 1, v = 'file10'; "
        "CREATE f:3 SET k = 1, v = 'File2'; CREATE f:4 SET k = 1, v = 'élan'; "
        "CREATE f:5 SET k = 1, v = 'Zed'; CREATE f:6 SET k = 1, v = 'apple'");
    for (const char* where : {"WHERE k = 1", ""})
        for (const char* order : {"v COLLATE", "v COLLATE DESC", "v NUMERIC", "v NUMERIC DESC"})
            for (int limit : {1, 2, 4}) {
                const auto select = [&](const char* with) {
                    return last(fmt::format("SELECT VALUE v FROM f {} {} ORDER BY {} LIMIT {}",
                                            with, where, order, limit));
                };
                EXPECT_EQ(select(""), select("WITH NOINDEX"))
                    << where << " " << order << " " << limit;
            }
}

// Inside a transaction that has written some of the candidates (changed their ordered field,
// moved them into or out of the index's range, created and deleted some), the top rows read
// through the index are those of the full sort of what the transaction sees. Each transaction
// commits: the next one writes over what the ones before left.
TEST_F(IndexReads, TopRowsInATransactionThatWroteAreThoseOfWhatItSees) {
    define("DEFINE TABLE u SCHEMALESS; DEFINE INDEX ug ON u FIELDS g;");
    std::string text;
    for (int i = 0; i < 1200; ++i)
        text += fmt::format("CREATE u:{} SET g = {}, k = {}, d = d'2026-01-01T00:00:00Z' + {}s;", i,
                            i % 2, (i * 7919) % 1200, (i * 31) % 1200);
    run(text);
    const char* writes[] = {
        "UPDATE u:1 SET k = -5",
        "UPDATE u:3, u:5 SET k = 5000, d = d'2030-01-01T00:00:00Z'",
        "DELETE u:7",
        "UPSERT u:5001 SET g = 1, k = -7, d = d'2020-01-01T00:00:00Z'",
        "UPDATE u:2 SET g = 1, k = -9",
        "UPDATE u:9 SET g = 0",
        "UPDATE u:11 SET k = 'text'",
        "DELETE u WHERE k < 100",
    };
    const std::pair<const char*, int> orders[] = {{"k", 5}, {"k DESC", 3}, {"d", 4}, {"d DESC", 6}};
    for (const char* write : writes) {
        for (const auto& [order, limit] : orders) {
            const std::string indexed =
                fmt::format("SELECT * FROM u WHERE g = 1 ORDER BY {} LIMIT {}", order, limit);
            // The same rows cut from the full sort, read with no index and no heap.
            const std::string reference = fmt::format(
                "SELECT * FROM (SELECT * FROM u WITH NOINDEX WHERE g = 1 ORDER BY {}) LIMIT {}",
                order, limit);
            const std::vector<std::string> out =
                run(fmt::format("BEGIN; {}; {}; {}; COMMIT", write, indexed, reference));
            ASSERT_GE(out.size(), 2u) << write;
            EXPECT_EQ(out[out.size() - 2], out.back()) << write << "; " << indexed;
            EXPECT_NE(out.back().find("u:"), std::string::npos) << testing::PrintToString(out);
        }
    }
}

// A record whose stored bytes are damaged fails the read of the top rows as reading it whole
// fails, wherever the damage lies (before, in or after the ordered field) and whether the
// record would be kept or passed over; damage that still decodes reads as what it decodes to.
TEST_F(IndexReads, TopRowsOverADamagedRecordAreWhatReadingItWholeGives) {
    define("DEFINE TABLE v SCHEMALESS; DEFINE INDEX vg ON v FIELDS g;");
    std::string text;
    for (int i = 0; i < 700; ++i)
        text += fmt::format("CREATE v:{} SET g = {}, a = 'before', k = {}, z = 'after {}';", i,
                            i % 2, i, i);
    run(text);
    // v:101 is passed over by both orders; v:699 is kept by the descending one.
    for (int damaged : {101, 699}) {
        const std::string key =
            catalogue_test::key_text(key::thing::Thing("n", "d", "v", sql::Id::number(damaged)));
        const std::string whole = stored(key).value();
        std::vector<std::string> forms;
        for (size_t n = 0; n < whole.size(); ++n) {
            forms.push_back(whole.substr(0, n));
            std::string flipped = whole;
            flipped[n] = static_cast<char>(flipped[n] ^ 0x5A);
            forms.push_back(std::move(flipped));
        }
        for (const std::string& form : forms) {
            auto tx = ds.transaction(true, ds::LockKind::Optimistic).value();
            ASSERT_TRUE(tx->set(key, form).has_value());
            ASSERT_TRUE(tx->commit().has_value());
            for (const char* order : {"k", "k DESC"}) {
                const std::string indexed =
                    fmt::format("SELECT * FROM v WHERE g = 1 ORDER BY {} LIMIT 3", order);
                const std::string reference = fmt::format(
                    "SELECT * FROM (SELECT * FROM v WITH NOINDEX WHERE g = 1 ORDER BY {}) LIMIT 3",
                    order);
                EXPECT_EQ(last(indexed), last(reference))
                    << indexed << " with v:" << damaged << " stored as "
                    << testing::PrintToString(form);
            }
        }
        auto tx = ds.transaction(true, ds::LockKind::Optimistic).value();
        ASSERT_TRUE(tx->set(key, whole).has_value());
        ASSERT_TRUE(tx->commit().has_value());
    }
}

// A count read through an index counts the records the condition holds for, as the scan does:
// the rest of the condition, repeats across a union and exact bounds included.
TEST_F(IndexReads, CountsThroughIndexesAreTheScansCounts) {
    define(
        "DEFINE TABLE c SCHEMALESS; DEFINE INDEX ia ON c FIELDS a; DEFINE INDEX ib ON c FIELDS b; "
        "DEFINE INDEX ic ON c FIELDS c; DEFINE INDEX iox ON c FIELDS o.x;");
    run("CREATE c:1 SET a = 1, b = 2, c = 1, o = { x: 1 }; CREATE c:2 SET a = 1, b = 3, c = 2; "
        "CREATE c:3 SET a = 2, b = 2, c = 3, o = { x: 2 }; CREATE c:4 SET c = 3.0; "
        "CREATE c:5 SET c = 2.5, o = {}");
    const struct {
        const char* where;
        int count;
    } cases[] = {
        {"a = 1 AND b = 2", 1}, {"a = 1 OR b = 2", 3},          {"a > 0 AND b = 3", 1},
        {"a IN [1, 1]", 2},     {"a IN [1, 1.0, 1dec]", 2},     {"c <= 2.5", 3},
        {"c < 3", 3},           {"(c >= 2) AND (c < 3)", 2},    {"o.x <= NONE", 3},
        {"a = 1", 2},           {"b = 2 AND c = 1", 1},         {"c >= 2.5 AND c <= 3", 3},
        {"a = 1 OR a = 1", 2},  {"a = 2 OR b = 2 OR c = 3", 3}, {"NOT (a = 1)", 3},
    };
    // A condition that no record passes gives no group, through an index as through the scan.
    for (const char* q :
         {"SELECT count() FROM c WHERE a = 7 GROUP ALL", "SELECT count() FROM c WHERE a = 7",
          "SELECT count() FROM c WHERE a > 7 GROUP ALL",
          "SELECT count() FROM c WITH NOINDEX WHERE a = 7 GROUP ALL"})
        EXPECT_EQ(last(q), "[]") << q;
    // A count with no condition is one row, of 0 where there is no record, by every road: a
    // count index, the table's count, a range's, a table never made, one emptied by DELETE.
    define("DEFINE TABLE e SCHEMALESS; DEFINE INDEX total ON e COUNT;");
    for (const char* setup : {"", "CREATE e:1, e:2; DELETE e"}) {
        run(setup);
        for (const char* q :
             {"SELECT count() FROM e GROUP ALL", "SELECT count() FROM e WITH NOINDEX GROUP ALL",
              "SELECT count() AS n FROM e:1..=9 GROUP ALL", "SELECT count() FROM nowhere GROUP ALL",
              "SELECT count() FROM c:7..9 GROUP ALL"}) {
            const char* expected = std::strstr(q, " AS n") ? "[{ n: 0 }]" : "[{ count: 0 }]";
            EXPECT_EQ(last(q), expected) << setup << ": " << q;
        }
    }
    for (const auto& c : cases) {
        const std::string expected = fmt::format("[{{ count: {} }}]", c.count);
        for (const char* tail : {" GROUP ALL", ""}) {
            const std::string indexed =
                fmt::format("SELECT count() FROM c WHERE {}{}", c.where, tail);
            const std::string scanned =
                fmt::format("SELECT count() FROM c WITH NOINDEX WHERE {}{}", c.where, tail);
            if (*tail != '\0') {
                EXPECT_EQ(last(indexed), expected) << indexed;
            }
            EXPECT_EQ(last(indexed), last(scanned)) << indexed;
        }
    }
}

// A unique index holds no entry for a record whose value is NONE or NULL: no condition or order
// whose answer holds such records is read from it, and writes find the records too.
TEST_F(IndexReads, UniqueIndexesServeNoReadThatNeedsTheRecordsTheyLack) {
    define("DEFINE TABLE u SCHEMALESS; DEFINE INDEX iu ON u FIELDS u UNIQUE;");
    run("CREATE u:1 SET u = 'b'; CREATE u:2; CREATE u:3 SET u = NULL; CREATE u:4 SET u = 'a'");
    const struct {
        const char* query;
        const char* result;
    } cases[] = {
        {"SELECT VALUE id FROM (SELECT id, u FROM u ORDER BY u)", "[u:2, u:3, u:4, u:1]"},
        {"SELECT VALUE id FROM (SELECT id, u FROM u ORDER BY u DESC)", "[u:1, u:4, u:3, u:2]"},
        {"SELECT VALUE id FROM u WHERE u = NULL ORDER BY id", "[u:3]"},
        {"SELECT VALUE id FROM u WHERE u = NONE ORDER BY id", "[u:2]"},
        {"SELECT VALUE id FROM u WHERE u < 'b' ORDER BY id", "[u:2, u:3, u:4]"},
        {"SELECT VALUE id FROM u WHERE u <= 'a' ORDER BY id", "[u:2, u:3, u:4]"},
        {"SELECT VALUE id FROM u WHERE u >= NULL ORDER BY id", "[u:1, u:3, u:4]"},
        {"SELECT VALUE id FROM u WHERE u IN [NONE, 'b'] ORDER BY id", "[u:1, u:2]"},
        {"SELECT VALUE id FROM u WHERE u > 'a' ORDER BY id", "[u:1]"},
        {"SELECT VALUE id FROM u WHERE u = 'a'", "[u:4]"},
        {"SELECT count() FROM u WHERE u < 'b' GROUP ALL", "[{ count: 3 }]"},
    };
    for (const auto& c : cases) EXPECT_EQ(last(c.query), c.result) << c.query;
    run("UPDATE u SET x = 1 WHERE u = NONE");
    EXPECT_EQ(last("SELECT VALUE id FROM u WITH NOINDEX WHERE x = 1"), "[u:2]");
    run("DELETE u WHERE u < 'b'");
    EXPECT_EQ(last("SELECT VALUE id FROM u WITH NOINDEX ORDER BY id"), "[u:1]");
}

// A value that changes only its numeric form (0 to -0dec, 1 to 1.0) moves its entries: they
// are keyed by the form, and an entry left at the old one would outlive its record.
TEST_F(IndexReads, EntriesFollowAChangeOfNumericForm) {
    define(
        "DEFINE TABLE f SCHEMALESS; DEFINE INDEX ia ON f FIELDS a; "
        "DEFINE INDEX iu ON f FIELDS u UNIQUE;");
    run("CREATE f:1 SET a = 0, u = 1; UPDATE f:1 SET a = -0dec, x = 1; UPDATE f:1 SET u = 1.0, x = "
        "2; "
        "DELETE f:1");
    EXPECT_EQ(last("SELECT count() FROM f WHERE a = 0"), "[]");
    EXPECT_EQ(last("CREATE f:2 SET u = 1 RETURN VALUE u"), "[1]");
}

// Numbers are keyed by their type, and decimals by their text: every form of an equal value is
// read (both signs of zero, trailing zeros of decimals), in one column or before another, counted
// once, and a unique index takes them for one value.
TEST_F(IndexReads, EveryNumericFormOfAValueIsReadAsTheScanReadsIt) {
    define(
        "DEFINE TABLE m SCHEMALESS; DEFINE INDEX ia ON m FIELDS a; DEFINE INDEX ibc ON m FIELDS b, "
        "c; DEFINE INDEX itags ON m FIELDS tags[*];");
    run("CREATE m:1 SET a = 1, b = 1, c = 5, tags = [1, 1.0]; CREATE m:2 SET a = 1.0, b = 1.0, c = "
        "6; "
        "CREATE m:3 SET a = 1dec, b = 1dec, c = 7; CREATE m:4 SET a = 1.0dec, b = 1.0dec, c = 8; "
        "CREATE m:5 SET a = 1.00dec, b = 1.00dec, c = 9, tags = [1dec, 1.00dec]; "
        "CREATE m:6 SET a = 0, b = 0; CREATE m:7 SET a = -0.0, b = -0.0; "
        "CREATE m:8 SET a = -0dec, b = -0dec; CREATE m:9 SET a = 0.0dec, b = 0.000dec; "
        "CREATE m:10 SET a = 1.5dec, b = 10, c = 1; CREATE m:11 SET a = 1.05dec, b = 1.05dec");
    const struct {
        const char* where;
        const char* ids;
    } cases[] = {
        {"a = 1", "[m:1, m:2, m:3, m:4, m:5]"},
        {"a = 1.00dec", "[m:1, m:2, m:3, m:4, m:5]"},
        {"a = 0", "[m:6, m:7, m:8, m:9]"},
        {"a = -0.0", "[m:6, m:7, m:8, m:9]"},
        {"a >= 0.0 AND a < 1", "[m:6, m:7, m:8, m:9]"},
        {"a > 0.0", "[m:1, m:2, m:3, m:4, m:5, m:10, m:11]"},
        {"a < 0.0", "[]"},
        {"a <= -0.0", "[m:6, m:7, m:8, m:9]"},
        {"a IN [1.5, 0dec]", "[m:6, m:7, m:8, m:9, m:10]"},
        {"b = 1 AND c > 6", "[m:3, m:4, m:5]"},
        {"b = 1.0dec AND c = 9", "[m:5]"},
        {"b = 0 AND c = NONE", "[m:6, m:7, m:8, m:9]"},
        {"tags[*] CONTAINS 1", "[m:1, m:5]"},
        {"tags CONTAINS 1.0dec", "[m:1, m:5]"},
    };
    for (const auto& c : cases) expect_reads_as_scan("m", c.where, c.ids);
    // Floats that carry more digits than their cast to a decimal keeps, or fewer than their
    // exact value has, beside the decimals equal to them.
    define("DEFINE TABLE f SCHEMALESS; DEFINE INDEX ia ON f FIELDS a;");
    run("CREATE f:1 SET a = 1125899906842624.25dec; CREATE f:2 SET a = 1125899906842624.25; "
        "CREATE f:3 SET a = 1125899906842624.2dec; CREATE f:4 SET a = 0.1dec; "
        "CREATE f:5 SET a = 0.1; CREATE f:6 SET a = 1099511627776.10009765625dec; "
        "CREATE f:7 SET a = 1099511627776.1; CREATE f:8 SET a = 0.00000095367431640625dec; "
        "CREATE f:9 SET a = 0.00000095367431640625");
    for (const char* where :
         {"a = 1125899906842624.25", "a = 1125899906842624.250dec", "a = 1125899906842624.2dec",
          "a = 0.1", "a = 0.100dec", "a = 1099511627776.1", "a = 1099511627776.10009765625dec",
          "a = 0.00000095367431640625", "a IN [1125899906842624.25, 0.1, 1099511627776.1]"})
        expect_reads_as_scan("f", where);
    EXPECT_EQ(last("SELECT VALUE id FROM f WHERE a = 1125899906842624.25 ORDER BY id"),
              "[f:1, f:2]");
    // A unique index refuses a value another record holds in any numeric form, and the record's
    // own repeat in another form.
    define("DEFINE TABLE q SCHEMALESS; DEFINE INDEX iu ON q FIELDS u UNIQUE;");
    run("CREATE q:1 SET u = 1.0dec; CREATE q:2 SET u = -0.0");
    for (const char* v : {"1", "1.0", "1dec", "1.00dec", "0", "-0dec", "0.00dec"})
        EXPECT_THAT(last(fmt::format("CREATE q:3 SET u = {}", v)),
                    testing::HasSubstr("already contains"))
            << v;
    EXPECT_THAT(last("CREATE q:4 SET u = [7, 7.0]"), testing::HasSubstr("already contains 7"));
    EXPECT_EQ(last("CREATE q:5 SET u = 1.5 RETURN VALUE u"), "[1.5f]");
    run("CREATE q:6 SET u = 1125899906842624.25dec");
    EXPECT_THAT(last("CREATE q:7 SET u = 1125899906842624.25"),
                testing::HasSubstr("already contains"));
    EXPECT_EQ(last("UPDATE q:1 SET u = 1 RETURN VALUE u"), "[1]");
    run("CREATE q:6 SET u = 1125899906842624.25dec");
    EXPECT_THAT(last("CREATE q:7 SET u = 1125899906842624.25"),
                testing::HasSubstr("already contains"));
}

// Numbers inside objects, arrays and record-id keys compare by value too: every form of each
// is read, through IN, INSIDE and equality, on plain, unique and compound indexes, and a unique
// index takes them for one value.
TEST_F(IndexReads, NestedNumbersAreReadInEveryForm) {
    define(
        "DEFINE TABLE o SCHEMALESS; DEFINE INDEX ia ON o FIELDS a; DEFINE INDEX iu ON o FIELDS u "
        "UNIQUE; DEFINE INDEX ibc ON o FIELDS b, c;");
    run("CREATE o:1 SET a = { x: 1.0 }, u = { y: [1.0] }, b = { x: 1 }, c = 1; "
        "CREATE o:2 SET a = { x: 1 }, u = { y: [2dec] }, b = { x: 1.0dec }, c = 2; "
        "CREATE o:3 SET a = { x: 1.00dec, z: [0, -0.0] }, u = { y: [1, 2] }, b = [o:[1.0]], c = 1; "
        "CREATE o:4 SET a = { x: 1.5dec }, u = { y: o:[1, { k: 2.50dec }] }, b = { x: 2 }; "
        "CREATE o:5 SET a = [{ x: 2 }, { x: 1.0dec }], u = 'plain', b = { x: 1 }, c = 1.0");
    const struct {
        const char* where;
        const char* ids;
    } cases[] = {
        {"a IN [{ x: 1 }]", "[o:1, o:2]"},
        {"a INSIDE [{ x: 1.0dec }, { x: 1.5 }]", "[o:1, o:2, o:4]"},
        {"a = { x: 1.0 }", "[o:1, o:2]"},
        {"a = { x: 1, z: [0.0, 0dec] }", "[o:3]"},
        {"a IN [{ x: 1.5 }, 'none']", "[o:4]"},
        {"a IN [{ x: 3 }]", "[]"},
        {"a CONTAINS { x: 1 }", "[o:5]"},
        {"u IN [{ y: [1] }]", "[o:1]"},
        {"u = { y: [2.0] }", "[o:2]"},
        {"u IN [{ y: [1.0, 2.0dec] }, { y: o:[1.0, { k: 2.5 }] }]", "[o:3, o:4]"},
        {"u IN ['plain', { y: [1dec] }]", "[o:1, o:5]"},
        {"b = { x: 1.0 } AND c = 1", "[o:1, o:5]"},
        {"b IN [{ x: 1 }] AND c = 2dec", "[o:2]"},
        {"b = [o:[1]] AND c = 1", "[o:3]"},
    };
    for (const auto& c : cases) expect_reads_as_scan("o", c.where, c.ids);
    // A unique index refuses a value that another record holds with its numbers in other
    // forms, bare or nested, on one column or with another.
    define("DEFINE INDEX iuv ON o FIELDS v, w UNIQUE");
    run("UPDATE o:1 SET v = { x: 1 }, w = [1.5]");
    for (const char* set :
         {"u = { y: [1] }", "u = { y: [1dec] }", "u = { y: o:[1.0dec, { k: 2.5 }] }",
          "u = { y: [1.0, 2] }", "v = { x: 1.0 }, w = [1.50dec]"})
        EXPECT_THAT(last(fmt::format("CREATE o:9 SET {}", set)),
                    testing::HasSubstr("already contains"))
            << set;
    EXPECT_EQ(last("CREATE o:9 SET u = { y: [1.5] }, v = { x: 1 }, w = [2] RETURN VALUE u"),
              "[{ y: [1.5f] }]");
    EXPECT_EQ(last("UPDATE o:1 SET u = { y: [1dec] } RETURN VALUE u"), "[{ y: [1dec] }]");
}

// Geometries compare their coordinates as floats: 0.0 equals -0.0 wherever it stands, in every
// kind of geometry, bare or inside objects, arrays and record-id keys, and a NaN coordinate
// makes a geometry equal to nothing. Every form is read through plain, unique and compound
// indexes with the field on either side, and a unique index takes the forms for one value.
TEST_F(IndexReads, GeometriesWithZeroCoordinatesAreReadInEveryForm) {
    // Record i holds kShapes[i - 1]; only records 1 and 2 hold equal values.
    static const char* const kShapes[] = {
        "(-0.0, 1.0)",
        "(0.0, 1.0)",
        "{ type: 'Point', coordinates: [0.0, 2.0] }",
        "{ type: 'LineString', coordinates: [[0.0, 0.0], [1.0, -0.0]] }",
        "{ type: 'Polygon', coordinates: [[[0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 0.0]], "
        "[[0.5, -0.0], [0.5, 0.5], [0.0, 0.5], [0.5, -0.0]]] }",
        "{ type: 'MultiPoint', coordinates: [[-0.0, 3.0], [0.0, -0.0]] }",
        "{ type: 'MultiLineString', coordinates: [[[0.0, 4.0], [1.0, 4.0]], [[-0.0, 0.0], [2.0, "
        "2.0]]] }",
        "{ type: 'MultiPolygon', coordinates: [[[[0.0, 0.0], [3.0, 0.0], [3.0, 3.0], [0.0, "
        "0.0]]]] }",
        "{ type: 'GeometryCollection', geometries: [{ type: 'Point', coordinates: [-0.0, 5.0] }, "
        "{ type: 'LineString', coordinates: [[0.0, 0.0], [5.0, 5.0]] }] }",
        "{ at: (-0.0, 6.0), n: 0 }",
        "p:[(-0.0, 8.0), 0.0]",
        "{ type: 'Point', coordinates: [NaN, 0.0] }",
        "(1.0, 9.0)",
    };
    for (const char* index : {"FIELDS g", "FIELDS g UNIQUE", "FIELDS g, b", "FIELDS g, b UNIQUE"}) {
        SCOPED_TRACE(index);
        run("REMOVE TABLE IF EXISTS gz");
        define(fmt::format("DEFINE TABLE gz SCHEMALESS; DEFINE INDEX i ON gz {}", index));
        // A one-column unique index takes each value once.
        const bool one_each = std::string(index) == "FIELDS g UNIQUE";
        std::string text;
        for (size_t i = 0; i < std::size(kShapes); ++i)
            if (!(one_each && i == 1))
                text += fmt::format("CREATE gz:{} SET g = {}, b = {};", i + 1, kShapes[i], i + 1);
        run(text);
        const auto ids = [&](std::vector<int> of) {
            if (one_each) std::erase(of, 2);
            std::vector<std::string> names;
            for (int i : of) names.push_back(fmt::format("gz:{}", i));
            return fmt::format("[{}]", fmt::join(names, ", "));
        };
        const struct {
            const char* where;
            std::vector<int> ids;
        } cases[] = {
            {"g = (0.0, 1.0)", {1, 2}},
            {"(-0.0, 1.0) = g", {1, 2}},
            {"g == (0.0, 1.0)", {1, 2}},
            {"g = (-0.0, 2.0)", {3}},
            {"g IN [(-0.0, 2.0)]", {3}},
            {"g INSIDE [(0.0, 1.0), (-0.0, 2.0), 'none']", {1, 2, 3}},
            {"[(0.0, -0.0), (-0.0, 1.0)] CONTAINS g", {1, 2}},
            {"g CONTAINSANY [(0.0, 1.0)]", {1, 2}},
            {"g = { type: 'LineString', coordinates: [[-0.0, -0.0], [1.0, 0.0]] }", {4}},
            {"g = { type: 'Polygon', coordinates: [[[-0.0, 0.0], [1.0, -0.0], [1.0, 1.0], [0.0, "
             "-0.0]], [[0.5, 0.0], [0.5, 0.5], [-0.0, 0.5], [0.5, 0.0]]] }",
             {5}},
            {"{ type: 'MultiPoint', coordinates: [[0.0, 3.0], [-0.0, 0.0]] } = g", {6}},
            {"g = { type: 'MultiLineString', coordinates: [[[-0.0, 4.0], [1.0, 4.0]], [[0.0, "
             "-0.0], [2.0, 2.0]]] }",
             {7}},
            {"g IN [{ type: 'MultiPolygon', coordinates: [[[[-0.0, -0.0], [3.0, -0.0], [3.0, 3.0], "
             "[-0.0, -0.0]]]] }, 1]",
             {8}},
            {"g = { type: 'GeometryCollection', geometries: [{ type: 'Point', coordinates: [0.0, "
             "5.0] }, { type: 'LineString', coordinates: [[-0.0, -0.0], [5.0, 5.0]] }] }",
             {9}},
            {"g = { at: (0.0, 6.0), n: -0.0 }", {10}},
            {"g = p:[(0.0, 8.0), 0]", {11}},
            {"g INSIDE [p:[(0.0, 8.0), -0.0dec], { at: (-0.0, 6.0), n: 0.0 }]", {10, 11}},
            // A NaN coordinate makes a geometry equal to nothing, not even itself.
            {"g = { type: 'Point', coordinates: [NaN, 0.0] }", {}},
            {"g = { type: 'Point', coordinates: [NaN, -0.0] }", {}},
            {"g IN [{ type: 'Point', coordinates: [NaN, 0.0] }, (1.0, 9.0)]", {13}},
            {"g = (0.0, 1.0) AND b > 1", {2}},
            {"g = (-0.0, 1.0) AND b >= 1 AND b < 3", {1, 2}},
            {"g IN [(0.0, 1.0), (0.0, 2.0)] AND b < 3", {1, 2}},
        };
        std::vector<std::string> expected;
        for (const auto& c : cases) expected.push_back(ids(c.ids));
        std::vector<ReadCase> reads;
        for (size_t i = 0; i < std::size(cases); ++i)
            reads.push_back({cases[i].where, expected[i].c_str()});
        expect_reads("gz", reads);
        // An array stands in the index as its elements.
        run("CREATE gz:20 SET g = [(0.0, 7.0), 'x'], b = 20");
        expect_reads("gz", {{"g CONTAINS (-0.0, 7.0)", "[gz:20]"},
                            {"(-0.0, 7.0) INSIDE g", "[gz:20]"},
                            {"g = (-0.0, 7.0)", "[]"},
                            {"g = (0.0, 1.0)", one_each ? "[gz:1]" : "[gz:1, gz:2]"}});
        // Another record with one of them in other zero forms is refused, on one column or with
        // the next; a NaN coordinate's value equals no other.
        const bool unique = std::string(index).ends_with("UNIQUE");
        for (const auto& [set, refused] : std::vector<std::pair<std::string, bool>>{
                 {"g = (0.0, 1.0), b = 1", true},
                 {"g = (-0.0, 2.0), b = 3", true},
                 {"g = { type: 'MultiPoint', coordinates: [[0.0, 3.0], [-0.0, 0.0]] }, b = 6",
                  true},
                 {"g = { at: (0.0, 6.0), n: 0dec }, b = 10", true},
                 {"g = p:[(0.0, 8.0), 0], b = 11", true},
                 {"g = { type: 'Point', coordinates: [NaN, -0.0] }, b = 12", false},
                 {"g = (0.0, 1.5), b = 1", false}}) {
            const std::string out = last(fmt::format("CREATE gz:99 SET {} RETURN VALUE b", set));
            if (unique && refused)
                EXPECT_THAT(out, testing::HasSubstr("already contains")) << set;
            else
                EXPECT_THAT(out, testing::StartsWith("[")) << set;
            run("DELETE gz:99");
        }
    }
    // A line of 64 zero coordinates has 2^64 forms: each is chosen only where a stored entry
    // begins so, and the read ends at once.
    define(
        "DEFINE TABLE gl SCHEMALESS; DEFINE INDEX i ON gl FIELDS g; DEFINE INDEX u ON gl FIELDS "
        "h UNIQUE");
    const auto zero_line = [](bool flip) {
        std::vector<std::string> points;
        for (int i = 0; i < 32; ++i)
            points.push_back((i % 3 == 0) != flip ? "[-0.0, 0.0]" : "[0.0, -0.0]");
        return fmt::format("{{ type: 'LineString', coordinates: [{}] }}", fmt::join(points, ", "));
    };
    run(fmt::format("CREATE gl:1 SET g = {0}, h = {0}; CREATE gl:2 SET g = {1}", zero_line(false),
                    zero_line(true)));
    expect_reads("gl", {{("g = " + zero_line(true)).c_str(), "[gl:1, gl:2]"},
                        {("h = " + zero_line(true)).c_str(), "[gl:1]"}});
    EXPECT_THAT(last(fmt::format("CREATE gl:3 SET h = {}", zero_line(true))),
                testing::HasSubstr("already contains"));
}

// A compound index's first column compared with a value holding numbers reads every form of
// it, alone, with a range on the next column, and as a member of IN and INSIDE lists, with the
// field on either side; so do a one-column index's unions.
TEST_F(IndexReads, ACompoundPrefixHoldingNumbersIsReadInEveryForm) {
    for (const char* index : {"FIELDS a, b", "FIELDS a, b UNIQUE", "FIELDS a", "FIELDS a UNIQUE"}) {
        SCOPED_TRACE(index);
        run("REMOVE TABLE IF EXISTS tc");
        define(fmt::format("DEFINE TABLE tc SCHEMALESS; DEFINE INDEX i ON tc {}", index));
        // A one-column unique index takes each value once.
        const bool one_each = std::string(index) == "FIELDS a UNIQUE";
        run(one_each ? "CREATE tc:1 SET a = p:[1], b = 1; CREATE tc:4 SET a = 2, b = 4; "
                       "CREATE tc:5 SET a = { x: 1.5dec }, b = 5"
                     : "CREATE tc:1 SET a = p:[1], b = 1; CREATE tc:2 SET a = p:[1.0f], b = 2; "
                       "CREATE tc:3 SET a = p:[1.0dec], b = 3; CREATE tc:4 SET a = 2, b = 4; "
                       "CREATE tc:5 SET a = { x: 1.5dec }, b = 5; CREATE tc:6 SET a = { x: 1.5f "
                       "}");
        const std::vector<ReadCase> cases = {
            {"a = p:[1]", one_each ? "[tc:1]" : "[tc:1, tc:2, tc:3]"},
            {"p:[1.00dec] = a", one_each ? "[tc:1]" : "[tc:1, tc:2, tc:3]"},
            {"a IN [2, { x: 1.5f }]", one_each ? "[tc:4, tc:5]" : "[tc:4, tc:5, tc:6]"},
            {"a INSIDE [{ x: 1.5f }]", one_each ? "[tc:5]" : "[tc:5, tc:6]"},
            {"[2dec, { x: 1.50dec }] CONTAINS a", one_each ? "[tc:4, tc:5]" : "[tc:4, tc:5, tc:6]"},
            {"a IN [p:[1.0], p:[1dec]]", one_each ? "[tc:1]" : "[tc:1, tc:2, tc:3]"},
            {"a = p:[1] AND b > 0", one_each ? "[tc:1]" : "[tc:1, tc:2, tc:3]"},
            {"a = p:[1] AND b >= 2 AND b < 3", one_each ? "[]" : "[tc:2]"},
            {"a = p:[1.0dec] AND b = 3", one_each ? "[]" : "[tc:3]"},
            {"a IN [{ x: 1.5 }, 2.0] AND b > 1", "[tc:4, tc:5]"},
            {"a = { x: 1.5 } AND b = NONE", one_each ? "[]" : "[tc:6]"},
            {"a = p:[2]", "[]"},
        };
        expect_reads("tc", cases);
        EXPECT_EQ(last("UPDATE tc SET b = b + 10 WHERE a = p:[1] RETURN VALUE id"),
                  one_each ? "[tc:1]" : "[tc:1, tc:2, tc:3]");
        EXPECT_EQ(last("DELETE tc WHERE a IN [{ x: 1.5f }] RETURN BEFORE; SELECT VALUE id FROM tc "
                       "WITH NOINDEX ORDER BY id"),
                  one_each ? "[tc:1, tc:4]" : "[tc:1, tc:2, tc:3, tc:4]");
    }
}

// A prefix of two columns, each holding numbers, and a range or equality on the third: every
// stored form of both, on a plain and a unique index.
TEST_F(IndexReads, ALongerCompoundPrefixHoldingNumbersIsReadInEveryForm) {
    define(
        "DEFINE TABLE s3 SCHEMALESS; DEFINE INDEX i3 ON s3 FIELDS a, b, c; DEFINE INDEX i3u ON s3 "
        "FIELDS x, b, y UNIQUE");
    run("CREATE s3:1 SET a = p:[1], b = k:[1], c = 1, x = p:[1], y = 1; "
        "CREATE s3:2 SET a = p:[1.0], b = k:[1.0dec], c = 2, x = p:[1.0], y = 2; "
        "CREATE s3:3 SET a = p:[1dec], b = k:[1.00dec], c = 3, x = p:[1dec], y = 3; "
        "CREATE s3:4 SET a = p:[2], b = k:[1], c = 4, x = p:[2], y = 4");
    expect_reads("s3", {{"a = p:[1] AND b = k:[1] AND c > 0", "[s3:1, s3:2, s3:3]"},
                        {"a = p:[1.0] AND b IN [k:[1]] AND c >= 2", "[s3:2, s3:3]"},
                        {"a = p:[1.0] AND b = k:[1f] AND c = 2", "[s3:2]"},
                        {"x = p:[1.0] AND b = k:[1f] AND y >= 2", "[s3:2, s3:3]"},
                        {"p:[1.00dec] = x AND k:[1] = b AND y < 3", "[s3:1, s3:2]"}});
}

// A range holds its bounds' numbers in their own forms, as an array does: 1..3, 1.0..3 and
// 1dec..3f are one value, read in each form and taken once by a unique index, in a field and
// in the key ranges of record ids.
TEST_F(IndexReads, RangesHoldingNumbersAreReadInEveryFormAndRefusedByValue) {
    for (const char* index : {"FIELDS a", "FIELDS a, b", "FIELDS a, b UNIQUE"}) {
        SCOPED_TRACE(index);
        run("REMOVE TABLE IF EXISTS tr");
        define(fmt::format("DEFINE TABLE tr SCHEMALESS; DEFINE INDEX i ON tr {}", index));
        run("CREATE tr:1 SET a = 1..3, b = 1; CREATE tr:2 SET a = 1.0..3, b = 2; "
            "CREATE tr:3 SET a = 1dec..3f, b = 3; CREATE tr:4 SET a = 1..=3, b = 4; "
            "CREATE tr:5 SET a = [r:[1]..[2], 'x'], b = 5; CREATE tr:6 SET a = r:[1.5f].., b = 6");
        expect_reads("tr", {{"a IN [1.0..3]", "[tr:1, tr:2, tr:3]"},
                            {"a IN [1dec..3dec, 'y']", "[tr:1, tr:2, tr:3]"},
                            {"a INSIDE [1..=3f]", "[tr:4]"},
                            {"[1f..3] CONTAINS a", "[tr:1, tr:2, tr:3]"},
                            {"a IN [1..3] AND b > 1", "[tr:2, tr:3]"},
                            {"a CONTAINS r:[1.0dec]..[2f]", "[tr:5]"},
                            {"a IN [r:[1.50dec]..]", "[tr:6]"}});
    }
    define("DEFINE TABLE ur SCHEMALESS; DEFINE INDEX u ON ur FIELDS v UNIQUE");
    EXPECT_EQ(last("CREATE ur:1 SET v = 1..3 RETURN VALUE v"), "[1..3]");
    EXPECT_EQ(last("CREATE ur:2 SET v = r:[1]..[2] RETURN VALUE v"), "[r:[1]..[2]]");
    for (const char* other : {"1.0..3", "1dec..3f", "[1f..3]", "r:[1f]..[2dec]"})
        EXPECT_THAT(last(fmt::format("CREATE ur SET v = {}", other)),
                    testing::HasSubstr("already contains"))
            << other;
    EXPECT_EQ(last("SELECT count() FROM ur WITH NOINDEX GROUP ALL"), "[{ count: 2 }]");
}

// A flattened column holds an array as one entry, not its elements: what an array holds is
// read from the table, as the scan reads it.
TEST_F(IndexReads, AFlattenedColumnServesNoContainmentOfElements) {
    define(
        "DEFINE TABLE tf SCHEMALESS; DEFINE INDEX i ON tf FIELDS tags\u2026; "
        "DEFINE INDEX j ON tf FIELDS tags[*]\u2026");
    run("CREATE tf:1 SET tags = [1, 2]; CREATE tf:2 SET tags = [[1], 3]; CREATE tf:3 SET tags = 1; "
        "CREATE tf:4 SET tags = ['a', 1.0]");
    expect_reads("tf", {{"tags\u2026 CONTAINSANY [1]", "[tf:1, tf:4]"},
                        {"tags\u2026 CONTAINSALL [1, 2]", "[tf:1]"},
                        {"[1f] ANYINSIDE tags\u2026", "[tf:1, tf:4]"},
                        {"['a'] ALLINSIDE tags\u2026", "[tf:4]"},
                        {"1 INSIDE tags\u2026", "[tf:1, tf:4]"},
                        {"tags\u2026 CONTAINS 2", "[tf:1]"},
                        {"tags[*]\u2026 CONTAINS 1", nullptr},
                        {"tags\u2026 = 1", "[tf:3]"}});
}

// A list keys after the longer lists it begins ([] after [1]) and an empty object after one
// whose first key is empty, where each orders before them: bounds holding a list or an empty
// object read the whole region of their kind, as they do a datetime's or a number's.
TEST_F(IndexReads, BoundsHoldingListsOrEmptyObjectsReadInValueOrder) {
    define(
        "DEFINE TABLE tl SCHEMALESS; DEFINE INDEX i ON tl FIELDS c; "
        "DEFINE INDEX iu ON tl FIELDS u UNIQUE");
    run("CREATE tl:1 SET c = r:[1], u = r:[1]; CREATE tl:2 SET c = r:[], u = r:[]; "
        "CREATE tl:3 SET c = r:[1, 2], u = r:[1, 2]; CREATE tl:4 SET c = r:{}, u = r:{}; "
        "CREATE tl:5 SET c = r:{ '': 1 }, u = r:{ '': 1 }; CREATE tl:6 SET c = { x: [] }; "
        "CREATE tl:7 SET c = { x: [1] }; CREATE tl:8 SET c = {}; CREATE tl:9 SET c = { '': 1 }; "
        "CREATE tl:10 SET c = [[]]; CREATE tl:11 SET c = [[1, 2]]");
    std::vector<ReadCase> cases = {
        {"c >= r:[]", "[tl:1, tl:2, tl:3, tl:4, tl:5]"},
        {"c > r:[] AND c < r:[2]", "[tl:1, tl:3]"},
        {"c <= r:[1]", nullptr},
        {"c > r:[1] AND c <= r:{}", "[tl:3, tl:4]"},
        {"c > r:{}", "[tl:5]"},
        {"c < r:{ '': 1 } AND c > r:[5]", "[tl:4]"},
        {"c > { x: [] } AND c < { x: [2] }", "[tl:7]"},
        {"c >= {} AND c < { x: [] }", "[tl:8, tl:9]"},
        {"c < { '': 1 } AND c > []", nullptr},
        {"c > [] AND c <= [1, 2]", nullptr},
        {"u >= r:[] AND u < r:{}", "[tl:1, tl:2, tl:3]"},
    };
    expect_reads("tl", cases);
}

// An empty list is contained in every container, and contains nothing: CONTAINSALL [] and
// [] ALLINSIDE take every record through an index as the scan does, CONTAINSANY [] none.
TEST_F(IndexReads, AnEmptyListIsContainedInEveryRecord) {
    for (const char* index : {"FIELDS a", "FIELDS a UNIQUE", "FIELDS a, b", "FIELDS a[*]"}) {
        SCOPED_TRACE(index);
        run("REMOVE TABLE IF EXISTS te");
        define(fmt::format("DEFINE TABLE te SCHEMALESS; DEFINE INDEX i ON te {}", index));
        run("CREATE te:1 SET a = 1; CREATE te:2 SET a = 'x'; CREATE te:3; CREATE te:4 SET a = [2]; "
            "CREATE te:5 SET a = []");
        const char* all = "[te:1, te:2, te:3, te:4, te:5]";
        expect_reads("te", {{"a CONTAINSALL []", all},
                            {"[] ALLINSIDE a", all},
                            {"a CONTAINSALL [] AND a != 1", "[te:2, te:3, te:4, te:5]"},
                            {"a CONTAINSANY []", "[]"},
                            {"[] ANYINSIDE a", "[]"},
                            {"a INSIDE []", "[]"},
                            {"[] CONTAINS a", "[]"},
                            {"a IN []", "[]"},
                            {"a CONTAINSALL [2]", "[te:4]"}});
    }
}

// The query text of `v`, keeping the sign of a zero coordinate: a geometry writes it as -0,
// which reads back as the Int 0.
std::string query_text(const sql::Value& v) {
    const std::string s = v.to_string();
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        out += s[i];
        if (s.compare(i, 2, "-0") == 0 && i > 0 && std::strchr("([ ", s[i - 1]) != nullptr &&
            i + 2 < s.size() && std::strchr(",])", s[i + 2]) != nullptr) {
            out += "0.0";
            ++i;
        }
    }
    return out;
}

bool holds_nan_coordinate(const sql::Value& v);

bool any_holds_nan_coordinate(const std::vector<sql::Value>& items) {
    return std::any_of(items.begin(), items.end(), holds_nan_coordinate);
}

bool holds_nan_coordinate(const sql::Value& v) {
    if (const auto* g = v.get_if<sql::Box<sql::Geometry>>()) {
        bool nan = false;
        sql::for_each_coordinate(**g, [&](double c) { nan = nan || std::isnan(c); });
        return nan;
    }
    std::vector<sql::Value> items;
    if (const sql::Array* a = v.get_if<sql::Array>()) return any_holds_nan_coordinate(a->items);
    if (const sql::Object* o = v.get_if<sql::Object>())
        for (const auto& [key, e] : *o) items.push_back(e);
    if (const auto* t = v.get_if<sql::Box<sql::Thing>>()) {
        if (const auto* key = std::get_if<sql::Array>(&(**t).id.v)) items = key->items;
        if (const auto* key = std::get_if<sql::Object>(&(**t).id.v))
            for (const auto& [k, e] : *key) items.push_back(e);
    }
    return any_holds_nan_coordinate(items);
}

// Values holding numbers in every form, nested in objects, arrays and record-id keys, and
// geometries of every kind with zero coordinates of both signs (now and then a NaN).
class NestedNumberGen {
  public:
    explicit NestedNumberGen(uint32_t seed) : rng_(seed) {}

    sql::Value number() {
        static constexpr int kWhole[] = {0, 1, 2, -1};
        static constexpr const char* kHalves[] = {"1.5", "-2.5", "0.25"};
        // Now and then an end of a type, or a value where the types part.
        if (pick(25) == 0) {
            static const sql::Value kEdges[] = {
                sql::Value(int64_t{9007199254740993}),
                sql::Value(9007199254740992.0),
                sql::Value(std::numeric_limits<int64_t>::max()),
                sql::Value(std::numeric_limits<double>::infinity()),
                sql::Value(std::numeric_limits<double>::quiet_NaN()),
                sql::Value(0.1),
                sql::Value(sql::Number(*sql::Decimal::parse("0.1"))),
                sql::Value(sql::Number(*sql::Decimal::parse("79228162514264337593543950335")))};
            return kEdges[pick(std::size(kEdges))];
        }
        const bool whole = pick(3) != 0;
        return number_of(whole ? std::to_string(kWhole[pick(4)]) : kHalves[pick(3)], whole);
    }

    // Geometries of every kind, collections holding others.
    sql::Geometry geometry(int depth = 0) {
        switch (pick(depth > 0 ? 6 : 7)) {
            case 0:
                return sql::Geometry(coord());
            case 1:
                return sql::Geometry(line(1 + pick(3)));
            case 2:
                return sql::Geometry(polygon());
            case 3: {
                sql::MultiPoint m;
                for (size_t n = 1 + pick(2); n > 0; --n) m.points.push_back(coord());
                return sql::Geometry(std::move(m));
            }
            case 4: {
                sql::MultiLine m;
                for (size_t n = 1 + pick(2); n > 0; --n) m.lines.push_back(line(2));
                return sql::Geometry(std::move(m));
            }
            case 5: {
                sql::MultiPolygon m;
                for (size_t n = 1 + pick(2); n > 0; --n) m.polygons.push_back(polygon());
                return sql::Geometry(std::move(m));
            }
            default: {
                sql::Collection c;
                for (size_t n = 1 + pick(2); n > 0; --n)
                    c.geometries.push_back(geometry(depth + 1));
                return sql::Geometry(std::move(c));
            }
        }
    }

    // `v` with each number it holds, bare or nested, drawn afresh in any form of its value, and
    // each zero coordinate with a sign drawn afresh.
    sql::Value reform(const sql::Value& v) {
        if (const sql::Number* n = v.get_if<sql::Number>()) {
            // Only the small quarters are written exactly in every type.
            const double d = n->to_float();
            if (!(std::abs(d) < 1e6) || std::trunc(d * 4) != d * 4) return v;
            const bool whole = std::trunc(d) == d;
            return number_of(whole ? std::to_string(static_cast<int64_t>(d)) : fmt::format("{}", d),
                             whole);
        }
        if (const sql::Array* a = v.get_if<sql::Array>()) return sql::Value(reform_items(*a));
        if (const sql::Object* o = v.get_if<sql::Object>()) {
            sql::Object out;
            for (const auto& [key, e] : *o) out.insert(key, reform(e));
            return sql::Value(std::move(out));
        }
        if (const auto* geo = v.get_if<sql::Box<sql::Geometry>>()) {
            sql::Geometry out = **geo;
            sql::for_each_coordinate(out, [&](double& c) {
                if (c == 0) c = pick(2) ? 0.0 : -0.0;
            });
            return sql::Value(std::move(out));
        }
        if (const auto* t = v.get_if<sql::Box<sql::Thing>>()) {
            if (const auto* key = std::get_if<sql::Array>(&(**t).id.v))
                return sql::Value(sql::Thing{(**t).tb, sql::Id{reform_items(*key)}});
            if (const auto* key = std::get_if<sql::Object>(&(**t).id.v))
                return sql::Value(
                    sql::Thing{(**t).tb, sql::Id{*reform(sql::Value(*key)).get_if<sql::Object>()}});
        }
        return v;
    }

    // Never an array at the top: the index holds an array's elements, not the array.
    sql::Value value(int depth = 0) {
        switch (depth > 1 ? pick(3) : pick(9)) {
            case 0:
                return number();
            case 1:
                return sql::Value(std::string(pick(2) ? "a" : "b"));
            case 2:
                return sql::Value(geometry());
            case 3: {
                sql::Object o;
                o.insert("x", element(depth + 1));
                if (pick(2)) o.insert("y", element(depth + 1));
                return sql::Value(std::move(o));
            }
            case 4: {
                std::vector<sql::Value> key{number()};
                if (pick(2)) key.push_back(number());
                return sql::Value(sql::Thing{"k", sql::Id{sql::Array(std::move(key))}});
            }
            case 5: {
                sql::Object key;
                key.insert("x", number());
                if (pick(2)) key.insert("y", element(depth + 1));
                return sql::Value(sql::Thing{"k", sql::Id{std::move(key)}});
            }
            case 6: {
                static const char* const kRare[] = {"NULL", "{}", "{ x: [] }", "{ x: NULL }"};
                const std::string rare = kRare[pick(std::size(kRare))];
                if (rare == "NULL") return sql::Value(sql::Null{});
                sql::Object o;
                if (rare == "{ x: [] }") o.insert("x", sql::Value(sql::Array()));
                if (rare == "{ x: NULL }") o.insert("x", sql::Value(sql::Null{}));
                return sql::Value(std::move(o));
            }
            default: {
                sql::Object o;
                o.insert("l", sql::Value(sql::Array(std::vector<sql::Value>{element(depth + 1),
                                                                            element(depth + 1)})));
                return sql::Value(std::move(o));
            }
        }
    }

    // A value for a unique column: a value holding a NaN coordinate equals no other, yet its key
    // form is the one of its bits, which one entry of a unique index holds.
    sql::Value unique_value() {
        for (;;) {
            sql::Value v = value();
            if (!holds_nan_coordinate(v)) return v;
        }
    }

    // An array at times, whose elements the index holds one by one.
    sql::Value field() {
        if (pick(4) != 0) return value();
        return sql::Value(sql::Array(std::vector<sql::Value>{value(), value()}));
    }

    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  private:
    // The number written `digits` (`whole` when it has no fraction) in a numeric type drawn.
    sql::Value number_of(const std::string& digits, bool whole) {
        switch (pick(4)) {
            case 0:
                if (whole) return sql::Value(static_cast<int64_t>(std::stoll(digits)));
                [[fallthrough]];
            case 1: {
                const double f = std::stod(digits);
                return sql::Value(f == 0 && pick(2) == 0 ? -0.0 : f);
            }
            default: {
                // Its shortest text or one with trailing zeros, zero with either sign.
                std::string text = digits;
                if (text == "0" && pick(2) == 0) text = "-0";
                const size_t zeros = pick(3);
                if (zeros > 0) text += (whole ? "." : "") + std::string(zeros, '0');
                return sql::Value(sql::Number(*sql::Decimal::parse(text)));
            }
        }
    }

    // Zeros of both signs often, now and then a NaN.
    double coordinate() {
        static constexpr double kCoords[] = {0.0, -0.0, 0.0, -0.0, 1.0, -1.5};
        if (pick(40) == 0) return std::numeric_limits<double>::quiet_NaN();
        return kCoords[pick(std::size(kCoords))];
    }

    sql::Coord coord() { return {coordinate(), coordinate()}; }

    sql::Line line(size_t n) {
        sql::Line l;
        for (; n > 0; --n) l.coords.push_back(coord());
        return l;
    }

    // Its rings closed as every polygon's are.
    sql::Polygon polygon() {
        std::vector<sql::Line> interiors;
        if (pick(3) == 0) interiors.push_back(line(3));
        return sql::Polygon(line(3), std::move(interiors));
    }

    sql::Array reform_items(const sql::Array& a) {
        sql::Array out;
        for (const sql::Value& e : a.items) out.items.push_back(reform(e));
        return out;
    }

    sql::Value element(int depth) {
        if (pick(12) == 0) return sql::Value(sql::Array());
        if (pick(4) == 0) return sql::Value(sql::Array(std::vector<sql::Value>{number()}));
        return value(depth);
    }

    std::mt19937 rng_;
};

// Reads, counts, UPDATEs and DELETEs through the indexes against the same statements without
// them, and unique indexes' refusals against the values already held, compared by value; on
// values drawn with nested numbers and with geometries of every kind holding zero coordinates of
// both signs, under plain, unique, compound and compound unique indexes.
// The operands come from the same generator: held values with their numbers drawn afresh in
// other forms, and new ones, alone or in lists of none, one or more members, on either side of
// the operator, for the first field of each index alone and with a condition on the next.
// Seeds 1..2 by default; QVR_NESTED_NUMBER_SEEDS=N runs seeds 1..N, QVR_NESTED_NUMBER_SEED=S
// seed S alone, and QVR_NESTED_NUMBER_CONDITIONS=C draws C conditions per seed (40).
TEST_F(IndexReads, NestedNumbersReadAsTheScanAndRefusedByValue) {
    std::vector<uint32_t> seeds{1, 2};
    if (const char* one = std::getenv("QVR_NESTED_NUMBER_SEED"))
        seeds = {static_cast<uint32_t>(std::atoi(one))};
    else if (const char* n = std::getenv("QVR_NESTED_NUMBER_SEEDS"))
        for (seeds.clear(); seeds.size() < static_cast<size_t>(std::atoi(n));)
            seeds.push_back(static_cast<uint32_t>(seeds.size() + 1));
    int conditions = 40;
    if (const char* c = std::getenv("QVR_NESTED_NUMBER_CONDITIONS")) conditions = std::atoi(c);
    for (uint32_t seed : seeds) {
        SCOPED_TRACE(fmt::format("seed {} (QVR_NESTED_NUMBER_SEED={} replays it)", seed, seed));
        const std::string tb = "g" + std::to_string(seed);
        define(fmt::format(
            "DEFINE TABLE {0} SCHEMALESS; DEFINE INDEX ia ON {0} FIELDS a; DEFINE INDEX iu ON {0} "
            "FIELDS u UNIQUE; DEFINE INDEX ibc ON {0} FIELDS b, c; DEFINE INDEX ivw ON {0} FIELDS "
            "v, w UNIQUE;",
            tb));
        NestedNumberGen g(seed);
        // The values held by the records written, by field.
        std::map<std::string, std::vector<sql::Value>> held;
        const auto holds = [&](const char* f, const sql::Value& x) {
            const std::vector<sql::Value>& xs = held[f];
            return std::any_of(xs.begin(), xs.end(), [&](const sql::Value& h) { return h.eq(x); });
        };
        for (int i = 0; i < 40; ++i) {
            const sql::Value u = g.unique_value();
            const sql::Value vw(sql::Array(std::vector<sql::Value>{g.unique_value(), g.number()}));
            // A unique index holds no entry for NONE or NULL alone.
            const bool taken = (!u.is_nullish() && holds("u", u)) || holds("vw", vw);
            const sql::Value a = g.field(), b = g.value();
            const sql::Array& vws = *vw.get_if<sql::Array>();
            const std::string out = last(fmt::format(
                "CREATE {}:{} SET a = {}, u = {}, b = {}, c = {}, v = {}, w = {} RETURN VALUE u",
                tb, i, query_text(a), query_text(u), query_text(b), query_text(g.number()),
                query_text(vws.items[0]), query_text(vws.items[1])));
            if (taken) {
                EXPECT_THAT(out, testing::HasSubstr("already contains")) << u.to_string();
                continue;
            }
            EXPECT_EQ(out, "[" + u.to_string() + "]") << u.to_string();
            held["u"].push_back(u);
            held["vw"].push_back(vw);
            held["v"].push_back(vws.items[0]);
            held["b"].push_back(b);
            if (const sql::Array* xs = a.get_if<sql::Array>())
                held["a"].insert(held["a"].end(), xs->items.begin(), xs->items.end());
            else
                held["a"].push_back(a);
        }
        // A value of field `f` some record holds, its numbers in forms drawn afresh, or a new one.
        const auto operand = [&](const char* f) {
            const std::vector<sql::Value>& xs = held[f];
            if (xs.empty() || g.pick(5) < 2) return query_text(g.value());
            return query_text(g.reform(xs[g.pick(xs.size())]));
        };
        const auto list = [&](const char* f) {
            std::vector<std::string> xs;
            for (size_t n = g.pick(4); n > 0; --n) xs.push_back(operand(f));
            return "[" + fmt::format("{}", fmt::join(xs, ", ")) + "]";
        };
        static const char* const kShapes[] = {"{f} = {x}",         "{x} = {f}",
                                              "{f} == {x}",        "{f} IN {l}",
                                              "{f} NOT IN {l}",    "{f} INSIDE {l}",
                                              "{l} CONTAINS {f}",  "{f} CONTAINS {x}",
                                              "{x} INSIDE {f}",    "{f} CONTAINSALL {l}",
                                              "{l} ALLINSIDE {f}", "{f} CONTAINSANY {l}",
                                              "{l} ANYINSIDE {f}", "{f} CONTAINSNONE {l}",
                                              "{l} NONEINSIDE {f}"};
        static const char* const kNext[] = {" AND {n} = {y}", " AND {n} > {y}", " AND {n} <= {y}",
                                            " AND {n} >= {y} AND {n} < {z}"};
        const auto leaf = [&] {
            static const char* const kFields[] = {"a", "u", "b", "v"};
            const char* f = kFields[g.pick(4)];
            std::string cond =
                fmt::format(fmt::runtime(kShapes[g.pick(std::size(kShapes))]), fmt::arg("f", f),
                            fmt::arg("x", operand(f)), fmt::arg("l", list(f)));
            // The compound indexes' next column beside their first.
            const bool compound = std::string(f) == "b" || std::string(f) == "v";
            if (compound && g.pick(2) == 0)
                cond += fmt::format(fmt::runtime(kNext[g.pick(std::size(kNext))]),
                                    fmt::arg("n", std::string(f) == "b" ? "c" : "w"),
                                    fmt::arg("y", g.number().to_string()),
                                    fmt::arg("z", g.number().to_string()));
            return cond;
        };
        for (int i = 0; i < conditions; ++i) {
            // Now and then two, which the plan may read through two indexes.
            std::string cond = leaf();
            if (g.pick(5) == 0)
                cond = fmt::format("({}) {} ({})", cond, g.pick(2) ? "OR" : "AND", leaf());
            expect_reads(tb, {{cond.c_str(), nullptr}});
        }
    }
}

// A record whose value changes only a number's form is written: the record shows the form the
// statement gave, and its entries follow it.
TEST_F(IndexReads, AChangeOfNumericFormIsStored) {
    define("DEFINE TABLE s SCHEMALESS; DEFINE INDEX ia ON s FIELDS a;");
    run("CREATE s:1 SET a = 0.5dec; UPDATE s:1 SET a = <float> a; UPSERT s:2 SET a = 0; "
        "UPSERT s:2 SET a = -0.0");
    EXPECT_EQ(last("RETURN [s:1.a, s:2.a]"), "[0.5f, -0f]");
    EXPECT_EQ(last("SELECT VALUE id FROM s WHERE a = 0.5dec"), "[s:1]");
    run("REBUILD INDEX ia ON s");
    EXPECT_EQ(last("SELECT VALUE id FROM s WHERE a = 0.5dec"), "[s:1]");
}

// A write through an index moves the entries of the records it changes, ahead of the read or
// into a numeric form read later: each record is still written once.
TEST_F(IndexReads, AWriteThroughAnIndexTakesEachRecordOnce) {
    define(
        "DEFINE TABLE w SCHEMALESS; DEFINE INDEX in ON w FIELDS n; DEFINE INDEX ibc ON w FIELDS b, "
        "c;");
    run("FOR $i IN 1..300 { CREATE type::thing('w', $i) SET n = $i, b = 1, c = $i, k = 0 }");
    const char* const writes[] = {
        "UPDATE w SET n = n + 1000, k = k + 1 WHERE n > 0 AND n < 1000000",
        "UPDATE w SET n = <float> n + 0.5, k = k + 1 WHERE n >= 1000",
        "UPDATE w SET n = <decimal> n, k = k + 1 WHERE n = 1001.5 OR n > 1100",
        "UPDATE w SET b = 1.0, c = c + 1000, k = k + 1 WHERE b = 1 AND c > 0",
        "UPSERT w SET b = 1dec, c = c + 1000, k = k + 1 WHERE b = 1 AND c > 0",
    };
    for (const char* w : writes) {
        run("UPDATE w SET k = 0");
        const std::string touched = last(std::string(w) + " RETURN VALUE k");
        EXPECT_THAT(touched, testing::StartsWith("[1")) << w;
        EXPECT_EQ(last("SELECT count() FROM w WITH NOINDEX WHERE k > 1 GROUP ALL"), "[]")
            << w << ": " << touched.substr(0, 200);
    }
}

// Values whose key form begins with 0xFF after their type (the largest Ints, Floats from 2^1009,
// +inf, NaN, long durations) lie at the very end of their kind's keys: every read reaches them,
// through plain and unique indexes, in both orders and as counts.
TEST_F(IndexReads, ValuesAtTheEndOfTheirKindAreRead) {
    for (const char* unique : {"", " UNIQUE"}) {
        SCOPED_TRACE(unique[0] ? "unique index" : "plain index");
        run("REMOVE TABLE IF EXISTS e");
        define(fmt::format("DEFINE TABLE e SCHEMALESS; DEFINE INDEX ia ON e FIELDS a{}", unique));
        run("CREATE e:1 SET a = math::inf; CREATE e:2 SET a = NaN; "
            "CREATE e:3 SET a = 9223372036854775807; CREATE e:4 SET a = 5; "
            "CREATE e:5 SET a = 9151314442816847872; CREATE e:6 SET a = 5.4861240687936887e303; "
            "CREATE e:7 SET a = 1dec; CREATE e:8 SET a = -math::inf; "
            "CREATE e:9 SET a = 18446744073709551615s; CREATE e:10 SET a = 3s");
        EXPECT_EQ(last("RETURN (SELECT id, a FROM e ORDER BY a).id"),
                  "[e:8, e:7, e:4, e:5, e:3, e:6, e:1, e:2, e:10, e:9]");
        EXPECT_EQ(last("RETURN (SELECT id, a FROM e ORDER BY a DESC).id"),
                  "[e:9, e:10, e:2, e:1, e:6, e:3, e:5, e:4, e:7, e:8]");
        expect_reads("e", {{"a > 1", "[e:1, e:2, e:3, e:4, e:5, e:6, e:9, e:10]"},
                           {"a >= 9223372036854775807", "[e:1, e:2, e:3, e:6, e:9, e:10]"},
                           {"a > 1 AND a < 10", "[e:4]"},
                           {"a > 100 AND a <= math::inf", "[e:1, e:3, e:5, e:6]"},
                           {"a > 1s", "[e:9, e:10]"},
                           {"a = NaN", "[e:2]"},
                           {"a = 9223372036854775807", "[e:3]"}});
        EXPECT_EQ(last("DELETE e WHERE a > 1 RETURN BEFORE; SELECT VALUE id FROM e WITH NOINDEX "
                       "ORDER BY id"),
                  "[e:7, e:8]");
    }
}

// Bounds of two kinds take in every value between them in value order: numbers of every type
// above a number and below a text, or below a number and above NULL, as a compound index's
// next column too.
TEST_F(IndexReads, BoundsOfTwoKindsTakeInEveryNumericType) {
    define(
        "DEFINE TABLE c SCHEMALESS; DEFINE INDEX ic ON c FIELDS c; DEFINE INDEX iec ON c FIELDS "
        "e, c;");
    run("CREATE c:1 SET c = 3, e = 1; CREATE c:2 SET c = 3.5, e = 1; CREATE c:3 SET c = 'a', e = "
        "1; CREATE c:4 SET c = 3dec, e = 1; CREATE c:5 SET c = NULL, e = 1; CREATE c:6 SET c = "
        "true, e = 1; CREATE c:7 SET c = 1.25dec, e = 1; CREATE c:8 SET c = d'2024-01-01', e = 1; "
        "CREATE c:9 SET c = -1, e = 2");
    const std::vector<ReadCase> cases = {
        {"c > 1.5 AND c < 'b'", "[c:1, c:2, c:3, c:4]"},
        {"c > 1dec AND c < 'b'", "[c:1, c:2, c:3, c:4, c:7]"},
        {"c > NULL AND c < 2", "[c:6, c:7, c:9]"},
        {"c >= NULL AND c <= 3", "[c:1, c:4, c:5, c:6, c:7, c:9]"},
        {"c > true AND c <= 3.5", "[c:1, c:2, c:4, c:7, c:9]"},
        {"c > 3 AND c < d'2025-01-01'", "[c:2, c:3, c:8]"},
        {"c > 'a' AND c < 1", "[]"},
        {"c < 'a' AND c > 3", "[c:2]"},
        {"e = 1 AND c > 1.5 AND c < 'b'", "[c:1, c:2, c:3, c:4]"},
        {"e = 1 AND c > NULL AND c < 3.5", "[c:1, c:4, c:6, c:7]"},
        {"e = 1.0 AND c >= 1dec AND c < 'z'", "[c:1, c:2, c:3, c:4, c:7]"},
    };
    expect_reads("c", cases);
}

// A record link whose linked records a range condition finds: the links to each of them.
TEST_F(IndexReads, AJoinThroughARangeReadsTheLinksToEveryLinkedRecordInRange) {
    define(
        "DEFINE TABLE j SCHEMALESS; DEFINE TABLE jp SCHEMALESS; DEFINE FIELD link ON j TYPE "
        "record<jp>; DEFINE INDEX il ON j FIELDS link; DEFINE INDEX ipn ON jp FIELDS name; "
        "DEFINE INDEX ipu ON jp FIELDS code UNIQUE");
    run("CREATE jp:1 SET name = 1, code = 'x'; CREATE jp:2 SET name = 2, code = 'y'; "
        "CREATE jp:3 SET name = 'b', code = 'z'; CREATE j:1 SET link = jp:1; "
        "CREATE j:2 SET link = jp:2; CREATE j:3 SET link = jp:3; CREATE j:4 SET link = jp:2; "
        "CREATE j:5 SET link = jp:99");
    expect_reads("j", {{"link.name > 0", "[j:1, j:2, j:3, j:4]"},
                       {"link.name > 1 AND link.name < 3", "[j:2, j:4]"},
                       {"link.name >= 2.0", "[j:2, j:3, j:4]"},
                       // A link to no record reads NONE, which lies below every bound.
                       {"link.name < 'b'", "[j:1, j:2, j:4, j:5]"},
                       {"link.name = NONE", "[j:5]"},
                       {"link.name IN [NONE, 1]", "[j:1, j:5]"},
                       {"link.name = 2", "[j:2, j:4]"},
                       {"link.name IN [1, 'b']", "[j:1, j:3]"},
                       {"link.code > 'x'", "[j:2, j:3, j:4]"},
                       {"link.code >= 'x' AND link.code < 'z'", "[j:1, j:2, j:4]"}});
    EXPECT_THAT(last("SELECT VALUE id FROM j WHERE link.name > 0 EXPLAIN"),
                testing::HasSubstr("operator: 'join'"));
}

// Kinds whose keys order otherwise than their values (datetimes within a second or with signed
// years, objects and record ids holding numbers) read in value order over the whole index, both
// ways, and by ranges as the scan reads them.
TEST_F(IndexReads, KindsKeyedOtherwiseThanTheyOrderReadInValueOrder) {
    define("DEFINE TABLE o SCHEMALESS; DEFINE INDEX ia ON o FIELDS a;");
    const char* const values[] = {"d'2024-01-01T00:00:00Z'",
                                  "d'2024-01-01T00:00:00.5Z'",
                                  "d'2024-01-01T00:00:00.500001Z'",
                                  "d'2024-01-01T00:00:01Z'",
                                  "d'-0001-01-01T00:00:00Z'",
                                  "d'-0002-06-01T00:00:00Z'",
                                  "d'+10000-01-01T00:00:00Z'",
                                  "d'+99999-01-01T00:00:00Z'",
                                  "d'+100000-01-01T00:00:00Z'",
                                  "{ x: 1.5 }",
                                  "{ x: 2 }",
                                  "{ x: 10 }",
                                  "{ x: 1.25dec }",
                                  "{ x: 'a' }",
                                  "jp:[1.5]",
                                  "jp:[2]",
                                  "jp:{ x: 0.5 }",
                                  "jp:1",
                                  "'text'",
                                  "3"};
    std::string text;
    for (size_t i = 0; i < std::size(values); ++i)
        text += fmt::format("CREATE o:{} SET a = {};", i, values[i]);
    run(text);
    // A LIMIT stops the read of an index whose order is the statement's: the rows read first
    // must be the first.
    for (const char* dir : {"", " DESC"}) {
        for (const char* cut :
             {" LIMIT 1", " LIMIT 3", " LIMIT 6 START 2", " LIMIT 9 START 9", " LIMIT 30"}) {
            const std::string indexed =
                fmt::format("RETURN (SELECT id, a FROM o ORDER BY a{}{}).id", dir, cut);
            EXPECT_EQ(last(indexed),
                      last(fmt::format(
                          "RETURN (SELECT id, a FROM o WITH NOINDEX ORDER BY a{}{}).id", dir, cut)))
                << indexed;
        }
        EXPECT_THAT(last(fmt::format("SELECT id, a FROM o ORDER BY a{} LIMIT 1 EXPLAIN", dir)),
                    testing::HasSubstr("index: 'ia'"));
    }
    std::vector<ReadCase> cases;
    std::vector<std::string> wheres;
    for (const char* v : values)
        for (const char* op : {">", "<=", ">="}) wheres.push_back(fmt::format("a {} {}", op, v));
    wheres.push_back("a > d'2024-01-01T00:00:00.5Z' AND a < d'+99999-01-01T00:00:00Z'");
    wheres.push_back("a > { x: 1dec } AND a < jp:[2dec]");
    for (const std::string& w : wheres) cases.push_back({w.c_str(), nullptr});
    expect_reads("o", cases);
}

// A text contains its parts: CONTAINSANY and ANYINSIDE over a column that holds texts find the
// texts holding a member, not only the members.
TEST_F(IndexReads, MembershipsOverTextsFindTheTextsHoldingAMember) {
    define("DEFINE TABLE x SCHEMALESS; DEFINE INDEX ix ON x FIELDS s;");
    run("CREATE x:1 SET s = 'ab'; CREATE x:2 SET s = ['b']; CREATE x:3 SET s = 'c'; CREATE x:4 "
        "SET s = 'b'");
    expect_reads("x", {{"s CONTAINSANY ['b', 'z']", "[x:1, x:2, x:4]"},
                       {"['b'] ANYINSIDE s", "[x:1, x:2, x:4]"},
                       {"s CONTAINSALL ['a', 'b']", "[x:1]"}});
}

// ---- conditions that stand in more than one branch

// A condition met again in a later branch of OR, as written or in another numeric form, is a
// leaf of that branch too: each branch reads its own range.
TEST_F(IndexReads, AConditionRepeatedInALaterBranchIsReadThere) {
    for (const char* index : {"FIELDS a", "FIELDS a, k", "FIELDS a UNIQUE"}) {
        SCOPED_TRACE(index);
        run("REMOVE TABLE IF EXISTS tr");
        define(fmt::format("DEFINE TABLE tr SCHEMALESS; DEFINE INDEX i ON tr {}", index));
        run("CREATE tr:1 SET a = 0, k = 1; CREATE tr:2 SET a = 1, k = 1; CREATE tr:3 SET a = 2, "
            "k = 2; CREATE tr:4 SET a = 3, k = 1; CREATE tr:5 SET a = 4, k = 2");
        expect_reads("tr",
                     {{"(a > 1 AND a < 3) OR (a < 3)", "[tr:1, tr:2, tr:3]"},
                      {"(a > 1 AND a < 3) OR (a > 1)", "[tr:3, tr:4, tr:5]"},
                      {"(a > 1 AND a < 3) OR (a >= 1.0f)", "[tr:2, tr:3, tr:4, tr:5]"},
                      {"(a > 1 AND a < 3) OR (a > 1.0f)", "[tr:3, tr:4, tr:5]"},
                      {"(a > 1dec AND a < 3) OR (a > 1)", "[tr:3, tr:4, tr:5]"},
                      {"(a < 3) OR (a > 1 AND a < 3)", "[tr:1, tr:2, tr:3]"},
                      {"(a > 3) OR ((a > 0 AND a > 3) OR (a > 0))", "[tr:2, tr:3, tr:4, tr:5]"},
                      {"(a = 1 AND k = 1) OR (a = 1) OR (a = 2)", "[tr:2, tr:3]"},
                      {"(a < 3 AND a < 3) OR (a > 3)", "[tr:1, tr:2, tr:3, tr:5]"}});
    }
}

// Beneath an operator other than AND and OR a condition is a value, true or false for records
// its index holds and for those it does not: it narrows no read.
TEST_F(IndexReads, AConditionComparedAsAValueNarrowsNoRead) {
    define(
        "DEFINE TABLE tv SCHEMALESS; DEFINE INDEX i ON tv FIELDS a; "
        "DEFINE INDEX ik ON tv FIELDS a, k; DEFINE INDEX s ON tv FIELDS s");
    run("CREATE tv:1 SET a = 0, k = 1; CREATE tv:2 SET a = 1, k = 1; CREATE tv:3 SET a = 2, "
        "k = 2, s = 'x'; CREATE tv:4 SET a = 3, k = 1; CREATE tv:5 SET a = 4, k = 2");
    expect_reads("tv", {{"(a > 1) = false", "[tv:1, tv:2]"},
                        {"(a > 1) != true", "[tv:1, tv:2]"},
                        {"(a > 1) == false", "[tv:1, tv:2]"},
                        {"(a > 1) IS false", "[tv:1, tv:2]"},
                        {"(a > 1) < true", "[tv:1, tv:2]"},
                        {"(a > 1) IN [false]", "[tv:1, tv:2]"},
                        {"false = (a > 1)", "[tv:1, tv:2]"},
                        {"(a > 1) = (a > 2)", "[tv:1, tv:2, tv:4, tv:5]"},
                        {"(a > 1) ?: true", "[tv:1, tv:2, tv:3, tv:4, tv:5]"},
                        {"((a > 1) AND (a < 3)) = false", "[tv:1, tv:2, tv:4, tv:5]"},
                        {"((a < 1) OR (a > 3)) = false", "[tv:2, tv:3, tv:4]"},
                        {"(a = 2) = false", "[tv:1, tv:2, tv:4, tv:5]"},
                        {"(a IN [1, 2]) = false", "[tv:1, tv:4, tv:5]"},
                        {"(a = 1 AND k = 1) = false", "[tv:1, tv:3, tv:4, tv:5]"},
                        {"(s = 'x') = false", "[tv:1, tv:2, tv:4, tv:5]"},
                        {"k = 1 AND (a > 1) = false", "[tv:1, tv:2]"},
                        {"a > 0 AND ((a > 2) = false)", "[tv:2, tv:3]"}});
}

// ---- orders an index may serve

// Where an index on the ordered path does not give the rows in the sort's order (a nested path,
// whose walk stops at a value that is no object and compares it whole; a row that holds another
// value at the path than the record; rows that are the values, two of them objects), the rows
// taken before a LIMIT are those of the sort. A top-level field of the records still reads its
// index in order, up to the limit.
TEST_F(IndexReads, RowsTakenUpToALimitAreThoseOfTheSort) {
    define(
        "DEFINE TABLE to SCHEMALESS; DEFINE INDEX j ON to FIELDS b.x; "
        "DEFINE INDEX jk ON to FIELDS k, b.x; DEFINE INDEX i ON to FIELDS a; "
        "DEFINE INDEX ik ON to FIELDS k, a");
    run("CREATE to:1 SET b = { x: 'zzz' }, a = { a: 9 }, k = 'p'; CREATE to:2 SET b = (1.0, 2.0), "
        "a = { b: 1 }, k = 'p'; CREATE to:3 SET b = 7, a = 2, k = 'p'; CREATE to:4 SET b = { x: 5 "
        "}, "
        "a = 0, k = 'p'; CREATE to:5 SET b = {}, a = -1, k = 'p'; CREATE to:6 SET k = 'p'; CREATE "
        "to:7 SET "
        "b = { x: NULL }, k = 'p', a = 'z'; CREATE to:8 SET b = 'text', a = 3, k = 'p'; "
        "CREATE to:9 SET a = 5, k = 'q'; CREATE to:10 SET a = 4.5, k = 'q'; CREATE to:11 SET k = "
        "'q'");
    const char* const statements[] = {
        "SELECT * FROM to{} ORDER BY b.x{}",
        "SELECT * FROM to{} WHERE k = 'p' ORDER BY b.x{}",
        "SELECT b.x, id FROM to{} ORDER BY b.x{}",
        "SELECT -a AS a, id FROM to{} WHERE type::is::number(a) ORDER BY a{}",
        "SELECT *, -a AS a FROM to{} WHERE type::is::number(a) ORDER BY a{}",
        "SELECT a.b AS a, id FROM to{} ORDER BY a{}",
        "SELECT VALUE a FROM to{} ORDER BY a{}",
        "SELECT VALUE a FROM to{} WHERE k = 'p' ORDER BY a{}",
    };
    for (const char* stm : statements)
        for (const char* dir : {"", " DESC"})
            for (const char* cut :
                 {" LIMIT 1", " LIMIT 2", " LIMIT 3 START 1", " LIMIT 2 START 4"}) {
                const std::string tail = fmt::format("{}{}", dir, cut);
                const std::string indexed = fmt::format(fmt::runtime(stm), "", tail);
                EXPECT_EQ(last(indexed),
                          last(fmt::format(fmt::runtime(stm), " WITH NOINDEX", tail)))
                    << indexed;
            }
    for (const char* stm :
         {"SELECT * FROM to ORDER BY a LIMIT 2", "SELECT a, id FROM to ORDER BY a DESC LIMIT 2",
          "SELECT * FROM to WHERE k = 'p' ORDER BY a DESC LIMIT 2",
          "SELECT VALUE a FROM to WHERE k = 'q' ORDER BY a LIMIT 2"}) {
        EXPECT_THAT(last(fmt::format("{} EXPLAIN FULL", stm)),
                    testing::HasSubstr("CancelOnLimit: 2"))
            << stm;
        const std::string all = std::string(stm).substr(0, std::string(stm).find(" LIMIT"));
        expect_cuts_of_the_full_sort(all, {{2, 0}});
    }
}

// ---- stored regexes

// A stored regex is equal to a text, a uuid or a record id in whose text it finds a match: an
// index read of such a value finds the records holding a matching regex, as the scan does, in
// every column of a compound index and through a record link, and counts them from its entries
// alone. A unique index holds a regex and a text it matches apart, as they are keyed.
TEST_F(IndexReads, StoredRegexesMatchTheirTextsThroughTheIndex) {
    define(
        "DEFINE TABLE tx SCHEMALESS; DEFINE TABLE px SCHEMALESS; "
        "DEFINE FIELD l ON tx TYPE option<record<px>>; DEFINE INDEX pn ON px FIELDS name; "
        "DEFINE INDEX l ON tx FIELDS l; DEFINE INDEX c ON tx FIELDS c; "
        "DEFINE INDEX u ON tx FIELDS u UNIQUE; DEFINE INDEX ck ON tx FIELDS c, k; "
        "DEFINE INDEX kc ON tx FIELDS k, c; DEFINE INDEX tags ON tx FIELDS tags[*]");
    for (const std::string& r :
         run("CREATE px:1 SET name = /^an/; CREATE px:2 SET name = 'ann'; CREATE px:3 SET name "
             "= 'bob'; "
             "CREATE tx:1 SET c = /a/, u = /a/, k = 1, tags = [/a/], l = px:1; "
             "CREATE tx:2 SET c = 'a', u = 'a', k = 1, tags = ['a', /a/], l = px:2; "
             "CREATE tx:3 SET c = /^b/, u = /^b/, k = 2, tags = [/^b/, 'ba'], l = px:3; "
             "CREATE tx:4 SET c = 'ba', u = 'ba', k = 1.0, tags = 'ba'; "
             "CREATE tx:5 SET c = /01900000/, u = /tx:/, k = 1dec; "
             "CREATE tx:6 SET c = [/b/, 'c'], k = 2; "
             "CREATE tx:7 SET c = 'x', k = 'a'; CREATE tx:8 SET c = /^a$/, k = 5; "
             "CREATE tx:9 SET c = /a$/, k = -1"))
        ASSERT_EQ(r.find("rror"), std::string::npos) << r;
    expect_reads("tx", {{"c = 'a'", "[tx:1, tx:2, tx:8, tx:9]"},
                        {"'ba' = c", "[tx:1, tx:3, tx:4, tx:9]"},
                        {"c = 'b'", "[tx:3]"},
                        {"c == 'a'", "[tx:2]"},
                        {"c = /a/", "[tx:1, tx:2, tx:4]"},
                        {"c = u'01900000-0000-7000-8000-000000000001'", "[tx:5]"},
                        {"c IN ['a', 'x']", "[tx:1, tx:2, tx:7, tx:8, tx:9]"},
                        {"c INSIDE ['bb']", "[tx:3]"},
                        {"['ba'] CONTAINS c", "[tx:1, tx:3, tx:4, tx:9]"},
                        {"u = 'a'", "[tx:1, tx:2]"},
                        {"u == 'a'", "[tx:2]"},
                        {"u == tx:9", "[]"},
                        {"k == 1", "[tx:1, tx:2, tx:4, tx:5]"},
                        {"u = tx:9", "[tx:5]"},
                        {"u IN ['ab', 'z']", "[tx:1]"},
                        {"tags[*] CONTAINS 'a'", "[tx:1, tx:2]"},
                        {"'bat' INSIDE tags[*]", "[tx:1, tx:2, tx:3]"},
                        {"tags CONTAINSANY ['a']", "[tx:1, tx:2, tx:4]"},
                        {"c = 'a' AND k = 1", "[tx:1, tx:2]"},
                        {"c = 'ba' AND k > 0", "[tx:1, tx:3, tx:4]"},
                        {"k = 1 AND c = 'ba'", "[tx:1, tx:4]"},
                        {"k = 1 AND c = 'b'", "[]"},
                        {"k = 2 AND c = 'b'", "[tx:3]"},
                        {"l.name = 'ann'", "[tx:1, tx:2]"},
                        {"l.name IN ['andy']", "[tx:1]"}});
    // The text and the regex it matches are two values to a unique index, and an ordered read
    // of a compound prefix with the regexes that match it is sorted whole.
    EXPECT_EQ(last("CREATE tx:10 SET u = 'ab'"), "[{ id: tx:10, u: 'ab' }]");
    for (const char* tail : {"ORDER BY k LIMIT 1", "ORDER BY k DESC LIMIT 1"})
        EXPECT_EQ(last(fmt::format("SELECT c, k, id FROM tx WHERE c = 'a' {}", tail)),
                  last(fmt::format("SELECT c, k, id FROM tx WITH NOINDEX WHERE c = 'a' {}", tail)))
            << tail;
}

// The datastore knows which indexes may hold a regex in their first column, so that a lookup
// of a text in one that holds none reads no regex region: a regex written later, by a record
// or by an index built over records, in the transaction that reads or in another, is found.
TEST_F(IndexReads, ARegexWrittenAfterALookupFoundNoneIsFound) {
    define(
        "DEFINE TABLE tw SCHEMALESS; DEFINE INDEX c ON tw FIELDS c; "
        "DEFINE INDEX u ON tw FIELDS u UNIQUE; DEFINE INDEX ck ON tw FIELDS c, k");
    run("CREATE tw:1 SET c = 'a', u = 'a', k = 1; CREATE tw:2 SET c = 'b', u = 'b', k = 1");
    const auto both = [&](const char* where) {
        return std::pair{last(fmt::format("SELECT VALUE id FROM tw WHERE {} ORDER BY id", where)),
                         last(fmt::format("SELECT count() FROM tw WHERE {} GROUP ALL", where))};
    };
    for (const char* where : {"c = 'a'", "u = 'a'", "c = 'a' AND k = 1"})
        EXPECT_EQ(both(where), std::pair(std::string("[tw:1]"), std::string("[{ count: 1 }]")))
            << where;
    EXPECT_EQ(last("BEGIN; CREATE tw:3 SET c = /a/, u = /a/, k = 1; "
                   "LET $r = (SELECT VALUE id FROM tw WHERE c = 'a' ORDER BY id); "
                   "LET $s = (SELECT VALUE id FROM tw WHERE u = 'a' ORDER BY id); "
                   "LET $t = (SELECT VALUE id FROM tw WHERE c = 'a' AND k = 1 ORDER BY id); "
                   "CANCEL; RETURN [$r, $s, $t]"),
              "[[tw:1, tw:3], [tw:1, tw:3], [tw:1, tw:3]]");
    run("CREATE tw:3 SET c = /a/, u = /a/, k = 1");
    for (const char* where : {"c = 'a'", "u = 'a'", "c = 'a' AND k = 1"})
        EXPECT_EQ(both(where),
                  std::pair(std::string("[tw:1, tw:3]"), std::string("[{ count: 2 }]")))
            << where;
    // An index defined again, under the name of one that held none, over records that hold
    // regexes.
    run("CREATE tw:5 SET d = 'xy'; DEFINE INDEX d ON tw FIELDS d");
    EXPECT_EQ(both("d = 'xy'"), std::pair(std::string("[tw:5]"), std::string("[{ count: 1 }]")));
    EXPECT_EQ(last("REMOVE INDEX d ON tw; CREATE tw:4 SET d = /^x/; DEFINE INDEX d ON tw FIELDS d"),
              "NONE");
    EXPECT_EQ(both("d = 'xy'"),
              std::pair(std::string("[tw:4, tw:5]"), std::string("[{ count: 2 }]")));
}

}  // namespace index_iterator_test
