// REMOVE of every kind but INDEX: the exact error for a missing definition, NONE under IF
// EXISTS, nothing left behind, neighbours untouched, and no cache serving a removed definition.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <atomic>
#include <thread>

#include "engine/key/database/head.hpp"
#include "engine/key/database/ts.hpp"
#include "engine/key/namespace/head.hpp"
#include "engine/key/root/gr.hpp"
#include "engine/key/table/head.hpp"
#include "tests/engine/ds/catalogue_test_util.hpp"

namespace catalogue_test {
namespace {

// Pairs a REMOVE statement on a definition that does not exist with the full text of its error.
// The text is compared whole, so changing the wording of a message means changing its case here.
struct MissingCase {
    const char* query;
    const char* error;
};

class RemoveMissing : public CatalogueTest, public testing::WithParamInterface<MissingCase> {};

TEST_P(RemoveMissing, FailsWithTheKindsErrorAndIfExistsGivesNone) {
    // The EVENT and FIELD cases name table t, so it is defined first, which leaves the event or
    // the field as the missing definition.
    define("DEFINE TABLE t");
    const std::string q = GetParam().query;
    EXPECT_EQ(last(q), GetParam().error) << q;
    // The same statement with IF EXISTS after the kind's words.
    const size_t at = q.find(' ', q.find(' ') + 1);
    // The inner find gives the space after REMOVE and the outer one the space after the kind, so
    // the clause lands between kind and name: "REMOVE TABLE x" has them at 6 and 12 and becomes
    // "REMOVE TABLE IF EXISTS x". This relies on the kind being a single word.
    std::string with = q;
    with.insert(at, " IF EXISTS");
    EXPECT_EQ(last(with), "NONE") << with;
}

// USER and ACCESS appear once per level because the wording differs: the root message puts the
// level before the kind, while the other two end with the selected namespace 'n' or database 'd'.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RemoveMissing,
    testing::Values(
        MissingCase{"REMOVE NAMESPACE x", "The namespace 'x' does not exist"},
        MissingCase{"REMOVE DATABASE x", "The database 'x' does not exist"},
        MissingCase{"REMOVE FUNCTION fn::x", "The function 'fn::x' does not exist"},
        MissingCase{"REMOVE ANALYZER x", "The analyzer 'x' does not exist"},
        MissingCase{"REMOVE PARAM $x", "The param '$x' does not exist"},
        MissingCase{"REMOVE TABLE x", "The table 'x' does not exist"},
        MissingCase{"REMOVE EVENT x ON t", "The event 'x' does not exist"},
        MissingCase{"REMOVE FIELD a.b ON t", "The field 'a.b' does not exist"},
        MissingCase{"REMOVE USER x ON ROOT", "The root user 'x' does not exist"},
        MissingCase{"REMOVE USER x ON NAMESPACE",
                    "The user 'x' does not exist in the namespace 'n'"},
        MissingCase{"REMOVE USER x ON DATABASE", "The user 'x' does not exist in the database 'd'"},
        MissingCase{"REMOVE ACCESS x ON ROOT", "The root access method 'x' does not exist"},
        MissingCase{"REMOVE ACCESS x ON NAMESPACE",
                    "The access method 'x' does not exist in the namespace 'n'"},
        MissingCase{"REMOVE ACCESS x ON DATABASE",
                    "The access method 'x' does not exist in the database 'd'"}));

// IF EXISTS turns a missing definition into NONE, but a statement that lacks the namespace or
// database it works in must still fail. A nullptr argument leaves that part of the selection
// unset.
TEST_F(CatalogueTest, IfExistsHidesNoSelectionError) {
    EXPECT_EQ(last("REMOVE DATABASE IF EXISTS x", nullptr, nullptr), "Specify a namespace to use");
    EXPECT_EQ(last("REMOVE TABLE IF EXISTS x", "n", nullptr), "Specify a database to use");
    EXPECT_EQ(last("REMOVE USER IF EXISTS x ON DATABASE", "n", nullptr),
              "Specify a database to use");
    // An event found on a table that is itself not defined is not absorbed.
    define("DEFINE EVENT e ON ghost WHEN true THEN {}");
    EXPECT_EQ(last("REMOVE EVENT IF EXISTS e ON ghost"), "The table 'ghost' does not exist");
}

// The neighbours are chosen to catch a removal that matches too much: most names extend the
// removed one (fn::abc and fn::abcd, $p and $pp, a and a.b), and user u exists under the same name
// on both ROOT and DATABASE.
TEST_F(CatalogueTest, EachKindRemovesItsOneDefinitionAndLeavesItsNeighbours) {
    define(
        "DEFINE FUNCTION fn::abc() { 1 }; DEFINE FUNCTION fn::abcd() { 2 }; DEFINE PARAM $p "
        "VALUE 1; DEFINE PARAM $pp VALUE 2; DEFINE ANALYZER az TOKENIZERS blank; DEFINE "
        "ANALYZER az2 TOKENIZERS blank; DEFINE USER u ON ROOT PASSHASH 'h'; DEFINE USER u ON "
        "DATABASE PASSHASH 'h'; DEFINE TABLE t; DEFINE EVENT e ON t WHEN true THEN {}; DEFINE "
        "EVENT e2 ON t WHEN true THEN {}; DEFINE FIELD a ON t; DEFINE FIELD a.b ON t");
    EXPECT_EQ(run("REMOVE FUNCTION fn::abc; REMOVE PARAM $p; REMOVE ANALYZER az; REMOVE USER u "
                  "ON ROOT; REMOVE EVENT e ON t; REMOVE FIELD a ON t"),
              (std::vector<std::string>(6, "NONE")));
    // Repeating the batch shows that the first run really removed each definition. The statements
    // run outside BEGIN, so one failing does not keep the next from giving its own error.
    EXPECT_EQ(run("REMOVE FUNCTION fn::abc; REMOVE PARAM $p; REMOVE ANALYZER az; REMOVE USER u "
                  "ON ROOT; REMOVE EVENT e ON t; REMOVE FIELD a ON t"),
              (std::vector<std::string>{
                  "The function 'fn::abc' does not exist", "The param '$p' does not exist",
                  "The analyzer 'az' does not exist", "The root user 'u' does not exist",
                  "The event 'e' does not exist", "The field 'a' does not exist"}));
    // The values 2 and 2 belong to the longer names, and the user printed is the DATABASE one,
    // which must outlive the removal of its ROOT namesake.
    EXPECT_EQ(run("fn::abcd(); $pp; INFO FOR USER u ON DATABASE STRUCTURE"),
              (std::vector<std::string>{"2", "2",
                                        "{ base: 'DATABASE', duration: { session: NONE, token: "
                                        "1h }, hash: 'h', name: 'u', roles: ['Viewer'] }"}));
    EXPECT_EQ(names(values("INFO FOR DB").back(), "analyzers"), "az2");
    const sql::Value tb = values("INFO FOR TABLE t").back();
    EXPECT_EQ(names(tb, "events"), "e2");
    // Removing field a does not cascade to the nested field a.b, which is a definition of its own.
    EXPECT_EQ(names(tb, "fields"), "a.b");
}

TEST_F(CatalogueTest, RemovingAnEventOrFieldRestampsOnlyItsList) {
    define(
        "DEFINE TABLE t; DEFINE EVENT e ON t WHEN true THEN {}; DEFINE EVENT f ON t WHEN "
        "true THEN {}; DEFINE FIELD a ON t");
    // Reads the table definition in a new read transaction on each call, so it sees what is
    // committed by then. The definition is copied out before the cancel, so the result does not
    // depend on the transaction.
    const auto stamps = [&] {
        auto tx = ds.transaction(false, ds::LockKind::Optimistic).value();
        auto tb = *tx->get_tb("n", "d", "t").value();
        EXPECT_TRUE(tx->cancel().has_value());
        return tb;
    };
    const auto before = stamps();
    // Both removals share one transaction, so the second works on a table whose events the first
    // has already changed.
    EXPECT_EQ(run("BEGIN; REMOVE EVENT e ON t; REMOVE EVENT f ON t; COMMIT"),
              (std::vector<std::string>{"NONE", "NONE"}));
    const auto mid = stamps();
    // The event stamp has to move, while the field, table and index stamps must keep their values.
    EXPECT_NE(mid.cache_events_ts, before.cache_events_ts);
    EXPECT_EQ(mid.cache_fields_ts, before.cache_fields_ts);
    EXPECT_EQ(mid.cache_tables_ts, before.cache_tables_ts);
    EXPECT_EQ(mid.cache_indexes_ts, before.cache_indexes_ts);
    EXPECT_EQ(last("REMOVE FIELD a ON t"), "NONE");
    const auto after = stamps();
    EXPECT_NE(after.cache_fields_ts, mid.cache_fields_ts);
    EXPECT_EQ(after.cache_events_ts, mid.cache_events_ts);
}

// The query text has no REMOVE MODEL; the statement is handed over parsed.
TEST_F(CatalogueTest, ModelVersionsAreRemovedOneByOne) {
    // The two versions are written straight to their keys as serialised statements. Name and
    // version are both part of the key, so they are separate entries.
    auto tx = ds.transaction(true, ds::LockKind::Optimistic).value();
    for (const char* v : {"1", "2"}) {
        sql::DefineModelStatement m;
        m.name = "m";
        m.version = v;
        ASSERT_TRUE(tx->set(key::database::Ml("n", "d", "m", v), revision::to_bytes(m).value())
                        .has_value());
    }
    ASSERT_TRUE(tx->commit().has_value());
    // Removes version "1" of model m through a hand-built query and gives back either the result
    // or the error message as text, so that both outcomes can be compared as strings.
    const auto remove = [&](bool if_exists) {
        sql::Query q;
        q.statements.push_back(
            sql::Statement{sql::RemoveStatement{sql::RemoveModelStatement{"m", "1", if_exists}}});
        iam::Session session;
        session.ns = "n";
        session.db = "d";
        const auto responses = ds.process(q, session).value();
        const auto& r = responses.at(0).result;
        return r ? r->to_string() : r.error().message();
    };
    // The order of the three calls matters: the first removes the version, the second finds it
    // missing, and the third has that same absence absorbed by if_exists.
    EXPECT_EQ(remove(false), "NONE");
    EXPECT_EQ(remove(false), "The model 'ml::m<1>' does not exist");
    EXPECT_EQ(remove(true), "NONE");
    EXPECT_TRUE(stored(key_text(key::database::Ml("n", "d", "m", "2"))).has_value());
}

// Table xy starts with the name of x, so a removal whose key range ended at the bare name would
// take the neighbour's records too.
TEST_F(CatalogueTest, RemoveTableLeavesNothingUnderItAndKeepsItsNeighbour) {
    define(
        "DEFINE TABLE x; DEFINE TABLE xy; DEFINE FIELD a ON x; DEFINE INDEX i ON x FIELDS a; "
        "DEFINE EVENT e ON x WHEN true THEN {}");
    run("CREATE x:1 SET a = 1; CREATE xy:1 SET a = 1; RELATE x:1->edge->xy:1");
    // Makes sure there is something under x to begin with; otherwise the check for emptiness after
    // the removal would prove nothing.
    ASSERT_FALSE(keys_under(key_text(key::table::Head("n", "d", "x"))).empty());
    // Counted after the RELATE, so whatever the edge stored under xy is included and has to
    // survive the removal of x.
    const size_t neighbour = keys_under(key_text(key::table::Head("n", "d", "xy"))).size();
    // Its writers' gate goes with it.
    const size_t gates = ds.store().table_gates();
    EXPECT_EQ(last("REMOVE TABLE x"), "NONE");
    EXPECT_EQ(ds.store().table_gates(), gates - 1);
    EXPECT_TRUE(keys_under(key_text(key::table::Head("n", "d", "x"))).empty());
    // The definition has its own key, built from the database head, so it is checked apart from
    // what is stored under the table's head.
    EXPECT_FALSE(stored(key_text(key::database::Tb(key::database::Head("n", "d"), "x"))));
    EXPECT_EQ(keys_under(key_text(key::table::Head("n", "d", "xy"))).size(), neighbour);
    // Selecting from the removed table gives an empty list, not an error.
    EXPECT_EQ(last("SELECT * FROM x"), "[]");
    EXPECT_EQ(last("REMOVE TABLE x"), "The table 'x' does not exist");
    EXPECT_EQ(last("REMOVE TABLE AND EXPUNGE xy"), "NONE");
    EXPECT_TRUE(keys_under(key_text(key::table::Head("n", "d", "xy"))).empty());
}

// Covers both directions: x is a source that the view w reads, and v is itself a view, reading a
// and b.
TEST_F(CatalogueTest, RemoveTableUnhooksTheViewsAroundIt) {
    define(
        "DEFINE TABLE a; DEFINE TABLE b; DEFINE TABLE x; DEFINE TABLE y; DEFINE TABLE v AS "
        "SELECT * FROM a, b; DEFINE TABLE w AS SELECT * FROM x, y");
    // Gives w a row to hold before its source goes; that row is looked for again at the end.
    run("CREATE x:1 SET n = 1");
    auto tb = [&](const char* name) {
        auto tx = ds.transaction(false, ds::LockKind::Optimistic).value();
        auto def = *tx->get_tb("n", "d", name).value();
        EXPECT_TRUE(tx->cancel().has_value());
        return def;
    };
    // Taken after the views are defined, so a later change of the stamp comes from the removals.
    const auto a_before = tb("a");
    EXPECT_EQ(run("REMOVE TABLE x; REMOVE TABLE v"), (std::vector<std::string>{"NONE", "NONE"}));
    // x is gone, and the view over it is a plain table now, which its other source forgets.
    EXPECT_FALSE(stored(key_text(key::database::Tb(key::database::Head("n", "d"), "x"))));
    EXPECT_EQ(names(values("INFO FOR DB").back(), "tables"), "a,b,w,y");
    // The definition of w stays, but its view part is gone, so w no longer refers to the removed
    // x.
    EXPECT_FALSE(tb("w").view.has_value());
    EXPECT_EQ(names(values("INFO FOR TABLE y").back(), "tables"), "");
    // The row computed from x:1 is kept when w turns into a plain table.
    EXPECT_EQ(last("SELECT * FROM w"), "[{ id: w:1, n: 1 }]");
    // The sources of v forget it and carry a new view stamp, the rest unchanged.
    const auto a_after = tb("a");
    EXPECT_NE(a_after.cache_tables_ts, a_before.cache_tables_ts);
    EXPECT_EQ(a_after.cache_fields_ts, a_before.cache_fields_ts);
    EXPECT_EQ(names(values("INFO FOR TABLE a").back(), "tables"), "");
    EXPECT_EQ(names(values("INFO FOR TABLE b").back(), "tables"), "");
}

// The names overlap on purpose: d2 and n2 extend d and n, and n2 has a database d of its own, so a
// match on a short prefix or on the database name alone would show up as lost data.
TEST_F(CatalogueTest, RemoveDatabaseAndNamespaceLeaveNothingUnderThem) {
    define(
        "DEFINE NAMESPACE n; DEFINE NAMESPACE n2; DEFINE DATABASE d; DEFINE DATABASE d2; "
        "DEFINE TABLE t CHANGEFEED 1h; DEFINE USER u ON NAMESPACE PASSHASH 'h'",
        "n", "d");
    define("DEFINE DATABASE d; DEFINE TABLE t", "n2", "d");
    run("CREATE t:1 SET a = 1");
    run("CREATE t:1 SET a = 1", "n", "d2");
    run("CREATE t:1 SET a = 1", "n2", "d");
    // A change-feed timestamp entry, as the upkeep records them.
    {
        auto tx = ds.transaction(true, ds::LockKind::Optimistic).value();
        ASSERT_TRUE(tx->set(key::database::Ts("n", "d", 5), std::string(10, '\0')).has_value());
        ASSERT_TRUE(tx->commit().has_value());
    }
    const std::string d_prefix = key_text(key::database::Head("n", "d"));
    ASSERT_FALSE(keys_under(d_prefix).empty());
    // The gates of their written tables go with them, one in each.
    const size_t gates = ds.store().table_gates();
    EXPECT_EQ(last("REMOVE DATABASE d"), "NONE");
    // Three tables named t have been written: in n/d, n/d2 and n2/d. Removing database d drops the
    // first gate, and removing namespace n later drops the second, giving gates - 2. The one in n2
    // stays.
    EXPECT_EQ(ds.store().table_gates(), gates - 1);
    EXPECT_TRUE(keys_under(d_prefix).empty());
    EXPECT_FALSE(keys_under(key_text(key::database::Head("n", "d2"))).empty());
    // The user belongs to the namespace, so it outlives the database. An answer starting with "{"
    // is the user's structure, not an error message.
    EXPECT_EQ(last("INFO FOR USER u ON NAMESPACE STRUCTURE", "n", nullptr).substr(0, 1), "{");

    EXPECT_EQ(last("REMOVE NAMESPACE n", nullptr, nullptr), "NONE");
    EXPECT_EQ(ds.store().table_gates(), gates - 2);
    EXPECT_TRUE(keys_under(key_text(key::namespace_::Head("n"))).empty());
    EXPECT_FALSE(stored(key_text(key::root::Ns(key::root::Head(), "n"))));
    EXPECT_EQ(last("SELECT VALUE a FROM t", "n2", "d"), "[1]");
    EXPECT_EQ(last("REMOVE NAMESPACE AND EXPUNGE n", nullptr, nullptr),
              "The namespace 'n' does not exist");
}

// Removals of tables, databases and namespaces refuse no writer of the tables they leave: each
// writer's first record in a table it is the first to write (its gate made then, its snapshot
// older than the removals committed meanwhile) is accepted.
TEST_F(CatalogueTest, RemovalsRefuseNoWriteIntoTheTablesTheyLeave) {
    constexpr int kWriters = 6;
    constexpr int kTables = 150;
    std::string tables;
    for (int w = 0; w < kWriters; ++w)
        for (int j = 0; j < kTables; ++j) tables += fmt::format("DEFINE TABLE y_{}_{};", w, j);
    // The tables, 6 * 150 = 900 of them, are defined before the threads start but not written, so
    // each CREATE below is the first write to its table.
    run(tables);
    // Counts the writers still running. The remover goes on until it reaches zero, so each writer
    // must decrement it exactly once or the remover never ends.
    std::atomic<int> writing{kWriters};
    std::atomic<int> removals{0};
    std::thread remover([&] {
        // Each round defines what it removes, so it leaves nothing behind and can be repeated any
        // number of times.
        const char* rounds[] = {"DEFINE TABLE x; REMOVE TABLE x",
                                "DEFINE DATABASE dx; REMOVE DATABASE dx",
                                "DEFINE NAMESPACE nx; REMOVE NAMESPACE nx"};
        for (int i = 0; writing.load() > 0; ++i) {
            for (const std::string& answer : run(rounds[i % 3]))
                EXPECT_EQ(answer, "NONE") << rounds[i % 3];
            ++removals;
        }
    });
    // Each writer appends to its own entry and the outer vector is never resized, so no lock is
    // needed; the entries are read after the joins.
    std::vector<std::vector<std::string>> refused(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int j = 0; j < kTables; ++j) {
                const std::vector<std::string> answer =
                    run(fmt::format("CREATE y_{}_{}:1 SET u = 1 RETURN VALUE u", w, j));
                if (answer != std::vector<std::string>{"[1]"})
                    refused[w].push_back(fmt::format("y_{}_{}: {}", w, j, fmt::join(answer, ", ")));
            }
            --writing;
        });
    for (std::thread& t : writers) t.join();
    remover.join();
    // Without at least one finished round the writers would have had no removals to compete with,
    // and the test would show nothing.
    EXPECT_GT(removals.load(), 0);
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(refused[w], std::vector<std::string>{}) << "writer " << w;
    EXPECT_EQ(last(fmt::format("SELECT VALUE u FROM y_{}_{}", kWriters - 1, kTables - 1)), "[1]");
}

TEST_F(CatalogueTest, RemoveAccessTakesEveryGrantOfTheMethodOnly) {
    allow_bearer();
    define(
        "DEFINE ACCESS api ON ROOT TYPE BEARER FOR USER; DEFINE ACCESS api2 ON ROOT TYPE "
        "BEARER FOR USER; DEFINE USER u ON ROOT PASSHASH 'h'");
    run("ACCESS api ON ROOT GRANT FOR USER u; ACCESS api2 ON ROOT GRANT FOR USER u", nullptr,
        nullptr);
    // The zero byte after the name ends it in the key, so the prefix for api does not also match
    // the grants of api2. It is added as a one-character string because a "\0" literal would
    // append nothing.
    const auto grants = [&](const char* ac) {
        return keys_under(std::string("/&") + ac + std::string(1, '\0'));
    };
    ASSERT_EQ(grants("api").size(), 1u);
    EXPECT_EQ(last("REMOVE ACCESS api ON ROOT", nullptr, nullptr), "NONE");
    EXPECT_TRUE(grants("api").empty());
    EXPECT_EQ(grants("api2").size(), 1u);
}

TEST_F(CatalogueTest, NoCacheServesARemovedDefinition) {
    define("DEFINE TABLE t; DEFINE FUNCTION fn::f() { 1 }; DEFINE PARAM $p VALUE 1");
    // Read into the transaction's cache first, then removed, then read again in the same
    // transaction and after it.
    // An error would cancel the transaction, so the second removals say IF EXISTS.
    const auto out = values(
        "BEGIN; fn::f(); $p; INFO FOR DB; REMOVE FUNCTION fn::f; REMOVE "
        "PARAM $p; REMOVE TABLE t; $p; INFO FOR DB; REMOVE TABLE IF EXISTS t; "
        "REMOVE FUNCTION IF EXISTS fn::f; COMMIT");
    // BEGIN and COMMIT give no value, so the ten entries are the statements between them: 2 is the
    // INFO before the removals, 6 the second read of $p, and 7 the INFO after.
    ASSERT_EQ(out.size(), 10u);
    EXPECT_EQ(names(out[2], "tables"), "t");
    EXPECT_EQ(names(out[2], "functions"), "f");
    EXPECT_EQ(names(out[2], "params"), "p");
    // A removed param reads as NONE instead of failing, so this statement does not cancel the
    // transaction.
    EXPECT_EQ(out[6].to_string(), "NONE");
    EXPECT_EQ(names(out[7], "tables"), "");
    EXPECT_EQ(names(out[7], "functions"), "");
    EXPECT_EQ(names(out[7], "params"), "");
    // These run after the commit in transactions of their own, so they check what is served beyond
    // the transaction that did the removing.
    EXPECT_EQ(last("REMOVE TABLE t"), "The table 't' does not exist");
    EXPECT_EQ(last("fn::f()"), "The function 'fn::f' does not exist");
    EXPECT_EQ(names(values("INFO FOR DB").back(), "tables"), "");
}

TEST_F(CatalogueTest, RemoveInsideLoopsAndSubqueriesActsAsAtTheTop) {
    define("DEFINE TABLE a; DEFINE TABLE b");
    // The list has one element, so the loop body runs once; a second pass would find table a
    // missing and fail, as there is no IF EXISTS.
    EXPECT_EQ(run("FOR $t IN ['a'] { REMOVE TABLE a }; (REMOVE TABLE b)"),
              (std::vector<std::string>{"NONE", "NONE"}));
    EXPECT_EQ(names(values("INFO FOR DB").back(), "tables"), "");
}

}  // namespace
}  // namespace catalogue_test
