// The token look-ahead and the one-token readers.

#include "parser_test_util.hpp"

namespace {

using namespace parser_test;

TEST(ParserBasic, PeekingDoesNotConsume) {
    Parser p("a b");
    const Token a = p.peek();
    EXPECT_EQ(p.peek(), a);
    EXPECT_TRUE(p.peek1().is(TokenTag::Identifier));
    // The span is offset and length: `b` starts at byte 2 and is one byte long, so the blank that
    // peek1 skipped belongs to no returned token.
    EXPECT_EQ(p.peek1().span, (Span{2, 1}));
    Parser q("a b");
    // The first token has to be buffered before looking behind it; peek_whitespace1 then gives the
    // blank itself where peek1 would give `b`.
    q.peek();
    EXPECT_TRUE(q.peek_whitespace1().is(TokenTag::WhiteSpace));
    // Whitespace skipped by peek1 is still seen by a later adjacent look.
    Parser r("< -");
    r.peek();
    EXPECT_TRUE(r.peek1().is(TokenOperator::Subtract));
    EXPECT_TRUE(r.peek_whitespace1().is(TokenTag::WhiteSpace));
}

TEST(ParserBasic, NextAtTheEndKeepsGivingEof) {
    Parser p("x");
    EXPECT_TRUE(p.next().is(TokenTag::Identifier));
    EXPECT_TRUE(p.next().is(TokenTag::Eof));
    EXPECT_TRUE(p.next().is(TokenTag::Eof));
}

TEST(ParserBasic, EatMatchesKindAndPayload) {
    Parser p("==");
    // `==` is one Exact token, not two Equal tokens. The failed eat must leave it in place, or the
    // next check would find nothing to eat.
    EXPECT_FALSE(p.eat(TokenOperator::Equal));
    EXPECT_TRUE(p.eat(TokenOperator::Exact));
}

TEST(ParserBasic, Readers) {
    Parser kw("SeLeCt");
    // A keyword is accepted as an identifier here, and its spelling comes back with the case
    // unchanged.
    EXPECT_EQ(*kw.parse_ident(), "SeLeCt");
    Parser str("'a'");
    EXPECT_EQ(shape_of(str.parse_ident()), "Unexpected token `a strand`, expected an identifier");
    Parser end("");
    auto e = end.parse_ident();
    // The flag is set because the text ended where a token was still needed. A wrong token that is
    // present, such as the `]` in the delimiter test below, leaves it false.
    EXPECT_TRUE(e.error().input_exhausted());
    Parser param("$x");
    EXPECT_EQ(*param.parse_param(), "x");
    Parser notparam("x");
    EXPECT_EQ(shape_of(notparam.parse_param()),
              "Unexpected token `an identifier`, expected a parameter");
    Parser s1("\"a\"");
    EXPECT_EQ(*s1.parse_string(), "a");
    Parser s2("s'a'");
    EXPECT_EQ(*s2.parse_string(), "a");
}

TEST(ParserBasic, ClosingDelimiterNamesBothEnds) {
    Parser p("(]");
    // The opening token is consumed but its span is kept, because the second snippet of the error
    // points back at it.
    const Token open = p.next();
    auto r = p.expect_closing_delimiter(TokenKind::close(Delim::Paren), open.span);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().render_on("(]").render(),
              "Unexpected token `]` expected delimiter `)`\n --> [1:2]\n  |\n1 | (]\n  |  ^ \n --> "
              "[1:1]\n "
              " |\n1 | (]\n  | ^ expected this delimiter to close\n");
    EXPECT_FALSE(r.error().input_exhausted());
}

TEST(ParserBasic, GlueReadsLiteralsAhead) {
    Parser p("'a': 1");
    // glue joins the literal in front and returns the token behind it. Nothing is consumed: peek
    // then shows the joined strand, and parse_string still reads it.
    EXPECT_TRUE(p.glue()->is(TokenTag::Colon));
    EXPECT_TRUE(p.peek().is(GluedKind::Strand));
    EXPECT_EQ(*p.parse_string(), "a");
    Parser n("-5 x");
    EXPECT_TRUE(n.glue()->is(TokenTag::Identifier));
    EXPECT_TRUE(n.peek().is(GluedKind::Number));
    EXPECT_EQ(n.peek().span, (Span{0, 2}));
    EXPECT_EQ(n.next_number()->int_value(), -5);
    Parser sign("- x");
    // The blank keeps the sign from joining with anything, so glue returns the operator itself,
    // unlike `-5` above.
    EXPECT_TRUE(sign.glue()->is(TokenOperator::Subtract));
    Parser big("99999999999999999999,");
    EXPECT_TRUE(big.glue()->is(TokenTag::Comma));
    // Joining the digits does not check their range; the error only appears when next_number
    // converts them.
    EXPECT_EQ(shape_of(big.next_number()),
              "Failed to parse number: number too large to fit in target type");
}

TEST(ParserBasic, KeyIdentifiersJoinDigitsAndWords) {
    Parser a("123abc");
    EXPECT_EQ(*a.parse_key_ident(), "123abc");
    Parser b("123 abc");
    EXPECT_EQ(*b.parse_key_ident(), "123");
    Parser c("1_000");
    // The underscore stays in a key, whereas the integer reader further down drops it and reads
    // `1_0` as 10.
    EXPECT_EQ(*c.parse_key_ident(), "1_000");
}

TEST(ParserBasic, ContinuesIdiom) {
    for (const char* yes : {".", "...", "?", "->", "[", "<-", "<->"}) {
        Parser p(yes);
        EXPECT_TRUE(p.peek_continues_idiom()) << yes;
    }
    // `..` is a range, `< x` is a comparison because of the blank, and `<=` is one operator, so
    // none of them extends a path.
    for (const char* no : {"..", "< x", "<="}) {
        Parser p(no);
        EXPECT_FALSE(p.peek_continues_idiom()) << no;
    }
}

TEST(ParserBasic, RegexAfterLookingPastTheSlash) {
    Parser p("/a b/");
    // Both looks have already split the text into ordinary tokens. parse_regex has to start again
    // from the slash, or the blank inside the pattern would be lost.
    p.peek();
    p.peek1();
    auto re = p.parse_regex();
    ASSERT_TRUE(re.has_value());
    EXPECT_EQ(re->source(), "a b");
}

TEST(ParserBasic, NumbersAndUnsignedIntegers) {
    const auto number = [](const char* text) {
        // Rendering shows the kind as well as the value: a float gains a trailing `f`, and a
        // decimal keeps `dec`.
        return sql::to_text(sql::Value(*Parser(text).next_number()));
    };
    EXPECT_EQ(number("42"), "42");
    EXPECT_EQ(number("-42"), "-42");
    EXPECT_EQ(number("1.5"), "1.5f");
    EXPECT_EQ(number("1.5dec"), "1.5dec");
    Parser u8("255");
    EXPECT_EQ(*u8.next_unsigned_u8(), 255);
    // 255 is the largest value that fits in eight bits, so 256 is the first to fail.
    EXPECT_EQ(shape_of(Parser("256").next_unsigned_u8()),
              "Invalid integer: number too large to fit in target type");
    EXPECT_EQ(*Parser("1_0").next_unsigned_u8(), 10);
    EXPECT_EQ(*Parser("+7").next_unsigned_u8(), 7);
    EXPECT_EQ(shape_of(Parser("-1").next_unsigned_u8()), "Unexpected token `-`");
    EXPECT_EQ(shape_of(Parser("12abc").next_unsigned_u8()),
              "Invalid token, found unexpected character `a after integer token");
    EXPECT_EQ(shape_of(Parser("1.5").next_unsigned_u8()),
              "Unexpected character `.` starting float, only integers are allowed here");
    EXPECT_EQ(*Parser("4294967295").next_unsigned_u32(), 4294967295u);
    // 4294967295 is the 32-bit maximum; one more is refused rather than wrapped to 0.
    EXPECT_FALSE(Parser("4294967296").next_unsigned_u32().has_value());
    EXPECT_EQ(*Parser("-2.5").next_float(), -2.5);
    EXPECT_EQ(*Parser("3f").next_float(), 3.0);
    EXPECT_FALSE(Parser("1.").next_float().has_value());
    // A float may carry the suffix `f`, but not `dec`, and a dot must be followed by digits.
    EXPECT_FALSE(Parser("1dec").next_float().has_value());
}

}  // namespace
