// The syntax-tree walk over parsed statements: the parameters it meets, in order, whether it
// enters permissions, and the closures it finds for the store step.

#include "engine/sql/syntax/visit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/syn/parser/entry.hpp"

namespace {

using namespace engine;
using sql::Value;

// Records parameter names as the walk reports them, repeats included, so that a test can compare
// both order and count.
class ParamNames final : public sql::SyntaxVisitor {
  public:
    explicit ParamNames(bool permissions) : permissions_(permissions) {}
    void on_param(const sql::Ident& name) override { names.push_back(name); }
    // The walk asks this before going into permission clauses; answering false leaves their
    // parameters out of the list.
    bool enter_permissions() const override { return permissions_; }
    std::vector<std::string> names;

  private:
    bool permissions_;
};

sql::Query parse(const std::string& text) {
    auto q = syn::parse(text);
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(q.has_value()) << text << ": " << q.error().message();
    // After a failed parse an empty query is returned: the caller walks no statements and the test
    // goes on to its next case.
    return q.has_value() ? std::move(q).value() : sql::Query{};
}

std::vector<std::string> params(const std::string& text, bool permissions = false) {
    ParamNames names(permissions);
    // The loop binds to a member of the temporary query, which keeps the whole query alive until
    // the loop ends.
    for (const sql::Statement& s : parse(text).statements) sql::visit(s, names);
    return names.names;
}

struct ParamCase {
    const char* text;
    std::vector<std::string> expected;
};

TEST(SyntaxWalk, MeetsParametersWhereverTheyAreAndInTheirOrder) {
    // The order is that of the walk, not always that of the text: UPDATE reports RETURN before
    // WHERE, while DELETE reports WHERE first. The variable of a FOR is reported where it is bound
    // as well as where it is used, giving "i", "list", "i". Names declared by LET, DEFINE PARAM,
    // closure arguments or function arguments are not reported, just their uses.
    const ParamCase cases[] = {
        {"SELECT * FROM person", {}},
        {"SELECT $a + $a FROM t", {"a", "a"}},
        {"SELECT * FROM t WHERE x = $c LIMIT $l START $s", {"c", "l", "s"}},
        {"UPDATE t SET a = $set WHERE b = $cond RETURN $out", {"set", "out", "cond"}},
        {"DELETE t WHERE b = $cond RETURN $out", {"cond", "out"}},
        {"INSERT INTO t { a: $v } VERSION $ver", {"v", "ver"}},
        {"CREATE t:[$k1, { k: $k2 }] SET a = 1", {"k1", "k2"}},
        {"RETURN $from..=$to", {"from", "to"}},
        {"SELECT ->(edge WHERE $gw LIMIT $gl START $gs) FROM t", {"gw", "gl", "gs"}},
        {"SELECT a.{ x: $p.y } FROM t", {"p"}},
        {"FOR $i IN $list { CREATE t SET v = $i }", {"i", "list", "i"}},
        {"IF $a { $b } ELSE IF $c { $d } ELSE { $e }", {"a", "b", "c", "d", "e"}},
        {"LET $x: int = $y", {"y"}},
        {"RETURN <future> { $f }", {"f"}},
        {"RETURN |$x: int| $x + $y", {"x", "y"}},
        {"DEFINE FUNCTION fn::f($a: int) { RETURN $a + $b } PERMISSIONS WHERE $p", {"a", "b"}},
        {"DEFINE EVENT e ON t WHEN $w THEN { CREATE log SET v = $then }", {"w", "then"}},
        {"DEFINE FIELD f ON t VALUE $v ASSERT $a DEFAULT $d PERMISSIONS FOR select WHERE $p",
         {"v", "a", "d"}},
        {"DEFINE TABLE t PERMISSIONS FOR select WHERE $p", {}},
        {"DEFINE PARAM $n VALUE $v PERMISSIONS WHERE $p", {"v"}},
    };
    for (const ParamCase& c : cases) EXPECT_EQ(params(c.text), c.expected) << c.text;
}

TEST(SyntaxWalk, EntersPermissionsOnlyWhenTheVisitorAsks) {
    // With permissions entered, clauses are met in their written order, and a field's own
    // expressions come before them.
    EXPECT_EQ(params("DEFINE TABLE t PERMISSIONS FOR select WHERE $p FOR create WHERE $q", true),
              (std::vector<std::string>{"p", "q"}));
    EXPECT_EQ(params("DEFINE FIELD f ON t VALUE $v PERMISSIONS FOR update WHERE $p", true),
              (std::vector<std::string>{"v", "p"}));
    EXPECT_EQ(params("ALTER TABLE t PERMISSIONS FOR select WHERE $p", true),
              (std::vector<std::string>{"p"}));
    EXPECT_TRUE(params("ALTER TABLE t PERMISSIONS FOR select WHERE $p", false).empty());
}

TEST(ClosureFinder, FindsClosuresInEveryNestingAStoredValueCanHold) {
    struct Case {
        const char* text;
        bool holds;
    };
    // A parameter or a future does not count by itself; a future counts when its body holds a
    // closure. The search also goes through subqueries, casts, call arguments, record keys, range
    // bounds and the bodies of nested DEFINE statements.
    const Case cases[] = {
        {"{ a: 1, b: [1, { c: 'x' }], r: t:[1, 2] }", false},
        {"{ a: $p, b: <future> { $q } }", false},
        {"{ f: |$x| $x }", true},
        {"[1, [2, { f: |$x| $x }]]", true},
        {"t:[1, |$x| $x]", true},
        {"1..|$x| $x", true},
        {"<future> { |$x| $x + 1 }", true},
        {"{ b: { LET $g = |$x| $x; $g } }", true},
        {"<future> { IF true { RETURN |$x| $x } }", true},
        {"(SELECT * FROM [|$x| $x])", true},
        {"|$a| |$b| $b", true},
        {"<string> |$x| $x", true},
        {"fn::f(|$x| $x)", true},
        {"{ a: (DEFINE FUNCTION fn::g() { RETURN |$x| $x }) }", true},
        {"{ a: (DEFINE EVENT e ON t THEN (|$x| $x)) }", true},
        // Plain data at the depths a record's fields have, and past them.
        {"{ n: NULL, d: d'2024-01-01T00:00:00Z', s: 1s, u: "
         "u'0189b8fe-7bd0-7b6c-9f8e-1b1b1b1b1b1b', "
         "t: t:1, k: t:k }",
         false},
        {"[[[[[[1, 'x']]]]]]", false},
        {"{ a: { b: { c: { d: { e: { f: 1 } } } } } }", false},
        {"{ a: { b: { c: { d: |$x| $x } } } }", true},
        {"{ a: { b: { c: { d: { e: { f: |$x| $x } } } } } }", true},
        {"[[[[[[|$x| $x]]]]]]", true},
        {"{ a: [1, t:{ k: |$x| $x }] }", true},
        {"{ a: [1, t:[1, 2]], b: (1, 2) }", false},
    };
    for (const Case& c : cases) {
        auto v = syn::value(c.text);
        ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().message();
        EXPECT_EQ(sql::contains_closure(*v), c.holds) << c.text;
        sql::Watch unbounded;
        const Result<bool> watched = sql::contains_closure(*v, unbounded);
        // This tests that the walk finished, not what it found: a Result holding false still
        // passes. The answer is compared on the next line.
        ASSERT_TRUE(watched) << c.text;
        EXPECT_EQ(*watched, c.holds) << c.text;
    }
}

// Closures and futures are looked for in one walk, each only where it is asked for.
TEST(ClosureFinder, FindsFuturesBesideClosures) {
    struct Case {
        const char* text;
        bool closures, futures;
    };
    // Finding one kind does not end the search for the other: a closure inside a future, or a
    // future inside a closure, sets both flags.
    const Case cases[] = {
        {"{ a: 1, b: [1, { c: 'x' }] }", false, false},
        {"<future> { 1 }", false, true},
        {"{ a: [1, { b: <future> { 1 } }] }", false, true},
        {"{ a: { b: { c: { d: { e: <future> { 1 } } } } } }", false, true},
        {"<future> { |$x| $x }", true, true},
        {"{ f: |$x| <future> { $x } }", true, true},
        {"[|$x| $x, 1]", true, false},
        {"t:[1, <future> { 2 }]", false, true},
    };
    for (const Case& c : cases) {
        auto v = syn::value(c.text);
        ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().message();
        // Each value is searched for both kinds and then for one at a time, to show that the
        // answer depends on what was asked.
        for (const sql::StoredCode wanted :
             {sql::StoredCode{true, true}, sql::StoredCode{true, false},
              sql::StoredCode{false, true}}) {
            sql::Watch unbounded;
            const Result<sql::StoredCode> found = sql::find_stored_code(*v, wanted, unbounded);
            ASSERT_TRUE(found) << c.text;
            // A kind that was not wanted is reported as false even when the value holds it:
            // "<future> { |$x| $x }" searched for closures alone answers futures false.
            EXPECT_EQ(found->closures, wanted.closures && c.closures) << c.text;
            EXPECT_EQ(found->futures, wanted.futures && c.futures) << c.text;
        }
    }
}

// A large record is looked through under its statement's watch, in the plain walk and in the
// visitor's: a statement that must stop answers its error instead.
TEST(ClosureFinder, StopsOnceItsStatementIsDone) {
    sql::Context cancelled;
    // Cancelled before any walk starts, so the result does not depend on timing.
    cancelled.cancel();
    // One flat array of a million numbers: its cost is in its width, not its depth.
    const Value plain(sql::Array(std::vector<Value>(1000000, Value(1))));
    // Deeper than the plain walk looks: the visitor walks it.
    sql::Array deep;
    for (int i = 0; i < 200000; ++i) {
        sql::Object o;
        // Each element is { a: [[[i]]] }, which with the outer array puts five containers around
        // every number.
        o.insert("a", Value(sql::Array({Value(sql::Array({Value(sql::Array({Value(i)}))}))})));
        deep.items.push_back(Value(std::move(o)));
    }
    for (const Value& v : {plain, Value(std::move(deep))}) {
        // Neither value holds a closure, so the right answer takes looking through all of it; this
        // call has no watch and runs to the end.
        EXPECT_FALSE(sql::contains_closure(v));
        sql::Watch watch(cancelled);
        const Result<bool> got = sql::contains_closure(v, watch);
        // No value may come back here: a plain false would tell the caller that there is no
        // closure, though the walk was cut short.
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().is(ErrorKind::QueryCancelled)) << got.error().message();
    }
}

}  // namespace
