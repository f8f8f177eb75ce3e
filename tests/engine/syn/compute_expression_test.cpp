/*
 * Query text goes through the value parser and straight on to the evaluator, and the outcome comes
 * back as one string, so a table row can expect a result or an error alike. All rows share one
 * context holding a single variable, and the parser hooks are registered before any row runs.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/sql/eval/compute.hpp"
#include "engine/syn/parser/entry.hpp"
#include "engine/syn/parser/register_hooks.hpp"

namespace engine::syn {
namespace {

// Parses, evaluates with no document and no layers above, and renders the outcome.
std::string evaluate(const char* text, sql::Context& ctx) {
    Result<sql::Value> parsed = value(text);
    // The separate prefix keeps a row that expects "error: ..." from passing on text that never
    // reached evaluation.
    if (!parsed) return "parse: " + parsed.error().message();
    sql::Options opt;
    Result<sql::Value> r = parsed->compute(ctx, opt, nullptr);
    return r ? r->to_string() : "error: " + r.error().message();
}

TEST(ComputeExpression, ParsedExpressionsEvaluate) {
    // Needed by the `<record> 'user:1'` row, where a cast has to read a record id out of a string.
    register_hooks();
    sql::Context ctx;
    // The rows with `$n` depend on this 4, e.g. `-$n` gives -4. `missing` stays unset so that its
    // row ends in an error.
    ctx.add_value("n", sql::Value(int64_t{4}));
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"1 + 2 * 3", "7"},
        {"[1, 2 * 3, 'a' + 'b']", "[1, 6, 'ab']"},
        {"{ a: 1 + 1, b: [$n] }", "{ a: 2, b: [4] }"},
        {"<int> '42'", "42"},
        {"<record> 'user:1'", "user:1"},
        {"<int> 'x'", "error: Expected a int but cannot convert 'x' into a int"},
        {"NONE ?? 5", "5"},
        {"0 || 'left falsy'", "'left falsy'"},
        {"1 && 2", "2"},
        {"!''", "true"},
        {"-$n", "-4"},
        {"$n > 3 AND $n < 5", "true"},
        {"[1, 2, 3][1]", "2"},
        {"{ a: { b: $n } }.a.b", "4"},
        {"time::EPOCH", "d'1970-01-01T00:00:00Z'"},
        {"$missing", "error: Specify a namespace to use"},
        {"count()",
         "error: Unimplemented functionality: A function call cannot be evaluated without "
         "the engine's statement layer"},
    };
    for (const Case& c : cases) EXPECT_EQ(evaluate(c.text, ctx), c.expected) << c.text;
}

}  // namespace
}  // namespace engine::syn
