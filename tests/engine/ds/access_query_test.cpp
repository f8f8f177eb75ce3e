// ACCESS GRANT, SHOW, REVOKE and PURGE: the key is shown once, at creation; storage keeps its
// SHA-256 digest; every later answer shows it redacted.
#include <algorithm>
#include <string>

#include "engine/iam/refresh_grant.hpp"
#include "engine/key/database/gr.hpp"
#include "engine/sql/syntax/access_grant.hpp"
#include "tests/engine/ds/catalogue_test_util.hpp"

namespace catalogue_test {
namespace {

// Each test starts with four access methods in database d of namespace n: api and rec issue bearer
// grants, for users and for records, while jwt and plain serve the refusal cases. User u is the
// subject of the user grants.
class Grants : public CatalogueTest {
  protected:
    void SetUp() override {
        allow_bearer();
        define(
            "DEFINE ACCESS api ON DATABASE TYPE BEARER FOR USER; DEFINE ACCESS rec ON "
            "DATABASE TYPE BEARER FOR RECORD DURATION FOR GRANT 1h; DEFINE ACCESS jwt ON "
            "DATABASE TYPE JWT ALGORITHM HS512 KEY 'k'; DEFINE ACCESS plain ON DATABASE TYPE "
            "RECORD; DEFINE USER u ON DATABASE PASSHASH 'h'");
    }
    // The answer of a GRANT as an object.
    sql::Object granted(const std::string& q) {
        // Only the last answer is looked at. One that is not an object fails the test but still
        // returns an empty object, so later lookups read "?" instead of dereferencing null.
        const sql::Value v = values(q).back();
        const auto* o = v.get_if<sql::Object>();
        EXPECT_NE(o, nullptr) << v.to_string();
        return o ? *o : sql::Object();
    }
    // Reads o[a], or o[a][b] when b is given. Strings come back without quotes and other values as
    // query text. A missing field, or an a that is no object when b is asked for, gives "?", which
    // keeps an absent field apart from one that holds NONE.
    static std::string field(const sql::Object& o, const char* a, const char* b = nullptr) {
        const sql::Value* v = o.get(a);
        if (v && b) v = v->get_if<sql::Object>() ? v->get_if<sql::Object>()->get(b) : nullptr;
        const auto* s = v ? v->get_if<sql::Strand>() : nullptr;
        return s ? *s : (v ? v->to_string() : "?");
    }
    // Reads through a transaction of its own, so it sees what earlier queries committed. The
    // transaction is cancelled before the result is looked at, which closes it on both paths. Any
    // failed read gives nullopt, not just a missing grant.
    std::optional<sql::AccessGrant> stored_grant(const std::string& id) {
        auto tx = ds.transaction(false, ds::LockKind::Optimistic).value();
        auto g = tx->get_db_access_grant("n", "d", "api", id);
        EXPECT_TRUE(tx->cancel().has_value());
        if (!g) return std::nullopt;
        return **g;
    }
};

// The key is "nimbral-bearer-" (15 characters), the 12-character id, a dash and a 24-character
// secret: 15 + 12 + 1 + 24 = 52. The id is public and appears in later answers, so the leak checks
// below must look for the secret part and not for the id.
TEST_F(Grants, GrantShowsItsKeyOnceAndStoresItsDigest) {
    const sql::Object g = granted("ACCESS api GRANT FOR USER u");
    const std::string id = field(g, "id");
    const std::string key = field(g, "grant", "key");
    // An ASSERT, because the next check indexes into the id.
    ASSERT_EQ(id.size(), 12u);
    EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(id[0])));
    EXPECT_EQ(key.size(), 52u);
    EXPECT_EQ(key.rfind("nimbral-bearer-" + id + "-", 0), 0u) << key;
    EXPECT_EQ(field(g, "grant", "id"), id);
    EXPECT_EQ(field(g, "type"), "bearer");
    EXPECT_EQ(field(g, "revocation"), "NONE");
    EXPECT_EQ(field(g, "subject"), "{ user: 'u' }");

    const auto stored = stored_grant(id);
    ASSERT_TRUE(stored);
    const auto& bearer = std::get<sql::GrantBearer>(stored->grant.v);
    EXPECT_EQ(bearer.key, iam::access::key_digest(key));
    // A SHA-256 digest is 32 bytes, written here as 64 hex characters.
    EXPECT_EQ(bearer.key.size(), 64u);
    // Searches the raw stored bytes and not just the decoded key field, so a plain key kept in any
    // other part of the record would be found too.
    const auto raw =
        this->stored(key_text(key::database::Gr(key::database::Head("n", "d"), "api", id)));
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->find(key), std::string::npos);

    for (const std::string& q :
         std::vector<std::string>{"ACCESS api SHOW ALL", "ACCESS api SHOW GRANT " + id,
                                  "ACCESS api SHOW WHERE type = 'bearer'"}) {
        const std::string out = last(q);
        // Offset 27 is 15 for the prefix plus 12 for the id, so the search is for the dash and the
        // 24 secret characters. The digest must not show either. The check for the redaction mark
        // keeps an empty answer from passing the two searches.
        EXPECT_EQ(out.find(key.substr(27)), std::string::npos) << out;
        EXPECT_EQ(out.find(bearer.key), std::string::npos) << out;
        EXPECT_NE(out.find("key: '[REDACTED]'"), std::string::npos) << out;
    }
    // Shows that WHERE really filters: the same condition with 'bearer' finds the grant above.
    EXPECT_EQ(last("ACCESS api SHOW WHERE type = 'jwt'"), "[]");
    EXPECT_NE(field(granted("ACCESS api GRANT FOR USER u"), "id"), id);
}

// Revoking a named grant twice is an error, while REVOKE ALL passes over revoked grants and
// answers with an empty list. Revoking leaves the record in place; only PURGE removes it, and only
// once the grace has passed since the revocation.
TEST_F(Grants, RevokeOnceThenPurgeAfterTheGrace) {
    const std::string id = field(granted("ACCESS api GRANT FOR USER u"), "id");
    const std::string revoked = last("ACCESS api REVOKE GRANT " + id);
    EXPECT_EQ(revoked.find("revocation: NONE"), std::string::npos) << revoked;
    EXPECT_NE(revoked.find("key: '[REDACTED]'"), std::string::npos) << revoked;
    EXPECT_EQ(last("ACCESS api REVOKE GRANT " + id), "This access grant has been revoked");
    EXPECT_EQ(last("ACCESS api REVOKE ALL"), "[]");
    // The digest stays as it was.
    EXPECT_EQ(std::get<sql::GrantBearer>(stored_grant(id)->grant.v).key.size(), 64u);
    // Revoked within this second: kept by PURGE without grace.
    EXPECT_EQ(last("ACCESS api PURGE REVOKED"), "[]");
    // A grant revoked long ago goes; an unrevoked one stays.
    {
        // Rewrites the stored record with an early revocation time, since waiting out the one-day
        // grace is not possible in a test. The changed grant must be committed before PURGE runs,
        // as the query works in another transaction.
        sql::AccessGrant old = *stored_grant(id);
        old.revocation = sql::Datetime::from_timestamp(946684800, 0);
        auto tx = ds.transaction(true, ds::LockKind::Optimistic).value();
        ASSERT_TRUE(tx->set(key::database::Gr(key::database::Head("n", "d"), "api", id),
                            revision::to_bytes(old).value()));
        ASSERT_TRUE(tx->commit().has_value());
    }
    // Granted after the rewrite and never revoked, so it has to survive both EXPIRED and REVOKED.
    // PURGE answers with the grants it removed, hence the search for both ids in its text; the
    // stored records are then checked as well.
    const std::string other = field(granted("ACCESS api GRANT FOR USER u"), "id");
    const std::string purged = last("ACCESS api PURGE EXPIRED, REVOKED FOR 1d");
    EXPECT_NE(purged.find(id), std::string::npos) << purged;
    EXPECT_EQ(purged.find(other), std::string::npos) << purged;
    EXPECT_FALSE(stored_grant(id));
    EXPECT_TRUE(stored_grant(other));
}

// The statement names no duration; the expiration comes from the 1h that SetUp gave to rec.
TEST_F(Grants, RecordGrantsExpireWithTheMethodsDuration) {
    const sql::Object g = granted("ACCESS rec GRANT FOR RECORD person:1");
    EXPECT_EQ(field(g, "subject"), "{ record: person:1 }");
    EXPECT_NE(field(g, "expiration"), "NONE");
}

// A datetime's text with its fraction written out to nine digits: texts of one day then order
// as the times do (a fraction's trailing zeros are left out of the text).
std::string nine_digit_fraction(std::string text) {
    const size_t z = text.rfind('Z');
    if (z == std::string::npos) return text;
    const size_t dot = text.find('.', text.find('T'));
    // Without a fraction the text ends in "00Z", which would sort after "00.5Z" because 'Z' is
    // greater than '.', although it is the earlier time. Nine zeros put both in the same form.
    if (dot == std::string::npos || dot > z) {
        text.insert(z, ".000000000");
        return text;
    }
    // For "10:00:00.5Z" the distance from dot to Z leaves one digit, so 9 - 1 = 8 zeros go in
    // before the Z. The min keeps the unsigned subtraction from wrapping if there are more than
    // nine digits.
    text.insert(z, std::string(9 - std::min<size_t>(9, z - dot - 1), '0'));
    return text;
}

// A grant duration past the end of the datetime range dates the grant now: expired from the
// start, never unlimited and never refused.
TEST_F(Grants, AGrantDurationPastTheDateRangeExpiresAtOnce) {
    define("DEFINE ACCESS far ON DATABASE TYPE BEARER FOR USER DURATION FOR GRANT 500000000y");
    const sql::Object g = granted("ACCESS far GRANT FOR USER u");
    const std::string created = field(g, "creation");
    const std::string expires = field(g, "expiration");
    ASSERT_NE(expires, "NONE");
    // Same day, a clock reading later.
    EXPECT_EQ(expires.substr(0, 12), created.substr(0, 12)) << created << " " << expires;
    // A comparison of texts, valid because the check above pins both to one day and the padding
    // gives both fractions the same length. Equal times are allowed.
    EXPECT_GE(nine_digit_fraction(expires), nine_digit_fraction(created));
}

// The error is compared whole, so a change of wording in the engine shows up here.
struct RefusedCase {
    const char* query;
    const char* error;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one Grants already has.
class GrantRefusals : public Grants, public testing::WithParamInterface<RefusedCase> {};

TEST_P(GrantRefusals, FailWithoutWriting) {
    EXPECT_EQ(last(GetParam().query), GetParam().error) << GetParam().query;
    // Checks storage and not just the answer: a grant written before its check failed would still
    // return the right error.
    EXPECT_EQ(keys_under(key_text(key::database::Head("n", "d")) + "&").size(), 0u);
}

// The two GRANT cases on plain show the order of the checks: a user is refused for its subject,
// while a record passes that check and is refused because the method issues no grants. api and rec
// each refuse the other's kind of subject. A missing method gives the same error for GRANT and
// SHOW, and a missing grant has an error of its own that names the method.
INSTANTIATE_TEST_SUITE_P(
    Cases, GrantRefusals,
    testing::Values(
        RefusedCase{"ACCESS jwt GRANT FOR USER u",
                    "Feature not yet implemented: Grants for JWT on DATABASE"},
        RefusedCase{"ACCESS plain GRANT FOR USER u", "This access grant has an invalid subject"},
        RefusedCase{"ACCESS plain GRANT FOR RECORD person:1",
                    "The access method cannot be used in the requested operation"},
        RefusedCase{"ACCESS api GRANT FOR RECORD person:1",
                    "This access grant has an invalid subject"},
        RefusedCase{"ACCESS rec GRANT FOR USER u", "This access grant has an invalid subject"},
        RefusedCase{"ACCESS api GRANT FOR USER nobody",
                    "The user 'nobody' does not exist in the database 'd'"},
        RefusedCase{"ACCESS nope GRANT FOR USER u",
                    "The access method 'nope' does not exist in the database 'd'"},
        RefusedCase{"ACCESS api SHOW GRANT abc",
                    "The access grant 'abc' does not exist for 'api' in the database 'd'"},
        RefusedCase{"ACCESS nope SHOW ALL",
                    "The access method 'nope' does not exist in the database 'd'"}));

}  // namespace
}  // namespace catalogue_test
