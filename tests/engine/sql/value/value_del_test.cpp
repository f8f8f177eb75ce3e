// The delete along an idiom path, in place.

#include <gtest/gtest.h>

#include "tests/engine/sql/path_test_util.hpp"

namespace engine::sql {
namespace value_del_test {

using namespace pt;

// An empty path is a valid row and removes nothing.
struct DelCase {
    const char* name;
    Value value;
    std::vector<Part> path;
    Value expected;
};

// Steps that do not suit the value leave it alone without an error. An index on an object names a
// key, so 0 removes "0", but a computed number does not: computed 1 leaves { "1": 1 } as it is. A
// filter narrows what a following index counts: in [7, 1, 5, 2, 6] the items over 3 are 7, 5 and
// 6, so index 1 removes the 5 and the rest keep their order.
TEST(ValueDel, RemovesWhatThePathAddresses) {
    // Compares the element itself with 3, for arrays of plain numbers; rows with objects compare a
    // member instead.
    const Value over3 = gt(this_(), 3);
    // Mixes an object, an array holding another object, and a number, so that a field path has to
    // go deeper for one element and pass over another.
    const Value nested =
        obj({{"items", arr({obj({{"name", 1}, {"x", 1}}), arr({obj({{"name", 2}})}), Value(7)})}});
    const std::vector<DelCase> cases = {
        {"no steps", obj({{"a", 1}}), {}, obj({{"a", 1}})},
        {"a string", str("s"), {f("a")}, str("s")},
        {"a record id is not followed", rec("t", 1), {f("a")}, rec("t", 1)},
        {"NONE", Value(), {all()}, Value()},
        {"all empties an array", arr({1, 2}), {all()}, arr({})},
        {"all empties an object", obj({{"a", 1}}), {all()}, obj({})},
        {"all then a field reaches every element",
         arr({obj({{"a", 1}, {"b", 1}}), Value(2)}),
         {all(), f("a")},
         arr({obj({{"b", 1}}), Value(2)})},
        {"all then a field over an object's values",
         obj({{"p", obj({{"a", 1}})}, {"q", obj({{"a", 2}, {"b", 2}})}}),
         {all(), f("a")},
         obj({{"p", obj({})}, {"q", obj({{"b", 2}})}})},
        {"first of an empty array", arr({}), {first()}, arr({})},
        {"first", arr({1, 2, 3}), {first()}, arr({2, 3})},
        {"last", arr({1, 2, 3}), {last()}, arr({1, 2})},
        {"first then a field",
         arr({obj({{"a", 1}}), obj({{"a", 2}})}),
         {first(), f("a")},
         arr({obj({}), obj({{"a", 2}})})},
        {"an index past the end", arr({1, 2, 3}), {ix(5)}, arr({1, 2, 3})},
        {"a negative integer index", arr({1, 2, 3}), {ix(-1)}, arr({1, 2, 3})},
        {"a float index truncates", arr({1, 2, 3}), {ix(2.7)}, arr({1, 2})},
        {"a negative float index is position 0", arr({1, 2, 3}), {ix(-1.5)}, arr({2, 3})},
        {"an index on an object names a key", obj({{"0", 1}, {"1", 2}}), {ix(0)}, obj({{"1", 2}})},
        {"first on an object", obj({{"a", 1}}), {first()}, obj({{"a", 1}})},
        {"where on an object", obj({{"a", 1}}), {where(Value(true))}, obj({{"a", 1}})},
        {"a field", obj({{"tags", arr({1})}, {"size", 2}}), {f("tags")}, obj({{"size", 2}})},
        {"a nested field",
         obj({{"a", obj({{"b", 1}, {"c", 2}})}}),
         {f("a"), f("b")},
         obj({{"a", obj({{"c", 2}})}})},
        {"under a missing field", obj({{"x", 1}}), {f("a"), f("b")}, obj({{"x", 1}})},
        {"under a string field", obj({{"a", str("s")}}), {f("a"), f("b")}, obj({{"a", str("s")}})},
        {"a field path reaches nested arrays at any depth",
         nested,
         {f("items"), f("name")},
         obj({{"items", arr({obj({{"x", 1}}), arr({obj({})}), Value(7)})}})},
        {"an object ends the pass-down of steps it ignores",
         arr({obj({{"a", 1}})}),
         {optional(), f("a")},
         arr({obj({{"a", 1}})})},
        {"a filter removes every match", arr({1, 5, 2, 6}), {where(over3)}, arr({1, 2})},
        {"a RETURN condition counts as its value", arr({1, 2}), {where(ret(Value(true)))}, arr({})},
        {"a filter and an index remove among the matches, the rest keeping their order",
         arr({1, 5, 2, 6}),
         {where(over3), ix(0)},
         arr({1, 2, 6})},
        {"a filter and an index past the first match",
         arr({7, 1, 5, 2, 6}),
         {where(over3), ix(1)},
         arr({7, 1, 2, 6})},
        {"an index past the matches", arr({1, 5, 2, 6}), {where(over3), ix(2)}, arr({1, 5, 2, 6})},
        {"a filter, an index and a field change that match only",
         arr({obj({{"x", 1}, {"y", 1}}), obj({{"x", 2}})}),
         {where(Value(true)), ix(0), f("x")},
         arr({obj({{"y", 1}}), obj({{"x", 2}})})},
        {"a filter and a field change every match",
         arr({obj({{"x", 1}, {"k", 5}}), obj({{"x", 2}, {"k", 1}})}),
         {where(gt(path("k"), 3)), f("x")},
         arr({obj({{"k", 5}}), obj({{"x", 2}, {"k", 1}})})},
        {"a computed key", obj({{"a", 1}, {"b", 2}}), {computed(str("a"))}, obj({{"b", 2}})},
        {"a computed record id names its text",
         obj({{"t:1", 1}, {"b", 2}}),
         {computed(rec("t", 1))},
         obj({{"b", 2}})},
        {"a computed number on an object", obj({{"1", 1}}), {computed(Value(1))}, obj({{"1", 1}})},
        {"a computed string on an array", arr({1, 2}), {computed(str("a"))}, arr({1, 2})},
        {"a computed number on an array", arr({1, 2, 3}), {computed(Value(1))}, arr({1, 3})},
        {"destructured fields",
         obj({{"a", 1}, {"b", 2}, {"c", 3}}),
         {destructure({d_field("a"), d_field("b")})},
         obj({{"c", 3}})},
        {"a destructured all keeps its key",
         obj({{"a", arr({1, 2})}, {"b", 1}}),
         {destructure({d_all("a")})},
         obj({{"a", arr({})}, {"b", 1}})},
        {"a nested destructure",
         obj({{"a", obj({{"x", 1}, {"y", 2}})}}),
         {destructure({d_nested("a", {d_field("x")})})},
         obj({{"a", obj({{"y", 2}})}})},
        {"a destructure followed by a step",
         obj({{"a", obj({{"x", 1}, {"y", 2}})}}),
         {destructure({d_field("a")}), f("x")},
         obj({{"a", obj({{"y", 2}})}})},
    };
    for (const DelCase& c : cases) {
        // A new evaluator for each row keeps what it recorded for one row out of the check on the
        // next.
        FakeEvaluator ev;
        Value v = c.value;
        const Status s = v.del(ev, c.path);
        // Ends the whole test at the first row that fails to delete, while a wrong result below
        // only marks the row and goes on. The message is read only on failure, when there is an
        // error to read.
        ASSERT_TRUE(s.has_value()) << c.name << ": " << s.error().message();
        EXPECT_EQ(text(v), text(c.expected)) << c.name;
        // No row may cause a select, not even the one whose value is a record id.
        EXPECT_TRUE(ev.selects.empty()) << c.name;
    }
}

// Rows with a filter or a destructure set the flag to false and go through the delete alone; the
// others must give the same names and the same result through both ways of removing.
struct NamedCase {
    const char* name;
    std::vector<Part> path;
    std::vector<std::string> named;  // as query text, in the order the removal reached them
    bool plain;                      // `Value::cut` takes the path too
};

// A removal names each member it meant where it reaches the object that should hold it, held
// or not, by the concrete path there; what a wildcard empties is not named.
TEST(ValueDel, NamesTheMembersItMeantHeldOrNot) {
    // The middle element of "l" is a number and has no members, so "l[1]" appears in none of the
    // expected names.
    const Value v = obj({{"o", obj({{"v", 1}})},
                         {"l", arr({obj({{"k", 1}}), Value(2), obj({{"k", 5}, {"p", 1}})})}});
    // Names use positions in the real array, not among a filter's matches. With k > 0 the matches
    // in "l" are elements 0 and 2, so index 1 picks element 2 and its member is named "l[2].q".
    // Whether the member exists is irrelevant: a field step over "l" names "l[0].p" although that
    // element has no "p".
    const std::vector<NamedCase> cases = {
        {"a member held", {f("o"), f("v")}, {"o.v"}, true},
        {"a member not held", {f("o"), f("h")}, {"o.h"}, true},
        {"a top-level field not held", {f("s")}, {"s"}, true},
        // A removal before it in the statement may have taken the object: what the session
        // meant under it is named all the same.
        {"under a missing object, the member meant", {f("m"), f("h")}, {"m.h"}, true},
        {"deeper under a missing object", {f("m"), f("p"), f("h")}, {"m.p.h"}, true},
        {"under a missing object, through a position, nothing", {f("m"), ix(0), f("h")}, {}, true},
        {"a wildcard empties without naming", {f("o"), all()}, {}, true},
        {"every element's member", {f("l"), all(), f("p")}, {"l[0].p", "l[2].p"}, true},
        {"a field path through the elements", {f("l"), f("p")}, {"l[0].p", "l[2].p"}, true},
        {"the last element's member", {f("l"), last(), f("q")}, {"l[2].q"}, true},
        {"an element by its position", {f("l"), ix(2), f("q")}, {"l[2].q"}, true},
        {"the matches of a filter", {f("l"), where(gt(path("k"), 3)), f("q")}, {"l[2].q"}, false},
        {"the nth match of a filter",
         {f("l"), where(gt(path("k"), 0)), ix(1), f("q")},
         {"l[2].q"},
         false},
        {"destructured members",
         {f("o"), destructure({d_field("h"), d_field("v")})},
         {"o.h", "o.v"},
         false},
    };
    for (const NamedCase& c : cases) {
        std::vector<std::string> want = c.named;
        // Turns the collected paths into text, keeping their order, so a wrong order fails the
        // comparison as well as a wrong name.
        const auto texts = [](const NamedMembers& n) {
            std::vector<std::string> out;
            for (const Idiom& p : n.paths) out.push_back(text(Value(p)));
            return out;
        };
        FakeEvaluator ev;
        Value deleted = v;
        NamedMembers by_del;
        // The collector is an optional last argument; the same delete is run again below without
        // it.
        ASSERT_TRUE(deleted.del(ev, c.path, &by_del).has_value()) << c.name;
        EXPECT_EQ(texts(by_del), want) << c.name;
        // Naming changes nothing of what goes.
        Value plain = v;
        ASSERT_TRUE(plain.del(ev, c.path).has_value()) << c.name;
        EXPECT_EQ(text(deleted), text(plain)) << c.name;
        // The remaining checks use the cut, which these rows' steps are not meant for.
        if (!c.plain) continue;
        Value cut = v;
        NamedMembers by_cut;
        cut.cut(c.path, &by_cut);
        EXPECT_EQ(texts(by_cut), want) << c.name;
        // The cut is held against the delete's result, so the two must agree on every row that
        // gets here.
        EXPECT_EQ(text(cut), text(plain)) << c.name;
    }
}

// The object has a member for either answer the computed step could give. Though the evaluator
// holds a caller's document, "none" is the member that goes and "caller" stays, so that document
// did not reach the step.
TEST(ValueDel, ComputedStepsSeeNoDocument) {
    FakeEvaluator ev;
    ev.caller_doc = obj({{"k", 1}});
    Value v = obj({{"caller", 1}, {"none", 2}});
    ASSERT_TRUE(v.del(ev, std::vector<Part>{computed(param("doc"))}).has_value());
    EXPECT_EQ(text(v), text(obj({{"caller", 1}})));
}

// Besides the message, a row states what the value looks like after the failure, since a failed
// delete may already have removed something.
struct FailCase {
    const char* name;
    Value value;
    std::vector<Part> path;
    std::string message;
    Value after;
};

// What survives depends on when conditions are evaluated. A filter that removes elements, with or
// without an index, tests them before removing any, so a failure leaves the array whole. A filter
// followed by a path works element by element: the first loses its "x", then the second fails, and
// the third is not touched. Destructured entries also go in order, so "a" is already gone when the
// aliased "b" fails.
TEST(ValueDel, FailuresAndWhatSurvivesThem) {
    const Value vs =
        arr({obj({{"v", 1}, {"x", 1}}), obj({{"v", 3}, {"x", 3}}), obj({{"v", 5}, {"x", 5}})});
    // Accepts an element whose "v" is 1 and fails on one whose "v" is 3, which in the array above
    // is the second element.
    const Value fail_third = fail_on(path("v"));
    // In the last row the step is applied to each inner array in turn: the first is emptied, the
    // second fails and keeps its element, and the third stays as it was.
    const std::vector<FailCase> cases = {
        {"a filter removal leaves the array unchanged",
         vs,
         {where(fail_third)},
         "The database encountered unreachable logic: failed on 3",
         vs},
        {"a filter with an index leaves the array unchanged",
         vs,
         {where(fail_third), ix(0)},
         "The database encountered unreachable logic: failed on 3",
         vs},
        {"a filter with a path keeps the deletions before the failure",
         vs,
         {where(fail_third), f("x")},
         "The database encountered unreachable logic: failed on 3",
         arr({obj({{"v", 1}}), obj({{"v", 3}, {"x", 3}}), obj({{"v", 5}, {"x", 5}})})},
        {"an aliased entry fails after the entries before it",
         obj({{"a", 1}, {"b", 2}}),
         {destructure({d_field("a"), d_aliased("b", {f("b")})})},
         "An aliased destructuring method is not supported here",
         obj({{"b", 2}})},
        {"a computed key",
         obj({{"a", 1}}),
         {computed(fail("key"))},
         "The database encountered unreachable logic: key",
         obj({{"a", 1}})},
        {"a group ends with its first failure, keeping earlier elements' changes",
         arr({arr({obj({{"v", 1}})}), arr({obj({{"v", 3}})}), arr({obj({{"v", 7}})})}),
         {all(), where(fail_third)},
         "The database encountered unreachable logic: failed on 3",
         arr({arr({}), arr({obj({{"v", 3}})}), arr({obj({{"v", 7}})})})},
    };
    for (const FailCase& c : cases) {
        FakeEvaluator ev;
        Value v = c.value;
        const Status s = v.del(ev, c.path);
        // Has to stop the test here, because the next line reads an error that exists only if the
        // delete failed.
        ASSERT_FALSE(s.has_value()) << c.name;
        EXPECT_EQ(s.error().message(), c.message) << c.name;
        // Checked even though the delete failed, as this is where a partial removal shows.
        EXPECT_EQ(text(v), text(c.after)) << c.name;
    }
}

TEST(ValueDel, RemovesFromEveryMemberOfALargeArray) {
    Value v = arr({});
    // Needs the value to hold an array already, which is why it starts as an empty one. The 200
    // elements are copies of one object, so each must lose its own "x".
    v.array()->items.assign(200, obj({{"x", 1}, {"y", 1}}));
    FakeEvaluator ev;
    ASSERT_TRUE(v.del(ev, std::vector<Part>{all(), f("x")}).has_value());
    // Looks at each element rather than a sample, so one that was skipped or changed twice over
    // would show.
    for (const Value& e : v.array()->items) EXPECT_EQ(text(e), text(obj({{"y", 1}})));
}

}  // namespace value_del_test
}  // namespace engine::sql
