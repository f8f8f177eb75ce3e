/*
 * Pins how identities are written, nested, read and narrowed. The first tests fix the text forms
 * and the level tree; later ones compare levels through that same text, so a change to to_string
 * on levels breaks more than the text test. The role tests fix parsing and ordering, which the
 * narrowing table then leans on when a limit drops roles. The last test carries the narrowing from
 * a bare actor to a whole sql::Options.
 */
#include "engine/iam/auth.hpp"

#include <gtest/gtest.h>

#include "engine/iam/iam_error.hpp"
#include "engine/sql/ctx/options.hpp"
#include "tests/engine/iam/levels_test_util.hpp"

namespace engine::iam {
namespace {

using namespace test_levels;

TEST(IdentityTexts, LevelsKindsResourcesAndRoles) {
    EXPECT_EQ(to_string(no()), "No");
    EXPECT_EQ(to_string(root()), "/");
    EXPECT_EQ(to_string(ns("shop")), "/ns:shop/");
    EXPECT_EQ(to_string(db("shop", "main")), "/ns:shop/db:main/");
    // The record id keeps a colon of its own, so "t:1" gives "id:t:1". As the text is not escaped,
    // it cannot be split back into a level without doubt.
    EXPECT_EQ(to_string(rec("a", "b", "t:1")), "/ns:a/db:b/id:t:1/");
    // Names are written as they are, even when they hold the separator.
    EXPECT_EQ(to_string(ns("x/y")), "/ns:x/y/");

    EXPECT_EQ(to_string(ResourceKind{ResourceKind::Any{}}), "Any");
    EXPECT_EQ(to_string(ResourceKind{ResourceKind::Parameter{}}), "Parameter");
    EXPECT_EQ(to_string(ResourceKind{ResourceKind::Config{ConfigKind::GraphQL}}),
              "Config::GraphQL");
    EXPECT_EQ(to_string(ResourceKind{ResourceKind::Config{ConfigKind::Api}}), "Config::API");
    EXPECT_EQ(to_string(ResourceKind{ResourceKind::Actor{}}), "Actor");

    // A resource is written as level, kind, then the quoted id. The level text already ends in a
    // slash, so root gives "/Actor:..." and not "//Actor:...". An empty id still prints its
    // quotes.
    EXPECT_EQ(to_string(Resource{"", ResourceKind{ResourceKind::Table{}}, db("shop", "main")}),
              "/ns:shop/db:main/Table:\"\"");
    EXPECT_EQ(to_string(Resource{"ann", ResourceKind{ResourceKind::Actor{}}, root()}),
              "/Actor:\"ann\"");

    EXPECT_EQ(to_string(Role::Viewer), "Viewer");
    EXPECT_EQ(to_string(Role::Owner), "Owner");
    EXPECT_EQ(to_string(Action::View), "View");
    EXPECT_EQ(to_string(Action::Edit), "Edit");
}

TEST(IdentityLevels, Containment) {
    struct Case {
        Level level;
        Level above;
        bool inside;
    };
    // A level counts as inside itself, so the test is "at or below" and not "strictly below". The
    // whole path is compared: database d of namespace m is not inside namespace n, even though n
    // may have a database d too.
    const Case cases[] = {
        {root(), root(), true},
        {ns("n"), root(), true},
        {rec("n", "d", "t:1"), root(), true},
        {db("n", "d"), ns("n"), true},
        {db("m", "d"), ns("n"), false},
        {ns("n"), db("n", "d"), false},
        {rec("n", "d", "t:1"), db("n", "d"), true},
        {rec("n", "e", "t:1"), db("n", "d"), false},
        {rec("n", "d", "t:1"), rec("n", "d", "t:1"), true},
        {rec("n", "d", "t:2"), rec("n", "d", "t:1"), false},
        // Names compare as exact bytes, and No is nowhere.
        {ns("N"), ns("n"), false},
        {no(), root(), false},
        {root(), no(), false},
        {no(), no(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_at_or_below(c.level, c.above), c.inside)
            << to_string(c.level) << " in " << to_string(c.above);
    }
    // Root is the top and No lies outside the tree, so neither has a parent. For the other levels
    // the parent is the path without its last part.
    EXPECT_FALSE(parent(root()).has_value());
    EXPECT_FALSE(parent(no()).has_value());
    EXPECT_EQ(to_string(*parent(rec("n", "d", "x"))), "/ns:n/db:d/");
    EXPECT_EQ(to_string(*parent(db("n", "d"))), "/ns:n/");
    EXPECT_EQ(to_string(*parent(ns("n"))), "/");
}

TEST(IdentityRoles, FromTextAndOrder) {
    EXPECT_EQ(*role_from_str("viewer"), Role::Viewer);
    EXPECT_EQ(*role_from_str("EDITOR"), Role::Editor);
    EXPECT_EQ(*role_from_str("OwNeR"), Role::Owner);
    // No trimming and no near matches: the trailing space in "owner " and the non-ASCII letter are
    // both refused. The message quotes the input as given, so the empty text ends in ''.
    for (std::string_view bad : {"admin", "", "owner ", "vïewer"}) {
        auto r = role_from_str(bad);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error().message(), "IAM error: Invalid role '" + std::string(bad) + "'");
        ASSERT_NE(as_iam_error(r.error()), nullptr);
    }
    // This order has meaning elsewhere: a role limit of Editor keeps Viewer and drops Owner, as
    // the narrowing table shows. Reordering the enum would change what a limit lets through.
    EXPECT_LT(Role::Viewer, Role::Editor);
    EXPECT_LT(Role::Editor, Role::Owner);
}

TEST(IdentityAuth, AnonymityIsTheLevelAlone) {
    EXPECT_TRUE(is_anon(*anonymous()));
    // An actor with an empty id and no roles is still not anonymous at root, while a named owner
    // at No is. Code must therefore ask for the level and not infer anonymity from id or roles.
    EXPECT_FALSE(is_anon(Auth{make_actor("", {}, root())}));
    EXPECT_TRUE(is_anon(Auth{make_actor("ann", {Role::Owner}, no())}));

    const auto sys = for_system(db("n", "d"), Role::Editor);
    EXPECT_EQ(sys->actor.res.id, "system_auth");
    EXPECT_EQ(sys->actor.roles, std::vector<Role>{Role::Editor});
    EXPECT_EQ(to_string(sys->actor.res.level), "/ns:n/db:d/");
    EXPECT_TRUE(std::holds_alternative<ResourceKind::Actor>(sys->actor.res.kind.v));
}

TEST(IdentityLimits, NarrowingAnActor) {
    using R = std::vector<Role>;
    struct Case {
        const char* name;
        Level level;
        R roles;
        AuthLimit limit;
        Level want_level;
        R want_roles;
    };
    // Record and anonymous actors come back unchanged, roles included. For the others, level and
    // roles are narrowed separately: the limit's level is taken when it is at or below the actor's
    // level, or is No, and otherwise the old level stays while the role limit still applies. So an
    // owner of n/d limited to a record of n/e as Viewer stays at n/d but becomes Viewer. Such an
    // actor does not end without a role: an empty list becomes Viewer, and Owner alone under an
    // Editor limit becomes Editor.
    const Case cases[] = {
        {"record actor unchanged",
         rec("n", "d", "t:1"),
         {Role::Owner},
         {root(), Role::Viewer},
         rec("n", "d", "t:1"),
         {Role::Owner}},
        {"anonymous stays anonymous", no(), {}, {root(), Role::Owner}, no(), {}},
        {"root to namespace, empty roles become viewer",
         root(),
         {},
         {ns("n"), std::nullopt},
         ns("n"),
         {Role::Viewer}},
        {"higher roles dropped, order kept",
         ns("n"),
         {Role::Editor, Role::Owner, Role::Viewer},
         {ns("n"), Role::Editor},
         ns("n"),
         {Role::Editor, Role::Viewer}},
        {"lower roles are not raised to the limit",
         root(),
         {Role::Viewer, Role::Owner},
         {root(), Role::Editor},
         root(),
         {Role::Viewer}},
        {"all roles above the limit give the limit",
         root(),
         {Role::Owner},
         {root(), Role::Editor},
         root(),
         {Role::Editor}},
        {"duplicates kept",
         root(),
         {Role::Viewer, Role::Viewer},
         {root(), Role::Owner},
         root(),
         {Role::Viewer, Role::Viewer}},
        {"database to one of its records",
         db("n", "d"),
         {Role::Owner},
         {rec("n", "d", "t:1"), Role::Viewer},
         rec("n", "d", "t:1"),
         {Role::Viewer}},
        {"record of another database keeps the level",
         db("n", "d"),
         {Role::Owner},
         {rec("n", "e", "t:1"), Role::Viewer},
         db("n", "d"),
         {Role::Viewer}},
        {"limit in another namespace keeps the level",
         ns("n"),
         {Role::Editor},
         {db("m", "d"), std::nullopt},
         ns("n"),
         {Role::Editor}},
        {"a limit above keeps the level",
         db("n", "d"),
         {Role::Editor},
         {root(), std::nullopt},
         db("n", "d"),
         {Role::Editor}},
        {"a limit at No always takes the actor to No",
         root(),
         {Role::Owner},
         {no(), std::nullopt},
         no(),
         {Role::Owner}},
    };
    for (const auto& c : cases) {
        const Actor actor = make_actor("ann", c.roles, c.level);
        const Actor got = limited_by(actor, c.limit);
        // Comparing the texts instead of the levels makes a failure print readable paths.
        EXPECT_EQ(to_string(got.res.level), to_string(c.want_level)) << c.name;
        EXPECT_EQ(got.roles, c.want_roles) << c.name;
        EXPECT_EQ(got.res.id, "ann") << c.name;
        EXPECT_TRUE(std::holds_alternative<ResourceKind::Actor>(got.res.kind.v)) << c.name;
        // The given actor is not changed.
        EXPECT_EQ(actor.roles, c.roles) << c.name;
    }
}

TEST(IdentityLimits, NarrowedOptionsShareTheRest) {
    sql::Options opt;
    opt.set_ns("n").set_db("d").set_auth(for_system(root(), Role::Owner));
    // Kept so that the later comparison is between pointers: the source options must hold the very
    // same identity object afterwards, not just an equal one.
    const auto original = opt.auth();
    const sql::Options narrowed = limited_options(opt, {db("n", "d"), Role::Viewer});
    EXPECT_EQ(to_string(narrowed.auth()->actor.res.level), "/ns:n/db:d/");
    EXPECT_EQ(narrowed.auth()->actor.roles, std::vector<Role>{Role::Viewer});
    // Only the identity is narrowed; the selected namespace and database carry over.
    EXPECT_EQ(*narrowed.ns(), "n");
    EXPECT_EQ(*narrowed.db(), "d");
    // The source options keep their identity.
    EXPECT_EQ(opt.auth(), original);
    EXPECT_EQ(opt.auth()->actor.roles, std::vector<Role>{Role::Owner});
}

}  // namespace
}  // namespace engine::iam
