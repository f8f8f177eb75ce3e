/*
 * Builds statement trees by hand, renders them and compares the text with exact strings, blanks at
 * the end included. Tests fill the statement structs through small helpers, list them as rows of a
 * table and pass that to expect_all, which renders a row once with compact() and once with
 * pretty(). The nested block test skips the table and checks the pretty text alone. Nothing is
 * parsed or executed, so the expected strings are what pins the order of clauses, the escaping of
 * names and the line breaks. Tests share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/sql/render_test_util.hpp"

namespace engine::sql {
namespace render_statements_test {

using namespace rt;
using O = Operator;

// Rows are brace-initialised in this member order. The last two members are both strings, so
// swapping them would still compile and silently compare the wrong layouts.
struct Case {
    // Printed only when a comparison fails, so it should tell the row apart from its neighbours in
    // the same table.
    const char* name;
    Statement stmt;
    std::string compact;
    std::string pretty;  // empty: the same as compact
};

// Uses EXPECT_EQ rather than ASSERT_EQ, so a failing row does not hide the rows after it and one
// run reports all the differences.
void expect_all(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(compact(c.stmt), c.compact) << c.name;
        // The fallback means a row cannot ask for an empty pretty text beside a non-empty compact
        // one. It still checks something: a row with "" fails if the pretty form starts to break
        // lines.
        EXPECT_EQ(pretty(c.stmt), c.pretty.empty() ? c.compact : c.pretty) << c.name;
    }
}

// The result of from_civil is dereferenced without a check, so the date given here has to be a
// valid one. It shows up as d'2024-01-01T00:00:00Z', with no fraction because the second is whole.
Value day_one() {
    return Value(*Datetime::from_civil(2024, 1, 1));
}
Cond where(Value v) {
    return Cond{std::move(v)};
}
// Makes a SET clause with exactly one plain assignment, so set("a", 1) reads "SET a = 1". Other
// operators, such as the += of the INSERT below, have to be built by hand.
Data set(const char* f, Value v) {
    return Data{Data::SetExpression{{Assignment{path(f), op<O::Equal>(), std::move(v)}}}};
}
// Gives a LET without a kind as an entry of a block. The semicolon in the expected texts comes
// from the block that holds the entry: the same statement rendered by itself ends without one.
Entry let_entry(const char* name, Value v) {
    return Entry{SetStatement{name, std::move(v), std::nullopt}};
}

// Sets the clauses together so that one string fixes their relative order. The order of the
// assignments has no influence on the text: tempfiles is set after explain, yet TEMPFILES is
// written before EXPLAIN.
TEST(RenderStatements, SelectWithEveryClause) {
    SelectStatement s;
    s.expr.items.push_back(Field{Field::Single{field("a"), std::nullopt}});
    // The second member is the alias. With a path it adds "AS n", while the nullopt of the field
    // before it leaves the name bare.
    s.expr.items.push_back(Field{Field::Single{call("count", {}), path("n")}});
    s.omit = Idioms{{path("b", "c")}};
    s.only = true;
    s.what = targets({table("person"), thing("person", 1)});
    s.with = With{With::Index{{"i1", "i2"}}};
    s.cond = where(bin(field("age"), op<O::MoreThanOrEqual>(), 18));
    s.split = Splits{{Split{path("tags")}}};
    s.group = Groups{{Group{path("a")}}};
    // With the three flags false the text is "ORDER BY a DESC": the descending direction is
    // spelled out, and nothing else is added after the path.
    s.order = Ordering{OrderList{{Order{path("a"), false, false, false}}}};
    s.limit = Limit{Value(10)};
    s.start = Start{Value(5)};
    s.fetch = Fetchs{{Fetch{field("friend")}}};
    s.version = Version{day_one()};
    s.timeout = Timeout{Duration::from_secs(5)};
    s.parallel = true;
    // True asks for the long form, EXPLAIN FULL. The UPDATE and DELETE cases pass false and get a
    // bare EXPLAIN, so the flag chooses the form and the presence of the optional chooses the
    // clause.
    s.explain = Explain{true};
    s.tempfiles = true;

    SelectStatement minimal;
    minimal.expr = all_fields();
    minimal.what = targets({table("t")});

    SelectStatement value_only = minimal;
    value_only.expr = fields({field("name")});
    // Has to follow the assignment to expr, which replaces the whole projection and would reset
    // the flag. It turns "SELECT name" into "SELECT VALUE name".
    value_only.expr.value = true;
    value_only.only = true;
    value_only.what = targets({param("rec")});

    expect_all({
        {"every clause", Statement{s},
         "SELECT a, count() AS n OMIT b.c FROM ONLY person, person:1 WITH INDEX i1,i2 WHERE age "
         ">= 18 SPLIT ON tags GROUP BY a ORDER BY a DESC LIMIT 10 START 5 FETCH friend VERSION "
         "d'2024-01-01T00:00:00Z' TIMEOUT 5s PARALLEL TEMPFILES EXPLAIN FULL",
         ""},
        {"minimal", Statement{minimal}, "SELECT * FROM t", ""},
        {"value only", Statement{value_only}, "SELECT VALUE name FROM ONLY $rec", ""},
    });
}

// Covers the statements that write records. In the pretty form only the objects and arrays break
// over lines. The clauses around them stay on one line, so a row without such content gives the
// same text twice.
TEST(RenderStatements, DataStatements) {
    CreateStatement create;
    create.only = true;
    create.what = targets({thing("person", Id::string("tobie"))});
    create.data = Data{Data::ContentExpression{obj({{"a", 1}})}};
    create.output = Output{Output::After{}};
    create.version = Version{day_one()};
    create.timeout = Timeout{Duration::from_secs(1)};
    create.parallel = true;

    CreateStatement create_empty_data;
    create_empty_data.what = targets({table("t"), table("u")});
    // Data that is present but empty is not the same as data left unset: it writes no words, but
    // the blank that separates it from the targets remains, giving "CREATE t, u " with a blank at
    // the end.
    create_empty_data.data = Data{Data::EmptyExpression{}};

    UpdateStatement update;
    update.only = true;
    update.what = targets({table("t")});
    update.with = With{With::NoIndex{}};
    update.data = set("a", 1);
    update.cond = where(field("b"));
    update.output = Output{Output::Diff{}};
    update.timeout = Timeout{Duration::from_secs(1)};
    update.parallel = true;
    update.explain = Explain{false};

    UpsertStatement upsert;
    upsert.what = targets({thing("person", 1)});
    upsert.data = Data{Data::MergeExpression{obj({{"age", 3}})}};
    // RETURN takes either a fixed word, as in the other cases, or a projection. Here the
    // projection holds one field and reads "RETURN id".
    upsert.output = Output{fields({field("id")})};

    DeleteStatement del;
    del.only = true;
    del.what = targets({table("t")});
    del.with = With{With::NoIndex{}};
    del.cond = where(field("a"));
    del.output = Output{Output::Before{}};
    del.timeout = Timeout{Duration::from_secs(2)};
    del.parallel = true;
    del.explain = Explain{false};

    RelateStatement relate;
    relate.only = true;
    relate.kind = table("knows");
    relate.from = thing("person", 1);
    // In this statement the member is the record at the far end of the edge, not an index hint as
    // in SELECT, UPDATE and DELETE. The text runs from, kind, with: "person:1 -> knows ->
    // person:2".
    relate.with = thing("person", 2);
    relate.uniq = true;
    relate.data = set("since", 2020);
    relate.output = Output{Output::None{}};
    relate.timeout = Timeout{Duration::from_secs(1)};
    relate.parallel = true;

    InsertStatement insert;
    insert.relation = true;
    insert.ignore = true;
    insert.into = table("t");
    // A row is a list of pairs of column and value, but the text separates the two: the pair (a,
    // 1) becomes "(a) VALUES (1)".
    Data::ValuesExpression rows;
    rows.rows.push_back({{path("a"), Value(1)}});
    insert.data = Data{rows};
    // A second data clause beside the inserted rows, written after "ON DUPLICATE KEY UPDATE". It
    // takes the bare assignments without the word SET, and the Inc operator shows as "a += 1".
    insert.update = Data{Data::UpdateExpression{{Assignment{path("a"), op<O::Inc>(), Value(1)}}}};
    insert.output = Output{Output::After{}};
    // The version holds any value, not just a datetime, so the number is written as it stands:
    // "VERSION 1".
    insert.version = Version{Value(1)};
    insert.timeout = Timeout{Duration::from_secs(1)};
    insert.parallel = true;

    // Without a target the word INTO is left out too, and the content follows INSERT directly.
    InsertStatement insert_plain;
    insert_plain.data = Data{Data::SingleExpression{arr({obj({{"a", 1}})})}};

    expect_all({
        {"create", Statement{create},
         "CREATE ONLY person:tobie CONTENT { a: 1 } RETURN AFTER VERSION "
         "d'2024-01-01T00:00:00Z' TIMEOUT 1s PARALLEL",
         "CREATE ONLY person:tobie CONTENT {\n\ta: 1\n} RETURN AFTER VERSION "
         "d'2024-01-01T00:00:00Z' TIMEOUT 1s PARALLEL"},
        {"empty data keeps its blank", Statement{create_empty_data}, "CREATE t, u ", ""},
        {"update", Statement{update},
         "UPDATE ONLY t WITH NOINDEX SET a = 1 WHERE b RETURN DIFF TIMEOUT 1s PARALLEL EXPLAIN",
         ""},
        {"upsert", Statement{upsert}, "UPSERT person:1 MERGE { age: 3 } RETURN id",
         "UPSERT person:1 MERGE {\n\tage: 3\n} RETURN id"},
        {"delete", Statement{del},
         "DELETE ONLY t WITH NOINDEX WHERE a RETURN BEFORE TIMEOUT 2s PARALLEL EXPLAIN", ""},
        {"relate", Statement{relate},
         "RELATE ONLY person:1 -> knows -> person:2 UNIQUE SET since = 2020 RETURN NONE "
         "TIMEOUT 1s PARALLEL",
         ""},
        {"insert", Statement{insert},
         "INSERT RELATION IGNORE INTO t (a) VALUES (1) ON DUPLICATE KEY UPDATE a += 1 RETURN "
         "AFTER VERSION 1 TIMEOUT 1s PARALLEL",
         ""},
        {"insert without target", Statement{insert_plain}, "INSERT [{ a: 1 }]",
         "INSERT [\n\t{\n\t\ta: 1\n\t}\n]"},
    });
}

// Mixes the shorter statements, where most of the rules concern optional parts. An option that is
// on writes only its name, while one that is off adds "= FALSE". USE leaves out whichever of NS
// and DB is unset, and a database called select is escaped because it is a reserved word.
TEST(RenderStatements, LiveShowAndShortStatements) {
    LiveStatement live;
    live.expr = all_fields();
    live.what = table("person");
    live.cond = where(field("a"));
    live.fetch = Fetchs{{Fetch{field("b")}}};
    LiveStatement live_diff;
    live_diff.what = param("tb");

    ShowStatement show_table{
        Table{"person"}, ShowSince{ShowSince::Timestamp{*Datetime::from_civil(2024, 1, 1)}}, 10};
    // A missing table makes the statement cover the database, so the text says "FOR DATABASE"
    // instead of naming a table. The missing limit leaves out LIMIT, and a versionstamp is written
    // as a plain number where a timestamp would be a datetime.
    ShowStatement show_db{std::nullopt, ShowSince{ShowSince::Versionstamp{42}}, std::nullopt};

    expect_all({
        {"live", Statement{live}, "LIVE SELECT * FROM person WHERE a FETCH b", ""},
        // DIFF is held as the empty projection.
        {"live diff", Statement{live_diff}, "LIVE SELECT DIFF FROM $tb", ""},
        {"show table", Statement{show_table},
         "SHOW CHANGES FOR TABLE person SINCE d'2024-01-01T00:00:00Z' LIMIT 10", ""},
        {"show database", Statement{show_db}, "SHOW CHANGES FOR DATABASE SINCE 42", ""},
        {"let", Statement{SetStatement{"a", Value(1), std::nullopt}}, "LET $a = 1", ""},
        {"let with kind", Statement{SetStatement{"a", Value(1), kind<Kind::Int>()}},
         "LET $a: int = 1", ""},
        {"return with fetch", Statement{OutputStatement{param("a"), Fetchs{{Fetch{field("b")}}}}},
         "RETURN $a FETCH b", ""},
        {"return", Statement{OutputStatement{arr({1}), std::nullopt}}, "RETURN [1]",
         "RETURN [\n\t1\n]"},
        {"throw", Statement{ThrowStatement{str("oops")}}, "THROW 'oops'", ""},
        {"break", Statement{BreakStatement{}}, "BREAK", ""},
        {"continue", Statement{ContinueStatement{}}, "CONTINUE", ""},
        {"kill", Statement{KillStatement{uuid("0190a0c0-0000-7000-8000-000000000000")}},
         "KILL u'0190a0c0-0000-7000-8000-000000000000'", ""},
        {"option on", Statement{OptionStatement{"IMPORT", true}}, "OPTION IMPORT", ""},
        {"option off", Statement{OptionStatement{"IMPORT", false}}, "OPTION IMPORT = FALSE", ""},
        {"sleep", Statement{SleepStatement{Duration{1, 500'000'000}}}, "SLEEP 1s500ms", ""},
        {"use both", Statement{UseStatement{"test_ns", "select"}}, "USE NS test_ns DB `select`",
         ""},
        {"use db", Statement{UseStatement{std::nullopt, "db"}}, "USE DB db", ""},
        {"analyze", Statement{AnalyzeStatement{AnalyzeStatement::Idx{"t", "idx"}}},
         "ANALYZE INDEX idx ON t", ""},
        {"begin", Statement{BeginStatement{}}, "BEGIN TRANSACTION", ""},
        {"commit", Statement{CommitStatement{}}, "COMMIT TRANSACTION", ""},
        {"cancel", Statement{CancelStatement{}}, "CANCEL TRANSACTION", ""},
        {"value", Statement{obj({{"a", 1}})}, "{ a: 1 }", "{\n\ta: 1\n}"},
    });
}

// The layout depends on what the branches hold. If the branches and the else value are all blocks,
// THEN and END are left out. A single plain value, in a branch or in the else, switches the whole
// statement to keywords, and the blocks in it then stand after THEN: "IF $a THEN { 1 } ELSE 2
// END".
TEST(RenderStatements, IfElseForms) {
    // A block of one value stays on one line as "{ 1 }" in both layouts, so the line breaks in the
    // pretty strings below come from the IF alone.
    auto blk = [](int n) { return block_value({Entry{Value(n)}}); };
    expect_all({
        {"keyword form",
         Statement{IfelseStatement{{{param("a"), Value(1)}, {param("b"), Value(2)}}, Value(3)}},
         "IF $a THEN 1 ELSE IF $b THEN 2 ELSE 3 END",
         "IF $a THEN\n\t1\nELSE IF $b THEN\n\t2\nELSE\n\t3\nEND"},
        {"keyword form without else",
         Statement{IfelseStatement{{{param("a"), Value(1)}}, std::nullopt}}, "IF $a THEN 1 END",
         "IF $a THEN\n\t1\nEND"},
        {"block form", Statement{IfelseStatement{{{param("a"), blk(1)}}, blk(2)}},
         "IF $a { 1 } ELSE { 2 }", "IF $a\n\t{ 1 }\nELSE\n\t{ 2 }"},
        {"block form without else",
         Statement{IfelseStatement{{{param("a"), blk(1)}}, std::nullopt}}, "IF $a { 1 }",
         "IF $a\n\t{ 1 }"},
        {"one plain branch switches to keywords",
         Statement{IfelseStatement{{{param("a"), blk(1)}, {param("b"), Value(2)}}, std::nullopt}},
         "IF $a THEN { 1 } ELSE IF $b THEN 2 END",
         "IF $a THEN\n\t{ 1 }\nELSE IF $b THEN\n\t2\nEND"},
        {"plain else switches to keywords",
         Statement{IfelseStatement{{{param("a"), blk(1)}}, Value(2)}},
         "IF $a THEN { 1 } ELSE 2 END", "IF $a THEN\n\t{ 1 }\nELSE\n\t2\nEND"},
    });
}

// The number and kind of entries decide the layout of a block. An empty one is "{;}", one value is
// "{ 1 }" with no semicolon, and one statement keeps its semicolon, as in "{ LET $a = 1; }". From
// two entries on, each goes on its own line with a semicolon, even in the compact form.
TEST(RenderStatements, BlocksAndFor) {
    CreateStatement create;
    create.what = targets({table("t")});
    create.data = set("a", param("y"));
    // With two entries the pretty form adds an empty line before each entry and before the closing
    // brace, on top of the line breaks that the compact form already has.
    Block two = block({let_entry("y", param("x")), Entry{create}});
    // The single statement shows the difference between the layouts: the compact form keeps it on
    // the line of the braces, while the pretty form moves it to a line of its own without empty
    // lines around it.
    Block one_statement = block({let_entry("a", Value(1))});

    expect_all({
        {"for with two entries", Statement{ForeachStatement{Param{"x"}, param("list"), two}},
         "FOR $x IN $list {\nLET $y = $x;\nCREATE t SET a = $y;\n}",
         "FOR $x IN $list {\n\n\tLET $y = $x;\n\n\tCREATE t SET a = $y;\n\n}"},
        {"for with one statement",
         Statement{ForeachStatement{Param{"x"}, arr({1, 2}), one_statement}},
         "FOR $x IN [1, 2] { LET $a = 1; }", "FOR $x IN [\n\t1,\n\t2\n] {\n\tLET $a = 1;\n}"},
        {"empty block, not read as an empty object", Statement{block_value({})}, "{;}", ""},
        {"one value, no semicolon", Statement{block_value({Entry{Value(1)}})}, "{ 1 }", ""},
        {"entries of every kind",
         Statement{block_value({Entry{Value(1)}, Entry{BreakStatement{}},
                                Entry{ContinueStatement{}}, Entry{ThrowStatement{str("x")}}})},
         "{\n1;\nBREAK;\nCONTINUE;\nTHROW 'x';\n}",
         "{\n\n\t1;\n\n\tBREAK;\n\n\tCONTINUE;\n\n\tTHROW 'x';\n\n}"},
    });
}

// A block takes its indentation from where it stands. The IF moves its branch in by one tab, so
// the entries start at two tabs, although the same block directly under a FOR would have them at
// one. The empty lines between the entries carry no tabs.
TEST(RenderStatements, NestedBlockIndentsFromItsDepth) {
    Block inner = block({let_entry("a", Value(1)), let_entry("b", Value(2))});
    // Boxing turns the block into a value that can stand as a branch. As it is the only branch and
    // there is no else, the block form applies and no THEN appears.
    IfelseStatement s{{{param("c"), boxed(inner)}}, std::nullopt};
    EXPECT_EQ(pretty(Statement{s}), "IF $c\n\t{\n\n\t\tLET $a = 1;\n\n\t\tLET $b = 2;\n\t\n}");
}

// ---- INFO, REMOVE, REBUILD, ALTER, ACCESS ----

TEST(RenderStatements, Info) {
    using I = InfoStatement;
    // The flag adds STRUCTURE at the end of the text. For a database or a table the version comes
    // after the flag in the initialiser but before it in the text: "VERSION 1 STRUCTURE". A user
    // without a base has no ON part at all.
    expect_all({
        {"root", Statement{I{I::Root{true}}}, "INFO FOR ROOT STRUCTURE", ""},
        {"namespace", Statement{I{I::Ns{false}}}, "INFO FOR NAMESPACE", ""},
        {"database with version", Statement{I{I::Db{true, Version{day_one()}}}},
         "INFO FOR DATABASE VERSION d'2024-01-01T00:00:00Z' STRUCTURE", ""},
        {"table with version", Statement{I{I::Tb{"select", true, Version{Value(1)}}}},
         "INFO FOR TABLE `select` VERSION 1 STRUCTURE", ""},
        {"user on a level", Statement{I{I::User{"u", Base{Base::Ns{}}, false}}},
         "INFO FOR USER u ON NAMESPACE", ""},
        {"user", Statement{I{I::User{"u", std::nullopt, true}}}, "INFO FOR USER u STRUCTURE", ""},
        {"index", Statement{I{I::Index{"i", "t", false}}}, "INFO FOR INDEX i ON t", ""},
    });
}

// Besides the wording per kind, the rows pin how names are escaped. A function name is split at
// "::" and its parts are escaped one by one, so "a::b; REMOVE TABLE t" becomes fn::a::`b; REMOVE
// TABLE t` and the separators stay readable.
TEST(RenderStatements, RemoveAndRebuild) {
    // Generic, so that each of the different REMOVE structs can be wrapped into the common
    // statement type by the same call.
    auto rm = [](auto s) { return Statement{RemoveStatement{std::move(s)}}; };
    // Where a struct ends in two flags, the first gives IF EXISTS and the second AND EXPUNGE,
    // which is written first: {"t", true, true} reads "AND EXPUNGE IF EXISTS t". Structs with a
    // single flag have only IF EXISTS. A model version made of dotted digits stays bare, and other
    // text is put in backticks inside the angle brackets.
    expect_all({
        {"namespace", rm(RemoveNamespaceStatement{"ns", true, false}),
         "REMOVE NAMESPACE IF EXISTS ns", ""},
        {"database", rm(RemoveDatabaseStatement{"db", false, false}), "REMOVE DATABASE db", ""},
        {"function path", rm(RemoveFunctionStatement{"a::b", false}), "REMOVE FUNCTION fn::a::b",
         ""},
        {"function parts escaped", rm(RemoveFunctionStatement{"a::b; REMOVE TABLE t", false}),
         "REMOVE FUNCTION fn::a::`b; REMOVE TABLE t`", ""},
        {"expunging", rm(RemoveTableStatement{"t", true, true}),
         "REMOVE TABLE AND EXPUNGE IF EXISTS t", ""},
        {"expunging a namespace", rm(RemoveNamespaceStatement{"n", false, true}),
         "REMOVE NAMESPACE AND EXPUNGE n", ""},
        {"analyzer", rm(RemoveAnalyzerStatement{"az", false}), "REMOVE ANALYZER az", ""},
        {"access", rm(RemoveAccessStatement{"ac", Base{Base::Db{}}, false}),
         "REMOVE ACCESS ac ON DATABASE", ""},
        {"param escaped", rm(RemoveParamStatement{"a-b", false}), "REMOVE PARAM $`a-b`", ""},
        {"table", rm(RemoveTableStatement{"select", false, false}), "REMOVE TABLE `select`", ""},
        {"event", rm(RemoveEventStatement{"ev", "t", false}), "REMOVE EVENT ev ON t", ""},
        {"field", rm(RemoveFieldStatement{path("a", "b"), "t", true}),
         "REMOVE FIELD IF EXISTS a.b ON t", ""},
        {"index", rm(RemoveIndexStatement{"i", "t", false}), "REMOVE INDEX i ON t", ""},
        {"user", rm(RemoveUserStatement{"u", Base{Base::Root{}}, false}), "REMOVE USER u ON ROOT",
         ""},
        {"user on scope", rm(RemoveUserStatement{"u", Base{Base::Sc{"s c"}}, false}),
         "REMOVE USER u ON SCOPE `s c`", ""},
        {"model", rm(RemoveModelStatement{"m", "1.0.0", false}), "REMOVE MODEL ml::m<1.0.0>", ""},
        {"model name and version escaped",
         rm(RemoveModelStatement{"m x", "1>; REMOVE DATABASE d; <", true}),
         "REMOVE MODEL IF EXISTS ml::`m x`<`1>; REMOVE DATABASE d; <`>", ""},
        {"rebuild", Statement{RebuildStatement{RebuildIndexStatement{"i", "select", true}}},
         "REBUILD INDEX IF EXISTS i ON `select`", ""},
    });
}

// An ALTER has to tell apart a property it leaves alone, one it sets and one it removes. The five
// statements go through these states, from nothing set to a full list.
TEST(RenderStatements, AlterTable) {
    // Only the name is given. The compact form then keeps the blank after it, while the pretty
    // form does not, so this row has to spell out both.
    AlterTableStatement none;
    none.name = "t";

    AlterTableStatement all;
    all.name = "t";
    all.if_exists = true;
    all.kind = TableType{TableType::Normal{}};
    all.drop = true;
    all.full = true;
    all.comment.emplace("x");
    // 86400 seconds are one day and are written as 1d. The second member adds INCLUDE ORIGINAL.
    all.changefeed.emplace(ChangeFeed{Duration::from_secs(86400), true});
    // Four equal FULL permissions collapse to "PERMISSIONS FULL" without naming the operations.
    all.permissions = Permissions{
        {Permission::Full{}}, {Permission::Full{}}, {Permission::Full{}}, {Permission::Full{}}};

    AlterTableStatement removals;
    removals.name = "t";
    // False is a value here and not the same as unset: it writes "DROP false", and the flag below
    // it writes SCHEMALESS, where the unset members of the first statement write nothing.
    removals.drop = false;
    removals.full = false;
    removals.comment.emplace();  // removed
    // Emplacing without an argument makes the outer optional present and leaves the inner one
    // empty. That is the removal, written as "CHANGEFEED NONE".
    removals.changefeed.emplace();

    AlterTableStatement comment_text_none;
    comment_text_none.name = "t";
    // A comment whose text is NONE is quoted, COMMENT 'NONE', which keeps it apart from the bare
    // NONE of a removal.
    comment_text_none.comment.emplace("NONE");

    AlterTableStatement grouped;
    grouped.name = "t";
    // The members stand for select, create, update and delete in that order. Select differs from
    // the others and gets its own FOR, while the three equal conditions share one: "FOR create,
    // update, delete WHERE $auth".
    grouped.permissions = Permissions{{Permission::Full{}},
                                      {Permission::Specific{param("auth")}},
                                      {Permission::Specific{param("auth")}},
                                      {Permission::Specific{param("auth")}}};

    auto alter = [](const AlterTableStatement& s) { return Statement{AlterStatement{s}}; };
    expect_all({
        {"nothing set keeps its blank", alter(none), "ALTER TABLE t ", "ALTER TABLE t"},
        {"everything", alter(all),
         "ALTER TABLE IF EXISTS t TYPE NORMAL DROP SCHEMAFULL COMMENT 'x' CHANGEFEED 1d "
         "INCLUDE ORIGINAL PERMISSIONS FULL",
         "ALTER TABLE IF EXISTS t TYPE NORMAL DROP SCHEMAFULL COMMENT 'x' CHANGEFEED 1d "
         "INCLUDE ORIGINAL\n\tPERMISSIONS FULL"},
        {"removals", alter(removals),
         "ALTER TABLE t DROP false SCHEMALESS COMMENT NONE CHANGEFEED NONE ",
         "ALTER TABLE t DROP false SCHEMALESS COMMENT NONE CHANGEFEED NONE"},
        {"comment set to the text NONE", alter(comment_text_none), "ALTER TABLE t COMMENT 'NONE' ",
         "ALTER TABLE t COMMENT 'NONE'"},
        {"grouped permissions", alter(grouped),
         "ALTER TABLE t PERMISSIONS FOR select FULL, FOR create, update, delete WHERE $auth",
         "ALTER TABLE t\n\tPERMISSIONS\n\t\tFOR select FULL\n\t\tFOR create, update, "
         "delete\n\t\t\tWHERE "
         "$auth"},
    });
}

// Covers granting, showing, revoking and purging. A base is optional and adds an ON part after the
// access name. Names are escaped so that a backtick inside one gets a backslash and cannot close
// the quoting.
TEST(RenderStatements, Access) {
    auto access = [](auto s) { return Statement{AccessStatement{std::move(s)}}; };
    // SHOW takes the grant id if there is one, then the condition, and says ALL when both are
    // missing. PURGE lists the flags that are set, or NONE, and a zero duration leaves out FOR.
    // The record key "1" is a string, so it is quoted as person:`1` to differ from the number key
    // person:1.
    expect_all({
        {"grant user",
         access(AccessStatementGrant{"api", Base{Base::Db{}}, Subject{Subject::User{"my-admin"}}}),
         "ACCESS api ON DATABASE GRANT FOR USER `my-admin`", ""},
        {"grant user name cannot end the statement",
         access(AccessStatementGrant{"api", std::nullopt,
                                     Subject{Subject::User{"x`; REMOVE NAMESPACE n"}}}),
         "ACCESS api GRANT FOR USER `x\\`; REMOVE NAMESPACE n`", ""},
        {"grant record",
         access(AccessStatementGrant{"select", std::nullopt,
                                     Subject{Subject::Record{Thing{"person", Id::string("1")}}}}),
         "ACCESS `select` GRANT FOR RECORD person:`1`", ""},
        {"show grant wins over condition",
         access(AccessStatementShow{"a", std::nullopt, "g1", where(field("x"))}),
         "ACCESS a SHOW GRANT g1", ""},
        {"show condition",
         access(AccessStatementShow{"a", std::nullopt, std::nullopt, where(field("x"))}),
         "ACCESS a SHOW WHERE x", ""},
        {"show all",
         access(AccessStatementShow{"a", Base{Base::Root{}}, std::nullopt, std::nullopt}),
         "ACCESS a ON ROOT SHOW ALL", ""},
        {"revoke all", access(AccessStatementRevoke{"a", std::nullopt, std::nullopt, std::nullopt}),
         "ACCESS a REVOKE ALL", ""},
        {"revoke grant", access(AccessStatementRevoke{"a", std::nullopt, "g2", std::nullopt}),
         "ACCESS a REVOKE GRANT g2", ""},
        {"purge none", access(AccessStatementPurge{"a", std::nullopt, false, false, Duration{}}),
         "ACCESS a PURGE NONE", ""},
        {"purge both with grace",
         access(AccessStatementPurge{"a", std::nullopt, true, true, Duration::from_secs(86400)}),
         "ACCESS a PURGE EXPIRED, REVOKED FOR 1d", ""},
        {"purge revoked", access(AccessStatementPurge{"a", std::nullopt, false, true, Duration{}}),
         "ACCESS a PURGE REVOKED", ""},
    });
}

// INSERT content whose own text would read back as a keyword of the statement or as a
// selector takes a form that reads back as the same value.
TEST(RenderStatements, InsertContentThatWouldReadAsTheStatementsOwnSyntax) {
    // Builds an INSERT around one value. The defaults give no RELATION and no INTO, which puts the
    // value directly behind INSERT, where its first word could be taken for a keyword.
    const auto single = [](Value v, bool relation = false, std::optional<Value> into = {}) {
        InsertStatement s;
        s.relation = relation;
        s.into = std::move(into);
        s.data = Data{Data::SingleExpression{std::move(v)}};
        return Statement{std::move(s)};
    };
    // Only the first name of the content is at risk, so in `Ignore`.x the part after the dot stays
    // bare. Once "INTO t" has been written, a field named into needs no quoting. The point takes
    // its object form with the keys in sorted order, and its coordinates are then ordinary floats
    // with the f suffix, unlike the suffix-free numbers of a point written as a pair.
    expect_all({
        {"a field named into", single(field("into")), "INSERT `into`", ""},
        {"any letter case", single(Value(path("Ignore", "x"))), "INSERT `Ignore`.x", ""},
        {"after RELATION", single(bin(field("relation"), op<O::Add>(), Value(1)), true),
         "INSERT RELATION `relation` + 1", ""},
        {"a longer word stays bare", single(field("intox")), "INSERT intox", ""},
        {"after INTO nothing reads as a flag", single(field("into"), false, table("t")),
         "INSERT INTO t into", ""},
        {"a point in its object form", single(Value(Geometry{Point{1.0, 2.0}})),
         "INSERT { coordinates: [1f, 2f], type: 'Point' }",
         "INSERT {\n\tcoordinates: [\n\t\t1f,\n\t\t2f\n\t],\n\ttype: 'Point'\n}"},
    });
}

}  // namespace render_statements_test
}  // namespace engine::sql
