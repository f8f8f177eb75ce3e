// Operator expressions: binding strengths, prefix folding, casts, ranges and the
// nearest-neighbour operator, shown by their grouping.

#include "parser_test_util.hpp"

namespace {

using namespace parser_test;

// An expression and its structure written out. Square brackets enclose a binary operation, round
// ones a prefix operation or the operand of a cast, and braces a range. Literals and plain paths
// stand bare.
struct Grouping {
    const char* text;
    // Operators appear in one canonical spelling, so `||` is expected as `OR`, `IS NOT` as `!=`
    // and `×` as `*`.
    const char* grouped;
};

class ExpressionGrouping : public ::testing::TestWithParam<Grouping> {};

TEST_P(ExpressionGrouping, GroupsAsTheStrengthsSay) {
    const Grouping& c = GetParam();
    auto v = parse_value(c.text);
    // The streamed part is evaluated only when the assertion fails, so error() is not called on a
    // successful parse. It renders the parser's report against the same text it was given.
    ASSERT_TRUE(v.has_value()) << c.text << "\n" << v.error().render_on(c.text).render();
    // The assertion above has ended the test if there is no value, which makes this dereference
    // valid.
    EXPECT_EQ(grouping(*v), c.grouped) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Strengths, ExpressionGrouping,
    ::testing::Values(
        Grouping{"1 - 2 * 3", "[1 - [2 * 3]]"}, Grouping{"1 - 2 - 3", "[[1 - 2] - 3]"},
        Grouping{"2 ** 3 ** 2", "[[2 ** 3] ** 2]"}, Grouping{"a OR b AND c", "[a OR [b AND c]]"},
        Grouping{"a || b && c", "[a OR [b AND c]]"}, Grouping{"a ?? b + c", "[[a ?? b] + c]"},
        Grouping{"a + b ?? c", "[a + [b ?? c]]"}, Grouping{"a == b == c", "[[a == b] == c]"},
        Grouping{"a < b < c", "[[a < b] < c]"},
        Grouping{"a CONTAINSANY b CONTAINSANY c", "[[a CONTAINSANY b] CONTAINSANY c]"},
        Grouping{"a IS NOT b", "[a != b]"}, Grouping{"a IS b", "[a = b]"},
        Grouping{"a NOT IN b", "[a NOTINSIDE b]"}, Grouping{"a ∈ b", "[a INSIDE b]"},
        Grouping{"a × b ÷ c % d", "[[[a * b] / c] % d]"}, Grouping{"a @@ b", "[a @@ b]"},
        Grouping{"a @1@ b", "[a @1@ b]"}, Grouping{"v <|3|> x", "[v <|3|> x]"},
        Grouping{"v <|3,COSINE|> x", "[v <|3,COSINE|> x]"},
        Grouping{"v <|3,40|> x", "[v <|3,40|> x]"},
        Grouping{"v <|3,MINKOWSKI 2|> x", "[v <|3,MINKOWSKI 2|> x]"}, Grouping{"a > b", "[a > b]"},
        Grouping{"a < -b", "[a < (-b)]"}, Grouping{"a<-b", "a<-b"}));

INSTANTIATE_TEST_SUITE_P(Prefixes, ExpressionGrouping,
                         ::testing::Values(Grouping{"-5", "-5"}, Grouping{"- 5", "-5"},
                                           Grouping{"- -5", "(--5)"}, Grouping{"+ -5", "-5"},
                                           Grouping{"- 0", "(-0)"}, Grouping{"!5", "(!5)"},
                                           Grouping{"-x", "(-x)"}, Grouping{"+x", "(+x)"},
                                           Grouping{"-a ?? b", "[(-a) ?? b]"},
                                           Grouping{"!a..b", "{(!a)..b}"},
                                           Grouping{"<int> a + b", "[<int>(a) + b]"},
                                           Grouping{"<int> a ?? b", "<int>([a ?? b])"},
                                           Grouping{"<int> 1..3", "<int>({1..3})"}));

// `1>..5` is a range that leaves out its start. With blanks, `1 > ..5` compares 1 with a range
// that has no start, so the whitespace changes the meaning. Either end may be absent, or both.
// `1..2..` takes the finished range as the start of another one with an open end, while `1..2..3`
// is refused in the table below. Ranges bind tighter than `+`, so `1..5 + 1` adds to the range
// instead of ending it at 6.
INSTANTIATE_TEST_SUITE_P(Ranges, ExpressionGrouping,
                         ::testing::Values(Grouping{"1..5", "{1..5}"}, Grouping{"1..=5", "{1..=5}"},
                                           Grouping{"1>..5", "{1>..5}"},
                                           Grouping{"1 > ..5", "[1 > {..5}]"},
                                           Grouping{"..5", "{..5}"}, Grouping{"..=5", "{..=5}"},
                                           Grouping{"..", "{..}"}, Grouping{"1..2..", "{{1..2}..}"},
                                           Grouping{"1..5 + 1", "[{1..5} + 1]"}));

TEST(ParserExpression, RangeEndAfterWhitespaceIsLeftToTheCaller) {
    // This calls the parser directly because the check needs the token left over after the
    // expression.
    Parser p("1.. 5", loose());
    auto v = p.parse_expression(BindingStrength::Lowest);
    ASSERT_TRUE(v.has_value());
    // The blank ends the range, so it has no upper bound and the 5 must remain unread for whoever
    // called.
    EXPECT_EQ(grouping(*v), "{1..}");
    EXPECT_TRUE(p.next().is(TokenTag::Digits));
    Parser q("..[1]", loose());
    ASSERT_TRUE(q.parse_expression(BindingStrength::Lowest).has_value());
    // The bracket touches the dots and is still not taken as the end of the range: `..` is
    // complete by itself, and the bracket is the next token.
    EXPECT_TRUE(q.next().is(TokenKind::open(Delim::Bracket)));
}

TEST(ParserExpression, CallsNeedTouchingParentheses) {
    Parser p("$p (1)", loose());
    auto v = p.parse_expression(BindingStrength::Lowest);
    ASSERT_TRUE(v.has_value());
    // The blank before the parenthesis keeps it from being an argument list. The result is the
    // bare parameter, and the parenthesis stays in the input.
    EXPECT_TRUE(v->is<sql::Param>());
    EXPECT_TRUE(p.next().is(TokenKind::open(Delim::Paren)));
}

// A refused text with its full rendered report: message, position, source line, carets and the
// note beside them, if there is one. Errors about an unclosed delimiter add a second snippet for
// the opening one.
struct Failure {
    const char* text;
    const char* rendered;
};

class ExpressionFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(ExpressionFailure, RendersTheError) {
    // Both sides are complete reports, so a case fails when the parser notices the error at
    // another token, even if the wording stays the same.
    EXPECT_EQ(rendered_error(GetParam().text), GetParam().rendered) << GetParam().text;
}

// For chained operators the report marks the second one: in `a = b = c` it is at offset 6, hence
// [1:7]. The reference between `@` signs has to fit in eight bits, so 300 is refused. `1..= 5` is
// an error although `1.. 5` is not, because an inclusive range needs its end and the end must
// touch the operator. `1x` is reported as one token of two bytes. 9223372036854775808 is 2^63, one
// above the largest signed 64-bit integer; it is refused, not turned into a float.
INSTANTIATE_TEST_SUITE_P(
    Operators, ExpressionFailure,
    ::testing::Values(
        Failure{"a = b = c",
                "Chaining relational operators have no defined associativity.\n --> [1:7]\n  |\n1 "
                "| a = b = "
                "c\n  |       ^^^ Use parens, '()', to specify which operator must be evaluated "
                "first\n"},
        Failure{
            "a CONTAINSALL b CONTAINSALL c",
            "Chaining relational operators have no defined associativity.\n --> [1:17]\n  |\n1 | a "
            "CONTAINSALL b CONTAINSALL c\n  |                 ^^^^^^^^^^^^^ Use parens, '()', to "
            "specify which operator must be evaluated first\n"},
        Failure{"a NOT b",
                "Unexpected token `an identifier`, expected IN\n --> [1:7]\n  |\n1 | a NOT b\n  |  "
                "     ^ \n"},
        Failure{"a @1 b",
                "Unexpected token `an identifier`, expected @\n --> [1:6]\n  |\n1 | a @1 b\n  |   "
                "   ^ \n"},
        Failure{"a @300@ b",
                "Invalid integer: number too large to fit in target type\n --> [1:4]\n  |\n1 | "
                "a @300@ b\n  |    ^^^ \n"},
        Failure{
            "v <|3,'a'|> x",
            "Unexpected token a strand expected a distance of an integer\n --> [1:7]\n  |\n1 | v "
            "<|3,'a'|> x\n  |       ^ The NN operator accepts either a distance or an EF value "
            "(integer)\n"},
        Failure{
            "x += 1",
            "Unexpected token `+=`, expected an operator\n --> [1:3]\n  |\n1 | x += 1\n  |   ^^ "
            "assignment operators are only allowed in SET and DUPLICATE KEY UPDATE clauses\n"},
        Failure{"1..2..3",
                "Chaining range operators has no specified associativity\n --> [1:7]\n  |\n1 | "
                "1..2..3\n  |       ^ use parens, '()', to specify which operator must be "
                "evaluated first\n"},
        Failure{"1..= 5",
                "Unexpected whitespace, expected inclusive range to be immediately followed by a "
                "expression\n --> [1:5]\n  |\n1 | 1..= 5\n  |     ^ Whitespace between a range and "
                "it's "
                "operands is dissallowed\n"},
        Failure{"(1 2)",
                "Unexpected token `a number` expected delimiter `)`\n --> [1:4]\n  |\n1 | (1 2)\n  "
                "|    ^ "
                "\n --> [1:1]\n  |\n1 | (1 2)\n  | ^ expected this delimiter to close\n"},
        Failure{")",
                "Unexpected token `)`, expected an expression\n --> [1:1]\n  |\n1 | )\n  | ^ \n"},
        Failure{"",
                "Unexpected end of file, expected an expression\n --> [1:1]\n  |\n1 | \n  | ^ \n"},
        Failure{"< - edge",
                "Unexpected token `<`, expected expected either a `<-` or a future\n --> [1:1]\n  "
                "|\n1 | "
                "< - edge\n  | ^ \n"},
        Failure{"<future> 1",
                "Unexpected token `a number`, expected {\n --> [1:10]\n  |\n1 | <future> "
                "1\n  |          ^ \n"},
        Failure{"<int x",
                "Unexpected token `an identifier` expected delimiter `>`\n --> [1:6]\n  |\n1 | "
                "<int x\n  |  "
                "    ^ \n --> [1:1]\n  |\n1 | <int x\n  | ^ expected this delimiter to close\n"},
        Failure{"1x",
                "Invalid token, found unexpected character `x` after number token\n --> [1:1]\n  "
                "|\n1 | 1x\n  | ^^ \n"},
        Failure{
            "9223372036854775808",
            "Failed to parse number: number too large to fit in target type\n --> [1:1]\n  |\n1 | "
            "9223372036854775808\n  | ^^^^^^^^^^^^^^^^^^^ \n"}));

// `NaN` does not start a coordinate pair, so `(NaN, 2)` fails at the comma as an ordinary
// parenthesised expression, while `1.5dec` is itself refused once the comma shows a pair. After
// `collect` only `inclusive` may follow, so a second option fails. A model version part is limited
// to 32 bits, and 4294967296 is one too many. `time::nw` is close enough to a known path to get a
// suggestion; `foo::bar::baz::qux` gets none. In the last case the open quote swallows the closing
// brace, so the report spans from the opening brace to the end of the text.
INSTANTIATE_TEST_SUITE_P(
    Operands, ExpressionFailure,
    ::testing::Values(
        Failure{
            "(let x)",
            "Unexpected token `an identifier` expected `)`\n --> [1:6]\n  |\n1 | (let x)\n  |      "
            "^ \n "
            "--> [1:2]\n  |\n1 | (let x)\n  |  ^^^ This is a reserved keyword here and can't be an "
            "identifier\n"},
        Failure{"(NaN, 2)",
                "Unexpected token `,` expected delimiter `)`\n --> [1:5]\n  |\n1 | (NaN, 2)\n  |   "
                "  ^ \n --> "
                "[1:1]\n  |\n1 | (NaN, 2)\n  | ^ expected this delimiter to close\n"},
        Failure{"(1.5dec, 2)",
                "Unexpected token, expected a non-decimal, non-NaN, number\n --> [1:2]\n  |\n1 | "
                "(1.5dec, "
                "2)\n  |  ^^^^^^ Coordinate numbers can't be NaN or a decimal\n"},
        Failure{"{ a: 1 b: 2 }",
                "Unexpected token `an identifier` expected delimiter `}`\n --> [1:8]\n  |\n1 | { "
                "a: 1 b: 2 "
                "}\n  |        ^ \n --> [1:1]\n  |\n1 | { a: 1 b: 2 }\n  | ^ expected this "
                "delimiter to "
                "close\n"},
        Failure{"{ a: 1,, }",
                "Unexpected token `,`, expected an object key\n --> [1:8]\n  |\n1 | { a: 1,, "
                "}\n  |        ^ \n"},
        Failure{"{ $a: 1 }",
                "Unexpected token `a parameter`, expected an object key\n --> [1:3]\n  |\n1 | "
                "{ $a: 1 }\n  |   ^^ \n"},
        Failure{
            "{ type: \"Point\", coordinates: [1, 2] x }",
            "Unexpected token, expected delimiter `}`\n --> [1:38]\n  |\n1 | { type: \"Point\", "
            "coordinates: [1, 2] x }\n  |                                      ^ \n --> [1:1]\n  "
            "|\n1 "
            "| { type: \"Point\", coordinates: [1, 2] x }\n  | ^ expected this delimiter to "
            "close\n"},
        // A string literal is the whole value of "type": no operator or path may follow it.
        Failure{
            "{ type: \"Poi\" + \"nt\", coordinates: [1, 2] }",
            "Unexpected token `+` expected delimiter `}`\n --> [1:15]\n  |\n1 | { type: \"Poi\" + "
            "\"nt\", coordinates: [1, 2] }\n  |               ^ \n --> [1:1]\n  |\n1 | { type: "
            "\"Poi\" + \"nt\", coordinates: [1, 2] }\n  | ^ expected this delimiter to close\n"},
        Failure{"{ coordinates: [1, 2], type: \"Poi\" + \"nt\" }",
                "Unexpected token `+` expected delimiter `}`\n --> [1:36]\n  |\n1 | { coordinates: "
                "[1, 2], type: \"Poi\" + \"nt\" }\n  |                                    ^ \n --> "
                "[1:1]\n  |\n1 | { coordinates: [1, 2], type: \"Poi\" + \"nt\" }\n  | ^ expected "
                "this delimiter to close\n"},
        Failure{"{ coordinates: [1, 2], type: 'Point'.len() }",
                "Unexpected token `.` expected delimiter `}`\n --> [1:37]\n  |\n1 | { coordinates: "
                "[1, 2], type: 'Point'.len() }\n  |                                     ^ \n --> "
                "[1:1]\n  |\n1 | { coordinates: [1, 2], type: 'Point'.len() }\n  | ^ expected this "
                "delimiter to close\n"},
        Failure{"{ type: 'a'[0] }",
                "Unexpected token `[` expected delimiter `}`\n --> [1:12]\n  |\n1 | { type: 'a'[0] "
                "}\n  |            ^ \n --> [1:1]\n  |\n1 | { type: 'a'[0] }\n  | ^ expected this "
                "delimiter to close\n"},
        Failure{"a.b..c",
                "Unexpected token `..` expected and idiom\n --> [1:3]\n  |\n1 | a.b..c\n  |   ^ "
                "Did you maybe intent to use the flatten operator `...`\n"},
        Failure{"a.{*}",
                "Unexpected token `*` expected an integer or ..\n --> [1:4]\n  |\n1 | a.{*}\n  |  "
                "  ^ \n"},
        Failure{"a.{1..3+collect+path}",
                "Unexpected option `path` expected `inclusive`\n --> [1:17]\n  |\n1 | "
                "a.{1..3+collect+path}\n  |                 ^^^^ \n"},
        Failure{"a.{..+shortest=5}",
                "Unexpected token `a number`, expected a param or thing\n --> [1:16]\n  |\n1 | "
                "a.{..+shortest=5}\n  |                ^ \n"},
        Failure{"a.{a.b}",
                "Unexpected token `an identifier` expected a `*` or a destructuring\n --> [1:6]\n  "
                "|\n1 | "
                "a.{a.b}\n  |      ^ \n"},
        Failure{"<option<option<int>>> x",
                "Unexpected token `OPTION`, expected a kind name\n --> [1:9]\n  |\n1 | "
                "<option<option<int>>> x\n  |         ^^^^^^ \n"},
        Failure{"<references<person>> x",
                "Experimental capability `record_references` is not enabled\n --> [1:2]\n  |\n1 | "
                "<references<person>> x\n  |  ^^^^^^^^^^ Use of `REFERENCES` keyword is still "
                "experimental\n"},
        Failure{"fn greet()",
                "Unexpected token `an identifier`, expected ::\n --> [1:4]\n  |\n1 | fn "
                "greet()\n  |    ^^^^^ \n"},
        Failure{"ml::m<1 .2.3>(1)",
                "Unexpected whitespace, expected token . to continue\n --> [1:8]\n  "
                "|\n1 | ml::m<1 .2.3>(1)\n  |        ^ \n"},
        Failure{
            "ml::m<4294967296.0.0>()",
            "Failed to parse model version: number too large to fit in target type\n --> [1:7]\n  "
            "|\n1 | ml::m<4294967296.0.0>()\n  |       ^^^^^^^^^^ \n"},
        Failure{"time::nw()",
                "Invalid function/constant path, did you maybe mean `time::now`\n --> "
                "[1:1]\n  |\n1 | time::nw()\n  | ^^^^^^^^ \n"},
        Failure{"math :: PI",
                "Invalid function/constant path, did you maybe mean `math::PI`\n --> "
                "[1:1]\n  |\n1 | math :: PI\n  | ^^^^^^^^^^ \n"},
        Failure{"foo::bar::baz::qux",
                "Invalid function/constant path\n --> [1:1]\n  |\n1 | "
                "foo::bar::baz::qux\n  | ^^^^^^^^^^^^^^^^^^ \n"},
        Failure{"math::",
                "Unexpected end of file, expected an identifier\n --> [1:6]\n  |\n1 | math::\n "
                " |      ^ \n"},
        Failure{
            "api::invoke('/x')",
            "Cannot use the `api::invoke` method, as the experimental define api capability is not "
            "enabled\n --> [1:1]\n  |\n1 | api::invoke('/x')\n  | ^^^^^^^^^^^ \n"},
        Failure{"|person:-1|",
                "Unexpected token `-`\n --> [1:9]\n  |\n1 | |person:-1|\n  |         ^ Only "
                "positive integers allowed here\n"},
        Failure{"|$a| -> int $a",
                "Unexpected token `a parameter`, expected {\n --> [1:13]\n  |\n1 | |$a| "
                "-> int $a\n  |             ^^ \n"},
        Failure{"function { }",
                "Unexpected token `{`, expected (\n --> [1:10]\n  |\n1 | function { }\n  | "
                "         ^ \n"},
        Failure{"function() { 'x }",
                "Invalid JavaScript function, encountered unexpected eof\n --> "
                "[1:12]\n  |\n1 | function() { 'x }\n  |            ^^^^^^ \n"}));

}  // namespace
