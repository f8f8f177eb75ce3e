/*
 * Runs the array built-ins as query text through an Env and compares the rendered value, or the
 * error message, with an expected string. Most tests pass a table of calls and answers to
 * expect_cases; those that cancel the query, match only part of a message or deal with random
 * order call env.run themselves. Each test makes its own Env, so a cancellation in one cannot
 * reach another. Because rendered text is compared, the numeric form counts as well as the value:
 * 1 and 1f are different answers here.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/engine/fnc/fnc_test_util.hpp"

namespace engine::fnc::test {
namespace {

// A negative position has the length added to it: on three elements -1 becomes 2, so remove drops
// the 3, while -4 becomes -1 and leaves the array as it was. Insert also accepts the length
// itself, which appends, and -1 on [1, 2] becomes 1, ahead of the last element. The exception is
// swap, which answers an out-of-range position with an error. With both positions out of range, as
// in -4 and 9, argument 1 is the one named. The upper number in its message is the length, itself
// refused as a position.
TEST(ArrayFunctions, PositionsCountFromTheEndAndNeverFailOutOfRange) {
    Env env;
    // The answer of pop is the element taken, not the array that remains, and an array holding
    // only NONE is not empty.
    expect_cases(
        env,
        {
            {"array::first([])", "NONE"},
            {"array::last([])", "NONE"},
            {"array::pop([])", "NONE"},
            {"array::first([4, 5])", "4"},
            {"array::last([4, 5])", "5"},
            {"array::pop([4, 5])", "5"},
            {"array::is_empty([])", "true"},
            {"array::is_empty([NONE])", "false"},
            {"array::remove([1, 2, 3], 5)", "[1, 2, 3]"},
            {"array::remove([1, 2, 3], -1)", "[1, 2]"},
            {"array::remove([1, 2, 3], -4)", "[1, 2, 3]"},
            {"array::remove([1, 2, 3], 0)", "[2, 3]"},
            {"array::insert([1, 2], 9)", "[1, 2, 9]"},
            {"array::insert([1, 2], 9, 2)", "[1, 2, 9]"},
            {"array::insert([1, 2], 9, -3)", "[1, 2]"},
            {"array::insert([1, 2], 9, 3)", "[1, 2]"},
            {"array::insert([1, 2], 9, -1)", "[1, 9, 2]"},
            {"array::insert([1, 2], 9, 0)", "[9, 1, 2]"},
            {"array::swap([1, 2, 3], -1, 0)", "[3, 2, 1]"},
            {"array::swap([1, 2, 3], 1, 1)", "[1, 2, 3]"},
            {"array::swap([], 0, 0)",
             "Incorrect arguments for function array::swap(). Argument 1 is out of range. Expected "
             "a number between 0 and 0"},
            {"array::swap([1, 2, 3], 0, 3)",
             "Incorrect arguments for function array::swap(). Argument 2 is out of range. Expected "
             "a number between -3 and 3"},
            {"array::swap([1, 2, 3], -4, 9)",
             "Incorrect arguments for function array::swap(). Argument 1 is out of range. Expected "
             "a number between -3 and 3"},
        });
}

// The third argument is a count when it is zero or more, and an end position counted from the back
// when negative. On five elements, 1 and 2 take two elements from index 1, while 1 and -1 stop
// before index 4 and give [2, 3, 4]. A start too far below zero becomes 0, and an end at or before
// the start gives []. The rows with the extreme 64-bit integers matter because the smallest one
// has no positive counterpart, so simply negating it would overflow.
TEST(ArrayFunctions, SliceSkipsThenTakes) {
    Env env;
    expect_cases(env, {
                          {"array::slice([1, 2, 3, 4, 5])", "[1, 2, 3, 4, 5]"},
                          {"array::slice([1, 2, 3, 4, 5], 1, -1)", "[2, 3, 4]"},
                          {"array::slice([1, 2, 3, 4, 5], -2)", "[4, 5]"},
                          {"array::slice([1, 2, 3, 4, 5], -9)", "[1, 2, 3, 4, 5]"},
                          {"array::slice([1, 2, 3, 4, 5], 1, 2)", "[2, 3]"},
                          {"array::slice([1, 2, 3, 4, 5], 1, 0)", "[]"},
                          {"array::slice([1, 2, 3, 4, 5], 5)", "[]"},
                          {"array::slice([1, 2, 3, 4, 5], 9, 1)", "[]"},
                          {"array::slice([1, 2, 3, 4, 5], 3, -2)", "[]"},
                          {"array::slice([1, 2, 3, 4, 5], 3, -9)", "[]"},
                          {"array::slice([1, 2, 3], 0, 9223372036854775807)", "[1, 2, 3]"},
                          {"array::slice([1, 2, 3], -9223372036854775808)", "[1, 2, 3]"},
                          {"array::slice([1, 2, 3], 1, -9223372036854775808)", "[]"},
                      });
}

// The first array drives the outer order, so both pairs of 1 come before those of 2. Elements are
// paired whole: [1] with NONE gives [[1], NONE], with no flattening.
TEST(ArrayFunctions, CombinePairsEachElementWithEveryElementOfTheSecond) {
    Env env;
    expect_cases(
        env, {
                 {"array::combine([1, 2], ['a', 'b'])", "[[1, 'a'], [1, 'b'], [2, 'a'], [2, 'b']]"},
                 {"array::combine([[1]], [NONE])", "[[[1], NONE]]"},
                 {"array::combine([], [1])", "[]"},
             });
}

// The arguments after the value are a start and an exclusive end. Negative bounds count from the
// back and are then clamped to the array: on three elements -99 becomes 0 and -2 becomes 1, so
// only index 0 is filled. A start at or past the end changes nothing, and an array given as the
// value goes into each filled slot whole.
TEST(ArrayFunctions, FillClampsItsBounds) {
    Env env;
    expect_cases(env, {
                          {"array::fill([1, 2, 3, 4], 0, 1, 3)", "[1, 0, 0, 4]"},
                          {"array::fill([1, 2, 3], 0, -2)", "[1, 0, 0]"},
                          {"array::fill([1, 2, 3], 0)", "[0, 0, 0]"},
                          {"array::fill([1, 2, 3], 0, 1, 1)", "[1, 2, 3]"},
                          {"array::fill([1, 2, 3], 0, 3, 1)", "[1, 2, 3]"},
                          {"array::fill([1, 2, 3], 0, 1, 99)", "[1, 0, 0]"},
                          {"array::fill([1, 2, 3], 0, -99, -2)", "[0, 2, 3]"},
                          {"array::fill([], 0)", "[]"},
                          {"array::fill([1, 2], [7])", "[[7], [7]]"},
                      });
}

TEST(ArrayFunctions, RangeIsBoundedByMemoryAndTheDeadlineNotTheGenerationLimit) {
    Env env;
    // The count is 2 to the 62nd. At the 56 bytes per element that the statement total in the
    // bounds tests comes to, the product is a multiple of 2 to the 64th, so an unchecked 64-bit
    // multiplication would wrap to 0 and slip under the bound.
    const std::string huge = env.run("array::range(0, 4611686018427387904)");
    // Only the start of the message is matched, so this test does not depend on the size of the
    // bound.
    EXPECT_TRUE(huge.starts_with(
        "Incorrect arguments for function array::range(). Output must not exceed "))
        << huge;
    // The cancellation stays in force for both calls below, which share this context.
    env.ctx.cancel();
    // At 56 bytes each, 200000 elements come to 11200000 bytes, well under the 1073741824 that
    // range may build, so the cancellation is what ends this call.
    EXPECT_EQ(env.run("array::range(0, 200000)"),
              "The query was not executed due to a cancelled transaction");
    // A range this short still answers on the cancelled context, so a cancelled query is not
    // refused at the call itself.
    EXPECT_EQ(env.run("array::range(0, 3)"), "[0, 1, 2]");
}

// The second argument of range is a count, not an end: -3 and 3 give -3, -2, -1. The last value
// has to fit a 64-bit integer, so the largest integer is accepted with a count of 1 and refused
// with 2.
TEST(ArrayFunctions, BuildersAndTheirLimits) {
    Env env;
    // At 56 bytes an element, 18724 copies take 1048544 bytes and fit, while 18725 take 1048600
    // and do not. The same sum for the 20000 elements of range gives 1120000, yet that call
    // answers: range is not held to this limit.
    const std::string limit = "Output must not exceed 1048576 bytes.";
    // Membership goes by value equality, so adding 1.0f to [1] changes nothing. Given an array,
    // add takes its elements one by one and skips repeats among them too, whereas push keeps the
    // array as a single element. Union keeps the order of first appearance. Group flattens one
    // level before removing duplicates, which is why [2] survives as an array. Windows gives
    // length - size + 1 results, so 3 elements with size 2 give 2.
    expect_cases(
        env,
        {
            {"array::range(5, 0)", "[]"},
            {"array::range(-3, 3)", "[-3, -2, -1]"},
            {"array::range(9223372036854775807, 1)", "[9223372036854775807]"},
            {"array::range(9223372036854775807, 2)",
             "Incorrect arguments for function array::range(). The range overflowed the maximum "
             "value for an integer"},
            {"array::range(-9223372036854775808, 0)",
             "Incorrect arguments for function array::range(). The range overflowed the maximum "
             "value for an integer"},
            {"array::range(1, -1)",
             "Incorrect arguments for function array::range(). Argument 1 was the wrong type. "
             "Expected a positive number but found -1"},
            {"array::len(array::repeat('x', 18724))", "18724"},
            {"array::repeat(1, 18725)",
             "Incorrect arguments for function array::repeat(). " + limit},
            {"array::repeat(1, -1)",
             "Incorrect arguments for function array::repeat(). Argument 2 was the wrong type. "
             "Expected a u64 but found -1"},
            {"array::len(array::range(0, 20000))", "20000"},
            {"array::range(0, 20000)[19999]", "19999"},
            {"array::repeat([1], 0)", "[]"},
            {"array::repeat([1], 2)", "[[1], [1]]"},
            {"array::concat()",
             "Incorrect arguments for function array::concat(). Expected at least one argument"},
            {"array::concat([1], [], [2, 3])", "[1, 2, 3]"},
            {"array::concat([1], 2)",
             "Incorrect arguments for function array::concat(). Argument 2 was the wrong type. "
             "Expected a array but found 2"},
            {"array::push([1], [2])", "[1, [2]]"},
            {"array::prepend([1, 2], 0)", "[0, 1, 2]"},
            {"array::add([1, 2], 2)", "[1, 2]"},
            {"array::add([1, 2], 3)", "[1, 2, 3]"},
            {"array::add([1, 2], [2, 3, 3])", "[1, 2, 3]"},
            {"array::add([1], 1.0f)", "[1]"},
            {"array::union([1, 1], [1, 2])", "[1, 2]"},
            {"array::union([], [2, 1, 2])", "[2, 1]"},
            {"array::group([[1, 2], [2, 3], 4])", "[1, 2, 3, 4]"},
            {"array::group([[1, [2]], [[2]], 1])", "[1, [2]]"},
            {"array::windows([1, 2, 3], 2)", "[[1, 2], [2, 3]]"},
            {"array::windows([1, 2], 3)", "[]"},
            {"array::windows([1, 2], 2)", "[[1, 2]]"},
            {"array::windows([1], 0)",
             "Incorrect arguments for function array::windows(). The second argument must be an "
             "integer greater than 0"},
            {"array::windows([1], -1)",
             "Incorrect arguments for function array::windows(). The second argument must be an "
             "integer greater than 0"},
            {"array::reverse([1, 2, 3, 4])", "[4, 3, 2, 1]"},
            {"array::reverse([])", "[]"},
            {"array::join([], '-')", "''"},
            {"array::join(['a', 1], '-')", "'a-1'"},
            {"array::join(['a', 'b', NONE, 1.5f], '')", "'abNONE1.5f'"},
            {"array::join(1, '-')",
             "Incorrect arguments for function array::join(). Argument 1 was the wrong type. "
             "Expected a array but found 1"},
        });
}

TEST(ArrayFunctions, ShuffleIsAPermutation) {
    Env env;
    // Whatever order the draws give, the elements are those given, each once.
    for (int i = 0; i < 20; ++i) {
        // Sorting removes the random order. As the six inputs are distinct, this one comparison
        // catches both a lost and a repeated element.
        EXPECT_EQ(env.run("array::sort(array::shuffle([5, 3, 1, 4, 2, 0]))"), "[0, 1, 2, 3, 4, 5]");
        EXPECT_EQ(env.run("array::len(array::shuffle(array::range(0, 40)))"), "40");
    }
    // With no element or just one there is a single possible order, so the answer can be compared
    // directly.
    EXPECT_EQ(env.run("array::shuffle([])"), "[]");
    EXPECT_EQ(env.run("array::shuffle(['a'])"), "['a']");
}

// Only false and the exact text 'desc' reverse the order; 'DESC', 0 and NONE all sort ascending.
// Kinds rank NONE, NULL, booleans, numbers, then texts, and numbers of different forms compare by
// value. Arrays compare element by element, with a prefix first: [1], [1, 5], [2].
TEST(ArrayOrdering, SortsByValueOrderOrTextOrders) {
    Env env;
    // Lexical order puts '_x' ahead of 'A', although its underscore has the higher character code,
    // and places 'A' just before 'a'. Natural order reads runs of digits as numbers, so a9
    // precedes a10, but it still puts 'B' before 'a'.
    expect_cases(
        env,
        {
            {"array::sort([3, 1, 2])", "[1, 2, 3]"},
            {"array::sort([3, 1, 2], false)", "[3, 2, 1]"},
            {"array::sort([3, 1, 2], 'desc')", "[3, 2, 1]"},
            {"array::sort([3, 1, 2], 'DESC')", "[1, 2, 3]"},
            {"array::sort([3, 1, 2], 'asc')", "[1, 2, 3]"},
            {"array::sort([3, 1, 2], true)", "[1, 2, 3]"},
            {"array::sort([3, 1, 2], 0)", "[1, 2, 3]"},
            {"array::sort([3, 1, 2], NONE)", "[1, 2, 3]"},
            {"array::sort::asc([2.5f, 1, 3dec])", "[1, 2.5f, 3dec]"},
            {"array::sort::desc([2.5f, 1, 3dec])", "[3dec, 2.5f, 1]"},
            {"array::sort(['b', 1, true, NULL, NONE, 'a'])", "[NONE, NULL, true, 1, 'a', 'b']"},
            {"array::sort::desc(['b', 1, true, NONE])", "['b', 1, true, NONE]"},
            {"array::sort_lexical(['b', 'A', 'a', '_x'])", "['_x', 'A', 'a', 'b']"},
            {"array::sort_lexical(['b', 'A', 'a', '_x'], 'desc')", "['b', 'a', 'A', '_x']"},
            {"array::sort_lexical(['a', 2])", "[2, 'a']"},
            {"array::sort(['b', 'A', 'a'])", "['A', 'a', 'b']"},
            {"array::sort_natural(['a10', 'a9', 'a010'])", "['a9', 'a10', 'a010']"},
            {"array::sort_natural(['a', 'B'])", "['B', 'a']"},
            {"array::sort_natural_lexical(['a10', 'A9'])", "['A9', 'a10']"},
            {"array::sort([])", "[]"},
            {"array::sort([[2], [1, 5], [1]])", "[[1], [1, 5], [2]]"},
        });
}

// On equal values min answers the first and max the last: from [1, 1.0f] they give 1 and 1f. NONE
// ranks lowest, so it is the minimum of any mix that holds it.
TEST(ArrayOrdering, MinimumAndMaximumPickTheirTies) {
    Env env;
    expect_cases(env, {
                          {"array::min([])", "NONE"},
                          {"array::max([])", "NONE"},
                          {"array::min([1, 1.0f])", "1"},
                          {"array::max([1, 1.0f])", "1f"},
                          {"array::min([3, 'a', NONE, 2])", "NONE"},
                          {"array::max([3, 'a', NONE, 2])", "'a'"},
                          {"array::max([1dec, 2, 1.5f])", "2"},
                      });
}

// The result is as long as the longer input. The logical forms answer with an operand where they
// can: 1 and 2 give 1, 0 or 'x' gives 'x', and xor gives false when both sides are truthy. The
// boolean forms answer only true or false, and count a missing element as false.
TEST(ArrayLogic, ElementWiseTruthOverTheLongerLength) {
    Env env;
    // A missing side makes logical_and answer NULL, whichever array is the shorter. In the last
    // row NaN counts as true, while negative zero and even non-empty bytes count as false.
    expect_cases(
        env,
        {
            {"array::logical_and([true, false, true, false], [true, true, false, false])",
             "[true, false, false, false]"},
            {"array::logical_and([0, 1], [1, 2])", "[0, 1]"},
            {"array::logical_and([1], [])", "[NULL]"},
            {"array::logical_and([], [1])", "[NULL]"},
            {"array::logical_or([0, NONE], ['', 5])", "[0, 5]"},
            {"array::logical_or([1], [0, 'x'])", "[1, 'x']"},
            {"array::logical_xor([1, 0], [2, 0])", "[false, 0]"},
            {"array::logical_xor([1, 0], [0, 'y'])", "[1, 'y']"},
            {"array::boolean_or([0], [0, 'x'])", "[false, true]"},
            {"array::boolean_and([1, 1], [1])", "[true, false]"},
            {"array::boolean_xor([1, 1, 0], [1, 0])", "[false, true, false]"},
            {"array::boolean_not([0, 'a', [], NONE])", "[true, false, true, true]"},
            {"array::boolean_not([])", "[]"},
            {"array::boolean_and([NaN, -0.0f, <bytes>'ab'], [1, 1, 1])", "[true, false, false]"},
        });
}

}  // namespace
}  // namespace engine::fnc::test
