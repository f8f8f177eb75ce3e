/*
 * Checks the text of type kinds, from plain names like int to nested containers and literal kinds,
 * in one-line and pretty form. Helper functions build the recursive kinds, and one table feeds a
 * loop that renders each kind in both modes. A separate test places a literal kind inside a cast
 * within an array, to check that indentation continues from the surrounding depth.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/sql/render_test_util.hpp"

namespace engine::sql {
namespace render_kind_test {

using namespace rt;

Kind k_int() {
    return kind<Kind::Int>();
}
Kind k_str() {
    return kind<Kind::String>();
}
// An option holds another kind, so the inner one is boxed; the array and set helpers do the same.
Kind k_option(Kind k) {
    return Kind{Kind::Option{Box<Kind>(std::move(k))}};
}
// Leaving out max means no limit, and then no number is written: array<int> against
// array<array<int>, 3>.
Kind k_array(Kind k, std::optional<uint64_t> max = {}) {
    return Kind{Kind::Array{Box<Kind>(std::move(k)), max}};
}
Kind k_set(Kind k, std::optional<uint64_t> max = {}) {
    return Kind{Kind::Set{Box<Kind>(std::move(k)), max}};
}
// Accepts any alternative of the literal variant, so strings, numbers, arrays and objects can all
// be passed directly.
Kind k_lit(Literal::Variant l) {
    return Kind{Literal{std::move(l)}};
}

struct Case {
    const char* name;
    Kind kind;
    std::string compact;
    std::string pretty;  // of the kind inside a cast; empty: the same as compact
};

// Rows with an empty pretty state that the kind stays on one line in both modes. Literal arrays
// and objects are the ones that break over lines.
TEST(RenderKind, EveryKind) {
    // An element kind of any is dropped when there is no maximum, giving array, but has to be
    // written when there is one, giving array<any, 5>. A duration of 90 seconds reads 1m30s. The
    // variants of a discriminated object are joined by a bar, and each starts with the
    // discriminating key. An empty literal object has two spaces between its braces on one line
    // and none in the pretty form.
    std::vector<Case> cases = {
        {"any", kind<Kind::Any>(), "any", ""},
        {"null", kind<Kind::Null>(), "null", ""},
        {"bool", kind<Kind::Bool>(), "bool", ""},
        {"bytes", kind<Kind::Bytes>(), "bytes", ""},
        {"datetime", kind<Kind::Datetime>(), "datetime", ""},
        {"decimal", kind<Kind::Decimal>(), "decimal", ""},
        {"duration", kind<Kind::Duration>(), "duration", ""},
        {"float", kind<Kind::Float>(), "float", ""},
        {"int", k_int(), "int", ""},
        {"number", kind<Kind::Number>(), "number", ""},
        {"object", kind<Kind::Object>(), "object", ""},
        {"point", kind<Kind::Point>(), "point", ""},
        {"string", k_str(), "string", ""},
        {"uuid", kind<Kind::Uuid>(), "uuid", ""},
        {"regex", kind<Kind::Regex>(), "regex", ""},
        {"range", kind<Kind::Range>(), "range", ""},
        {"record", k_record({}), "record", ""},
        {"record tables", k_record({"a", "b"}), "record<a | b>", ""},
        {"record reserved table", k_record({"table"}), "record<`table`>", ""},
        {"geometry", Kind{Kind::Geometry{}}, "geometry", ""},
        {"geometry kinds as stored", Kind{Kind::Geometry{{"point", "polygon"}}},
         "geometry<point | polygon>", ""},
        {"option of either", k_option(k_either({k_int(), k_str()})), "option<int | string>", ""},
        {"either", k_either({k_int(), kind<Kind::Null>(), k_record({"t"})}),
         "int | null | record<t>", ""},
        {"array any", k_array(kind<Kind::Any>()), "array", ""},
        {"array any with max", k_array(kind<Kind::Any>(), 5), "array<any, 5>", ""},
        {"array of int", k_array(k_int()), "array<int>", ""},
        {"nested array with max", k_array(k_array(k_int()), 3), "array<array<int>, 3>", ""},
        {"set any", k_set(kind<Kind::Any>()), "set", ""},
        {"set with max", k_set(k_str(), 2), "set<string, 2>", ""},
        {"function ignores its signature",
         Kind{Kind::Function{std::vector<Kind>{k_int()}, Box<Kind>(k_str())}}, "function", ""},
        {"references", Kind{Kind::References{}}, "references", ""},
        {"references table", Kind{Kind::References{Table{"select"}, std::nullopt}},
         "references<`select`>", ""},
        {"references table and path", Kind{Kind::References{Table{"t"}, path("a", "b")}},
         "references<t, a.b>", ""},
        {"literal string", k_lit(Literal::String{"it's"}), "\"it's\"", ""},
        {"literal number", k_lit(Literal::Number{Number(1.5)}), "1.5f", ""},
        {"literal duration", k_lit(Literal::Duration{Duration::from_secs(90)}), "1m30s", ""},
        {"literal bool", k_lit(Literal::Bool{true}), "true", ""},
        {"literal array", k_lit(Literal::Array{{k_int(), k_str()}}), "[int, string]",
         "[\n\tint,\n\tstring\n]"},
        {"literal empty array", k_lit(Literal::Array{}), "[]", "[]"},
        {"literal object", k_lit(Literal::Object{{{"a", k_int()}, {"b c", k_str()}}}),
         "{ a: int, \"b c\": string }", "{\n\ta: int,\n\t\"b c\": string\n}"},
        {"literal empty object", k_lit(Literal::Object{}), "{  }", "{}"},
        {"discriminated object",
         k_lit(Literal::DiscriminatedObject{
             "kind",
             {{{"kind", k_lit(Literal::String{"a"})}},
              {{"kind", k_lit(Literal::String{"b"})}, {"x", k_int()}}}}),
         "{ kind: 'a' } | { kind: 'b', x: int }",
         "{\n\tkind: 'a'\n} | {\n\tkind: 'b',\n\tx: int\n}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compact(c.kind), c.compact) << c.name;
        // Most rows fall back to the compact text here, so a line break wrongly added to a simple
        // kind fails its row.
        EXPECT_EQ(pretty(c.kind), c.pretty.empty() ? c.compact : c.pretty) << c.name;
    }
}

// Guards against a nested literal restarting its indentation at zero when it is rendered inside
// another value.
TEST(RenderKind, PrettyLiteralInsideAValueKeepsTheOuterDepth) {
    // The array adds one level and the object kind a second. The key a therefore sits two tabs
    // deep, and the closing brace returns to one tab, in line with the start of the cast.
    Value v = rt::arr({cast(k_lit(Literal::Object{{{"a", k_int()}}}), Value(1))});
    EXPECT_EQ(v.to_string(), "[<{ a: int }> 1]");
    EXPECT_EQ(v.to_pretty_string(), "[\n\t<{\n\t\ta: int\n\t}> 1\n]");
}

}  // namespace render_kind_test
}  // namespace engine::sql
