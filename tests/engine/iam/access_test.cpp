/*
 * Checks what the clauses of an access method may return and which message a client gets when one
 * fails. The first test calls clause_error directly. The others script FakeStore through its
 * answer, run one clause function against it, and look at the result and at times the recorded
 * call. The clause text itself is never interpreted, so the word "clause" will do.
 */
#include "engine/iam/access.hpp"

#include <gtest/gtest.h>

#include "tests/engine/iam/access_test_util.hpp"

namespace engine::iam::access {
namespace {

TEST(ClauseErrors, ClientsSeeFixedTextsUnlessForwardingIsOn) {
    const Error thrown = Error::make(ErrorKind::Thrown, "not verified");
    const Error other = Error::make(ErrorKind::Unreachable, "internal detail");
    struct Case {
        Error err;
        Clause clause;
        bool forward;
        std::string message;
    };
    // The cases fall into three groups. Transaction errors get one general text whatever the
    // clause, even with forwarding on. A thrown error keeps its own message with forwarding off,
    // since it carries text meant for the client. Any other error gets the text of its clause, and
    // shows its own message only when forwarding is on.
    const Case cases[] = {
        {Error::make(ErrorKind::Tx, "disk"), Clause::Signin, true,
         "There was an unexpected error while performing authentication"},
        {Error(ErrorKind::TxFailure), Clause::Signup, false,
         "There was an unexpected error while performing authentication"},
        {Error(ErrorKind::TxRetryable), Clause::Authenticate, false,
         "There was an unexpected error while performing authentication"},
        {thrown, Clause::Signin, false, "An error occurred: not verified"},
        {thrown, Clause::Authenticate, false, "An error occurred: not verified"},
        {other, Clause::Signin, false, "The record access signin query failed"},
        {other, Clause::Signup, false, "The record access signup query failed"},
        {other, Clause::Authenticate, false, "There was a problem with authentication"},
        {other, Clause::Signup, true, other.message()},
        {other, Clause::Authenticate, true, other.message()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(clause_error(c.err, c.clause, c.forward).message(), c.message);
    }
}

class ClauseTest : public iam_test::AccessTest {};

TEST_F(ClauseTest, AuthenticateWithoutRecordAcceptsOnlyNone) {
    // Null is listed apart from the default value because it is refused, and so is true: the
    // clause does not work as a yes-or-no condition.
    const std::pair<sql::Value, bool> cases[] = {
        {sql::Value(), true},
        {sql::Value(sql::Null{}), false},
        {sql::Value(false), false},
        {sql::Value(true), false},
        {sql::Value(iam_test::thing("user:one")), false},
    };
    for (const auto& [value, accepted] : cases) {
        SCOPED_TRACE(value.to_string());
        // The init-capture copies the value, so the stored function does not depend on the loop's
        // binding.
        store().answer = [answer = value](const sql::Value&, const Session&) -> Result<sql::Value> {
            return answer;
        };
        auto r = authenticate_without_record(store(), Session{}, iam_test::text("clause"));
        EXPECT_EQ(r.has_value(), accepted);
        if (!r) {
            EXPECT_EQ(r.error().message(), "There was a problem with authentication");
        }
        // The clause runs without parameters.
        EXPECT_FALSE(store().calls.back().vars);
    }
}

TEST_F(ClauseTest, AuthenticateToRecordNeedsARecordId) {
    store().answer = [](const sql::Value&, const Session&) -> Result<sql::Value> {
        return syn::value("{ id: user:two }");
    };
    // An object holding an id stands for that record, so { id: user:two } comes back as the bare
    // id user:two.
    auto r = authenticate_to_record(store(), Session{}, iam_test::text("clause"));
    ASSERT_TRUE(r);
    EXPECT_EQ(sql::Value(*r).to_string(), "user:two");
    // The store now answers Null, which names no record. Assigning a new answer replaces the old
    // one for later calls.
    store().answer = [](const sql::Value&, const Session&) -> Result<sql::Value> {
        return sql::Value(sql::Null{});
    };
    r = authenticate_to_record(store(), Session{}, iam_test::text("clause"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "There was a problem with authentication");
}

TEST_F(ClauseTest, AFailingSigninClauseIsReportedByItsFixedText) {
    store().answer = [](const sql::Value&, const Session&) -> Result<sql::Value> {
        // The detail about the table must not reach the client, so the expected text below
        // contains none of it.
        return Error::make(ErrorKind::Unreachable, std::string("the table does not exist"));
    };
    auto r = run_record_clause(store(), iam_test::text("clause"), "test", "test", sql::Object{},
                               Session{}, Clause::Signin);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "The record access signin query failed");
}

}  // namespace
}  // namespace engine::iam::access
