#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/sql/value/regex.hpp"
#include "tests/engine/sql/cast_test_util.hpp"

namespace engine::sql {
namespace value_result_test {

using test::arr;
using test::obj;
using test::range;
using test::thing;

Value call(std::string name) {
    return Value(Box<Function>(Function{Function::Normal{std::move(name), {}}}));
}

TEST(EnsureComputed, DataPassesExpressionsFailAtAnyDepth) {
    const Value accepted[] = {
        arr({Value(1), arr({Value("a"), Value(2.5)}), Value()}),
        range(Bound<Value>::included(Value(1)), Bound<Value>::excluded(Value(5))),
        range(Bound<Value>::unbounded(), Bound<Value>::included(Value(1))),
        obj({{"at", Value(Datetime::epoch())}, {"who", thing("person", 1)}}),
        test::point(1, 2),
        Value(Bytes{{1}}),
        Value(Null{}),
    };
    for (const Value& v : accepted) EXPECT_TRUE(v.ensure_computed().has_value()) << v.to_string();

    const Value refused[] = {
        Value(Table{"person"}),
        Value(*make_regex("a.*")),
        Value(Param{"token"}),
        call("time::now"),
        Value(Constant::MathPi),
        obj({{"a", obj({{"b", Value(Param{"x"})}})}}),
        arr({Value(1), Value(Table{"t"})}),
        range(Bound<Value>::included(Value(1)), Bound<Value>::excluded(Value(Param{"end"}))),
    };
    for (const Value& v : refused) {
        Status s = v.ensure_computed();
        ASSERT_FALSE(s.has_value()) << v.to_string();
        EXPECT_EQ(s.error().message(), "Found a non-computed value where they are not allowed");
    }

    EXPECT_TRUE(Object{}.ensure_computed().has_value());
    EXPECT_FALSE(
        obj({{"pass", call("crypto::argon2::generate")}}).object()->ensure_computed().has_value());
}

TEST(RecordId, TakenOutOfResults) {
    struct Case {
        Value v;
        std::optional<std::string> id;  // query text of the record id
    };
    const Case cases[] = {
        {thing("user", 1), "user:1"},
        {obj({{"id", thing("user", 2)}, {"name", Value("x")}}), "user:2"},
        {obj({{"id", Value("user:3")}}), std::nullopt},
        {obj({{"name", Value("x")}}), std::nullopt},
        {arr({obj({{"id", thing("user", 4)}})}), "user:4"},
        {arr({arr({thing("user", 5)})}), "user:5"},
        {arr({thing("user", 6), thing("user", 7)}), std::nullopt},
        {arr({}), std::nullopt},
        {Value("user:8"), std::nullopt},
        {Value(), std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<Thing> t = Value(c.v).record_id();
        ASSERT_EQ(t.has_value(), c.id.has_value()) << c.v.to_string();
        if (t) {
            EXPECT_EQ(Value(std::move(*t)).to_string(), *c.id);
        }
    }
}

TEST(IsEmptyResult, NothingButNoneAndNull) {
    const std::pair<Value, bool> cases[] = {
        {Value(), true},
        {Value(Null{}), true},
        {arr({}), true},
        {arr({Value(), Value(Null{})}), true},
        {arr({Value(), Value(0)}), false},
        {arr({arr({})}), false},
        {obj({}), false},
        {Value(""), false},
        {Value(false), false},
    };
    for (const auto& [v, empty] : cases) EXPECT_EQ(v.is_empty_result(), empty) << v.to_string();
}

TEST(ExpectApi, OnlyApiConfigurations) {
    ConfigInner api{ApiConfig{}};
    Result<const ApiConfig*> a = api.expect_api();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(*a, &std::get<ApiConfig>(api.v));

    ConfigInner graphql{GraphQLConfig{TablesConfig{TablesConfig::Auto{}},
                                      FunctionsConfig{FunctionsConfig::None{}}}};
    Result<const ApiConfig*> g = graphql.expect_api();
    ASSERT_FALSE(g.has_value());
    EXPECT_EQ(g.error().kind(), ErrorKind::Unreachable);
    const std::string m = g.error().message();
    EXPECT_EQ(m.rfind("The database encountered unreachable logic: ", 0), 0u) << m;
    const std::string tail =
        ": found  GRAPHQL TABLES AUTO FUNCTIONS NONE when a api config was expected";
    ASSERT_GE(m.size(), tail.size());
    EXPECT_EQ(m.substr(m.size() - tail.size()), tail) << m;
}

}  // namespace value_result_test
}  // namespace engine::sql
