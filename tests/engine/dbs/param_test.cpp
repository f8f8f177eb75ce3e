// Parameter references over a real store: the context's values, then the parameters the
// database defines, with their permissions.

#include <ostream>

#include "engine/key/database/pa.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/syntax/auth.hpp"
#include "engine/sql/syntax/clauses.hpp"
#include "tests/engine/dbs/dbs_test_util.hpp"
#include "tests/engine/kvs/tx_test_util.hpp"

namespace dbs_test {
namespace {

// A stored DEFINE PARAM: the value's text and PERMISSIONS ("FULL", "NONE" or a condition).
struct Def {
    // Written without the dollar sign, as "x" for $x; define() puts it both in the key and in the
    // stored statement.
    std::string name;
    // Source text that define() parses, so a string value carries its own quotes inside the C++
    // ones, as in "'secret'".
    std::string value;
    // A definition given as just a name and a value, such as {"x", "42"}, is therefore open to
    // every reader.
    std::string perms = "FULL";
};

// Whose rights a case computes with; options() turns each one into the statement's options.
enum class Reader {
    Anonymous,
    AnonymousWithoutAuthentication,
    RootOwner,
    UncheckedAnonymous,
    OwnerOfAnotherDb
};

// Cases fill this with designated initializers, which must follow the declaration order, so moving
// a field means reordering the cases that name it.
struct ParamCase {
    const char* name;
    std::vector<Def> defs = {};
    // Bound in the statement's context, then in a child of it (a LET inside a block).
    std::vector<std::pair<std::string, std::string>> bound = {}, let = {};
    // Evaluated in an isolated child of the child (a function's body).
    bool isolated = false;
    // Permissions are enforced unless a case picks another reader, since the anonymous one runs
    // with authentication on.
    Reader reader = Reader::Anonymous;
    std::string expr;
    // Compared with the text outcome() gives: a failure reads "error: " and its message, and a
    // string keeps its quotes.
    std::string expected;

    // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
    // raw bytes of the struct.
    friend void PrintTo(const ParamCase& c, std::ostream* os) { *os << c.name; }
};

// Only the two exact upper-case words are special; other text is parsed as a condition, so "$open"
// becomes a Specific permission holding that parameter reference.
sql::Permission permission(const std::string& text) {
    if (text == "FULL") return sql::Permission{sql::Permission::Full{}};
    if (text == "NONE") return sql::Permission{sql::Permission::None{}};
    return sql::Permission{sql::Permission::Specific{parse_value(text)}};
}

// Users made here share one id and one role, so RootOwner and OwnerOfAnotherDb differ in their
// level alone, and so must the results that depend on them.
std::shared_ptr<const sql::Auth> system_user(sql::Level level) {
    sql::Auth a;
    a.actor.res.id = "admin";
    a.actor.res.level = std::move(level);
    // The role is Viewer even for the readers whose names say owner, so reading past PERMISSIONS
    // NONE takes no higher role than this.
    a.actor.roles = {sql::Role::Viewer};
    return std::make_shared<const sql::Auth>(std::move(a));
}

// Serves both the TEST_P table and the TEST_F tests below; the latter have no parameter, and
// GetParam() would abort in them.
class DbParams : public tx_test::TxTest, public testing::WithParamInterface<ParamCase> {
  protected:
    void define(const Def& d) {
        sql::DefineParamStatement def;
        def.name = d.name;
        def.value = parse_value(d.value);
        def.permissions = permission(d.perms);
        // The entry goes directly under the parameter's key, without running a DEFINE statement.
        // The "n" and "d" here must match those in options(), or the reference would look in
        // another database.
        load({{tx_test::bytes(key::database::Pa({"n", "d"}, d.name).encode().value()),
               tx_test::stored(def)}});
    }
    // Each reader starts from the same namespace and database with authentication on, and its
    // branch then changes at most one thing.
    sql::Options options(Reader r) {
        sql::Options opt;
        opt.set_ns("n").set_db("d").set_auth_enabled(true);
        switch (r) {
            case Reader::Anonymous:
                break;
            case Reader::AnonymousWithoutAuthentication:
                opt.set_auth_enabled(false);
                break;
            case Reader::RootOwner:
                opt.set_auth(system_user(sql::Level{sql::Level::Root{}}));
                break;
            case Reader::UncheckedAnonymous:
                // The result is assigned back to opt, while the setters above are called for their
                // effect on it.
                opt = opt.with_perms(false);
                break;
            case Reader::OwnerOfAnotherDb:
                // The user belongs to database "other" but the statement still runs in "d", so the
                // level does not cover the parameter being read and its permissions apply.
                opt.set_auth(system_user(sql::Level{sql::Level::Database{"n", "other"}}));
                break;
        }
        return opt;
    }

    TestServices services;
};

namespace key = engine::key;

// Builds a chain of contexts, root then block then call, and computes the expression in one of the
// last two. The parents are held by pointer, so they are declared first and outlive their
// children.
TEST_P(DbParams, Evaluates) {
    const ParamCase& c = GetParam();
    // Definitions are stored before the transaction below is opened, so it starts with them in
    // place.
    for (const Def& d : c.defs) define(d);
    sql::Context root;
    root.set_services(services);
    root.set_transaction(tx(false));
    for (const auto& [k, v] : c.bound) root.add_value(k, parse_value(v));
    sql::Context block(&root);
    // Added to the child, so with x bound to 1 in root and to 2 here, $x gives 2.
    for (const auto& [k, v] : c.let) block.add_value(k, parse_value(v));
    sql::Context call(&block);
    call.set_isolated(true);
    const sql::Context& ctx = c.isolated ? call : block;
    // The null document matters for the case reading [$This, $this]: the first comes from the
    // store as 3, the second is NONE.
    EXPECT_EQ(outcome(parse_value(c.expr).compute(ctx, options(c.reader), nullptr)), c.expected);
}

const Def kSecret{"x", "'secret'", "NONE"};

// The lambda makes each case's name part of the test's name, so names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DbParams,
    testing::Values(
        ParamCase{.name = "UndefinedIsNone", .expr = "$x", .expected = "NONE"},
        ParamCase{.name = "Defined", .defs = {{"x", "42"}}, .expr = "$x + 1", .expected = "43"},
        // The stored expression is evaluated at each reference, in the reader's context.
        ParamCase{.name = "StoredExpressionSeesTheReader",
                  .defs = {{"x", "$y * 2"}},
                  .bound = {{"y", "5"}},
                  .expr = "$x",
                  .expected = "10"},
        ParamCase{.name = "PermissionsNoneRefuse",
                  .defs = {kSecret},
                  .expr = "$x",
                  .expected = "error: You don't have permission to view the $x parameter"},
        ParamCase{.name = "PermissionsNoneDoNotApplyToASystemUserOfTheDatabase",
                  .defs = {kSecret},
                  .reader = Reader::RootOwner,
                  .expr = "$x",
                  .expected = "'secret'"},
        ParamCase{.name = "PermissionsNoneDoNotApplyWithoutAuthentication",
                  .defs = {kSecret},
                  .reader = Reader::AnonymousWithoutAuthentication,
                  .expr = "$x",
                  .expected = "'secret'"},
        ParamCase{.name = "PermissionsApplyToAUserOfAnotherDatabase",
                  .defs = {kSecret},
                  .reader = Reader::OwnerOfAnotherDb,
                  .expr = "$x",
                  .expected = "error: You don't have permission to view the $x parameter"},
        ParamCase{.name = "PermissionsNoneDoNotApplyWithoutChecks",
                  .defs = {kSecret},
                  .reader = Reader::UncheckedAnonymous,
                  .expr = "$x",
                  .expected = "'secret'"},
        ParamCase{.name = "WhereFalseRefuses",
                  .defs = {{"x", "1", "$open"}},
                  .bound = {{"open", "false"}},
                  .expr = "$x",
                  .expected = "error: You don't have permission to view the $x parameter"},
        ParamCase{.name = "WhereTruthyAllows",
                  .defs = {{"x", "1", "$open"}},
                  .bound = {{"open", "'yes'"}},
                  .expr = "$x",
                  .expected = "1"},
        // The condition is evaluated without permission checks: it may read what the reader
        // could not.
        ParamCase{.name = "WhereReadsWithoutPermissionChecks",
                  .defs = {{"x", "1", "$guard"}, {"guard", "true", "NONE"}},
                  .expr = "$x",
                  .expected = "1"},
        // A RETURN in the stored value gives the value it carries.
        ParamCase{.name = "StoredBlockReturnGivesItsValue",
                  .defs = {{"x", "{ RETURN 1 }"}},
                  .expr = "$x",
                  .expected = "7"},
        // A failing condition is the failure, not a refusal.
        ParamCase{.name = "WhereFailurePassesThrough",
                  .defs = {{"x", "1", "string::len('x')"}},
                  .expr = "$x",
                  .expected = "error: There was a problem running the string::len() function. "
                              "no such builtin function found"},
        // A bound name hides the definition and its permissions.
        ParamCase{.name = "BoundHidesDefined",
                  .defs = {kSecret},
                  .bound = {{"x", "'query'"}},
                  .expr = "$x",
                  .expected = "'query'"},
        ParamCase{.name = "LetHidesBound",
                  .bound = {{"x", "1"}},
                  .let = {{"x", "2"}},
                  .expr = "$x",
                  .expected = "2"},
        // A function body does not see the caller's LET, and reads the database instead; the
        // session's values still come through.
        ParamCase{.name = "IsolatedCallReadsTheDatabase",
                  .defs = {{"x", "'stored'"}},
                  .let = {{"x", "'let'"}},
                  .isolated = true,
                  .expr = "$x",
                  .expected = "'stored'"},
        ParamCase{.name = "IsolatedCallSeesSessionValues",
                  .bound = {{"session", "{ id: 1 }"}, {"auth", "'me'"}},
                  .isolated = true,
                  .expr = "[$session.id, $auth]",
                  .expected = "[1, 'me']"},
        ParamCase{.name = "ThisIsAnOrdinaryName",
                  .defs = {{"This", "3"}},
                  .expr = "[$This, $this]",
                  .expected = "[3, NONE]"}),
    [](const auto& info) { return std::string(info.param.name); });

// The options start with neither name set, and the namespace is asked for first, so each error
// appears in turn as the options are filled in.
TEST_F(DbParams, NamespaceAndDatabaseAreNeededForUnboundNames) {
    define({"x", "1"});
    sql::Context ctx;
    ctx.set_services(services);
    ctx.set_transaction(tx(false));
    sql::Options opt;
    EXPECT_EQ(outcome(parse_value("$x").compute(ctx, opt, nullptr)),
              "error: Specify a namespace to use");
    opt.set_ns("n");
    EXPECT_EQ(outcome(parse_value("$x").compute(ctx, opt, nullptr)),
              "error: Specify a database to use");
    // A bound name needs neither.
    ctx.add_value("x", Value(2));
    // Fresh options again lack both names. The binding is 2 and the stored value 1, so the result
    // also tells which was used.
    EXPECT_EQ(outcome(parse_value("$x").compute(ctx, sql::Options(), nullptr)), "2");
}

TEST_F(DbParams, AStoredDefinitionThatCannotBeReadIsAnError) {
    // The key is the right one and only the bytes under it are bad, so the lookup finds an entry
    // and fails on decoding it.
    load({{tx_test::bytes(key::database::Pa({"n", "d"}, "x").encode().value()), "junk"}});
    sql::Context ctx;
    ctx.set_services(services);
    ctx.set_transaction(tx(false));
    // Called directly rather than through an expression, so that the kind of the error can be
    // checked and not just its text.
    const auto r = dbs::db_param("x", ctx, options(Reader::Anonymous), nullptr);
    // Stops the test here on a value, since the next line reads the error.
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is(ErrorKind::Revision)) << r.error().message();
}

TEST_F(DbParams, ThisAndSelfAreTheDocumentsValue) {
    sql::Context ctx;
    ctx.set_services(services);
    // A decoy: if the binding won over the document, $this.a would not give 2.
    ctx.add_value("this", Value(1));
    const Value record = parse_value("{ a: 1 + 1 }");
    // Holds only a pointer to the record, which must stay alive until the compute call is done.
    const sql::CursorDoc doc{nullptr, &record};
    EXPECT_EQ(outcome(parse_value("[$this.a, $self]").compute(ctx, sql::Options(), &doc)),
              "[2, { a: 2 }]");
    // Without a document they are NONE, whatever the context binds.
    EXPECT_EQ(outcome(parse_value("$this").compute(ctx, sql::Options(), nullptr)), "NONE");
}

}  // namespace
}  // namespace dbs_test
