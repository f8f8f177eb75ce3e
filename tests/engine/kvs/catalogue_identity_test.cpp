// The getters of users, access methods, grants, indexes, analyzers, configs, models, API
// definitions and live queries, over a real store with definitions in their stored form.

#include "engine/key/database/ac.hpp"
#include "engine/key/database/ap.hpp"
#include "engine/key/database/az.hpp"
#include "engine/key/database/cg.hpp"
#include "engine/key/database/gr.hpp"
#include "engine/key/database/ml.hpp"
#include "engine/key/database/us.hpp"
#include "engine/key/namespace/ac.hpp"
#include "engine/key/namespace/gr.hpp"
#include "engine/key/namespace/us.hpp"
#include "engine/key/root/ac.hpp"
#include "engine/key/root/gr.hpp"
#include "engine/key/root/us.hpp"
#include "engine/key/table/ix.hpp"
#include "engine/key/table/lq.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/syntax/access_grant.hpp"
#include "engine/sql/syntax/api_definition.hpp"
#include "tx_test_util.hpp"

namespace tx_test {
namespace {

namespace key = engine::key;
namespace sql = engine::sql;
namespace revision = engine::revision;

template <typename K>
std::string k(const K& key) {
    return bytes(key.encode().value());
}

// This builder and the next fill in the name alone and leave the other fields at their defaults;
// the tests store the results under keys built from the same name.
sql::DefineUserStatement user(std::string_view name) {
    sql::DefineUserStatement u;
    u.name = std::string(name);
    return u;
}
sql::DefineAccessStatement access(std::string_view name) {
    sql::DefineAccessStatement a;
    a.name = std::string(name);
    return a;
}
sql::AccessGrant grant(std::string_view id, std::string_view ac) {
    sql::AccessGrant g;
    g.id = std::string(id);
    g.ac = std::string(ac);
    return g;
}
sql::DefineModelStatement model(std::string_view name, std::string_view version) {
    sql::DefineModelStatement m;
    m.name = std::string(name);
    m.version = std::string(version);
    return m;
}

// Drops the value and keeps the error, so that getters with different result types fit into one
// table of cases. A default Status stands for success.
Status status_of(const auto& r) {
    return r.has_value() ? Status() : Status(r.error());
}

class IdentityGetters : public TxTest {};

// Everything is loaded at the root level alone. The same names asked for in a namespace or a
// database must miss, which would fail if a getter fell back to another level or if two levels
// shared a cache key: the root getters run first, so their entries are already cached by then.
TEST_F(IdentityGetters, EachLevelIsItsOwnKeyAndMissingOnesNameTheirPlace) {
    load({{k(key::root::Us({}, "alice")), stored(user("alice"))},
          {k(key::root::Ac({}, "acc")), stored(access("acc"))},
          {k(key::root::Gr({}, "acc", "g1")), stored(grant("g1", "acc"))}});
    auto t = tx(false);
    EXPECT_EQ(t->get_root_user("alice").value()->name, "alice");
    EXPECT_EQ(t->get_root_access("acc").value()->name, "acc");
    EXPECT_EQ(t->get_root_access_grant("acc", "g1").value()->id, "g1");
    // The same shared definition the second time.
    EXPECT_EQ(t->get_root_user("alice")->get(), t->get_root_user("alice")->get());

    struct Case {
        Status result;
        ErrorKind kind;
        const char* message;
    };
    Case cases[] = {
        {status_of(t->get_ns_user("main", "alice")), ErrorKind::UserNsNotFound,
         "The user 'alice' does not exist in the namespace 'main'"},
        {status_of(t->get_db_user("main", "app", "alice")), ErrorKind::UserDbNotFound,
         "The user 'alice' does not exist in the database 'app'"},
        {status_of(t->get_root_user("bob")), ErrorKind::UserRootNotFound,
         "The root user 'bob' does not exist"},
        {status_of(t->get_ns_access("main", "acc")), ErrorKind::AccessNsNotFound,
         "The access method 'acc' does not exist in the namespace 'main'"},
        {status_of(t->get_db_access("main", "app", "acc")), ErrorKind::AccessDbNotFound,
         "The access method 'acc' does not exist in the database 'app'"},
        {status_of(t->get_root_access("other")), ErrorKind::AccessRootNotFound,
         "The root access method 'other' does not exist"},
        // A grant asked for under another method or level is not found there.
        {status_of(t->get_root_access_grant("acc2", "g1")), ErrorKind::AccessGrantRootNotFound,
         "The root access grant 'g1' does not exist for 'acc2'"},
        {status_of(t->get_ns_access_grant("main", "acc", "g1")), ErrorKind::AccessGrantNsNotFound,
         "The access grant 'g1' does not exist for 'acc' in the namespace 'main'"},
        {status_of(t->get_db_access_grant("main", "app", "acc", "g1")),
         ErrorKind::AccessGrantDbNotFound,
         "The access grant 'g1' does not exist for 'acc' in the database 'app'"},
    };
    for (auto& c : cases) {
        // A getter that unexpectedly succeeds has no error to look at, so this check is fatal and
        // comes before the calls to error().
        ASSERT_FALSE(c.result.has_value()) << c.message;
        EXPECT_EQ(c.result.error().kind(), c.kind) << c.message;
        EXPECT_EQ(c.result.error().message(), c.message);
    }
    // The database-level error carries the namespace too, though its message does not name it.
    auto db_user = t->get_db_user("main", "app", "alice");
    EXPECT_EQ(db_user.error().text(1), "main");
    ASSERT_OK(t->cancel());
}

// Two parents have names where one begins with the other, "a" and "ab". A range covering
// everything that starts with "a" would return u2 among the users of "a" and g2 among its grants.
TEST_F(IdentityGetters, ListsStopAtTheExactParent) {
    load({{k(key::namespace_::Us({"a"}, "u1")), stored(user("u1"))},
          {k(key::namespace_::Us({"a"}, "u0")), stored(user("u0"))},
          {k(key::namespace_::Us({"ab"}, "u2")), stored(user("u2"))},
          {k(key::root::Gr({}, "a", "g1")), stored(grant("g1", "a"))},
          {k(key::root::Gr({}, "ab", "g2")), stored(grant("g2", "ab"))},
          {k(key::database::Gr({"n", "d"}, "a", "g3")), stored(grant("g3", "a"))},
          {k(key::database::Ac({"n", "d"}, "m")), stored(access("m"))},
          {k(key::root::Us({}, "root")), stored(user("root"))}});
    auto t = tx(false);
    auto users = t->all_ns_users("a").value();
    ASSERT_EQ(users->size(), 2u);
    // u1 is loaded before u0, yet u0 comes first: the list follows key order, not the order of
    // writing.
    EXPECT_EQ(users->front().name, "u0");
    EXPECT_EQ(t->all_root_access_grants("a").value()->size(), 1u);
    EXPECT_EQ(t->all_db_access_grants("n", "d", "a").value()->front().id, "g3");
    // Grant g3 belongs to method "a" in database "d" of namespace "n". The namespace-level list
    // for the same method name stays empty, because a level does not include the ones below it.
    EXPECT_TRUE(t->all_ns_access_grants("n", "a").value()->empty());
    EXPECT_EQ(t->all_db_accesses("n", "d").value()->size(), 1u);
    EXPECT_TRUE(t->all_ns_accesses("n").value()->empty());
    EXPECT_TRUE(t->all_db_users("n", "d").value()->empty());
    // Grants are loaded under the root methods "a" and "ab" without the methods themselves, and a
    // grant must not show up as an access method.
    EXPECT_TRUE(t->all_root_accesses().value()->empty());
    auto roots = t->all_root_users().value();
    ASSERT_EQ(roots->size(), 1u);
    // The list as a whole is cached, so a second call returns the same object and not an equal
    // copy.
    EXPECT_EQ(t->all_root_users()->get(), roots.get());
    ASSERT_OK(t->cancel());
}

class SchemaGetters : public TxTest {};

TEST_F(SchemaGetters, DefinitionsDecodeAndMissingOnesAreTheirErrors) {
    sql::DefineIndexStatement ix;
    ix.name = "by_name";
    ix.what = "person";
    sql::DefineAnalyzerStatement az;
    az.name = "simple";
    sql::ApiDefinition api;
    load({{k(key::table::Ix({"n", "d", "person"}, "by_name")), stored(ix)},
          {k(key::database::Az({"n", "d"}, "simple")), stored(az)},
          {k(key::database::Ap({"n", "d"}, "users")), stored(api)},
          {k(key::database::Ml("n", "d", "m", "1.0.0")), stored(model("m", "1.0.0"))},
          {k(key::database::Ml("n", "d", "m", "2.0.0")), stored(model("m", "2.0.0"))}});
    auto t = tx(false);
    EXPECT_EQ(t->get_tb_index("n", "d", "person", "by_name").value()->what, "person");
    EXPECT_EQ(t->all_tb_indexes("n", "d", "person").value()->size(), 1u);
    EXPECT_EQ(t->get_db_analyzer("n", "d", "simple").value()->name, "simple");
    EXPECT_EQ(t->all_db_analyzers("n", "d").value()->size(), 1u);
    EXPECT_OK(t->get_db_api("n", "d", "users"));
    EXPECT_EQ(t->all_db_apis("n", "d").value()->size(), 1u);
    // Each version of a model is read and cached on its own.
    auto v1 = t->get_db_model("n", "d", "m", "1.0.0").value();
    // Were the version left out of the cache key, this call would return the 1.0.0 definition that
    // was cached a moment ago.
    auto v2 = t->get_db_model("n", "d", "m", "2.0.0").value();
    EXPECT_EQ(v1->version, "1.0.0");
    EXPECT_EQ(v2->version, "2.0.0");
    // Two versions of one model are two definitions in the list, not one.
    EXPECT_EQ(t->all_db_models("n", "d").value()->size(), 2u);

    struct Case {
        Status result;
        ErrorKind kind;
        const char* message;
    };
    // Model m exists in two versions, so asking for 3.0.0 checks that a missing version is an
    // error and is not replaced by another one. Decorations in the messages, such as the slash in
    // '/p', are not part of the name: the getter is called with plain "p".
    Case cases[] = {
        {status_of(t->get_tb_index("n", "d", "person", "other")), ErrorKind::IxNotFound,
         "The index 'other' does not exist"},
        {status_of(t->get_db_analyzer("n", "d", "x")), ErrorKind::AzNotFound,
         "The analyzer 'x' does not exist"},
        {status_of(t->get_db_model("n", "d", "m", "3.0.0")), ErrorKind::MlNotFound,
         "The model 'ml::m<3.0.0>' does not exist"},
        {status_of(t->get_db_api("n", "d", "p")), ErrorKind::ApNotFound,
         "The api '/p' does not exist"},
        {status_of(t->get_db_config("n", "d", "graphql")), ErrorKind::CgNotFound,
         "The config for graphql does not exist"},
    };
    for (auto& c : cases) {
        ASSERT_FALSE(c.result.has_value()) << c.message;
        EXPECT_EQ(c.result.error().kind(), c.kind) << c.message;
        EXPECT_EQ(c.result.error().message(), c.message);
    }
    ASSERT_OK(t->cancel());
}

TEST_F(SchemaGetters, OptionalConfigIsAbsentUncachedAndSharesItsKey) {
    auto t = tx();
    size_t before = t->cache().size();
    auto none = t->get_db_optional_config("n", "d", "graphql");
    ASSERT_OK(none);
    // An absent config is a success with nothing in it, and it leaves no cache entry. Had the
    // absence been cached, the config written next in this transaction could stay hidden from the
    // getters.
    EXPECT_FALSE(none->has_value());
    EXPECT_EQ(t->cache().size(), before);
    sql::DefineConfigStatement cg;
    // The GraphQL variant is stored under the key name "graphql", the same name that both getters
    // are given.
    cg.inner.v = sql::GraphQLConfig{};
    ASSERT_OK(t->set(k(key::database::Cg({"n", "d"}, "graphql")), stored(cg)));
    auto found = t->get_db_config("n", "d", "graphql").value();
    // The optional getter answers from the entry the other one cached.
    EXPECT_EQ(t->get_db_optional_config("n", "d", "graphql").value()->get(), found.get());
    EXPECT_EQ(t->all_db_configs("n", "d").value()->size(), 1u);
    ASSERT_OK(t->cancel());
}

TEST_F(SchemaGetters, LiveQueriesComeInIdOrderUpToTheAllOnesId) {
    sql::LiveStatement low, high, elsewhere;
    // Ids are 16 bytes long. `low` is fifteen zeros and a 1; `high` is sixteen 0xFF bytes, the
    // last id there can be. A scan whose end excluded that key would return one live query instead
    // of two.
    low.id.bytes.fill(0);
    low.id.bytes[15] = 1;
    high.id.bytes.fill(0xFF);
    // Stored under table "person2", whose name begins with "person", this one would slip into a
    // range that was cut too wide.
    elsewhere.id.bytes.fill(7);
    low.what = sql::Value(sql::Table{"person"});
    high.what = sql::Value(sql::Table{"person"});
    load({{k(key::table::Lq({"n", "d", "person"}, high.id)), stored(high)},
          {k(key::table::Lq({"n", "d", "person"}, low.id)), stored(low)},
          {k(key::table::Lq({"n", "d", "person2"}, elsewhere.id)), stored(elsewhere)}});
    auto t = tx(false);
    auto lives = t->all_tb_lives("n", "d", "person").value();
    ASSERT_EQ(lives->size(), 2u);
    // The live query with the all-ones id is loaded first, and the list still begins with `low`,
    // since the order is that of the keys.
    EXPECT_EQ(lives->front().id, low.id);
    EXPECT_EQ(lives->back().id, high.id);
    ASSERT_OK(t->cancel());
}

}  // namespace
}  // namespace tx_test
