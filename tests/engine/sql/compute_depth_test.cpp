#include <gtest/gtest.h>

#include <thread>

#include "engine/sql/value.hpp"

namespace engine::sql {
namespace {

// Arrays nested `levels` deep around 1, built without recursion.
Value deep(int levels) {
    Value v(int64_t{1});
    for (int i = 0; i < levels; ++i) {
        Array a;
        a.items.push_back(std::move(v));
        v = Value(std::move(a));
    }
    return v;
}

TEST(ComputeDepth, ComparingValuesDeeperThanTheStackNeitherCrashesNorClaimsEquality) {
    // On this (small) test thread stack a million levels cannot be walked: equality answers
    // "unequal" and ordering "no order" instead of overflowing.
    const Value a = deep(1'000'000), b = deep(1'000'000);
    EXPECT_FALSE(a.eq(b));
    EXPECT_EQ(a.partial_cmp(b), std::partial_ordering::unordered);
    EXPECT_EQ(a.total_cmp(b), std::weak_ordering::equivalent);
    // Shallow values still compare as usual.
    EXPECT_TRUE(deep(50).eq(deep(50)));
    EXPECT_EQ(deep(50).partial_cmp(deep(49)), std::partial_ordering::greater);
}

TEST(ComputeDepth, DeepValuesAreDestroyedWithoutRecursion) {
    // Record ids whose keys hold record ids, a million deep, on this small stack.
    Value v(int64_t{1});
    for (int i = 0; i < 1'000'000; ++i) {
        Array key;
        key.items.push_back(std::move(v));
        v = Value(Thing{"t", Id{std::move(key)}});
    }
    v = Value();
    Value mixed = deep(1'000'000);
    mixed = Value();
    SUCCEED();
}

}  // namespace
}  // namespace engine::sql
