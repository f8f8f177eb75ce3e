// User code runs with exactly its caller's rights: no binding the caller controls (a FOR
// variable, a closure's or a function's parameter) stands in for the session's `$auth`, `$token`,
// `$session` or `$access`, which permissions, functions and `session::` read; and a BREAK or
// CONTINUE of code the caller ran (a function, a closure, a future, an event, a field's clause,
// a permission, a view, an API action) ends that code in error instead of steering a loop of
// the statement that ran it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/iam/auth.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/drawn_seed.hpp"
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

// A parameter's permission is its definition's code: a BREAK or CONTINUE it raises steers none
// of its reader's loops, however she reads it (a LET, a function's loop, a closure's, a field's
// VALUE), and fails her statement whole. So it stays once the definitions are read back from the
// store by a new datastore, which finds anew where their loops stand.
TEST(CallerRightsParams, AParametersPermissionSteersNoLoopOfItsReader) {
    kvs_test::TempDir dir;
    const std::string url = "rocksdb://" + dir.path();
    const std::vector<Row> rows = {
        {"FOR $i IN [1, 2, 3] { LET $r = $pc; CREATE log SET i = $i }", {kContinue}},
        {"FOR $i IN [1, 2, 3] { CREATE log SET i = $i; LET $r = $pb; CREATE log SET i = $i * 10 }",
         {kBreak}},
        {"FOR $i IN [1, 2, 3] { IF $pc = 7 { CREATE log SET i = $i } }", {kContinue}},
        {"FOR $i IN [1, 2, 3] { CREATE log SET i = [$pb, $i][1] }", {kBreak}},
        {"RETURN fn::walk()", {kContinue}},
        {"RETURN [1, 2].map(|$x| { FOR $k IN [1, 2] { LET $r = $pc; CREATE log SET k = $k }; $x "
         "})",
         {kContinue}},
        {"CREATE fw SET w = 1", {kContinue}},
        {"RETURN $pc", {kContinue}},
        {"SELECT * FROM log; SELECT * FROM fw", {"[]", "[]"}},
        // The definitions' own loops take their own signals.
        {"FOR $i IN [1, 2, 3] { CREATE log SET i = fn::own($i) }; SELECT VALUE i FROM log ORDER BY "
         "i; DELETE log",
         {"NONE", "[1, 2, 3]", "[]"}},
    };
    {
        Datastore ds = Datastore::open(url).value();
        query_table::load_fixture(
            ds,
            "DEFINE TABLE user PERMISSIONS FULL; CREATE user:alice; "
            "DEFINE TABLE log PERMISSIONS FULL; "
            "DEFINE PARAM $pc VALUE 7 PERMISSIONS WHERE (IF true { CONTINUE } ELSE { true }); "
            "DEFINE PARAM $pb VALUE 7 PERMISSIONS WHERE (IF true { BREAK } ELSE { true }); "
            "DEFINE FUNCTION fn::walk() { FOR $k IN [1, 2, 3] { LET $r = $pc; CREATE log SET k = "
            "$k }; RETURN 'walked' }; "
            "DEFINE FUNCTION fn::own($v: int) { FOR $k IN [1, 2] { IF $k = 1 { CONTINUE }; BREAK "
            "}; RETURN $v }; "
            "DEFINE TABLE fw PERMISSIONS FULL; "
            "DEFINE FIELD w ON fw VALUE { FOR $k IN [1, 2] { LET $r = $pc; CREATE log SET k = $k "
            "}; $value }");
        ds.with_auth_enabled(true);
        for (const Row& row : rows)
            EXPECT_EQ(run(ds, row.query, alice()), row.responses) << row.query;
    }
    Datastore again = Datastore::open(url).value();
    again.with_auth_enabled(true);
    for (const Row& row : rows)
        EXPECT_EQ(run(again, row.query, alice()), row.responses) << "read back: " << row.query;
}

// A kind of code the engine runs for a caller: its definitions, made by root, and the caller's
// statement that runs it. "#" stands for the draw's own names, "@" for the unit's code: a
// block that raises the drawn signal and then gives `value`, what the unit needs to go on.
struct CodeUnit {
    const char* setup;
    const char* value;
    const char* call;
    // Run by the record user, whom the unit's permissions bind.
    bool alice = false;
    // Whether every placement of the call runs the code: a future written in the loop's body
    // is computed only where its value is wanted.
    bool surely_runs = true;
    // Whether the code is kept in a record, which may hold no closure.
    bool in_a_record = false;
};

const CodeUnit kCodeUnits[] = {
    {"DEFINE FUNCTION fn::u#() { RETURN @ }", "1", "fn::u#()"},
    {"DEFINE FUNCTION fn::u#() { RETURN 1 } PERMISSIONS WHERE @", "true", "fn::u#()", true},
    {"", "$v", "(|$v: int| @)(1)"},
    {"", "$v", "[1, 2].map(|$v| @)"},
    {"", "1", "<future> @", false, false},
    {"DEFINE TABLE t# PERMISSIONS FULL; CREATE t#:1 SET f = <future> @ RETURN NONE", "1",
     "SELECT * FROM t#", false, true, true},
    {"DEFINE TABLE t# PERMISSIONS FULL; DEFINE FIELD f ON t# VALUE <future> @; "
     "CREATE t#:1 RETURN NONE",
     "1", "SELECT * FROM t#", false, true, true},
    {"DEFINE TABLE t# PERMISSIONS FULL; DEFINE FIELD v ON t# VALUE @", "$value",
     "CREATE t# SET v = 1"},
    {"DEFINE TABLE t# PERMISSIONS FULL; DEFINE FIELD v ON t# DEFAULT @", "1", "CREATE t#"},
    {"DEFINE TABLE t# PERMISSIONS FULL; DEFINE FIELD v ON t# ASSERT @", "true",
     "CREATE t# SET v = 1"},
    {"DEFINE TABLE t# PERMISSIONS FULL; DEFINE EVENT e ON t# WHEN @ THEN { 1 }", "true",
     "CREATE t#"},
    {"DEFINE TABLE t# PERMISSIONS FULL; DEFINE EVENT e ON t# THEN @", "1", "CREATE t#"},
    {"DEFINE TABLE t# PERMISSIONS FOR select, create WHERE @", "true", "CREATE t#", true},
    {"DEFINE TABLE t# PERMISSIONS FOR select WHERE @; CREATE t#:1", "true", "SELECT * FROM t#",
     true},
    {"DEFINE TABLE t# PERMISSIONS FULL; DEFINE FIELD s ON t# PERMISSIONS FOR select WHERE @; "
     "CREATE t#:1 SET s = 1",
     "true", "SELECT s FROM t#", true},
    {"DEFINE TABLE t# PERMISSIONS FULL; DEFINE FIELD s ON t# PERMISSIONS FOR select WHERE @; "
     "CREATE t#:1 SET s = 1",
     "true", "t#:1.s", true},
    {"DEFINE TABLE t# PERMISSIONS FULL; DEFINE TABLE v# AS SELECT * FROM t# WHERE @", "true",
     "CREATE t# SET v = 1"},
    {"DEFINE TABLE t# PERMISSIONS FULL; DEFINE TABLE v# AS SELECT @ AS w FROM t#", "v",
     "CREATE t# SET v = 1"},
    {"DEFINE TABLE t# PERMISSIONS FULL; DEFINE TABLE v# AS SELECT count() AS c, math::sum(@) "
     "AS s FROM t# GROUP ALL",
     "v", "CREATE t# SET v = 1"},
    {"DEFINE TABLE t# PERMISSIONS FULL; CREATE t#:1 SET v = 1", "v",
     "DEFINE TABLE OVERWRITE v# AS SELECT @ AS w FROM t#"},
    {"DEFINE API '/u#' FOR get THEN @", "{ body: 1 }", "api::invoke('/u#')"},
    {"DEFINE PARAM $p# VALUE 1 PERMISSIONS WHERE @", "true", "$p#", true},
    {"DEFINE PARAM $p# VALUE 1 PERMISSIONS WHERE @", "true", "[$p#, 2][1]", true},
    {"DEFINE PARAM $p# VALUE 1 PERMISSIONS WHERE @; DEFINE FUNCTION fn::read#() { RETURN $p# }",
     "true", "fn::read#()", true},
    {"", "1", "DEFINE PARAM OVERWRITE $p# VALUE @"},
    {"DEFINE TABLE p# PERMISSIONS FULL; DEFINE TABLE t# PERMISSIONS FULL; DEFINE FIELD r ON t# "
     "TYPE option<record<p#>> REFERENCE ON DELETE THEN @; CREATE p#:1; CREATE t#:1 SET r = p#:1",
     "1", "DELETE p#:1"},
};

// How a unit's code raises its signal ("%S"), and whether a loop of that code takes it.
struct Raise {
    const char* code;
    bool taken_inside;
    bool closure = false;
};

const Raise kRaises[] = {
    {"%S", false},
    {"IF true { %S }", false},
    {"LET $z = (IF true { %S } ELSE { 1 })", false},
    {"fn::raise_%S()", false},
    {"(|$a: any| { %S })(1)", false, true},
    {"FOR $k IN [1, 2] { IF $k = 1 { %S } }", true},
    {"FOR $k IN [1, 2] { LET $z = (IF $k = 1 { %S } ELSE { 1 }) }", true},
    {"FOR $k IN [1, 2] { FOR $m IN [1] { %S }; IF $k = 2 { %S } }", true},
};

// Where the caller's loop body runs the unit's call ("%X").
const char* const kPlacements[] = {"%X",
                                   "LET $r = (%X)",
                                   "IF true { %X }",
                                   "FOR $j IN [1] { %X }",
                                   "IF (%X) != 99 { 1 }",
                                   "LET $r = [(%X), 1][1]",
                                   "LET $r = { RETURN %X }"};

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Every kind of code a caller's loop runs, raising BREAK or CONTINUE in a drawn way from a drawn
// place of the loop's body, against the rule: a signal the unit's own loop takes leaves the
// caller's loop running every time; any other fails the caller's statement whole, keeping
// nothing of what its runs wrote. Each unit is drawn three times by default.
TEST_F(CallerRights, LoopSignalsOfEveryCodeUnitStayInIt) {
    constexpr const char* kSeedVar = "QVR_LOOP_SIGNAL_SEED";
    const uint64_t seed = qvr_test::drawn_seed(kSeedVar);
    const char* rounds_var = std::getenv("QVR_LOOP_SIGNAL_ROUNDS");
    const int rounds = rounds_var != nullptr ? std::atoi(rounds_var) : 3;
    std::mt19937_64 rng(seed);
    s_.ds.with_capabilities(sql::Capabilities().allow_experimental(
        sql::Targets::some({"define_api", std::string(sql::kExperimentalRecordReferences)})));
    query_table::load_fixture(s_.ds,
                              "DEFINE FUNCTION fn::raise_BREAK() { BREAK }; "
                              "DEFINE FUNCTION fn::raise_CONTINUE() { CONTINUE }",
                              root());
    const auto pick = [&](size_t n) {
        return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
    };
    size_t n = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const CodeUnit& unit : kCodeUnits) {
            const std::string name = std::to_string(n++);
            const bool breaks = pick(2) == 0;
            const std::string signal = breaks ? "BREAK" : "CONTINUE";
            const Raise* raise = &kRaises[pick(std::size(kRaises))];
            while (unit.in_a_record && raise->closure) raise = &kRaises[pick(std::size(kRaises))];
            const std::string code =
                "{ " + replaced(raise->code, "%S", signal) + "; " + unit.value + " }";
            const auto named = [&](const char* text) {
                return replaced(replaced(text, "#", name), "@", code);
            };
            const std::string call = named(unit.call);
            const std::string loop =
                "FOR $i IN [1, 2, 3] { " +
                replaced(kPlacements[pick(std::size(kPlacements))], "%X", call) + "; CREATE log" +
                name + " SET i = $i }";
            SCOPED_TRACE(loop + "\n" + named(unit.setup) + "\n" +
                         qvr_test::replay_note(kSeedVar, seed));
            query_table::load_fixture(
                s_.ds, "DEFINE TABLE log" + name + " PERMISSIONS FULL; " + named(unit.setup),
                root());
            const std::string state = named("SELECT * FROM t#; SELECT * FROM v#; SELECT * FROM p#");
            const std::vector<std::string> before = run(s_.ds, state, root());
            const std::vector<std::string> answer = run(s_.ds, loop, unit.alice ? alice() : root());
            const std::string logged =
                run(s_.ds, "SELECT VALUE i FROM log" + name + " ORDER BY i", root()).at(0);
            const bool ran_every_time =
                answer == std::vector<std::string>{"NONE"} && logged == "[1, 2, 3]";
            // The signal's error, which a statement may name its own step in.
            const bool failed_whole =
                answer.size() == 1 &&
                answer[0].find(breaks ? kBreak : kContinue) != std::string::npos &&
                logged == "[]" && run(s_.ds, state, root()) == before;
            if (raise->taken_inside)
                EXPECT_TRUE(ran_every_time) << answer.at(0) << " " << logged;
            else if (unit.surely_runs)
                EXPECT_TRUE(failed_whole) << answer.at(0) << " " << logged;
            else
                EXPECT_TRUE(ran_every_time || failed_whole) << answer.at(0) << " " << logged;
        }
    }
}

}  // namespace
}  // namespace engine::ds::caller_rights_query_test
