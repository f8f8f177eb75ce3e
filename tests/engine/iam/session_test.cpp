/*
 * Tests what a session publishes to a query context under the names access, auth, token and
 * session, and which identity a session made for a level gets. The publish helper runs
 * Session::context on a new context and reads the four values as query text. Other tests look at
 * timing: the values belong to the session as it was when published, whatever happens to it
 * afterwards, and child contexts see them too.
 */
#include "engine/iam/session.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/sql/ctx/context.hpp"
#include "engine/sql/syntax/part.hpp"

namespace engine::iam {
namespace {

using sql::Value;

Value record(std::string tb, int64_t id) {
    return Value(sql::Thing{std::move(tb), sql::Id::number(id)});
}

// The four published values, as query text, for one session.
struct Published {
    std::string access, auth, token, session;
};

Published publish(const Session& s) {
    sql::Context ctx;
    s.context(ctx);
    auto text = [&](std::string_view name) {
        // An unbound name and a bound NONE give different texts, so a value that was never
        // published cannot pass for NONE.
        const Value* v = ctx.value(name);
        return v ? v->to_string() : std::string("<missing>");
    };
    return {text("access"), text("auth"), text("token"), text("session")};
}

TEST(SessionValues, FreshSessionPublishesNone) {
    const Session s;
    EXPECT_TRUE(is_anon(*s.au));
    EXPECT_FALSE(s.rt);
    const Published p = publish(s);
    EXPECT_EQ(p.access, "NONE");
    EXPECT_EQ(p.auth, "NONE");
    EXPECT_EQ(p.token, "NONE");
    // The session object lists its nine keys even when nothing is set, each as NONE.
    EXPECT_EQ(p.session,
              "{ ac: NONE, db: NONE, exp: NONE, id: NONE, ip: NONE, ns: NONE, or: NONE, rd: NONE, "
              "tk: NONE }");
}

TEST(SessionValues, SignedInSessions) {
    sql::Object claims;
    claims.insert("ID", Value("ann"));
    claims.insert("NS", Value("n"));

    struct Case {
        const char* name;
        Session session;
        Published want;
    };
    Session user;
    user.ns = "n";
    user.db = "d";
    user.tk = Value(claims);
    user.ip = "127.0.0.1";
    user.or_ = "http://localhost";
    user.id = "c1";

    // A copy that differs in one field, so its row shows what `exp` alone changes.
    Session timed = user;
    timed.exp = 1700000000;

    Session rec;
    rec.ns = "n";
    rec.db = "d";
    rec.ac = "account";
    rec.rd = record("person", 1);
    rec.tk = Value(claims);

    // In the expected texts an access name is a string and has quotes, while a record id stands
    // bare. access and auth mirror `ac` and `rd`, so both are NONE for the database users.
    const Case cases[] = {
        {"database user",
         user,
         {"NONE", "NONE", "{ ID: 'ann', NS: 'n' }",
          "{ ac: NONE, db: 'd', exp: NONE, id: 'c1', ip: '127.0.0.1', ns: 'n', or: "
          "'http://localhost', rd: NONE, tk: { ID: 'ann', NS: 'n' } }"}},
        {"database user with a session duration",
         timed,
         {"NONE", "NONE", "{ ID: 'ann', NS: 'n' }",
          "{ ac: NONE, db: 'd', exp: 1700000000, id: 'c1', ip: '127.0.0.1', ns: 'n', or: "
          "'http://localhost', rd: NONE, tk: { ID: 'ann', NS: 'n' } }"}},
        {"record user",
         rec,
         {"'account'", "person:1", "{ ID: 'ann', NS: 'n' }",
          "{ ac: 'account', db: 'd', exp: NONE, id: NONE, ip: NONE, ns: 'n', or: NONE, rd: "
          "person:1, tk: { ID: 'ann', NS: 'n' } }"}},
    };
    for (const auto& c : cases) {
        const Published p = publish(c.session);
        EXPECT_EQ(p.access, c.want.access) << c.name;
        EXPECT_EQ(p.auth, c.want.auth) << c.name;
        EXPECT_EQ(p.token, c.want.token) << c.name;
        EXPECT_EQ(p.session, c.want.session) << c.name;
    }
}

TEST(SessionValues, ContextReplacesAndCopies) {
    sql::Context ctx;
    // Bound beforehand to show that publishing wins over an older value at the same level.
    ctx.add_value("auth", Value("stale"));
    Session s;
    s.rd = record("person", 1);
    s.context(ctx);
    ASSERT_NE(ctx.value("auth"), nullptr);
    EXPECT_EQ(ctx.value("auth")->to_string(), "person:1");
    // A later change to the session does not reach values already published.
    s.rd = record("person", 2);
    EXPECT_EQ(ctx.value("auth")->to_string(), "person:1");

    // An isolated child still sees the four session values.
    sql::Context child(&ctx);
    child.set_isolated(true);
    ASSERT_NE(child.value("session"), nullptr);
    EXPECT_EQ(child.value("auth")->to_string(), "person:1");
}

// In a fresh context the values are built on first read, from a copy taken when published:
// neither a later change nor the session's end reaches them, and concurrent first reads of an
// isolated child's chain all see the one value.
TEST(SessionValues, ValuesBuiltOnFirstReadAreThoseOfThePublishedSession) {
    sql::Context ctx;
    {
        // The inner block ends the session's life before anything is read; the values must not
        // point into it.
        Session s;
        s.ns = "n";
        s.rd = record("person", 1);
        s.context(ctx);
        // Changed after publishing and before the first read, so values built from the live
        // session would show person:2 and 'm'.
        s.rd = record("person", 2);
        s.ns = "m";
    }
    sql::Context child(&ctx);
    child.set_isolated(true);
    // Sized before the threads start, since each writes its own slot through a reference; growing
    // the vector would move the slots.
    std::vector<const Value*> seen(4, nullptr);
    std::vector<std::thread> readers;
    for (size_t i = 0; i < seen.size(); ++i)
        readers.emplace_back([&, i] { seen[i] = child.value("auth"); });
    for (std::thread& t : readers) t.join();
    ASSERT_NE(seen[0], nullptr);
    // Pointers are compared, not texts: equal addresses prove that the four readers got one object
    // and not four equal copies.
    for (const Value* v : seen) EXPECT_EQ(v, seen[0]);
    EXPECT_EQ(seen[0]->to_string(), "person:1");
    ASSERT_NE(ctx.value("session"), nullptr);
    EXPECT_EQ(ctx.value("session")
                  ->pick(std::vector<sql::Part>{sql::Part(sql::Part::Field{"ns"})})
                  .to_string(),
              "'n'");
    // A value bound later at the same level stands in front of the published one.
    ctx.add_value("session", Value("rebound"));
    EXPECT_EQ(ctx.value("session")->to_string(), "'rebound'");
    EXPECT_EQ(ctx.value("auth")->to_string(), "person:1");
}

TEST(SessionValues, SystemSessions) {
    struct Case {
        const char* name;
        Level level;
        bool system;
        std::optional<std::string> ns, db;
    };
    // The root, namespace and database rows give a system identity. The record row and the one
    // without a level yield an anonymous session with no roles, and the record's namespace and
    // database are not selected either.
    const Case cases[] = {
        {"root", Level{Level::Root{}}, true, std::nullopt, std::nullopt},
        {"namespace", Level{Level::Namespace{"n"}}, true, "n", std::nullopt},
        {"database", Level{Level::Database{"n", "d"}}, true, "n", "d"},
        {"record", Level{Level::Record{"n", "d", "t:1"}}, false, std::nullopt, std::nullopt},
        {"no level", Level{Level::No{}}, false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const Session s = Session::for_level(c.level, Role::Owner);
        EXPECT_EQ(s.ns, c.ns) << c.name;
        EXPECT_EQ(s.db, c.db) << c.name;
        if (c.system) {
            EXPECT_EQ(s.au->actor.res.id, "system_auth") << c.name;
            EXPECT_EQ(to_string(s.au->actor.res.level), to_string(c.level)) << c.name;
            EXPECT_EQ(s.au->actor.roles, std::vector<Role>{Role::Owner}) << c.name;
        } else {
            EXPECT_TRUE(is_anon(*s.au)) << c.name;
            EXPECT_TRUE(s.au->actor.roles.empty()) << c.name;
        }
        EXPECT_FALSE(s.ac || s.tk || s.rd || s.exp || s.rt) << c.name;
    }

    // Selecting a database does not select a namespace; the two are independent.
    Session only_db = Session{}.with_db("d");
    EXPECT_EQ(only_db.db, "d");
    EXPECT_FALSE(only_db.ns.has_value());
    // Selection leaves the identity alone: the actor stays at the root level.
    Session both = Session::for_level(Level{Level::Root{}}, Role::Editor).with_ns("n").with_db("d");
    EXPECT_EQ(both.ns, "n");
    EXPECT_EQ(both.db, "d");
    EXPECT_EQ(to_string(both.au->actor.res.level), "/");
}

}  // namespace
}  // namespace engine::iam
