#include "engine/dbs/slow_log.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/engine/ds/query_table_util.hpp"

namespace engine::ds {
namespace {

using query_table::run;

struct Recorded {
    std::mutex mu;
    std::vector<dbs::SlowQueryRecord> records;
    std::vector<std::string> params() {
        std::lock_guard lock(mu);
        std::vector<std::string> out;
        for (const auto& r : records) out.push_back(r.params);
        return out;
    }
};

struct Logged {
    query_table::Store s;
    std::shared_ptr<Recorded> seen = std::make_shared<Recorded>();
    explicit Logged(sql::Duration threshold, std::vector<std::string> allow = {},
                    std::vector<std::string> deny = {}) {
        s.ds.with_slow_log(
            std::make_shared<const dbs::SlowLog>(threshold, std::move(allow), std::move(deny),
                                                 [seen = seen](const dbs::SlowQueryRecord& r) {
                                                     std::lock_guard lock(seen->mu);
                                                     seen->records.push_back(r);
                                                 }));
    }
    std::vector<std::string> params_of(const std::string& text, sql::Object vars) {
        seen->records.clear();
        (void)s.ds.execute(text, query_table::in_test_db(), std::move(vars));
        return seen->params();
    }
};

sql::Object vars(std::initializer_list<std::pair<const char*, sql::Value>> list) {
    sql::Object o;
    for (const auto& [k, v] : list) o.insert(k, v);
    return o;
}

using Texts = std::vector<std::string>;

TEST(SlowLog, AStatementOfAtLeastTheThresholdIsRecordedWithItsParameters) {
    Logged log(sql::Duration{0, 0}, {}, {"pin"});
    EXPECT_EQ(log.params_of("SELECT * FROM t WHERE a = $pin AND b = $b",
                            vars({{"pin", sql::Value(7)}, {"b", sql::Value(1)}})),
              Texts{"$b=1"});
    ASSERT_EQ(log.seen->records.size(), 1u);
    EXPECT_EQ(log.seen->records[0].statement, "SELECT * FROM t WHERE a = $pin AND b = $b");
    // Unbound, NONE and NULL parameters are left out; one used twice shows twice. Line breaks
    // in a string stay escaped, so a record is always one line, and runs of spaces collapse.
    EXPECT_EQ(
        log.params_of("RETURN [$a, $n, $z, $missing, $a]", vars({{"a", sql::Value("x\n\n  y")},
                                                                 {"n", sql::Value()},
                                                                 {"z", sql::Value(sql::Null{})}})),
        Texts{"$a='x\\n\\n y', $a='x\\n\\n y'"});
    // A LET's value is what later statements show.
    EXPECT_EQ(log.params_of("LET $v = 5; RETURN $v", {}), (Texts{"", "$v=5"}));
}

TEST(SlowLog, AllowListsOnlyTheNamesItHolds) {
    Logged log(sql::Duration{0, 0}, {"b"});
    EXPECT_EQ(log.params_of("RETURN $a + $b", vars({{"a", sql::Value(1)}, {"b", sql::Value(2)}})),
              Texts{"$b=2"});
}

TEST(SlowLog, StatementsBelowTheThresholdLeaveNoRecord) {
    Logged log(sql::Duration{3600, 0});
    EXPECT_TRUE(log.params_of("RETURN $a", vars({{"a", sql::Value(1)}})).empty());
    EXPECT_TRUE(log.seen->records.empty());
}

TEST(SlowLog, SecretsAreNeverWrittenInTheClear) {
    Logged log(sql::Duration{0, 0});
    const Texts got = log.params_of(
        "RETURN [$password, $apiKey, $user, $list]",
        vars({{"password", sql::Value("hunter2")},
              {"apiKey", sql::Value("k-123")},
              {"user", sql::Value(sql::Object{
                           {{"name", sql::Value("ann")}, {"pass", sql::Value("hunter2")}}})},
              {"list", sql::Value(sql::Array{std::vector<sql::Value>{
                           sql::Value(sql::Object{{{"token", sql::Value("t-9")}}})}})}}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0],
              "$password='<redacted>', $apiKey='<redacted>', $user={ name: 'ann', pass: "
              "'<redacted>' }, $list=[{ token: '<redacted>' }]");
    for (const std::string& secret : {"hunter2", "k-123", "t-9"})
        EXPECT_EQ(got[0].find(secret), std::string::npos) << secret;
}

// The statement text holds no secret either: what a name says is secret, a user's password
// hash and an access method's secret keys are redacted wherever they are written.
TEST(SlowLog, StatementTextsHoldNoSecret) {
    Logged log(sql::Duration{0, 0});
    const struct {
        const char* query;
        const char* logged;
    } cases[] = {
        {"LET $password = 'hunter2'", "LET $password = '<redacted>'"},
        {"LET $n = { name: 'ann', pass: 'hunter2', list: [{ apiKey: 'hunter2' }] }",
         "LET $n = { list: [{ apiKey: '<redacted>' }], name: 'ann', pass: '<redacted>' }"},
        {"UPDATE t SET pass = 'hunter2', n = 1", "UPDATE t SET pass = '<redacted>', n = 1"},
        {"CREATE t CONTENT { user: { secret: 'hunter2' } }",
         "CREATE t CONTENT { user: { secret: '<redacted>' } }"},
        {"DEFINE PARAM $token VALUE 'hunter2'",
         "DEFINE PARAM $token VALUE '<redacted>' PERMISSIONS FULL"},
        {"DEFINE USER u ON DATABASE PASSHASH 'hunter2'",
         "DEFINE USER u ON DATABASE PASSHASH '<redacted>' ROLES VIEWER DURATION FOR TOKEN 1h, "
         "FOR SESSION NONE"},
        {"DEFINE ACCESS a ON DATABASE TYPE JWT ALGORITHM HS512 KEY 'hunter2'",
         "DEFINE ACCESS a ON DATABASE TYPE JWT ALGORITHM HS512 KEY '[REDACTED]' WITH ISSUER KEY "
         "'[REDACTED]' DURATION FOR TOKEN 1h, FOR SESSION NONE"},
    };
    for (const auto& c : cases) {
        log.seen->records.clear();
        (void)log.s.ds.execute(c.query, query_table::in_test_db(), {});
        ASSERT_EQ(log.seen->records.size(), 1u) << c.query;
        EXPECT_EQ(log.seen->records[0].statement, c.logged) << c.query;
    }
}

// A deny-listed name keeps its value out of the record, not the statement out of the log; and
// every Unicode White_Space run collapses to one space, not only ASCII ones.
TEST(SlowLog, DeniedNamesAndUnicodeWhiteSpace) {
    Logged log(sql::Duration{0, 0}, {}, {"pin"});
    EXPECT_EQ(log.params_of("LET $pin = 7; RETURN $pin + $a",
                            vars({{"a", sql::Value("x\u00A0\u2028 y\u3000z\u2029")}})),
              (Texts{"", "$a='x y z '"}));
    ASSERT_EQ(log.seen->records.size(), 2u);
    EXPECT_EQ(log.seen->records[0].statement, "LET $pin = 7");
    EXPECT_EQ(log.seen->records[1].statement, "RETURN $pin + $a");
}

// Logging never changes what a statement answers.
TEST(SlowLog, OutcomesAreTheSameWithOrWithoutTheLog) {
    Logged log(sql::Duration{0, 0});
    query_table::Store plain;
    const std::string q = "CREATE t:1 SET a = 1; SELECT * FROM t; LET $x = 1 / 'a'; RETURN $x";
    EXPECT_EQ(run(log.s.ds, q), run(plain.ds, q));
}

}  // namespace
}  // namespace engine::ds
