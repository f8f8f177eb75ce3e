// A transaction's writes take their table's definitions from a plan made by the first write:
// a definition the transaction writes later (a field, an event, an index, a view, a changefeed)
// applies to the records it writes after it, and nothing of the plan outlives the transaction.

#include <gtest/gtest.h>

#include <string>

#include "tests/engine/ds/catalogue_test_util.hpp"

namespace {

using catalogue_test::CatalogueTest;

class WritePlan : public CatalogueTest {
  protected:
    void SetUp() override { run("DEFINE NAMESPACE n; DEFINE DATABASE d; DEFINE TABLE t"); }
};

TEST_F(WritePlan, DefinitionsWrittenInTheTransactionApplyToLaterWrites) {
    run("BEGIN; CREATE t:1 SET a = 1; "
        "DEFINE EVENT e ON t WHEN $event = 'CREATE' THEN (CREATE log SET of = $after.id); "
        "DEFINE INDEX a ON t FIELDS a; "
        "DEFINE TABLE v AS SELECT count() AS total FROM t GROUP ALL; "
        "CREATE t:2 SET a = 1; COMMIT");
    EXPECT_EQ(last("SELECT VALUE of FROM log"), "[t:2]");
    EXPECT_EQ(last("SELECT VALUE id FROM t WHERE a = 1 ORDER BY id"), "[t:1, t:2]");
    EXPECT_NE(last("SELECT * FROM t WHERE a = 1 EXPLAIN").find("index: 'a'"), std::string::npos);
    // Filled with t:1 when defined, then told of t:2.
    EXPECT_EQ(last("SELECT VALUE total FROM v"), "[2]");
    // A field's type written after a first write is checked on the next one: the block fails.
    run("BEGIN; CREATE t:3 SET a = 1; DEFINE FIELD a ON t TYPE int; CREATE t:4 SET a = 'x'; "
        "COMMIT");
    EXPECT_EQ(last("SELECT VALUE id FROM t ORDER BY id"), "[t:1, t:2]");
}

TEST_F(WritePlan, ALaterTransactionSeesDefinitionsCommittedMeanwhile) {
    run("CREATE t:1");
    run("DEFINE EVENT e ON t WHEN $event = 'CREATE' THEN (CREATE log SET of = $after.id)");
    run("BEGIN; CREATE t:2; CREATE t:3; COMMIT");
    run("REMOVE EVENT e ON t");
    run("BEGIN; CREATE t:4; COMMIT");
    EXPECT_EQ(last("SELECT VALUE of FROM log ORDER BY of"), "[t:2, t:3]");
}

}  // namespace
