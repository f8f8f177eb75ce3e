// Names the renderer writes into definitions are escaped like every identifier, so that a
// crafted name stays one name in the text (an export cannot be made to carry extra clauses).

#include <gtest/gtest.h>

#include <string>

#include "tests/engine/sql/render_test_util.hpp"

namespace engine::sql {
namespace render_names_test {

using namespace rt;

// A name that would end its list and start a statement if written as it is.
constexpr const char* kCrafted = "a; REMOVE TABLE t";

TEST(RenderNames, CraftedNamesStayOneName) {
    DefineConfigStatement config{ConfigInner{GraphQLConfig{
        TablesConfig{TablesConfig::Include{{TableConfig{"ok"}, TableConfig{kCrafted}}}},
        FunctionsConfig{FunctionsConfig::None{}}}}};
    EXPECT_EQ(compact(Statement{DefineStatement{config}}),
              "DEFINE CONFIG GRAPHQL TABLES INCLUDE ok, `a; REMOVE TABLE t` FUNCTIONS NONE");

    AccessStatementGrant grant;
    grant.ac = "api";
    grant.subject.v = Subject::User{"x` FOR RECORD y"};
    EXPECT_EQ(compact(Statement{AccessStatement{grant}}),
              "ACCESS api GRANT FOR USER `x\\` FOR RECORD y`");

    SelectStatement select;
    select.expr.items.push_back(Field{Field::All{}});
    select.what.items.push_back(Value(Table{"t"}));
    select.with = With{With::Index{{"i", kCrafted}}};
    EXPECT_EQ(compact(Statement{select}), "SELECT * FROM t WITH INDEX i,`a; REMOVE TABLE t`");

    DefineFunctionStatement fn;
    fn.name = "lib::a b";
    EXPECT_EQ(compact(Statement{DefineStatement{fn}}),
              "DEFINE FUNCTION fn::lib::`a b`() {;} PERMISSIONS FULL");
    RemoveFunctionStatement remove;
    remove.name = "lib::a b";
    EXPECT_EQ(compact(Statement{RemoveStatement{remove}}), "REMOVE FUNCTION fn::lib::`a b`");
    EXPECT_EQ(compact(boxed(Function{Function::Custom{"lib::a b", {}}})), "fn::lib::`a b`()");
}

// A user shows its hash, which is all it holds of its password.
TEST(RenderNames, AUserShowsItsHash) {
    DefineUserStatement user;
    user.name = "u";
    user.base.v = Base::Root{};
    user.hash = "$argon2id$h";
    EXPECT_EQ(compact(Statement{DefineStatement{user}}),
              "DEFINE USER u ON ROOT PASSHASH '$argon2id$h' ROLES VIEWER DURATION FOR TOKEN 1h, "
              "FOR SESSION NONE");
}

}  // namespace render_names_test
}  // namespace engine::sql
