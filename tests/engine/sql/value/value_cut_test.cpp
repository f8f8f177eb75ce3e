/*
 * Removes the part of a value that a path names, in place, and compares what is left with an
 * expected value. Each table row is copied, cut and checked by equality, with the row's name and
 * the actual value shown on failure. Cutting takes no evaluator and its result is not checked for
 * errors: a path that leads nowhere is expected to leave the value as it was. A separate test
 * feeds it extremely deep nesting, where merely finishing is the point.
 */
#include <gtest/gtest.h>

#include "tests/engine/sql/path_test_util.hpp"

namespace engine::sql {
namespace value_cut_test {

using namespace pt;

struct CutCase {
    const char* name;
    Value before;
    std::vector<Part> path;
    Value after;
};

// How an index is read depends on its numeric form. The int -1 matches nothing, the decimal -1
// counts as position 0, and the float 1.9 truncates to 1, removing "y" from ["x", "y"]. On an
// object an index is a key, so 0 removes the member "0". A field step applied to an array goes
// into its elements.
TEST(ValueCut, RemovesWhatThePathNames) {
    // Serves as the input of several rows and also as the expected result where the index hits
    // nothing.
    const Value tags = obj({{"tags", arr({str("x"), str("y")})}});
    const std::vector<CutCase> cases = {
        {"member", obj({{"a", 1}, {"b", 2}}), {f("a")}, obj({{"b", 2}})},
        {"absent member", obj({{"a", 1}}), {f("c")}, obj({{"a", 1}})},
        {"nested member",
         obj({{"a", obj({{"b", 1}, {"c", 2}})}}),
         {f("a"), f("b")},
         obj({{"a", obj({{"c", 2}})}})},
        {"through a missing member", obj({{"x", 1}}), {f("a"), f("b")}, obj({{"x", 1}})},
        {"through a number", obj({{"a", 1}}), {f("a"), f("b")}, obj({{"a", 1}})},
        {"field into every element",
         obj({{"a", arr({obj({{"b", 1}, {"c", 2}}), obj({{"b", 3}})})}}),
         {f("a"), f("b")},
         obj({{"a", arr({obj({{"c", 2}}), obj({})})}})},
        {"index 0", tags, {f("tags"), ix(Number(int64_t{0}))}, obj({{"tags", arr({str("y")})}})},
        {"index beyond", tags, {f("tags"), ix(Number(int64_t{5}))}, tags},
        {"negative int index", tags, {f("tags"), ix(Number(int64_t{-1}))}, tags},
        {"float index truncates",
         tags,
         {f("tags"), ix(Number(1.9))},
         obj({{"tags", arr({str("x")})}})},
        {"negative decimal index is 0",
         tags,
         {f("tags"), ix(*dec("-1").number())},
         obj({{"tags", arr({str("y")})}})},
        {"all elements", tags, {f("tags"), all()}, obj({{"tags", arr({})}})},
        {"a field of all elements",
         arr({obj({{"b", 1}, {"c", 1}}), obj({{"b", 2}})}),
         {all(), f("b")},
         arr({obj({{"c", 1}}), obj({})})},
        {"all members", obj({{"a", 1}, {"b", 2}}), {all()}, obj({})},
        {"first", arr({1, 2, 3}), {first()}, arr({2, 3})},
        {"last", arr({1, 2, 3}), {last()}, arr({1, 2})},
        {"first of empty", arr({}), {first()}, arr({})},
        {"last of empty", arr({}), {last()}, arr({})},
        {"first's member",
         arr({obj({{"a", 1}}), obj({{"a", 2}})}),
         {first(), f("a")},
         arr({obj({}), obj({{"a", 2}})})},
        {"index names an object key",
         obj({{"0", 1}, {"1", 2}}),
         {ix(Number(int64_t{0}))},
         obj({{"1", 2}})},
        {"empty path", obj({{"a", 1}}), {}, obj({{"a", 1}})},
        {"string", str("abc"), {f("a")}, str("abc")},
        {"number", Value(int64_t{3}), {all()}, Value(int64_t{3})},
        {"other steps do nothing on objects", obj({{"a", 1}}), {flatten()}, obj({{"a", 1}})},
    };
    for (const CutCase& c : cases) {
        // Cutting changes the value in place, so it works on a copy of the const row.
        Value v = c.before;
        v.cut(c.path);
        EXPECT_TRUE(v.eq(c.after)) << c.name << ": " << v.to_string();
    }
}

TEST(ValueCut, DeepArraysUnderAFieldPathDoNotOverflow) {
    // A field step descends nested arrays with the whole path; nesting this deep must stop
    // quietly instead of running off the stack.
    Value v = obj({{"a", 1}});
    // Builds from the inside out, moving the previous value into a new one-element array. Copying
    // instead would duplicate the whole nest on each of the million rounds.
    for (int i = 0; i < 1'000'000; ++i) {
        Array a;
        a.items.push_back(std::move(v));
        v = Value(std::move(a));
    }
    v.cut(std::vector<Part>{f("a")});
    // Nothing is compared, since overflowing the stack would kill the process before this point.
    // The nested value is still destroyed when the test ends, so its destructor has to cope with
    // the same depth.
    SUCCEED();
}

}  // namespace value_cut_test
}  // namespace engine::sql
