// Graph steps with their selection inside the parentheses: the clause rules (the round trips
// are among the value round trips).

#include "parser_test_util.hpp"

namespace {

using namespace parser_test;

TEST(GraphStep, ClauseRules) {
    // ORDER is only read after a projection; a missing FROM names FROM.
    EXPECT_FALSE(parse_value("a->(knows ORDER BY a)").has_value());
    const std::string no_from = rendered_error("a->(SELECT a knows)");
    EXPECT_NE(no_from.find("FROM"), std::string::npos) << no_from;
    // The ORDER item must be a field of the projection.
    EXPECT_FALSE(parse_value("a->(SELECT a FROM knows ORDER BY b)").has_value());
}

TEST(GraphStep, EdgesFoldOnlyForAPlainStep) {
    auto plain = parse_value("person:marta->knows");
    ASSERT_TRUE(plain.has_value());
    EXPECT_TRUE(plain->is<sql::Box<sql::Edges>>());
    auto limited = parse_value("person:marta->(knows LIMIT 1)");
    ASSERT_TRUE(limited.has_value());
    EXPECT_FALSE(limited->is<sql::Box<sql::Edges>>());
}

}  // namespace
