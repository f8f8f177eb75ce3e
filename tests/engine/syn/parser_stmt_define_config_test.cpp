// DEFINE CONFIG and DEFINE API: the configuration clauses in any order, the rendered text
// read back plain and pretty, and the errors of each clause.

#include "stmt_test_util.hpp"

namespace {

using namespace stmt_test;

// Starts from the shared settings and turns on only the API capability. The refusals in
// DefineApi.Errors use settings() directly and rely on the flag being off there.
ParserSettings with_api() {
    ParserSettings s = settings();
    s.define_api_enabled = true;
    return s;
}

// Both parts start as NONE and clauses apply from left to right. A bare AUTO or NONE sets tables
// and functions together, and a later TABLES or FUNCTIONS changes its own part: `AUTO TABLES NONE`
// ends as tables NONE, functions AUTO, while `FUNCTIONS AUTO NONE` ends with both NONE. The
// rendering writes both parts out even when the source named neither.
TEST(DefineConfig, GraphQLClausesInAnyOrder) {
    expect_canonical(
        {
            {"DEFINE CONFIG GRAPHQL", "DEFINE CONFIG GRAPHQL TABLES NONE FUNCTIONS NONE"},
            {"DEFINE CONFIG GRAPHQL AUTO", "DEFINE CONFIG GRAPHQL TABLES AUTO FUNCTIONS AUTO"},
            {"DEFINE CONFIG GRAPHQL AUTO TABLES NONE",
             "DEFINE CONFIG GRAPHQL TABLES NONE FUNCTIONS AUTO"},
            {"DEFINE CONFIG GRAPHQL FUNCTIONS AUTO NONE",
             "DEFINE CONFIG GRAPHQL TABLES NONE FUNCTIONS NONE"},
            {"define config overwrite graphql tables include a, `select`, `b c` functions auto",
             "DEFINE CONFIG OVERWRITE GRAPHQL TABLES INCLUDE a, `select`, `b c` FUNCTIONS AUTO"},
            {"DEFINE CONFIG IF NOT EXISTS GRAPHQL TABLES EXCLUDE c TABLES AUTO TABLES EXCLUDE d",
             "DEFINE CONFIG IF NOT EXISTS GRAPHQL TABLES EXCLUDE d FUNCTIONS NONE"},
            // INCLUDE and EXCLUDE of functions take no list and change nothing.
            {"DEFINE CONFIG GRAPHQL AUTO FUNCTIONS INCLUDE FUNCTIONS EXCLUDE",
             "DEFINE CONFIG GRAPHQL TABLES AUTO FUNCTIONS AUTO"},
        },
        with_api());
}

// Unlike the GraphQL form, clauses that were not written stay out of the rendering. A second
// MIDDLEWARE replaces the first list and does not extend it, so `api::a()` followed by `api::b(2,
// 3)` leaves only the latter. A comma after the last middleware is accepted and dropped, and
// MIDDLEWARE is rendered before PERMISSIONS whatever the source order.
TEST(DefineConfig, ApiMiddlewareAndPermissions) {
    expect_canonical(
        {
            {"DEFINE CONFIG API", "DEFINE CONFIG API"},
            {"DEFINE CONFIG OVERWRITE API", "DEFINE CONFIG OVERWRITE API"},
            {"DEFINE CONFIG IF NOT EXISTS API", "DEFINE CONFIG IF NOT EXISTS API"},
            {"DEFINE CONFIG API MIDDLEWARE API::Req::Max_Body(1024), api::res::header('x', 'y') "
             "PERMISSIONS FULL",
             "DEFINE CONFIG API MIDDLEWARE api::req::max_body(1024), api::res::header('x', 'y') "
             "PERMISSIONS FULL"},
            // An empty list is still a list; the later PERMISSIONS replaces the earlier one.
            {"DEFINE CONFIG API MIDDLEWARE PERMISSIONS WHERE $auth.admin = true PERMISSIONS NONE",
             "DEFINE CONFIG API MIDDLEWARE PERMISSIONS NONE"},
            {"DEFINE CONFIG API MIDDLEWARE api::a(1), PERMISSIONS WHERE $auth.admin = true",
             "DEFINE CONFIG API MIDDLEWARE api::a(1) PERMISSIONS WHERE $auth.admin = true"},
            {"DEFINE CONFIG API PERMISSIONS FULL MIDDLEWARE api::a() MIDDLEWARE api::b(2, 3)",
             "DEFINE CONFIG API MIDDLEWARE api::b(2, 3) PERMISSIONS FULL"},
            // Segments that need escaping keep it, so the name reads back as written.
            {"DEFINE CONFIG API MIDDLEWARE api::`a b`::`select`(1)",
             "DEFINE CONFIG API MIDDLEWARE api::`a b`::`select`(1)"},
            {"DEFINE CONFIG API MIDDLEWARE api::`ÄÖ`::`Σx`()",
             "DEFINE CONFIG API MIDDLEWARE api::`äö`::`σx`()"},
        },
        with_api());
}

TEST(DefineConfig, ApiConfigIsKeptEvenWhenEmpty) {
    const auto s =
        define_of<sql::DefineConfigStatement>("DEFINE CONFIG IF NOT EXISTS API", with_api());
    EXPECT_TRUE(s.if_not_exists);
    EXPECT_FALSE(s.overwrite);
    // The variant must hold the API alternative even though no clause follows the type. The unset
    // members below tell a clause that is absent from one that is present but empty.
    const auto* api = std::get_if<sql::ApiConfig>(&s.inner.v);
    ASSERT_NE(api, nullptr);
    EXPECT_FALSE(api->middleware);
    EXPECT_FALSE(api->permissions);

    const auto m = define_of<sql::DefineConfigStatement>(
        "DEFINE CONFIG API MIDDLEWARE API::REQ::MAX_BODY(1024), api::`İ`()", with_api());
    // items refers into m, so m has to stay a named local for as long as the list is used.
    const auto& items = std::get<sql::ApiConfig>(m.inner.v).middleware->items;
    ASSERT_EQ(items.size(), 2u);
    // The path is joined into one string and lower-cased while parsing, so code that reads the
    // tree sees the same spelling as the rendered text. Backticks are not part of the stored name;
    // the rendering puts them back where a segment needs them.
    EXPECT_EQ(items[0].first, "api::req::max_body");
    // Arguments are kept as parsed values next to the name, not as text.
    EXPECT_TRUE(items[0].second == std::vector<sql::Value>{sql::Value(1024)});
    // Full lower-casing: the dotted capital I becomes i and a combining dot.
    EXPECT_EQ(items[1].first, "api::i\u0307");
}

// A prefix such as OVERWRITE does not stand in for the config type, which is still required after
// it. INCLUDE for tables needs at least one name, whereas a MIDDLEWARE list may be empty. A
// middleware path has to start with `api` and must end in an argument list, even an empty one.
TEST(DefineConfig, Errors) {
    expect_messages(
        {
            {"DEFINE CONFIG", "Unexpected end of file, expected a type of config"},
            {"DEFINE CONFIG TABLES", "Unexpected token `TABLES`, expected a type of config"},
            {"DEFINE CONFIG OVERWRITE", "Unexpected end of file, expected a type of config"},
            {"DEFINE CONFIG GRAPHQL TABLES ALL",
             "Unexpected token `ALL`, expected `NONE`, `AUTO`, `INCLUDE` or `EXCLUDE`"},
            {"DEFINE CONFIG GRAPHQL FUNCTIONS",
             "Unexpected end of file, expected `NONE`, `AUTO`, `INCLUDE` or `EXCLUDE`"},
            {"DEFINE CONFIG GRAPHQL TABLES INCLUDE",
             "Unexpected end of file, expected a table config"},
            {"DEFINE CONFIG API MIDDLEWARE fn::mine()", "Custom middlewares are not yet supported"},
            {"DEFINE CONFIG API MIDDLEWARE api.x()", "Unexpected token `.`, expected ::"},
            {"DEFINE CONFIG API MIDDLEWARE api::x", "Unexpected end of file, expected ("},
            {"DEFINE CONFIG API MIDDLEWARE api::x::",
             "Unexpected end of file, expected an identifier"},
        },
        with_api());
    // Without a position, the custom middleware refusal renders as its message alone.
    EXPECT_EQ(error_of("DEFINE CONFIG API MIDDLEWARE fn::mine()"),
              "Custom middlewares are not yet supported\n");
}

// A FOR any clause sets the endpoint-wide configuration and the fallback, and a repeat treats the
// two differently. In `FOR any PERMISSIONS FULL THEN 1 FOR any` the second clause clears the
// permissions, but having no THEN it leaves the fallback at 1. THEN is optional for any and
// required for named methods. Method names are matched in either case and rendered in lower case.
TEST(DefineApi, ActionsFallbackAndConfigs) {
    expect_canonical(
        {
            {"DEFINE API '/x'", "DEFINE API '/x'"},
            {"DEFINE API '/users' FOR get THEN {}", "DEFINE API '/users' FOR get THEN {  }"},
            {"DEFINE API '/x' FOR get, post, get THEN 1",
             "DEFINE API '/x' FOR get, post, get THEN 1"},
            // An empty FOR any leaves nothing behind; the last fallback wins.
            {"DEFINE API '/x' FOR any", "DEFINE API '/x'"},
            {"DEFINE API '/x' FOR any THEN 1 FOR any THEN 2", "DEFINE API '/x' FOR any THEN 2"},
            {"DEFINE API OVERWRITE '/x' FOR any PERMISSIONS FULL THEN 1 FOR any",
             "DEFINE API OVERWRITE '/x' FOR any THEN 1"},
            {"define api if not exists '/x' for Delete, TRACE middleware api::a(1) permissions "
             "where $auth then a for patch, put THEN $b",
             "DEFINE API IF NOT EXISTS '/x' FOR delete, trace MIDDLEWARE api::a(1) PERMISSIONS "
             "WHERE $auth THEN a FOR patch, put THEN $b"},
            // The endpoint-wide configuration is written first, whatever the source order.
            {"DEFINE API '/x' FOR get PERMISSIONS NONE THEN 1 FOR any MIDDLEWARE api::m() THEN 0",
             "DEFINE API '/x' FOR any MIDDLEWARE api::m() THEN 0 FOR get PERMISSIONS NONE THEN 1"},
            {"DEFINE API '/x' FOR any PERMISSIONS FULL",
             "DEFINE API '/x' FOR any PERMISSIONS FULL"},
        },
        with_api());
}

// The three FOR clauses split into two actions and one fallback, because the body of FOR any is
// stored apart from the actions.
TEST(DefineApi, ParsedMembers) {
    const auto s = define_of<sql::DefineApiStatement>(
        "DEFINE API '/x' FOR get, post, get THEN a FOR put MIDDLEWARE THEN 2 FOR any THEN 3",
        with_api());
    // Stops the test here if the count is wrong, since the lines below index both actions.
    ASSERT_EQ(s.actions.size(), 2u);
    using M = sql::Method;
    // Methods keep their source order and repeats, so `get, post, get` stays three entries.
    EXPECT_EQ(s.actions[0].methods, (std::vector<M>{M::Get, M::Post, M::Get}));
    // With no clause between the methods and THEN, the action has no configuration at all.
    EXPECT_FALSE(s.actions[0].config);
    // Field mode: a bare name in an action is a field of the current document.
    EXPECT_NE(s.actions[0].action.get_if<sql::Idiom>(), nullptr);
    // An empty MIDDLEWARE list is a configuration that is not empty.
    ASSERT_TRUE(s.actions[1].config);
    EXPECT_TRUE(s.actions[1].config->middleware);
    // FOR any carries only a THEN here, so it sets the fallback and leaves the endpoint-wide
    // configuration unset.
    EXPECT_FALSE(s.config);
    ASSERT_TRUE(s.fallback);
    EXPECT_TRUE(*s.fallback == sql::Value(3));
}

// `any` is offered only as the first word after FOR. Once a method and a comma have been read, the
// list of choices no longer has it, which is why the first two messages differ.
TEST(DefineApi, Errors) {
    expect_messages(
        {
            {"DEFINE API '/x' FOR get, THEN 1",
             "Expected one of `delete`, `get`, `patch`, `post`, `put` or `trace`, found THEN"},
            {"DEFINE API '/x' FOR foo THEN 1",
             "Expected one of `any`, `delete`, `get`, `patch`, `post`, `put` or `trace`, found an "
             "identifier"},
            {"DEFINE API '/x' FOR get foo", "Unexpected token `an identifier`, expected THEN"},
            {"DEFINE API '/x' FOR get", "Unexpected end of file, expected THEN"},
            {"DEFINE API '/x' FOR get MIDDLEWARE fn::a() THEN 1",
             "Custom middlewares are not yet supported"},
            {"DEFINE API '/x' FOR any THEN", "Unexpected end of file, expected an expression"},
        },
        with_api());
    // Refused before anything after API is read, the prefix included.
    const char* refused =
        "Cannot define an API, as the experimental define api capability is not enabled";
    // The second text also lacks NOT, yet it gives the same refusal, which shows that the
    // capability is checked before the prefix is parsed.
    expect_messages({{"DEFINE API '/x'", refused}, {"DEFINE API IF", refused}}, settings());
    // Columns count from 1: `DEFINE` and its space fill columns 1 to 7, so API starts at 8 and the
    // three carets cover its three letters.
    EXPECT_EQ(error_of("DEFINE API '/x'"), std::string(refused) +
                                               "\n --> [1:8]\n"
                                               "  |\n"
                                               "1 | DEFINE API '/x'\n"
                                               "  |        ^^^ \n");
}

}  // namespace
