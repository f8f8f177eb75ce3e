// The JSON-like value entry: literal data only, with the query language's lenient forms, and
// strings that stay strings.

#include "parser_test_util.hpp"

namespace {

using namespace parser_test;

struct JsonCase {
    const char* text;
    const char* value;  // the expected value in query text
};

// Each form is its own test case, so one failing form does not hide the others.
class JsonReads : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonReads, GivesTheValue) {
    auto v = json(GetParam().text);
    ASSERT_TRUE(v.has_value()) << GetParam().text << "\n" << v.error().message();
    // Comparing the rendering checks the type along with the value: 2.5 comes back as `2.5f`, and
    // a quoted "person:one" keeps its quotes while the bare form has none.
    EXPECT_EQ(sql::to_text(*v), GetParam().value) << GetParam().text;
}

// A repeated key keeps its last value and keys render in sorted order: b, a, c, a with 1, 2, 3, 4
// gives `{ a: 4, b: 1, c: 3 }`. Trailing commas, bare keys and a comment after the value are
// accepted.
INSTANTIATE_TEST_SUITE_P(
    Forms, JsonReads,
    ::testing::Values(
        JsonCase{"{\"a\": [1, 2.5, \"x\", null, true]}", "{ a: [1, 2.5f, 'x', NULL, true] }"},
        JsonCase{"{'a': 'b'}", "{ a: 'b' }"}, JsonCase{"{a: 1}", "{ a: 1 }"},
        JsonCase{"{\"a\": 1,}", "{ a: 1 }"}, JsonCase{"[1, 2,]", "[1, 2]"}, JsonCase{"[]", "[]"},
        JsonCase{"{}", "{  }"}, JsonCase{"TRUE", "true"}, JsonCase{"True", "true"},
        JsonCase{"NULL", "NULL"}, JsonCase{"null", "NULL"}, JsonCase{"1h", "1h"},
        JsonCase{"1dec", "1dec"}, JsonCase{"1f", "1f"}, JsonCase{"-5", "-5"}, JsonCase{"007", "7"},
        JsonCase{"person:one", "person:one"}, JsonCase{"\"person:one\"", "'person:one'"},
        JsonCase{"\"d'2024-01-01'\"", "\"d'2024-01-01'\""},
        JsonCase{"{\"a\": 1, \"a\": 2}", "{ a: 2 }"},
        JsonCase{"{\"b\": 1, \"a\": 2, \"c\": 3, \"a\": 4}", "{ a: 4, b: 1, c: 3 }"},
        JsonCase{"  [1, 2] /* done */ ", "[1, 2]"},
        JsonCase{"{\"n\": {\"m\": [{\"k\": -1.5e3}]}}", "{ n: { m: [{ k: -1500f }] } }"}));

struct JsonFailure {
    const char* text;
    const char* message;  // the first line of the rendered error
};

class JsonRefuses : public ::testing::TestWithParam<JsonFailure> {};

TEST_P(JsonRefuses, WithTheReadersError) {
    auto v = json(GetParam().text);
    ASSERT_FALSE(v.has_value()) << GetParam().text;
    EXPECT_TRUE(v.error().is(engine::ErrorKind::InvalidQuery));
    const std::string m = v.error().message();
    // Further lines of the message are left out of the comparison. Without a line break find
    // returns npos, and substr then takes the whole message.
    EXPECT_EQ(m.substr(0, m.find('\n')), std::string("Parse error: ") + GetParam().message)
        << GetParam().text;
}

// `$x` and `(1)` fail on their first token because they are expressions, not data. `1 + 1` and
// `[1, 2] x` read a complete value first and fail on what follows it.
INSTANTIATE_TEST_SUITE_P(
    Errors, JsonRefuses,
    ::testing::Values(JsonFailure{"{\"a\" 1}", "Unexpected token `a number`, expected :"},
                      JsonFailure{"[1 2]", "Unexpected token `a number` expected delimiter `]`"},
                      JsonFailure{"[1, 2", "Unexpected token `Eof` expected delimiter `]`"},
                      JsonFailure{"[,1]", "Unexpected token `,`, expected an identifier"},
                      JsonFailure{"$x", "Unexpected token `a parameter`, expected an identifier"},
                      JsonFailure{"(1)", "Unexpected token `(`, expected an identifier"},
                      JsonFailure{"[1, 2] x",
                                  "Unexpected token `an identifier`, expected no more tokens"},
                      JsonFailure{"1 + 1", "Unexpected token `+`, expected no more tokens"}));

TEST(Json, DeepNestingIsBoundedByTheStackNotByADepthSetting) {
    // Deeper than the object depth setting allows for query text.
    std::string deep(500, '[');
    // Matching closers make the text well formed, so its depth is the only thing that can be
    // refused.
    deep += std::string(500, ']');
    EXPECT_TRUE(json(deep).has_value());
    // The same text fails in the query value entry, which shows that the two entries differ in
    // their limit on depth.
    EXPECT_FALSE(value(deep).has_value());
    // Far deeper than any stack: refused with an error, never a crash.
    std::string abyss(4'000'000, '[');
    EXPECT_FALSE(json(abyss).has_value());
}

}  // namespace
