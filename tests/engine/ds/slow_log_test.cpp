/*
 * Runs queries through a store that has a slow log attached, then compares the records the log
 * hands out with exact expected texts. The Logged fixture wires the log's callback to a shared
 * Recorded, so the path is query text, execution, callback, then the collected records. A
 * threshold of zero makes a statement count as slow however fast it runs, which keeps the
 * expectations independent of timing. The checks cover which parameters a record shows, how
 * strings, regexes and uuids are replaced by a placeholder, how white space collapses, and that
 * query outcomes do not change.
 */
#include "engine/dbs/slow_log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/value/regex.hpp"
#include "engine/sql/value/uuid.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/drawn_seed.hpp"
#include "tests/engine/ds/query_table_util.hpp"

namespace engine::ds {
namespace {

using query_table::run;

// Collects what the log's callback delivers. The callback and params() take the mutex; tests that
// read records directly do so after execute has returned.
struct Recorded {
    std::mutex mu;
    std::vector<dbs::SlowQueryRecord> records;
    // Gives one entry per record, in order of arrival. A record that shows no parameters
    // contributes an empty string, so the size of the result equals the number of recorded
    // statements.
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
    // An empty allow list does not restrict names: tests that leave it empty still see their
    // parameters. A name in deny is left out of the parameter text.
    explicit Logged(sql::Duration threshold, std::vector<std::string> allow = {},
                    std::vector<std::string> deny = {}) {
        // The callback holds its own copy of the shared_ptr. Members are destroyed in reverse
        // order, so seen goes before s, and that copy keeps the records alive for as long as the
        // store still holds the log.
        s.ds.with_slow_log(
            std::make_shared<const dbs::SlowLog>(threshold, std::move(allow), std::move(deny),
                                                 [seen = seen](const dbs::SlowQueryRecord& r) {
                                                     std::lock_guard lock(seen->mu);
                                                     seen->records.push_back(r);
                                                 }));
    }
    // Clears the earlier records first, so the result covers this call alone. A text with two
    // statements gives two entries. The query's own result is dropped because only the record is
    // under test.
    std::vector<std::string> params_of(const std::string& text, sql::Object vars) {
        seen->records.clear();
        (void)s.ds.execute(text, query_table::in_test_db(), std::move(vars));
        return seen->params();
    }
};

// Elements of an initializer_list are const, so each value is copied into the object, not moved.
sql::Object vars(std::initializer_list<std::pair<const char*, sql::Value>> list) {
    sql::Object o;
    for (const auto& [k, v] : list) o.insert(k, v);
    return o;
}

using Texts = std::vector<std::string>;

TEST(SlowLog, AStatementOfAtLeastTheThresholdIsRecordedWithItsParameters) {
    Logged log(sql::Duration{0, 0}, {}, {"pin"});
    // Both parameters are bound, but $pin is on the deny list, so only $b=1 remains in the text.
    EXPECT_EQ(log.params_of("SELECT * FROM t WHERE a = $pin AND b = $b",
                            vars({{"pin", sql::Value(7)}, {"b", sql::Value(1)}})),
              Texts{"$b=1"});
    // ASSERT, not EXPECT, because the next line indexes records[0], which must not run on an empty
    // vector.
    ASSERT_EQ(log.seen->records.size(), 1u);
    EXPECT_EQ(log.seen->records[0].statement, "SELECT * FROM t WHERE a = $pin AND b = $b");
    // Unbound, NONE and NULL parameters are left out; one used twice shows twice. Line breaks
    // in a key stay escaped, so a record is always one line, and runs of spaces collapse.
    const sql::Value keyed(sql::Object{{{"x\n\n  y", sql::Value(1)}}});
    // Of the five references only the two to $a survive. In the key, each line break turns into a
    // backslash and an n, while the two spaces before y become one.
    EXPECT_EQ(
        log.params_of("RETURN [$a, $n, $z, $missing, $a]",
                      vars({{"a", keyed}, {"n", sql::Value()}, {"z", sql::Value(sql::Null{})}})),
        Texts{"$a={ \"x\\n\\n y\": 1 }, $a={ \"x\\n\\n y\": 1 }"});
    // A LET's value is what later statements show.
    EXPECT_EQ(log.params_of("LET $v = 5; RETURN $v", {}), (Texts{"", "$v=5"}));
}

TEST(SlowLog, AllowListsOnlyTheNamesItHolds) {
    Logged log(sql::Duration{0, 0}, {"b"});
    // $a is bound and used by the statement, yet it is missing from the text because the allow
    // list names only b.
    EXPECT_EQ(log.params_of("RETURN $a + $b", vars({{"a", sql::Value(1)}, {"b", sql::Value(2)}})),
              Texts{"$b=2"});
}

TEST(SlowLog, StatementsBelowTheThresholdLeaveNoRecord) {
    Logged log(sql::Duration{3600, 0});
    // An empty vector means that no record was made; a record without parameters would still have
    // added an empty string.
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
    // Keys and nesting stay readable while the strings inside are replaced. The value 'ann' is
    // replaced too, although its key is just name.
    EXPECT_EQ(got[0],
              "$password='<redacted>', $apiKey='<redacted>', $user={ name: '<redacted>', pass: "
              "'<redacted>' }, $list=[{ token: '<redacted>' }]");
    for (const char* secret : {"hunter2", "k-123", "t-9"})
        EXPECT_EQ(got[0].find(secret), std::string::npos) << secret;
}

// The statement text holds no secret either: what a name says is secret, a user's password
// hash and an access method's secret keys are redacted wherever they are written.
TEST(SlowLog, StatementTextsHoldNoSecret) {
    Logged log(sql::Duration{0, 0});
    // The logged text is a normalised rendering, not the input with pieces cut out. Object keys
    // written as name, pass, list come out as list, name, pass, and defaults such as PERMISSIONS
    // FULL are spelled out, so a change in how statements are printed also changes this column.
    const struct {
        const char* query;
        const char* logged;
    } cases[] = {
        {"LET $password = 'hunter2'", "LET $password = '<redacted>'"},
        {"LET $n = { name: 'ann', pass: 'hunter2', list: [{ apiKey: 'hunter2' }] }",
         "LET $n = { list: [{ apiKey: '<redacted>' }], name: '<redacted>', pass: '<redacted>' }"},
        {"UPDATE t SET pass = 'hunter2', n = 1", "UPDATE t SET pass = '<redacted>', n = 1"},
        {"CREATE t CONTENT { user: { secret: 'hunter2' } }",
         "CREATE t CONTENT { user: { secret: '<redacted>' } }"},
        {"DEFINE PARAM $token VALUE 'hunter2'",
         "DEFINE PARAM $token VALUE '<redacted>' PERMISSIONS FULL"},
        {"DEFINE USER u ON DATABASE PASSHASH 'hunter2'",
         "DEFINE USER u ON DATABASE PASSHASH '<redacted>' ROLES VIEWER DURATION FOR TOKEN 1h, "
         "FOR SESSION NONE"},
        {"DEFINE ACCESS a ON DATABASE TYPE JWT ALGORITHM HS512 KEY 'hunter2'",
         "DEFINE ACCESS a ON DATABASE TYPE JWT ALGORITHM HS512 KEY '<redacted>' WITH ISSUER KEY "
         "'<redacted>' DURATION FOR TOKEN 1h, FOR SESSION NONE"},
    };
    for (const auto& c : cases) {
        // Without the clear, records would pile up across cases and both the size check and index
        // 0 would refer to an earlier query.
        log.seen->records.clear();
        (void)log.s.ds.execute(c.query, query_table::in_test_db(), {});
        ASSERT_EQ(log.seen->records.size(), 1u) << c.query;
        EXPECT_EQ(log.seen->records[0].statement, c.logged) << c.query;
    }
}

// No name tells every secret apart, so no string literal is written at all, wherever it stands:
// each is a placeholder, and the statement keeps its shape around it.
TEST(SlowLog, NoStringLiteralIsWritten) {
    Logged log(sql::Duration{0, 0});
    // Numbers, datetimes and record ids keep their values: d'2024-01-02T03:04:05Z' stays although
    // it is quoted, and 1.5 is printed as 1.5f. Statements inside blocks gain a closing semicolon.
    const struct {
        const char* query;
        const char* logged;
    } cases[] = {
        {"CREATE user:1 SET pw = crypto::argon2::generate('hunter9')",
         "CREATE user:1 SET pw = crypto::argon2::generate('<redacted>')"},
        {"SELECT * FROM user WHERE crypto::argon2::compare(pw, 'hunter9')",
         "SELECT * FROM user WHERE crypto::argon2::compare(pw, '<redacted>')"},
        {"SELECT * FROM user WHERE password = 'p9secret' AND n > 3",
         "SELECT * FROM user WHERE password = '<redacted>' AND n > 3"},
        {"RETURN { a: ['hunter9', { b: \"it's hunter9\" }], n: 1.5, d: d'2024-01-02T03:04:05Z' }",
         "RETURN { a: ['<redacted>', { b: '<redacted>' }], d: d'2024-01-02T03:04:05Z', n: 1.5f }"},
        {"RETURN <bytes> 'hunter9'", "RETURN <bytes> '<redacted>'"},
        {"RETURN encoding::base64::decode('aHVudGVyOQ') = <bytes> 'x'",
         "RETURN encoding::base64::decode('<redacted>') = <bytes> '<redacted>'"},
        {"IF $x = 'hunter9' { THROW 'hunter9' } ELSE { RETURN string::concat('a', 'hunter9') }",
         "IF $x = '<redacted>' { THROW '<redacted>'; } ELSE { RETURN "
         "string::concat('<redacted>', '<redacted>'); }"},
        {"DEFINE USER u ON DATABASE PASSWORD 'hunter9' COMMENT 'hunter9'",
         "DEFINE USER u ON DATABASE PASSWORD '<redacted>' ROLES VIEWER DURATION FOR TOKEN 1h, FOR "
         "SESSION NONE COMMENT '<redacted>'"},
        // Regexes and uuids as well, each as the placeholder cast to its kind; a record's key
        // is no literal and stays.
        {"RETURN string::matches($x, /hunter9|\\//) OR $x = /b/",
         "RETURN string::matches($x, <regex> '<redacted>') OR $x = <regex> '<redacted>'"},
        {"SELECT * FROM t:u'0190a0c0-0000-7000-8000-000000000000' WHERE id != "
         "u'0190a0c0-0000-7000-8000-00000000beef'",
         "SELECT * FROM t:u'0190a0c0-0000-7000-8000-000000000000' WHERE id != <uuid> "
         "'<redacted>'"},
        {"DEFINE FUNCTION fn::f($a: string) { RETURN $a + 'hunter9' } COMMENT 'hunter9'",
         "DEFINE FUNCTION fn::f($a: string) { RETURN $a + '<redacted>'; } COMMENT '<redacted>' "
         "PERMISSIONS FULL"},
    };
    for (const auto& c : cases) {
        log.seen->records.clear();
        (void)log.s.ds.execute(c.query, query_table::in_test_db(), {});
        ASSERT_EQ(log.seen->records.size(), 1u) << c.query;
        EXPECT_EQ(log.seen->records[0].statement, c.logged) << c.query;
        // States the rule apart from the exact text, so a wrongly edited expectation that contains
        // the word would still fail here.
        EXPECT_EQ(log.seen->records[0].statement.find("hunter9"), std::string::npos) << c.query;
    }
    // Bound values likewise, their shape kept.
    sql::Object bound;
    bound.insert(
        "k", sql::Value(sql::Array{std::vector<sql::Value>{sql::Value("hunter9"), sql::Value(2)}}));
    EXPECT_EQ(log.params_of("RETURN $v", vars({{"v", sql::Value(std::move(bound))}})),
              Texts{"$v={ k: ['<redacted>', 2] }"});
}

// Generated values with secrets at every depth, written as a literal and bound as a parameter:
// no secret reaches the record, every string stands as one placeholder (counted while the
// value is made), and the logged text is query text that reads back.
TEST(SlowLog, GeneratedValuesLeaveNoLiteralInTheRecord) {
    // QVR_SLOW_LOG_SEED replays one seed, QVR_SLOW_LOG_ROUNDS runs longer.
    const uint64_t seed = qvr_test::drawn_seed("QVR_SLOW_LOG_SEED");
    // Attaches the replay note to any failure in this scope, so a failed run tells which seed to
    // set.
    SCOPED_TRACE(qvr_test::replay_note("QVR_SLOW_LOG_SEED", seed));
    // Values are drawn with % straight from the engine, whose sequence the C++ standard fixes, so
    // one seed gives the same values again.
    std::mt19937_64 rng(seed);
    Logged log(sql::Duration{0, 0});
    const char* rounds_text = std::getenv("QVR_SLOW_LOG_ROUNDS");
    const long rounds = rounds_text ? std::strtol(rounds_text, nullptr, 10) : 100;
    for (long round = 0; round < rounds; ++round) {
        // Holds one entry for each string, regex and uuid made, so its size is also the expected
        // number of placeholders. The two counters below cover the subsets that are printed with a
        // cast.
        std::vector<std::string> secrets;
        size_t regexes = 0, uuids = 0;
        // A std::function, because the lambda has to call itself through the captured name.
        std::function<sql::Value(int)> make = [&](int depth) -> sql::Value {
            // Past depth 3 only cases 0 to 5 can be drawn, which are all scalars, so the recursion
            // ends: containers occur at depths 0 to 3 and depth 4 holds leaves only.
            switch (rng() % (depth > 3 ? 6 : 8)) {
                case 0: {
                    // Quotes, escapes, astral and combining characters, white space.
                    static const char* const kParts[] = {
                        "'", "\"", "\\", "\n", " ", "\u00A0", "e\u0301", "\U0001F600", "`", "$x"};
                    std::string text = "S" + std::to_string(rng()) + "q";
                    for (int i = rng() % 4; i > 0; --i) text += kParts[rng() % std::size(kParts)];
                    // Only the marker is searched for later, since the parts after it may be
                    // escaped when printed. Digits contain no q, so the first q ends the marker:
                    // S123q followed by a quote and a line break is stored as S123q.
                    secrets.push_back(text.substr(0, text.find('q') + 1));
                    return sql::Value(std::move(text));
                }
                case 1:
                    return sql::Value(static_cast<int64_t>(rng() % 1000));
                case 2:
                    return rng() % 2 ? sql::Value() : sql::Value(sql::Null{});
                case 3:
                    return sql::Value(rng() % 2 == 0);
                case 4: {
                    // Slashes, escapes and classes, which the literal writes escaped.
                    static const char* const kParts[] = {"/", "\\/", "[a/]", "(x|y)", " ", "\\d+"};
                    std::string source = "R" + std::to_string(rng()) + "q";
                    for (int i = rng() % 3; i > 0; --i) source += kParts[rng() % std::size(kParts)];
                    Result<sql::Regex> regex = sql::make_regex(source);
                    EXPECT_TRUE(regex) << source;
                    // Returns before anything is pushed or counted, so a rejected source does not
                    // upset the expected placeholder counts.
                    if (!regex) return sql::Value();
                    secrets.push_back(source.substr(0, source.find('q') + 1));
                    ++regexes;
                    return sql::Value(std::move(*regex));
                }
                case 5: {
                    sql::Uuid u;
                    for (uint8_t& b : u.bytes) b = static_cast<uint8_t>(rng());
                    secrets.push_back(u.to_string());
                    ++uuids;
                    return sql::Value(u);
                }
                case 6: {
                    std::vector<sql::Value> items;
                    for (int i = rng() % 4; i > 0; --i) items.push_back(make(depth + 1));
                    return sql::Value(sql::Array{std::move(items)});
                }
                default: {
                    sql::Object o;
                    // Counting down gives distinct keys, such as f3, f2, f1. A repeated key could
                    // drop a value whose secrets were already counted.
                    for (int i = rng() % 4; i > 0; --i)
                        o.insert("f" + std::to_string(i), make(depth + 1));
                    return sql::Value(std::move(o));
                }
            }
        };
        const sql::Value v = make(0);
        // The value goes in twice, once as text inside the query and once bound to $v, so both the
        // statement and the parameter text are exercised.
        const std::string literal = v.to_string();
        log.seen->records.clear();
        (void)log.s.ds.execute("RETURN [" + literal + ", $v]", query_table::in_test_db(),
                               vars({{"v", v}}));
        ASSERT_EQ(log.seen->records.size(), 1u) << literal;
        const dbs::SlowQueryRecord& r = log.seen->records[0];
        for (const std::string& secret : secrets) {
            EXPECT_EQ(r.statement.find(secret), std::string::npos) << literal;
            EXPECT_EQ(r.params.find(secret), std::string::npos) << literal;
        }
        // Counts occurrences by searching again from one past the last match. The plain
        // placeholder is part of the cast forms, so a uuid adds to the plain count and to the uuid
        // count.
        const auto count = [](const std::string& text, std::string_view placeholder) {
            size_t n = 0;
            for (size_t at = text.find(placeholder); at != std::string::npos;
                 at = text.find(placeholder, at + 1))
                ++n;
            return n;
        };
        // Regexes and uuids stand as the placeholder in a cast of their kind.
        for (const std::string* text : {&r.statement, &r.params}) {
            // A top-level NONE or NULL is left out of the parameter text, so there is nothing to
            // count in it.
            if (text == &r.params && v.is_nullish()) continue;
            // The statement holds the literal once and then only the name $v, and the parameter
            // text holds the value once, so each is expected to have secrets.size() placeholders,
            // not double that.
            EXPECT_EQ(count(*text, "'<redacted>'"), secrets.size()) << literal << "\n" << *text;
            EXPECT_EQ(count(*text, "<regex> '<redacted>'"), regexes) << literal << "\n" << *text;
            EXPECT_EQ(count(*text, "<uuid> '<redacted>'"), uuids) << literal << "\n" << *text;
        }
        // Checks that the redacted text still parses, not that it means the same as the query that
        // ran.
        EXPECT_TRUE(syn::parse(r.statement)) << r.statement;
    }
}

// A deny-listed name keeps its value out of the record, not the statement out of the log; and
// every Unicode White_Space run collapses to one space, not only ASCII ones.
TEST(SlowLog, DeniedNamesAndUnicodeWhiteSpace) {
    Logged log(sql::Duration{0, 0}, {}, {"pin"});
    // The run of U+00A0, U+2028 and a space becomes one space, as does U+3000. The trailing U+2029
    // is not trimmed but leaves a space after z.
    const sql::Value keyed(sql::Object{{{"x\u00A0\u2028 y\u3000z\u2029", sql::Value(1)}}});
    EXPECT_EQ(log.params_of("LET $pin = 7; RETURN $pin + $a", vars({{"a", keyed}})),
              (Texts{"", "$a={ \"x y z \": 1 }"}));
    ASSERT_EQ(log.seen->records.size(), 2u);
    // The 7 stays here because denying a name affects the parameter text only, and a number is not
    // a string literal.
    EXPECT_EQ(log.seen->records[0].statement, "LET $pin = 7");
    EXPECT_EQ(log.seen->records[1].statement, "RETURN $pin + $a");
}

// Logging never changes what a statement answers.
TEST(SlowLog, OutcomesAreTheSameWithOrWithoutTheLog) {
    Logged log(sql::Duration{0, 0});
    // A second store without a log runs the same script, so the CREATE happens once in each and
    // the two outcomes can be compared whole.
    query_table::Store plain;
    const std::string q = "CREATE t:1 SET a = 1; SELECT * FROM t; LET $x = 1 / 'a'; RETURN $x";
    EXPECT_EQ(run(log.s.ds, q), run(plain.ds, q));
}

}  // namespace
}  // namespace engine::ds
