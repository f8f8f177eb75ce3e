// The checks and the output as the pipeline calls them, with the definitions read from the
// catalogue of a real store.

#include "tests/engine/dbs/doc/catalogue_test_util.hpp"

namespace check_test {
namespace {

using CatalogueChecks = CatalogueTest;

// Runs the checks as Document methods that find their definitions through the open transaction on
// the evaluation context. Each test first stores its table and fields there, then builds a
// document by hand and calls the check. The options select the same namespace and database the
// definitions are stored under, which the lookup depends on.
TEST_F(CatalogueChecks, RecordKindReadsTheStoredTableType) {
    define_table("DEFINE TABLE t TYPE RELATION IN a OUT b");
    Parsed stm("CREATE t:1");
    Document doc = make_doc("t:1", std::nullopt, "{}");
    EXPECT_EQ(status_text(doc.verify_record_kind(e_.ctx, options(Session::Owner), stm.view)),
              "error: Found record: `t:1` which is not a relation, but expected a RELATION IN a "
              "OUT b");
}

TEST_F(CatalogueChecks, PermissionsOfTheStoredTableAndFields) {
    define_table(
        "DEFINE TABLE t PERMISSIONS FOR select WHERE a = 1, FOR update NONE, FOR create FULL");
    define_field("DEFINE FIELD secret ON t PERMISSIONS FOR select NONE");
    const sql::Options user = options(Session::RecordUser);

    // Update is NONE, so the record is skipped before any expression is needed.
    Parsed update("UPDATE t:1 SET a = 1");
    Document stored_doc = make_doc("t:1", "{ a: 1 }", "{ a: 1 }");
    EXPECT_EQ(status_text(stored_doc.precheck_table_permission(e_.ctx, user, update.view)),
              "ignored");

    Parsed create("CREATE t:1 SET a = 1");
    // Create is FULL and a = 1 meets the select condition, so the record is returned, but without
    // the field whose select is NONE.
    Document shown = make_doc("t:1", std::nullopt, "{ a: 1, id: t:1, secret: 2 }");
    EXPECT_EQ(status_text(shown.verify_table_permission(e_.ctx, user, create.view)), "ok");
    EXPECT_EQ(value_text(shown.pluck(e_.ctx, user, create.view)), "{ a: 1, id: t:1 }");

    // Here a is 2: writing is still allowed, yet the select condition fails and no output is
    // given.
    Document hidden = make_doc("t:1", std::nullopt, "{ a: 2, id: t:1, secret: 2 }");
    EXPECT_EQ(value_text(hidden.pluck(e_.ctx, user, create.view)), "ignored");
}

TEST_F(CatalogueChecks, ConditionOnWhatTheSessionMaySee) {
    define_table("DEFINE TABLE t PERMISSIONS FULL");
    define_field("DEFINE FIELD secret ON t PERMISSIONS FOR select NONE");
    Parsed select("SELECT * FROM t WHERE secret = 2");
    // The record does hold 2, but the record user's view lacks the field, so the comparison is
    // false for that session and true for the owner.
    Document doc = make_doc("t:1", "{ secret: 2 }", "{ secret: 2 }");
    EXPECT_EQ(status_text(doc.verify_condition(e_.ctx, options(Session::RecordUser), select.view)),
              "ignored");
    EXPECT_EQ(status_text(doc.verify_condition(e_.ctx, options(Session::Owner), select.view)),
              "ok");
}

}  // namespace
}  // namespace check_test
