// The plain read and write along a path: nothing evaluated, nothing fails.

#include <gtest/gtest.h>

#include "tests/engine/sql/path_test_util.hpp"

namespace engine::sql {
namespace value_pick_put_test {

using namespace pt;

// One row of the read table: reading `value` along `path` must give `expected`. A path that finds
// nothing is expected to give an empty `Value()`, not an error.
struct PickCase {
    const char* name;
    Value value;
    std::vector<Part> path;
    Value expected;
};

// The kind of number decides what an index means. Integer -1 finds nothing, while -1.5 and decimal
// -1 both land on position 0, and 1.9 is cut to position 1. On an object the index turns into a
// key, so 3 finds "3".
TEST(ValuePick, FollowsPlainSteps) {
    // A field read over an array keeps one slot for each element: reading `a` from [{a: 1}, {b:
    // 2}] gives 1 and then an empty value, so positions still line up with the source. Object
    // values come out in key order, which is why y: 2, x: 1 is expected as [1, 2].
    const std::vector<PickCase> cases = {
        {"no steps copies, expressions included", param("p"), {}, param("p")},
        {"nested fields and index",
         obj({{"a", obj({{"b", arr({1, 2})}})}}),
         {f("a"), f("b"), ix(1)},
         Value(2)},
        {"a field over an array reads each element",
         arr({obj({{"a", 1}}), obj({{"b", 2}})}),
         {f("a")},
         arr({1, Value()})},
        {"a field reaches into nested arrays",
         arr({arr({obj({{"a", 1}})}), obj({{"a", 2}})}),
         {f("a")},
         arr({arr({1}), 2})},
        {"all over an object gives its values", obj({{"y", 2}, {"x", 1}}), {all()}, arr({1, 2})},
        {"all then a field", arr({obj({{"a", 1}}), obj({{"a", 2}})}), {all(), f("a")}, arr({1, 2})},
        {"first of an empty array", arr({}), {first()}, Value()},
        {"last of an empty array", arr({}), {last()}, Value()},
        {"last", arr({1, 2, 3}), {last()}, Value(3)},
        {"an integer -1 is past every end", arr({10, 20}), {ix(-1)}, Value()},
        {"a float -1.5 is position 0", arr({10, 20}), {ix(-1.5)}, Value(10)},
        {"a float 1.9 is position 1", arr({10, 20}), {ix(1.9)}, Value(20)},
        {"a decimal -1 is position 0",
         arr({10, 20}),
         {ix(Number(*Decimal::parse("-1")))},
         Value(10)},
        {"an index on an object names the key", obj({{"3", str("three")}}), {ix(3)}, str("three")},
        {"a missing key", obj({{"a", 1}}), {f("b")}, Value()},
        {"any step on a string", str("abc"), {f("a")}, Value()},
        {"a step with no plain meaning on an object", obj({{"a", 1}}), {first()}, Value()},
        {"a record id is not read", rec("person", 1), {f("name")}, Value()},
    };
    for (const PickCase& c : cases) {
        EXPECT_EQ(text(c.value.pick(c.path)), text(c.expected)) << c.name;
    }
}

// One row of the write table: `expected` is the whole target after the write, so a row also shows
// that the neighbours of the written place are untouched.
struct PutCase {
    const char* name;
    Value target;
    std::vector<Part> path;
    Value value;
    Value expected;
};

TEST(ValuePut, WritesAndBuildsObjects) {
    Graph g;
    g.dir = Dir::Out;
    g.what.items.push_back(GraphSubject{GraphSubject::Table{Table{"likes"}}});
    // The expected key is taken from the same graph step that the path uses, so the row holds
    // whatever text form `to_text` gives it.
    const std::string graph_key = to_text(g);
    Object by_graph;
    by_graph.insert(graph_key, Value(1));

    // Missing, NONE and NULL places on the way turn into objects: writing 1 at a.b into NONE gives
    // {a: {b: 1}}. Other scalars block the write, so {a: 5} stays as it is, yet a path ending at
    // `a` replaces whatever is there. Array writes never grow the array: index 5 of three elements
    // changes nothing.
    const std::vector<PutCase> cases = {
        {"no steps replace the target", obj({{"a", 1}}), {}, arr({1}), arr({1})},
        {"NONE becomes objects on the way",
         Value(),
         {f("a"), f("b")},
         Value(1),
         obj({{"a", obj({{"b", 1}})}})},
        {"a NULL member is replaced",
         obj({{"a", Value(Null{})}}),
         {f("a"), f("b")},
         Value(1),
         obj({{"a", obj({{"b", 1}})}})},
        {"a number on the way stops the write",
         obj({{"a", 5}}),
         {f("a"), f("b")},
         Value(1),
         obj({{"a", 5}})},
        {"an existing member is replaced whatever it holds",
         obj({{"a", obj({{"b", 1}})}}),
         {f("a")},
         Value(2),
         obj({{"a", 2}})},
        {"an index past the end writes nothing", arr({1, 2, 3}), {ix(5)}, Value(9), arr({1, 2, 3})},
        {"a negative integer index writes nothing",
         arr({1, 2, 3}),
         {ix(-1)},
         Value(9),
         arr({1, 2, 3})},
        {"a float index truncates", arr({1, 2, 3}), {ix(1.5)}, Value(9), arr({1, 9, 3})},
        {"first and last", arr({1, 2, 3}), {last()}, Value(9), arr({1, 2, 9})},
        {"all then a field writes into each element",
         arr({obj({}), obj({})}),
         {all(), f("x")},
         Value(1),
         arr({obj({{"x", 1}}), obj({{"x", 1}})})},
        {"a field over an array writes into each element",
         arr({obj({}), obj({{"x", 0}})}),
         {f("x")},
         Value(1),
         arr({obj({{"x", 1}}), obj({{"x", 1}})})},
        {"all over an object writes every member",
         obj({{"a", 1}, {"b", 2}}),
         {all()},
         Value(0),
         obj({{"a", 0}, {"b", 0}})},
        {"an index on an object is a key", obj({}), {ix(2)}, Value(1), obj({{"2", 1}})},
        {"a graph step on an object is a key",
         obj({}),
         {graph(g)},
         Value(1),
         Value(Object(by_graph))},
        {"a scalar target is left alone", Value(5), {f("a")}, Value(1), Value(5)},
        {"a record id target is left alone", rec("t", 1), {f("a")}, Value(1), rec("t", 1)},
        {"NONE becomes an object even where the step then writes nothing",
         Value(),
         {first()},
         Value(1),
         obj({})},
    };
    for (const PutCase& c : cases) {
        // `put` changes the value it is called on and the table is const, so each row works on its
        // own copy.
        Value t = c.target;
        t.put(c.path, c.value);
        // Both sides are compared as text, which makes a mismatch readable, and EXPECT lets the
        // remaining rows run after one fails.
        EXPECT_EQ(text(t), text(c.expected)) << c.name;
    }
}

}  // namespace value_pick_put_test
}  // namespace engine::sql
