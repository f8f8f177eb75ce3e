// SELECT with its projection, targets and clause order, and the selection clauses SPLIT, GROUP,
// ORDER, LIMIT, START and FETCH with the check of their idioms against the projection.

#include "engine/syn/parser/field_key.hpp"
#include "stmt_test_util.hpp"

namespace {

using namespace stmt_test;

// Builds the path of a single field, the shape a bare name such as author takes in a FETCH list,
// for comparison with parsed items.
sql::Idiom fetch_field(std::string name) {
    std::vector<sql::Part> parts;
    parts.push_back(sql::Part{sql::Part::Field{std::move(name)}});
    return sql::Idiom(std::move(parts));
}

TEST(ParserSelect, ProjectionAndTargets) {
    const auto s = one_of<sql::SelectStatement>("SELECT * FROM suite WHERE exec_uid = $uid");
    ASSERT_EQ(s.expr.items.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<sql::Field::All>(s.expr.items[0].v));
    EXPECT_FALSE(s.expr.value);
    ASSERT_EQ(s.what.items.size(), 1u);
    // A bare word after FROM becomes a table, not a field path.
    EXPECT_TRUE(s.what.items[0] == sql::Value(sql::Table{"suite"}));
    ASSERT_TRUE(s.cond.has_value());
    EXPECT_EQ(sql::to_text(s.cond->value), "exec_uid = $uid");
    // Clauses that were not written stay unset, so later code can tell an absent clause from one
    // given with a value.
    EXPECT_FALSE(s.only || s.parallel || s.tempfiles || s.order || s.limit || s.explain);

    const auto v = one_of<sql::SelectStatement>("SELECT VALUE total FROM ONLY t, b, c");
    // VALUE and ONLY are flags beside the lists and add no items: the field list carries the
    // first, the statement the second.
    EXPECT_TRUE(v.expr.value);
    EXPECT_TRUE(v.only);
    EXPECT_EQ(v.what.items.size(), 3u);

    const auto a = one_of<sql::SelectStatement>("SELECT *, a AS b, a.b AS c.d FROM t");
    ASSERT_EQ(a.expr.items.size(), 3u);
    // Item 0 is the star, which is a different alternative, so only the items after it can be read
    // as Single. An alias may be a path: c.d has two parts.
    const auto& aliased = std::get<sql::Field::Single>(a.expr.items[2].v);
    EXPECT_EQ(aliased.alias->parts.size(), 2u);
}

TEST(ParserSelect, FieldsInWhereTablesAfterFrom) {
    // The same word reads differently by position: person after FROM is a table, while person.age
    // in the condition is a path of fields.
    const auto s = one_of<sql::SelectStatement>("SELECT * FROM person WHERE person.age > 1");
    EXPECT_TRUE(s.what.items[0] == sql::Value(sql::Table{"person"}));
    EXPECT_EQ(sql::to_text(s.cond->value), "person.age > 1");
}

TEST(ParserSelect, LimitAndStartInEitherOrder) {
    const auto a = one_of<sql::SelectStatement>("SELECT * FROM t LIMIT 10 START 5");
    const auto b = one_of<sql::SelectStatement>("SELECT * FROM t START AT 5 LIMIT BY 10");
    // Equality shows that neither the order of the two clauses nor the filler words AT and BY
    // leave a trace in the tree, so a renderer can't restore them.
    EXPECT_TRUE(a == b);
    ASSERT_TRUE(a.limit && a.start);
}

TEST(ParserSelect, EveryClauseRoundTrips) {
    // The texts follow the clause order the parser requires, for instance PARALLEL, then
    // TEMPFILES, then EXPLAIN. A new clause needs a text here in its proper place.
    for (const char* text :
         {"SELECT * FROM t", "SELECT a, b AS c FROM t WHERE a > 1 ORDER BY a DESC",
          "SELECT * OMIT a, b.c FROM ONLY person:one", "SELECT * FROM t WITH NOINDEX",
          "SELECT * FROM t WITH INDEX a, b WHERE x = 1",
          "SELECT * FROM t SPLIT ON tags GROUP BY a, b ORDER BY RAND() LIMIT 3 START 1",
          "SELECT count() AS total FROM t GROUP BY total", "SELECT * FROM t GROUP ALL",
          "SELECT * FROM t ORDER BY a COLLATE NUMERIC DESC, b ASC",
          "SELECT * FROM t FETCH $links, author, type::field('x')",
          "SELECT * FROM t VERSION d'2024-01-01T00:00:00Z' TIMEOUT 5s PARALLEL EXPLAIN FULL",
          "SELECT * FROM t EXPLAIN", "SELECT VALUE a.b FROM t WHERE a.b[0] = 1",
          "SELECT * FROM t TEMPFILES", "SELECT * FROM t PARALLEL TEMPFILES EXPLAIN FULL"})
        expect_round_trip(text);
}

TEST(ParserSelect, OrderItems) {
    const auto s =
        one_of<sql::SelectStatement>("SELECT * FROM t ORDER BY a COLLATE NUMERIC DESC, b");
    const auto& list = std::get<sql::OrderList>(s.order->v);
    ASSERT_EQ(list.items.size(), 2u);
    // The direction flag is true for ascending, so DESC makes it false.
    EXPECT_TRUE(list.items[0].collate && list.items[0].numeric && !list.items[0].direction);
    // An item without a direction sorts ascending, and COLLATE and NUMERIC apply only to the item
    // they follow: b has neither although a has both.
    EXPECT_TRUE(!list.items[1].collate && !list.items[1].numeric && list.items[1].direction);
    const auto r = one_of<sql::SelectStatement>("SELECT * FROM t ORDER BY RAND()");
    EXPECT_TRUE(std::holds_alternative<sql::Ordering::Random>(r.order->v));
    // RAND is taken as the random ordering at once and needs its parentheses; it is not tried as a
    // field name. The second text shows that BY may be left out.
    EXPECT_EQ(message_of("SELECT * FROM t ORDER BY RAND"), "Unexpected end of file, expected (");
    EXPECT_EQ(message_of("SELECT * FROM t ORDER RAND x"),
              "Unexpected token `an identifier`, expected (");
}

TEST(ParserSelect, GroupSplitForms) {
    // GROUP ALL is a group clause that is present but has an empty list. A statement with no GROUP
    // has no clause, so the two must not be confused.
    EXPECT_TRUE(one_of<sql::SelectStatement>("SELECT * FROM t GROUP ALL").group->items.empty());
    EXPECT_TRUE(one_of<sql::SelectStatement>("SELECT * FROM t GROUP BY a, b") ==
                one_of<sql::SelectStatement>("SELECT * FROM t GROUP a, b"));
    EXPECT_TRUE(one_of<sql::SelectStatement>("SELECT * FROM t SPLIT ON tags") ==
                one_of<sql::SelectStatement>("SELECT * FROM t SPLIT tags"));
}

TEST(ParserSelect, FetchItems) {
    const auto a =
        one_of<sql::SelectStatement>("SELECT * FROM t FETCH $links, author, type::field('x')");
    ASSERT_EQ(a.fetch->items.size(), 3u);
    // Three kinds of item may mix in one list: a parameter, a field path and a function call, the
    // last held through a box.
    EXPECT_TRUE(a.fetch->items[0].value.get_if<sql::Param>() != nullptr);
    EXPECT_TRUE(a.fetch->items[1].value == sql::Value(fetch_field("author")));
    EXPECT_TRUE(a.fetch->items[2].value.get_if<sql::Box<sql::Function>>() != nullptr);
    // The projection begun at TYPE takes the rest of the list.
    const auto b = one_of<sql::SelectStatement>("SELECT * FROM t FETCH type::field('x'), author");
    ASSERT_EQ(b.fetch->items.size(), 2u);
    EXPECT_TRUE(b.fetch->items[1].value == sql::Value(fetch_field("author")));
}

TEST(ParserSelect, ClauseIdiomsMustBeSelected) {
    // A clause may name a selected field, its alias, or the name an unaliased expression gets:
    // count() answers to count and $v to v. A star anywhere in the projection admits names that
    // are not listed, as in a, * grouped by z.
    for (const char* ok :
         {"SELECT name FROM t ORDER BY name DESC", "SELECT name AS n FROM t ORDER BY n",
          "SELECT count() AS total FROM t GROUP BY total", "SELECT * FROM t ORDER BY age",
          "SELECT count() FROM t GROUP BY count", "SELECT a.b FROM t SPLIT a.b",
          "SELECT $v FROM t ORDER BY v", "SELECT a, * FROM t GROUP BY z"})
        EXPECT_EQ(message_of(ok), "ok") << ok;
    // The full rendering is compared because the error points at two places: the name in the
    // clause at column 29 and the selection at column 8, where the name is missing.
    EXPECT_EQ(error_of("SELECT name FROM t ORDER BY age"),
              "Missing order idiom `age` in statement selection\n --> [1:29]\n  |\n1 | SELECT "
              "name FROM t ORDER BY age\n  |                             ^^^ \n --> [1:8]\n  |\n1 "
              "| SELECT name FROM t ORDER BY age\n  |        ^^^^ Idiom missing here\n");
    // The selection's span takes in a literal it ends with, not only its opening quote.
    for (const char* last :
         {"'x;y'", "\"x\"", "d'2024-01-01T00:00:00Z'", "u'0191b8ae-3c6a-7000-8000-000000000001'",
          "12.5e3f", "1h30m", "/a;b/"}) {
        const std::string q = std::string("SELECT name, ") + last + " FROM t ORDER BY age";
        // The carets must cover "name, ", which is 6 characters, plus the whole literal: 'x;y' has
        // 5 with its quotes, giving 11.
        const std::string carets(6 + std::string(last).size(), '^');
        // One space of margin and the 7 characters of "SELECT " make the 8 spaces, which fix the
        // start of the carets; the words after them fix the end. A span too short or too long on
        // either side therefore finds no match.
        EXPECT_NE(error_of(q.c_str()).find("|        " + carets + " Idiom missing here"),
                  std::string::npos)
            << error_of(q.c_str());
    }
    // Listed names are checked one by one, so the message names c and not a, which is selected.
    EXPECT_EQ(message_of("SELECT a, b FROM t GROUP BY a, c"),
              "Missing group idiom `c` in statement selection");
    EXPECT_EQ(message_of("SELECT a FROM t SPLIT b"),
              "Missing split idiom `b` in statement selection");
}

TEST(ParserSelect, Errors) {
    EXPECT_EQ(error_of("SELECT * WHERE x"),
              "Unexpected token `WHERE`, expected FROM\n --> [1:10]\n  |\n1 | SELECT * WHERE "
              "x\n  |          ^^^^^ \n");
    EXPECT_EQ(message_of("SELECT *"), "Unexpected end of file, expected FROM");
    // VALUE takes a single expression, so the comma can't continue the list and FROM is expected
    // instead.
    EXPECT_EQ(message_of("SELECT VALUE a, b FROM t"), "Unexpected token `,`, expected FROM");
    EXPECT_TRUE(one_of<sql::SelectStatement>("SELECT * FROM t PARALLEL TEMPFILES").tempfiles);
    // The two flags have a fixed order. After TEMPFILES the parser no longer looks for PARALLEL
    // and takes the statement as finished.
    EXPECT_EQ(message_of("SELECT * FROM t WHERE a = 1 TEMPFILES PARALLEL"),
              "Unexpected token `PARALLEL`, expected Eof");
}

TEST(ParserFieldKey, NamesOfExpressions) {
    struct Case {
        const char* expr;
        const char* key;
    };
    // Keys are the names that unaliased expressions get. Calls lose their arguments, parameters
    // their dollar sign, and paths their index, filter and star parts, so a[WHERE x > 1].c becomes
    // a.c. Other expressions use their text as one quoted name, and half a second in a datetime is
    // written as .500.
    for (const Case c :
         {Case{"'x y'", "`x y`"}, Case{"['x']", "`['x']`"}, Case{"$value", "`value`"},
          Case{"count()", "count"}, Case{"fn::total(1)", "`fn::total`"}, Case{"1 + 1", "`1 + 1`"},
          Case{"true", "`true`"}, Case{"d'2024-01-01T00:00:00Z'", "`2024-01-01 00:00:00 UTC`"},
          Case{"d'2024-01-01T10:00:00.5Z'", "`2024-01-01 10:00:00.500 UTC`"}, Case{"a[0][1]", "a"},
          Case{"a.*", "a"}, Case{"a[WHERE x > 1].c", "a.c"}}) {
        Parser p(c.expr, settings());
        // The lowest binding strength lets the reader take the whole of 1 + 1 instead of stopping
        // after the first operand.
        auto v = p.parse_expression(BindingStrength::Lowest);
        ASSERT_TRUE(v.has_value()) << c.expr;
        EXPECT_EQ(sql::to_text(render_key(*v)), c.key) << c.expr;
    }
}

}  // namespace
