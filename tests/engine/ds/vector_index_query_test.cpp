// Tables with an HNSW index: every write keeps the index's graph and document maps in the
// store, and nearest-neighbour queries over such a table answer as the records do.

#include <fmt/format.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "engine/key/index/head.hpp"
#include "engine/key/index/structure.hpp"
#include "tests/engine/ds/catalogue_test_util.hpp"

namespace catalogue_test {
namespace {

class VectorIndexQueries : public CatalogueTest {
  protected:
    // The stored element vectors of index ix on t.
    size_t element_count() {
        const key::index::IndexKeyBase ikb("n", "d", "t", "ix");
        const key::Key first = key::index::He::encode(ikb, 0).value();
        // The element id is the key's last eight bytes.
        const std::string prefix(first.begin(), first.end() - 8);
        return keys_under(prefix).size();
    }
};

TEST_F(VectorIndexQueries, WritesKeepTheHnswIndexAndQueriesAnswerAsTheRecords) {
    define("DEFINE TABLE t");
    define("DEFINE INDEX ix ON t FIELDS v HNSW DIMENSION 2");
    EXPECT_EQ(run("CREATE t:1 SET v = [1, 1], c = 'a'; CREATE t:2 SET v = [2, 2], c = 'b'; "
                  "CREATE t:3 SET v = [3, 3], c = 'a'; CREATE t:4 SET v = [1, 1], c = 'b' "
                  "RETURN NONE"),
              (std::vector<std::string>{"[{ c: 'a', id: t:1, v: [1, 1] }]",
                                        "[{ c: 'b', id: t:2, v: [2, 2] }]",
                                        "[{ c: 'a', id: t:3, v: [3, 3] }]", "[]"}));
    // Two records with one vector share an element.
    EXPECT_EQ(element_count(), 3u);
    // Nearest first: the two records of the shared element, then the next.
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE v <|3,40|> [0, 0]"), "[t:1, t:4, t:2]");
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE v <|1,40|> [2.9, 2.9] AND c = 'b'"), "[t:2]");

    // Updates and deletions move the records' vectors; an element goes with its last record.
    EXPECT_EQ(run("UPDATE t:1 SET v = [9, 9] RETURN NONE; DELETE t:2"),
              (std::vector<std::string>{"[]", "[]"}));
    EXPECT_EQ(element_count(), 3u);
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE v <|2,40|> [8, 8]"), "[t:1, t:3]");
    EXPECT_EQ(run("DELETE t:4; DELETE t:1; DELETE t:3"),
              (std::vector<std::string>{"[]", "[]", "[]"}));
    EXPECT_EQ(element_count(), 0u);

    // A vector the index cannot hold fails the write, which leaves nothing behind.
    EXPECT_EQ(last("CREATE t:5 SET v = [1, 2, 3]"),
              "Incorrect vector dimension (3). Expected a vector of 2 dimension.");
    EXPECT_EQ(last("CREATE t:5 SET v = ['x', 1]"), "The value cannot be converted to a vector: x");
    EXPECT_EQ(last("SELECT VALUE id FROM t"), "[]");
    EXPECT_EQ(element_count(), 0u);
    // A record without the field is not indexed.
    EXPECT_EQ(last("CREATE t:6 RETURN NONE"), "[]");
    EXPECT_EQ(element_count(), 0u);
}

TEST_F(VectorIndexQueries, ARemovedTableTakesItsOpenIndexAlong) {
    define("DEFINE TABLE t");
    define("DEFINE INDEX ix ON t FIELDS v HNSW DIMENSION 2");
    EXPECT_EQ(last("CREATE t:1 SET v = [1, 1] RETURN NONE"), "[]");
    EXPECT_EQ(last("REMOVE TABLE t"), "NONE");
    // Defined anew with another dimension, the index holds vectors of the new one.
    define("DEFINE TABLE t");
    define("DEFINE INDEX ix ON t FIELDS v HNSW DIMENSION 3");
    EXPECT_EQ(last("CREATE t:1 SET v = [1, 1, 1] RETURN NONE"), "[]");
    EXPECT_EQ(element_count(), 1u);
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE v <|1,40|> [0, 0, 0]"), "[t:1]");
}

// A definition over records already held builds the graph from them; REBUILD, OVERWRITE and
// REMOVE start the open index afresh from what the store then holds.
TEST_F(VectorIndexQueries, DefinitionsOverHeldRecordsAndTheirRemoval) {
    define("DEFINE TABLE t");
    EXPECT_EQ(run("CREATE t:1 SET v = [1, 1]; CREATE t:2 SET v = [5, 5]; "
                  "CREATE t:3 SET v = [9, 9] RETURN NONE")
                  .size(),
              3u);
    EXPECT_EQ(last("DEFINE INDEX ix ON t FIELDS v HNSW DIMENSION 2"), "NONE");
    EXPECT_EQ(element_count(), 3u);
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE v <|2,40|> [6, 6]"), "[t:2, t:3]");

    EXPECT_EQ(last("DELETE t:2"), "[]");
    EXPECT_EQ(last("REBUILD INDEX ix ON t"), "NONE");
    EXPECT_EQ(element_count(), 2u);
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE v <|2,40|> [6, 6]"), "[t:3, t:1]");

    // Redefined with another distance, the index measures with the new one.
    EXPECT_EQ(last("DEFINE INDEX OVERWRITE ix ON t FIELDS v HNSW DIMENSION 2 DIST MANHATTAN"),
              "NONE");
    EXPECT_EQ(element_count(), 2u);
    EXPECT_EQ(last("SELECT VALUE vector::distance::knn() FROM t WHERE v <|1,40|> [6, 6]"), "[6f]");

    const std::string head = key_text(key::index::Head("n", "d", "t", "ix"));
    ASSERT_FALSE(keys_under(head).empty());
    EXPECT_EQ(last("REMOVE INDEX ix ON t"), "NONE");
    EXPECT_EQ(keys_under(head), std::vector<std::string>{});
    // Defined anew, the index starts from the records, not from the graph it had open.
    EXPECT_EQ(run("UPDATE t:1 SET v = [1, 1, 1]; UPDATE t:3 SET v = [9, 9, 9]; "
                  "CREATE t:4 SET v = [2, 2, 2] RETURN NONE")
                  .back(),
              "[]");
    EXPECT_EQ(last("DEFINE INDEX ix ON t FIELDS v HNSW DIMENSION 3"), "NONE");
    EXPECT_EQ(element_count(), 3u);
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE v <|2,40|> [0, 0, 0]"), "[t:1, t:4]");
}

// Generated points, each with a class label, stored in the order given.
std::string generated_points(int n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> coord(-50.0, 50.0);
    std::ostringstream q;
    q.precision(17);
    for (int i = 0; i < n; ++i)
        q << "CREATE t:" << i << " SET v = [" << coord(gen) << ", " << coord(gen) << ", "
          << coord(gen) << "], c = '" << (i % 3 == 0 ? "a" : "b") << "' RETURN NONE;";
    return q.str();
}

// The ids of a list result, sorted, for comparing two answers without their order.
std::string sorted_ids(const std::string& list) {
    std::vector<std::string> ids;
    std::string cur;
    for (char ch : list) {
        if (ch == '[' || ch == ']' || ch == ' ') continue;
        if (ch == ',') {
            ids.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    if (!cur.empty()) ids.push_back(cur);
    std::sort(ids.begin(), ids.end());
    std::string out;
    for (const auto& id : ids) out += id + " ";
    return out;
}

// Over a graph small enough to be searched exactly, the index finds the rows the brute force
// finds, with or without the rest of the condition, whichever side of the AND it stands on.
TEST_F(VectorIndexQueries, TheIndexFindsTheRowsTheBruteForceFinds) {
    define("DEFINE TABLE t");
    define("DEFINE INDEX ix ON t FIELDS v HNSW DIMENSION 3");
    run(generated_points(240, 7));
    const char* queries[] = {"[0, 0, 0]", "[40, -40, 10]", "[-49.5, 12.25, 3]"};
    for (const char* q : queries) {
        for (int k : {1, 10, 25}) {
            const std::string ks = std::to_string(k);
            const std::string exact = "v <|" + ks + ",EUCLIDEAN|> " + q;
            const std::string indexed = "v <|" + ks + ",200|> " + q;
            const std::string want = last("SELECT VALUE id FROM t WHERE " + exact);
            EXPECT_EQ(sorted_ids(last("SELECT VALUE id FROM t WHERE " + indexed)), sorted_ids(want))
                << q << " k=" << k;
            const std::string want_a =
                last("SELECT VALUE id FROM t WHERE " + exact + " AND c = 'a'");
            for (const std::string& cond : {indexed + " AND c = 'a'", "c = 'a' AND " + indexed}) {
                EXPECT_EQ(sorted_ids(last("SELECT VALUE id FROM t WHERE " + cond)),
                          sorted_ids(want_a))
                    << cond;
                // k rows, every one of them of the class asked for.
                std::string labels = "[";
                for (int i = 0; i < k; ++i) labels += i == 0 ? "'a'" : ", 'a'";
                EXPECT_EQ(last("SELECT VALUE c FROM t WHERE " + cond), labels + "]") << cond;
            }
        }
    }
    // The index hands its rows out nearest first.
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE v <|3,200|> [0, 0, 0]"),
              last("SELECT VALUE id FROM (SELECT id, vector::distance::euclidean(v, [0, 0, 0]) "
                   "AS d FROM t ORDER BY d LIMIT 3)"));
}

TEST_F(VectorIndexQueries, DistancesAndThePlanOfAnIndexSearch) {
    define("DEFINE TABLE t");
    define("DEFINE INDEX ix ON t FIELDS v HNSW DIMENSION 2");
    define("DEFINE TABLE h");
    define("DEFINE INDEX hx ON h FIELDS v HNSW DIMENSION 3 DIST HAMMING TYPE I64");
    run("CREATE t:1 SET v = [0, 0]; CREATE t:2 SET v = [3, 4]; CREATE t:3 SET v = [6, 8]; "
        "CREATE h:1 SET v = [1, 2, 3]; CREATE h:2 SET v = [1, 0, 5]; CREATE h:3 SET v = [9, 9, 9]");
    EXPECT_EQ(last("SELECT id, vector::distance::knn() AS d FROM t WHERE v <|2,40|> [0, 0]"),
              "[{ d: 0f, id: t:1 }, { d: 5f, id: t:2 }]");
    // An index search measures in floats: Hamming too, where the built-in counts in Ints.
    EXPECT_EQ(last("SELECT id, vector::distance::knn() AS d FROM h WHERE v <|2,40|> [1, 2, 0]"),
              "[{ d: 1f, id: h:1 }, { d: 2f, id: h:2 }]");
    EXPECT_EQ(last("SELECT VALUE vector::distance::hamming(v, [1, 2, 0]) FROM h:1"), "[1]");

    EXPECT_EQ(last("SELECT id FROM t WHERE v <|2,40|> [0, 0] EXPLAIN"),
              "[{ detail: { plan: { index: 'ix', operator: '<|2,40|>', value: [0, 0] }, table: "
              "'t' }, operation: 'Iterate Index' }, { detail: { type: 'Memory' }, operation: "
              "'Collector' }]");
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE v <|2,40|> [0, 0, 0]"),
              "Incorrect vector dimension (3). Expected a vector of 2 dimension.");
}

// `vector::distance::knn()` gives the distance that the search whose iterator produced the
// record found; a record read by a table scan has none.
TEST_F(VectorIndexQueries, TheKnnDistanceIsThatOfTheIteratedSearch) {
    const std::pair<const char*, const char*> kinds[] = {{"MTREE", ""}, {"HNSW", ",40"}};
    for (const auto& [kind, ef] : kinds) {
        SCOPED_TRACE(kind);
        run("REMOVE TABLE IF EXISTS pt");
        define("DEFINE TABLE pt");
        define(fmt::format("DEFINE INDEX ix ON pt FIELDS v {} DIMENSION 2", kind));
        run("CREATE pt:1 SET v = [0, 0]; CREATE pt:2 SET v = [3, 4]; CREATE pt:3 SET v = [6, 8]; "
            "CREATE pt:4 SET v = [1, 0], tag = 'x'");
        const std::string both = fmt::format("v <|3{0}|> [0, 0] AND v <|3{0}|> [6, 8]", ef);
        // The plan iterates the second search; its distances come with its records.
        EXPECT_NE(last("SELECT id FROM pt WHERE " + both + " EXPLAIN").find("value: [6, 8]"),
                  std::string::npos);
        EXPECT_EQ(last("SELECT id, vector::distance::knn() AS d FROM pt WHERE " + both),
                  "[{ d: 5f, id: pt:2 }, { d: 9.433981132056603f, id: pt:4 }]");
        // Under a table scan no search produced the records.
        EXPECT_EQ(last("SELECT id, vector::distance::knn() AS d FROM pt WHERE (" + both +
                       ") OR tag = 'x' ORDER BY id"),
                  "[{ d: NONE, id: pt:2 }, { d: NONE, id: pt:4 }]");
        // A brute-force search keeps its distances for the Iterate pass, in their own kind.
        EXPECT_EQ(last("SELECT id, vector::distance::knn() AS d FROM pt WHERE v <|2,MANHATTAN|> "
                       "[0, 0] ORDER BY id"),
                  "[{ d: 0, id: pt:1 }, { d: 1, id: pt:4 }]");
    }
}

// Index searches hand their distances on as Floats, whatever the measure and the element type;
// integer elements are measured in their own width.
TEST_F(VectorIndexQueries, IndexSearchDistancesAreFloats) {
    struct Case {
        const char* params;
        const char* v;
        const char* q;
        const char* want;
    };
    const Case cases[] = {
        {"DIST MANHATTAN TYPE I16", "[30000, 0]", "[-30000, 0]", "[5536f]"},
        {"DIST MANHATTAN TYPE I32", "[1, 2]", "[4, 0]", "[5f]"},
        {"DIST CHEBYSHEV TYPE I64", "[1, 2]", "[4, 0]", "[3f]"},
        {"DIST HAMMING TYPE F64", "[1, 2]", "[1, 0]", "[1f]"},
        {"DIST EUCLIDEAN TYPE I64", "[0, 0]", "[3, 4]", "[5f]"},
    };
    const char* kinds[][2] = {{"MTREE", "<|1|>"}, {"HNSW", "<|1,40|>"}};
    for (const auto& [kind, op] : kinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{} {}", kind, c.params));
            run("REMOVE TABLE IF EXISTS f");
            ASSERT_EQ(last(fmt::format("DEFINE INDEX ix ON f FIELDS v {} DIMENSION 2 {}", kind,
                                       c.params)),
                      "NONE");
            run(fmt::format("CREATE f:1 SET v = {}", c.v));
            EXPECT_EQ(last(fmt::format("SELECT VALUE vector::distance::knn() FROM f WHERE v {} {}",
                                       op, c.q)),
                      c.want);
        }
        for (const char* type : {"F64", "F32", "I64", "I32", "I16"}) {
            for (const char* dist :
                 {"EUCLIDEAN", "MANHATTAN", "CHEBYSHEV", "HAMMING", "MINKOWSKI 3", "COSINE"}) {
                SCOPED_TRACE(fmt::format("{} {} {}", kind, type, dist));
                run("REMOVE TABLE IF EXISTS f");
                ASSERT_EQ(last(fmt::format("DEFINE INDEX ix ON f FIELDS v {} DIMENSION 2 DIST {} "
                                           "TYPE {}",
                                           kind, dist, type)),
                          "NONE");
                run("CREATE f:1 SET v = [1, 2]; CREATE f:2 SET v = [3, 7]");
                EXPECT_EQ(last(fmt::format("SELECT VALUE type::is::float(vector::distance::knn()) "
                                           "FROM f WHERE v {} [2, 2]",
                                           op)),
                          "[true]");
            }
        }
    }
}

}  // namespace
}  // namespace catalogue_test
