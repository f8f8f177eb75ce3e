/*
 * Checks how identity levels, actors and resources become Cedar entities and which decisions
 * follow from them. The show overloads turn entities into text, so a test compares a whole list,
 * parents included, with literal strings. Parent links join each level to the one above it, and
 * is_allowed is then asked about actors placed above, below and beside a resource on that chain.
 */
#include "engine/iam/policies.hpp"

#include <gtest/gtest.h>
#include "tests/engine/iam/levels_test_util.hpp"

namespace engine::iam::policies {
namespace {

using namespace test_levels;

using cedar::Entity;
using cedar::Uid;

cedar::Value str(std::string s) {
    return cedar::Value{std::move(s)};
}
cedar::Value ref(std::string type, std::string id) {
    return cedar::Value{Uid{std::move(type), std::move(id)}};
}

// One entity as text, attributes in key order: enough to compare whole lists at once.
std::string show(const cedar::Value& v) {
    if (const auto* s = std::get_if<std::string>(&v.v)) return "\"" + *s + "\"";
    if (const auto* u = std::get_if<Uid>(&v.v)) return cedar::render(*u);
    if (const auto* set = std::get_if<cedar::Set>(&v.v)) {
        std::string out = "[";
        // Past the opening bracket the text is longer than one character, so every member but the
        // first gets a separator.
        for (const auto& m : *set) out += (out.size() > 1 ? ", " : "") + show(m);
        return out + "]";
    }
    // Value kinds other than text, entity reference and set come out as "?", which no expected
    // text holds, so an unforeseen kind fails the comparison.
    return "?";
}
std::string show(const Entity& e) {
    std::string out = cedar::render(e.uid) + " {";
    for (const auto& [k, v] : e.attrs) out += " " + k + ": " + show(v) + ";";
    out += " } <";
    for (const auto& p : e.parents) out += " " + cedar::render(p);
    return out + " >";
}
std::vector<std::string> show(const std::vector<Entity>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(show(e));
    return out;
}

TEST(PolicyEntities, RootOwnerEditingATable) {
    const Actor actor = make_actor("root", {Role::Owner}, root());
    const Resource res{"", ResourceKind{ResourceKind::Table{}}, db("ns1", "db1")};
    auto list = actor_entities(actor);
    auto r = resource_entities(res);
    // The two lists are joined as they are: the root level ends both the actor's chain and the
    // table's, so it stands twice in the expected text.
    list.insert(list.end(), r.begin(), r.end());
    const std::vector<std::string> want = {
        R"(Actor::"root" { level: Level::"/"; roles: [Role::"Owner"]; type: "Actor"; } < Level::"/" >)",
        R"(Role::"Owner" { } < >)",
        R"(Level::"/" { type: "Root"; } < >)",
        R"(Table::"" { level: Level::"/ns:ns1/db:db1/"; type: "Table"; } < Level::"/ns:ns1/db:db1/" >)",
        R"(Level::"/ns:ns1/db:db1/" { db: "db1"; ns: "ns1"; type: "Database"; } < Level::"/ns:ns1/" >)",
        R"(Level::"/ns:ns1/" { ns: "ns1"; type: "Namespace"; } < Level::"/" >)",
        R"(Level::"/" { type: "Root"; } < >)",
    };
    EXPECT_EQ(show(list), want);

    const auto [allowed, resp] = is_allowed(actor, Action::Edit, res, {});
    EXPECT_TRUE(allowed);
    EXPECT_EQ(resp.decision, cedar::Decision::Allow);
    EXPECT_FALSE(resp.reasons.empty());
}

TEST(PolicyEntities, LevelsAndTheirChains) {
    struct Case {
        Level level;
        std::string id;
        size_t chain;
    };
    // The chain counts the level and its ancestors: a record gives record, database, namespace and
    // root, 4. In identifiers '/' becomes %2F and '%' becomes %25, while the colon in person:1
    // stays.
    const Case cases[] = {
        {Level{Level::No{}}, "No", 1},
        {root(), "/", 1},
        {Level{Level::Namespace{"x/y"}}, "/ns:x%2Fy/", 2},
        {Level{Level::Namespace{"50%"}}, "/ns:50%25/", 2},
        {db("ns1", "db1"), "/ns:ns1/db:db1/", 3},
        {Level{Level::Record{"ns1", "db1", "person:1"}}, "/ns:ns1/db:db1/id:person:1/", 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(level_id(c.level), c.id);
        const auto chain = level_entities(c.level);
        ASSERT_EQ(chain.size(), c.chain) << c.id;
        // The level itself comes first and the topmost one, which has no parent, last.
        EXPECT_EQ(chain.front().uid, (Uid{"Level", c.id}));
        EXPECT_TRUE(chain.back().parents.empty()) << c.id;
    }
    // Names stay unencoded in the attributes.
    const auto chain = level_entities(Level{Level::Namespace{"x/y"}});
    EXPECT_EQ(show(chain.front()),
              R"(Level::"/ns:x%2Fy/" { ns: "x/y"; type: "Namespace"; } < Level::"/" >)");
    // Distinct levels never share an identifier, even when their texts read alike.
    EXPECT_NE(level_id(Level{Level::Namespace{"a/db:b"}}), level_id(db("a", "b")));
}

// An actor without roles yields two entities and is refused even a view. A role given twice is
// listed once in the attribute, and the view is allowed from the resource's own level.
TEST(PolicyEntities, AnonymousAndRepeatedRoles) {
    const Actor anon = make_actor("", {}, Level{Level::No{}});
    EXPECT_EQ(show(actor_entities(anon)),
              (std::vector<std::string>{
                  R"(Actor::"" { level: Level::"No"; roles: []; type: "Actor"; } < Level::"No" >)",
                  R"(Level::"No" { type: "No"; } < >)"}));
    const Resource table{"", ResourceKind{ResourceKind::Table{}}, db("n", "d")};
    EXPECT_FALSE(is_allowed(anon, Action::View, table, {}).first);

    const Actor twice = make_actor("ann", {Role::Viewer, Role::Viewer}, db("n", "d"));
    const auto list = actor_entities(twice);
    EXPECT_EQ(
        show(list.front()),
        R"(Actor::"ann" { level: Level::"/ns:n/db:d/"; roles: [Role::"Viewer"]; type: "Actor"; } < Level::"/ns:n/db:d/" >)");
    EXPECT_TRUE(is_allowed(twice, Action::View, table, {}).first);

    // A config resource carries its kind in the entity type, after a double colon, unlike the
    // plain Table type.
    const Resource cfg{"", ResourceKind{ResourceKind::Config{ConfigKind::Api}}, db("n", "d")};
    EXPECT_EQ(resource_uid(cfg), (Uid{"Config::API", ""}));
    EXPECT_EQ(
        show(resource_entities(cfg).front()),
        R"(Config::API::"" { level: Level::"/ns:n/db:d/"; type: "Config::API"; } < Level::"/ns:n/db:d/" >)");
}

TEST(PolicyEntities, DecisionsFollowTheHierarchy) {
    struct Case {
        const char* name;
        Actor actor;
        Action action;
        Resource res;
        bool allowed;
    };
    const Resource ns_table{"", ResourceKind{ResourceKind::Table{}},
                            Level{Level::Namespace{"ns1"}}};
    // The viewer role reaches down, not up: from db1 it does not cover a table resource at ns1,
    // from the root it does. The record actor has no roles, and the look-alike owner sits at
    // /ns:a%2Fdb:b/, which is no ancestor of /ns:a/db:b/.
    const Case cases[] = {
        {"viewer below the resource", make_actor("v", {Role::Viewer}, db("ns1", "db1")),
         Action::View, ns_table, false},
        {"viewer above the resource", make_actor("v", {Role::Viewer}, root()), Action::View,
         ns_table, true},
        {"record actor", make_actor("person:1", {}, Level{Level::Record{"ns1", "db1", "person:1"}}),
         Action::View, Resource{"", ResourceKind{ResourceKind::Any{}}, db("ns1", "db1")}, false},
        // A name that encodes like a deeper level does not pass as one.
        {"look-alike namespace", make_actor("o", {Role::Owner}, Level{Level::Namespace{"a/db:b"}}),
         Action::Edit, Resource{"", ResourceKind{ResourceKind::Table{}}, db("a", "b")}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_allowed(c.actor, c.action, c.res, {}).first, c.allowed) << c.name;
    }
}

}  // namespace
}  // namespace engine::iam::policies
