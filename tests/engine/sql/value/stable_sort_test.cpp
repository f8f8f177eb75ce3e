#include "engine/sql/value/stable_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <random>
#include <vector>

#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {
namespace {

struct Item {
    int key;
    int seq;  // input position
};

TEST(StableSort, MatchesTheStandardStableSortOnAStrictOrder) {
    std::mt19937 rng(7);
    for (size_t n : {0u, 1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 1000u, 4097u}) {
        std::vector<Item> items;
        for (size_t i = 0; i < n; ++i)
            items.push_back({static_cast<int>(rng() % 10), static_cast<int>(i)});
        std::vector<Item> expected = items;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const Item& a, const Item& b) { return a.key < b.key; });
        sql::stable_sort(items, [](const Item& a, const Item& b) { return a.key <=> b.key; });
        ASSERT_EQ(items.size(), expected.size());
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(items[i].key, expected[i].key) << n << " at " << i;
            EXPECT_EQ(items[i].seq, expected[i].seq) << n << " at " << i;
        }
    }
}

// Keys that have no order among themselves (negative ones) stay where the input had them
// relative to each other, and the rest sort around them.
TEST(StableSort, UnorderedElementsKeepInputOrder) {
    auto cmp = [](const Item& a, const Item& b) -> std::partial_ordering {
        if (a.key < 0 || b.key < 0) return std::partial_ordering::unordered;
        return a.key <=> b.key;
    };
    std::vector<Item> items = {{-1, 0}, {-1, 1}, {-1, 2}, {-1, 3}};
    sql::stable_sort(items, cmp);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(items[i].seq, i);

    // A comparator with no order anywhere leaves every length untouched.
    std::vector<Item> many;
    for (int i = 0; i < 100; ++i) many.push_back({-1, i});
    sql::stable_sort(many.begin(), many.end(), cmp);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(many[i].seq, i);
}

TEST(StableSort, ValuesUnderTheValueOrdering) {
    auto call = [](const char* n) {
        return Value(Box<Function>(Function{Function::Normal{n, {}}}));
    };
    std::vector<Value> values = {Value(3),  call("f"), Value("a"), Value(1.0),
                                 call("g"), Value(1),  Value(2),   Value(None{})};
    sql::stable_sort(values, [](const Value& a, const Value& b) { return a.partial_cmp(b); });
    // Every element is still there; the numbers ahead of the string keep their equal pair in
    // input order (1.0 before 1).
    ASSERT_EQ(values.size(), 8u);
    EXPECT_EQ(std::count_if(values.begin(), values.end(),
                            [](const Value& v) { return v.kind() == ValueKind::Function; }),
              2);
    std::vector<const Value*> numbers;
    for (const Value& v : values)
        if (v.number()) numbers.push_back(&v);
    ASSERT_EQ(numbers.size(), 4u);
    EXPECT_TRUE(numbers[0]->number()->is_float());
    EXPECT_TRUE(numbers[1]->number()->is_int());
    EXPECT_EQ(numbers[1]->number()->int_value(), 1);
    EXPECT_EQ(numbers[2]->number()->int_value(), 2);
    EXPECT_EQ(numbers[3]->number()->int_value(), 3);
    EXPECT_TRUE(values.front().is_none());
}

}  // namespace
}  // namespace engine::sql
