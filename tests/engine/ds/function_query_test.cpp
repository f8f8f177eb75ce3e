// Calls of defined functions and of closures end to end. DEFINE FUNCTION does not run here, so
// the fixture writes the parsed definitions straight into the catalogue.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/iam/auth.hpp"
#include "engine/key/database/fc.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/sql/syntax/statements/define.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/engine/ds/query_table_util.hpp"
#include "tests/engine/kvs/tx_test_util.hpp"

namespace engine::ds {
namespace function_query_test {

using query_table::Row;

constexpr const char* kDefinitions[] = {
    "DEFINE FUNCTION fn::inc($a: int) { RETURN $a + 1; THROW 'after the return' }",
    "DEFINE FUNCTION fn::pair($a: int, $b: option<int>) { [$a, $b] }",
    "DEFINE FUNCTION fn::second($a: option<int>, $b: int) { $b }",
    "DEFINE FUNCTION fn::anything($a: any) { $a }",
    "DEFINE FUNCTION fn::nothing() { 'nothing' }",
    "DEFINE FUNCTION fn::typed() -> int { 'text' }",
    "DEFINE FUNCTION fn::counted($a: any) -> int { $a }",
    "DEFINE FUNCTION fn::deep::name() { 'deep' }",
    "DEFINE FUNCTION fn::scope() { [$x, $session.ns] }",
    "DEFINE FUNCTION fn::fact($n: int) { IF $n <= 1 { RETURN 1 }; RETURN $n * fn::fact($n - 1) }",
    "DEFINE FUNCTION fn::leave() { BREAK }",
    "DEFINE FUNCTION fn::forever() { fn::forever() }",
    "DEFINE FUNCTION fn::locked() { 'ran' } PERMISSIONS NONE",
    "DEFINE FUNCTION fn::guarded() { 'ran' } PERMISSIONS WHERE $ok",
};

void define_functions(const Datastore& ds) {
    std::shared_ptr<kvs::Transaction> tx = ds.transaction(true, LockKind::Optimistic).value();
    ASSERT_TRUE(tx->get_or_add_db("test", "test", false));
    for (const char* text : kDefinitions) {
        Result<sql::Query> q = syn::parse(text);
        ASSERT_TRUE(q) << q.error().message();
        const auto& define = std::get<sql::DefineStatement>(q->statements.front().v);
        sql::DefineFunctionStatement def = std::get<sql::DefineFunctionStatement>(define.v);
        // What a definer with every right leaves behind.
        def.auth_limit = sql::AuthLimit{sql::Level{sql::Level::Root{}}, sql::Role::Owner};
        ASSERT_TRUE(tx->set(key::database::Fc({"test", "test"}, def.name), tx_test::stored(def)));
    }
    ASSERT_TRUE(tx->commit());
}

constexpr const char* kIncArity =
    "Incorrect arguments for function fn::inc(). The function expects 1 argument.";

const Row kCustomRows[] = {
    // RETURN ends the body; the arguments are coerced to their kinds.
    {"RETURN fn::inc(1); RETURN fn::inc(1.0)", {"2", "2"}},
    {"RETURN fn::inc('1')", {"Expected a int but found '1'"}},
    {"RETURN fn::deep::name()", {"'deep'"}},
    {"RETURN fn::fact(5)", {"120"}},
    // Arity: trailing optional parameters may be left out, and stay unbound.
    {"RETURN fn::inc(); RETURN fn::inc(1, 2)", {kIncArity, kIncArity}},
    {"RETURN fn::pair(1); RETURN fn::pair(1, 2)", {"[1, NONE]", "[1, 2]"}},
    {"RETURN fn::pair(1, 2, 3)",
     {"Incorrect arguments for function fn::pair(). The function expects 1 to 2 arguments."}},
    {"RETURN fn::second(1)",
     {"Incorrect arguments for function fn::second(). The function expects 2 arguments."}},
    {"RETURN fn::anything(); RETURN fn::anything(1, 2)",
     {"NONE",
      "Incorrect arguments for function fn::anything(). The function expects 0 to 1 arguments."}},
    // No argument is evaluated when the count is wrong.
    {"RETURN fn::nothing({ THROW 'evaluated' })",
     {"Incorrect arguments for function fn::nothing(). The function expects 0 arguments."}},
    {"RETURN fn::inc({ THROW 'evaluated' })", {"An error occurred: evaluated"}},
    // The declared return type.
    {"RETURN fn::typed()",
     {"There was a problem running the typed function. Expected this function to return a value "
      "of type int, but found 'text'"}},
    {"RETURN fn::counted(3); RETURN fn::counted([1])",
     {"3",
      "There was a problem running the counted function. Expected this function to return a "
      "value of type int, but found [1]"}},
    // The body sees its arguments and the session, never the caller's bindings.
    {"LET $x = 1; RETURN fn::scope()", {"NONE", "[NONE, 'test']"}},
    {"RETURN fn::leave()", {"Break statement has been reached"}},
    // Calls without end stop at the computation depth instead of the stack's end.
    {"RETURN fn::forever()",
     {"Reached excessive computation depth due to functions, subqueries, or futures"}},
    {"RETURN fn::missing()", {"The function 'fn::missing' does not exist"}},
    // Permissions are not checked for a caller with every right.
    {"RETURN fn::locked(); RETURN fn::guarded()", {"'ran'", "'ran'"}},
};

// A record user, for whom PERMISSIONS clauses apply.
iam::Session record_user() {
    iam::Session s = query_table::in_test_db();
    s.au = std::make_shared<const sql::Auth>(sql::Auth{
        iam::make_actor("user:1", {}, sql::Level{sql::Level::Record{"test", "test", "user:1"}})});
    return s;
}

const Row kPermissionRows[] = {
    {"RETURN fn::locked()", {"You don't have permission to run the fn::locked function"}},
    {"LET $ok = true; RETURN fn::guarded()", {"NONE", "'ran'"}},
    {"LET $ok = false; RETURN fn::guarded()",
     {"NONE", "You don't have permission to run the fn::guarded function"}},
    {"RETURN fn::inc(1)", {"2"}},
};

const Row kClosureRows[] = {
    {"LET $f = |$a: int| $a + 1; RETURN $f(2)", {"NONE", "3"}},
    {"LET $f = |$a: int, $b: int| $a + $b; RETURN $f(1, 2); RETURN $f(1)",
     {"NONE", "3", "Incorrect arguments for function ANONYMOUS(). Expected a value for $b"}},
    {"LET $f = |$a: int, $b: option<int>| [$a, $b]; RETURN $f(1)", {"NONE", "[1, NONE]"}},
    // Strict coercion: a string is not read as a number.
    {"LET $f = |$a: int| $a; RETURN $f('1')",
     {"NONE",
      "Incorrect arguments for function ANONYMOUS(). Expected a value of type 'int' for "
      "argument $a"}},
    {"LET $f = |$a: int| $a; RETURN $f(1, 2, 3)", {"NONE", "1"}},
    {"LET $f = |$a: number| $a; RETURN $f(1.5)", {"NONE", "1.5f"}},
    {"LET $f = |$a: int| { RETURN $a; THROW 'after the return' }; RETURN $f(5)", {"NONE", "5"}},
    {"LET $f = |$a: any| -> int { $a }; RETURN $f(4); RETURN $f('text')",
     {"NONE", "4",
      "There was a problem running the ANONYMOUS function. Expected this function to return a "
      "value of type int, but found 'text'"}},
    // The body cannot see the caller's bindings, only the session.
    {"LET $x = 1; LET $f = |$a: any| [$x, $session.ns]; RETURN $f(0)",
     {"NONE", "NONE", "[NONE, 'test']"}},
    {"LET $f = |$a: any| { BREAK }; RETURN $f(0)", {"NONE", "Break statement has been reached"}},
    // Methods call closures with computed arguments.
    {"RETURN [1, 2].chain(|$v: array| array::len($v))", {"2"}},
    {"RETURN [1, 2].chain(|$v: int| $v)",
     {"Incorrect arguments for function ANONYMOUS(). Expected a value of type 'int' for "
      "argument $v"}},
    // A closure may call a defined function.
    {"LET $f = |$n: int| fn::fact($n); RETURN $f(4)", {"NONE", "24"}},
};

class FunctionQueries : public testing::Test {
  protected:
    void SetUp() override { define_functions(s_.ds); }
    void expect_rows(std::span<const Row> rows, const iam::Session& session) {
        for (const Row& row : rows)
            EXPECT_EQ(query_table::run(s_.ds, row.query, session), row.responses) << row.query;
    }
    query_table::Store s_;
};

TEST_F(FunctionQueries, DefinedFunctions) {
    expect_rows(kCustomRows, query_table::in_test_db());
}

TEST_F(FunctionQueries, PermissionsApplyToRecordUsers) {
    s_.ds.with_auth_enabled(true);
    expect_rows(kPermissionRows, record_user());
}

TEST_F(FunctionQueries, Closures) {
    expect_rows(kClosureRows, query_table::in_test_db());
}

}  // namespace function_query_test
}  // namespace engine::ds
