/*
 * Checks the values that structure() builds from user and API definitions by comparing their
 * rendered text, keys in byte order, with exact strings. The helper supplies a filled-in user
 * statement, and each user test alters a few fields before moving it into structure(). A smaller
 * test covers names_structure, which turns a list of names into one object per name.
 */
#include "engine/sql/value/definition_structure.hpp"

#include <gtest/gtest.h>

#include "engine/sql/syntax/api_definition.hpp"
#include "engine/sql/syntax/syntax_tree.hpp"

namespace engine::sql {
namespace {

DefineUserStatement user(Base base) {
    DefineUserStatement u;
    u.name = "tobie";
    u.base = std::move(base);
    u.hash = "$argon2id$v=19$x";
    u.roles = {"Owner", "Editor"};
    return u;
}

TEST(UserStructure, KeysOfEachBase) {
    struct Case {
        Base base;
        std::string base_text;
    };
    const Case cases[] = {
        {Base{Base::Root{}}, "ROOT"},
        {Base{Base::Ns{}}, "NAMESPACE"},
        {Base{Base::Db{}}, "DATABASE"},
        {Base{Base::Sc{"account"}}, "SCOPE account"},
        {Base{Base::Sc{"my scope"}}, "SCOPE `my scope`"},
    };
    for (const Case& c : cases) {
        DefineUserStatement u = user(c.base);
        // Only session is set here, so the 1h shown for token comes from the statement's own
        // default.
        u.duration.session = Duration::from_secs(60);
        u.comment = "admin";
        EXPECT_EQ(std::move(u).structure().to_string(),
                  "{ base: '" + c.base_text +
                      "', comment: 'admin', duration: { session: 1m, token: 1h }, hash: "
                      "'$argon2id$v=19$x', name: 'tobie', roles: ['Owner', 'Editor'] }");
    }
}

TEST(UserStructure, AbsentCommentAndDurations) {
    DefineUserStatement u = user(Base{Base::Root{}});
    // The default token duration has to be cleared explicitly, while session starts out unset. An
    // absent comment drops its key, but absent durations keep theirs and show NONE.
    u.duration.token.reset();
    const Value v = std::move(u).structure();
    EXPECT_FALSE(v.object()->contains("comment"));
    EXPECT_EQ(v.object()->get("duration")->to_string(), "{ session: NONE, token: NONE }");
}

TEST(NamesStructure, OneObjectPerNameInOrder) {
    const std::vector<Value> out = config::names_structure({"zeta", "alpha"});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].to_string(), "{ name: 'zeta' }");
    EXPECT_EQ(out[1].to_string(), "{ name: 'alpha' }");
    EXPECT_TRUE(config::names_structure({}).empty());
}

// The database report's form of an endpoint: its path text, actions and settings, never its
// id or rights limit.
TEST(ApiStructure, PathActionsAndSettings) {
    ApiDefinition d;
    d.id = 3;
    d.path.segments = {Segment{Segment::Fixed{"users"}},
                       Segment{Segment::Dynamic{"name", Kind{Kind::String{}}}},
                       Segment{Segment::Rest{"rest"}}};
    // A copy is consumed here because d is filled further and used again below. Unset config and
    // fallback give no key, while an empty action list still shows as [].
    EXPECT_EQ(ApiDefinition(d).structure().to_string(),
              "{ actions: [], path: '/users/:name<string>/*rest' }");

    ApiConfig config;
    config.permissions = Permission{Permission::Specific{Value(true)}};
    // The name b occurs twice and the later entry wins, so b shows [2, 3] and the earlier [1] is
    // gone.
    config.middleware =
        RequestMiddleware{{{"b", {Value(1)}}, {"a", {}}, {"b", {Value(2), Value(3)}}}};
    // A permission of None shows as the bare value false, whereas the specific rule above shows as
    // the quoted text of its expression, 'true'.
    d.actions = {
        ApiAction{{Method::Get, Method::Post}, Value(1), std::nullopt},
        ApiAction{
            {Method::Trace}, Value(2), ApiConfig{std::nullopt, Permission{Permission::None{}}}}};
    d.config = config;
    d.fallback = Value("x");
    EXPECT_EQ(std::move(d).structure().to_string(),
              "{ actions: [{ action: '1', methods: ['get', 'post'] }, { action: '2', config: { "
              "permissions: false }, methods: ['trace'] }], config: { middleware: { a: [], b: "
              "[2, 3] }, permissions: 'true' }, fallback: \"'x'\", path: "
              "'/users/:name<string>/*rest' }");
    EXPECT_EQ(ConfigInner{GraphQLConfig{}}.name(), "GraphQL");
    EXPECT_EQ(ConfigInner{ApiConfig{}}.name(), "API");
}

}  // namespace
}  // namespace engine::sql
