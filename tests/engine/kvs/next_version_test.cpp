// The next storage version's syntax: the text of each kind of value, expression, idiom,
// statement and definition, and the findings raised while it is written, with their places.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/kvs/version/migration_issue.hpp"
#include "engine/sql/ctx/capabilities.hpp"
#include "engine/sql/render/next_version.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/sql/syntax/statements/define.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"
#include "engine/syn/parser/entry.hpp"

namespace {

using namespace engine;
using sql::IssueKind;

// The result of one write. The pass is built over issues and origin and the formatter over text,
// so all three fill up during the same run, and a finding's location points into text, never into
// the source that was parsed.
struct Rendered {
    std::string text;
    std::vector<kvs::MigrationIssue> issues;
    // The path of the definition being written, from which a finding takes its own origin.
    // SchemaDefinitions checks that it is empty again once a definition is done.
    std::vector<sql::Value> origin;

    // Joins the names in the order the findings were raised, so an expected string also fixes
    // their order and number: `a.*` must give "all idiom,field idiom followed" and not the
    // reverse. No findings give an empty string.
    std::string kinds() const {
        std::string out;
        for (const auto& i : issues) {
            if (!out.empty()) out += ",";
            out += sql::issue_kind_name(i.kind);
        }
        return out;
    }
};

// The first statement of `src`, written as a statement of a block entry (a plain value is
// written as the value); the flags are those the caller gives.
Rendered render(const std::string& src, bool stored = false) {
    Rendered r;
    sql::Capabilities caps;
    // The parser is handed these capabilities, so every experimental target is switched on; a case
    // then tests the writer and not what happens to be enabled.
    caps.allow_experimental(sql::Targets::every());
    auto q = syn::parse_with_capabilities(src, caps);
    EXPECT_TRUE(q.has_value()) << src << ": " << (q ? "" : q.error().message());
    // EXPECT_TRUE does not leave the function, and an ASSERT cannot be used in one that returns a
    // value. This return keeps the code below from reading a missing query.
    if (!q) return r;
    // The pass and the formatter both write into r, so r has to be declared before them and
    // outlive them.
    kvs::MigrationPass pass(r.issues, r.origin);
    // With both flags false, `RETURN <future> { 1 }` becomes `{1;}` without a finding, while the
    // SET of a CREATE still raises one: the statement being written can mark its data as stored by
    // itself.
    pass.future_stored = stored;
    pass.closure_stored = stored;
    sql::fmt::Formatter f(r.text, pass);
    // Only the first statement is written; anything after it in the source would be parsed and
    // then ignored.
    const sql::Statement& s = q->statements.front();
    // Definitions have a writer of their own. For any other kind of statement get_if gives null,
    // so ALTER, INFO and plain values take the second branch.
    if (const auto* d = std::get_if<sql::DefineStatement>(&s.v))
        sql::next_version::write_define(*d, f);
    else
        sql::next_version::write_statement(s, f);
    return r;
}

// One row of a table: the source, the exact text expected for it and the findings expected on the
// way.
struct Case {
    const char* src;
    const char* text;
    // Finding names joined by commas as kinds() joins them. An empty string is a check too: it
    // demands that nothing was raised.
    const char* kinds;
};

// Runs each row through a fresh render, so no finding or text carries over from one row to the
// next. The checks are EXPECT and print the source, so one failing row is named and the rows after
// it still run.
void check_cases(const std::vector<Case>& cases, bool stored = false) {
    for (const Case& c : cases) {
        const Rendered r = render(c.src, stored);
        EXPECT_EQ(r.text, c.text) << c.src;
        EXPECT_EQ(r.kinds(), c.kinds) << c.src;
    }
}

// Array and object items lose the space after the comma, nested operators gain parentheses that
// show their grouping (`1 + 2 * 3` becomes `(1 + (2 * 3))`), and a block's last expression gains a
// semicolon.
TEST(NextVersionSyntax, Values) {
    // The fuzzy match operators come out as function calls: `~` asks for a similarity above 0 and
    // `!~` for one equal to 0. The `*~` and `?~` forms pair up the elements with array::transpose
    // and then need all or any of the pairs to score above 0.
    check_cases({
        {"RETURN [1, 'a', [], {}]", "RETURN [1,'a',[],{}]", ""},
        {"RETURN { a: 1, 'b c': [true, NONE, NULL] }", "RETURN {a:1,\"b c\":[true,NONE,NULL]}", ""},
        // Scalars keep their ordinary text.
        {"RETURN [1.5f, 2dec, 1h30m, d'2020-01-02T03:04:05Z', "
         "u'0190a0f4-7cbe-7b67-a97b-fa1c3fd0b7a0', /a\\/b/, math::PI, \"it's\"]",
         "RETURN [1.5f,2dec,1h30m,d'2020-01-02T03:04:05Z',u'0190a0f4-7cbe-7b67-a97b-fa1c3fd0b7a0',"
         "/a\\/b/,math::PI,\"it's\"]",
         ""},
        {"RETURN [(1, 2), <bytes> 'a']", "RETURN [(1, 2),<bytes> 'a']", ""},
        {"RETURN t:[1, 'a']", "RETURN t:[1,'a']", ""},
        {"RETURN `a b`:⟨x y⟩", "RETURN `a b`:`x y`", ""},
        {"RETURN t:{ a: 1 }", "RETURN t:{a:1}", ""},
        {"RETURN t:1..=5", "RETURN t:1..=5", ""},
        {"RETURN 1>..", "RETURN 1>..", ""},
        {"RETURN ..", "RETURN ..", ""},
        {"RETURN <int> '1'", "RETURN <int> '1'", ""},
        {"RETURN 1 + 2 * 3", "RETURN (1 + (2 * 3))", ""},
        {"RETURN -$a", "RETURN -($a)", ""},
        {"RETURN $a ~ 'x'", "RETURN (string::similarity::smithwaterman($a,'x') > 0)", ""},
        {"RETURN $a !~ 'x'", "RETURN (string::similarity::smithwaterman($a,'x') == 0)", ""},
        {"RETURN $a *~ 'x'",
         "RETURN (array::all(array::transpose([$a,'x']),|a,b| "
         "string::similarity::smithwaterman(a,b) > 0 ))",
         ""},
        {"RETURN $a ?~ 'x'",
         "RETURN (array::any(array::transpose([$a,'x']),|a,b| "
         "string::similarity::smithwaterman(a,b) > 0 ))",
         ""},
        {"RETURN |$a: int, $b: string| -> bool { $a }", "RETURN |$a:int,$b:string| -> bool{$a;}",
         ""},
        {"RETURN |$a: <int | string>| -> int | string { 1 }",
         "RETURN |$a:<int | string>| -> int | string{1;}", ""},
        {"RETURN fn::f(1, 2)", "RETURN fn::f(1, 2)", ""},
        {"RETURN (SELECT * FROM t)", "RETURN (SELECT * FROM t)", ""},
        {"RETURN { 1; 2 }", "RETURN {1;2;}", ""},
        {"RETURN |t:3|", "RETURN |t:3|", "mock value"},
        {"RETURN |t:1..3|", "RETURN |t:1..=3|", "mock value"},
        {"RETURN [|t:3|]", "RETURN [|t:3|]", "mock value"},
    });
}

// In the `is` and `from` families only the last separator changes, as in `duration::from::days` to
// `duration::from_days`, and a leading `rand` is put in backquotes. These rewrites raise no
// finding. Functions such as math::max keep their name and raise one instead, even for an empty
// array.
TEST(NextVersionSyntax, BuiltinNamesAndTheirFindings) {
    check_cases({
        {"RETURN type::is::array([])", "RETURN type::is_array([])", ""},
        {"RETURN string::is::email('a')", "RETURN string::is_email('a')", ""},
        {"RETURN time::is::leap_year(d'2024-01-01T00:00:00Z')",
         "RETURN time::is_leap_year(d'2024-01-01T00:00:00Z')", ""},
        {"RETURN geo::is::valid(1)", "RETURN geo::is_valid(1)", ""},
        {"RETURN duration::from::days(1)", "RETURN duration::from_days(1)", ""},
        {"RETURN time::from::unix(1)", "RETURN time::from_unix(1)", ""},
        {"RETURN rand()", "RETURN `rand`()", ""},
        {"RETURN rand::uuid::v7()", "RETURN `rand`::uuid::v7()", ""},
        {"RETURN string::len('a')", "RETURN string::len('a')", ""},
        {"RETURN math::max([1, 2])", "RETURN math::max([1,2])", "function math::max"},
        {"RETURN math::min([])", "RETURN math::min([])", "function math::min"},
        {"RETURN math::sqrt(-1)", "RETURN math::sqrt(-1)", "function math::sqrt"},
        {"RETURN array::logical_and([1], [0])", "RETURN array::logical_and([1], [0])",
         "function logical_and"},
        {"RETURN array::logical_or([1], [0])", "RETURN array::logical_or([1], [0])",
         "function logical_or"},
        {"RETURN array::range(0, 2)", "RETURN array::range(0, 2)", "function logical_or"},
        // The inner call is complete first, so its finding comes first.
        {"RETURN math::max([math::sqrt(4)])", "RETURN math::max([math::sqrt(4)])",
         "function math::sqrt,function math::max"},
    });
    // The lookup takes the name exactly as spelled, so a capital letter is enough to miss.
    EXPECT_FALSE(sql::next_version::renamed_builtin("Type::is::array"));
    // The whole name has to match; beginning with a renamed one, here `type::is::array`, is not
    // enough.
    EXPECT_FALSE(sql::next_version::renamed_builtin("type::is::arrays"));
}

// A field followed by another plain field raises nothing, but a field followed by an index, a
// filter, a method call, a destructuring or `.*` does. `id` is fine alone and raises its own
// finding once a field follows it.
TEST(NextVersionSyntax, IdiomsAndTheirFindings) {
    check_cases({
        {"RETURN a.b", "RETURN a.b", ""},
        {"RETURN a[0]", "RETURN a[0]", "field idiom followed"},
        {"RETURN id.b", "RETURN id.b", "id field"},
        {"RETURN id", "RETURN id", ""},
        {"RETURN a.*", "RETURN a.*", "all idiom,field idiom followed"},
        {"RETURN a[WHERE b > 1]", "RETURN a[? (b > 1)]", "field idiom followed"},
        {"RETURN a.len()", "RETURN a.len()", "field idiom followed"},
        {"RETURN a.join(',', 1)", "RETURN a.join(',',1)", "field idiom followed"},
        {"RETURN a.{ b, c: d.e }", "RETURN a.{b,c:d.e}", "field idiom followed"},
        {"RETURN ->knows->person", "RETURN ->knows->person", ""},
        {"RETURN ->(knows, likes WHERE x = 1 LIMIT 2)",
         "RETURN ->(knows,likes WHERE (x = 1) LIMIT 2)", ""},
    });
}

TEST(NextVersionSyntax, FindingsCarryTheirPlace) {
    Rendered r = render("RETURN [1,\n2, a.b.*]");
    // An ASSERT, because both findings are indexed below.
    ASSERT_EQ(r.issues.size(), 2u) << r.text;
    // The all idiom: second line, after "2,a.b" (5 characters).
    const auto& all = r.issues[0];
    EXPECT_EQ(all.kind, IssueKind::AllIdiom);
    EXPECT_EQ(all.severity, sql::IssueSeverity::CanBreak);
    ASSERT_TRUE(all.location);
    EXPECT_EQ(r.text, "RETURN [1,2,a.b.*]");
    EXPECT_EQ(all.location->location.line, 1u);
    // `RETURN [1,2,a.b` takes 15 characters, so the `.*` part starts at column 16 and is 2 long.
    EXPECT_EQ(all.location->location.column, 16u);
    EXPECT_EQ(all.location->length, 2u);
    EXPECT_FALSE(all.resolution);
    EXPECT_TRUE(all.details.empty());
    // The field-followed finding spans the field and the part after it.
    EXPECT_EQ(r.issues[1].location->location.column, 14u);
    // From column 14 the four characters are `.b.*`: the field with its leading dot, then the part
    // that follows it.
    EXPECT_EQ(r.issues[1].location->length, 4u);

    // A finding on a later line counts its column from that line's start.
    r = render("DEFINE FUNCTION fn::f() { RETURN a.*; }");
    // Assigning r replaced its issues, so the reference `all` must not be used from here on. The
    // text also shows that a function written without permissions gets an explicit PERMISSIONS
    // FULL.
    EXPECT_EQ(r.text, "DEFINE FUNCTION fn::f(){RETURN a.*;} PERMISSIONS FULL");
    ASSERT_EQ(r.issues.size(), 2u);
    // The origin names the kind and then the function, without its `fn::` prefix.
    EXPECT_EQ(r.issues[0].origin,
              (std::vector<sql::Value>{sql::Value("function"), sql::Value("f")}));
    // Filled by hand, not through render, so that text containing line breaks can be written
    // before the value that raises the finding.
    Rendered lines;
    {
        kvs::MigrationPass pass(lines.issues, lines.origin);
        sql::fmt::Formatter f(lines.text, pass);
        f.write_str("x\nyé\n");
        sql::next_version::write_value(*syn::value("|t:1|"), f);
    }
    ASSERT_EQ(lines.issues.size(), 1u);
    EXPECT_EQ(lines.issues[0].location->location.line, 3u);
    EXPECT_EQ(lines.issues[0].location->location.column, 1u);
}

// The `<future>` prefix survives only where the future would be stored; elsewhere just its block
// is written and nothing is raised. A future inside another loses its prefix as well, so the pair
// gives one finding, not two. Closures raise theirs in CREATE and UPSERT but not in UPDATE.
TEST(NextVersionSyntax, FuturesAndClosuresWhereTheyWouldBeStored) {
    // Written where they would be stored: CREATE's data, RELATE, UPSERT.
    check_cases({
        {"CREATE t SET a = <future> { 1 }", "CREATE t SET a = <future> {1;}",
         "incompatible future"},
        {"UPSERT t SET a = |$x: int| $x", "UPSERT t SET a = |$x:int|$x", "stored closure"},
        {"CREATE t SET a = |$x: int| $x", "CREATE t SET a = |$x:int|$x", "stored closure"},
        {"UPDATE t SET a = |$x: int| $x", "UPDATE t SET a = |$x:int|$x", ""},
        // Inside an expression or inside another future nothing is stored.
        {"CREATE t SET a = 1 + <future> { 1 }", "CREATE t SET a = (1 + {1;})", ""},
        {"CREATE t SET a = <future> { <future> { 1 } }", "CREATE t SET a = <future> {{1;};}",
         "incompatible future"},
        {"RETURN <future> { 1 }", "RETURN {1;}", ""},
        {"CREATE t SET a = <future> {}", "CREATE t SET a = <future> {}", "incompatible future"},
        // Mocks are allowed as CREATE and SELECT targets only, never nested.
        {"CREATE |t:3|", "CREATE |t:3|", ""},
        {"SELECT * FROM |t:3|, [|t:1|]", "SELECT * FROM |t:3|, [|t:1|]", "mock value"},
        {"DELETE |t:3|", "DELETE |t:3|", "mock value"},
    });
    // Rendered once more because the table compares only text and kinds, not the label or the
    // severity.
    const Rendered r = render("CREATE t SET a = <future> { 1 }");
    ASSERT_EQ(r.issues.size(), 1u);
    // Compared as an optional, so a missing label fails the check and is not dereferenced.
    EXPECT_EQ(r.issues[0].location->label, std::optional<std::string>("Incompatible future"));
    EXPECT_EQ(r.issues[0].severity, sql::IssueSeverity::WillBreak);
}

// The comparison is exact, so spacing counts: CREATE joins its targets with a bare comma while
// SELECT keeps `t, u`, RELATE gains spaces around its arrows, and END is followed by a space. A
// condition gets parentheses only when it is an operation: `WHERE a` stays as it is.
TEST(NextVersionSyntax, Statements) {
    check_cases({
        {"SELECT a, b AS c FROM ONLY t, u WHERE a > 1 GROUP BY a ORDER BY a DESC LIMIT 2 START 1 "
         "FETCH a, b",
         "SELECT a,b AS c FROM ONLY t, u WHERE (a > 1) GROUP BY a ORDER BY a DESC LIMIT 2 START 1 "
         "FETCH a, b",
         ""},
        {"SELECT VALUE a FROM t", "SELECT VALUE a FROM t", ""},
        {"SELECT * OMIT a, b FROM t", "SELECT * OMIT a,b FROM t", ""},
        {"CREATE t:1, t:2 CONTENT { a: 1 } RETURN NONE", "CREATE t:1,t:2 CONTENT {a:1} RETURN NONE",
         ""},
        {"UPDATE t SET a += 1, b = 2 WHERE c = 1 RETURN AFTER",
         "UPDATE t SET a += 1, b = 2 WHERE (c = 1) RETURN AFTER", ""},
        {"DELETE t:1, t:2 WHERE a RETURN BEFORE", "DELETE t:1,t:2 WHERE a RETURN BEFORE", ""},
        {"RELATE a:1->knows->b:1 SET w = 1", "RELATE a:1 -> knows -> b:1 SET w = 1", ""},
        {"INSERT INTO t [{ a: 1 }]", "INSERT INTO t [{a:1}]", ""},
        {"INSERT INTO t (a, b) VALUES (1, 2), (3, 4) ON DUPLICATE KEY UPDATE a = 1",
         "INSERT INTO t (a,b) VALUES (1,2),(3,4) ON DUPLICATE KEY UPDATE a = 1", ""},
        {"LET $a: int = 1", "LET $a:int=1", ""},
        {"IF a { 1 } ELSE IF b { 2 } ELSE { 3 }", "IF a {1;} ELSE IF b {2;} ELSE {3;}", ""},
        {"IF a THEN 1 ELSE 2 END", "IF a THEN 1 ELSE 2 END ", ""},
        {"FOR $x IN [1] { CREATE t }", "FOR $x IN [1]{CREATE t;}", ""},
        {"THROW 'no'", "THROW 'no'", ""},
        {"INFO FOR TABLE t STRUCTURE", "INFO FOR TABLE t STRUCTURE", ""},
        {"ALTER TABLE t SCHEMAFULL COMMENT 'c' PERMISSIONS NONE",
         "ALTER TABLE  t SCHEMAFULL COMMENT 'c' PERMISSIONS NONE", ""},
    });
}

// Clauses left out of the source are spelled out. A plain table becomes TYPE NORMAL and a view
// TYPE ANY, and naming only select in the permissions sets the other three to NONE. A field whose
// whole VALUE is a future, even in parentheses, becomes COMPUTED; a future inside an array stays
// one and raises a finding. SEARCH turns into FULLTEXT with the BM25 numbers written out.
TEST(NextVersionSyntax, SchemaDefinitions) {
    check_cases({
        {"DEFINE TABLE t SCHEMAFULL CHANGEFEED 1h PERMISSIONS FOR select FULL",
         "DEFINE TABLE t TYPE NORMAL SCHEMAFULL CHANGEFEED 1h PERMISSIONS FOR create NONE FOR "
         "select FULL FOR update NONE FOR delete NONE",
         ""},
        {"DEFINE TABLE v AS SELECT count() AS n FROM t GROUP ALL",
         "DEFINE TABLE v TYPE ANY SCHEMALESS AS SELECT count() AS n FROM t GROUP ALL "
         "PERMISSIONS NONE",
         ""},
        {"DEFINE FIELD a ON t TYPE int DEFAULT ALWAYS 1 READONLY VALUE $value * 2 ASSERT $value > "
         "0",
         "DEFINE FIELD a ON t TYPE int DEFAULT ALWAYS 1 READONLY VALUE ($value * 2) ASSERT "
         "($value > 0) PERMISSIONS FULL",
         ""},
        {"DEFINE FIELD a ON t VALUE ((<future> { 1 }))",
         "DEFINE FIELD a ON t COMPUTED {1;} PERMISSIONS FULL", ""},
        {"DEFINE FIELD a ON t VALUE [<future> { 1 }]",
         "DEFINE FIELD a ON t VALUE [<future> {1;}] PERMISSIONS FULL", "incompatible future"},
        {"DEFINE INDEX i ON t FIELDS a, b UNIQUE COMMENT 'x'",
         "DEFINE INDEX i ON t FIELDS a, b UNIQUE COMMENT 'x'", ""},
        {"DEFINE INDEX i ON t FIELDS a", "DEFINE INDEX i ON t FIELDS a", ""},
        {"DEFINE INDEX s ON t FIELDS a SEARCH ANALYZER az BM25 HIGHLIGHTS",
         "DEFINE INDEX s ON t FIELDS a FULLTEXT ANALYZER az BM25(1.2,0.75) HIGHLIGHTS", ""},
        {"DEFINE INDEX s ON t FIELDS a SEARCH ANALYZER az VS TERMS_ORDER 50",
         "DEFINE INDEX s ON t FIELDS a FULLTEXT ANALYZER az VS", "search index"},
        {"DEFINE EVENT e ON t WHEN $event = 'CREATE' THEN (CREATE log), 1",
         "DEFINE EVENT e ON t WHEN ($event = 'CREATE') THEN (CREATE log), 1", ""},
        {"DEFINE PARAM $p VALUE [1]", "DEFINE PARAM $p VALUE [1] PERMISSIONS FULL", ""},
        {"DEFINE FUNCTION fn::f($a: int) -> int { RETURN $a; } PERMISSIONS WHERE $auth",
         "DEFINE FUNCTION fn::f($a:int)-> int{RETURN $a;} PERMISSIONS WHERE $auth", ""},
    });
    // A finding inside a field's VALUE carries the field's origin and "value"; one inside a
    // select permission carries "permissions" and "select".
    Rendered r = render("DEFINE FIELD a ON t VALUE x.y[0] PERMISSIONS FOR select WHERE z[0]");
    ASSERT_EQ(r.issues.size(), 2u) << r.text;
    // An origin runs from the outside in, as pairs of a kind and a name.
    const std::vector<sql::Value> field = {sql::Value("table"), sql::Value("t"),
                                           sql::Value("field"), sql::Value("a")};
    // Appends to a copy, so `field` stays the common start for both checks.
    auto with = [&](std::initializer_list<const char*> more) {
        std::vector<sql::Value> v = field;
        for (const char* m : more) v.emplace_back(m);
        return v;
    };
    EXPECT_EQ(r.issues[0].origin, with({"value"}));
    EXPECT_EQ(r.issues[1].origin, with({"permissions", "select"}));
    // Whatever was added to the path on the way in has been removed again; a leftover would show
    // up in the origin of later findings of the same pass.
    EXPECT_TRUE(r.origin.empty());
    // The search-index finding spans the FULLTEXT clause.
    r = render("DEFINE INDEX s ON t FIELDS a SEARCH ANALYZER az BM25 DOC_IDS_CACHE 7");
    ASSERT_EQ(r.issues.size(), 1u);
    // The span starts at the space before FULLTEXT and counts written text, 36 characters here.
    // DOC_IDS_CACHE is not written, so it adds nothing to the length.
    EXPECT_EQ(r.issues[0].location->length,
              std::string_view(" FULLTEXT ANALYZER az BM25(1.2,0.75)").size());
}

// Defaults are written out here too: an access with a key of its own gets an issuer and both
// durations, while one with a URL shows neither an issuer nor a token duration. GRAPHQL AUTO is
// split into its table and function settings.
TEST(NextVersionSyntax, AccessApiAndConfigDefinitions) {
    check_cases({
        {"DEFINE ACCESS a ON DATABASE TYPE JWT ALGORITHM HS512 KEY 'k'",
         "DEFINE ACCESS  a ON DATABASE TYPE JWT ALGORITHM HS512 KEY 'k' WITH ISSUER KEY 'k' "
         "DURATION FOR TOKEN 1h, FOR SESSION NONE",
         ""},
        {"DEFINE ACCESS a ON DATABASE TYPE JWT URL 'https://x/jwks' DURATION FOR SESSION 2h",
         "DEFINE ACCESS  a ON DATABASE TYPE JWT URL 'https://x/jwks' DURATION FOR SESSION 2h", ""},
        {"DEFINE ACCESS r ON DATABASE TYPE RECORD SIGNIN (SELECT * FROM user WHERE name = $n) "
         "WITH JWT ALGORITHM HS512 KEY 'k' WITH ISSUER KEY 'k'",
         "DEFINE ACCESS  r ON DATABASE TYPE RECORD SIGNIN (SELECT * FROM user WHERE (name = $n)) "
         "WITH JWT ALGORITHM HS512 KEY 'k' WITH ISSUER KEY 'k' DURATION FOR TOKEN 1h, FOR "
         "SESSION NONE",
         ""},
        {"DEFINE API '/a/:b' FOR get, post MIDDLEWARE api::timeout(1s) THEN { RETURN 1; }",
         "DEFINE API '/a/:b' FOR get,post API MIDDLEWARE api::timeout(1s) THEN {RETURN 1;}", ""},
        {"DEFINE API '/x' FOR get THEN { 1 }", "DEFINE API '/x' FOR get THEN {1;}", ""},
        {"DEFINE CONFIG API PERMISSIONS FULL", "DEFINE CONFIG API PERMISSIONS FULL", ""},
        {"DEFINE CONFIG GRAPHQL AUTO", "DEFINE CONFIG  GRAPHQL TABLES AUTO FUNCTIONS AUTO", ""},
    });
}

}  // namespace
