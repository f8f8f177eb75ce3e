/*
 * Checks the text that DEFINE statements render to, on one line and in the indented form. The
 * statements are built directly as C++ values, without a parser, and compared with literal
 * strings, so both the order of clauses and the defaults of unset members are pinned here. Most
 * tests finish their statements first and then hand a table of rows to expect_all, which renders
 * every row twice. The permission test drives the formatter itself, because it has to choose
 * between the table form and the field form of the clause. The tests share no state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/sql/render_test_util.hpp"

namespace engine::sql {
namespace render_define_test {

using namespace rt;

// One row of a table. The name goes into the failure message. Because an empty pretty falls back
// to compact, a row cannot demand an empty pretty text next to a non-empty compact one.
struct Case {
    const char* name;
    DefineStatement def;
    std::string compact;
    std::string pretty;  // empty: the same as compact
};

// Uses EXPECT rather than ASSERT, so a failing row is reported by name and the remaining rows
// still run.
void expect_all(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // Wrapping the definition in a Statement makes the text come from the outermost statement
        // type, not from the definition alone.
        Statement s{c.def};
        EXPECT_EQ(compact(s), c.compact) << c.name;
        // For the bare analyzer row pretty is empty, so "DEFINE ANALYZER plain" is expected in
        // both modes.
        EXPECT_EQ(pretty(s), c.pretty.empty() ? c.compact : c.pretty) << c.name;
    }
}

Permission full() {
    return Permission{Permission::Full{}};
}
Permission none() {
    return Permission{Permission::None{}};
}
// Turns a value into a conditional permission. Two conditions built from equal values fall into
// one group when rendered, as the row with $a for select and delete shows.
Permission where(Value v) {
    return Permission{Permission::Specific{std::move(v)}};
}

// Covers the PERMISSIONS clause by itself: the short forms for four equal permissions, and the
// grouping of operations that share a permission.
TEST(RenderDefine, PermissionGroups) {
    struct P {
        const char* name;
        // Positional, in the order select, create, update, delete. The row with conditions $a to
        // $d ties each position to its operation, so a swapped member shows up there.
        Permissions perms;
        // Selects the form used for fields, whose groups do not mention delete.
        bool field;
        std::string compact;
        std::string pretty;
    };
    // Groups follow the first operation that has each permission. With $a, FULL, FULL, $a the
    // select permission opens the first group and delete joins it; create opens the second and
    // update joins it. The result is "FOR select, delete WHERE $a, FOR create, update FULL".
    std::vector<P> cases = {
        {"all none", {none(), none(), none(), none()}, false, "PERMISSIONS NONE", ""},
        {"all full", {full(), full(), full(), full()}, false, "PERMISSIONS FULL", ""},
        {"all full as a field", {full(), full(), full(), full()}, true, "PERMISSIONS FULL", ""},
        {"four conditions",
         {where(param("a")), where(param("b")), where(param("c")), where(param("d"))},
         false,
         "PERMISSIONS FOR select WHERE $a, FOR create WHERE $b, FOR update WHERE $c, FOR delete "
         "WHERE $d",
         "PERMISSIONS\n\tFOR select\n\t\tWHERE $a\n\tFOR create\n\t\tWHERE $b\n\tFOR update\n\t\t"
         "WHERE $c\n\tFOR delete\n\t\tWHERE $d"},
        {"groups in order of first appearance",
         {where(param("a")), full(), full(), where(param("a"))},
         false,
         "PERMISSIONS FOR select, delete WHERE $a, FOR create, update FULL",
         "PERMISSIONS\n\tFOR select, delete\n\t\tWHERE $a\n\tFOR create, update FULL"},
        {"field form leaves delete out",
         {full(), none(), full(), where(param("x"))},
         true,
         "PERMISSIONS FOR select, update FULL, FOR create NONE",
         "PERMISSIONS\n\tFOR select, update FULL\n\tFOR create NONE"},
        // The all-NONE and all-FULL tests look at the delete permission also in field form.
        {"field with only delete full",
         {none(), none(), none(), full()},
         true,
         "PERMISSIONS FOR select, create, update NONE",
         "PERMISSIONS\n\tFOR select, create, update NONE"},
    };
    for (const P& c : cases) {
        // Renders the current row into the string it is given. The alt flag is the one difference
        // between the two calls below, so both texts come from the same permissions and the same
        // form.
        auto render = [&](std::string& out, bool alt) {
            fmt::Formatter f(out, alt);
            // A named local lives until the lambda returns, so it spans the display call below. A
            // temporary would be destroyed at the end of this line.
            fmt::Pretty pretty(f);
            // The form matters for identical input: with FULL, NONE, FULL, $x the field form gives
            // "FOR select, update FULL, FOR create NONE", and the condition $x appears nowhere.
            if (c.field)
                display_field_permissions(c.perms, f);
            else
                display(c.perms, f);
        };
        // One string per mode, so neither comparison sees text from the other rendering.
        std::string a, b;
        render(a, false);
        render(b, true);
        EXPECT_EQ(a, c.compact) << c.name;
        EXPECT_EQ(b, c.pretty.empty() ? c.compact : c.pretty) << c.name;
    }
}

// The function, parameter and model rows also pin default permissions: the test leaves them unset
// for fn, param_def and model, yet the text says FULL, FULL and NONE. A changed default breaks
// these rows.
TEST(RenderDefine, NamespaceDatabaseFunctionParamModel) {
    DefineNamespaceStatement ns;
    ns.name = "ns";
    // The apostrophe makes the renderer pick double quotes, giving "it's", while the plain comment
    // c further down is written in single quotes.
    ns.comment = "it's";
    ns.if_not_exists = true;

    DefineDatabaseStatement db;
    // A reserved word used as a name has to come out in backticks, or it would read as a keyword.
    db.name = "select";
    db.overwrite = true;
    // 3600 seconds are written as 1h. The false flag leaves out INCLUDE ORIGINAL, which the table
    // test below switches on.
    db.changefeed = ChangeFeed{Duration::from_secs(3600), false};

    DefineFunctionStatement fn;
    // The stored name has no fn:: prefix; the renderer adds it, so a::b becomes fn::a::b.
    fn.name = "a::b";
    fn.args = {{"x", kind<Kind::Int>()},
               {"y", k_either({kind<Kind::Int>(), kind<Kind::String>()})}};
    // A block holding a RETURN statement is spread over lines in the pretty form, with its body
    // indented by one tab.
    fn.block = block({Entry{OutputStatement{param("x"), std::nullopt}}});
    fn.returns = kind<Kind::Int>();
    fn.comment = "c";

    DefineFunctionStatement bare;
    bare.name = "f";
    // A block with just a plain value stays on one line as { 1 } even in the pretty form. Since
    // returns is unset, the arrow and kind are missing too.
    bare.block = block({Entry{Value(1)}});
    bare.permissions = where(param("auth"));

    DefineParamStatement param_def;
    param_def.name = "p";
    // An array value breaks over lines in the pretty form even inside a statement, so PERMISSIONS
    // follows the closing bracket on its own line.
    param_def.value = arr({1});

    DefineModelStatement model;
    model.name = "m";
    // The version is written between angle brackets right after the name, and the name gains an
    // ml:: prefix: ml::m<1.0.0>.
    model.version = "1.0.0";
    model.comment = "c";

    // PERMISSIONS moves to an indented line of its own in the pretty form. The namespace and
    // database rows have no such clause, so they leave pretty empty.
    expect_all({
        {"namespace", DefineStatement{ns}, "DEFINE NAMESPACE IF NOT EXISTS ns COMMENT \"it's\"",
         ""},
        {"database", DefineStatement{db}, "DEFINE DATABASE OVERWRITE `select` CHANGEFEED 1h", ""},
        {"function", DefineStatement{fn},
         "DEFINE FUNCTION fn::a::b($x: int, $y: int | string) -> int { RETURN $x; } COMMENT 'c' "
         "PERMISSIONS FULL",
         "DEFINE FUNCTION fn::a::b($x: int, $y: int | string) -> int {\n\tRETURN $x;\n} COMMENT "
         "'c'\n\tPERMISSIONS FULL"},
        {"function without return kind", DefineStatement{bare},
         "DEFINE FUNCTION fn::f() { 1 } PERMISSIONS WHERE $auth",
         "DEFINE FUNCTION fn::f() { 1 }\n\tPERMISSIONS WHERE $auth"},
        {"param", DefineStatement{param_def}, "DEFINE PARAM $p VALUE [1] PERMISSIONS FULL",
         "DEFINE PARAM $p VALUE [\n\t1\n]\n\tPERMISSIONS FULL"},
        {"model", DefineStatement{model}, "DEFINE MODEL ml::m<1.0.0> COMMENT 'c' PERMISSIONS NONE",
         "DEFINE MODEL ml::m<1.0.0> COMMENT 'c'\n\tPERMISSIONS NONE"},
    });
}

// Each of the three statement types appears once almost bare, to pin its defaults, and once with
// many clauses, to pin their order.
TEST(RenderDefine, TableEventField) {
    // Only the name is set, so TYPE ANY, SCHEMALESS and PERMISSIONS NONE in the expected text are
    // defaults.
    DefineTableStatement fresh;
    fresh.name = "t";

    DefineTableStatement t;
    t.name = "t";
    t.drop = true;
    t.full = true;
    t.comment = "c";
    // The first record kind becomes IN and the second OUT. Inside a relation they are written as
    // bare table names, IN a OUT b, not as record<a>. The false flag adds no text.
    t.kind = TableType{Relation{k_record({"a"}), k_record({"b"}), false}};
    View view;
    // The path is the alias of the projected call, giving "count() AS n".
    view.expr.items.push_back(Field{Field::Single{call("count", {}), path("n")}});
    view.what = Tables{{Table{"a"}, Table{"select"}}};
    view.cond = Cond{field("x")};
    view.group = Groups{{Group{path("y")}}};
    t.view = view;
    // 86400 seconds become 1d, and the true flag adds INCLUDE ORIGINAL.
    t.changefeed = ChangeFeed{Duration::from_secs(86400), true};
    // Select and create share FULL, update and delete share NONE, so two groups result. Inside a
    // statement the groups sit one tab deeper than in the stand-alone permission test.
    t.permissions = Permissions{full(), full(), none(), none()};

    DefineEventStatement ev;
    ev.name = "e";
    ev.what = "t";
    ev.when = bin(param("before"), op<Operator::NotEqual>(), param("after"));
    CreateStatement log;
    log.what = targets({table("log")});
    // The statement action is written in parentheses and the plain value without them: "THEN
    // (CREATE log), 1".
    ev.then = targets({subquery(log), Value(1)});
    ev.comment = "c";

    // No actions: THEN is left out, as a bare THEN would not read back.
    DefineEventStatement quiet;
    // The condition is left unset and still appears as WHEN true, unlike the actions.
    quiet.name = "select";
    quiet.what = "t";

    DefineFieldStatement fresh_field;
    // No kind is set, so there is no TYPE clause. The default permissions of a field are FULL,
    // where those of a table are NONE.
    fresh_field.name = path("a");
    fresh_field.what = "t";

    DefineFieldStatement fl;
    fl.name = path("a", "b");
    fl.what = "t";
    fl.flex = true;
    // The option kind holds another kind, which is why the inner one is boxed. It renders as
    // option<string>.
    fl.kind = Kind{Kind::Option{Box<Kind>(kind<Kind::String>())}};
    fl.default_ = str("x");
    // Adds ALWAYS after DEFAULT. The custom_ref field below has a default but not this flag, and
    // gives plain "DEFAULT 1".
    fl.default_always = true;
    fl.readonly = true;
    fl.value = param("value");
    // A default-constructed Value renders as NONE, so the assertion reads "$value != NONE".
    fl.assert = bin(param("value"), op<Operator::NotEqual>(), Value());
    fl.reference = Reference{ReferenceDeleteStrategy{ReferenceDeleteStrategy::Cascade{}}};
    fl.comment = "c";
    // The last permission, for delete, is NONE but must not show: the field's text ends after "FOR
    // create, update FULL".
    fl.permissions = Permissions{where(param("auth")), full(), full(), none()};

    DefineFieldStatement custom_ref;
    custom_ref.name = path("r");
    custom_ref.what = "t";
    custom_ref.default_ = Value(1);
    // A custom strategy carries a value and is written as ON DELETE THEN 2, in contrast to the
    // fixed word CASCADE above.
    custom_ref.reference =
        Reference{ReferenceDeleteStrategy{ReferenceDeleteStrategy::Custom{Value(2)}}};

    // The order of clauses comes from the renderer, not from the assignments above. The table's
    // comment, for example, is set before its kind but is written after SCHEMAFULL, and the
    // field's READONLY precedes VALUE.
    expect_all({
        {"fresh table", DefineStatement{fresh},
         "DEFINE TABLE t TYPE ANY SCHEMALESS PERMISSIONS NONE",
         "DEFINE TABLE t TYPE ANY SCHEMALESS\n\tPERMISSIONS NONE"},
        {"table with everything", DefineStatement{t},
         "DEFINE TABLE t TYPE RELATION IN a OUT b DROP SCHEMAFULL COMMENT 'c' AS SELECT count() "
         "AS n FROM a, `select` WHERE x GROUP BY y CHANGEFEED 1d INCLUDE ORIGINAL PERMISSIONS "
         "FOR select, create FULL, FOR update, delete NONE",
         "DEFINE TABLE t TYPE RELATION IN a OUT b DROP SCHEMAFULL COMMENT 'c' AS SELECT count() "
         "AS n FROM a, `select` WHERE x GROUP BY y CHANGEFEED 1d INCLUDE ORIGINAL\n\tPERMISSIONS"
         "\n\t\tFOR select, create FULL\n\t\tFOR update, delete NONE"},
        {"event", DefineStatement{ev},
         "DEFINE EVENT e ON t WHEN $before != $after THEN (CREATE log), 1 COMMENT 'c'", ""},
        {"event without actions", DefineStatement{quiet}, "DEFINE EVENT `select` ON t WHEN true",
         ""},
        {"fresh field", DefineStatement{fresh_field}, "DEFINE FIELD a ON t PERMISSIONS FULL",
         "DEFINE FIELD a ON t\n\tPERMISSIONS FULL"},
        {"field with everything", DefineStatement{fl},
         "DEFINE FIELD a.b ON t FLEXIBLE TYPE option<string> DEFAULT ALWAYS 'x' READONLY VALUE "
         "$value ASSERT $value != NONE REFERENCE ON DELETE CASCADE COMMENT 'c' PERMISSIONS FOR "
         "select WHERE $auth, FOR create, update FULL",
         "DEFINE FIELD a.b ON t FLEXIBLE TYPE option<string> DEFAULT ALWAYS 'x' READONLY VALUE "
         "$value ASSERT $value != NONE REFERENCE ON DELETE CASCADE COMMENT "
         "'c'\n\tPERMISSIONS\n\t\tFOR select\n\t\t\tWHERE $auth\n\t\tFOR create, update FULL"},
        {"default without always", DefineStatement{custom_ref},
         "DEFINE FIELD r ON t DEFAULT 1 REFERENCE ON DELETE THEN 2 PERMISSIONS FULL",
         "DEFINE FIELD r ON t DEFAULT 1 REFERENCE ON DELETE THEN 2\n\tPERMISSIONS FULL"},
    });
}

// Goes through the index kinds and their parameters. Every row leaves pretty empty, so an index
// definition must render identically in both modes.
TEST(RenderDefine, Indexes) {
    // Builds index i on table t. Leaving out cols gives the columns a and b, while passing {}
    // gives an empty list, for which no FIELDS clause is written.
    auto index = [](Index kind, std::vector<Idiom> cols = {path("a"), path("b")}) {
        DefineIndexStatement s;
        s.name = "i";
        s.what = "t";
        s.cols = Idioms{std::move(cols)};
        s.index = std::move(kind);
        return s;
    };
    // The explicit {} matters: without it the default columns would apply and the text would
    // contain "FIELDS a, b".
    DefineIndexStatement flags = index(Index{Index::Uniq{}}, {});
    flags.comment = "c";
    flags.concurrently = true;
    flags.defer = true;
    flags.if_not_exists = true;

    // Apart from the highlight flag these are the default search settings, so the row pins the
    // analyzer name like, BM25(1.2,0.75) and the value 100 for each order and cache.
    SearchParams search;
    search.hl = true;
    // CAPACITY 40 and the three settings of 100 in the expected text are defaults; the test sets
    // the dimension, distance and vector type.
    MTreeParams mtree;
    mtree.dimension = 3;
    mtree.distance = Distance{Distance::Cosine{}};
    mtree.vector_type = VectorType::F32;
    // The vector type is left unset and still renders as TYPE F32. EFC 150, M 12 and M0 24 are
    // defaults as well.
    HnswParams hnsw;
    hnsw.dimension = 4;
    // This distance carries its own parameter, written after the name: DIST MINKOWSKI 3.
    hnsw.distance = Distance{Distance::Minkowski{Number(3)}};
    // A floating-point Number gets an f suffix, so 0.5 is written 0.5f. The BM25 parameters below
    // are plain floats and have no suffix.
    hnsw.ml = Number(0.5);
    // Starts from a copy so that the two flags are the sole difference between the rows; each
    // appends one keyword after LM.
    HnswParams hnsw_flags = hnsw;
    hnsw_flags.extend_candidates = true;
    hnsw_flags.keep_pruned_connections = true;
    SearchParams vs;
    vs.sc = Scoring{Scoring::Vs{}};
    vs.az = "select";
    // Changes the first and the last of the eight numeric settings. The six between them stay at
    // 100, so a value written under the wrong keyword would be noticed.
    vs.doc_ids_order = 1;
    vs.terms_cache = 8;
    SearchParams bm_whole;
    // The parameters must print in the shortest form for a float: 1 instead of 1.0, and 0.1
    // instead of the 0.10000000149011612 that widening to double would give.
    bm_whole.sc = Scoring{Scoring::Bm{1.0f, 0.1f}};

    expect_all({
        {"plain", DefineStatement{index(Index{Index::Idx{}})}, "DEFINE INDEX i ON t FIELDS a, b",
         ""},
        {"unique without columns and flags", DefineStatement{flags},
         "DEFINE INDEX IF NOT EXISTS i ON t UNIQUE COMMENT 'c' CONCURRENTLY DEFER", ""},
        {"count", DefineStatement{index(Index{Index::Count{}}, {})}, "DEFINE INDEX i ON t COUNT",
         ""},
        {"search", DefineStatement{index(Index{search}, {path("c")})},
         "DEFINE INDEX i ON t FIELDS c SEARCH ANALYZER like BM25(1.2,0.75) DOC_IDS_ORDER 100 "
         "DOC_LENGTHS_ORDER 100 POSTINGS_ORDER 100 TERMS_ORDER 100 DOC_IDS_CACHE 100 "
         "DOC_LENGTHS_CACHE 100 POSTINGS_CACHE 100 TERMS_CACHE 100 HIGHLIGHTS",
         ""},
        {"search vs", DefineStatement{index(Index{vs}, {path("c")})},
         "DEFINE INDEX i ON t FIELDS c SEARCH ANALYZER `select` VS DOC_IDS_ORDER 1 "
         "DOC_LENGTHS_ORDER 100 POSTINGS_ORDER 100 TERMS_ORDER 100 DOC_IDS_CACHE 100 "
         "DOC_LENGTHS_CACHE 100 POSTINGS_CACHE 100 TERMS_CACHE 8",
         ""},
        {"bm25 whole number", DefineStatement{index(Index{bm_whole}, {path("c")})},
         "DEFINE INDEX i ON t FIELDS c SEARCH ANALYZER like BM25(1,0.1) DOC_IDS_ORDER 100 "
         "DOC_LENGTHS_ORDER 100 POSTINGS_ORDER 100 TERMS_ORDER 100 DOC_IDS_CACHE 100 "
         "DOC_LENGTHS_CACHE 100 POSTINGS_CACHE 100 TERMS_CACHE 100",
         ""},
        {"mtree", DefineStatement{index(Index{mtree}, {path("v")})},
         "DEFINE INDEX i ON t FIELDS v MTREE DIMENSION 3 DIST COSINE TYPE F32 CAPACITY 40 "
         "DOC_IDS_ORDER 100 DOC_IDS_CACHE 100 MTREE_CACHE 100",
         ""},
        {"hnsw", DefineStatement{index(Index{hnsw}, {path("v")})},
         "DEFINE INDEX i ON t FIELDS v HNSW DIMENSION 4 DIST MINKOWSKI 3 TYPE F32 EFC 150 M 12 M0 "
         "24 LM 0.5f",
         ""},
        {"hnsw flags", DefineStatement{index(Index{hnsw_flags}, {path("v")})},
         "DEFINE INDEX i ON t FIELDS v HNSW DIMENSION 4 DIST MINKOWSKI 3 TYPE F32 EFC 150 M 12 M0 "
         "24 LM 0.5f EXTEND_CANDIDATES KEEP_PRUNED_CONNECTIONS",
         ""},
    });
}

// Both statement types stay on one line in the pretty form, so no row gives a second text.
TEST(RenderDefine, AnalyzerAndUser) {
    DefineAnalyzerStatement az;
    az.name = "az";
    // The function name is stored without the prefix, as in a function definition, and is written
    // as fn::my::fn.
    az.function = "my::fn";
    az.tokenizers = std::vector<Tokenizer>{Tokenizer::Blank, Tokenizer::Class};
    // The order of the list is kept. Filters with parameters write them in parentheses, such as
    // EDGENGRAM(1,3), and the mapper path becomes a quoted string. Entries are joined by a comma
    // without a space.
    az.filters = std::vector<Filter>{Filter{Filter::Ascii{}},
                                     Filter{Filter::EdgeNgram{1, 3}},
                                     Filter{Filter::Lowercase{}},
                                     Filter{Filter::Ngram{2, 4}},
                                     Filter{Filter::Snowball{Language::English}},
                                     Filter{Filter::Uppercase{}},
                                     Filter{Filter::Mapper{"/tmp/map.txt"}}};
    az.comment = "c";
    // With nothing but a name, the FUNCTION, TOKENIZERS, FILTERS and COMMENT clauses all
    // disappear.
    DefineAnalyzerStatement az_bare;
    az_bare.name = "plain";

    DefineUserStatement user;
    user.name = "u";
    user.base = Base{Base::Root{}};
    // Written as given, as a quoted string after PASSHASH.
    user.hash = "$argon2id$v=19";
    // Roles are written in upper case whatever their stored spelling: owner and Editor become
    // OWNER and EDITOR.
    user.roles = {"owner", "Editor"};
    // The copy is taken before any duration is set, so the first user shows the defaults, 1h for
    // the token and NONE for the session.
    DefineUserStatement user_no_durations = user;
    user_no_durations.base = Base{Base::Db{}};
    // Missing durations are spelled out as NONE for a user, not left out.
    user_no_durations.duration = UserDuration{std::nullopt, std::nullopt};
    user_no_durations.comment = "c";

    expect_all({
        {"analyzer", DefineStatement{az},
         "DEFINE ANALYZER az FUNCTION fn::my::fn TOKENIZERS BLANK,CLASS FILTERS "
         "ASCII,EDGENGRAM(1,3),LOWERCASE,NGRAM(2,4),SNOWBALL(ENGLISH),UPPERCASE,MAPPER('/tmp/"
         "map.txt') COMMENT 'c'",
         ""},
        {"bare analyzer", DefineStatement{az_bare}, "DEFINE ANALYZER plain", ""},
        {"user", DefineStatement{user},
         "DEFINE USER u ON ROOT PASSHASH '$argon2id$v=19' ROLES OWNER, EDITOR DURATION FOR TOKEN "
         "1h, FOR SESSION NONE",
         ""},
        {"user without durations", DefineStatement{user_no_durations},
         "DEFINE USER u ON DATABASE PASSHASH '$argon2id$v=19' ROLES OWNER, EDITOR DURATION FOR "
         "TOKEN NONE, FOR SESSION NONE COMMENT 'c'",
         ""},
    });
}

// The same statement type has to render as DEFINE ACCESS or as the legacy DEFINE TOKEN, depending
// on what its kind holds. The rows also show which FOR parts of DURATION appear for which kind.
TEST(RenderDefine, AccessMethods) {
    DefineAccessStatement fresh;  // record access with the defaults of a new definition
    fresh.name = "a";
    fresh.base = Base{Base::Db{}};

    // Copied from the fresh definition, so its name, base and durations carry over; a changed
    // default duration affects both rows.
    DefineAccessStatement record = fresh;
    CreateStatement signup;
    signup.what = targets({table("user")});
    RecordAccess ra;
    // The signup statement is wrapped as a subquery and comes out in parentheses, while the signin
    // parameter is written bare as $in.
    ra.signup = subquery(signup);
    ra.signin = param("in");
    // Without an issuer part no WITH ISSUER is written, unlike in the fresh record access.
    ra.jwt = JwtAccess{JwtAccessVerify{JwtAccessVerifyKey{Algorithm::EdDSA, "pub"}}, std::nullopt};
    // Having a bearer part adds WITH REFRESH and also brings FOR GRANT into the DURATION clause.
    // Its default of 30 days is written 4w2d, since 4 * 7 + 2 = 30.
    ra.bearer = BearerAccess{};
    record.kind = AccessType{ra};
    record.authenticate = Value(true);
    record.comment = "c";

    DefineAccessStatement jwt;
    jwt.name = "j";
    jwt.base = Base{Base::Root{}};
    jwt.kind =
        AccessType{JwtAccess{JwtAccessVerify{JwtAccessVerifyJwks{"https://x/jwks"}}, std::nullopt}};
    // The members are grant, token and session, in that order, so this sets a session of one day.
    // With no issuer the text mentions just the session.
    jwt.duration = AccessDuration{std::nullopt, std::nullopt, Duration::from_secs(86400)};

    // Keeps the durations of the copied statement and replaces the kind. The issuer is therefore
    // what makes "FOR TOKEN NONE" appear in this row.
    DefineAccessStatement jwt_issuer = jwt;
    // The verifying and the issuing part use the same algorithm here, and the text names it once,
    // before the issuer key.
    jwt_issuer.kind =
        AccessType{JwtAccess{JwtAccessVerify{JwtAccessVerifyKey{Algorithm::Rs256, "k"}},
                             JwtAccessIssue{Algorithm::Rs256, "it's"}}};

    DefineAccessStatement bearer;
    bearer.name = "b";
    bearer.base = Base{Base::Db{}};
    // The JWT part of a bearer access leaves no trace in the text: neither HS512 nor its key is
    // written, just the subject after FOR.
    bearer.kind = AccessType{
        BearerAccess{BearerAccessType::Bearer, BearerAccessSubject::Record,
                     JwtAccess{JwtAccessVerify{JwtAccessVerifyKey{Algorithm::Hs512, "k"}},
                               JwtAccessIssue{Algorithm::Hs512, "k"}}}};
    // The unset grant duration is written as FOR GRANT NONE, because a bearer access shows all
    // three durations.
    bearer.duration = AccessDuration{std::nullopt, Duration::from_secs(3600), std::nullopt};

    // What a legacy token definition makes: a symmetric key that verifies and issues nothing.
    DefineAccessStatement token;
    token.name = "t";
    token.base = Base{Base::Ns{}};
    // No separate marker is set to request the legacy form; the contents of the kind lead to
    // DEFINE TOKEN. That form has no DURATION clause.
    token.kind = AccessType{
        JwtAccess{JwtAccessVerify{JwtAccessVerifyKey{Algorithm::Hs256, "it's"}}, std::nullopt}};
    token.comment = "c";
    token.if_not_exists = true;
    DefineAccessStatement scope_token;
    scope_token.name = "t";
    scope_token.base = Base{Base::Db{}};
    // The sole filled member is the JWT part, again without an issuer. The access name serves
    // twice in the text, as token and as scope: "TOKEN t ON SCOPE t". The fresh record access has
    // an issuer and stays a DEFINE ACCESS.
    scope_token.kind = AccessType{RecordAccess{
        std::nullopt, std::nullopt,
        JwtAccess{JwtAccessVerify{JwtAccessVerifyKey{Algorithm::Hs512, "k"}}, std::nullopt},
        std::nullopt}};

    expect_all({
        {"legacy token", DefineStatement{token},
         "DEFINE TOKEN IF NOT EXISTS t ON NAMESPACE TYPE HS256 VALUE \"it's\" COMMENT 'c'", ""},
        {"legacy token on a scope", DefineStatement{scope_token},
         "DEFINE TOKEN t ON SCOPE t TYPE HS512 VALUE 'k'", ""},
        {"fresh record access", DefineStatement{fresh},
         "DEFINE ACCESS a ON DATABASE TYPE RECORD WITH JWT ALGORITHM HS512 KEY '' WITH ISSUER KEY "
         "'' DURATION FOR TOKEN 1h, FOR SESSION NONE",
         ""},
        {"record access with refresh", DefineStatement{record},
         "DEFINE ACCESS a ON DATABASE TYPE RECORD SIGNUP (CREATE user) SIGNIN $in WITH REFRESH "
         "WITH JWT ALGORITHM EDDSA KEY 'pub' AUTHENTICATE true DURATION FOR GRANT 4w2d, FOR "
         "TOKEN 1h, FOR SESSION NONE COMMENT 'c'",
         ""},
        {"jwt without issuer", DefineStatement{jwt},
         "DEFINE ACCESS j ON ROOT TYPE JWT URL 'https://x/jwks' DURATION FOR SESSION 1d", ""},
        {"jwt with issuer", DefineStatement{jwt_issuer},
         "DEFINE ACCESS j ON ROOT TYPE JWT ALGORITHM RS256 KEY 'k' WITH ISSUER KEY \"it's\" "
         "DURATION FOR TOKEN NONE, FOR SESSION 1d",
         ""},
        {"bearer", DefineStatement{bearer},
         "DEFINE ACCESS b ON DATABASE TYPE BEARER FOR RECORD DURATION FOR GRANT NONE, FOR TOKEN "
         "1h, FOR SESSION NONE",
         ""},
    });
}

// Covers the GraphQL and API configurations and the endpoint definition, whose pretty forms differ
// from each other in how lists and clauses are broken.
TEST(RenderDefine, ConfigAndApi) {
    DefineConfigStatement auto_cfg{ConfigInner{GraphQLConfig{
        TablesConfig{TablesConfig::Auto{}}, FunctionsConfig{FunctionsConfig::None{}}}}};
    // Tables are listed bare and functions in square brackets, with reserved words quoted. In the
    // pretty form each list goes one entry per line, and the space after the first INCLUDE stays
    // in front of the line break.
    DefineConfigStatement include{ConfigInner{
        GraphQLConfig{TablesConfig{TablesConfig::Include{{TableConfig{"a"}, TableConfig{"b"}}}},
                      FunctionsConfig{FunctionsConfig::Include{{"f", "select"}}}}}};
    // An exclusion list without functions still writes its clause, as FUNCTIONS EXCLUDE [] in both
    // modes.
    DefineConfigStatement exclude{
        ConfigInner{GraphQLConfig{TablesConfig{TablesConfig::Exclude{{TableConfig{"a"}}}},
                                  FunctionsConfig{FunctionsConfig::Exclude{}}}}};

    ApiConfig api_cfg;
    // Each entry pairs a name with its arguments and is written like a call, in list order. The
    // pretty form puts a line break between the calls but does not indent the next one.
    api_cfg.middleware = RequestMiddleware{
        {{"api::req::max_body", {Value(1024)}}, {"api::res::headers", {str("a"), str("b")}}}};
    api_cfg.permissions = full();
    DefineConfigStatement api{ConfigInner{api_cfg}};
    // An unset middleware and unset permissions add nothing, so just the words DEFINE CONFIG API
    // remain.
    DefineConfigStatement api_empty{ConfigInner{ApiConfig{}}};

    DefineApiStatement endpoint;
    endpoint.path = str("/users");
    // The endpoint's own configuration and its fallback are written together under FOR any, ahead
    // of the actions for particular methods.
    endpoint.config = ApiConfig{std::nullopt, full()};
    endpoint.fallback = Value(1);
    // Methods that share an action are listed in one FOR, and an action without a configuration
    // writes no PERMISSIONS: "FOR get, post THEN 2".
    endpoint.actions.push_back(ApiAction{{Method::Get, Method::Post}, Value(2), std::nullopt});
    endpoint.actions.push_back(
        ApiAction{{Method::Delete}, Value(3), ApiConfig{std::nullopt, none()}});

    // With neither configuration, fallback nor actions there is no FOR part at all.
    DefineApiStatement bare;
    bare.path = str("/x");
    bare.if_not_exists = true;

    expect_all({
        {"graphql auto", DefineStatement{auto_cfg},
         "DEFINE CONFIG GRAPHQL TABLES AUTO FUNCTIONS NONE", ""},
        {"graphql include", DefineStatement{include},
         "DEFINE CONFIG GRAPHQL TABLES INCLUDE a, b FUNCTIONS INCLUDE [f, `select`]",
         "DEFINE CONFIG GRAPHQL TABLES INCLUDE \n\ta,\n\tb\n FUNCTIONS INCLUDE "
         "[\n\tf,\n\t`select`\n]"},
        {"graphql exclude", DefineStatement{exclude},
         "DEFINE CONFIG GRAPHQL TABLES EXCLUDE a FUNCTIONS EXCLUDE []",
         "DEFINE CONFIG GRAPHQL TABLES EXCLUDE \n\ta\n FUNCTIONS EXCLUDE []"},
        {"api config", DefineStatement{api},
         "DEFINE CONFIG API MIDDLEWARE api::req::max_body(1024), api::res::headers('a', 'b') "
         "PERMISSIONS FULL",
         // Each call is composed on its own: its arguments are joined by "," alone.
         "DEFINE CONFIG API MIDDLEWARE api::req::max_body(1024),\napi::res::headers('a','b') "
         "PERMISSIONS FULL"},
        {"api config without clauses", DefineStatement{api_empty}, "DEFINE CONFIG API", ""},
        {"api endpoint", DefineStatement{endpoint},
         "DEFINE API '/users' FOR any PERMISSIONS FULL THEN 1 FOR get, post THEN 2 FOR delete "
         "PERMISSIONS NONE THEN 3",
         "DEFINE API '/users'\n\tFOR any\n\t\tPERMISSIONS FULL\n\t\tTHEN 1\n\tFOR get, "
         "post\n\t\tTHEN 2\n\tFOR delete\n\t\tPERMISSIONS NONE\n\t\tTHEN 3"},
        {"api path only", DefineStatement{bare}, "DEFINE API IF NOT EXISTS '/x'", ""},
    });
}

}  // namespace render_define_test
}  // namespace engine::sql
