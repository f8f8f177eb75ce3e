/*
 * Checks the object functions and the truth rule behind not and count by evaluating query text and
 * comparing the printed result. The tables rely on objects being printed with their keys sorted,
 * so an expected object lists its keys in that order whatever order the input used.
 */
#include <gtest/gtest.h>

#include "tests/engine/fnc/fnc_test_util.hpp"

namespace engine::fnc::test {
namespace {

// Keys, values and entries share one order, so position i in one result belongs to position i in
// the others: { b: 1, a: 2 } gives keys a, b and values 2, 1. A field holding NONE still counts as
// an entry, which is why len is 2 and is_empty is false.
TEST(ObjectFunctions, WalkEntriesInKeyOrder) {
    Env env;
    expect_cases(env, {
                          {"object::keys({ b: 1, a: 2 })", "['a', 'b']"},
                          {"object::values({ b: 1, a: 2 })", "[2, 1]"},
                          {"object::entries({ b: 1, a: 2 })", "[['a', 2], ['b', 1]]"},
                          {"object::entries({})", "[]"},
                          {"object::len({})", "0"},
                          {"object::len({ a: 1, b: NONE })", "2"},
                          {"object::is_empty({})", "true"},
                          {"object::is_empty({ a: NONE })", "false"},
                          {"object::keys([1])",
                           "Incorrect arguments for function object::keys(). Argument 1 was the "
                           "wrong type. Expected a object but found [1]"},
                      });
}

// The last pair for a key wins: b is set to 1, then to 3, and ends as 3. Keys that are not strings
// become their text, so 1 turns into the key "1". An entry must be an array of exactly two
// elements, and one bad entry fails the whole call even after good ones.
TEST(ObjectFunctions, FromEntriesReplacesRepeatedKeys) {
    Env env;
    expect_cases(
        env,
        {
            {"object::from_entries([['b', 1], ['a', 2], ['b', 3]])", "{ a: 2, b: 3 }"},
            {"object::from_entries([[1, 'x'], [true, 2]])", "{ \"1\": 'x', true: 2 }"},
            {"object::from_entries([])", "{  }"},
            {"object::from_entries(object::entries({ x: [1], y: {} }))", "{ x: [1], y: {  } }"},
            {"object::from_entries([['a', 1, 2]])",
             "Incorrect arguments for function object::from_entries(). Expected "
             "entries, found array"},
            {"object::from_entries([['a', 1], 'a'])",
             "Incorrect arguments for function object::from_entries(). Expected "
             "entries, found string"},
        });
}

// Given an array, count tallies the truthy elements: of 1, 0, '', 'a', NONE, [] and [0] only 1,
// 'a' and [0] qualify, giving 3. Another value counts as 1 or 0 by its own truth. Bytes are falsy
// even when they are not empty, and count() accepts no argument where not() refuses.
TEST(TruthBuiltins, NotAndCountShareTheTruthRule) {
    Env env;
    expect_cases(env, {
                          {"not(0)", "true"},
                          {"not('')", "true"},
                          {"not([])", "true"},
                          {"not({})", "true"},
                          {"not(NONE)", "true"},
                          {"not(NULL)", "true"},
                          {"not(0dec)", "true"},
                          {"not(-0.0f)", "true"},
                          {"not(0ns)", "true"},
                          {"not(<bytes>'a')", "true"},
                          {"not(1)", "false"},
                          {"not('a')", "false"},
                          {"not([0])", "false"},
                          {"not(d'2024-01-01T00:00:00Z')", "false"},
                          {"not(u'0190d1a4-3c2c-7d2a-9c3b-1a2b3c4d5e6f')", "false"},
                          {"not(person:1)", "false"},
                          {"count()", "1"},
                          {"count(NONE)", "0"},
                          {"count(5)", "1"},
                          {"count([1, 0, '', 'a', NONE, [], [0]])", "3"},
                          {"count([])", "0"},
                          {"count({ a: 1 })", "1"},
                          {"not()", "Incorrect arguments for function not(). Expected 1 argument."},
                      });
}

}  // namespace
}  // namespace engine::fnc::test
