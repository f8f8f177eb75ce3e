/*
 * Creates and revokes refresh grants against a test store and reads the stored rows back. The
 * fixture writes access methods straight into the store; create_refresh_grant then returns the
 * plain key and keeps its digest, and revoke_refresh_grant finds a grant by the id inside that
 * key. Results are checked through a separate transaction, so what is seen is what was committed.
 */
#include "engine/iam/refresh_grant.hpp"

#include <openssl/sha.h>

#include "engine/key/database/ac.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/syntax/access_grant.hpp"
#include "tests/engine/iam/text_test_util.hpp"
#include "tests/engine/kvs/rocksdb/kvs_test_util.hpp"

namespace engine::iam::access {
namespace {

using kvs_test::describe;
using kvs_test::StoreTest;

const sql::Thing kUser{"user", sql::Id::string("tobie")};

sql::DefineAccessStatement record_method(std::string name,
                                         std::optional<sql::BearerAccessType> refresh) {
    sql::DefineAccessStatement def;
    def.name = std::move(name);
    // std::get relies on a fresh statement holding RecordAccess by default; with another
    // alternative it would throw.
    auto& record = std::get<sql::RecordAccess>(def.kind.v);
    if (refresh) record.bearer = sql::BearerAccess{*refresh, sql::BearerAccessSubject::Record, {}};
    return def;
}

std::string sha256_hex(std::string_view text) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : d) {
        // Each byte gives two digits, high half first: 0x4f becomes "4f".
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

std::vector<std::string> split_at_hyphens(const std::string& key) {
    return iam_test::split(key, '-');
}

bool alphanumeric(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Database test/test with three access methods: `account` issues refresh keys, `plain` is a record
// method without them, and `keys` is a bearer method for users. The last two are there to be
// refused.
class RefreshGrantTest : public StoreTest {
  protected:
    void SetUp() override {
        // The base sets up first, since define begins transactions on its store.
        StoreTest::SetUp();
        define(record_method("account", sql::BearerAccessType::Refresh));
        define(record_method("plain", std::nullopt));
        sql::DefineAccessStatement users;
        users.name = "keys";
        users.kind.v =
            sql::BearerAccess{sql::BearerAccessType::Bearer, sql::BearerAccessSubject::User, {}};
        define(users);
    }

    // Writes the serialized statement under its key directly, with no query run. An ASSERT here
    // leaves only this method, so SetUp goes on after a failure.
    void define(const sql::DefineAccessStatement& def) {
        auto tx = kvs::Transaction::make(begin());
        auto bytes = revision::to_bytes(def);
        ASSERT_TRUE(bytes.has_value());
        ASSERT_OK(
            tx->set(key::database::Ac(key::database::Head("test", "test"), def.name), *bytes));
        ASSERT_OK(tx->commit());
    }

    // The grants of `ac` as a fresh transaction reads them.
    std::vector<sql::AccessGrant> stored(std::string_view ac) {
        auto tx = kvs::Transaction::make(begin(false));
        auto list = tx->all_db_access_grants("test", "test", ac);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this method returns a
        // vector.
        EXPECT_TRUE(list.has_value()) << describe(list);
        EXPECT_OK(tx->cancel());
        if (!list) return {};
        return std::vector<sql::AccessGrant>(list.value()->begin(), list.value()->end());
    }

    Result<std::string> create(std::string_view ac) {
        return create_refresh_grant(ds(), ac, "test", "test", kUser);
    }
};

TEST_F(RefreshGrantTest, CreatedGrantIsStoredWithItsKeyHashed) {
    // Taken before the grant is made, as a lower bound for its creation time.
    const sql::Datetime before = sql::Datetime::now();
    auto key = create("account");
    ASSERT_TRUE(key.has_value()) << key.error().message();

    // Id and secret hold no hyphen, so a key splits into exactly four parts: prefix, kind, 12
    // characters of id and 24 of secret.
    auto parts = split_at_hyphens(*key);
    ASSERT_EQ(parts.size(), 4u) << *key;
    EXPECT_EQ(parts[0], "nimbral");
    EXPECT_EQ(parts[1], "refresh");
    EXPECT_EQ(parts[2].size(), 12u);
    EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(parts[2][0])));
    EXPECT_TRUE(alphanumeric(parts[2]) && alphanumeric(parts[3]));
    EXPECT_EQ(parts[3].size(), 24u);

    auto grants = stored("account");
    ASSERT_EQ(grants.size(), 1u);
    const sql::AccessGrant& g = grants[0];
    EXPECT_EQ(g.id, parts[2]);
    EXPECT_EQ(g.ac, "account");
    EXPECT_FALSE(g.revocation.has_value());
    ASSERT_TRUE(std::holds_alternative<sql::Subject::Record>(g.subject.v));
    EXPECT_EQ(std::get<sql::Subject::Record>(g.subject.v).id, kUser);
    const auto* bearer = std::get_if<sql::GrantBearer>(&g.grant.v);
    ASSERT_NE(bearer, nullptr);
    EXPECT_EQ(bearer->id, g.id);
    // Only the digest is kept.
    EXPECT_EQ(bearer->key, sha256_hex(*key));
    // The method's grant duration is the default 30 days.
    EXPECT_GE(g.creation, before);
    ASSERT_TRUE(g.expiration.has_value());
    // Both times are in seconds: 30 * 86400 = 2592000. Only the difference is compared, so the
    // clock of the run does not matter.
    EXPECT_EQ(g.expiration->timestamp() - g.creation.timestamp(), 30 * 86400);

    auto second = create("account");
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*second, *key);
    EXPECT_EQ(stored("account").size(), 2u);
}

TEST_F(RefreshGrantTest, RevokedGrantStaysStoredAndCannotBeRevokedAgain) {
    auto key = create("account");
    ASSERT_TRUE(key.has_value());
    const std::string id = split_at_hyphens(*key)[2];
    const sql::Datetime before = sql::Datetime::now();
    ASSERT_OK(revoke_refresh_grant(ds(), id, "account", "test", "test"));

    auto grants = stored("account");
    ASSERT_EQ(grants.size(), 1u);
    ASSERT_TRUE(grants[0].revocation.has_value());
    EXPECT_GE(*grants[0].revocation, before);
    // The digest, taken over the whole key and not just the secret, outlives the revocation.
    EXPECT_EQ(std::get<sql::GrantBearer>(grants[0].grant.v).key, sha256_hex(*key));

    auto again = revoke_refresh_grant(ds(), id, "account", "test", "test");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(),
              "There was an unexpected error while performing authentication");
    // The refused second attempt leaves the first revocation time in place.
    EXPECT_EQ(stored("account")[0].revocation, grants[0].revocation);
}

TEST_F(RefreshGrantTest, FailuresStoreNothing) {
    struct Case {
        const char* ac;
        const char* ns;
        const char* db;
    };
    const Case cases[] = {
        {"plain", "test", "test"},     // no refresh settings
        {"keys", "test", "test"},      // a bearer method for users
        {"missing", "test", "test"},   // no such method
        {"account", "test", "other"},  // the method lives in another database
    };
    for (const Case& c : cases) {
        auto r = create_refresh_grant(ds(), c.ac, c.ns, c.db, kUser);
        ASSERT_FALSE(r.has_value()) << c.ac;
        EXPECT_TRUE(r.error().is(ErrorKind::UnexpectedAuth)) << c.ac;
    }
    // All three methods live in test/test, so a grant stored there by a failed attempt would show.
    for (const char* ac : {"plain", "keys", "account"}) EXPECT_TRUE(stored(ac).empty()) << ac;
    // The failed attempt in another database did not define it either.
    auto tx = kvs::Transaction::make(begin(false));
    EXPECT_FALSE(tx->get_db("test", "other").has_value());
    EXPECT_OK(tx->cancel());

    // The id has the right length but belongs to no grant.
    EXPECT_TRUE(revoke_refresh_grant(ds(), "aaaaaaaaaaaa", "account", "test", "test")
                    .error()
                    .is(ErrorKind::UnexpectedAuth));
}

TEST_F(RefreshGrantTest, BearerKindOfTheMethodNamesTheKey) {
    define(record_method("legacy", sql::BearerAccessType::Bearer));
    auto key = create("legacy");
    ASSERT_TRUE(key.has_value());
    // The length adds up as 7 + 1 + 6 + 1 + 12 + 1 + 24 = 52: prefix, `bearer`, id and secret with
    // their three hyphens. A refresh key is one longer.
    EXPECT_EQ(key->size(), 52u);
    EXPECT_TRUE(key->starts_with("nimbral-bearer-"));
}

}  // namespace
}  // namespace engine::iam::access
