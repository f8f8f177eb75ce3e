// RELATE: both arrow directions, the operand and edge forms, and the closing clauses.

#include "stmt_test_util.hpp"

namespace {

using namespace stmt_test;

// Builds a record id with an integer key, as in `post:1`. The type of the second argument picks
// the overload, so the tests write 1 for a numeric id and "a" for a textual one.
sql::Value thing(std::string tb, int64_t id) {
    return sql::Value(sql::Thing{std::move(tb), sql::Id(id)});
}
sql::Value thing(std::string tb, std::string id) {
    return sql::Value(sql::Thing{std::move(tb), sql::Id(std::move(id))});
}

// `from` is the record the arrow leaves and `with` the one it points to, whichever way it is
// written. For `post:1<-likes<-person:a` the operands are therefore swapped, giving from =
// person:a and with = post:1.
TEST(ParserRelate, BothDirectionsGiveTheSameStatement) {
    const auto out = one_of<sql::RelateStatement>("RELATE person:a->likes->post:1");
    EXPECT_TRUE(out.kind == sql::Value(sql::Table{"likes"}));
    EXPECT_TRUE(out.from == thing("person", "a"));
    EXPECT_TRUE(out.with == thing("post", 1));
    EXPECT_FALSE(out.only || out.uniq || out.parallel || out.data || out.output || out.timeout);
    // Compares whole statements, so this also shows that the direction written in the source is
    // not recorded anywhere. The line after it allows spaces around an arrow, though not inside
    // one.
    EXPECT_TRUE(one_of<sql::RelateStatement>("RELATE post:1<-likes<-person:a") == out);
    EXPECT_TRUE(one_of<sql::RelateStatement>("RELATE post:1 <-likes <- person:a") == out);
}

TEST(ParserRelate, EdgeAndOperandForms) {
    // An edge may name a specific record and not just a table; `kind` then holds the record id.
    const auto record = one_of<sql::RelateStatement>("RELATE person:a->likes:x->post:1");
    EXPECT_TRUE(record.kind == thing("likes", "x"));

    const auto params = one_of<sql::RelateStatement>("RELATE $p->$e->$q");
    EXPECT_TRUE(params.from == sql::Value(sql::Param{"p"}));
    EXPECT_TRUE(params.kind == sql::Value(sql::Param{"e"}));
    EXPECT_TRUE(params.with == sql::Value(sql::Param{"q"}));

    const auto mixed =
        one_of<sql::RelateStatement>("RELATE (SELECT * FROM person)->likes->[post:1, post:2]");
    // A parenthesised operand is boxed as a subquery, while the array on the other side stays a
    // plain array value.
    const auto* from = mixed.from.get_if<sql::Box<sql::Subquery>>();
    ASSERT_NE(from, nullptr);
    EXPECT_TRUE(std::holds_alternative<sql::SelectStatement>((*from)->v));
    ASSERT_NE(mixed.with.array(), nullptr);
    EXPECT_EQ(mixed.with.array()->items.size(), 2u);

    // A statement keyword starts an unparenthesised subquery; IF is read as a statement too.
    const auto bare = one_of<sql::RelateStatement>("RELATE a:1->e->SELECT * FROM b");
    const auto* with = bare.with.get_if<sql::Box<sql::Subquery>>();
    ASSERT_NE(with, nullptr);
    EXPECT_TRUE(std::holds_alternative<sql::SelectStatement>((*with)->v));
    // The first arrow after the ELSE block ends the IF and is left for RELATE to read, so the
    // whole conditional becomes the `from` operand.
    const auto cond = one_of<sql::RelateStatement>("RELATE IF $x { a:1 } ELSE { a:2 }->e->b:1");
    const auto* if_from = cond.from.get_if<sql::Box<sql::Subquery>>();
    ASSERT_NE(if_from, nullptr);
    EXPECT_TRUE(std::holds_alternative<sql::IfelseStatement>((*if_from)->v));

    const auto sub_edge = one_of<sql::RelateStatement>("RELATE a:1->(SELECT * FROM e)->b:1");
    EXPECT_NE(sub_edge.kind.get_if<sql::Box<sql::Subquery>>(), nullptr);
}

// Gives the clauses in the order the parser expects: UNIQUE, the data, RETURN, TIMEOUT, PARALLEL.
TEST(ParserRelate, EveryClause) {
    const auto all = one_of<sql::RelateStatement>(
        "RELATE ONLY a:1->e->b:1 UNIQUE CONTENT { w: 1 } RETURN NONE TIMEOUT 2s PARALLEL");
    EXPECT_TRUE(all.only && all.uniq && all.parallel);
    ASSERT_TRUE(all.data.has_value());
    EXPECT_TRUE(std::holds_alternative<sql::Data::ContentExpression>(all.data->v));
    ASSERT_TRUE(all.output.has_value());
    // RETURN NONE is stored as a value of its own; leaving RETURN out gives an empty `output`
    // instead.
    EXPECT_TRUE(std::holds_alternative<sql::Output::None>(all.output->v));
    ASSERT_TRUE(all.timeout.has_value());
    EXPECT_EQ(all.timeout->duration.secs, 2u);
}

// The first arrow fixes the direction, and the second has to match it. `->` is demanded as one
// token, but `<-` as `<` followed directly by `-`, which is why its errors can name a missing `-`
// or whitespace in between. In `RELATE a:1< -e<-b:1` the error sits on the space at column 12.
TEST(ParserRelate, Errors) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"RELATE a:1->e<-b:1",
         "Unexpected token `<`, expected ->\n --> [1:14]\n  |\n1 | RELATE a:1->e<-b:1\n  |  "
         "            ^ \n"},
        {"RELATE a:1< -e<-b:1",
         "Unexpected whitespace, expected token - to continue\n --> [1:12]\n  |\n1 | RELATE "
         "a:1< -e<-b:1\n  |            ^ \n"},
        {"RELATE a:1 e b:1",
         "Unexpected token `an identifier`, expected a relation arrow\n --> [1:12]\n  |\n1 | "
         "RELATE a:1 e b:1\n  |            ^ \n"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;

    // Only the message is compared here. A bare name such as `a` is no operand, so the parser
    // wants the `:` of a record id. In `likes :1` the space splits the id: the edge is already
    // complete as `likes`, and the colon is unexpected.
    const struct {
        const char* text;
        const char* message;
    } messages[] = {
        {"RELATE a:1", "Unexpected end of file, expected a relation arrow"},
        {"RELATE a:1->", "Unexpected end of file, expected an identifier"},
        {"RELATE a:1->e", "Unexpected end of file, expected ->"},
        {"RELATE a:1->e b:1", "Unexpected token `an identifier`, expected ->"},
        {"RELATE a:1<", "Unexpected end of file, expected -"},
        {"RELATE a:1<=e<-b:1", "Unexpected token `<=`, expected a relation arrow"},
        {"RELATE a:1<-e", "Unexpected end of file, expected <"},
        {"RELATE a:1<-e->b:1", "Unexpected token `->`, expected <"},
        {"RELATE a:1<-e< -b:1", "Unexpected whitespace, expected token - to continue"},
        {"RELATE a:1<-e<+b:1", "Unexpected token `+`, expected -"},
        {"RELATE a:1->likes :1->b:1", "Unexpected token `:`, expected ->"},
        {"RELATE a->e->b:1", "Unexpected token `->`, expected :"},
        {"RELATE a:1->e->b:1 WHERE x", "Unexpected token `WHERE`, expected Eof"},
        {"RELATE a:1->e->b:1 TIMEOUT 1s RETURN NONE",
         "Unexpected token `RETURN`, expected the query to end"},
        {"RELATE a:1->e->b:1 RETURN NONE CONTENT {}", "Unexpected token `CONTENT`, expected Eof"},
    };
    for (const auto& c : messages) EXPECT_EQ(message_of(c.text), c.message) << c.text;
}

// Output is written with `->` and a space on either side, so a statement written with left arrows
// comes out with its operands exchanged.
TEST(ParserRelate, RendersCanonically) {
    const struct {
        const char* text;
        const char* rendered;
    } cases[] = {
        {"relate person:a->likes->post:1", "RELATE person:a -> likes -> post:1"},
        {"RELATE post:1<-likes<-person:a", "RELATE person:a -> likes -> post:1"},
        {"RELATE $p->$e->$q", "RELATE $p -> $e -> $q"},
        {"RELATE ONLY a:1->e:x->[b:1,b:2] UNIQUE SET w=1 RETURN AFTER TIMEOUT 2s PARALLEL",
         "RELATE ONLY a:1 -> e:x -> [b:1, b:2] UNIQUE SET w = 1 RETURN AFTER TIMEOUT 2s PARALLEL"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(c.text), std::string("parsed: ") + c.rendered) << c.text;
}

TEST(ParserRelate, EveryFormRoundTrips) {
    // Besides the plain forms, the list has ids and edge names that need quoting, a RELATE as
    // operand of another, and RELATE inside parentheses and blocks, where a closing bracket or a
    // semicolon ends the statement.
    for (const char* text : {
             "RELATE person:a->likes->post:1",
             "RELATE post:1<-likes<-person:a",
             "RELATE person:a->likes:x->post:1",
             "RELATE $p->$e->$q",
             "RELATE (SELECT * FROM person)->likes->[post:1, post:2]",
             "RELATE a:1->($edge)->(SELECT * FROM b WHERE x > 1)",
             "RELATE a:1->e->SELECT * FROM b",
             "RELATE IF $x { a:1 } ELSE { a:2 }->e->b:1",
             "RELATE ONLY a:1->e->b:1 UNIQUE CONTENT { w: 1 } RETURN NONE TIMEOUT 2s PARALLEL",
             "RELATE a:1->e->b:1 SET w = 1, v += 2 RETURN w, v",
             "RELATE a:1->e->b:1 MERGE { w: 1 } RETURN DIFF",
             "RELATE a:⟨x y⟩->`e f`->b:[1, 2]",
             "RELATE (RELATE a:1->e->b:1 RETURN out)->f->c:1",
             "(RELATE a:1->e->b:1)",
             "{ RELATE a:1->e->b:1; RELATE $x<-e<-$y }",
         })
        expect_reads_back(text);
}

// Nested statements in operands, edges and INSERT content count against the query depth.
TEST(ParserRelate, NestingIsBoundedByTheQueryDepth) {
    // Repeats `open` n times, then `a:1`, then `close` n times. For n = 2 the first form gives
    // `RELATE (RELATE (a:1)->e->b:1)->e->b:1`.
    const auto nested = [](const std::string& open, const std::string& close, int n) {
        std::string text;
        for (int i = 0; i < n; ++i) text += open;
        text += "a:1";
        for (int i = 0; i < n; ++i) text += close;
        return text;
    };
    // The brackets are balanced here, so depth is the sole reason to fail. No settings are passed,
    // and 40 levels must lie above the default limit; raising that limit far enough would require
    // a larger number here.
    for (const std::string& text : {
             nested("RELATE (", ")->e->b:1", 40),
             nested("RELATE IF true { ", " }->e->b:1", 40),
             nested("RELATE a:1->(", ")->b:1", 40),
             nested("INSERT (", ")", 40),
         })
        EXPECT_EQ(message_of(text), "Exceeded query recursion depth limit") << text;
    // The same form passes at 5 levels, which shows that the failure above comes from the depth
    // and not from the syntax.
    EXPECT_EQ(message_of(nested("RELATE (", ")->e->b:1", 5)), "ok");
}

}  // namespace
