// The write along an idiom path, in place.

#include <gtest/gtest.h>

#include "tests/engine/sql/path_test_util.hpp"

namespace engine::sql {
namespace value_set_test {

using namespace pt;

struct SetCase {
    const char* name;
    Value target;
    std::vector<Part> path;
    Value expected;  // after writing 9
};

const Value kVs = arr({obj({{"v", 1}}), obj({{"v", 2}}), obj({{"v", 3}})});

Value vw(int v) {
    return obj({{"v", v}, {"w", 9}});
}

TEST(ValueSet, WalksBuildsAndReplaces) {
    const Value abc = obj({{"a", obj({{"b", obj({{"c", 9}})}})}});
    Graph g;
    g.dir = Dir::Out;
    g.what.items.push_back(GraphSubject{GraphSubject::Table{Table{"likes"}}});
    Object by_graph;
    by_graph.insert(to_text(g), Value(9));
    const std::vector<SetCase> cases = {
        {"no steps replace the target", rec("t", 1), {}, Value(9)},
        {"an existing key is replaced, even an object",
         obj({{"a", obj({{"b", 1}})}}),
         {f("a")},
         obj({{"a", 9}})},
        {"missing keys nest objects", obj({}), {f("a"), f("b"), f("c")}, abc},
        {"a NONE target is rebuilt", Value(), {f("a"), f("b"), f("c")}, abc},
        {"a NULL target is rebuilt", Value(Null{}), {f("a"), f("b"), f("c")}, abc},
        {"a record id target is rebuilt", rec("t", 1), {f("a"), f("b"), f("c")}, abc},
        {"an index on a missing place names a key",
         obj({}),
         {f("a"), ix(2), f("b")},
         obj({{"a", obj({{"2", obj({{"b", 9}})}})}})},
        {"a number on the way stops the write", obj({{"a", 5}}), {f("a"), f("b")}, obj({{"a", 5}})},
        {"a record id member is replaced, not read",
         obj({{"a", rec("t", 1)}}),
         {f("a"), f("b")},
         obj({{"a", obj({{"b", 9}})}})},
        {"an index past the end", arr({1, 2, 3}), {ix(5)}, arr({1, 2, 3})},
        {"a negative integer index", arr({1, 2, 3}), {ix(-1)}, arr({1, 2, 3})},
        {"a negative float index is position 0", arr({1, 2, 3}), {ix(-1.5)}, arr({9, 2, 3})},
        {"a computed negative float too", arr({1, 2, 3}), {computed(Value(-1.5))}, arr({9, 2, 3})},
        {"a float index truncates", arr({1, 2, 3}), {ix(2.7)}, arr({1, 2, 9})},
        {"a computed number past the end", arr({1, 2, 3}), {computed(Value(3))}, arr({1, 2, 3})},
        {"first of an empty array", arr({}), {first()}, arr({})},
        {"last of an empty array", arr({}), {last()}, arr({})},
        {"first", arr({1, 2, 3}), {first()}, arr({9, 2, 3})},
        {"last", arr({1, 2, 3}), {last()}, arr({1, 2, 9})},
        {"a field over an array passes itself down",
         arr({obj({{"a", 1}}), Value(7), Value(), arr({obj({{"a", 2}})})}),
         {f("a")},
         arr({obj({{"a", 9}}), Value(7), obj({{"a", 9}}), arr({obj({{"a", 9}})})})},
        {"all over an array", arr({1, 2}), {all()}, arr({9, 9})},
        {"all over an object", obj({{"x", 1}, {"y", 2}}), {all()}, obj({{"x", 9}, {"y", 9}})},
        {"all over an empty array", arr({}), {all()}, arr({})},
        {"all over a string", str("s"), {all()}, str("s")},
        {"where, index and field write the i-th match",
         kVs,
         {where(gt(path("v"), 1)), ix(0), f("w")},
         arr({obj({{"v", 1}}), vw(2), obj({{"v", 3}})})},
        {"where and field write every match",
         kVs,
         {where(gt(path("v"), 1)), f("w")},
         arr({obj({{"v", 1}}), vw(2), vw(3)})},
        {"where alone replaces every match",
         kVs,
         {where(gt(path("v"), 1))},
         arr({obj({{"v", 1}}), Value(9), Value(9)})},
        {"where with an index past the matches", kVs, {where(gt(path("v"), 1)), ix(5)}, kVs},
        {"a RETURN condition counts as its value",
         arr({1, 2}),
         {where(ret(Value(true)))},
         arr({9, 9})},
        {"where on an object writes nothing",
         obj({{"a", 1}}),
         {where(Value(true))},
         obj({{"a", 1}})},
        {"nothing is nested under an all", obj({}), {f("a"), all(), f("b")}, obj({{"a", Value()}})},
        {"optional on an existing object writes nothing",
         obj({{"a", obj({})}}),
         {f("a"), optional(), f("b")},
         obj({{"a", obj({})}})},
        {"optional under a missing key leaves NONE",
         obj({}),
         {f("a"), optional(), f("b")},
         obj({{"a", Value()}})},
        {"a method step under a missing key leaves NONE",
         obj({}),
         {f("a"), method("m"), f("b")},
         obj({{"a", Value()}})},
        {"a computed string key", obj({}), {computed(str("x"))}, obj({{"x", 9}})},
        {"a computed number key", obj({}), {computed(Value(5))}, obj({{"5", 9}})},
        {"a computed bool key", obj({}), {computed(Value(true))}, obj({{"true", 9}})},
        {"a computed NONE key", obj({}), {computed(Value())}, obj({{"NONE", 9}})},
        {"a bool key nests nothing", Value(), {computed(Value(true))}, Value()},
        {"a number key nests", Value(), {computed(Value(5))}, obj({{"5", 9}})},
        {"a record id key nests its text", Value(), {computed(rec("t", 1))}, obj({{"t:1", 9}})},
        {"a computed range writes its run",
         arr({0, 1, 2, 3, 4}),
         {computed(range_excl(1, 3))},
         arr({0, 9, 9, 3, 4})},
        {"a range of strings writes nothing",
         arr({0, 1}),
         {computed(range_excl(str("a"), str("b")))},
         arr({0, 1})},
        {"a graph step on an object names a key", obj({}), {graph(g)}, Value(Object(by_graph))},
    };
    for (const SetCase& c : cases) {
        FakeEvaluator ev;
        Value t = c.target;
        const Status s = t.set(ev, c.path, Value(9));
        ASSERT_TRUE(s.has_value()) << c.name << ": " << s.error().message();
        EXPECT_EQ(text(t), text(c.expected)) << c.name;
        EXPECT_TRUE(ev.selects.empty()) << c.name;
    }
}

TEST(ValueSet, StepExpressionsSeeNoDocumentButConditionsTheElement) {
    FakeEvaluator ev;
    ev.caller_doc = obj({{"k", str("from caller")}});
    Value t = obj({});
    ASSERT_TRUE(t.set(ev, std::vector<Part>{computed(param("doc"))}, Value(1)).has_value());
    ASSERT_TRUE(t.set(ev, std::vector<Part>{f("n"), computed(param("doc"))}, Value(2)).has_value());
    EXPECT_EQ(text(t), text(obj({{"n", obj({{"none", 2}})}, {"none", 1}})));

    Value a = arr({obj({{"k", 1}}), obj({{"k", 2}})});
    ASSERT_TRUE(
        a.set(ev, std::vector<Part>{where(is(path("k"), 2)), f("hit")}, Value(true)).has_value());
    EXPECT_EQ(text(a), text(arr({obj({{"k", 1}}), obj({{"hit", true}, {"k", 2}})})));
}

struct FailCase {
    const char* name;
    Value target;
    std::vector<Part> path;
    std::string message;
    Value after;
};

TEST(ValueSet, FailuresAndWhatSurvivesThem) {
    const Value fail_third = fail_on(path("v"));
    const std::vector<FailCase> cases = {
        {"a filter with an index leaves the array unchanged",
         kVs,
         {where(fail_third), ix(0), f("w")},
         "failed on 3",
         kVs},
        {"a filter with a path keeps the writes before the failure",
         kVs,
         {where(fail_third), f("w")},
         "failed on 3",
         arr({obj({{"v", 1}, {"w", 9}}), vw(2), obj({{"v", 3}})})},
        {"nesting evaluates from the last step",
         Value(),
         {computed(fail("first")), computed(fail("second"))},
         "second",
         Value()},
        {"a computed step fails even where it addresses nothing",
         str("s"),
         {computed(fail("key"))},
         "key",
         str("s")},
        {"a key inserted for a failed nesting stays NONE",
         obj({}),
         {f("a"), computed(fail("key"))},
         "key",
         obj({{"a", Value()}})},
        {"a group ends with its first member's failure",
         arr({arr({obj({{"v", 1}})}), arr({obj({{"v", 3}})}), arr({obj({{"v", 5}})}),
              arr({obj({{"v", 7}})})}),
         {all(), where(fail_on(path("v"))), f("w")},
         "failed on 3",
         arr({arr({vw(1)}), arr({obj({{"v", 3}})}), arr({obj({{"v", 5}})}),
              arr({obj({{"v", 7}})})})},
    };
    for (const FailCase& c : cases) {
        FakeEvaluator ev;
        Value t = c.target;
        const Status s = t.set(ev, c.path, Value(9));
        ASSERT_FALSE(s.has_value()) << c.name;
        EXPECT_EQ(s.error().message(), "The database encountered unreachable logic: " + c.message)
            << c.name;
        EXPECT_EQ(text(t), text(c.after)) << c.name;
    }
}

TEST(ValueSet, WritesEveryMemberOfALargeArray) {
    std::vector<Value> items(200, obj({{"y", 1}}));
    Value t = arr({});
    t.array()->items = items;
    FakeEvaluator ev;
    ASSERT_TRUE(t.set(ev, std::vector<Part>{f("x")}, Value(9)).has_value());
    for (const Value& e : t.array()->items) EXPECT_EQ(text(e), text(obj({{"x", 9}, {"y", 1}})));
}

}  // namespace value_set_test
}  // namespace engine::sql
