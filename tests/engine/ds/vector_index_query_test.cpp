// Tables with an HNSW index: every write keeps the index's graph and document maps in the
// store, and nearest-neighbour queries over such a table answer as the records do.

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
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE v <|3,40|> [0, 0]"), "[t:1, t:2, t:4]");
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

}  // namespace
}  // namespace catalogue_test
