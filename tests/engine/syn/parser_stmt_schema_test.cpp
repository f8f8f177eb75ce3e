// REMOVE, REBUILD, INFO, LIVE and ACCESS, and the level and table-list readers they share
// with the definitions.

#include "stmt_test_util.hpp"

namespace {

using namespace stmt_test;

// Starts from the shared settings and turns on only the bearer access switch. Tests that read
// ACCESS statements pass these settings on both the first parse and the parse of the rendered
// text.
ParserSettings with_access() {
    ParserSettings s = settings();
    s.bearer_access_enabled = true;
    return s;
}

// Returns a value, so it can't use the ASSERT macros, which need a void function. A failure is
// recorded without stopping the test, and an empty statement goes back to the caller; a std::get
// on its variant may then throw if the default alternative is another one.
sql::AccessStatement access_of(std::string_view text) {
    auto r = parse_query(text, with_access());
    // The order matters: an error result must be ruled out before it is dereferenced, and the size
    // checked before element 0 is read.
    if (!r || r->size() != 1 || !std::holds_alternative<sql::AccessStatement>((*r)[0].v)) {
        ADD_FAILURE() << text;
        return {};
    }
    // Moving out is fine here because r is local and is not read again.
    return std::get<sql::AccessStatement>(std::move((*r)[0].v));
}

// One statement of `text` rendered back; the error's message when it does not parse.
std::string canonical(std::string_view text, ParserSettings s = settings()) {
    auto r = parse_query(text, s);
    // The prefix keeps a parse failure from matching an expected rendering, while the mismatch
    // still prints the reason.
    if (!r) return "error: " + std::string(r.error().message());
    return rendered(*r);
}

// A source text and the one spelling it must render to. The two differ where the input uses a
// short keyword, an optional word or lower case.
struct Canonical {
    const char* text;
    const char* rendered;
};

// A text that must be rejected, with the exact message expected, so a change of wording in the
// parser shows up here.
struct Bad {
    const char* text;
    const char* message;
};

// `text` reads back as the statements of `first`, LIVE ids aside (they are drawn afresh on
// every parse).
void expect_reads_back(const std::vector<sql::Statement>& first, const std::string& text,
                       ParserSettings s) {
    // The same settings as for the first parse are needed, or text with ACCESS would be read under
    // different rules the second time.
    auto again = parse_query(text, s);
    // A failed ASSERT leaves only this helper; the calling test goes on with its next case.
    ASSERT_TRUE(again.has_value()) << text << "\n" << again.error().render_on(text).render();
    // Equal sizes are what make indexing both vectors with the same i valid below.
    ASSERT_EQ(first.size(), again->size()) << text;
    for (size_t i = 0; i < first.size(); ++i) {
        // Not const, since the ids of a LIVE statement are overwritten before the comparison.
        sql::Statement& b = (*again)[i];
        if (const auto* l = std::get_if<sql::LiveStatement>(&first[i].v)) {
            // Throws if the second parse gave another kind of statement, which the test framework
            // reports as a failure of the running test.
            auto& m = std::get<sql::LiveStatement>(b.v);
            // Copying both ids from the first parse leaves the comparison to judge the rest:
            // fields, target, condition and fetch list. Without it two parses of the same LIVE
            // text would never compare equal.
            m.id = l->id;
            m.node = l->node;
        }
        EXPECT_TRUE(first[i] == b) << text;
    }
}

// Checks three things for a case: the text renders to the expected spelling, that spelling parses
// back to the same statements, and the pretty-printed form of each statement does so too.
// Comparing trees as well as text catches a rendering that looks right but reads as something
// else.
void expect_canonical(const Canonical& c, ParserSettings s = settings()) {
    EXPECT_EQ(canonical(c.text, s), c.rendered) << c.text;
    auto first = parse_query(c.text, s);
    ASSERT_TRUE(first.has_value()) << c.text;
    // Reads back the expected text from the table rather than the actual rendering, so a wrong
    // table entry fails here as well.
    expect_reads_back(*first, c.rendered, s);
    for (const auto& st : *first) {
        // Pretty text is made one statement at a time, so the statement is wrapped in a vector of
        // one to fit the shared comparison.
        const std::vector<sql::Statement> one{st};
        expect_reads_back(one, sql::to_pretty_text(st), s);
    }
}

TEST(ParserSchema, RemoveRendersCanonically) {
    // Short forms become the long ones (NS, DB, TB, KV to NAMESPACE, DATABASE, TABLE, ROOT), the
    // optional TABLE after ON goes away, and so does the empty () after a function name. Names
    // that are keywords or hold spaces, semicolons or backticks must stay quoted: without the
    // quotes, fn::`a; REMOVE TABLE t` would read back as two statements.
    const Canonical cases[] = {
        {"REMOVE NS test", "REMOVE NAMESPACE test"},
        {"remove namespace and expunge if exists n", "REMOVE NAMESPACE AND EXPUNGE IF EXISTS n"},
        {"REMOVE TABLE AND EXPUNGE t", "REMOVE TABLE AND EXPUNGE t"},
        {"REMOVE DB d", "REMOVE DATABASE d"},
        {"REMOVE TB t", "REMOVE TABLE t"},
        {"REMOVE TABLE IF EXISTS `a b`", "REMOVE TABLE IF EXISTS `a b`"},
        {"REMOVE TABLE select", "REMOVE TABLE `select`"},
        {"REMOVE FUNCTION fn::a::b", "REMOVE FUNCTION fn::a::b"},
        {"REMOVE FUNCTION IF EXISTS fn::a::b()", "REMOVE FUNCTION IF EXISTS fn::a::b"},
        {"REMOVE FUNCTION fn::`x y`::z", "REMOVE FUNCTION fn::`x y`::z"},
        {"REMOVE FUNCTION fn::`a; REMOVE TABLE t`", "REMOVE FUNCTION fn::`a; REMOVE TABLE t`"},
        {"REMOVE EVENT `e\\`; x` ON `t t`", "REMOVE EVENT `e\\`; x` ON `t t`"},
        {"REMOVE ANALYZER simple", "REMOVE ANALYZER simple"},
        {"REMOVE ACCESS IF EXISTS api ON DB", "REMOVE ACCESS IF EXISTS api ON DATABASE"},
        {"REMOVE PARAM $limit", "REMOVE PARAM $limit"},
        {"REMOVE PARAM IF EXISTS $`a-b`", "REMOVE PARAM IF EXISTS $`a-b`"},
        {"REMOVE EVENT ev ON TABLE person", "REMOVE EVENT ev ON person"},
        {"REMOVE FIELD address.city ON TABLE person", "REMOVE FIELD address.city ON person"},
        {"REMOVE FIELD IF EXISTS tags[*] ON person", "REMOVE FIELD IF EXISTS tags[*] ON person"},
        {"REMOVE INDEX IF EXISTS idx ON person", "REMOVE INDEX IF EXISTS idx ON person"},
        {"REMOVE USER admin ON KV", "REMOVE USER admin ON ROOT"},
        {"REMOVE USER admin ON NS", "REMOVE USER admin ON NAMESPACE"},
        {"REBUILD INDEX i ON TABLE t", "REBUILD INDEX i ON t"},
        {"REBUILD INDEX IF EXISTS i ON t", "REBUILD INDEX IF EXISTS i ON t"},
    };
    for (const auto& c : cases) expect_canonical(c);
}

// Rendering alone can't show how names are stored, so this test looks into the tree for the flags
// and the bare names.
TEST(ParserSchema, RemoveFlagsAndNames) {
    const auto ns =
        std::get<sql::RemoveNamespaceStatement>(one_of<sql::RemoveStatement>("REMOVE NS test").v);
    EXPECT_EQ(ns.name, "test");
    EXPECT_FALSE(ns.if_exists);
    EXPECT_FALSE(ns.expunge);
    const auto db = std::get<sql::RemoveDatabaseStatement>(
        one_of<sql::RemoveStatement>("REMOVE DATABASE AND EXPUNGE IF EXISTS d").v);
    EXPECT_TRUE(db.if_exists);
    EXPECT_TRUE(db.expunge);
    const auto fn = std::get<sql::RemoveFunctionStatement>(
        one_of<sql::RemoveStatement>("REMOVE FUNCTION fn::a::b()").v);
    // The fn:: prefix and the empty parentheses are syntax only; the stored name begins after the
    // prefix.
    EXPECT_EQ(fn.name, "a::b");
    const auto param =
        std::get<sql::RemoveParamStatement>(one_of<sql::RemoveStatement>("REMOVE PARAM $limit").v);
    // Likewise the dollar sign is not part of the stored name, so a renderer has to add it again.
    EXPECT_EQ(param.name, "limit");
    const auto field = std::get<sql::RemoveFieldStatement>(
        one_of<sql::RemoveStatement>("REMOVE FIELD address.city ON person").v);
    // The field is kept as a path, address and city being separate parts, not as one string with a
    // dot.
    EXPECT_EQ(field.name.parts.size(), 2u);
    EXPECT_EQ(field.what, "person");
    const auto user = std::get<sql::RemoveUserStatement>(
        one_of<sql::RemoveStatement>("REMOVE USER admin ON ROOT").v);
    EXPECT_TRUE(std::holds_alternative<sql::Base::Root>(user.base.v));
    const auto rebuild = std::get<sql::RebuildIndexStatement>(
        one_of<sql::RebuildStatement>("REBUILD INDEX IF EXISTS i ON t").v);
    EXPECT_EQ(rebuild.name, "i");
    EXPECT_EQ(rebuild.what, "t");
    EXPECT_TRUE(rebuild.if_exists);
}

TEST(ParserSchema, RemoveAndRebuildErrors) {
    // The flags have a fixed place: AND EXPUNGE, then IF EXISTS, then the name. With AND EXPUNGE
    // after the name the statement is already complete at t, so AND is reported as leftover input.
    // Once AND or IF has been read, its second word is required, and the parentheses after a
    // function name may only be empty.
    const Bad cases[] = {
        {"REMOVE TABLE IF EXISTS t AND EXPUNGE", "Unexpected token `AND`, expected Eof"},
        {"REMOVE TABLE AND t", "Unexpected token `an identifier`, expected EXPUNGE"},
        {"REMOVE TABLE IF t", "Unexpected token `an identifier`, expected EXISTS"},
        {"REMOVE FUNCTION fn::a::b(1)", "Unexpected token `a number` expected delimiter `)`"},
        {"REMOVE FUNCTION a", "Unexpected token `an identifier`, expected fn"},
        {"REMOVE PARAM foo", "Unexpected token `an identifier`, expected a parameter"},
        {"REMOVE INDEX idx person", "Unexpected token `an identifier`, expected ON"},
        {"REMOVE ACCESS a ON SCOPE",
         "Unexpected token `SCOPE`, expected a scope is not allowed here"},
        {"REMOVE USER u ON TABLE",
         "Unexpected token `TABLE`, expected 'NAMEPSPACE', 'DATABASE' or 'ROOT'"},
        {"REMOVE USER u ON", "Unexpected end of file, expected 'NAMEPSPACE', 'DATABASE' or 'ROOT'"},
        {"REMOVE MODEL m", "Unexpected token `MODEL`, expected a remove statement keyword"},
        {"REMOVE API x", "Unexpected token `API`, expected a remove statement keyword"},
        {"REMOVE", "Unexpected end of file, expected a remove statement keyword"},
        {"REBUILD TABLE t", "Unexpected token `TABLE`, expected a rebuild statement keyword"},
        {"REBUILD", "Unexpected end of file, expected a rebuild statement keyword"},
        {"REBUILD INDEX i t", "Unexpected token `an identifier`, expected ON"},
        {"REBUILD INDEX IF i ON t", "Unexpected token `an identifier`, expected EXISTS"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(c.text), c.message) << c.text;
}

TEST(ParserSchema, RemoveAndRebuildAsValues) {
    // In parentheses the statement is an expression, so the outer statement holds a plain value
    // rather than a REMOVE, and the parentheses are part of its rendering.
    const auto v = std::get<sql::Value>(one("(REMOVE TABLE t)").v);
    EXPECT_EQ(sql::to_text(v), "(REMOVE TABLE t)");
    expect_round_trip("{ REBUILD INDEX i ON t; REMOVE FIELD a.b ON t }");
}

TEST(ParserSchema, InfoRendersCanonically) {
    // VERSION is read before STRUCTURE. On a database or table the version is rendered again,
    // whereas for ROOT it is accepted but does not appear in the output. A user without ON renders
    // without a base, so no default level is filled in.
    const Canonical cases[] = {
        {"INFO FOR ROOT", "INFO FOR ROOT"},
        {"INFO FOR NS", "INFO FOR NAMESPACE"},
        {"info for db structure", "INFO FOR DATABASE STRUCTURE"},
        {"INFO FOR DB VERSION d'2024-01-01T00:00:00Z'",
         "INFO FOR DATABASE VERSION d'2024-01-01T00:00:00Z'"},
        {"INFO FOR ROOT VERSION d'2024-01-01T00:00:00Z' STRUCTURE", "INFO FOR ROOT STRUCTURE"},
        {"INFO FOR TABLE person STRUCTURE", "INFO FOR TABLE person STRUCTURE"},
        {"INFO FOR TB `a b` VERSION $v STRUCTURE", "INFO FOR TABLE `a b` VERSION $v STRUCTURE"},
        {"INFO FOR USER bob ON DB", "INFO FOR USER bob ON DATABASE"},
        {"INFO FOR USER bob", "INFO FOR USER bob"},
        {"INFO FOR INDEX idx ON TABLE person", "INFO FOR INDEX idx ON person"},
    };
    for (const auto& c : cases) expect_canonical(c);
    const auto root =
        std::get<sql::InfoStatement::Root>(one_of<sql::InfoStatement>("INFO FOR ROOT").v);
    EXPECT_FALSE(root.structured);
    const auto tb = std::get<sql::InfoStatement::Tb>(
        one_of<sql::InfoStatement>("INFO FOR TABLE p STRUCTURE").v);
    EXPECT_TRUE(tb.structured);
    // A version that was not written is an empty optional, distinct from any given value.
    EXPECT_FALSE(tb.version.has_value());
}

TEST(ParserSchema, InfoErrors) {
    // The last case shows that SCOPE is recognised as a level and then refused with a message of
    // its own, instead of the general list of levels.
    const Bad cases[] = {
        {"INFO FOR", "Unexpected end of file, expected an info target"},
        {"INFO FOR EVENT e", "Unexpected token `EVENT`, expected an info target"},
        {"INFO FOR 1", "Unexpected token `a number`, expected an info target"},
        {"INFO ROOT", "Unexpected token `ROOT`, expected FOR"},
        {"INFO FOR INDEX idx person", "Unexpected token `an identifier`, expected ON"},
        {"INFO FOR USER bob ON SCOPE s",
         "Unexpected token `SCOPE`, expected a scope is not allowed here"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(c.text), c.message) << c.text;
    // The parser is driven directly because the message text alone doesn't tell whether input ran
    // out. The flag separates a statement cut short, which more text could complete, from one that
    // is wrong as it stands.
    Parser p("INFO FOR", settings());
    auto r = p.parse_query();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().input_exhausted());
}

TEST(ParserSchema, LiveRendersCanonically) {
    // These cases depend on the id copying in expect_reads_back, as the ids are not part of the
    // rendered text.
    const Canonical cases[] = {
        {"LIVE SELECT DIFF FROM person", "LIVE SELECT DIFF FROM person"},
        {"LIVE SELECT * FROM $tb WHERE a > 1", "LIVE SELECT * FROM $tb WHERE a > 1"},
        {"LIVE SELECT name, age AS years FROM person WHERE age > 18 FETCH friends",
         "LIVE SELECT name, age AS years FROM person WHERE age > 18 FETCH friends"},
        {"LIVE SELECT VALUE name FROM `a b`", "LIVE SELECT VALUE name FROM `a b`"},
    };
    for (const auto& c : cases) expect_canonical(c);
    const auto diff = one_of<sql::LiveStatement>("LIVE SELECT DIFF FROM person");
    // DIFF is expressed by an empty field list, so code that walks the fields must treat empty as
    // this form and not as a missing projection.
    EXPECT_TRUE(diff.expr.items.empty());
    EXPECT_TRUE(diff.what == sql::Value(sql::Table{"person"}));
    const auto param = one_of<sql::LiveStatement>("LIVE SELECT * FROM $tb WHERE a > 1");
    // A parameter target stays a parameter in the tree; it is not turned into a table name while
    // parsing.
    EXPECT_TRUE(param.what == sql::Value(sql::Param{"tb"}));
    EXPECT_TRUE(param.cond.has_value());
}

TEST(ParserSchema, LiveIdsAreFreshRandomUuids) {
    const auto a = one_of<sql::LiveStatement>("LIVE SELECT * FROM t");
    const auto b = one_of<sql::LiveStatement>("LIVE SELECT * FROM t");
    // The same text is parsed twice, so a difference can only come from the ids being drawn anew.
    // An id that was fixed or derived from the text would fail here.
    EXPECT_FALSE(a.id == b.id);
    EXPECT_FALSE(a.id == a.node);
    for (const sql::Uuid& u : {a.id, a.node, b.id}) {
        // The high four bits of byte 6 hold the UUID version, which is 4 for random ones: a byte
        // 0x4A shifted right by four gives 4.
        EXPECT_EQ(u.bytes[6] >> 4, 4);
        // The top two bits of byte 8 are the variant and must be 10: for 0xB3, masking with 0xC0
        // leaves 0x80. The other six bits are free, hence the mask.
        EXPECT_EQ(u.bytes[8] & 0xC0, 0x80);
    }
}

TEST(ParserSchema, LiveErrors) {
    // The plain forms need both SELECT and FROM, and a target must follow FROM even with DIFF.
    const Bad cases[] = {
        {"LIVE * FROM t", "Unexpected token `*`, expected SELECT"},
        {"LIVE SELECT * t", "Unexpected token `an identifier`, expected FROM"},
        {"LIVE SELECT DIFF FROM", "Unexpected end of file, expected an identifier"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(c.text), c.message) << c.text;
}

TEST(ParserSchema, AccessRendersCanonically) {
    // PURGE takes its two kinds in either order, with or without a comma, and a repeated kind
    // counts once; the output order is fixed as EXPIRED, REVOKED. A grace of 0s is dropped, and
    // because the shorter text must read back as an equal statement, zero and no FOR clause mean
    // the same.
    const Canonical cases[] = {
        {"ACCESS api GRANT FOR USER bob", "ACCESS api GRANT FOR USER bob"},
        {"ACCESS api ON DB GRANT FOR RECORD user:1",
         "ACCESS api ON DATABASE GRANT FOR RECORD user:1"},
        {"ACCESS api GRANT FOR USER `x y`", "ACCESS api GRANT FOR USER `x y`"},
        {"ACCESS `a;b` GRANT FOR USER `x\\`; REMOVE NS n`",
         "ACCESS `a;b` GRANT FOR USER `x\\`; REMOVE NS n`"},
        {"ACCESS api ON ROOT SHOW ALL", "ACCESS api ON ROOT SHOW ALL"},
        {"ACCESS api REVOKE GRANT abc", "ACCESS api REVOKE GRANT abc"},
        {"ACCESS api SHOW WHERE subject.user = 'bob'",
         "ACCESS api SHOW WHERE subject.user = 'bob'"},
        {"ACCESS api PURGE EXPIRED, REVOKED FOR 1d", "ACCESS api PURGE EXPIRED, REVOKED FOR 1d"},
        {"ACCESS api PURGE REVOKED EXPIRED", "ACCESS api PURGE EXPIRED, REVOKED"},
        {"ACCESS api PURGE EXPIRED, EXPIRED", "ACCESS api PURGE EXPIRED"},
        {"ACCESS api ON NS PURGE REVOKED FOR 0s", "ACCESS api ON NAMESPACE PURGE REVOKED"},
    };
    for (const auto& c : cases) expect_canonical(c, with_access());
    const auto purge = std::get<sql::AccessStatementPurge>(
        access_of("ACCESS api PURGE EXPIRED, REVOKED FOR 1d").v);
    EXPECT_TRUE(purge.expired && purge.revoked);
    // One day is 24 * 60 * 60 = 86400 seconds.
    EXPECT_EQ(purge.grace.secs, 86400u);
    const auto grant = std::get<sql::AccessStatementGrant>(
        access_of("ACCESS api ON DATABASE GRANT FOR RECORD user:1").v);
    EXPECT_TRUE(grant.base.has_value() && std::holds_alternative<sql::Base::Db>(grant.base->v));
    EXPECT_TRUE(std::holds_alternative<sql::Subject::Record>(grant.subject.v));
    const auto show = std::get<sql::AccessStatementShow>(access_of("ACCESS api SHOW ALL").v);
    // SHOW ALL is the case where neither a grant name nor a condition is set.
    EXPECT_FALSE(show.gr.has_value() || show.cond.has_value());
}

TEST(ParserSchema, AccessErrors) {
    // ACCESS has to be enabled here too, so that the errors come from inside the statement and not
    // from the switch.
    const Bad cases[] = {
        {"ACCESS api PURGE FOR 1d", "Unexpected token `FOR`, expected EXPIRED, REVOKED or both"},
        {"ACCESS api SHOW 5", "Unexpected token `a number`, expected one of ALL, GRANT or WHERE"},
        {"ACCESS api GRANT FOR", "Unexpected end of file, expected either USER or RECORD"},
        {"ACCESS api GRANT USER bob", "Unexpected token `USER`, expected FOR"},
        {"ACCESS api DROP",
         "Unexpected token `DROP`, expected one of GRANT, SHOW, REVOKE or PURGE"},
        {"ACCESS api ON SCOPE s SHOW ALL",
         "Unexpected token `SCOPE`, expected a scope is not allowed here"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(c.text, with_access()), c.message) << c.text;
    // As with INFO, a statement that stops after FOR must be marked as out of input, not merely
    // rejected.
    Parser p("ACCESS api GRANT FOR", with_access());
    auto r = p.parse_query();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().input_exhausted());
}

TEST(ParserSchema, BaseReaderWithScopes) {
    // Calls the level reader directly to reach the form that admits scopes, which the REMOVE, INFO
    // and ACCESS cases above refuse. Failures share the result column, marked with an error
    // prefix.
    const struct {
        const char* text;
        const char* result;
    } cases[] = {
        {"KV", "ROOT"},
        {"ns", "NAMESPACE"},
        {"DB", "DATABASE"},
        {"SC s", "SCOPE s"},
        {"TABLE",
         "error: Unexpected token `TABLE`, expected 'NAMEPSPACE', 'DATABASE', 'ROOT' or "
         "'SCOPE'"},
        {"",
         "error: Unexpected end of file, expected 'NAMEPSPACE', 'DATABASE', 'ROOT' or "
         "'SCOPE'"},
    };
    for (const auto& c : cases) {
        Parser p(c.text, settings());
        // The argument allows SCOPE with a name after it, and it also changes the error text:
        // 'SCOPE' joins the list of expected words.
        auto r = p.parse_base(true);
        const std::string got = r ? sql::to_text(*r) : "error: " + std::string(r.error().message());
        EXPECT_EQ(got, c.result) << c.text;
    }
}

TEST(ParserSchema, TableConfigList) {
    // The words value and user are accepted as names in this list. No comma follows user, so the
    // list ends there and the word next is left for the caller.
    Parser p("a, value, user next", settings());
    auto r = p.parse_table_configs();
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[0].name, "a");
    EXPECT_EQ((*r)[1].name, "value");
    EXPECT_EQ((*r)[2].name, "user");
    // Peeking proves that the reader stopped without consuming the token after the list.
    EXPECT_TRUE(p.peek().is(TokenTag::Identifier));
    // A comma commits the reader to another entry, so a trailing comma at the end of input is an
    // error and not an end of the list.
    for (const auto& c : {Bad{"a, 1", "Unexpected token `a number`, expected a table config"},
                          Bad{"a,", "Unexpected end of file, expected a table config"}}) {
        Parser q(c.text, settings());
        auto e = q.parse_table_configs();
        ASSERT_FALSE(e.has_value()) << c.text;
        EXPECT_EQ(e.error().message(), c.message) << c.text;
    }
}

}  // namespace
