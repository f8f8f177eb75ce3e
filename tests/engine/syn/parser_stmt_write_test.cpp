// CREATE, UPDATE, UPSERT and DELETE with the data-manipulation clauses.

#include "stmt_test_util.hpp"

namespace {

using namespace stmt_test;

TEST(ParserWrite, CreateContent) {
    const auto c = one_of<sql::CreateStatement>(
        "CREATE test CONTENT { uid: $uid, status: 'running', actions: 0 }");
    EXPECT_FALSE(c.only);
    ASSERT_EQ(c.what.items.size(), 1u);
    EXPECT_TRUE(c.what.items[0] == sql::Value(sql::Table{"test"}));
    const auto& content = std::get<sql::Data::ContentExpression>(c.data->v);
    // object() gives a pointer that is null when the content is not an object, so this must stop
    // the test before the size is read.
    ASSERT_NE(content.value.object(), nullptr);
    EXPECT_EQ(content.value.object()->size(), 3u);
    EXPECT_FALSE(c.output || c.timeout || c.version || c.parallel);
}

TEST(ParserWrite, SetAssignments) {
    const auto u = one_of<sql::UpdateStatement>("UPDATE t SET a = 1, b += 2, c -= 3, d +?= 4");
    // A reference into u, which lives to the end of the test. An assignment is a tuple whose
    // element 1 is the operator.
    const auto& set = std::get<sql::Data::SetExpression>(u.data->v).assignments;
    ASSERT_EQ(set.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<sql::Operator::Equal>(std::get<1>(set[0]).v));
    EXPECT_TRUE(std::holds_alternative<sql::Operator::Inc>(std::get<1>(set[1]).v));
    EXPECT_TRUE(std::holds_alternative<sql::Operator::Dec>(std::get<1>(set[2]).v));
    // The operator +?= is a single token with its own meaning, separate from += above.
    EXPECT_TRUE(std::holds_alternative<sql::Operator::Ext>(std::get<1>(set[3]).v));
    // The text == is read as one token, so the error underlines both characters instead of
    // accepting = and failing on the second one.
    EXPECT_EQ(error_of("UPDATE t SET a == 1"),
              "Unexpected token `==`, expected an assign operator\n --> [1:16]\n  |\n1 | UPDATE "
              "t SET a == 1\n  |                ^^ \n");
    EXPECT_EQ(message_of("UPDATE t SET a"), "Unexpected end of file, expected an assign operator");
    // After a comma another assignment is required, so WHERE is read as the name of a field and
    // the error falls on b, where an operator should stand.
    EXPECT_EQ(message_of("UPDATE t SET a = 1, WHERE b = 2"),
              "Unexpected token `an identifier`, expected an assign operator");
}

TEST(ParserWrite, ClausesAndFlags) {
    const auto u =
        one_of<sql::UpdateStatement>("UPDATE t WITH NOINDEX SET a = 1 WHERE b = 2 EXPLAIN FULL");
    EXPECT_TRUE(u.with && u.data && u.cond && u.explain && u.explain->full);
    // The two spellings give the same tree, so only one of them can be rendered back.
    EXPECT_TRUE(one_of<sql::UpdateStatement>("UPDATE t WITH NO INDEX") ==
                one_of<sql::UpdateStatement>("UPDATE t WITH NOINDEX"));
    const auto idx = one_of<sql::DeleteStatement>("DELETE t WITH INDEX a, b");
    EXPECT_EQ(std::get<sql::With::Index>(idx.with->v).names, (std::vector<std::string>{"a", "b"}));
    // FROM is an optional word in DELETE and ONLY becomes a flag; neither counts as a target.
    const auto d = one_of<sql::DeleteStatement>("DELETE FROM ONLY person:one RETURN BEFORE");
    EXPECT_TRUE(d.only);
    EXPECT_TRUE(std::holds_alternative<sql::Output::Before>(d.output->v));
    const auto up = one_of<sql::UpsertStatement>("UPSERT person:one MERGE { age: 3 } RETURN DIFF");
    EXPECT_TRUE(std::holds_alternative<sql::Data::MergeExpression>(up.data->v));
    EXPECT_TRUE(std::holds_alternative<sql::Output::Diff>(up.output->v));
    const auto r = one_of<sql::CreateStatement>("CREATE t RETURN VALUE id");
    // RETURN takes either a keyword such as BEFORE or DIFF, or a field list like that of SELECT,
    // including its VALUE form.
    EXPECT_TRUE(std::get<sql::Fields>(r.output->v).value);
    const auto targets = one_of<sql::DeleteStatement>("DELETE a, b:1, $c");
    // A table, a record id and a parameter may stand together in one target list.
    EXPECT_EQ(targets.what.items.size(), 3u);
}

TEST(ParserWrite, OutOfOrderClausesEndTheStatement) {
    // Clauses are looked for in a fixed order and not revisited. Once WHERE has been read, SET can
    // no longer belong to the statement, so it is reported as input after its end.
    EXPECT_EQ(message_of("UPDATE t WHERE a = 1 SET b = 2"), "Unexpected token `SET`, expected Eof");
    EXPECT_EQ(message_of("CREATE t TIMEOUT 1s VERSION d'2024-01-01T00:00:00Z'"),
              "Unexpected token `VERSION`, expected Eof");
    // The same message appears when the statement has no such clause at all: DELETE takes no SET,
    // and CREATE takes no WHERE.
    EXPECT_EQ(message_of("DELETE t SET a = 1"), "Unexpected token `SET`, expected Eof");
    EXPECT_EQ(message_of("CREATE t WHERE a = 1"), "Unexpected token `WHERE`, expected Eof");
}

TEST(ParserWrite, ClauseErrors) {
    // There is no token to underline at the end of input, so the location is the last character of
    // the text, the H of WITH at column 13.
    EXPECT_EQ(error_of("UPDATE t WITH"),
              "Unexpected end of file, expected `NO`, `NOINDEX` or `INDEX`\n --> [1:13]\n  |\n1 | "
              "UPDATE t WITH\n  |             ^ \n");
    EXPECT_EQ(message_of("UPDATE t WITH x"),
              "Unexpected token `an identifier`, expected `NO`, `NOINDEX` or `INDEX`");
    EXPECT_EQ(message_of("UPDATE t WITH NO x"), "Unexpected token `an identifier`, expected INDEX");
    EXPECT_EQ(message_of("CREATE t TIMEOUT x"),
              "Unexpected token `an identifier`, expected a duration");
}

TEST(ParserWrite, EveryClauseRoundTrips) {
    // Between them the texts use the data clauses CONTENT, SET, UNSET, PATCH, REPLACE and MERGE.
    // WITH comes before the data, and RETURN, TIMEOUT, PARALLEL and EXPLAIN follow the condition
    // in that order.
    for (const char* text :
         {"CREATE ONLY t SET a = 1 RETURN NONE TIMEOUT 1s PARALLEL",
          "CREATE t CONTENT { a: 1 } RETURN AFTER VERSION d'2024-01-01T00:00:00Z'",
          "CREATE t:1, t:2 UNSET a, b.c RETURN NULL", "CREATE t RETURN a, b AS c",
          "UPDATE t PATCH [{ op: 'add', path: '/a', value: 1 }] RETURN DIFF",
          "UPDATE t REPLACE { a: 1 } WHERE a = 2 RETURN BEFORE TIMEOUT 2s PARALLEL EXPLAIN",
          "UPSERT ONLY t:1 SET a += 1, b -= 2, c +?= 3 WHERE true",
          "UPSERT t WITH INDEX i MERGE { a: 1 }", "DELETE t WITH NOINDEX WHERE a RETURN VALUE id",
          "DELETE $things, (SELECT * FROM t) TIMEOUT 1m EXPLAIN FULL"})
        expect_round_trip(text);
}

TEST(ParserWrite, StatementTargetsContinueIntoAPath) {
    // A statement or IF written as a target is a subquery, which may start a path.
    for (const char* text : {"DELETE IF $a { t:1 } ELSE { t:2 }.b",
                             "UPDATE IF $a { t:1 }[0] SET x = 1", "DELETE (SELECT * FROM t).id"}) {
        auto q = parse_query(text);
        ASSERT_TRUE(q.has_value()) << text << "\n" << q.error().render_on(text).render();
        const auto& del = q->front().v;
        // The texts mix DELETE and UPDATE, which are separate types, so the target list is reached
        // through a pointer that stays null if the parse gave any other kind.
        const sql::Values* what = nullptr;
        if (auto* d = std::get_if<sql::DeleteStatement>(&del)) what = &d->what;
        if (auto* u = std::get_if<sql::UpdateStatement>(&del)) what = &u->what;
        ASSERT_NE(what, nullptr) << text;
        // Checked before element 0 is read, and it also shows that the path did not split off as a
        // second target.
        ASSERT_EQ(what->items.size(), 1u) << text;
        // The part after the subquery, .b, [0] or .id, must be joined to it as a path. If the
        // reader stopped at the closing bracket, the target would be the bare subquery.
        EXPECT_TRUE(what->items[0].is<sql::Idiom>()) << text;
        expect_round_trip(text);
    }
}

}  // namespace
