// Full-text search end to end through the Datastore: DEFINE ANALYZER, a SEARCH index kept by
// every write (and by none that is cancelled), MATCHES, and the search built-ins.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/dbs/planner/fulltext_iterator.hpp"
#include "engine/ds/datastore.hpp"
#include "engine/iam/session.hpp"
#include "engine/idx/ft/analyzer/mapper.hpp"
#include "engine/idx/ft/search.hpp"
#include "engine/idx/trees/store/index_stores.hpp"
#include "engine/key/index/structure.hpp"
#include "engine/key/table/head.hpp"
#include "engine/key/table/ix.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/sql/syntax/statements/define.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/engine/kvs/rocksdb/kvs_test_util.hpp"

namespace engine::ds {
namespace {

using Out = std::vector<std::string>;

class FullTextQueries : public ::testing::Test {
  protected:
    void SetUp() override {
        ds_.emplace(Datastore::open("rocksdb://" + dir_.path()).value());
        session_.ns = "n";
        session_.db = "d";
        ASSERT_EQ(
            run("DEFINE ANALYZER simple TOKENIZERS blank FILTERS lowercase; DEFINE TABLE doc"),
            (Out{"NONE", "NONE"}));
        define_index("DEFINE INDEX ft ON doc FIELDS text SEARCH ANALYZER simple BM25 HIGHLIGHTS");
    }

    // The definition is stored as DEFINE INDEX would store it.
    void define_index(const std::string& text) {
        auto q = syn::parse(text);
        ASSERT_TRUE(q.has_value()) << q.error().message();
        const auto& def = std::get<sql::DefineStatement>(q->statements.at(0).v);
        const auto& ix = std::get<sql::DefineIndexStatement>(def.v);
        auto tx = ds_->transaction(true, LockKind::Optimistic);
        ASSERT_TRUE(tx.has_value());
        auto bytes = revision::to_bytes(ix).value();
        ASSERT_TRUE(
            (*tx)
                ->set(kvs::to_key(key::table::Ix({"n", "d", ix.what}, ix.name).encode().value()),
                      std::string(bytes.begin(), bytes.end()))
                .has_value());
        ASSERT_TRUE((*tx)->commit().has_value());
    }

    Out run(std::string_view text) {
        auto r = ds_->execute(text, session_, sql::Object());
        Out out;
        if (!r) return {r.error().message()};
        for (dbs::Response& resp : *r)
            out.push_back(resp.result ? resp.result->to_string() : resp.result.error().message());
        return out;
    }
    std::string one(std::string_view text) {
        Out o = run(text);
        return o.size() == 1 ? o[0] : "(" + std::to_string(o.size()) + " results)";
    }

    // `text` with each "{t}" naming the table `t`.
    static std::string on_table(std::string text, std::string_view t) {
        for (size_t at; (at = text.find("{t}")) != std::string::npos;) text.replace(at, 3, t);
        return text;
    }

    kvs_test::TempDir dir_;
    std::optional<Datastore> ds_;
    iam::Session session_;
};

// An index removed and defined again in one block starts from nothing: nodes the old one
// wrote earlier in the block are not read as the new one's.
TEST_F(FullTextQueries, AnIndexDefinedAgainInItsBlockStartsFromNothing) {
    const Out out =
        run("BEGIN; CREATE doc:1 SET text = 'alpha one'; CREATE doc:2 SET text = 'beta two';"
            " REMOVE INDEX ft ON doc; DELETE doc:1;"
            " DEFINE INDEX ft ON doc FIELDS text SEARCH ANALYZER simple BM25 HIGHLIGHTS;"
            " CREATE doc:3 SET text = 'gamma three';"
            " RETURN [(SELECT VALUE id FROM doc WHERE text @@ 'alpha'),"
            " (SELECT VALUE id FROM doc WHERE text @@ 'beta'),"
            " (SELECT VALUE id FROM doc WHERE text @@ 'gamma')]; COMMIT");
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), "[[], [doc:2], [doc:3]]");
    EXPECT_EQ(one("SELECT VALUE id FROM doc WHERE text @@ 'alpha'"), "[]");
    EXPECT_EQ(one("SELECT VALUE id FROM doc WHERE text @@ 'beta'"), "[doc:2]");
    EXPECT_EQ(one("SELECT VALUE id FROM doc WHERE text @@ 'gamma'"), "[doc:3]");
}

// An index removed and defined again starts its term ids afresh, whatever ids the writers of
// the index it replaces left for the next one. Here the new index's first writer leaves its
// terms tree at the generation the old one's first writer did, and its own ids are not kept
// (another index went before its transaction ended), so the next writer finds none to start
// from and must not find the old index's.
TEST_F(FullTextQueries, AnIndexDefinedAgainTakesNoTermIdsOfTheOneItReplaced) {
    const std::string define = "DEFINE INDEX fr ON r FIELDS text SEARCH ANALYZER simple BM25";
    ASSERT_EQ(run(define + "; DEFINE INDEX fo ON o FIELDS text SEARCH ANALYZER simple BM25"),
              (Out{"NONE", "NONE"}));
    ASSERT_EQ(run("BEGIN; CREATE r:1 SET text = 'alpha'; CREATE r:2 SET text = 'beta'; COMMIT"),
              (Out{"[{ id: r:1, text: 'alpha' }]", "[{ id: r:2, text: 'beta' }]"}));
    ASSERT_EQ(run("REMOVE INDEX fr ON r; DELETE r:1; DELETE r:2; " + define),
              (Out{"NONE", "[]", "[]", "NONE"}));
    ASSERT_EQ(run("BEGIN; CREATE r:3 SET text = 'gamma';"
                  " SELECT VALUE id FROM r WHERE text @@ 'gamma'; REMOVE INDEX fo ON o; COMMIT"),
              (Out{"[{ id: r:3, text: 'gamma' }]", "[r:3]", "NONE"}));
    ASSERT_EQ(run("CREATE r:4 SET text = 'alpha'"), (Out{"[{ id: r:4, text: 'alpha' }]"}));
    EXPECT_EQ(one("SELECT VALUE id FROM r WHERE text @@ 'alpha' ORDER BY id"), "[r:4]");
    EXPECT_EQ(one("SELECT VALUE id FROM r WHERE text @@ 'gamma' ORDER BY id"), "[r:3]");
}

// A table, database or namespace removed within a block takes the writes its index held back
// with it: a writer of the index made again in the block starts from nothing.
TEST_F(FullTextQueries, AnIndexRemovedWithItsOwnerInItsBlockStartsFromNothing) {
    struct Case {
        const char* removal;
        const char* table;
    };
    const Case cases[] = {
        {"REMOVE TABLE {t}", "a"},
        {"REMOVE DATABASE d", "b"},
        {"REMOVE NAMESPACE n", "c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.removal);
        auto on = [&](std::string text) { return on_table(std::move(text), c.table); };
        const std::string define =
            on("DEFINE ANALYZER IF NOT EXISTS simple TOKENIZERS blank FILTERS lowercase;"
               " DEFINE INDEX IF NOT EXISTS fx ON {t} FIELDS text SEARCH ANALYZER simple BM25");
        const std::string matches =
            on("RETURN [(SELECT VALUE id FROM {t} WHERE text @@ 'alpha'),"
               " (SELECT VALUE id FROM {t} WHERE text @@ 'beta')]");
        ASSERT_EQ(run(define), (Out{"NONE", "NONE"}));
        const Out out =
            run(on("BEGIN; CREATE {t}:1 SET text = 'alpha'; CREATE {t}:2 SET text = "
                   "'alpha beta'; " +
                   std::string(c.removal) + "; " + define + "; CREATE {t}:3 SET text = 'beta'; " +
                   matches + "; COMMIT"));
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), on("[[], [{t}:3]]"));
        EXPECT_EQ(one(matches), on("[[], [{t}:3]]"));
        EXPECT_EQ(one(on("SELECT VALUE id FROM {t} ORDER BY id")), on("[{t}:3]"));
    }
}

// However one of two indexes of a table is remade within a block, the records written after it
// go to the remade index alone, and the other index keeps its own writer throughout.
TEST_F(FullTextQueries, AnIndexRemadeInItsBlockTakesTheWritesAfterIt) {
    struct Case {
        const char* name;
        const char* remake;
    };
    const Case cases[] = {
        {"removed and defined again",
         "REMOVE INDEX fa ON {t}; DEFINE INDEX fa ON {t} FIELDS a SEARCH ANALYZER simple BM25"},
        {"rebuilt", "REBUILD INDEX fa ON {t}"},
        {"overwritten", "DEFINE INDEX OVERWRITE fa ON {t} FIELDS a SEARCH ANALYZER simple BM25"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string t = "t" + std::to_string(n++);
        auto on = [&](std::string text) { return on_table(std::move(text), t); };
        ASSERT_EQ(run(on("DEFINE INDEX fa ON {t} FIELDS a SEARCH ANALYZER simple BM25;"
                         " DEFINE INDEX fb ON {t} FIELDS b SEARCH ANALYZER simple BM25")),
                  (Out{"NONE", "NONE"}));
        const std::string matches =
            on("RETURN [(SELECT VALUE id FROM {t} WHERE a @@ 'alpha'),"
               " (SELECT VALUE id FROM {t} WHERE a @@ 'beta'),"
               " (SELECT VALUE id FROM {t} WHERE a @@ 'gamma'),"
               " (SELECT VALUE id FROM {t} WHERE b @@ 'shared' ORDER BY id)]");
        const Out out =
            run(on("BEGIN; CREATE {t}:1 SET a = 'alpha', b = 'shared'; " + std::string(c.remake) +
                   "; UPDATE {t}:1 SET a = 'beta'; CREATE {t}:2 SET a = 'gamma', b = 'shared'; ") +
                matches + "; COMMIT");
        ASSERT_FALSE(out.empty());
        const std::string want = on("[[], [{t}:1], [{t}:2], [{t}:1, {t}:2]]");
        EXPECT_EQ(out.back(), want) << "in its block";
        EXPECT_EQ(one(matches), want) << "committed";
    }
}

TEST_F(FullTextQueries, MatchesFollowsEveryWrite) {
    run("CREATE doc:1 SET text = 'Hello world'; CREATE doc:2 SET text = 'hello there';"
        " CREATE doc:3 SET text = 'other text here'");
    EXPECT_EQ(one("SELECT VALUE id FROM doc WHERE text @@ 'HELLO' ORDER BY id"), "[doc:1, doc:2]");
    EXPECT_EQ(one("SELECT VALUE id FROM doc WHERE text @@ 'hello world'"), "[doc:1]");
    EXPECT_EQ(one("SELECT VALUE id FROM doc WHERE text @@ 'hello nowhere'"), "[]");
    run("UPDATE doc:1 SET text = 'goodbye world'");
    EXPECT_EQ(one("SELECT VALUE id FROM doc WHERE text @@ 'hello'"), "[doc:2]");
    EXPECT_EQ(one("SELECT VALUE id FROM doc WHERE text @@ 'goodbye'"), "[doc:1]");
    run("DELETE doc:2");
    EXPECT_EQ(one("SELECT VALUE id FROM doc WHERE text @@ 'hello'"), "[]");
    // A cancelled transaction leaves the index as it was.
    run("BEGIN; CREATE doc:9 SET text = 'hello again'; CANCEL");
    EXPECT_EQ(one("SELECT VALUE id FROM doc WHERE text @@ 'hello'"), "[]");
    run("CREATE doc:10 SET text = 'hello once more', title = 'News'");
    const std::string plan = one("SELECT * FROM doc WHERE text @@ 'hello' EXPLAIN");
    EXPECT_NE(plan.find("index: 'ft'"), std::string::npos) << plan;
    EXPECT_EQ(
        one("SELECT VALUE id FROM doc WHERE text @@ 'hello' OR text @@ 'goodbye' ORDER BY id"),
        "[doc:1, doc:10]");
}

// One block writes, searches what it wrote, writes again and searches again; REMOVE TABLE
// after writes in the same block leaves none of the index behind.
TEST_F(FullTextQueries, ABlockSearchesWhatItWrote) {
    EXPECT_EQ(run("BEGIN; CREATE doc:1 SET text = 'alpha beta';"
                  " SELECT VALUE id FROM doc WHERE text @@ 'alpha';"
                  " CREATE doc:2 SET text = 'alpha gamma'; UPDATE doc:1 SET text = 'beta';"
                  " CREATE doc:3 SET text = 'zeta';"
                  " SELECT VALUE id FROM doc WHERE text @@ 'alpha' ORDER BY id;"
                  " SELECT VALUE search::score(1) > 0 FROM doc WHERE text @1@ 'gamma'; COMMIT"),
              (Out{"[{ id: doc:1, text: 'alpha beta' }]", "[doc:1]",
                   "[{ id: doc:2, text: 'alpha gamma' }]", "[{ id: doc:1, text: 'beta' }]",
                   "[{ id: doc:3, text: 'zeta' }]", "[doc:2]", "[true]"}));
    EXPECT_EQ(one("SELECT VALUE id FROM doc WHERE text @@ 'alpha'"), "[doc:2]");
    EXPECT_EQ(one("SELECT VALUE id FROM doc WHERE text @@ 'beta'"), "[doc:1]");
    EXPECT_EQ(run("BEGIN; CREATE doc:4 SET text = 'delta'; REMOVE TABLE doc; COMMIT"),
              (Out{"[{ id: doc:4, text: 'delta' }]", "NONE"}));
    auto tx = ds_->transaction(false, LockKind::Optimistic).value();
    auto beg = key::table::encode("n", "d", "doc").value();
    auto end = beg;
    end.push_back(0xFF);
    auto keys = tx->keys(kvs::key_range(beg, end), 100);
    ASSERT_TRUE(keys.has_value());
    EXPECT_TRUE(keys->empty()) << keys->size() << ::testing::PrintToString(*keys);
    (void)tx->cancel();
}

// A block scores with the totals of every write before the read, not those of its first: the
// scores read inside are those read once it has committed.
TEST_F(FullTextQueries, ABlockScoresWithTheTotalsOfAllItsWrites) {
    const std::string query =
        "SELECT id, search::score(1) AS s FROM doc WHERE text @1@ 'alpha' ORDER BY id";
    const Out inside =
        run("BEGIN; CREATE doc:1 SET text = 'alpha beta'; CREATE doc:2 SET text = 'gamma';"
            " CREATE doc:3 SET text = 'alpha delta epsilon zeta'; DELETE doc:2;"
            " CREATE doc:4 SET text = 'eta theta'; " +
            query + "; COMMIT");
    ASSERT_EQ(inside.size(), 6u);
    EXPECT_EQ(inside.back(), one(query));
    // Writes after a read in the block count too.
    const Out again = run("BEGIN; " + query + "; UPDATE doc:1 SET text = 'alpha';" +
                          " CREATE doc:5 SET text = 'alpha iota'; " + query + "; COMMIT");
    ASSERT_EQ(again.size(), 4u);
    EXPECT_EQ(again.back(), one(query));
}

// Ordered by the score itself, the hits come best first and LIMIT stops the reading; the
// rows are those of the same ordering computed record by record (the score hidden in a sum),
// ties, START, other conditions and both directions included.
TEST_F(FullTextQueries, OrderingByTheScoreMatchesAFullSort) {
    // The table tiny's trees have nodes of at most three keys, so that scoring walks a term's
    // postings and the document lengths across many leaves.
    ASSERT_EQ(run("DEFINE TABLE tiny"), (Out{"NONE"}));
    define_index(
        "DEFINE INDEX tf ON tiny FIELDS text SEARCH ANALYZER simple BM25 DOC_LENGTHS_ORDER 2 "
        "POSTINGS_ORDER 2");
    const char* words[] = {"red", "green", "blue", "cyan"};
    std::string writes;
    for (int i = 0; i < 40; ++i) {
        std::string text;
        // Some texts repeat, so that scores tie.
        for (int w = 0; w <= (i * 7) % 5; ++w) text += std::string(words[(i + w * w) % 4]) + " ";
        for (const char* tb : {"doc", "tiny"})
            writes += std::string("CREATE ") + tb + ":" + std::to_string(i) + " SET text = '" +
                      text + "', odd = " + (i % 2 ? "true" : "false") + ";";
    }
    run(writes);
    const char* tails[] = {
        "ORDER BY score DESC LIMIT 5",
        "ORDER BY score DESC LIMIT 4 START 3",
        "ORDER BY score ASC LIMIT 6",
        "ORDER BY score DESC",
    };
    for (const char* tb : {"doc", "tiny"}) {
        for (const char* q : {"red", "blue green", "cyan red"}) {
            for (const char* tail : tails) {
                for (const char* extra : {"", " AND odd = true"}) {
                    const std::string where =
                        std::string(" FROM ") + tb + " WHERE text @1@ '" + q + "'" + extra + " ";
                    const std::string pushed =
                        one("SELECT id, search::score(1) AS score" + where + tail);
                    const std::string sorted =
                        one("SELECT id, search::score(1) + 0 AS score" + where + tail);
                    EXPECT_EQ(pushed, sorted) << tb << " " << q << extra << " " << tail;
                    EXPECT_EQ(pushed.find("NONE"), std::string::npos) << pushed;
                }
            }
        }
        // An operand without a reference has no score: ordering by NONE keeps the rows in
        // the order they are read.
        const std::string where = std::string(" FROM ") + tb + " WHERE text @@ 'red'";
        const std::string unordered = one("SELECT id, search::score(0) AS score" + where);
        EXPECT_NE(unordered.find("NONE"), std::string::npos) << unordered;
        EXPECT_EQ(one("SELECT id, search::score(0) AS score" + where + " ORDER BY score DESC"),
                  unordered)
            << tb;
    }
}

TEST_F(FullTextQueries, TwoIndexesCombine) {
    define_index("DEFINE INDEX tt ON doc FIELDS title SEARCH ANALYZER simple BM25");
    run("CREATE doc:1 SET text = 'red apple', title = 'Fruit'; CREATE doc:2 SET text = 'red car',"
        " title = 'Cars'; CREATE doc:3 SET text = 'green apple', title = 'fruit salad'");
    EXPECT_EQ(
        one("SELECT VALUE id FROM doc WHERE text @1@ 'apple' AND title @2@ 'fruit' ORDER BY id"),
        "[doc:1, doc:3]");
    EXPECT_EQ(one("SELECT VALUE id FROM doc WHERE text @1@ 'red' OR title @2@ 'salad' ORDER BY id"),
              "[doc:1, doc:2, doc:3]");
    EXPECT_EQ(one("SELECT VALUE id FROM doc WHERE text @1@ 'red' AND title @2@ 'salad'"), "[]");
    EXPECT_EQ(one("SELECT VALUE id FROM doc WHERE text @@ 'apple' AND title = 'Fruit'"), "[doc:1]");
}

TEST_F(FullTextQueries, ScoresHighlightsAndOffsets) {
    run("CREATE doc:1 SET text = 'Hello world'; CREATE doc:2 SET text = 'hello there';"
        " CREATE doc:3 SET text = 'other text here'");
    // N = 3, average length 7 / 3, one document holds the term: about 0.542532.
    EXPECT_EQ(one("SELECT VALUE search::score(1) > 0.54253 AND search::score(1) < 0.54254 FROM doc"
                  " WHERE text @1@ 'world'"),
              "[true]");
    EXPECT_EQ(
        one("SELECT VALUE search::highlight('<b>', '</b>', 1) FROM doc WHERE text @1@ 'world'"),
        "['Hello <b>world</b>']");
    EXPECT_EQ(one("SELECT VALUE search::offsets(1) FROM doc WHERE text @1@ 'hello'"),
              "[{ \"0\": [{ e: 5, s: 0 }] }, { \"0\": [{ e: 5, s: 0 }] }]");
    EXPECT_EQ(
        one("SELECT VALUE search::highlight('[', ']', 1, 'maybe') FROM doc WHERE text @1@ 'world'"),
        "Expected a bool but cannot convert 'maybe' into a bool");
    // Without a MATCHES of that reference there is nothing to report.
    EXPECT_EQ(one("SELECT VALUE search::score(1) FROM doc:1"), "[NONE]");
    EXPECT_EQ(one("SELECT VALUE search::score(2) FROM doc WHERE text @1@ 'world'"), "[NONE]");
}

TEST_F(FullTextQueries, StatisticsAndRemoval) {
    run("CREATE doc:1 SET text = 'a b c'; CREATE doc:2 SET text = 'c d'");
    const std::string stats = one("ANALYZE INDEX ft ON doc");
    EXPECT_NE(stats.find("doc_ids: { keys_count: 2, max_depth: 1, nodes_count: 1, total_size: "),
              std::string::npos)
        << stats;
    EXPECT_NE(stats.find("terms: { keys_count: 4, max_depth: 1, nodes_count: 1, total_size: "),
              std::string::npos)
        << stats;
    EXPECT_EQ(one("REMOVE TABLE doc"), "NONE");
    auto tx = ds_->transaction(false, LockKind::Optimistic).value();
    auto beg = key::table::encode("n", "d", "doc").value();
    auto end = beg;
    end.push_back(0xFF);
    auto keys = tx->keys(kvs::key_range(beg, end), 100);
    ASSERT_TRUE(keys.has_value());
    EXPECT_TRUE(keys->empty()) << keys->size() << " keys left";
    (void)tx->cancel();
    // A table and index made again under the same names start afresh.
    run("DEFINE TABLE doc");
    define_index("DEFINE INDEX ft ON doc FIELDS text SEARCH ANALYZER simple BM25 HIGHLIGHTS");
    run("CREATE doc:3 SET text = 'c'");
    EXPECT_EQ(one("SELECT VALUE id FROM doc WHERE text @@ 'c'"), "[doc:3]");
}

TEST_F(FullTextQueries, AnalyzeRunsADefinedAnalyzer) {
    EXPECT_EQ(one("RETURN search::analyze('simple', 'Hello  World')"), "['hello', 'world']");
    EXPECT_EQ(one("RETURN search::analyze('simple', 1)"), "NONE");
    EXPECT_EQ(one("RETURN search::analyze('nope', 'x')"), "The analyzer 'nope' does not exist");
    run("DEFINE FUNCTION fn::shout($t: string) { RETURN string::uppercase($t) };"
        " DEFINE ANALYZER loud FUNCTION fn::shout TOKENIZERS blank");
    EXPECT_EQ(one("RETURN search::analyze('loud', 'a b')"), "['A', 'B']");
    run("DEFINE FUNCTION OVERWRITE fn::shout($t: string) { RETURN 1 }");
    EXPECT_EQ(
        one("RETURN search::analyze('loud', 'a b')"),
        "There was a problem running the shout() function. The function should return a string.");
    EXPECT_NE(one("INFO FOR DB").find("loud: 'DEFINE ANALYZER loud FUNCTION fn::shout"),
              std::string::npos);
    EXPECT_EQ(one("REMOVE ANALYZER loud"), "NONE");
    EXPECT_EQ(one("RETURN search::analyze('loud', 'a')"), "The analyzer 'loud' does not exist");
}

// Mapper files are loaded by DEFINE ANALYZER and by opening an index that uses them, never by
// search::analyze; a loaded file stays as it was read while an analyzer of the database still
// names it, and goes when none does.
TEST_F(FullTextQueries, MapperFilesAreLoadedByDefinitionsAndIndexesOnly) {
    const std::string path = dir_.path() + "/map.txt";
    auto write = [&](const char* text) { std::ofstream(path, std::ios::trunc) << text; };
    write("go\twent\n");
    const std::string mapper = "FILTERS lowercase, mapper('" + path + "')";
    ASSERT_EQ(run("DEFINE ANALYZER a TOKENIZERS blank " + mapper +
                  "; DEFINE ANALYZER b TOKENIZERS blank " + mapper),
              (Out{"NONE", "NONE"}));
    EXPECT_EQ(one("RETURN search::analyze('a', 'Went home')"), "['go', 'home']");
    write("run\twent\n");
    EXPECT_EQ(one("RETURN search::analyze('b', 'went')"), "['go']");
    EXPECT_EQ(one("REMOVE ANALYZER a"), "NONE");
    EXPECT_NE(ds_->index_stores().mappers().get(path), nullptr);
    EXPECT_EQ(one("RETURN search::analyze('b', 'went')"), "['go']");
    EXPECT_EQ(one("REMOVE ANALYZER b"), "NONE");
    EXPECT_EQ(ds_->index_stores().mappers().get(path), nullptr);
    write("walk\twent\n");
    EXPECT_EQ(one("DEFINE ANALYZER a TOKENIZERS blank " + mapper), "NONE");
    EXPECT_EQ(one("RETURN search::analyze('a', 'went')"), "['walk']");

    // A datastore opened again has loaded no file yet.
    ds_.reset();
    ds_.emplace(Datastore::open("rocksdb://" + dir_.path()).value());
    EXPECT_EQ(one("RETURN search::analyze('a', 'went')"),
              "Internal database error: Mapper not found for " + path);
    EXPECT_EQ(ds_->index_stores().mappers().get(path), nullptr);
    define_index("DEFINE INDEX fa ON doc FIELDS title SEARCH ANALYZER a BM25");
    EXPECT_EQ(one("SELECT VALUE id FROM doc WHERE title @@ 'went'"), "[]");
    EXPECT_EQ(one("RETURN search::analyze('a', 'went')"), "['walk']");
}

// MATCHES on a record link's field is answered by the linked table's index from the linked
// record's value, whether the link is indexed (a join) or not, and for a link to the table
// itself.
TEST_F(FullTextQueries, MatchesThroughARecordLinkReadsTheLinkedRecord) {
    ASSERT_EQ(run("DEFINE TABLE person; DEFINE TABLE post;"
                  " DEFINE FIELD author ON post TYPE record<person>;"
                  " DEFINE FIELD editor ON post TYPE record<person>;"
                  " DEFINE FIELD parent ON doc TYPE record<doc>"),
              (Out{"NONE", "NONE", "NONE", "NONE", "NONE"}));
    define_index("DEFINE INDEX pn ON person FIELDS name SEARCH ANALYZER simple BM25");
    define_index("DEFINE INDEX pe ON post FIELDS editor");
    run("CREATE person:1 SET name = 'John Smith'; CREATE person:2 SET name = 'Jane Smith';"
        " CREATE post:1 SET author = person:1, editor = person:1;"
        " CREATE post:2 SET author = person:2, editor = person:2");
    const std::pair<const char*, const char*> cases[] = {
        {"@@ 'john'", "[post:1]"},          {"@@ 'JANE smith'", "[post:2]"},
        {"@@ 'smith'", "[post:1, post:2]"}, {"@@ 'john jane'", "[]"},
        {"@@ 'john nobody'", "[]"},         {"@1@ 'jane'", "[post:2]"},
    };
    for (const char* link : {"author", "editor"}) {
        for (const auto& [match, expected] : cases) {
            const std::string q = std::string("SELECT VALUE id FROM post WHERE ") + link +
                                  ".name " + match + " ORDER BY id";
            EXPECT_EQ(one(q), expected) << q;
        }
    }
    run("CREATE doc:1 SET text = 'alpha', parent = doc:2;"
        " CREATE doc:2 SET text = 'beta', parent = doc:1");
    EXPECT_EQ(one("SELECT VALUE id FROM doc WHERE parent.text @@ 'alpha'"), "[doc:2]");
    EXPECT_EQ(one("SELECT VALUE id FROM doc WHERE parent.text @@ 'beta'"), "[doc:1]");
}

// A match reference names one MATCHES operand of its table: a second operand with the same
// reference fails the statement, and one written twice is one operand.
TEST_F(FullTextQueries, AMatchReferenceNamesOneOperand) {
    run("CREATE doc:1 SET text = 'the quick brown fox'");
    const std::pair<const char*, const char*> cases[] = {
        {"text @1@ 'quick' AND text @1@ 'fox'", "Duplicated Match reference: 1"},
        {"text @7@ 'quick' OR text @7@ 'fox'", "Duplicated Match reference: 7"},
        {"text @1@ 'quick' AND text @1@ 'quick'", "[doc:1]"},
        {"text @1@ 'quick' AND text @2@ 'fox'", "[doc:1]"},
        {"text @@ 'quick' AND text @@ 'fox'", "[doc:1]"},
    };
    for (const auto& [cond, expected] : cases)
        EXPECT_EQ(one(std::string("SELECT VALUE id FROM doc WHERE ") + cond), expected) << cond;
}

// The search functions find an operand by the low 8 bits of the reference's integer value; a
// MATCHES written without a reference has none, not 0.
TEST_F(FullTextQueries, SearchFunctionsFindTheOperandByTheLowBitsOfTheReference) {
    run("CREATE doc:1 SET text = 'hello world'");
    for (const char* call :
         {"search::score(0)", "search::highlight('<', '>', 0)", "search::offsets(0)"})
        EXPECT_EQ(one(std::string("SELECT VALUE ") + call + " FROM doc WHERE text @@ 'hello'"),
                  "[NONE]")
            << call;
    const std::string where = " FROM doc WHERE text @255@ 'hello' AND text @0@ 'world'";
    const std::string by255 = "['<hello> world']", by0 = "['hello <world>']";
    const std::pair<const char*, std::string> cases[] = {
        {"255", by255},   {"511", by255},      {"-1", by255},
        {"255.9", by255}, {"1e300", by255},    {"255.7dec", by255},
        {"0", by0},       {"256", by0},        {"0.9", by0},
        {"-0.5", by0},    {"-1e300", by0},     {"10000000000000000000000000000dec", by0},
        {"1", "[NONE]"},  {"'255'", "[NONE]"}, {"NONE", "[NONE]"},
    };
    for (const auto& [ref, expected] : cases)
        EXPECT_EQ(one(std::string("SELECT VALUE search::highlight('<', '>', ") + ref + ")" + where),
                  expected)
            << ref;
    const std::string score1 = one("SELECT VALUE search::score(1) FROM doc WHERE text @1@ 'hello'");
    EXPECT_NE(score1, "[NONE]");
    for (const char* ref : {"257", "1.9", "1dec"})
        EXPECT_EQ(one(std::string("SELECT VALUE search::score(") + ref +
                      ") FROM doc WHERE text @1@ 'hello'"),
                  score1)
            << ref;
}

// Without a record under a MATCHES condition the functions answer NONE before they look at
// the partial flag; with one the flag is converted before the reference is looked up.
TEST_F(FullTextQueries, ThePartialFlagIsReadOnlyWithAnExecutionContext) {
    run("CREATE doc:1 SET text = 'hello world'");
    EXPECT_EQ(one("RETURN search::highlight('<', '>', 1, 'yes')"), "NONE");
    EXPECT_EQ(one("RETURN search::offsets(1, 'yes')"), "NONE");
    const std::string refused = "Expected a bool but cannot convert 'yes' into a bool";
    EXPECT_EQ(
        one("SELECT VALUE search::highlight('<', '>', 9, 'yes') FROM doc WHERE text @1@ 'hello'"),
        refused);
    EXPECT_EQ(one("SELECT VALUE search::offsets(9, 'yes') FROM doc WHERE text @1@ 'hello'"),
              refused);
    EXPECT_EQ(
        one("SELECT VALUE search::highlight('<', '>', 1, 'true') FROM doc WHERE text @1@ 'hello'"),
        "['<hello> world']");
}

// The hits iterator sees a cancel at every hit and a deadline every hundred hits left, within
// a batch, and goes on where it stopped.
TEST_F(FullTextQueries, TheHitsIteratorStopsWithinABatchOnceItsContextIsDone) {
    std::string writes;
    for (int i = 0; i < 150; ++i)
        writes +=
            "CREATE doc:" + std::to_string(i) + " SET text = 'word " + std::to_string(i % 7) + "';";
    run(writes);
    auto q = syn::parse("DEFINE INDEX ft ON doc FIELDS text SEARCH ANALYZER simple BM25");
    ASSERT_TRUE(q.has_value());
    const auto& def = std::get<sql::DefineIndexStatement>(
        std::get<sql::DefineStatement>(q->statements.at(0).v).v);
    const auto& params = std::get<sql::SearchParams>(def.index.v);
    auto tx = ds_->transaction(false, LockKind::Optimistic).value();
    const key::index::IndexKeyBase base("n", "d", def);
    auto ix = idx::ft::FtIndex::open(*tx, ds_->index_stores(), "n", "d", base, params,
                                     idx::trees::StoreMode::Read);
    ASSERT_TRUE(ix.has_value()) << ix.error().message();
    auto entry = idx::ft::FtEntry::make(*tx, *ix, "word", nullptr);
    ASSERT_TRUE(entry.has_value()) << entry.error().message();
    for (const std::optional<bool> by_score : {std::optional<bool>(), std::optional<bool>(true)}) {
        SCOPED_TRACE(by_score.has_value());
        auto it = dbs::make_fulltext_iterator(*entry, by_score);
        sql::Context expired;
        expired.add_deadline(sql::Context::Clock::now() - std::chrono::seconds(1));
        // 150 hits left: the deadline is read once 100 are left.
        auto first = it->next_batch(expired, *tx, 1000);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->size(), 50u);
        sql::Context cancelled;
        cancelled.cancel();
        auto none = it->next_batch(cancelled, *tx, 1000);
        ASSERT_TRUE(none.has_value());
        EXPECT_EQ(none->size(), 0u);
        auto counted = it->next_count(cancelled, *tx, 1000);
        ASSERT_TRUE(counted.has_value());
        EXPECT_EQ(*counted, 0u);
        sql::Context live;
        auto rest = it->next_count(live, *tx, 1000);
        ASSERT_TRUE(rest.has_value());
        EXPECT_EQ(*rest, 100u);
    }
    (void)tx->cancel();
}

// An operand met in several branches of a condition, and one compared as a value, match as
// the operand alone does.
TEST_F(FullTextQueries, AnOperandInSeveralBranchesMatchesInEach) {
    run("DEFINE INDEX n ON doc FIELDS n; CREATE doc:1 SET text = 'hello world', n = 1; "
        "CREATE doc:2 SET text = 'hello there', n = 5; CREATE doc:3 SET text = 'other', n = 7");
    for (const auto& [where, ids] : std::vector<std::pair<const char*, const char*>>{
             {"(text @1@ 'hello' AND n > 2) OR (text @1@ 'hello')", "[doc:1, doc:2]"},
             {"(text @@ 'hello' AND n > 2) OR (text @@ 'hello' AND n < 2)", "[doc:1, doc:2]"},
             {"(text @@ 'hello') = false", "[doc:3]"},
             {"(text @@ 'hello' AND n > 2) = false", "[doc:1, doc:3]"}})
        EXPECT_EQ(one(fmt::format("SELECT VALUE id FROM doc WHERE {} ORDER BY id", where)), ids)
            << where;
}

}  // namespace
}  // namespace engine::ds
