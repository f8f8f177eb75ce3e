// User code runs with exactly its caller's rights: no binding the caller controls (a FOR
// variable, a closure's or a function's parameter) stands in for the session's `$auth`, `$token`,
// `$session` or `$access`, which permissions, functions and `session::` read; and a BREAK or
// CONTINUE of code the caller ran (a function, a closure, a future, an event, a field's clause,
// a permission, a view, an API action) ends that code in error instead of steering a loop of
// the statement that ran it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/iam/auth.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/engine/ds/query_table_util.hpp"

namespace engine::ds::caller_rights_query_test {
namespace {

using query_table::Row;
using query_table::run;

iam::Session root() {
    iam::Session s = query_table::in_test_db();
    s.au = std::make_shared<const sql::Auth>(
        sql::Auth{iam::make_actor("root", {sql::Role::Owner}, sql::Level{sql::Level::Root{}})});
    return s;
}

iam::Session alice() {
    iam::Session s = query_table::in_test_db();
    s.au = std::make_shared<const sql::Auth>(sql::Auth{iam::make_actor(
        "user:alice", {}, sql::Level{sql::Level::Record{"test", "test", "user:alice"}})});
    s.ac = "users";
    s.rd = syn::value("user:alice").value();
    return s;
}

std::string protected_name(const char* name) {
    return std::string("'") + name + "' is a protected variable and cannot be set";
}

constexpr const char* kBreak = "Break statement has been reached";
constexpr const char* kContinue = "Continue statement has been reached";

class CallerRights : public testing::Test {
  protected:
    CallerRights() {
        query_table::load_fixture(
            s_.ds,
            "DEFINE TABLE user PERMISSIONS FULL; CREATE user:alice; CREATE user:bob; "
            "DEFINE TABLE doc SCHEMALESS PERMISSIONS FOR select, update WHERE owner = $auth.id; "
            "CREATE doc:a SET owner = user:alice, s = 'alice-own'; "
            "CREATE doc:b SET owner = user:bob, s = 'bob-secret'; "
            "DEFINE FUNCTION fn::adm() { RETURN 'admin' } PERMISSIONS WHERE $token.admin = true; "
            "DEFINE FUNCTION fn::as($auth: any) { RETURN SELECT VALUE s FROM doc }; "
            "DEFINE FUNCTION fn::mine() { RETURN SELECT VALUE s FROM doc }; "
            "DEFINE TABLE ev PERMISSIONS FULL; "
            "DEFINE EVENT e ON ev WHEN $event = 'CREATE' AND $after.v = 2 THEN { CONTINUE }; "
            "DEFINE TABLE ew PERMISSIONS FULL; "
            "DEFINE EVENT e ON ew WHEN { IF $after.v = 2 { BREAK }; false } THEN { 1 }; "
            "DEFINE TABLE fv PERMISSIONS FULL; "
            "DEFINE FIELD v ON fv VALUE { IF $value = 2 { CONTINUE }; $value }; "
            "DEFINE TABLE fp PERMISSIONS FOR select, create WHERE { IF v = 2 { BREAK }; true }; "
            "DEFINE FUNCTION fn::stop($v: int) { IF $v = 2 { BREAK }; RETURN $v }; "
            "DEFINE TABLE kept PERMISSIONS FULL; "
            "DEFINE FUNCTION fn::inner() { FOR $i IN [1, 2, 3] { IF $i = 2 { CONTINUE }; "
            "CREATE kept SET i = $i }; RETURN 1 }");
        s_.ds.with_auth_enabled(true);
    }
    void expect_rows(const iam::Session& who, const std::vector<Row>& rows) {
        for (const Row& row : rows)
            EXPECT_EQ(run(s_.ds, row.query, who), row.responses) << row.query;
    }
    query_table::Store s_;
};

TEST_F(CallerRights, NoCallerBindingStandsInForTheSessionsValues) {
    expect_rows(
        alice(),
        {
            {"SELECT VALUE s FROM doc", {"['alice-own']"}},
            {"LET $auth = { id: user:bob }", {protected_name("auth")}},
            // A closure's parameter, called directly and by a method.
            {"RETURN (|$auth: any| (SELECT VALUE s FROM doc))({ id: user:bob })",
             {protected_name("auth")}},
            {"RETURN [{ admin: true }].map(|$token| fn::adm())", {protected_name("token")}},
            {"RETURN (|$session: any| session::ac())('forged')", {protected_name("session")}},
            {"RETURN (|$access: any| session::ac())('forged')", {protected_name("access")}},
            // A FOR variable, which refuses before the loop runs.
            {"FOR $auth IN [{ id: user:bob }] { UPDATE doc:b SET s = 'alice-was-here' }",
             {protected_name("auth")}},
            {"FOR $token IN [{ admin: true }] { RETURN fn::adm() }", {protected_name("token")}},
            // A function's parameter is the caller's value too.
            {"RETURN fn::as({ id: user:bob })", {protected_name("auth")}},
            // What the session's own values give stays hers.
            {"RETURN fn::mine()", {"['alice-own']"}},
            {"RETURN session::ac()", {"'users'"}},
            {"RETURN fn::adm()", {"You don't have permission to run the fn::adm function"}},
            // Every other name binds as before.
            {"RETURN (|$authority: any| $authority)(1)", {"1"}},
            {"FOR $tokens IN [1] { UPDATE doc:a SET n = $tokens }; SELECT VALUE n FROM doc:a",
             {"NONE", "[1]"}},
        });
    EXPECT_EQ(run(s_.ds, "SELECT VALUE s FROM doc:b", root()),
              (std::vector<std::string>{"['bob-secret']"}));
}

// A loop signal that leaves the code raising it fails the statement whole; loops inside user
// code take their own signals as before.
TEST_F(CallerRights, ALoopSignalNeverLeavesTheCodeThatRaisedIt) {
    const std::vector<Row> rows = {
        {"FOR $i IN [1] { INSERT INTO ev [{ v: 10 }, { v: 2 }, { v: 11 }] }", {kContinue}},
        {"FOR $i IN [1] { INSERT INTO ew [{ v: 10 }, { v: 2 }, { v: 11 }] }", {kBreak}},
        {"FOR $i IN [1, 2, 3] { CREATE fv SET v = $i }", {kContinue}},
        {"FOR $i IN [1, 2, 3] { CREATE fc SET v = fn::stop($i) }", {kBreak}},
        {"FOR $i IN [1, 2, 3] { CREATE cl SET v = (|$v: int| { IF $v = 2 { BREAK }; $v })($i) }",
         {kBreak}},
        {"BEGIN; CREATE ev:1 SET v = 1; CREATE ev:2 SET v = 2; COMMIT",
         {"The query was not executed due to a failed transaction", kContinue}},
        {"RETURN fn::inner()", {"1"}},
        // The loop's own signals steer it as before, from its statements and from the
        // expressions it computes itself, a built-in's arguments among them.
        {"FOR $i IN [1, 2, 3] { IF $i = 2 { CONTINUE }; CREATE own SET i = $i }", {"NONE"}},
        {"FOR $i IN [1, 2, 3, 4] { LET $v = math::abs((IF $i = 2 { CONTINUE } ELSE { $i })); "
         "IF $v = 4 { BREAK }; CREATE let SET i = $v }",
         {"NONE"}},
        // Within a statement that works on records it would leave the statement half done.
        {"FOR $i IN [1, 2, 3] { INSERT INTO half [{ i: $i }, { i: (IF $i = 2 { CONTINUE } ELSE "
         "{ $i }) }] }",
         {kContinue}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(run(s_.ds, row.query, root()), row.responses) << row.query;
    // A permission clause is the definer's code too, for a writer it binds.
    EXPECT_EQ(run(s_.ds, "FOR $i IN [1, 2, 3] { CREATE fp SET v = $i }", alice()),
              std::vector<std::string>{kBreak});
    EXPECT_EQ(run(s_.ds,
                  "SELECT VALUE v FROM ev, ew, fv, fc, cl, fp; SELECT VALUE i FROM kept ORDER BY "
                  "i; SELECT VALUE i FROM own ORDER BY i; SELECT VALUE i FROM let ORDER BY i; "
                  "SELECT VALUE i FROM half",
                  root()),
              (std::vector<std::string>{"[]", "[1, 3]", "[1, 3]", "[1, 3]", "[]"}));
}

// The roads by which called code reaches a caller's loop: a view's projection and a grouped
// view's aggregate kept up by a write, a function's PERMISSIONS clause, a field's SELECT
// permission (read by a statement and by a path), a stored future and a field's future computed
// by a read. Each fails its statement whole: nothing of the loop is kept, where a loop with no
// such code writes every run.
TEST_F(CallerRights, CalledCodeOnEveryRoadFailsTheCallersLoopWhole) {
    query_table::load_fixture(
        s_.ds,
        "DEFINE TABLE src PERMISSIONS FULL; "
        "DEFINE TABLE vw AS SELECT (IF v = 2 { CONTINUE } ELSE { v }) AS w FROM src; "
        "CREATE src:b SET v = 1; "
        "DEFINE TABLE s3 PERMISSIONS FULL; "
        "DEFINE TABLE s3v AS SELECT count() AS c, math::sum(IF v = 2 { CONTINUE } ELSE { v }) AS "
        "s FROM s3 GROUP ALL; "
        "CREATE s3:1 SET v = 1; CREATE s3:3 SET v = 3; "
        "DEFINE TABLE log PERMISSIONS FULL; "
        "DEFINE FUNCTION fn::gate() { RETURN 1 } PERMISSIONS WHERE (IF true { CONTINUE } ELSE { "
        "true }); "
        "DEFINE TABLE fs PERMISSIONS FULL; "
        "DEFINE FIELD secret ON fs PERMISSIONS FOR select WHERE (IF true { CONTINUE } ELSE { "
        "true }); "
        "CREATE fs:1 SET secret = 1; "
        "DEFINE TABLE fut PERMISSIONS FULL; CREATE fut:1 SET f = <future> { CONTINUE } RETURN "
        "NONE; "
        "DEFINE TABLE fvf PERMISSIONS FULL; DEFINE FIELD f ON fvf VALUE <future> { BREAK }; "
        "CREATE fvf:1 RETURN NONE",
        root());
    for (const Row& row : std::vector<Row>{
             {"FOR $i IN [1] { INSERT INTO src [{ v: 10 }, { v: 2 }, { v: 11 }] }", {kContinue}},
             {"FOR $i IN [1] { UPDATE src:b SET v = 2 }", {kContinue}},
             {"FOR $i IN [1] { CREATE s3 SET v = 2 }", {kContinue}},
         })
        EXPECT_EQ(run(s_.ds, row.query, root()), row.responses) << row.query;
    for (const Row& row : std::vector<Row>{
             {"FOR $i IN [1, 2, 3] { fn::gate(); CREATE log SET i = $i }", {kContinue}},
             {"FOR $i IN [1, 2, 3] { SELECT secret FROM fs; CREATE log SET i = $i }", {kContinue}},
             {"FOR $i IN [1, 2, 3] { LET $s = fs:1.secret; CREATE log SET i = $i }", {kContinue}},
             {"FOR $i IN [1, 2, 3] { SELECT * FROM fut; CREATE log SET i = $i }", {kContinue}},
             {"FOR $i IN [1, 2, 3] { SELECT * FROM fvf; CREATE log SET i = $i }", {kBreak}},
             {"SELECT VALUE i FROM log", {"[]"}},
             {"FOR $i IN [1, 2, 3] { CREATE log SET i = $i }", {"NONE"}},
         })
        EXPECT_EQ(run(s_.ds, row.query, alice()), row.responses) << row.query;
    EXPECT_EQ(run(s_.ds,
                  "SELECT VALUE v FROM src; SELECT VALUE w FROM vw; SELECT c, s FROM s3v; "
                  "SELECT VALUE v FROM s3 ORDER BY v; SELECT VALUE i FROM log ORDER BY i",
                  root()),
              (std::vector<std::string>{"[1]", "[1]", "[{ c: 2, s: 4 }]", "[1, 3]", "[1, 2, 3]"}));
}

}  // namespace
}  // namespace engine::ds::caller_rights_query_test
