// Whole queries: statement separators, dispatch by leading keyword, `$name = value` as LET,
// the errors after a statement and the query depth guard; and the tracker's own queries.

#include "stmt_test_util.hpp"

namespace {

using namespace stmt_test;

// The size counts statements and not separators: leading, trailing and repeated semicolons add
// nothing, and a text with no statement at all is a valid query of size 0.
TEST(ParserQuery, SeparatorsAndEmptyStatements) {
    EXPECT_EQ(parse_query("")->size(), 0u);
    EXPECT_EQ(parse_query(" ;; ;\n")->size(), 0u);
    EXPECT_EQ(parse_query(";;SELECT * FROM t;;")->size(), 1u);
    auto r = parse_query("BEGIN TRANSACTION; COMMIT");
    // The result is dereferenced and indexed below, so both the success and the count have to be
    // asserted first.
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 2u);
    EXPECT_TRUE(std::holds_alternative<sql::BeginStatement>((*r)[0].v));
    EXPECT_TRUE(std::holds_alternative<sql::CommitStatement>((*r)[1].v));
}

// Checks which alternative of the statement variant a leading keyword selects. Text that starts
// with no statement keyword, including a SELECT in parentheses, falls through to a plain value at
// index 0.
TEST(ParserQuery, DispatchByLeadingKeyword) {
    struct Case {
        const char* text;
        // Position of the expected alternative in the variant. Adding or moving an alternative
        // shifts the positions behind it, and the numbers in the table must then be changed to
        // match.
        size_t variant;
    };
    for (const Case c :
         {Case{"SELECT * FROM t", 20}, Case{"CREATE t", 7}, Case{"UPDATE t", 24},
          Case{"UPSERT t", 28}, Case{"DELETE t", 9}, Case{"BEGIN", 2},
          Case{"CANCEL TRANSACTION", 5}, Case{"COMMIT", 6}, Case{"BREAK", 3}, Case{"CONTINUE", 4},
          Case{"LET $a = 1", 21}, Case{"RETURN 1", 17}, Case{"THROW 'x'", 25},
          Case{"FOR $x IN [] {}", 10}, Case{"IF true THEN 1 END", 11}, Case{"SLEEP 1s", 23},
          Case{"foo", 0}, Case{"1 + 1", 0}, Case{"(SELECT * FROM t)", 0}}) {
        const sql::Statement s = one(c.text);
        EXPECT_EQ(s.v.index(), c.variant) << c.text;
    }
    EXPECT_EQ(one_of<sql::SleepStatement>("SLEEP 90s").duration, sql::Duration::from_secs(90));
    // A top-level value reads bare names as fields.
    EXPECT_TRUE(std::get<sql::Value>(one("foo").v).get_if<sql::Idiom>() != nullptr);
}

// An equality whose whole left side is a bare parameter is turned into a SetStatement. The name is
// stored without its `$`, and `kind` stays empty because no type was written.
TEST(ParserQuery, ParameterAssignmentIsLet) {
    const auto set = one_of<sql::SetStatement>("$x = 5");
    EXPECT_EQ(set.name, "x");
    EXPECT_TRUE(set.what == sql::Value(sql::Number(int64_t{5})));
    EXPECT_FALSE(set.kind.has_value());
    // Near misses that stay plain values: another operator, parentheses around the equality, a
    // path on the left side, and `$x = 5 AND true`, where AND binds more loosely than `=` and so
    // the outermost operator is no longer the equality.
    for (const char* text : {"$x == 5", "($x = 5)", "$x.a = 5", "$x = 5 AND true"})
        EXPECT_EQ(one(text).v.index(), 0u) << text;
    // Assignment operators are no expression operators.
    EXPECT_EQ(message_of("$x += 5"), "Unexpected token `+=`, expected an operator");
}

// A statement ends at the first token it cannot use, and the error is raised at that token.
// SELECT, which could begin a statement, gets the longer message with the semicolon hint, while
// the number, LIMIT and SET get the plain Eof message.
TEST(ParserQuery, TokensAfterAStatement) {
    EXPECT_EQ(error_of("SELECT 1 FROM t SELECT 2"),
              "Unexpected token `SELECT`, expected the query to end\n --> [1:17]\n  |\n1 | "
              "SELECT 1 FROM t SELECT 2\n  |                 ^^^^^^ maybe forgot a semicolon "
              "after the previous statement?\n");
    EXPECT_EQ(error_of("BEGIN 5"),
              "Unexpected token `a number`, expected Eof\n --> [1:7]\n  |\n1 | BEGIN 5\n  |  "
              "     ^ \n");
    // The first LIMIT and the START are consumed, so the error concerns the repeated LIMIT: the
    // clause is read once and not looked for again after START.
    EXPECT_EQ(message_of("SELECT * FROM t LIMIT 1 START 2 LIMIT 3"),
              "Unexpected token `LIMIT`, expected Eof");
    // SET belongs before WHERE. Once the condition has been read, SET is a leftover token and not
    // a late clause.
    EXPECT_EQ(message_of("UPDATE t WHERE a = 1 SET b = 2"), "Unexpected token `SET`, expected Eof");
}

// No settings are passed, so the helper's defaults apply, and with those the capability is off.
// The statement is recognised as DEFINE API and refused with its own message instead of a token
// error.
TEST(ParserQuery, DefineApiNeedsItsExperimentalSetting) {
    EXPECT_EQ(message_of("DEFINE API \"/x\""),
              "Cannot define an API, as the experimental define api capability is not enabled");
}

TEST(ParserQuery, ShortStatements) {
    const auto a = one_of<sql::AnalyzeStatement>("ANALYZE INDEX idx ON person");
    // The source names the index first and the table after ON; the two names differ here so that a
    // swap would be noticed.
    const auto& idx = std::get<sql::AnalyzeStatement::Idx>(a.v);
    EXPECT_EQ(idx.table, "person");
    EXPECT_EQ(idx.index, "idx");
    // The id is a general value holding either a parameter or a UUID. A plain string is refused,
    // as the error table below shows.
    EXPECT_TRUE(one_of<sql::KillStatement>("KILL $id").id.get_if<sql::Param>() != nullptr);
    EXPECT_TRUE(one_of<sql::KillStatement>("KILL u'0189b8c4-5b5e-7c2a-8f3a-8e6b2d9f0a11'")
                    .id.get_if<sql::Uuid>() != nullptr);
    // With no `= ...` part the option counts as true; it takes an explicit `= false` to turn it
    // off.
    EXPECT_TRUE(one_of<sql::OptionStatement>("OPTION opt").what);
    EXPECT_FALSE(one_of<sql::OptionStatement>("OPTION opt = false").what);
    const auto use = one_of<sql::UseStatement>("USE NS a DB b");
    EXPECT_EQ(use.ns, "a");
    EXPECT_EQ(use.db, "b");
    // The namespace may be left out, which leaves `ns` empty. When both are given, NS has to come
    // first: `USE DB b NS a` is among the errors below.
    EXPECT_FALSE(one_of<sql::UseStatement>("USE DB b").ns.has_value());
    // The token after SINCE picks the alternative: a number gives a Versionstamp, a date-time
    // literal a Timestamp.
    const auto show = one_of<sql::ShowStatement>("SHOW CHANGES FOR TABLE person SINCE 1 LIMIT 10");
    EXPECT_EQ(show.table->name, "person");
    EXPECT_EQ(std::get<sql::ShowSince::Versionstamp>(show.since.v).stamp, 1u);
    EXPECT_EQ(show.limit, 10u);
    const auto db =
        one_of<sql::ShowStatement>("SHOW CHANGES FOR DATABASE SINCE d'2024-01-01T00:00:00Z'");
    // FOR DATABASE is represented by an empty table, so code reading `table` has to check it
    // before use.
    EXPECT_FALSE(db.table.has_value());
    EXPECT_TRUE(std::holds_alternative<sql::ShowSince::Timestamp>(db.since.v));
    // `BEGIN; CANCEL; COMMIT` is accepted although the transaction is cancelled before the commit:
    // parsing does not check that transaction statements pair up.
    for (const char* text :
         {"ANALYZE INDEX idx ON person", "KILL $id", "OPTION opt = false", "USE NS a DB b",
          "USE DB b", "SHOW CHANGES FOR TABLE person SINCE 1 LIMIT 10", "BEGIN; CANCEL; COMMIT",
          "SLEEP 2s"})
        expect_round_trip(text);
}

TEST(ParserQuery, ShortStatementErrors) {
    struct Case {
        const char* text;
        const char* message;
    };
    for (const Case c :
         {Case{"BEGIN TRANSACTION TRANSACTION", "Unexpected token `TRANSACTION`, expected Eof"},
          Case{"ANALYZE idx", "Unexpected token `an identifier`, expected INDEX"},
          Case{"KILL 'x'", "Unexpected token `a strand`, expected a UUID or a parameter"},
          Case{"OPTION opt = 1", "Unexpected token `a number`, expected either 'true' or 'false'"},
          Case{"USE x", "Unexpected token `an identifier`, expected either DATABASE or NAMESPACE"},
          Case{"USE DB b NS a", "Unexpected token `NAMESPACE`, expected Eof"},
          Case{"SHOW CHANGES FOR", "Unexpected end of file, expected `TABLE` or `DATABASE`"},
          Case{"SHOW CHANGES FOR TABLE person SINCE 'x'",
               "Unexpected token `a strand`, expected a version stamp or a date-time"}})
        EXPECT_EQ(message_of(c.text), c.message) << c.text;
    // Parses the incomplete text once more with a Parser of its own, because message_of returns
    // only text and the flag sits on the error object. The flag is set here, where the input stops
    // after FOR.
    Parser p("SHOW CHANGES FOR", settings());
    auto r = p.parse_query();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().input_exhausted());
}

// With the flag off the error is raised at the word ACCESS itself. With it on, the parser gets
// past the name and fails only because the text ends, which shows that the setting was the
// obstacle.
TEST(ParserQuery, AccessNeedsTheExperimentalFlag) {
    EXPECT_EQ(message_of("ACCESS admin ON DATABASE GRANT FOR USER x"),
              "Unexpected token `ACCESS`, expected the experimental bearer access feature to be "
              "enabled");
    ParserSettings s = settings();
    s.bearer_access_enabled = true;
    EXPECT_EQ(message_of("ACCESS admin", s),
              "Unexpected end of file, expected one of GRANT, SHOW, REVOKE or PURGE");
}

// The limit is the number of statement levels that may be open at once. With 1, the outer SELECT
// uses the whole allowance and the inner one fails; an IF likewise leaves nothing for the
// statement in its block.
TEST(ParserQuery, DepthGuardCountsEveryStatementLevel) {
    ParserSettings s = settings();
    s.query_recursion_limit = 1;
    EXPECT_EQ(message_of("SELECT * FROM t", s), "ok");
    EXPECT_EQ(message_of("SELECT * FROM (SELECT * FROM t)", s),
              "Exceeded query recursion depth limit");
    EXPECT_EQ(message_of("IF true { 1 }", s), "Exceeded query recursion depth limit");
    // With a limit of 0 even the plain value `1` fails, since it is a statement too, while `;;`
    // passes because it opens none.
    s.query_recursion_limit = 0;
    EXPECT_EQ(message_of(";;", s), "ok");
    EXPECT_EQ(message_of("1", s), "Exceeded query recursion depth limit");
    // The counter is back at its start after each statement, so siblings do not add up.
    s.query_recursion_limit = 2;
    // Each of the two siblings needs both levels. If the first did not give them back, the second
    // would fail at once; the remaining depth of 2 afterwards confirms that the count is balanced.
    Parser p("SELECT * FROM (SELECT 1 FROM t); SELECT * FROM (SELECT 1 FROM t)", s);
    ASSERT_TRUE(p.parse_query().has_value());
    EXPECT_EQ(p.remaining_query_depth(), 2u);
}

// Nesting through statements and values fails with the depth error, never the stack.
TEST(ParserQuery, DeepNestingFailsCleanly) {
    // Far more levels than the parser may recurse through. None of the brackets is closed, which
    // does not matter, because the guard has to stop the parser long before the end of the text.
    const size_t n = 100000;
    std::string subqueries, ifs, prefix, parens;
    for (size_t i = 0; i < n; ++i) {
        subqueries += "SELECT * FROM (";
        ifs += "IF true { ";
        prefix += "!";
        parens += "(";
    }
    // `!` and `(` open no statement, yet they must end in the same error, so nesting of values has
    // to count against the limit as well. A recursive path without the guard would overflow the
    // stack and end the whole test program, not just fail this check.
    for (const std::string& text : {subqueries, ifs, prefix + "1", parens + "1"}) {
        auto r = parse_query(text);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "Exceeded query recursion depth limit");
    }
}

// The queries the tracker itself runs.
class TrackerQuery : public ::testing::TestWithParam<const char*> {};

// Runs once for each query in the list below, so one that fails does not hide the others.
TEST_P(TrackerQuery, ParsesAndRoundTrips) {
    expect_round_trip(GetParam());
}

// Neighbouring string literals are joined, so the commas alone separate the queries: dropping one
// would merge two of them into a single text. The cases are numbered by position, so inserting one
// in the middle renumbers those after it. The texts are written out here, so a query changed in
// the tracker has to be changed in this list too.
INSTANTIATE_TEST_SUITE_P(
    Tracker, TrackerQuery,
    ::testing::Values(
        "CREATE execution CONTENT { uid: $uid, uuid: $uuid, host: $host, name: $name, "
        "project_id: $pid, suites: $suites, comment: $comment, started: time::now(), duration: "
        "0.0, status: 'running', cpu: 0.0, mem_used: 0, mem_total: 0, disk_used: 0, disk_total: "
        "0 }",
        "CREATE suite CONTENT { uid: $uid, exec_uid: $e_uid, name: $name, status: 'running', "
        "started: time::now(), duration: 0.0 }",
        "CREATE test CONTENT { uid: $uid, suite_uid: $s_uid, name: $name, package: $pkg, "
        "status: 'running', started: time::now(), actions: 0 }",
        "DELETE execution WHERE started < time::now() - <duration>$dur",
        "SELECT * FROM execution WHERE uid = $uid", "SELECT * FROM suite WHERE exec_uid = $uid",
        "SELECT * FROM suite WHERE uid = $uid", "SELECT * FROM test WHERE uid = $uid",
        "SELECT * FROM execution ORDER BY started DESC", "SELECT * FROM suite ORDER BY started ASC",
        "SELECT * FROM test ORDER BY id ASC",
        "SELECT * FROM execution; SELECT * FROM suite; SELECT * FROM test;",
        "UPDATE execution SET status = $status, duration = <float>(time::unix(time::now()) - "
        "time::unix(started)) WHERE uid = $uid",
        "UPDATE execution SET cpu = $cpu, mem_used = $mem_used, mem_total = $mem_total, "
        "disk_used = $disk_used, disk_total = $disk_total WHERE uid = $uid AND status = "
        "'running'",
        "UPDATE suite SET status = 'complete', duration = <float>(time::unix(time::now()) - "
        "time::unix(started)) WHERE status = 'running' AND exec_uid = $uid",
        "UPDATE suite SET status = 'complete', duration = <float>(time::unix(time::now()) - "
        "time::unix(started)) WHERE uid = $uid",
        "UPDATE test SET status = $st, actions = $actions, duration = "
        "<float>(time::unix(time::now()) - time::unix(started)) WHERE uid = $uid",
        "UPDATE test SET status = 'canceled', duration = <float>(time::unix(time::now()) - "
        "time::unix(started)) WHERE status = 'running' AND suite_uid = $suid"));

// Looks at the parsed parts of one listed query, since a round trip alone would not notice a text
// that is misread in the same way twice.
TEST(ParserQuery, TrackerDeleteHasItsShape) {
    const auto d = one_of<sql::DeleteStatement>(
        "DELETE execution WHERE started < time::now() - <duration>$dur");
    ASSERT_EQ(d.what.items.size(), 1u);
    EXPECT_TRUE(d.what.items[0] == sql::Value(sql::Table{"execution"}));
    ASSERT_TRUE(d.cond.has_value());
    // The cast applies to `$dur` alone and the subtraction binds tighter than `<`, so the
    // condition reads as started < (time::now() - cast). Rendering puts a space after the cast
    // that the source does not have.
    EXPECT_EQ(sql::to_text(d.cond->value), "started < time::now() - <duration> $dur");
    // FROM is optional and leaves no trace: both spellings give equal statements.
    EXPECT_TRUE(d == one_of<sql::DeleteStatement>(
                         "DELETE FROM execution WHERE started < time::now() - <duration>$dur"));
}

}  // namespace
