// The record-id key ordering check: keys that keep their order and keys that do not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/kvs/version/key_schema.hpp"
#include "engine/sql/value/id_key.hpp"
#include "engine/syn/parser/entry.hpp"

namespace {

using namespace engine;
using Outcome = kvs::KeySchema::Outcome;

sql::Id key(const std::string& text) {
    auto v = syn::value(text);
    EXPECT_TRUE(v.has_value()) << text;
    auto id = sql::Id::from_value(std::move(*v));
    EXPECT_TRUE(id.has_value()) << text;
    return std::move(*id);
}

TEST(KeySchema, NumbersOfAnotherKindAtAPlaceAlreadySeen) {
    struct Case {
        std::vector<const char*> keys;
        // The outcome of the last key; every earlier one is Fine.
        Outcome last;
    };
    const std::vector<Case> cases = {
        {{"[1, 'a']", "[1.5, 'a']"}, Outcome::NumberKindsDiffer},
        {{"[1]", "[2]"}, Outcome::Fine},
        {{"['x']", "[1]", "[2.5]"}, Outcome::NumberKindsDiffer},
        {{"{ a: 1 }", "{ a: 1.5 }"}, Outcome::NumberKindsDiffer},
        {{"{ a: 1 }", "{ a: 2dec }"}, Outcome::NumberKindsDiffer},
        {{"{ a: 1 }", "{ b: 1.5 }"}, Outcome::Fine},
        {{"[[1, { b: 2 }]]", "[[3, { b: 4.5 }]]"}, Outcome::NumberKindsDiffer},
        {{"[1.5]", "[2.5]", "['s']", "[true]"}, Outcome::Fine},
        {{"1", "'s'", "2"}, Outcome::Fine},
    };
    for (const Case& c : cases) {
        kvs::KeySchema schema;
        for (size_t i = 0; i < c.keys.size(); ++i) {
            const Outcome want = i + 1 == c.keys.size() ? c.last : Outcome::Fine;
            EXPECT_EQ(schema.merge(key(c.keys[i])), want) << c.keys[i];
        }
    }
}

TEST(KeySchema, TooManyShapesFillTheTree) {
    kvs::KeySchema schema;
    // Each key adds one field to the root: 1023 fit beside the root, the next does not.
    for (size_t i = 1; i < kvs::KeySchema::kMaxNodes; ++i)
        ASSERT_EQ(schema.merge(key("{ f" + std::to_string(i) + ": 1 }")), Outcome::Fine) << i;
    EXPECT_EQ(schema.size(), kvs::KeySchema::kMaxNodes);
    EXPECT_EQ(schema.merge(key("{ g: 1 }")), Outcome::TooVaried);
    // Places already known still compare.
    EXPECT_EQ(schema.merge(key("{ f1: 2.5 }")), Outcome::NumberKindsDiffer);
    // A nested key that would need more nodes than are left fails whole.
    kvs::KeySchema nested;
    sql::Value deep(int64_t{1});
    for (int i = 0; i < 1100; ++i) deep = sql::Value(sql::Array(std::vector<sql::Value>{deep}));
    EXPECT_EQ(nested.merge(sql::Id{std::move(*deep.get_if<sql::Array>())}), Outcome::TooVaried);
}

}  // namespace
