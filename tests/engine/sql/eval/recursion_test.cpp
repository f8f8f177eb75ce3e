// The two value tests of idiom recursion: where a walk stops, and what a step keeps.
#include <gtest/gtest.h>

#include <string>

#include "engine/sql/eval/recursion.hpp"
#include "tests/engine/sql/render_test_util.hpp"

namespace engine::sql::rt {
namespace {

const Value kNone;
const Value kNull{Null{}};

TEST(Recursion, DeadEndsAreNothingOrArraysOfNothing) {
    struct Case {
        Value v;
        bool dead;
    };
    const Case cases[] = {
        {kNone, true},
        {kNull, true},
        {arr({}), true},
        {arr({kNone, kNull}), true},
        {arr({kNone, Value(0)}), false},
        {arr({arr({})}), false},
        {obj({}), false},
        {Value(false), false},
        {str(""), false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_dead_end(c.v), c.dead) << c.v.to_string();
}

TEST(Recursion, AStepKeepsWhatHoldsSomethingFlattenedOneLevel) {
    struct Case {
        Value in;
        std::string kept;
    };
    const Case cases[] = {
        // Empty arrays and arrays of nothing go; a kept inner array is spliced whole.
        {arr({kNone, arr({str("a"), kNull}), arr({}), arr({kNull})}), "['a', NULL]"},
        {arr({Value(1), kNull, arr({Value(2), arr({Value(3)})})}), "[1, 2, [3]]"},
        {arr({}), "[]"},
        {kNull, "NULL"},
        {obj({{"a", arr({kNone})}}), "{ a: [NONE] }"},
    };
    for (const Case& c : cases) EXPECT_EQ(prune_and_flatten(c.in).to_string(), c.kept);
}

}  // namespace
}  // namespace engine::sql::rt
