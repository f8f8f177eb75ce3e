// FOR, LET, RETURN, THROW and both forms of IF.

#include "stmt_test_util.hpp"

namespace {

using namespace stmt_test;

// Checks the parsed tree first and then the message for each required part left out: IN, the
// opening brace and the parameter.
TEST(ParserControl, For) {
    const auto f = one_of<sql::ForeachStatement>("FOR $x IN [1, 2, 3] { CREATE t SET v = $x }");
    // The stored name has no dollar sign.
    EXPECT_EQ(f.param.name, "x");
    EXPECT_NE(f.range.array(), nullptr);
    ASSERT_EQ(f.block.entries.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<sql::CreateStatement>(f.block.entries[0].v));
    EXPECT_EQ(message_of("FOR $x [1, 2]"), "Unexpected token `[`, expected IN");
    EXPECT_EQ(message_of("FOR $x IN [1] CREATE t"), "Unexpected token `CREATE`, expected {");
    EXPECT_EQ(message_of("FOR x IN [1] {}"),
              "Unexpected token `an identifier`, expected a parameter");
}

TEST(ParserControl, Let) {
    const auto a = one_of<sql::SetStatement>("LET $a = 1");
    EXPECT_EQ(a.name, "a");
    // An unset kind means that no type was written, which is different from any written type.
    EXPECT_FALSE(a.kind.has_value());
    const auto k = one_of<sql::SetStatement>("LET $a: int = 1");
    ASSERT_TRUE(k.kind.has_value());
    EXPECT_EQ(sql::to_text(*k.kind), "int");
    // The lexer reads `==` as one token, so it cannot pass as the `=` of an assignment with
    // something after it.
    EXPECT_EQ(message_of("LET $a == 1"), "Unexpected token `==`, expected =");
    EXPECT_EQ(message_of("LET a = 1"), "Unexpected token `an identifier`, expected a parameter");
    EXPECT_EQ(message_of("LET $a"), "Unexpected end of file, expected =");
}

TEST(ParserControl, ReturnAndThrow) {
    const auto r = one_of<sql::OutputStatement>("RETURN $x FETCH author");
    ASSERT_TRUE(r.fetch.has_value());
    EXPECT_EQ(r.fetch->items.size(), 1u);
    EXPECT_FALSE(one_of<sql::OutputStatement>("RETURN 1").fetch.has_value());
    const auto t = one_of<sql::ThrowStatement>("THROW \"oops\"");
    EXPECT_TRUE(t.error == sql::Value("oops"));
}

TEST(ParserControl, IfWordedForm) {
    // Each condition and its body form one pair in exprs, while the body of a final ELSE goes to
    // close. One IF with an ELSE therefore gives one pair and a set close.
    const auto a = one_of<sql::IfelseStatement>("IF $a THEN 1 ELSE 2 END");
    EXPECT_EQ(a.exprs.size(), 1u);
    EXPECT_TRUE(a.close.has_value());
    // A semicolon may stand before ELSE and before END. The ELSE IF adds a second pair, and only
    // the last ELSE fills close.
    const auto b = one_of<sql::IfelseStatement>("IF $a THEN 1; ELSE IF $b THEN 2; ELSE 3; END");
    EXPECT_EQ(b.exprs.size(), 2u);
    EXPECT_TRUE(b.close.has_value());
    EXPECT_FALSE(one_of<sql::IfelseStatement>("IF $a THEN 1 END").close.has_value());
    // After a THEN body either ELSE or END may follow, so the message is general. Once the final
    // ELSE has been read, only END is left, and the next message names it.
    EXPECT_EQ(message_of("IF $a THEN 1"), "Unexpected end of file, expected if to end");
    EXPECT_EQ(message_of("IF $a THEN 1 ELSE 2"), "Unexpected end of file, expected END");
    EXPECT_EQ(message_of("IF $a THEN 1 ELSE IF $b 2 END"),
              "Unexpected token `a number`, expected THEN");
    // The first branch decides the form, so only here does the message offer both. Later branches
    // must keep to that form and the message names just THEN or the brace.
    EXPECT_EQ(message_of("IF $a ELSE 1"), "Unexpected token `ELSE`, expected THEN or '{'");
}

TEST(ParserControl, IfBracketedForm) {
    const auto a = one_of<sql::IfelseStatement>("IF $a { 1 } ELSE IF $b { 2 } ELSE { 3 }");
    ASSERT_EQ(a.exprs.size(), 2u);
    EXPECT_NE(a.exprs[0].second.get_if<sql::Box<sql::Block>>(), nullptr);
    ASSERT_TRUE(a.close.has_value());
    EXPECT_NE(a.close->get_if<sql::Box<sql::Block>>(), nullptr);
    // The bracketed form is complete at its closing brace, so END is left over as unexpected
    // input.
    EXPECT_EQ(message_of("IF $a { 1 } END"), "Unexpected token `END`, expected Eof");
    EXPECT_EQ(message_of("IF $a { 1 } ELSE IF $b THEN 2"), "Unexpected token `THEN`, expected {");
    EXPECT_EQ(message_of("IF $a { 1 } ELSE 2"), "Unexpected token `a number`, expected {");
}

TEST(ParserControl, BlockEntries) {
    // A leading brace makes the statement a plain value that holds a boxed block. The value is
    // kept in a local because block refers into it.
    const auto v =
        std::get<sql::Value>(one("{ $a = 1; $a == 1; LET $b: int = 2; BREAK; CONTINUE }").v);
    const auto& block = **v.get_if<sql::Box<sql::Block>>();
    ASSERT_EQ(block.entries.size(), 5u);
    // `$a = 1` becomes the same statement type as LET, while `$a == 1` stays an expression.
    EXPECT_TRUE(std::holds_alternative<sql::SetStatement>(block.entries[0].v));
    EXPECT_TRUE(std::holds_alternative<sql::Value>(block.entries[1].v));
    EXPECT_TRUE(std::get<sql::SetStatement>(block.entries[2].v).kind.has_value());
    EXPECT_TRUE(std::holds_alternative<sql::BreakStatement>(block.entries[3].v));
    EXPECT_TRUE(std::holds_alternative<sql::ContinueStatement>(block.entries[4].v));
}

TEST(ParserControl, RoundTrips) {
    // The last text holds two statements and covers assignment without LET.
    for (const char* text :
         {"FOR $x IN [1, 2] { CREATE t SET v = $x; BREAK }", "LET $a: int | string = 1",
          "LET $a = SELECT * FROM t", "RETURN $x FETCH a, b", "THROW 'x' + $y",
          "IF $a THEN 1 ELSE IF $b THEN 2 ELSE 3 END", "IF $a { 1 } ELSE IF $b { 2 } ELSE { 3 }",
          "IF $a { RETURN 1 }", "$a = 1; RETURN $a"})
        expect_round_trip(text);
}

}  // namespace
