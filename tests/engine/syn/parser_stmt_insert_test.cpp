// INSERT: the expression, subquery and VALUES forms of its content, the flags, ON DUPLICATE
// KEY UPDATE and the closing clauses.

#include "stmt_test_util.hpp"

namespace {

using namespace stmt_test;
using D = sql::Data;

// Makes an idiom of a single Field part, the shape a plain column name takes. It does not split on
// dots, so a path such as `b.c` has to be built by hand from two parts.
sql::Idiom field(std::string name) {
    return sql::Idiom({sql::Part{sql::Part::Field{std::move(name)}}});
}

TEST(ParserInsert, TargetAndFlags) {
    // The statement needs a name of its own because `single` below refers into it; a reference
    // into the temporary result would dangle on the next line.
    const auto plain = one_of<sql::InsertStatement>("INSERT INTO test { uid: 1, name: 'a' }");
    // `into` is optional, and an empty optional compares unequal to a value, so this also proves
    // that a target was read.
    EXPECT_TRUE(plain.into == sql::Value(sql::Table{"test"}));
    const auto& single = std::get<D::SingleExpression>(plain.data.v);
    // Has to stop the test on null, since the next line dereferences the same pointer.
    ASSERT_NE(single.value.object(), nullptr);
    EXPECT_EQ(single.value.object()->size(), 2u);
    // The flags and the optional clauses are tested as one condition: an optional counts as true
    // once it holds something, so a clause wrongly filled in fails here as well as a flag wrongly
    // set.
    EXPECT_FALSE(plain.ignore || plain.relation || plain.parallel || plain.update || plain.output ||
                 plain.timeout || plain.version);

    // A parameter as target stays a Param and does not become a table named `tb`. The array
    // literal is one single expression holding both objects, unlike the VALUES form, which is
    // stored as separate rows.
    const auto param = one_of<sql::InsertStatement>("INSERT INTO $tb [{ a: 1 }, { a: 2 }]");
    EXPECT_TRUE(param.into == sql::Value(sql::Param{"tb"}));
    EXPECT_NE(std::get<D::SingleExpression>(param.data.v).value.array(), nullptr);

    // Without INTO the content follows INSERT directly and the target stays empty, which is
    // different from a target with an empty name.
    EXPECT_FALSE(one_of<sql::InsertStatement>("INSERT { a: 1 }").into.has_value());

    // Both flags are accepted in this order, RELATION first and IGNORE second.
    const auto both =
        one_of<sql::InsertStatement>("INSERT RELATION IGNORE INTO likes { in: a:1, out: b:2 }");
    EXPECT_TRUE(both.relation && both.ignore);
    // RELATION after IGNORE is no flag: it is read as the content, and INTO then ends it.
    EXPECT_EQ(message_of("INSERT IGNORE RELATION INTO likes {}"),
              "Unexpected token `INTO`, expected Eof");
}

// A VALUES row is stored as pairs of field and value, so the selector is repeated in each row.
// With `(a, b.c)`, the row `(1, 2)` becomes (a, 1), (b.c, 2), and `(3, $x)` becomes (a, 3), (b.c,
// $x).
TEST(ParserInsert, ValuesRowsPairEachValueWithItsSelectorField) {
    const auto two = one_of<sql::InsertStatement>("INSERT INTO t (a, b.c) VALUES (1, 2), (3, $x)");
    const auto& rows = std::get<D::ValuesExpression>(two.data.v).rows;
    ASSERT_EQ(rows.size(), 2u);
    // The dotted selector entry is one idiom with two Field parts, not two entries, so it takes up
    // a single value of the row.
    const sql::Idiom bc({sql::Part{sql::Part::Field{"b"}}, sql::Part{sql::Part::Field{"c"}}});
    const std::vector<std::vector<std::pair<sql::Idiom, sql::Value>>> expected{
        {{field("a"), sql::Value(1)}, {bc, sql::Value(2)}},
        {{field("a"), sql::Value(3)}, {bc, sql::Value(sql::Param{"x"})}},
    };
    // Compares the nested vectors whole, so the order of the rows and the order of the pairs
    // within a row both matter.
    EXPECT_TRUE(rows == expected);

    // A selector of one field looks the same as a parenthesised expression up to its `)`. The
    // VALUES keyword behind it is what makes `(a)` a selector here; the next test covers the same
    // shape without it.
    const auto one_field = one_of<sql::InsertStatement>("INSERT INTO t (a) VALUES (1), (2)");
    const auto& single_rows = std::get<D::ValuesExpression>(one_field.data.v).rows;
    ASSERT_EQ(single_rows.size(), 2u);
    EXPECT_TRUE(single_rows[1] ==
                (std::vector<std::pair<sql::Idiom, sql::Value>>{{field("a"), sql::Value(2)}}));
}

// Content in parentheses with no VALUES behind it is kept as a subquery inside a single
// expression. The subquery in turn holds either a statement, as for the SELECT, or a plain value,
// as for `$x`.
TEST(ParserInsert, ParenthesisedContentWithoutValuesIsASubquery) {
    const auto select = one_of<sql::InsertStatement>("INSERT INTO t (SELECT * FROM s)");
    const auto& v = std::get<D::SingleExpression>(select.data.v).value;
    // get_if gives a pointer to the Box, so reaching the subquery takes two steps: `*sub` for the
    // box, then `->` for what it holds.
    const auto* sub = v.get_if<sql::Box<sql::Subquery>>();
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(std::holds_alternative<sql::SelectStatement>((*sub)->v));

    // The parentheses are not dropped around a lone parameter: the result is a subquery wrapping
    // `$x`, not the bare Param that `INSERT INTO t $x` would hold.
    const auto param = one_of<sql::InsertStatement>("INSERT INTO t ($x)");
    const auto* psub =
        std::get<D::SingleExpression>(param.data.v).value.get_if<sql::Box<sql::Subquery>>();
    ASSERT_NE(psub, nullptr);
    EXPECT_TRUE(std::get<sql::Value>((*psub)->v) == sql::Value(sql::Param{"x"}));
}

// The assignments are tuples of field, operator and value in source order. The operators map as
// `+=` to Inc, `=` to Equal, `+?=` to Ext and `-=` to Dec.
TEST(ParserInsert, OnDuplicateKeyUpdate) {
    const auto s = one_of<sql::InsertStatement>(
        "INSERT INTO t { id: 1 } ON DUPLICATE KEY UPDATE count += 1, seen = time::now(), "
        "tags +?= 'x', n -= 2");
    ASSERT_TRUE(s.update.has_value());
    const auto& set = std::get<D::UpdateExpression>(s.update->v).assignments;
    // The indexing below relies on this size, so a wrong count must end the test here.
    ASSERT_EQ(set.size(), 4u);
    EXPECT_TRUE(std::get<0>(set[0]) == field("count"));
    EXPECT_TRUE(std::holds_alternative<sql::Operator::Inc>(std::get<1>(set[0]).v));
    EXPECT_TRUE(std::get<2>(set[0]) == sql::Value(1));
    EXPECT_TRUE(std::holds_alternative<sql::Operator::Equal>(std::get<1>(set[1]).v));
    // `time::now()` is stored as a function call; parsing does not replace it with a time.
    EXPECT_NE(std::get<2>(set[1]).get_if<sql::Box<sql::Function>>(), nullptr);
    EXPECT_TRUE(std::holds_alternative<sql::Operator::Ext>(std::get<1>(set[2]).v));
    EXPECT_TRUE(std::holds_alternative<sql::Operator::Dec>(std::get<1>(set[3]).v));
}

// Rendering upper-cases keywords, spaces out lists and operators, and keeps the parentheses of
// subqueries and one-field selectors. An empty object comes out as `{  }` with two spaces, so the
// expected text for `{}` differs from its input.
TEST(ParserInsert, RendersCanonically) {
    const struct {
        const char* text;
        const char* rendered;
    } cases[] = {
        {"insert into test {uid:1}", "INSERT INTO test { uid: 1 }"},
        {"INSERT {a:1}", "INSERT { a: 1 }"},
        {"INSERT INTO $tb $rows", "INSERT INTO $tb $rows"},
        {"INSERT RELATION IGNORE INTO likes {in:a:1,out:b:2}",
         "INSERT RELATION IGNORE INTO likes { in: a:1, out: b:2 }"},
        {"INSERT INTO t (a,b) VALUES (1,2),(3,4)", "INSERT INTO t (a, b) VALUES (1, 2), (3, 4)"},
        {"INSERT INTO t (a) VALUES (1)", "INSERT INTO t (a) VALUES (1)"},
        {"INSERT INTO t (SELECT * FROM s)", "INSERT INTO t (SELECT * FROM s)"},
        {"INSERT INTO t ($x)", "INSERT INTO t ($x)"},
        {"INSERT INTO t {id:1} ON DUPLICATE KEY UPDATE n+=1",
         "INSERT INTO t { id: 1 } ON DUPLICATE KEY UPDATE n += 1"},
        {"INSERT INTO t {} RETURN NONE VERSION d'2024-01-01T00:00:00Z' TIMEOUT 1s PARALLEL",
         "INSERT INTO t {  } RETURN NONE VERSION d'2024-01-01T00:00:00Z' TIMEOUT 1s PARALLEL"},
    };
    // On success error_of gives "parsed: " and the rendered statement, so a case that fails to
    // parse shows its error text in the mismatch.
    for (const auto& c : cases)
        EXPECT_EQ(error_of(c.text), std::string("parsed: ") + c.rendered) << c.text;
}

// These errors carry two snippets, the offending piece first and the selector or its bad entry
// second, so the full text with columns and carets is compared.
TEST(ParserInsert, SelectorErrorsPointAtTheRowAndTheSelector) {
    // The first row has the right count and passes; the second has 3 values for 2 fields and is
    // the one underlined, from column 37. The selector's underline starts at column 15 and, with
    // several fields, runs on through VALUES: 13 characters for `(a, b) VALUES`.
    EXPECT_EQ(error_of("INSERT INTO t (a, b) VALUES (1, 2), (3, 4, 5)"),
              "Invalid numbers of values to insert, found 3 value(s) but selector requires 2 "
              "value(s).\n --> [1:37]\n  |\n1 | INSERT INTO t (a, b) VALUES (1, 2), (3, 4, 5)\n  |"
              "                                     ^^^^^^^^^ \n --> [1:15]\n  |\n1 | INSERT INTO "
              "t (a, b) VALUES (1, 2), (3, 4, 5)\n  |               ^^^^^^^^^^^^^ This selector "
              "has 2 field(s)\n");
    // With one field the selector ends at its `)`.
    EXPECT_EQ(error_of("INSERT INTO t (a) VALUES (1, 2)"),
              "Invalid numbers of values to insert, found 2 value(s) but selector requires 1 "
              "value(s).\n --> [1:26]\n  |\n1 | INSERT INTO t (a) VALUES (1, 2)\n  |           "
              "               ^^^^^^ \n --> [1:15]\n  |\n1 | INSERT INTO t (a) VALUES (1, 2)\n  "
              "|               ^^^ This selector has 1 field(s)\n");
    // The row matches the selector in length, so the only complaint is the entry that is no idiom.
    // Both snippets underline that same entry, the 17 characters from column 16.
    EXPECT_EQ(error_of("INSERT INTO t ((SELECT * FROM s), b) VALUES (1, 2)"),
              "Invalid value, expected an idiom in INSERT VALUES statement.\n --> [1:16]\n  |\n1 "
              "| INSERT INTO t ((SELECT * FROM s), b) VALUES (1, 2)\n  |                "
              "^^^^^^^^^^^^^^^^^ \n --> [1:16]\n  |\n1 | INSERT INTO t ((SELECT * FROM s), b) "
              "VALUES (1, 2)\n  |                ^^^^^^^^^^^^^^^^^ Here only idioms are "
              "allowed\n");
}

// Compares the message without its snippet. `(1)` and `($x)` are valid content by themselves and
// become errors only when VALUES turns them into a selector. A comma settles the question earlier:
// after `(a, b)` nothing but VALUES is accepted. A trailing comma is refused both inside a row and
// after one.
TEST(ParserInsert, Errors) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"INSERT INTO t (a, b) VALUES (1)",
         "Invalid numbers of values to insert, found 1 value(s) but selector requires 2 "
         "value(s)."},
        {"INSERT INTO t (1, b) VALUES (1, 2)",
         "Invalid value, expected an idiom in INSERT VALUES statement."},
        {"INSERT INTO t (1) VALUES (2)",
         "Invalid value, expected an idiom in INSERT VALUES statement."},
        {"INSERT INTO t ($x) VALUES (2)",
         "Invalid value, expected an idiom in INSERT VALUES statement."},
        {"INSERT INTO t (a, b) (1, 2)", "Unexpected token `(`, expected VALUES"},
        {"INSERT INTO t (a, b)", "Unexpected end of file, expected VALUES"},
        {"INSERT INTO t (a) VALUES 1", "Unexpected token `a number`, expected ("},
        {"INSERT INTO t (a) VALUES", "Unexpected end of file, expected ("},
        {"INSERT INTO t (a) VALUES (1),", "Unexpected end of file, expected ("},
        {"INSERT INTO t (a) VALUES (1,)", "Unexpected token `)`, expected an expression"},
        {"INSERT INTO t (a, b VALUES (1, 2)", "Unexpected token `VALUES` expected delimiter `)`"},
        {"INSERT INTO t {} ON DUPLICATE UPDATE x = 1", "Unexpected token `UPDATE`, expected KEY"},
        {"INSERT INTO t {} ON KEY UPDATE x = 1", "Unexpected token `KEY`, expected DUPLICATE"},
        {"INSERT INTO t {} ON DUPLICATE KEY x = 1",
         "Unexpected token `an identifier`, expected UPDATE"},
        {"INSERT INTO t {} ON DUPLICATE KEY", "Unexpected end of file, expected UPDATE"},
        {"INSERT INTO t {} ON DUPLICATE KEY UPDATE x",
         "Unexpected end of file, expected an assign operator"},
        {"INSERT INTO 1 {}", "Unexpected token `a number`, expected an identifier"},
        {"INSERT INTO", "Unexpected end of file, expected an identifier"},
        // The clauses come in one order; one out of it ends the statement.
        {"INSERT INTO t {} TIMEOUT 1s RETURN NONE",
         "Unexpected token `RETURN`, expected the query to end"},
        {"INSERT INTO t {} RETURN NONE ON DUPLICATE KEY UPDATE a = 1",
         "Unexpected token `ON`, expected Eof"},
        {"INSERT INTO t {} WHERE a", "Unexpected token `WHERE`, expected Eof"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(c.text), c.message) << c.text;
}

TEST(ParserInsert, EveryFormRoundTrips) {
    // Quoting decides the meaning in several of these: `into`, `ignore` and `relation` in
    // backticks are content, while the bare words are keywords, so the rendered text has to keep
    // the backticks. `INSERT INTO t (a)` has no VALUES and therefore reads as a subquery.
    for (const char* text : {
             "INSERT INTO test { uid: 1, name: 'a' }",
             "INSERT INTO $tb [{ a: 1 }, { a: 2 }]",
             "INSERT { a: 1 }",
             "INSERT RELATION IGNORE INTO likes { in: a:1, out: b:2 }",
             "INSERT RELATION [{ in: a:1, out: b:2 }]",
             "INSERT INTO t (a, b.c, d[0]) VALUES (1, 2, 3), (4, 5, 6)",
             "INSERT INTO t (a) VALUES (1), ({ x: 1 })",
             "INSERT INTO t (SELECT * FROM s WHERE a > 1)",
             "INSERT INTO t ($x)",
             "INSERT INTO t (a)",
             "INSERT INTO t { id: 1 } ON DUPLICATE KEY UPDATE count += 1, seen = time::now()",
             "INSERT INTO t $r ON DUPLICATE KEY UPDATE a -= 1, b +?= 2 RETURN AFTER",
             "INSERT INTO t {} RETURN a, b VERSION d'2024-01-01T00:00:00Z' TIMEOUT 1s PARALLEL",
             "INSERT IGNORE INTO t (a) VALUES (1) RETURN NONE",
             "INSERT INTO `a b` { a: 1 }",
             // Content that renders like the statement's own words or like a selector.
             "INSERT `into`",
             "INSERT RELATION `ignore`.x + 1",
             "INSERT IGNORE `relation`",
             "INSERT INTO t { type: 'Point', coordinates: [1, 2] }",
             "(INSERT INTO t { a: 1 })",
             "{ INSERT INTO t (a) VALUES (1); INSERT INTO u $x }",
             "INSERT INTO t (INSERT INTO u { a: 1 } RETURN id)",
         })
        expect_reads_back(text);
}

}  // namespace
