// The array built-ins that call closures, the type conversions and record-id and session
// built-ins, end to end: by their names, as methods, and at the end of a graph path.
#include <gtest/gtest.h>

#include <span>

#include "tests/engine/ds/query_table_util.hpp"

namespace engine::ds {
namespace function_closure_query_test {

using query_table::Row;

constexpr const char* kMapArg1 =
    "Incorrect arguments for function array::map(). Argument 1 was the wrong type. Expected a "
    "array but found 5";

const Row kClosureRows[] = {
    // Empty arrays: the closure is never called (it would fail if it were).
    {"RETURN [array::any([]), array::all([]), array::any([], |$v| $v.x.y()), "
     "array::all([], |$v| $v.x.y())]",
     {"[false, true, false, true]"}},
    // Without a check the elements' own truth decides.
    {"RETURN array::any([0, 0.0, '', [], {}, NONE, NULL, false]); "
     "RETURN array::any([<bytes> 'ab']); "
     "RETURN array::all([1, 'a', [0], { a: 0 }, 1s, d'2020-01-01T00:00:00Z']); "
     "RETURN array::all([1, -0.0])",
     {"false", "false", "true", "false"}},
    // An explicit NONE is a value to compare with, not a missing argument.
    {"RETURN [array::any([1, NONE], NONE), array::any([1]), array::includes([1, 2], 2), "
     "array::some([1, 2], |$v| $v > 1), array::every([1, 2], |$v| $v > 1), "
     "array::all([2, 2], 2)]",
     {"[true, true, true, true, false, true]"}},
    {"RETURN [array::find([1, 2, 3], 5), array::find_index([1, 2, 3], 5), "
     "array::index_of(['a', 'b', 'b'], 'b'), array::filter_index(['a', 'b', 'b'], 'b'), "
     "array::filter([1, 2, 1], 1)]",
     {"[NONE, NONE, 1, [1, 2], [1, 1]]"}},
    {"RETURN [array::find([1, 2, 3, 4], |$v| $v > 2), "
     "array::find_index([5, 6, 7], |$v, $i| $i == 2), "
     "array::filter([1, 2, 3, 4], |$v| $v % 2 == 0), "
     "array::filter_index([5, 6, 7], |$v, $i| $v > 5 AND $i < 2)]",
     {"[3, 2, [2, 4], [1]]"}},
    // Elements are evaluated before the closure sees them.
    {"LET $x = 3; RETURN array::filter([$x, 1 + 1], |$v| $v > 2)", {"NONE", "[3]"}},
    {"RETURN array::map([1, 2], |$v| $v * 10); RETURN array::map([4, 5], |$v, $i| [$i, $v])",
     {"[10, 20]", "[[0, 4], [1, 5]]"}},
    // reduce counts positions from the second element; fold from the first.
    {"RETURN [array::reduce([], |$a, $v| $a + $v), array::reduce([7], |$a, $v| $a.x.y()), "
     "array::reduce([10, 20, 30], |$a, $v, $i| $a + $i), "
     "array::reduce([1, 2, 3], |$a, $v| $a + $v)]",
     {"[NONE, 7, 11, 6]"}},
    {"RETURN [array::fold([1, 2, 3], 0, |$a, $v, $i| $a + $i), array::fold([], 'x', |$a, $v| 1), "
     "array::fold(['a', 'b'], '', |$a, $v| $a + $v)]",
     {"[3, 'x', 'ab']"}},
    // A closure that writes gets a writing transaction, which commits what it wrote.
    {"RETURN [1, 2].map(|$v| (CREATE type::thing('wrote', $v))); RETURN (|| (CREATE wrote:3))(); "
     "SELECT VALUE id FROM wrote",
     {"[[{ id: wrote:1 }], [{ id: wrote:2 }]]", "[{ id: wrote:3 }]",
      "[wrote:1, wrote:2, wrote:3]"}},
    // A closure held in a parameter, and closures nested in closures.
    {"LET $double = |$v: int| $v * 2; RETURN [1, 2].map($double); "
     "RETURN array::map([[1, 2], [3]], |$row| array::map($row, |$v| $v + 1))",
     {"NONE", "[2, 4]", "[[2, 3], [4]]"}},
    // Typed parameters are coerced; a missing required one is refused.
    {"RETURN array::map([1, 'a'], |$v: int| $v)",
     {"Incorrect arguments for function ANONYMOUS(). Expected a value of type 'int' for "
      "argument $v"}},
    {"RETURN array::filter([1], |$v, $w: int, $x: int| true)",
     {"Incorrect arguments for function ANONYMOUS(). Expected a value for $w"}},
    {"RETURN array::map([1, 2], |$v, $i, $x: option<string>| $x)", {"[NONE, NONE]"}},
    {"RETURN array::map([1, 2], |$v| -> string { $v })",
     {"There was a problem running the ANONYMOUS function. Expected this function to return a "
      "value of type string, but found 1"}},
    // The first failure ends the walk: the later one is never reached.
    {"RETURN array::map([1, 0, 'x'], |$v| IF $v == 0 { THROW 'first' } ELSE IF $v == 'x' { "
     "THROW 'second' } ELSE { $v })",
     {"An error occurred: first"}},
    // Argument errors come before any element is touched.
    {"RETURN array::map(5, |$v| $v)", {kMapArg1}},
    {"RETURN array::map([1], 5)",
     {"Incorrect arguments for function array::map(). Argument 2 was the wrong type. Expected a "
      "function but found 5"}},
    {"RETURN array::fold([1], |$a, $v| $a)",
     {"Incorrect arguments for function array::fold(). Expected 3 arguments."}},
    {"RETURN array::any()",
     {"Incorrect arguments for function array::any(). Expected 1 or 2 arguments."}},
    {"RETURN array::find([1])",
     {"Incorrect arguments for function array::find(). Expected 2 arguments."}},
    // Method forms name the method in their errors.
    {"RETURN [1, 2, 3].map(|$v| $v * 2); RETURN [1, 2, 3].filter(|$v| $v > 1).len(); "
     "RETURN [1, 2].fold(10, |$a, $v| $a + $v); RETURN [3, 4].index_of(4)",
     {"[2, 4, 6]", "2", "13", "1"}},
    {"RETURN [1].map()", {"Incorrect arguments for function map(). Expected 2 arguments."}},
};

const Row kTypeRows[] = {
    {"RETURN [type::bool(true), type::bool('false'), bytes::len(type::bytes('')), "
     "bytes::len(type::bytes('ab')), type::range([1, 5]), type::string(1.5), "
     "type::duration('1h')]",
     {"[true, false, 0, 2, 1..5, '1.5f', 1h]"}},
    {"RETURN [type::string(d'2020-01-02T03:04:05.5Z'), type::string(d'2020-01-02T03:04:05Z'), "
     "type::string(u'0190a4b0-0000-7000-8000-000000000000'), type::string([1, 'a'])]",
     {"['2020-01-02T03:04:05.500Z', '2020-01-02T03:04:05Z', "
      "'0190a4b0-0000-7000-8000-000000000000', \"[1, 'a']\"]"}},
    {"RETURN type::bool('TRUE')", {"Expected a bool but cannot convert 'TRUE' into a bool"}},
    {"RETURN type::bool(1)", {"Expected a bool but cannot convert 1 into a bool"}},
    {"RETURN type::bytes(1)", {"Expected a bytes but cannot convert 1 into a bytes"}},
    {"RETURN type::range([1, 2, 3])",
     {"Expected a range but cannot convert [1, 2, 3] into a range"}},
    {"RETURN type::geometry((1, 2)); RETURN type::geometry([1, 2])",
     {"(1, 2)", "Expected a geometry but cannot convert [1, 2] into a geometry"}},
    {"RETURN type::string(NONE)", {"Expected a string but cannot convert NONE into a string"}},
    {"RETURN [type::table(person:1), type::table('person'), type::table(5), type::table('')]",
     {"[person, person, `5`, ``]"}},
    {"RETURN [type::record(person:1), type::record('person:2', 'person'), "
     "type::record('person:3', type::table('person'))]",
     {"[person:1, person:2, person:3]"}},
    // The table is examined before the value.
    {"RETURN type::record(person:1, 5)",
     {"Incorrect arguments for function type::record(). The second argument must be a table "
      "name or a string."}},
    {"RETURN type::record(person:1, '')",
     {"Found  for the Record ID but this is not a valid table name"}},
    {"RETURN type::record('person:1', 'user')",
     {"Expected a record but cannot convert 'person:1' into a record"}},
    {"RETURN type::record(1, 2, 3)",
     {"Incorrect arguments for function type::record(). Expected 1 or 2 arguments."}},
    {"RETURN [type::thing('person', 10), type::thing('person', 1.5), type::thing('person', 2.0), "
     "type::thing('person', 2.50dec), type::thing('person', NONE), type::thing('a', [1, 'x']), "
     "type::thing('a', { k: 1 }), type::thing('a', other:7), type::thing(person:1), "
     "type::thing('person:⟨a b⟩')]",
     {"[person:10, person:`1.5`, person:`2`, person:`2.50`, person:NONE, a:[1, 'x'], a:{ k: 1 }, "
      "a:7, person:1, person:`a b`]"}},
    {"RETURN type::thing('person', u'0190a4b0-0000-7000-8000-000000000000')",
     {"person:`0190a4b0-0000-7000-8000-000000000000`"}},
    {"RETURN type::thing('person', 1..5)", {"person:1..5"}},
    {"RETURN type::thing('', 1)", {"Found  for the Record ID but this is not a valid table name"}},
    {"RETURN type::thing('person', '')", {"Found  for the Record ID but this is not a valid id"}},
    {"RETURN type::thing('not a record id')",
     {"Expected a record but cannot convert 'not a record id' into a record"}},
    {"RETURN type::thing(5)", {"Expected a record but cannot convert 5 into a record"}},
    {"RETURN [type::is::record(person:1), type::is::record(person:1, 'person'), "
     "type::is::record(person:1, 'Person'), type::is::record('person:1')]",
     {"[true, true, false, false]"}},
    // The table name's own conversion error, without the function frame.
    {"RETURN type::is::record(person:1, 5)", {"Expected a string but found 5"}},
    // Methods of every value.
    {"RETURN ['person:1'.to_record(), person:1.is_record('person'), 'true'.to_bool()]",
     {"[person:1, true, true]"}},
};

const Row kRecordIdRows[] = {
    {"RETURN [meta::id(person:1), meta::id(person:⟨a b⟩), meta::id(person:[1, 2]), "
     "record::id(person:{ a: 1 }), meta::id(person:1..5), record::id(person:..=3), "
     "meta::tb(person:1), record::table(person:1)]",
     {"[1, 'a b', [1, 2], { a: 1 }, 1..5, ..=3, 'person', 'person']"}},
    {"RETURN meta::id('person:1')",
     {"Incorrect arguments for function meta::id(). Argument 1 was the wrong type. Expected a "
      "record but found 'person:1'"}},
    {"RETURN [person:1.id(), person:⟨x⟩.id(), person:⟨x⟩.tb(), person:[1].table()]",
     {"[1, 'x', 'person', 'person']"}},
    {"RETURN [session::ns(), session::db(), session::ac(), session::rd(), session::token(), "
     "session::ip(), session::origin()]",
     {"['test', 'test', NONE, NONE, NONE, NONE, NONE]"}},
    {"RETURN session::ns(1)",
     {"Incorrect arguments for function session::ns(). Expected no arguments."}},
};

class ClosureQueries : public testing::Test {
  protected:
    void expect_rows(std::span<const Row> rows) {
        for (const Row& row : rows)
            EXPECT_EQ(query_table::run(s_.ds, row.query), row.responses) << row.query;
    }
    query_table::Store s_;
};

TEST_F(ClosureQueries, ArrayFunctionsWithClosures) {
    expect_rows(kClosureRows);
}

TEST_F(ClosureQueries, TypeConversions) {
    expect_rows(kTypeRows);
}

TEST_F(ClosureQueries, RecordIdsAndSession) {
    expect_rows(kRecordIdRows);
}

// A graph path ends in a closure method over the records it reaches.
TEST_F(ClosureQueries, GraphPathEndsInClosure) {
    query_table::load_fixture(s_.ds,
                              "CREATE person:1 SET name = 'ann'; CREATE person:2 SET name = 'bob'; "
                              "CREATE person:3 SET name = 'cy'; RELATE person:1->knows->person:2; "
                              "RELATE person:1->knows->person:3");
    // The edges come back in key order, which is random: sort what the closures give.
    expect_rows(std::initializer_list<Row>{
        {"RETURN array::sort(person:1->knows->person.map(|$p| $p.name))", {"['bob', 'cy']"}},
        {"RETURN array::sort((person:1->knows->person).filter(|$p| $p.name != 'bob').map(|$p| "
         "$p.id()))",
         {"[3]"}},
    });
}

}  // namespace function_closure_query_test
}  // namespace engine::ds

namespace engine::ds {
namespace function_closure_query_test {

// Closures cannot be stored: not in a future, a block, nor anywhere a record can nest them.
TEST_F(ClosureQueries, RecordsHoldingClosuresAreRefused) {
    expect_rows(std::initializer_list<Row>{
        {"CREATE a:1 SET f = <future> { |$x| $x + 1 }",
         {"Failed to store record a:1: contains illegal closures"}},
        {"CREATE a:2 SET f = [{ g: <future> { LET $c = |$x| $x; $c } }]",
         {"Failed to store record a:2: contains illegal closures"}},
        {"CREATE a:3 CONTENT { f: |$x| $x }",
         {"Failed to store record a:3: contains illegal closures"}},
        {"SELECT * FROM a", {"[]"}},
        // A future without a closure is stored and evaluated when read.
        {"CREATE a:4 SET f = <future> { 1 + 1 } RETURN VALUE f", {"[2]"}},
    });
}

}  // namespace function_closure_query_test
}  // namespace engine::ds
