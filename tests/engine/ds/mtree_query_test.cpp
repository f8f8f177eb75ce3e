// Tables with an M-tree index: every write keeps the index's tree in the store, definitions
// build it over the records already there, and `<|k|>` conditions over such a table answer as
// the records do, the rest of the condition counted while the k records are chosen.

#include <optional>
#include <random>
#include <sstream>

#include "engine/key/index/head.hpp"
#include "engine/key/index/structure.hpp"
#include "tests/engine/ds/catalogue_test_util.hpp"

namespace catalogue_test {
namespace {

class MTreeQueries : public CatalogueTest {
  protected:
    std::vector<std::string> index_keys(const char* tb = "t", const char* ix = "ix") {
        return keys_under(key_text(key::index::Head("n", "d", tb, ix)));
    }
};

TEST_F(MTreeQueries, WritesKeepTheIndexAndQueriesAnswerAsTheRecords) {
    define("DEFINE TABLE t");
    define("DEFINE INDEX ix ON t FIELDS v MTREE DIMENSION 2 CAPACITY 2");
    EXPECT_EQ(run("CREATE t:1 SET v = [1, 1], c = 'a'; CREATE t:2 SET v = [2, 2], c = 'b'; "
                  "CREATE t:3 SET v = [3, 3], c = 'a'; CREATE t:4 SET v = [1, 1], c = 'b' "
                  "RETURN NONE")
                  .back(),
              "[]");
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE v <|3|> [0, 0]"), "[t:1, t:4, t:2]");
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE v <|1|> [2.9, 2.9] AND c = 'b'"), "[t:2]");
    EXPECT_EQ(last("SELECT id, vector::distance::knn() AS d FROM t WHERE v <|1|> [3, 7]"),
              "[{ d: 4f, id: t:3 }]");

    EXPECT_EQ(run("UPDATE t:1 SET v = [9, 9] RETURN NONE; DELETE t:2").back(), "[]");
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE v <|2|> [8, 8]"), "[t:1, t:3]");
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE v <|9|> [0, 0]"), "[t:4, t:3, t:1]");

    // A vector the index cannot hold fails the write, which leaves nothing behind.
    EXPECT_EQ(last("CREATE t:5 SET v = [1, 2, 3]"),
              "Incorrect vector dimension (3). Expected a vector of 2 dimension.");
    EXPECT_EQ(last("CREATE t:5 SET v = ['x', 1]"), "The value cannot be converted to a vector: x");
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE v <|9|> [0, 0]"), "[t:4, t:3, t:1]");
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE v <|1|> [0, 0, 0]"),
              "Incorrect vector dimension (3). Expected a vector of 2 dimension.");
    // A cancelled transaction takes its index changes along, cached nodes included.
    run("BEGIN; CREATE t:6 SET v = [0, 0]; DELETE t:4; SELECT VALUE id FROM t WHERE v <|1|> [0, "
        "0]; CANCEL");
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE v <|1|> [0, 0]"), "[t:4]");
    run("BEGIN; CREATE t:6 SET v = [0, 0]; DELETE t:4; COMMIT");
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE v <|2|> [0, 0]"), "[t:6, t:3]");
    EXPECT_EQ(last("DELETE t:6"), "[]");
    EXPECT_EQ(last("CREATE t:4 SET v = [1, 1], c = 'b' RETURN NONE"), "[]");

    EXPECT_EQ(run("DELETE t:4; DELETE t:1; DELETE t:3").back(), "[]");
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE v <|3|> [0, 0]"), "[]");
    // A record without the field is not indexed.
    EXPECT_EQ(last("CREATE t:7 RETURN NONE"), "[]");
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE v <|3|> [0, 0]"), "[]");
}

// Ties at the k-th distance keep k records, not every tied one.
TEST_F(MTreeQueries, TiesAtTheLastPlaceAreKept) {
    define("DEFINE TABLE t");
    define("DEFINE INDEX ix ON t FIELDS v MTREE DIMENSION 1");
    run("CREATE t:1 SET v = [2]; CREATE t:2 SET v = [-2]; CREATE t:3 SET v = [1]");
    const std::string two = last("SELECT VALUE id FROM t WHERE v <|2|> [0]");
    EXPECT_TRUE(two == "[t:3, t:1, t:2]" || two == "[t:3, t:2, t:1]") << two;
    EXPECT_EQ(last("SELECT VALUE vector::distance::knn() FROM t WHERE v <|2|> [0]"),
              "[1f, 2f, 2f]");
}

// One INSERT of n records with generated vectors, a quarter of them labelled 'a'.
std::string generated(int n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> coord(-50.0, 50.0);
    std::ostringstream q;
    q.precision(17);
    q << "INSERT INTO t [";
    for (int i = 0; i < n; ++i)
        q << (i ? ", " : "") << "{ id: " << i << ", c: '"
          << "abbb"[i % 4] << "', v: [" << coord(gen) << ", " << coord(gen) << ", " << coord(gen)
          << "] }";
    q << "] RETURN NONE";
    return q.str();
}

// The index finds the rows the brute force finds, with or without the rest of the condition,
// whichever side of the AND that stands on.
TEST_F(MTreeQueries, TheIndexFindsTheRowsTheBruteForceFinds) {
    define("DEFINE TABLE t");
    define("DEFINE INDEX ix ON t FIELDS v MTREE DIMENSION 3 CAPACITY 4");
    run(generated(200, 11));
    // Both answers in id order, to compare them without their own orders.
    const auto ids = [&](const std::string& cond) {
        return last("SELECT VALUE id FROM t WHERE " + cond + " ORDER BY id");
    };
    for (const char* q : {"[0, 0, 0]", "[40, -40, 10]", "[-49.5, 12.25, 3]"}) {
        for (int k : {1, 7, 30}) {
            const std::string ks = std::to_string(k);
            const std::string exact = "v <|" + ks + ",EUCLIDEAN|> " + q;
            const std::string indexed = "v <|" + ks + "|> " + q;
            EXPECT_EQ(ids(indexed), ids(exact)) << q << " k=" << k;
            const std::string want = ids(exact + " AND c = 'a'");
            std::string labels = "[";
            for (int i = 0; i < k; ++i) labels += i == 0 ? "'a'" : ", 'a'";
            for (const std::string& cond : {indexed + " AND c = 'a'", "c = 'a' AND " + indexed}) {
                EXPECT_EQ(ids(cond), want) << cond;
                EXPECT_EQ(last("SELECT VALUE c FROM t WHERE " + cond), labels + "]") << cond;
            }
        }
    }
    // Nearest first, with the distances the built-in gives.
    EXPECT_EQ(last("SELECT VALUE [id, vector::distance::knn()] FROM t WHERE v <|4|> [1, 2, 3]"),
              last("SELECT VALUE [id, d] FROM (SELECT id, vector::distance::euclidean(v, [1, 2, "
                   "3]) AS d FROM t ORDER BY d LIMIT 4)"));
    // Under an OR the table is scanned, measuring with the index's distance.
    EXPECT_EQ(ids("v <|3|> [0, 0, 0] OR c = 'none'"), ids("v <|3,EUCLIDEAN|> [0, 0, 0]"));
}

TEST_F(MTreeQueries, ThePlanAndTheDistancesOfAnIndexSearch) {
    define("DEFINE TABLE t");
    define("DEFINE INDEX ix ON t FIELDS v MTREE DIMENSION 2");
    define("DEFINE TABLE h");
    define("DEFINE INDEX hx ON h FIELDS v MTREE DIMENSION 3 DIST HAMMING TYPE I64");
    run("CREATE t:1 SET v = [0, 0]; CREATE t:2 SET v = [3, 4]; CREATE t:3 SET v = [6, 8]; "
        "CREATE h:1 SET v = [1, 2, 3]; CREATE h:2 SET v = [1, 0, 5]; CREATE h:3 SET v = [9, 9, 9]");
    EXPECT_EQ(last("SELECT id FROM t WHERE v <|2|> [0, 0] EXPLAIN"),
              "[{ detail: { plan: { index: 'ix', operator: '<|2|>', value: [0, 0] }, table: "
              "'t' }, operation: 'Iterate Index' }, { detail: { type: 'Memory' }, operation: "
              "'Collector' }]");
    EXPECT_EQ(last("SELECT id, vector::distance::knn() AS d FROM t WHERE v <|2|> [0, 0]"),
              "[{ d: 0f, id: t:1 }, { d: 5f, id: t:2 }]");
    // An index search measures in floats: Hamming too, where the built-in counts in Ints.
    EXPECT_EQ(last("SELECT id, vector::distance::knn() AS d FROM h WHERE v <|2|> [1, 2, 0]"),
              "[{ d: 1f, id: h:1 }, { d: 2f, id: h:2 }]");
    EXPECT_EQ(last("ANALYZE INDEX ix ON t"),
              "{ doc_ids: { keys_count: 3, max_depth: 1, nodes_count: 1, total_size: 68 } }");
}

// A definition over records already held builds the tree from them; REBUILD, OVERWRITE and
// REMOVE leave no key and no cached node of the tree they replace.
TEST_F(MTreeQueries, DefinitionsOverHeldRecordsAndTheirRemoval) {
    define("DEFINE TABLE t");
    run("CREATE t:1 SET v = [1, 1]; CREATE t:2 SET v = [5, 5]; CREATE t:3 SET v = [9, 9]");
    // A capacity below two is refused at the definition, not at the first insertion.
    EXPECT_NE(last("DEFINE INDEX ix ON t FIELDS v MTREE DIMENSION 2 CAPACITY 1")
                  .find("MTREE CAPACITY 1 is too small: a node must hold at least 2 vectors"),
              std::string::npos);
    EXPECT_EQ(last("INFO FOR TABLE t").find("MTREE"), std::string::npos);
    EXPECT_EQ(last("DEFINE INDEX ix ON t FIELDS v MTREE DIMENSION 2 CAPACITY 2"), "NONE");
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE v <|2|> [6, 6]"), "[t:2, t:3]");
    EXPECT_EQ(last("DELETE t:2"), "[]");
    EXPECT_EQ(last("REBUILD INDEX ix ON t"), "NONE");
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE v <|2|> [6, 6]"), "[t:3, t:1]");
    EXPECT_EQ(last("DEFINE INDEX OVERWRITE ix ON t FIELDS v MTREE DIMENSION 2 DIST MANHATTAN"),
              "NONE");
    EXPECT_EQ(last("SELECT VALUE vector::distance::knn() FROM t WHERE v <|1|> [6, 6]"), "[6f]");

    ASSERT_FALSE(index_keys().empty());
    EXPECT_EQ(last("REMOVE INDEX ix ON t"), "NONE");
    EXPECT_EQ(index_keys(), std::vector<std::string>{});
    // Defined anew, the tree starts from the records, not from nodes cached for the old one.
    run("UPDATE t:1 SET v = [1, 1, 1]; UPDATE t:3 SET v = [9, 9, 9]; CREATE t:4 SET v = [2, 2, 2]");
    EXPECT_EQ(last("DEFINE INDEX ix ON t FIELDS v MTREE DIMENSION 3"), "NONE");
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE v <|2|> [0, 0, 0]"), "[t:1, t:4]");
    EXPECT_EQ(last("REMOVE TABLE t"), "NONE");
    EXPECT_EQ(index_keys(), std::vector<std::string>{});
    define("DEFINE TABLE t");
    define("DEFINE INDEX ix ON t FIELDS v MTREE DIMENSION 1");
    EXPECT_EQ(last("CREATE t:1 SET v = [4] RETURN NONE"), "[]");
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE v <|1|> [0]"), "[t:1]");
    // A removed database takes its trees along, cached nodes included.
    EXPECT_EQ(last("REMOVE DATABASE d"), "NONE");
    EXPECT_EQ(index_keys(), std::vector<std::string>{});
    define("DEFINE TABLE t");
    define("DEFINE INDEX ix ON t FIELDS v MTREE DIMENSION 2 TYPE I16");
    EXPECT_EQ(last("CREATE t:2 SET v = [1, 70000] RETURN NONE"),
              "Expected a i16 but cannot convert 70000 into a i16");
    EXPECT_EQ(last("CREATE t:2 SET v = [1, 2] RETURN NONE"), "[]");
    const std::string text = last("SELECT VALUE id FROM t WHERE v <|1|> [0, 'a']");
    EXPECT_TRUE(text.starts_with("The value cannot be converted to a vector: ")) << text;
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE v <|1|> [0, 1.5]"), "[t:2]");
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE v <|1|> [0, 0] AND true"), "[t:2]");
}

// Records at one distance are answered in ascending document order, before a reload and after:
// the ties at the k-th place do not change when the store is reopened.
TEST(MTreeTies, AreBrokenTheSameBeforeAndAfterAReopen) {
    kvs_test::TempDir dir;
    std::optional<ds::Datastore> ds;
    const auto open = [&] { ds.emplace(ds::Datastore::open("rocksdb://" + dir.path()).value()); };
    const auto last = [&](const std::string& text) {
        iam::Session session;
        session.ns = "n";
        session.db = "d";
        auto r = ds->execute(text, session, {});
        if (!r) return "call failed: " + r.error().message();
        if (r->empty()) return std::string("no response");
        const auto& resp = r->back();
        return resp.result ? resp.result->to_string() : resp.result.error().message();
    };
    open();
    last(
        "DEFINE INDEX ix ON t FIELDS v MTREE DIMENSION 2; "
        "CREATE t:1 SET v = [1, 1]; CREATE t:2 SET v = [1, 1]; CREATE t:3 SET v = [1, 1]; "
        "CREATE t:4 SET v = [9, 9];");
    last("DELETE t:1; UPDATE t:2 SET v = [9, 9]; CREATE t:1 SET v = [1, 1]");
    const std::string query = "SELECT VALUE id FROM t WHERE v <|1|> [1, 1]";
    const std::string before = last(query);
    EXPECT_EQ(before, "[t:1, t:3]");
    ds.reset();
    open();
    EXPECT_EQ(last(query), before);
}

}  // namespace
}  // namespace catalogue_test
