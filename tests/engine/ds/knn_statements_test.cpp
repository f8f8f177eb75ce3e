// Statements whose condition holds a nearest-neighbour operator: they write, delete, project
// and tell events of the k nearest records alone, on every road that finds them.
#include <string>
#include <vector>

#include "tests/engine/ds/live_test_util.hpp"

namespace catalogue_test {
namespace knn_statements_test {

std::string joined(const std::vector<std::string>& outs) {
    std::string s;
    for (const std::string& o : outs) s += (s.empty() ? "" : " | ") + o;
    return s;
}

class KnnStatements : public SignedUpUser {
  protected:
    void define_as_root(const std::string& text) {
        for (const std::string& out : live_run(text, root)) ASSERT_EQ(out, "NONE") << text;
    }
    std::string as(const iam::Session& who, const std::string& text) {
        return joined(live_run(text, who));
    }
    // Five records t:1 … t:5 with v = [i, 0], a log of each event and each call of fn::mark.
    void reset(const std::string& extra = "") {
        define_as_root(
            "REMOVE TABLE IF EXISTS t; REMOVE TABLE IF EXISTS log;"
            "DEFINE TABLE t PERMISSIONS FULL; DEFINE TABLE log PERMISSIONS FULL;"
            "DEFINE EVENT e ON t THEN (CREATE log SET ev = $event, of = $value.id);"
            "DEFINE FUNCTION OVERWRITE fn::mark($id: record) { CREATE log SET call = 'mark', of = "
            "$id; "
            "RETURN $id; } PERMISSIONS FULL;" +
            extra);
        for (int i = 1; i <= 5; ++i)
            ASSERT_EQ(as(root, "CREATE t:" + std::to_string(i) + " SET v = [" + std::to_string(i) +
                                   ", 0] RETURN NONE"),
                      "[]");
        ASSERT_EQ(as(root, "DELETE log"), "[]");
    }
    // The log as (ev or fn, of) rows in id order of what they name.
    std::string log() {
        return as(root, "RETURN array::sort((SELECT VALUE [of, ev ?? call] FROM log))");
    }

    // A statement, what it answers, and afterwards what `after_query` finds and the log.
    struct Row {
        std::string statement;
        std::string answer;
        std::string after_query;
        std::string after;
        std::string log;
    };
    // Each row from the five records as they were made, run as `who`.
    void check_rows(const iam::Session& who, const std::vector<Row>& rows,
                    const std::string& extra = "") {
        for (const Row& r : rows) {
            SCOPED_TRACE(r.statement);
            ASSERT_NO_FATAL_FAILURE(reset(extra));
            EXPECT_EQ(as(who, r.statement), r.answer);
            EXPECT_EQ(as(root, r.after_query), r.after);
            EXPECT_EQ(log(), r.log);
        }
    }
};

TEST_F(KnnStatements, BruteForceStatementsTouchTheNearestAlone) {
    const std::string hits = "SELECT VALUE id FROM t WHERE hit OR up";
    const std::string left = "SELECT VALUE id FROM t";
    const std::vector<Row> rows = {
        {"UPDATE t SET hit = true WHERE v <|1,EUCLIDEAN|> [0, 0] RETURN VALUE record::id(id)",
         "[1]", hits, "[t:1]", "[[t:1, 'UPDATE']]"},
        {"UPDATE t SET hit = true WHERE v <|2,MANHATTAN|> [5, 0] RETURN NONE", "[]", hits,
         "[t:4, t:5]", "[[t:4, 'UPDATE'], [t:5, 'UPDATE']]"},
        {"DELETE t WHERE v <|2,EUCLIDEAN|> [0, 0]", "[]", left, "[t:3, t:4, t:5]",
         "[[t:1, 'DELETE'], [t:2, 'DELETE']]"},
        {"UPSERT t SET up = true WHERE v <|1,EUCLIDEAN|> [0, 0] RETURN VALUE id", "[t:1]", hits,
         "[t:1]", "[[t:1, 'UPDATE']]"},
        {"SELECT VALUE fn::mark(id) FROM t WHERE v <|1,EUCLIDEAN|> [0, 0]", "[t:1]", left,
         "[t:1, t:2, t:3, t:4, t:5]", "[[t:1, 'mark']]"},
        // The rest of the condition picks the candidates; the kept record alone is written.
        {"UPDATE t SET hit = true WHERE v[0] > 2 AND v <|1,EUCLIDEAN|> [0, 0] RETURN NONE", "[]",
         hits, "[t:3]", "[[t:3, 'UPDATE']]"},
        // A LIMIT ends the pass that keeps records, never the one that measures them.
        {"SELECT VALUE id FROM t WHERE v <|1,EUCLIDEAN|> [5, 0] LIMIT 1", "[t:5]", left,
         "[t:1, t:2, t:3, t:4, t:5]", "[]"},
        {"SELECT id, fn::mark(id) AS m FROM t WHERE v <|2,EUCLIDEAN|> [5, 0] ORDER BY id DESC "
         "LIMIT 1",
         "[{ id: t:5, m: t:5 }]", left, "[t:1, t:2, t:3, t:4, t:5]",
         "[[t:4, 'mark'], [t:5, 'mark']]"},
    };
    check_rows(root, rows);
    check_rows(alice, rows);
}

// Her field permission on `v` sends her searches to be measured on her view of each record;
// root's are answered by the index. Either touches the nearest alone.
TEST_F(KnnStatements, MeasuredIndexSearchesTouchTheNearestAlone) {
    const std::string indexes =
        "DEFINE FIELD v ON t PERMISSIONS FOR select WHERE $auth != NONE OR true;"
        "DEFINE INDEX vm ON t FIELDS v MTREE DIMENSION 2 DIST EUCLIDEAN;"
        "DEFINE INDEX vh ON t FIELDS w HNSW DIMENSION 2 DIST EUCLIDEAN;"
        "DEFINE FIELD w ON t VALUE v PERMISSIONS FOR select WHERE $auth != NONE OR true;";
    const std::string hits = "SELECT VALUE id FROM t WHERE hit";
    const std::string left = "SELECT VALUE id FROM t";
    std::vector<Row> rows;
    for (const std::string knn : {"v <|1|> [0, 0]", "w <|1,40|> [0, 0]"}) {
        rows.push_back({"UPDATE t SET hit = true WHERE " + knn + " RETURN VALUE id", "[t:1]", hits,
                        "[t:1]", "[[t:1, 'UPDATE']]"});
        rows.push_back(
            {"DELETE t WHERE " + knn, "[]", left, "[t:2, t:3, t:4, t:5]", "[[t:1, 'DELETE']]"});
        rows.push_back({"UPSERT t SET hit = true WHERE " + knn + " RETURN VALUE id", "[t:1]", hits,
                        "[t:1]", "[[t:1, 'UPDATE']]"});
        rows.push_back({"SELECT VALUE fn::mark(id) FROM t WHERE " + knn, "[t:1]", left,
                        "[t:1, t:2, t:3, t:4, t:5]", "[[t:1, 'mark']]"});
    }
    check_rows(root, rows, indexes);
    check_rows(alice, rows, indexes);
    // Her plan measures by scanning the table; root's reads the index.
    ASSERT_NO_FATAL_FAILURE(reset(indexes));
    const std::string explain = "SELECT * FROM t WHERE v <|1|> [0, 0] EXPLAIN";
    EXPECT_NE(as(root, explain).find("index: 'vm'"), std::string::npos) << as(root, explain);
    EXPECT_NE(as(alice, explain).find("Iterate Table"), std::string::npos) << as(alice, explain);
}

}  // namespace knn_statements_test
}  // namespace catalogue_test
