// Deep nesting fails with the depth error instead of exhausting the stack, and every
// counter is back at its entry value afterwards.

#include <pthread.h>

#include "parser_test_util.hpp"

namespace {

using namespace parser_test;

std::string nested(const std::string& open, const std::string& inner, const std::string& close,
                   size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += open;
    out += inner;
    for (size_t i = 0; i < n; ++i) out += close;
    return out;
}

TEST(ParserDepth, ObjectsAndArraysSpendTheObjectDepth) {
    EXPECT_TRUE(parse_value(nested("{a:", "1", "}", 100)).has_value());
    EXPECT_EQ(shape_of(parse_value(nested("{a:", "{}", "}", 100))),
              "Exceeded query recursion depth limit");
    EXPECT_TRUE(parse_value(nested("[", "1", "]", 100)).has_value());
    EXPECT_EQ(shape_of(parse_value(nested("[", "1", "]", 101))),
              "Exceeded query recursion depth limit");
}

TEST(ParserDepth, ParenthesesSpendTheQueryDepth) {
    EXPECT_TRUE(parse_value(nested("(", "1", ")", 20)).has_value());
    EXPECT_EQ(shape_of(parse_value(nested("(", "1", ")", 21))),
              "Exceeded query recursion depth limit");
}

TEST(ParserDepth, CountersAreRestoredAfterFailure) {
    Parser p("[[1, )]]", loose());
    EXPECT_FALSE(p.parse_expression(BindingStrength::Lowest).has_value());
    EXPECT_EQ(p.remaining_object_depth(), 100u);
    Parser q("((1 2))", loose());
    EXPECT_FALSE(q.parse_expression(BindingStrength::Lowest).has_value());
    EXPECT_EQ(q.remaining_query_depth(), 20u);
}

// Nesting that no depth setting counts is bounded by the nesting guard.
TEST(ParserDepth, UncountedNestingFailsCleanly) {
    const size_t n = 200000;
    for (const std::string& text :
         {std::string(n, '!') + "x", nested("- ", "x", "", n), nested("<int>", "x", "", n),
          nested("count(", "1", ")", n), nested("a[", "1", "]", n), nested("..=", "1", "", n),
          "<" + nested("array<", "int", ">", n) + "> x", nested("a.{b:", "1", "}", n),
          nested("|$a| ", "1", "", n), nested("fn::f(", "1", ")", n),
          nested("person:[", "1", "]", n), nested("{a:", "1", "}", n), nested("[", "1", "]", n),
          nested("(", "1", ")", n), nested("a + (", "1", ")", n), nested("{", "1", "}", n)}) {
        auto r = parse_value(text);
        ASSERT_FALSE(r.has_value()) << text.substr(0, 20);
        EXPECT_EQ(r.error().message(), "Exceeded query recursion depth limit")
            << text.substr(0, 20);
    }
}

// A thread with a small stack reaches its stack floor before the nesting guard: the parse
// still fails cleanly.
TEST(ParserDepth, SmallStacksFailCleanly) {
    struct Job {
        std::string text;
        std::string message;
    } job{nested("count(", "1", ")", 100000), {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    const auto run = [](void* arg) -> void* {
        auto* j = static_cast<Job*>(arg);
        auto r = parse_value(j->text);
        j->message = r ? "parsed" : std::string(r.error().message());
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(job.message, "Exceeded query recursion depth limit");
}

}  // namespace

namespace {

using namespace parser_test;

std::string chain(const std::string& first, const std::string& link, size_t n) {
    std::string out = first;
    for (size_t i = 0; i < n; ++i) out += link;
    return out;
}

// Operator and call chains are read by loops, not by nesting, so no depth setting bounds them:
// their trees are as deep as the chain is long, and copying, comparing, hashing, rendering and
// destroying them must work at that depth, here on a thread with a plain stack.
TEST(ParserDepth, LongChainsParseRenderReadBackAndGo) {
    const size_t n = 100000;
    for (const std::string& text :
         {chain("1", "+1", n), chain("$f", "()", n), chain("1", " OR 1", n), chain("a", ".b", n)}) {
        auto q = engine::syn::parse("RETURN " + text);
        ASSERT_TRUE(q.has_value()) << text.substr(0, 20) << ": " << q.error().message();
        const engine::sql::Query copy = *q;
        EXPECT_TRUE(copy == *q);
        const std::string rendered = engine::sql::to_text(*q);
        EXPECT_GT(rendered.size(), text.size());
        auto again = engine::syn::parse(rendered);
        ASSERT_TRUE(again.has_value()) << again.error().message();
        EXPECT_TRUE(*again == *q);
        EXPECT_EQ(engine::sql::to_text(*again), rendered);
    }
}

}  // namespace
