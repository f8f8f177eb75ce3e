// The FETCH walk along one path, against the small evaluator of path_test_util.hpp.

#include "engine/sql/value/value_fetch.hpp"

#include <gtest/gtest.h>

#include "tests/engine/sql/path_test_util.hpp"

namespace engine::sql {
namespace value_fetch_test {

using namespace pt;

// The record holds its own id, so a fetch that also followed the ids inside a record it had just
// put in place would never end. The expected results below keep that inner id as it is.
Value rec1() {
    return obj({{"id", rec("p", 1)}, {"n", 1}});
}
Value rec2() {
    return obj({{"id", rec("p", 2)}, {"n", 2}});
}

// p:1 and p:2 exist, p:9 does not; p:1 has edges to p:2.
FakeEvaluator records() {
    FakeEvaluator ev;
    ev.records["p:1"] = rec1();
    ev.records["p:2"] = rec2();
    ev.edges["p:1"] = {rec("p", 2)};
    return ev;
}

// The expected value is the whole value after the walk, not just the part the path leads to, so a
// change beside the path fails the case too.
struct FetchCase {
    const char* name;
    Value value;
    std::vector<Part> path;
    Value expected;
};

void expect_fetches(const std::vector<FetchCase>& cases) {
    for (const FetchCase& c : cases) {
        // Each case gets an evaluator of its own, as a fetch leaves traces in it, such as the
        // selects read further down.
        FakeEvaluator ev = records();
        Value v = c.value;
        const Status s = fetch(v, ev, c.path);
        ASSERT_TRUE(s.has_value()) << c.name << ": " << s.error().message();
        EXPECT_EQ(text(v), text(c.expected)) << c.name;
    }
}

// The walk goes down the path until it meets a record id, puts the record in its place and reads
// no further, so a.id.x on {a: p:1} still gives the whole record under a. Where the path leads
// nowhere, the value stays as it was and the fetch succeeds. Only a record id without a record
// turns into NONE.
TEST(ValueFetch, RecordIdsAreReplacedWhereTheWalkEnds) {
    const Value p1 = rec("p", 1);
    const Value p2 = rec("p", 2);
    // Some positions are worth tracing. Index -1 as an integer reaches nothing, yet -1.0 lands on
    // position 0. A range from 1 over three ids replaces positions 1 and 2 and leaves position 0,
    // while a range from 5 over one element selects nothing and is no error.
    const std::vector<FetchCase> cases = {
        {"an empty path replaces a record id", p1, {}, rec1()},
        {"a missing record becomes NONE", rec("p", 9), {}, Value()},
        {"arrays are replaced at every depth",
         arr({p1, arr({p2})}),
         {},
         arr({rec1(), arr({rec2()})})},
        {"an object is left alone by an empty path", obj({{"a", p1}}), {}, obj({{"a", p1}})},
        {"a field descends",
         obj({{"a", p1}, {"b", p2}}),
         {f("a")},
         obj({{"a", rec1()}, {"b", p2}})},
        {"a field on an array applies to each element",
         arr({obj({{"a", p1}}), obj({{"a", p2}})}),
         {f("a")},
         arr({obj({{"a", rec1()}}), obj({{"a", rec2()}})})},
        {"a record id met early is replaced and the rest not followed",
         obj({{"a", p1}}),
         {f("a"), f("id"), f("x")},
         obj({{"a", rec1()}})},
        {"a missing field changes nothing", obj({{"a", p1}}), {f("b")}, obj({{"a", p1}})},
        {"first and last descend", arr({p1, p2}), {last()}, arr({p1, rec2()})},
        {"first on an empty array stops", arr({}), {first()}, arr({})},
        {"a negative int index reaches nothing", arr({p1}), {ix(Number(int64_t{-1}))}, arr({p1})},
        {"a negative float index is the first element",
         arr({p1}),
         {ix(Number(-1.0))},
         arr({rec1()})},
        {"an index on an object names its key",
         obj({{"0", p1}}),
         {ix(Number(int64_t{0}))},
         obj({{"0", rec1()}})},
        {"all then a field fetches every value of an object",
         obj({{"x", obj({{"a", p1}})}, {"y", obj({{"a", p2}})}}),
         {all(), f("a")},
         obj({{"x", obj({{"a", rec1()}})}, {"y", obj({{"a", rec2()}})}})},
        {"all at the end of the path leaves an object as it is",
         obj({{"a", p1}}),
         {all()},
         obj({{"a", p1}})},
        // The filter fetches the elements that pass, then the whole array meets the final
        // stage: a record id passes nothing here (it has no fields) yet is replaced after.
        {"a filter on ids replaces them all",
         obj({{"a", arr({p1, p2})}}),
         {f("a"), where(is(path("n"), Value(2)))},
         obj({{"a", arr({rec1(), rec2()})}})},
        {"a filter on objects fetches only those that pass",
         arr({obj({{"k", 1}, {"v", p1}}), obj({{"k", 2}, {"v", p2}})}),
         {where(is(path("k"), Value(2))), f("v")},
         arr({obj({{"k", 1}, {"v", rec1()}}), obj({{"k", 2}, {"v", rec2()}})})},
        {"a where step on a record id stops", p1, {where(Value(true))}, p1},
        {"a computed key on an object",
         obj({{"a", p1}}),
         {computed(str("a"))},
         obj({{"a", rec1()}})},
        // A range writes the fetched elements back where they lie.
        {"a computed range fetches its run in place",
         arr({p1, p2, p1}),
         {computed(range_from(Value(1)))},
         arr({p1, rec2(), rec1()})},
        {"a range that selects nothing stops",
         arr({p1}),
         {computed(range_from(Value(5)))},
         arr({p1})},
        {"a destructure fetches its entries",
         obj({{"a", obj({{"b", p1}, {"c", p2}})}}),
         {f("a"), destructure({d_field("b")})},
         obj({{"a", obj({{"b", rec1()}, {"c", p2}})}})},
        {"a destructure first in the path fetches its entries",
         obj({{"b", p1}, {"c", p2}}),
         {destructure({d_field("b"), d_field("c")})},
         obj({{"b", rec1()}, {"c", rec2()}})},
        {"a method step ends the walk", p1, {method("len")}, rec1()},
    };
    expect_fetches(cases);
}

// Here the path goes on past a record id. From p:1 the edge leads to p:2, and a following field n
// turns that list into [2]. The result is always a list, so p:2, which has no edges, becomes an
// empty one. On an array each element is replaced by its own list and the lists are not joined.
TEST(ValueFetch, GraphStepsAreReplacedByWhatTheyReach) {
    const std::vector<FetchCase> cases = {
        {"a graph step on a record id gives the records reached",
         rec("p", 1),
         {graph_out("e")},
         arr({rec2()})},
        {"the steps after it are read on those records",
         rec("p", 1),
         {graph_out("e"), f("n")},
         arr({Value(2)})},
        {"a graph step after a field reads the records along the steps after it",
         obj({{"a", rec("p", 1)}}),
         {f("a"), graph_out("e"), f("n")},
         obj({{"a", arr({Value(2)})}})},
        {"on an array, each element",
         arr({rec("p", 1), rec("p", 2)}),
         {graph_out("e")},
         arr({arr({rec2()}), arr({})})},
        // The object's record id is walked, but the row keeps its fields.
        {"on an object through its id",
         obj({{"id", rec("p", 1)}, {"x", 1}}),
         {graph_out("e")},
         obj({{"id", rec("p", 1)}, {"x", 1}})},
        {"on an object without an id", obj({{"x", 1}}), {graph_out("e")}, obj({{"x", 1}})},
    };
    expect_fetches(cases);
    // The graph statement reads every field unless the step has its own projection.
    FakeEvaluator ev = records();
    Value v = rec("p", 1);
    ASSERT_TRUE(fetch(v, ev, std::vector<Part>{graph_out("e")}).has_value());
    // One graph step on one record id runs one select. This is an ASSERT because the lines after
    // it read the first entry, which has to exist.
    ASSERT_EQ(ev.selects.size(), 1u);
    EXPECT_FALSE(ev.selects[0].expr.value);
    EXPECT_EQ(to_text(ev.selects[0].expr), "*");
}

// The last field is the value after the failure, since an error does not mean that nothing was
// replaced.
struct FailCase {
    const char* name;
    Value value;
    std::vector<Part> path;
    std::string error;
    Value after;
};

// A failed walk is not rolled back. With v at 1, 3 and 5 and a condition that fails on 3, the
// first element already has its record, while the second and third keep their ids. A caller that
// needs the old value after an error has to keep a copy.
TEST(ValueFetch, FailuresEndTheWalkAndKeepWhatWasReplaced) {
    const Value p1 = rec("p", 1);
    // The container decides what a computed key must be: an array wants a whole position, so 1.5
    // fails, and an object wants a string, so 1 fails. That is stricter than a plain index step,
    // which takes the number 0 as the key "0" of an object.
    const std::vector<FailCase> cases = {
        {"a fractional position",
         arr({p1}),
         {computed(Value(1.5))},
         "Expected a u64 but found 1.5f",
         arr({p1})},
        {"a number as an object key",
         obj({{"a", p1}}),
         {computed(Value(1))},
         "Expected a string but found 1",
         obj({{"a", p1}})},
        {"a failing condition",
         arr({p1}),
         {where(fail("no"))},
         "The database encountered unreachable logic: no",
         arr({p1})},
        {"a failing element keeps the replacements before it",
         arr({obj({{"v", 1}, {"r", p1}}), obj({{"v", 3}, {"r", p1}}), obj({{"v", 5}, {"r", p1}})}),
         {where(fail_on(path("v"))), f("r")},
         "The database encountered unreachable logic: failed on 3",
         arr({obj({{"v", 1}, {"r", rec1()}}), obj({{"v", 3}, {"r", p1}}),
              obj({{"v", 5}, {"r", p1}})})},
    };
    for (const FailCase& c : cases) {
        FakeEvaluator ev = records();
        Value v = c.value;
        const Status s = fetch(v, ev, c.path);
        ASSERT_FALSE(s.has_value()) << c.name;
        EXPECT_EQ(s.error().message(), c.error) << c.name;
        EXPECT_EQ(text(v), text(c.after)) << c.name;
    }
}

}  // namespace value_fetch_test
}  // namespace engine::sql
