// Record checks: table kind, WHERE condition and table permissions, with the table's definition
// held in memory.

#include <ostream>

#include "tests/engine/dbs/doc/check_test_util.hpp"

namespace check_test {
namespace {

// Calls the check functions of the doc namespace one at a time, with the definitions passed in as
// an argument instead of looked up in a store. Each parameter table feeds one test body, which
// parses the statement, builds the document and the session options, and compares the status as
// text. That text is "ok", "ignored" for a record to be skipped, or the full error message. A
// definition left unset answers with an error when it is read, so an expected "ok" also proves
// that the check did not need it.
DocumentExtras relate_extras() {
    return DocumentExtras{DocumentExtras::Relate{*thing("a:1"), *thing("b:1"), nullptr}};
}

struct KindCase {
    const char* name;
    std::string stmt;
    std::string table;
    // Chosen by hand beside the statement. Nothing here derives one from the other, so a RELATE or
    // INSERT RELATION case must set it to true itself.
    bool relation_extras;
    std::string expected;

    // GoogleTest finds this by argument-dependent lookup and prints the case name in its messages;
    // without it the struct would be shown as raw bytes.
    friend void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }
};

class RecordKind : public testing::TestWithParam<KindCase> {};

// The definitions hold a table but no fields, so a kind check that read the field definitions
// would fail with an error in place of the expected text.
TEST_P(RecordKind, Check) {
    const KindCase& c = GetParam();
    Parsed stm(c.stmt);
    Document doc = make_doc("t:1", std::nullopt, "{ a: 1 }",
                            c.relation_extras ? relate_extras() : DocumentExtras{});
    EvalContext e;
    HeldDefinitions defs(table(c.table));
    EXPECT_EQ(
        status_text(doc::verify_record_kind(doc, defs, e.ctx, options(Session::Owner), stm.view)),
        c.expected);
}

// A RELATION table takes only relations, a NORMAL table refuses them, and ANY takes both. The
// message repeats the table's kind as defined, including IN, OUT and ENFORCED when given. UPDATE
// and DELETE pass even where the same document would be refused for CREATE.
INSTANTIATE_TEST_SUITE_P(
    Tables, RecordKind,
    testing::Values(
        KindCase{"CreateIntoRelation", "CREATE t:1", "DEFINE TABLE t TYPE RELATION", false,
                 "error: Found record: `t:1` which is not a relation, but expected a RELATION"},
        KindCase{"CreateIntoRelationNamesItsEnds", "CREATE t:1",
                 "DEFINE TABLE t TYPE RELATION IN a OUT b ENFORCED", false,
                 "error: Found record: `t:1` which is not a relation, but expected a RELATION IN "
                 "a OUT b ENFORCED"},
        KindCase{"UpsertIntoRelation", "UPSERT t:1", "DEFINE TABLE t TYPE RELATION", false,
                 "error: Found record: `t:1` which is not a relation, but expected a RELATION"},
        KindCase{"CreateIntoNormal", "CREATE t:1", "DEFINE TABLE t TYPE NORMAL", false, "ok"},
        KindCase{"CreateIntoAny", "CREATE t:1", "DEFINE TABLE t TYPE ANY", false, "ok"},
        KindCase{"RelateIntoNormal", "RELATE a:1->t->b:1", "DEFINE TABLE t TYPE NORMAL", true,
                 "error: Found record: `t:1` which is a relation, but expected a NORMAL"},
        KindCase{"RelateIntoAny", "RELATE a:1->t->b:1", "DEFINE TABLE t TYPE ANY", true, "ok"},
        // IN, OUT and ENFORCED are the edge stage's business.
        KindCase{"RelateIntoRelationOfOtherEnds", "RELATE a:1->t->b:1",
                 "DEFINE TABLE t TYPE RELATION IN x OUT y ENFORCED", true, "ok"},
        KindCase{"InsertRelationIntoNormal", "INSERT RELATION INTO t { in: a:1, out: b:1 }",
                 "DEFINE TABLE t TYPE NORMAL", true,
                 "error: Found record: `t:1` which is a relation, but expected a NORMAL"},
        KindCase{"InsertRelationIntoRelation", "INSERT RELATION INTO t { in: a:1, out: b:1 }",
                 "DEFINE TABLE t TYPE RELATION", true, "ok"},
        KindCase{"PlainInsertIntoRelation", "INSERT INTO t { a: 1 }",
                 "DEFINE TABLE t TYPE RELATION", false,
                 "error: Found record: `t:1` which is not a relation, but expected a RELATION"},
        KindCase{"UpdateIsNeverChecked", "UPDATE t:1", "DEFINE TABLE t TYPE RELATION", false, "ok"},
        KindCase{"DeleteIsNeverChecked", "DELETE t:1", "DEFINE TABLE t TYPE RELATION", false,
                 "ok"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ConditionCase {
    const char* name;
    // Appended as it stands after WHERE, so it can be any expression the parser takes there, a
    // block included.
    std::string where;
    std::string expected;
    // The defaults let the truthiness cases give just a name, a condition and a result, judged for
    // an owner on a scan that carries values.
    RecordStrategy strategy = RecordStrategy::KeysAndValues;
    Session session = Session::Owner;

    friend void PrintTo(const ConditionCase& c, std::ostream* os) { *os << c.name; }
};

class Condition : public testing::TestWithParam<ConditionCase> {};

TEST_P(Condition, Check) {
    const ConditionCase& c = GetParam();
    Parsed stm("SELECT * FROM t WHERE " + c.where);
    // Stored and current are the same, so these cases do not tell which of the two the condition
    // reads.
    Document doc = make_doc("t:1", "{ a: 1, secret: 1 }", "{ a: 1, secret: 1 }", {}, c.strategy);
    EvalContext e;
    // The session may not see `secret`: the condition is judged on what it may see.
    HeldDefinitions defs(table("DEFINE TABLE t PERMISSIONS FULL"),
                         fields({"DEFINE FIELD secret ON t PERMISSIONS FOR select NONE"}));
    EXPECT_EQ(status_text(doc::verify_condition(doc, defs, e.ctx, options(c.session), stm.view)),
              c.expected);
}

// Any number but zero counts as true, so 0.5 and even NaN pass, while NONE, NULL and the empty
// string, array and object skip the record. A failed condition is "ignored", not an error. A block
// is judged by the value it returns.
INSTANTIATE_TEST_SUITE_P(
    Truthiness, Condition,
    testing::Values(
        ConditionCase{"True", "true", "ok"}, ConditionCase{"False", "false", "ignored"},
        ConditionCase{"None", "NONE", "ignored"}, ConditionCase{"Null", "NULL", "ignored"},
        ConditionCase{"Zero", "0", "ignored"}, ConditionCase{"EmptyString", "''", "ignored"},
        ConditionCase{"EmptyArray", "[]", "ignored"}, ConditionCase{"EmptyObject", "{}", "ignored"},
        ConditionCase{"Half", "0.5", "ok"}, ConditionCase{"NaN", "NaN", "ok"},
        ConditionCase{"Datetime", "d'2024-01-01T00:00:00Z'", "ok"},
        ConditionCase{"RecordId", "t:2", "ok"}, ConditionCase{"FieldHolds", "a = 1", "ok"},
        ConditionCase{"FieldDiffers", "a = 2", "ignored"},
        ConditionCase{"BlockReturnsTrue", "{ RETURN true; }", "ok"},
        ConditionCase{"BlockReturnsFalse", "{ RETURN false; }", "ignored"}),
    [](const auto& info) { return std::string(info.param.name); });

// The scan cases use the condition false on purpose: it would give "ignored" if evaluated, so "ok"
// shows it was not. The last two cases share record and condition and differ only in session: the
// owner compares 1 = 1, the record user compares NONE with 1.
INSTANTIATE_TEST_SUITE_P(
    WhatIsSeen, Condition,
    testing::Values(
        // Keys-only and count scans carry no values: nothing is evaluated.
        ConditionCase{"KeysOnlyIsNotEvaluated", "false", "ok", RecordStrategy::KeysOnly},
        ConditionCase{"CountIsNotEvaluated", "false", "ok", RecordStrategy::Count},
        ConditionCase{"HiddenFieldIsNoneForARecordUser", "secret = 1", "ignored",
                      RecordStrategy::KeysAndValues, Session::RecordUser},
        ConditionCase{"HiddenFieldIsThereForAnOwner", "secret = 1", "ok",
                      RecordStrategy::KeysAndValues, Session::Owner}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain test may share the name of the parameterized fixture, because instantiated suites carry
// a prefix, as in Truthiness/Condition.
TEST(Condition, StatementWithoutWherePasses) {
    Parsed stm("SELECT * FROM t");
    Document doc = make_doc("t:1", "{ a: 1 }", "{ a: 1 }");
    EvalContext e;
    // Holds neither definition, so either read would turn the result into an error. The session is
    // one whose view would need reducing, which shows that a missing WHERE ends the check before
    // that.
    HeldDefinitions nothing_to_read;
    EXPECT_EQ(status_text(doc::verify_condition(doc, nothing_to_read, e.ctx,
                                                options(Session::RecordUser), stm.view)),
              "ok");
}

struct PermissionCase {
    const char* name;
    Session session;
    std::string stmt;
    std::optional<std::string> stored;  // none: a new record
    std::string current;
    // Empty: the definition must not be read at all.
    std::string table;
    // Expected results of the two checks. They are independent: a precheck can pass a record the
    // full check then skips, and the other way round for a write to a view by an owner.
    std::string precheck;
    std::string verify;
    // These come last with defaults so that most cases can leave them out. Initialization is by
    // position, so a case that sets only the id must spell out "n" and "d" first.
    const char* ns = "n";
    const char* db = "d";
    // A null pointer makes a document without a record id.
    const char* rid = "t:1";

    friend void PrintTo(const PermissionCase& c, std::ostream* os) { *os << c.name; }
};

class TablePermission : public testing::TestWithParam<PermissionCase> {};

// Both checks run on the same document whatever the first one says, so the full check is also
// tested on records the precheck would already have skipped.
TEST_P(TablePermission, PrecheckAndVerify) {
    const PermissionCase& c = GetParam();
    Parsed stm(c.stmt);
    EvalContext e;
    HeldDefinitions defs = c.table.empty() ? HeldDefinitions() : HeldDefinitions(table(c.table));
    sql::Options opt = options(c.session);
    // Changes only the selection. The record user's sign-in made by options stays at n/d, which is
    // how a case gets a session working outside its own database.
    opt.set_ns(c.ns).set_db(c.db);
    Document doc = make_doc(c.rid, c.stored, c.current);
    EXPECT_EQ(status_text(doc::precheck_table_permission(doc, defs, e.ctx, opt, stm.view)),
              c.precheck);
    EXPECT_EQ(status_text(doc::verify_table_permission(doc, defs, e.ctx, opt, stm.view)), c.verify);
}

// Each action has a rule that makes its outcome recognizable. With { a: 1 } create passes, while
// update and delete skip the record; with { a: 2 } delete passes and create does not. The result
// thus shows which action a statement was judged by.
constexpr const char* kMixed =
    "DEFINE TABLE t PERMISSIONS FOR select WHERE a = 1, FOR create WHERE a = 1, FOR update "
    "NONE, FOR delete WHERE a = 2";

// The write to a view is refused by the precheck alone: for an owner the full check returns ok on
// the same document. Cases with an empty table text must not read the definition, which holds for
// a viewer's SELECT and for a record without an id. The viewer's UPDATE is checked like a record
// user's and stopped by update NONE.
INSTANTIATE_TEST_SUITE_P(
    Sessions, TablePermission,
    testing::Values(PermissionCase{"RecordUserUpdateNoneSkipsAtPrecheck", Session::RecordUser,
                                   "UPDATE t:1 SET a = 1", "{ a: 1 }", "{ a: 1 }", kMixed,
                                   "ignored", "ignored"},
                    PermissionCase{"RecordUserSelectWhereHolds", Session::RecordUser,
                                   "SELECT * FROM t", "{ a: 1 }", "{ a: 1 }", kMixed, "ok", "ok"},
                    // The precheck leaves expressions to the full check.
                    PermissionCase{"RecordUserSelectWhereFails", Session::RecordUser,
                                   "SELECT * FROM t", "{ a: 2 }", "{ a: 2 }", kMixed, "ok",
                                   "ignored"},
                    // A write reads the definition for whether the table is a view, and that
                    // alone.
                    PermissionCase{"OwnerNeedsNoChecks", Session::Owner, "UPDATE t:1 SET a = 1",
                                   "{ a: 1 }", "{ a: 1 }", kMixed, "ok", "ok"},
                    PermissionCase{"PermissionsOffNeedNoChecks", Session::Unchecked, "UPDATE t:1",
                                   "{ a: 1 }", "{ a: 1 }", kMixed, "ok", "ok"},
                    PermissionCase{"OwnerWritesNoView", Session::Owner, "DELETE t:1", "{ a: 1 }",
                                   "{ a: 1 }", "DEFINE TABLE t AS SELECT a FROM s",
                                   "error: Unable to write to the `t` table while setup as a view",
                                   "ok"},
                    PermissionCase{"OwnerReadsAView", Session::Owner, "SELECT * FROM t", "{ a: 1 }",
                                   "{ a: 1 }", "DEFINE TABLE t AS SELECT a FROM s", "ok", "ok"},
                    PermissionCase{"ViewerReadsWithoutChecks", Session::Viewer, "SELECT * FROM t",
                                   "{ a: 2 }", "{ a: 2 }", "", "ok", "ok"},
                    PermissionCase{"ViewerWritesUnderChecks", Session::Viewer, "UPDATE t:1",
                                   "{ a: 1 }", "{ a: 1 }", kMixed, "ignored", "ignored"},
                    PermissionCase{"RecordWithoutIdPasses", Session::RecordUser, "CREATE t",
                                   std::nullopt, "{ a: 5 }", "", "ok", "ok", "n", "d", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Only a stored NONE makes a record new: the INSERT case has NULL stored and is still judged by
// update. For the first DELETE case the stored a is 2, so the condition holds although the current
// value is NONE; the second swaps the values and is skipped. With a = 1, { RETURN a = 2; } returns
// false, which only the full check sees, as the precheck evaluates no expression.
INSTANTIATE_TEST_SUITE_P(
    Actions, TablePermission,
    testing::Values(
        // A new record is judged by the create permission, a stored one by update.
        PermissionCase{"CreateUsesCreate", Session::RecordUser, "CREATE t:1", std::nullopt,
                       "{ a: 1 }", kMixed, "ok", "ok"},
        PermissionCase{"CreateWhereFails", Session::RecordUser, "CREATE t:1", std::nullopt,
                       "{ a: 3 }", kMixed, "ok", "ignored"},
        PermissionCase{"UpsertOfStoredUsesUpdate", Session::RecordUser, "UPSERT t:1", "{ a: 1 }",
                       "{ a: 1 }", kMixed, "ignored", "ignored"},
        PermissionCase{"UpsertOfNewUsesCreate", Session::RecordUser, "UPSERT t:1", std::nullopt,
                       "{ a: 1 }", kMixed, "ok", "ok"},
        PermissionCase{"InsertOfStoredUsesUpdate", Session::RecordUser, "INSERT INTO t { a: 1 }",
                       "NULL", "{ a: 1 }", kMixed, "ignored", "ignored"},
        // A deleted record is judged as it was stored, not by its cleared current value.
        PermissionCase{"DeleteJudgesStored", Session::RecordUser, "DELETE t:1", "{ a: 2 }", "NONE",
                       kMixed, "ok", "ok"},
        PermissionCase{"DeleteOfOtherStored", Session::RecordUser, "DELETE t:1", "{ a: 1 }",
                       "{ a: 2 }", kMixed, "ok", "ignored"},
        PermissionCase{"FullLetsThrough", Session::RecordUser, "UPDATE t:1", "{ a: 1 }", "{ a: 1 }",
                       "DEFINE TABLE t PERMISSIONS FULL", "ok", "ok"},
        // A permission expression runs with permission checks off.
        PermissionCase{"ExpressionRunsWithoutChecks", Session::RecordUser, "UPDATE t:1", "{ a: 1 }",
                       "{ a: 1 }",
                       "DEFINE TABLE t PERMISSIONS FOR update WHERE fn::perms() = false", "ok",
                       "ok"},
        PermissionCase{"ExpressionReturnValueDecides", Session::RecordUser, "UPDATE t:1",
                       "{ a: 1 }", "{ a: 1 }",
                       "DEFINE TABLE t PERMISSIONS FOR update WHERE { RETURN a = 2; }", "ok",
                       "ignored"}),
    [](const auto& info) { return std::string(info.param.name); });

// The precheck answers "ignored" even for a foreign selection, because update NONE already decides
// there. Only the second result shows the namespace or database being compared with the one the
// user signed in to, and it is an error that ends in the name of the selected one.
INSTANTIATE_TEST_SUITE_P(
    RecordUserLevel, TablePermission,
    testing::Values(
        // The full check refuses a foreign selection before it looks at the table's
        // permission (update is NONE, which would only skip the record).
        PermissionCase{"OtherNamespace", Session::RecordUser, "UPDATE t:1", "{ a: 1 }", "{ a: 1 }",
                       kMixed, "ignored",
                       "error: You don't have permission to change to the x namespace", "x", "d"},
        PermissionCase{"OtherDatabase", Session::RecordUser, "UPDATE t:1", "{ a: 1 }", "{ a: 1 }",
                       kMixed, "ignored",
                       "error: You don't have permission to change to the y database", "n", "y"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace check_test
