/*
 * Runs signup() against a store whose access methods the fixture defines and whose clause results
 * come from a replaceable callback. A test builds credentials, signs up on a Session, then reads
 * back the session's identity or the error text. The store also records its calls, which shows the
 * session and variables the clause ran with. Refused signups are checked for what they leave in
 * the session as well as for their message.
 */
#include "engine/iam/signup.hpp"

#include <gtest/gtest.h>

#include "engine/iam/verify.hpp"
#include "tests/engine/iam/access_test_util.hpp"

namespace engine::iam::signup {
namespace {

using iam_test::claim;
using iam_test::identity;
using iam_test::object;
using iam_test::outcome;
using iam_test::text;

class SignupTest : public iam_test::AccessTest {
  protected:
    void SetUp() override {
        AccessTest::SetUp();
        auto def = iam_test::record_method("account");
        // The reference points into def, so the edits through it must be made before def is passed
        // to define_db_access.
        auto& rec = std::get<sql::RecordAccess>(def.kind.v);
        rec.signup = text("signup");
        rec.bearer = sql::BearerAccess{sql::BearerAccessType::Refresh,
                                       sql::BearerAccessSubject::Record, rec.jwt};
        define_db_access(def);
        // No signup clause is set on this one, which is what the "does not allow signup" case
        // relies on.
        define_db_access(iam_test::record_method("nosignup"));
        sql::DefineAccessStatement jwt;
        jwt.name = "jwt";
        jwt.kind.v = sql::JwtAccess{};
        define_db_access(jwt);
        // The clause result is an array with one object; its id, user:new, is expected to become
        // the signed-in record.
        store().answer = [](const sql::Value&, const Session&) -> Result<sql::Value> {
            return syn::value("[{ id: user:new, email: 'a@b.c' }]");
        };
    }
    // Both "ns" and "NS" are given, with different values. Signing in to namespace test shows that
    // the upper-case key is the one read.
    static sql::Object creds(std::string_view ac) {
        return object({{"ns", text("other")},
                       {"NS", text("test")},
                       {"DB", text("test")},
                       {"AC", text(ac)},
                       {"email", text("a@b.c")}});
    }
};

TEST_F(SignupTest, TheSignupClausesRecordSignsIn) {
    Session s;
    s.ip = "10.0.0.2";
    // A leftover method name that a successful signup must replace: the identity below has
    // ac=account.
    s.ac = "earlier";
    auto r = signup(store(), s, creds("account"));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(identity(s),
              "user:new [] /ns:test/db:test/id:user:new/ ns=test db=test ac=account rd=user:new");
    EXPECT_EQ(claim(s, "ID"), "user:new");
    // Refresh keys wait for the bearer feature.
    EXPECT_FALSE(r->refresh);
    // The clause does not run as the caller. Its session is a database-level Editor without access
    // method or record, but keeps the caller's ip.
    const auto& call = store().calls.back();
    EXPECT_EQ(call.clause, "signup");
    EXPECT_EQ(call.session.ip, s.ip);
    EXPECT_EQ(identity(call.session),
              "system_auth [Editor] /ns:test/db:test/ ns=test db=test ac=- rd=-");
    ASSERT_TRUE(call.vars);
    // All the credentials reach the clause as variables, the extra email and the unused "ns"
    // included.
    EXPECT_EQ(sql::Value(*call.vars).to_string(), sql::Value(creds("account")).to_string());

    // The token authenticates another session as the same record.
    Session other;
    ASSERT_TRUE(verify::token(store(), other, r->token).has_value());
    EXPECT_EQ(identity(other), identity(s));

    // This must follow the first signup, which expects no refresh key although the method has a
    // bearer part.
    allow_bearer();
    auto with_refresh = signup(store(), s, creds("account"));
    ASSERT_TRUE(with_refresh);
    EXPECT_TRUE(with_refresh->refresh);
}

TEST_F(SignupTest, SignupNeedsARecordMethodWithASignupClause) {
    const std::pair<sql::Object, const char*> cases[] = {
        {object({{"NS", text("test")}, {"DB", text("test")}}),
         "There was a problem with signing up"},
        {object({{"NS", text("test")}, {"AC", text("account")}}),
         "There was a problem with signing up"},
        {object({}), "There was a problem with signing up"},
        {object({{"NS", text("test")},
                 {"DB", text("test")},
                 {"AC", text("account")},
                 {"x", syn::value("$y").value()}}),
         "Found a non-computed value where they are not allowed"},
        {creds("missing"), "The access method does not exist"},
        {creds("jwt"), "The access method cannot be used in the requested operation"},
        {creds("nosignup"), "This record access method does not allow signup"},
    };
    for (const auto& [c, result] : cases) {
        SCOPED_TRACE(result);
        Session s;
        EXPECT_EQ(outcome(signup(store(), s, c)), result);
        // The message alone would not reveal a session that was partly signed in before the
        // refusal.
        EXPECT_TRUE(iam::is_anon(*s.au));
    }
}

TEST_F(SignupTest, AFailedClauseLeavesTheSessionAsItWas) {
    // A thrown error keeps its text for the caller, while the other kind is replaced by a general
    // message in which "detail" does not appear.
    const std::pair<Error, const char*> cases[] = {
        {Error::make(ErrorKind::Thrown, "taken"), "An error occurred: taken"},
        {Error::make(ErrorKind::Unreachable, "detail"), "The record access signup query failed"},
    };
    for (const auto& [err, result] : cases) {
        SCOPED_TRACE(result);
        store().answer = [failure = err](const sql::Value&, const Session&) -> Result<sql::Value> {
            return failure;
        };
        Session s;
        // The credentials name namespace test, so writing to the session before the clause
        // succeeds would overwrite this value and change the printed form.
        s.ns = "kept";
        const std::string before = s.value().to_string();
        EXPECT_EQ(outcome(signup(store(), s, creds("account"))), result);
        EXPECT_EQ(s.value().to_string(), before);
    }
}

}  // namespace
}  // namespace engine::iam::signup
