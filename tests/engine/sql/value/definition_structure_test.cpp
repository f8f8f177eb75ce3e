#include "engine/sql/value/definition_structure.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace engine::sql
