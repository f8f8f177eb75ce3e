/*
 * Stores a record access definition directly in a temporary RocksDB datastore, then runs signup,
 * signin and token verification against it. Each call fills in a session, so the tests compare the
 * record ids left in separate sessions. The definition must be committed before any credentials
 * are tried, which the fixture does before each test body.
 */
#include "engine/ds/auth_store.hpp"

#include <gtest/gtest.h>

#include "engine/ds/datastore.hpp"
#include "engine/iam/session.hpp"
#include "engine/iam/signin.hpp"
#include "engine/iam/signup.hpp"
#include "engine/iam/verify.hpp"
#include "engine/key/database/ac.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/syntax/statements/define_access.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/engine/kvs/rocksdb/kvs_test_util.hpp"

namespace engine::ds {
namespace {

sql::Value text(std::string_view s) {
    return sql::Value(sql::Strand(std::string(s)));
}

sql::Object creds(std::string_view email) {
    sql::Object o;
    o.insert("NS", text("test"));
    o.insert("DB", text("test"));
    o.insert("AC", text("account"));
    o.insert("email", text(email));
    return o;
}

// Gives "-" for a session with no record, so comparisons and failure messages never dereference an
// empty value.
std::string rd(const iam::Session& s) {
    return s.rd ? s.rd->to_string() : "-";
}

// A store whose record method "account" of test/test makes users by email and finds them again.
class DatastoreAccess : public testing::Test {
  protected:
    void SetUp() override { define("(SELECT * FROM user WHERE email = $email)"); }

    // Writes the serialized definition under its database key without running a DEFINE statement.
    // The key depends only on the fixed names, so a second call replaces the earlier signin
    // clause.
    void define(std::string_view signin) {
        sql::DefineAccessStatement def;
        def.name = "account";
        // Relies on a default-constructed definition already holding the record kind; std::get
        // throws if it holds another.
        auto& rec = std::get<sql::RecordAccess>(def.kind.v);
        rec.jwt.verify.v = sql::JwtAccessVerifyKey{sql::Algorithm::Hs512, "secret"};
        // Hs512 is symmetric, so issuing and verifying must share one key for the signup token to
        // verify later.
        rec.jwt.issue = sql::JwtAccessIssue{sql::Algorithm::Hs512, "secret"};
        rec.signup = syn::value("(CREATE user SET email = $email)").value();
        rec.signin = syn::value(signin).value();
        auto tx = ds.transaction(true, LockKind::Optimistic).value();
        ASSERT_TRUE(tx->set(key::database::Ac(key::database::Head("test", "test"), def.name),
                            revision::to_bytes(def).value())
                        .has_value());
        ASSERT_TRUE(tx->commit().has_value());
    }

    // Declaration order matters: the directory must exist before the datastore opens in it, and is
    // destroyed after it.
    kvs_test::TempDir dir;
    Datastore ds = Datastore::open("rocksdb://" + dir.path()).value();
    AuthStore store{ds};
};

TEST_F(DatastoreAccess, ARecordSignedUpSignsInAgainByItsClause) {
    iam::Session first;
    auto up = iam::signup::signup(ds, first, creds("a@b.c"));
    ASSERT_TRUE(up) << up.error().message();
    ASSERT_TRUE(first.rd);
    EXPECT_EQ(rd(first).rfind("user:", 0), 0u) << rd(first);

    iam::Session second;
    auto in = iam::signin::signin(ds, second, creds("a@b.c"));
    ASSERT_TRUE(in) << in.error().message();
    EXPECT_EQ(rd(second), rd(first));
    EXPECT_EQ(second.ac, "account");

    // The record the clause made is stored, and the token names it.
    iam::Session third;
    ASSERT_TRUE(iam::verify::token(ds, third, up->token).has_value());
    EXPECT_EQ(rd(third), rd(first));

    iam::Session stranger;
    auto none = iam::signin::signin(store, stranger, creds("x@y.z"));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "No record was returned");
    EXPECT_FALSE(stranger.rd);
}

TEST_F(DatastoreAccess, ClauseFailuresReachTheClientAsTheirFixedTexts) {
    const std::pair<const char*, const char*> cases[] = {
        {"{ THROW 'not verified' }", "An error occurred: not verified"},
        {"string::len()", "The record access signin query failed"},
    };
    for (const auto& [clause, message] : cases) {
        SCOPED_TRACE(clause);
        define(clause);
        iam::Session s;
        auto r = iam::signin::signin(store, s, creds("a@b.c"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), message);
        // A failed signin must leave the session anonymous.
        EXPECT_TRUE(iam::is_anon(*s.au));
    }
}

}  // namespace
}  // namespace engine::ds
