// Index structures whose writers keep state in memory across a transaction (full-text, M-tree,
// HNSW) undo that state with every part of the transaction that is undone: a record skipped or
// retried under a savepoint (INSERT IGNORE, UPSERT, ON DUPLICATE KEY UPDATE), a block given up
// by a failing statement, a CANCEL.
//
// Two oracles: a second database that runs only the writes that were kept holds the very same
// index (the same statistics, to the byte sizes of the trees, and the same answers), and the
// index rebuilt from the records answers the same (its ids are handed out in another order, so
// its byte sizes may differ and are left out).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/engine/ds/catalogue_test_util.hpp"

namespace index_rollback_test {

using catalogue_test::CatalogueTest;
using namespace engine;

// The BM25 score of one term in one document, as the index computes it (k1 1.2, b 0.75).
float bm25(float docs, float docs_with_term, float tf, float doc_length, float avg_length) {
    const float k1 = 1.2f;
    const float b = 0.75f;
    const float idf = std::log(((docs - docs_with_term) + 0.5f) / (docs_with_term + 0.5f));
    const float num = idf * (k1 + 1.0f) * (std::log(tf) + 1.0f);
    return num / (k1 * ((doc_length / avg_length) * b + (1.0f - b)) + 1.0f);
}

std::string without_sizes(const std::string& analyzed) {
    static const std::regex size(", total_size: [0-9]+");
    return std::regex_replace(analyzed, size, "");
}

class IndexRollback : public CatalogueTest {
  protected:
    // "d" takes the writes under test, "c" those that are kept of them.
    void SetUp() override { run("DEFINE NAMESPACE n; DEFINE DATABASE d; DEFINE DATABASE c"); }

    // A record's indexes are kept in the order of their names: the full-text index comes before
    // the unique one, so a record refused by the unique index has already been indexed for its
    // text.
    void full_text_schema(const char* db = "d") {
        run("DEFINE ANALYZER simple TOKENIZERS blank,class FILTERS lowercase;"
            "DEFINE INDEX ft ON doc FIELDS text SEARCH ANALYZER simple BM25;"
            "DEFINE INDEX uq ON doc FIELDS email UNIQUE;"
            "CREATE doc:1 SET email = 'a', text = 'hello'",
            "n", db);
    }
    // Here too the vector index comes before the unique one.
    void vector_schema(bool hnsw, const char* db = "d") {
        run(std::string(hnsw ? "DEFINE INDEX pts ON pt FIELDS v HNSW DIMENSION 2;"
                             : "DEFINE INDEX pts ON pt FIELDS v MTREE DIMENSION 2 CAPACITY 2;") +
                "DEFINE INDEX uq ON pt FIELDS u UNIQUE;"
                "CREATE pt:1 SET u = 'a', v = [0, 0]",
            "n", db);
    }

    // A statistic of ANALYZE INDEX `ix` ON `tb`: `tree`.`figure`.
    int64_t figure(const std::string& ix, const std::string& tb, const char* tree,
                   const char* fig) {
        const std::vector<sql::Value> v = values("ANALYZE INDEX " + ix + " ON " + tb);
        const auto* o = v.empty() ? nullptr : v.back().get_if<sql::Object>();
        const sql::Value* t = o ? o->get(tree) : nullptr;
        const auto* to = t ? t->get_if<sql::Object>() : nullptr;
        const sql::Value* f = to ? to->get(fig) : nullptr;
        const auto* n = f ? f->get_if<sql::Number>() : nullptr;
        EXPECT_NE(n, nullptr) << (v.empty() ? "no response" : v.back().to_string());
        return n ? n->to_int().value_or(-1) : -1;
    }

    // Each query's answer and ANALYZE INDEX of `analyzed` (each "ix ON tb") in `db`.
    std::vector<std::string> answers(const std::vector<std::string>& queries,
                                     const std::vector<std::string>& analyzed, const char* db = "d",
                                     bool sizes = true) {
        std::vector<std::string> out;
        for (const std::string& q : queries) out.push_back(q + " => " + last(q, "n", db));
        for (const std::string& a : analyzed) {
            const std::string st = last("ANALYZE INDEX " + a, "n", db);
            out.push_back(a + " => " + (sizes ? st : without_sizes(st)));
        }
        return out;
    }

    // The answers in "d" are those in "c".
    void expect_as_kept(const std::vector<std::string>& queries,
                        const std::vector<std::string>& analyzed, const std::string& note = {}) {
        EXPECT_EQ(answers(queries, analyzed, "d"), answers(queries, analyzed, "c")) << note;
    }

    // The answers in "d" are the same after `indexes` (each "ix ON tb") are rebuilt.
    void expect_as_rebuilt(const std::vector<std::string>& queries,
                           const std::vector<std::string>& indexes,
                           const std::vector<std::string>& analyzed, const std::string& note = {}) {
        const std::vector<std::string> kept = answers(queries, analyzed, "d", false);
        for (const std::string& ix : indexes) ASSERT_EQ(last("REBUILD INDEX " + ix), "NONE");
        EXPECT_EQ(kept, answers(queries, analyzed, "d", false)) << note;
    }
};

// The first case: the skipped record's text, doc id, length and posting are not left
// in the index, and scores count the two records that are there.
TEST_F(IndexRollback, AFullTextRecordSkippedByInsertIgnoreLeavesNothing) {
    full_text_schema();
    EXPECT_EQ(last("INSERT IGNORE INTO doc [{ id: 3, email: 'b', text: 'alpha' },"
                   " { id: 2, email: 'a', text: 'world' }] RETURN VALUE id"),
              "[doc:3]");
    EXPECT_EQ(figure("ft", "doc", "doc_ids", "keys_count"), 2);
    EXPECT_EQ(figure("ft", "doc", "terms", "keys_count"), 2);
    EXPECT_EQ(figure("ft", "doc", "postings", "keys_count"), 2);
    EXPECT_EQ(figure("ft", "doc", "doc_lengths", "keys_count"), 2);
    EXPECT_EQ(last("SELECT VALUE id FROM doc WHERE text @@ 'world'"), "[]");
    // N = 2, one document with the term: the idf, and so the score, is 0 (with N = 3 it is not).
    ASSERT_NE(bm25(3, 1, 1, 1, 1), bm25(2, 1, 1, 1, 1));
    EXPECT_EQ(last("SELECT VALUE search::score(1) FROM doc WHERE text @1@ 'hello'"),
              "[" + sql::Value(sql::Number(double(bm25(2, 1, 1, 1, 1)))).to_string() + "]");
    full_text_schema("c");
    run("INSERT IGNORE INTO doc [{ id: 3, email: 'b', text: 'alpha' }]", "n", "c");
    const std::vector<std::string> queries = {
        "SELECT VALUE id FROM doc WHERE text @@ 'hello'",
        "SELECT VALUE id FROM doc WHERE text @@ 'alpha'",
        "SELECT VALUE search::score(1) FROM doc WHERE text @1@ 'alpha'"};
    expect_as_kept(queries, {"ft ON doc"});
    expect_as_rebuilt(queries, {"ft ON doc"}, {"ft ON doc"});
}

// The second case: a record skipped inside a block must not keep its id in the
// index's document ids, or a later record under that id is never found.
TEST_F(IndexRollback, AnIdSkippedInABlockIsFoundOnceWrittenLater) {
    full_text_schema();
    run("BEGIN; CREATE doc:7 SET email = 'c', text = 'seven';"
        " INSERT IGNORE INTO doc { id: 8, email: 'a', text: 'eight' }; COMMIT");
    EXPECT_EQ(last("SELECT VALUE id FROM doc WHERE text @@ 'seven'"), "[doc:7]");
    EXPECT_EQ(last("SELECT VALUE id FROM doc WHERE text @@ 'eight'"), "[]");
    run("CREATE doc:8 SET text = 'other words'");
    EXPECT_EQ(last("SELECT VALUE id FROM doc WHERE text @@ 'other'"), "[doc:8]");
    EXPECT_EQ(last("SELECT VALUE id FROM doc WHERE text @@ 'words'"), "[doc:8]");
    EXPECT_EQ(figure("ft", "doc", "doc_ids", "keys_count"), 3);
    full_text_schema("c");
    run("BEGIN; CREATE doc:7 SET email = 'c', text = 'seven'; COMMIT;"
        "CREATE doc:8 SET text = 'other words'",
        "n", "c");
    const std::vector<std::string> queries = {
        "SELECT VALUE id FROM doc WHERE text @@ 'other' OR text @@ 'seven'",
        "SELECT VALUE search::score(1) FROM doc WHERE text @1@ 'words'"};
    expect_as_kept(queries, {"ft ON doc"});
    expect_as_rebuilt(queries, {"ft ON doc"}, {"ft ON doc"});
}

// Every other way of undoing part of a transaction: what it undid is not in the index, what it
// kept is, and records written later under the ids it undid are found.
TEST_F(IndexRollback, EveryUndoLeavesTheFullTextIndexAsKept) {
    struct Case {
        const char* what;
        const char* query;
        const char* kept_query;  // the writes of `query` that stay
        const char* gone;        // a term that only undone writes had
        const char* kept;        // a term of the kept writes
        const char* kept_ids;
    };
    const Case cases[] = {
        {"an UPSERT retried on the record holding its unique entry",
         "UPSERT doc SET email = 'a', text = 'retried'", "UPDATE doc:1 SET text = 'retried'",
         "hello", "retried", "[doc:1]"},
        {"an INSERT going on with the record holding its unique entry",
         "INSERT INTO doc { email: 'a', text: 'dropped' } ON DUPLICATE KEY UPDATE text = 'kept'",
         "UPDATE doc:1 SET text = 'kept'", "dropped", "kept", "[doc:1]"},
        {"an INSERT IGNORE skipping a record after another took a freed id",
         "BEGIN; DELETE doc:1; INSERT IGNORE INTO doc [{ id: 12, email: 'e', text: 'twelve' },"
         " { id: 13, email: 'e', text: 'lost' }]; COMMIT",
         "BEGIN; DELETE doc:1; INSERT IGNORE INTO doc [{ id: 12, email: 'e', text: 'twelve' }];"
         " COMMIT",
         "lost", "twelve", "[doc:12]"},
        {"a block failing after a write",
         "BEGIN; CREATE doc:9 SET email = 'c', text = 'nine'; CREATE doc:1; COMMIT", "", "nine",
         "hello", "[doc:1]"},
        {"a cancelled block", "BEGIN; CREATE doc:9 SET email = 'c', text = 'nine'; CANCEL", "",
         "nine", "hello", "[doc:1]"},
        {"a block failing after a skip",
         "BEGIN; CREATE doc:9 SET email = 'c', text = 'nine';"
         " INSERT IGNORE INTO doc { id: 10, email: 'a', text: 'ten' }; THROW 'no'; COMMIT",
         "", "nine", "hello", "[doc:1]"},
        {"a skip in a block that keeps its other writes",
         "BEGIN; CREATE doc:9 SET email = 'c', text = 'nine';"
         " INSERT IGNORE INTO doc [{ id: 10, email: 'a', text: 'ten' },"
         " { id: 11, email: 'd', text: 'eleven' }]; UPDATE doc:9 SET text = 'nine again'; COMMIT",
         "BEGIN; CREATE doc:9 SET email = 'c', text = 'nine';"
         " INSERT IGNORE INTO doc [{ id: 11, email: 'd', text: 'eleven' }];"
         " UPDATE doc:9 SET text = 'nine again'; COMMIT",
         "ten", "nine", "[doc:9]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* db : {"d", "c"}) {
            run("REMOVE TABLE IF EXISTS doc; REMOVE ANALYZER IF EXISTS simple", "n", db);
            full_text_schema(db);
        }
        run(c.query);
        run(c.kept_query, "n", "c");
        const std::string gone = fmt::format("SELECT VALUE id FROM doc WHERE text @@ '{}'", c.gone);
        EXPECT_EQ(last(gone), "[]");
        EXPECT_EQ(last(fmt::format("SELECT VALUE id FROM doc WHERE text @@ '{}'", c.kept)),
                  c.kept_ids);
        const std::vector<std::string> queries = {
            gone, "SELECT VALUE id FROM doc ORDER BY id",
            "SELECT VALUE search::score(1) FROM doc WHERE text @1@ 'hello'"};
        expect_as_kept(queries, {"ft ON doc"});
        // The ids the undone writes used are free for records that stay.
        for (const char* db : {"d", "c"})
            for (int id : {2, 9, 10, 13})
                run(fmt::format("CREATE doc:{} SET text = '{}'", id, c.gone), "n", db);
        EXPECT_EQ(
            last(gone + " ORDER BY id"),
            last(fmt::format("SELECT VALUE id FROM doc WHERE text = '{}' ORDER BY id", c.gone)));
        expect_as_kept({gone}, {"ft ON doc"});
        expect_as_rebuilt({gone}, {"ft ON doc"}, {"ft ON doc"});
    }
}

// A read of the index inside a record's savepoint writes out what the transaction's writer held
// from before it; undoing the record undoes only the record.
TEST_F(IndexRollback, AReadInsideASkippedRecordKeepsWhatCameBefore) {
    for (const char* db : {"d", "c"}) {
        full_text_schema(db);
        run("DEFINE FIELD seen ON doc VALUE (SELECT VALUE id FROM doc WHERE text @@ 'nine')", "n",
            db);
    }
    run("BEGIN; CREATE doc:9 SET email = 'c', text = 'nine';"
        " INSERT IGNORE INTO doc { id: 10, email: 'a', text: 'ten' };"
        " CREATE doc:11 SET email = 'd', text = 'nine eleven'; COMMIT");
    run("BEGIN; CREATE doc:9 SET email = 'c', text = 'nine';"
        " CREATE doc:11 SET email = 'd', text = 'nine eleven'; COMMIT",
        "n", "c");
    EXPECT_EQ(last("SELECT VALUE id FROM doc WHERE text @@ 'nine'"), "[doc:9, doc:11]");
    EXPECT_EQ(last("SELECT VALUE id FROM doc WHERE text @@ 'ten'"), "[]");
    EXPECT_EQ(last("SELECT VALUE seen FROM doc:11"), "[[doc:9]]");
    const std::vector<std::string> queries = {
        "SELECT VALUE id FROM doc WHERE text @@ 'nine'",
        "SELECT VALUE search::score(1) FROM doc WHERE text @1@ 'nine'"};
    expect_as_kept(queries, {"ft ON doc"});
    expect_as_rebuilt(queries, {"ft ON doc"}, {"ft ON doc"});
}

// An analyzer's function runs while the writer indexes a record, and a statement in it sets
// and undoes savepoints of its own, which the writer follows there and then.
TEST_F(IndexRollback, AnAnalyzerFunctionMayUndoWritesOfItsOwn) {
    run("DEFINE FUNCTION fn::noted($t: string) {"
        " INSERT IGNORE INTO note [{ id: 1 }, { id: 1 }]; RETURN $t; };"
        "DEFINE ANALYZER noted FUNCTION fn::noted TOKENIZERS blank FILTERS lowercase;"
        "DEFINE INDEX ft ON doc FIELDS text SEARCH ANALYZER noted BM25");
    run("BEGIN; CREATE doc:1 SET text = 'one'; CREATE doc:2 SET text = 'two one'; COMMIT");
    // The query's terms go through the function too, which writes: a block lets it.
    const std::string one = "BEGIN; SELECT VALUE id FROM doc WHERE text @@ 'one'; COMMIT";
    EXPECT_EQ(last(one), "[doc:1, doc:2]");
    EXPECT_EQ(last("SELECT VALUE id FROM note"), "[note:1]");
    expect_as_rebuilt({one}, {"ft ON doc"}, {"ft ON doc"});
}

// The same cases for the two vector indexes: a skipped record is never a neighbour, a later
// record under its id is.
TEST_F(IndexRollback, VectorRecordsSkippedOrUndoneAreNotNeighbours) {
    for (const bool hnsw : {false, true}) {
        SCOPED_TRACE(hnsw ? "HNSW" : "MTREE");
        for (const char* db : {"d", "c"}) {
            run("REMOVE TABLE IF EXISTS pt", "n", db);
            vector_schema(hnsw, db);
        }
        auto knn = [&](int k, const char* q, const char* tail = "") {
            return last(
                hnsw ? fmt::format("SELECT VALUE id FROM pt WHERE v <|{},40|> {}{}", k, q, tail)
                     : fmt::format("SELECT VALUE id FROM pt WHERE v <|{}|> {}{}", k, q, tail));
        };
        EXPECT_EQ(last("INSERT IGNORE INTO pt [{ id: 3, u: 'b', v: [5, 5] },"
                       " { id: 2, u: 'a', v: [1, 1] }] RETURN VALUE id"),
                  "[pt:3]");
        EXPECT_EQ(knn(3, "[1, 1]"), "[pt:1, pt:3]");
        run("BEGIN; CREATE pt:7 SET u = 'c', v = [7, 7];"
            " INSERT IGNORE INTO pt { id: 8, u: 'a', v: [8, 8] }; COMMIT");
        EXPECT_EQ(knn(1, "[8, 8]"), "[pt:7]");
        run("BEGIN; CREATE pt:9 SET u = 'd', v = [9, 9]; CREATE pt:1; COMMIT");
        run("BEGIN; CREATE pt:10 SET u = 'e', v = [10, 10]; CANCEL");
        run("UPSERT pt SET u = 'a', v = [2, 2]");
        EXPECT_EQ(knn(9, "[9, 9]"), "[pt:7, pt:3, pt:1]");
        run("INSERT IGNORE INTO pt [{ id: 3, u: 'b', v: [5, 5] }];"
            "BEGIN; CREATE pt:7 SET u = 'c', v = [7, 7]; COMMIT;"
            "UPDATE pt:1 SET v = [2, 2]",
            "n", "c");
        for (const char* db : {"d", "c"})
            for (int id : {2, 8, 9, 10})
                run(fmt::format("CREATE pt:{} SET v = [{}, {}.5]", id, id, id), "n", db);
        EXPECT_EQ(knn(1, "[8, 8.5]"), "[pt:8]");
        EXPECT_EQ(knn(1, "[2, 2.5]"), "[pt:2]");
        for (const char* q : {"[0, 0]", "[8, 8]", "[10, 10]"})
            EXPECT_EQ(knn(4, q, " ORDER BY id"),
                      last(fmt::format(
                          "SELECT VALUE id FROM pt WHERE v <|4,EUCLIDEAN|> {} ORDER BY id", q)))
                << q;
        const std::vector<std::string> queries = {
            hnsw ? "SELECT VALUE id FROM pt WHERE v <|7,40|> [0, 0]"
                 : "SELECT VALUE id FROM pt WHERE v <|7|> [0, 0]"};
        const std::vector<std::string> analyzed =
            hnsw ? std::vector<std::string>{} : std::vector<std::string>{"pts ON pt"};
        expect_as_kept(queries, analyzed);
        expect_as_rebuilt(queries, {"pts ON pt"}, analyzed);
    }
}

// Generated writes and undos over all three index kinds, against the indexes rebuilt from the
// records and against scans and exact neighbour searches. INDEX_ROLLBACK_ROUNDS gives a longer
// run.
TEST_F(IndexRollback, GeneratedWritesAndUndosAnswerAsRebuilt) {
    const char* env = std::getenv("INDEX_ROLLBACK_ROUNDS");
    const int rounds = env && std::atoi(env) > 0 ? std::atoi(env) : 3;
    const char* words[] = {"red", "green", "blue", "cyan", "plum", "teal"};
    for (int round = 0; round < rounds; ++round) {
        const uint32_t seed = 20260101u + static_cast<uint32_t>(round);
        SCOPED_TRACE(fmt::format("seed {}", seed));
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
        run("REMOVE TABLE IF EXISTS r; REMOVE ANALYZER IF EXISTS simple;"
            "DEFINE ANALYZER simple TOKENIZERS blank FILTERS lowercase;"
            "DEFINE INDEX ft ON r FIELDS text SEARCH ANALYZER simple BM25;"
            "DEFINE INDEX mt ON r FIELDS v MTREE DIMENSION 2 CAPACITY 3;"
            "DEFINE INDEX hw ON r FIELDS w HNSW DIMENSION 2;"
            "DEFINE INDEX uq ON r FIELDS u UNIQUE");
        // Fractions, so that two records are seldom at one distance from a query.
        auto coords = [&] {
            const int x = pick(2000);
            const int y = pick(2000);
            return fmt::format("[{}.{:02}, {}.{:02}]", x / 100, x % 100, y / 100, y % 100);
        };
        auto fields = [&] {
            const int u = pick(12);
            const char* a = words[pick(6)];
            const char* b = words[pick(6)];
            const std::string v = coords();
            const std::string w = coords();
            return fmt::format("u: {}, text: '{} {}', v: {}, w: {}", u, a, b, v, w);
        };
        auto record = [&](int id) { return fmt::format("{{ id: {}, {} }}", id, fields()); };
        auto content = [&] { return fmt::format("{{ {} }}", fields()); };
        std::string log;
        for (int step = 0; step < 40; ++step) {
            std::string q;
            switch (pick(7)) {
                case 0: {
                    const std::string a = record(pick(15));
                    const std::string b = record(pick(15));
                    q = fmt::format("INSERT IGNORE INTO r [{}, {}, {}]", a, b, record(pick(15)));
                    break;
                }
                case 1: {
                    const int id = pick(15);
                    q = fmt::format("UPSERT r:{} CONTENT {}", id, content());
                    break;
                }
                case 2: {
                    const std::string a = pick(2) ? record(pick(15)) : content();
                    q = fmt::format("INSERT INTO r {} ON DUPLICATE KEY UPDATE text = '{}'", a,
                                    words[pick(6)]);
                    break;
                }
                case 3: {
                    const std::string a = record(pick(15));
                    const std::string b = record(pick(15));
                    const int gone = pick(15);
                    q = fmt::format("BEGIN; INSERT IGNORE INTO r [{}, {}]; DELETE r:{}; {}", a, b,
                                    gone, pick(2) ? "COMMIT" : "THROW 'no'; COMMIT");
                    break;
                }
                case 4: {
                    const int id = pick(15);
                    q = fmt::format("BEGIN; UPSERT r:{} CONTENT {}; CANCEL", id, content());
                    break;
                }
                case 5:
                    q = fmt::format("DELETE r:{}", pick(15));
                    break;
                default: {
                    const int id = pick(15);
                    const char* w = words[pick(6)];
                    q = fmt::format("UPDATE r:{} SET text = '{}', v = {}", id, w, coords());
                    break;
                }
            }
            run(q);
            log += q + "\n";
        }
        for (const char* w : words) {
            const std::string got =
                last(fmt::format("SELECT VALUE id FROM r WHERE text @@ '{}' ORDER BY id", w));
            const std::string want = last(fmt::format(
                "SELECT VALUE id FROM r WHERE string::words(text) CONTAINS '{}' ORDER BY id", w));
            EXPECT_EQ(got, want) << w << "\n" << log;
        }
        for (const char* q : {"[0, 0]", "[10, 10]", "[19, 3]"}) {
            const std::string by_id = fmt::format("{} ORDER BY id", q);
            EXPECT_EQ(last("SELECT VALUE id FROM r WHERE v <|5|> " + by_id),
                      last("SELECT VALUE id FROM r WHERE v <|5,EUCLIDEAN|> " + by_id))
                << q << "\n"
                << log;
            EXPECT_EQ(last("SELECT VALUE id FROM r WHERE w <|5,100|> " + by_id),
                      last("SELECT VALUE id FROM r WHERE w <|5,EUCLIDEAN|> " + by_id))
                << q << "\n"
                << log;
        }
        std::vector<std::string> queries;
        for (const char* w : words)
            queries.push_back(fmt::format(
                "SELECT id, search::score(1) AS s FROM r WHERE text @1@ '{}' ORDER BY id", w));
        queries.push_back("SELECT VALUE id FROM r WHERE v <|4|> [5, 5]");
        queries.push_back("SELECT VALUE id FROM r WHERE w <|4,100|> [5, 5]");
        expect_as_rebuilt(queries, {"ft ON r", "mt ON r", "hw ON r"}, {"ft ON r", "mt ON r"}, log);
    }
}

}  // namespace index_rollback_test
