// Graph steps with their selection inside the parentheses: each reads, renders in a form that
// reads back as the same step, and the clause rules hold.

#include "parser_test_util.hpp"

namespace {

using namespace parser_test;

struct GraphCase {
    const char* text;
    const char* rendered;
};

class GraphStep : public ::testing::TestWithParam<GraphCase> {};

TEST_P(GraphStep, ReadsAndRendersBack) {
    const GraphCase& c = GetParam();
    auto v = parse_value(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << "\n" << v.error().render_on(c.text).render();
    const std::string text = sql::to_text(*v);
    EXPECT_EQ(text, c.rendered) << c.text;
    auto again = parse_value(text);
    ASSERT_TRUE(again.has_value()) << text << "\n" << again.error().render_on(text).render();
    EXPECT_TRUE(*again == *v) << c.text << " => " << text;
}

INSTANTIATE_TEST_SUITE_P(
    Steps, GraphStep,
    ::testing::Values(
        GraphCase{"a->knows", "a->knows"}, GraphCase{"a<-knows", "a<-knows"},
        GraphCase{"a<->knows", "a<->knows"}, GraphCase{"a->?", "a->?"}, GraphCase{"a->(?)", "a->?"},
        GraphCase{"a->(knows, follows WHERE w > 1 AS f)", "a->(knows, follows WHERE w > 1 AS f)"},
        GraphCase{"a->(SELECT a FROM knows ORDER BY a LIMIT 2 START 1)",
                  "a->(SELECT a FROM knows ORDER BY a LIMIT 2 START 1)"},
        GraphCase{"a->(SELECT a FROM knows ORDER BY a START 1 LIMIT 2)",
                  "a->(SELECT a FROM knows ORDER BY a LIMIT 2 START 1)"},
        GraphCase{"a->(knows LIMIT 5)", "a->(knows LIMIT 5)"},
        GraphCase{"a->(knows START 2)", "a->(knows START 2)"},
        GraphCase{"a->(SELECT name, count() AS n FROM knows WHERE active SPLIT name GROUP BY name "
                  "ORDER BY n DESC LIMIT 5 AS k)",
                  "a->(SELECT name, count() AS n FROM knows WHERE active SPLIT ON name GROUP BY "
                  "name ORDER BY n DESC LIMIT 5 AS k)"},
        GraphCase{"a->(SELECT * FROM ?)", "a->(SELECT * FROM ?)"},
        GraphCase{"person:marta->(knows WHERE x)", "person:marta->(knows WHERE x)"},
        GraphCase{"person:marta->knows->person", "person:marta->knows->person"}));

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
