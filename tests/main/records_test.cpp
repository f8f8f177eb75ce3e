// The tracker's records: rows as the engine returns them, read into records and written as
// JSON; rows that do not convert; and rows made by the tracker's own queries on a real store.
#include "main/records.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/ds/datastore.hpp"
#include "engine/iam/session.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/drawn_seed.hpp"
#include "tests/engine/kvs/rocksdb/kvs_test_util.hpp"

namespace tracker {
namespace {

using engine::Result;
namespace sql = engine::sql;
// Inside a test body `Test` names the test fixture's base.
using TestRecord = tracker::Test;

sql::Value parsed(std::string_view text) {
    Result<sql::Value> v = engine::syn::value(text);
    EXPECT_TRUE(v) << text << ": " << v.error().message();
    return v ? std::move(v).value() : sql::Value();
}

template <typename R>
Result<std::vector<R>> read(Result<sql::Value> rows) {
    if constexpr (std::is_same_v<R, Execution>) return read_executions(std::move(rows));
    if constexpr (std::is_same_v<R, Suite>) return read_suites(std::move(rows));
    if constexpr (std::is_same_v<R, TestRecord>) return read_tests(std::move(rows));
}

// Each record of the rows as its JSON text, one per line, or the error's message.
template <typename R>
std::string shown(Result<sql::Value> rows) {
    Result<std::vector<R>> records = read<R>(std::move(rows));
    if (!records) return records.error().message();
    std::string out;
    for (const R& r : *records) out += r.serialize().dump() + "\n";
    return out;
}

enum class Kind { Execution, Suite, Test };

std::string shown(Kind kind, std::string_view rows) {
    switch (kind) {
        case Kind::Execution:
            return shown<Execution>(parsed(rows));
        case Kind::Suite:
            return shown<Suite>(parsed(rows));
        case Kind::Test:
            return shown<TestRecord>(parsed(rows));
    }
    return {};
}

struct Case {
    Kind kind;
    const char* rows;
    const char* expected;
};

constexpr const char* kExecRow =
    "{ id: execution:abc, uid: 'e1', uuid: 'u-1', host: 'box', name: 'nightly', project_id: "
    "'p', suites: '[\"a\"]', comment: 'c', started: d'2024-05-01T10:00:00.125Z', duration: 1.5, "
    "status: 'running', cpu: 12.25, mem_used: 1, mem_total: 2, disk_used: 3, disk_total: 4 }";

const Case kRows[] = {
    // Every field set; the record id is dropped and the keys come in declaration order.
    {Kind::Execution, kExecRow,
     R"({"uid":"e1","uuid":"u-1","host":"box","name":"nightly","project_id":"p","suites":"[\"a\"]","comment":"c","started":"2024-05-01T10:00:00.125Z","duration":1.5,"status":"running","cpu":12.25,"mem_used":1,"mem_total":2,"disk_used":3,"disk_total":4})"
     "\n"},
    // The optional fields of an execution default; the key order of the row does not matter.
    {Kind::Execution,
     "{ status: 'complete', duration: 0, started: 'then', suites: '', project_id: 'p', name: 'n', "
     "host: 'h', uid: 'e2' }",
     R"({"uid":"e2","uuid":"","host":"h","name":"n","project_id":"p","suites":"","comment":"","started":"then","duration":0.0,"status":"complete","cpu":0.0,"mem_used":0,"mem_total":0,"disk_used":0,"disk_total":0})"
     "\n"},
    {Kind::Suite,
     "[{ id: suite:1, uid: 's1', exec_uid: 'e1', name: 'unit', status: 'running', started: "
     "d'2024-05-01T10:00:00Z', duration: 0.0 }, { uid: 's2', exec_uid: 'e1', name: 'it', "
     "status: 'complete', started: 'x', duration: 2.75 }]",
     R"({"uid":"s1","exec_uid":"e1","name":"unit","status":"running","started":"2024-05-01T10:00:00Z","duration":0.0})"
     "\n"
     R"({"uid":"s2","exec_uid":"e1","name":"it","status":"complete","started":"x","duration":2.75})"
     "\n"},
    // A test just started has no duration; a negative action count stays negative.
    {Kind::Test,
     "{ uid: 't1', suite_uid: 's1', name: 'adds', package: 'calc', status: 'running', started: "
     "'x', actions: 0 }",
     R"({"uid":"t1","suite_uid":"s1","name":"adds","package":"calc","status":"running","started":"x","actions":0,"duration":0.0})"
     "\n"},
    {Kind::Test,
     "{ uid: 't2', suite_uid: 's1', name: 'n', package: 'p', status: 'failed', started: 'x', "
     "actions: -1, duration: 5 }",
     R"({"uid":"t2","suite_uid":"s1","name":"n","package":"p","status":"failed","started":"x","actions":-1,"duration":5.0})"
     "\n"},
    // Texts are escaped as the socket messages escape them; decimals read as their text.
    {Kind::Suite,
     "{ uid: 'a\"b\\\\c\\n', exec_uid: '\u00e9', name: 5dec, status: '\x01', started: 'x', "
     "duration: 0.1 }",
     R"({"uid":"a\"b\\c\n","exec_uid":"é","name":"5","status":"\u0001","started":"x","duration":0.1})"
     "\n"},
    // No rows at all.
    {Kind::Test, "[]", ""},
};

TEST(Records, RowsReadAndWriteTheirJson) {
    for (const Case& c : kRows) EXPECT_EQ(shown(c.kind, c.rows), c.expected) << c.rows;
}

// Rows that do not convert: the whole read fails with the first problem.
const Case kBadRows[] = {
    {Kind::Suite, "{ uid: 's', exec_uid: 'e', name: 'n', status: 'r', started: 'x' }",
     "Serialization error: missing field `duration`"},
    // The first absent required field in declaration order is named.
    {Kind::Execution, "{ uid: 'e' }", "Serialization error: missing field `host`"},
    {Kind::Execution,
     "{ uid: 'e', host: 'h', name: 'n', project_id: 'p', suites: '', started: 'x', duration: 0.0, "
     "status: 's', mem_used: 1024.0 }",
     "Serialization error: failed to deserialize; expected a 64-bit unsigned integer, found "
     "floating point `1024`"},
    {Kind::Execution,
     "{ uid: 'e', host: 'h', name: 'n', project_id: 'p', suites: '', started: 'x', duration: 0.0, "
     "status: 's', disk_total: -1 }",
     "Serialization error: failed to deserialize; expected a 64-bit unsigned integer, found "
     "integer `-1`"},
    // Integers convert to a float within 32 bits only.
    {Kind::Execution,
     "{ uid: 'e', host: 'h', name: 'n', project_id: 'p', suites: '', started: 'x', "
     "duration: 5000000000, status: 's' }",
     "Serialization error: failed to deserialize; expected a 64-bit float, found integer "
     "`5000000000`"},
    {Kind::Suite,
     "{ uid: 's', exec_uid: 'e', name: 'n', status: 'r', started: 'x', duration: -2147483649 }",
     "Serialization error: failed to deserialize; expected a 64-bit float, found integer "
     "`-2147483649`"},
    {Kind::Test,
     "{ uid: 't', suite_uid: 's', name: 'n', package: 'p', status: 'r', started: 'x', "
     "actions: 2.0 }",
     "Serialization error: failed to deserialize; expected a 64-bit signed integer, found "
     "floating point `2`"},
    // NULL is a value, not an absent key.
    {Kind::Test,
     "{ uid: 't', suite_uid: 's', name: 'n', package: 'p', status: 'r', started: 'x', "
     "duration: NULL }",
     "Serialization error: failed to deserialize; expected a 64-bit float, found Option value"},
    {Kind::Suite, "{ uid: 1, exec_uid: 'e', name: 'n', status: 'r', started: 'x', duration: 0 }",
     "Serialization error: failed to deserialize; expected a string, found integer `1`"},
    {Kind::Suite, "{ uid: 's', exec_uid: 'e', name: 'n', status: true, started: 'x', duration: 0 }",
     "Serialization error: failed to deserialize; expected a string, found boolean `true`"},
    {Kind::Suite,
     "{ uid: 's', exec_uid: 'e', name: 'n', status: 'r', started: 'x', duration: '1' }",
     "Serialization error: failed to deserialize; expected a 64-bit float, found string \"1\""},
    // A good row does not save the list from a bad one after it.
    {Kind::Suite,
     "[{ uid: 's', exec_uid: 'e', name: 'n', status: 'r', started: 'x', duration: 0 }, 5]",
     "Serialization error: failed to deserialize; expected struct Suite, found integer `5`"},
    {Kind::Test, "NONE",
     "Serialization error: failed to deserialize; expected struct Test, found Option value"},
};

TEST(Records, RowsThatDoNotConvertFailTheRead) {
    for (const Case& c : kBadRows) EXPECT_EQ(shown(c.kind, c.rows), c.expected) << c.rows;
}

// A record read straight from a row against the same row read through its structured form:
// the same record, or the same error, on generated rows that mix every field with values of
// the kinds a field takes, does not take, and that the direct read leaves to the structured
// path (nested values, record ids, uuids, durations), beside keys of no field.
template <typename R>
std::string outcome(Result<R> r) {
    return r ? r->serialize().dump() : "error: " + r.error().message();
}

template <typename R>
std::string via_structured(sql::Value row) {
    Result<sql::StructuredData> node = std::move(row).into_structured();
    return node ? outcome(R::deserialize(std::move(node).value()))
                : outcome(Result<R>(node.error()));
}

TEST(Records, DirectReadAgreesWithTheStructuredForm) {
    const char* const names[] = {"uid", "uuid", "host", "name", "project_id", "suites", "comment",
                                 "started", "status", "duration", "cpu", "mem_used", "disk_total",
                                 "exec_uid", "suite_uid", "package", "actions", "id", "zz_other",
                                 // Other names of a field's first character and length.
                                 "statux", "suite_uie", "namf", "uidabcdefghijklmnop",
                                 "s_________6____long____", "Status"};
    const char* const values[] = {"'text'",
                                  "''",
                                  "5",
                                  "-1",
                                  "0",
                                  "2.5",
                                  "1024.0",
                                  "5dec",
                                  "4294967295",
                                  "4294967296",
                                  "-2147483649",
                                  "NONE",
                                  "NULL",
                                  "true",
                                  "d'2024-05-01T10:00:00.125Z'",
                                  "[1, 2]",
                                  "{ a: 1 }",
                                  "test:abc",
                                  "1s",
                                  "u'0189e2c4-6a5e-7b5e-9f4e-3c8b2d6e1a77'",
                                  "9223372036854775807"};
    // Start from rows that hold every required field, so that most rows convert.
    const char* const complete[] = {
        "uid: 'u', uuid: 'x', host: 'h', name: 'n', project_id: 'p', suites: 's', started: 'x', "
        "duration: 1.0, status: 's', exec_uid: 'e', suite_uid: 's', package: 'p'"};
    const uint64_t seed = qvr_test::drawn_seed("QVR_RECORDS_SEED");
    SCOPED_TRACE(qvr_test::replay_note("QVR_RECORDS_SEED", seed));
    std::mt19937 rng(seed);
    int written = 0, declined = 0, listed_written = 0, listed_declined = 0;
    for (int round = 0; round < 600; ++round) {
        std::string text = "{ ";
        if (rng() % 4 != 0) text += std::string(complete[0]) + ", ";
        const int extra = static_cast<int>(rng() % 4);
        std::vector<std::string> used;
        for (int i = 0; i < extra; ++i) {
            const std::string name = names[rng() % std::size(names)];
            if (std::find(used.begin(), used.end(), name) != used.end()) continue;
            used.push_back(name);
            text += name + ": " + values[rng() % std::size(values)] + ", ";
        }
        text += "zz_last: 1 }";
        // A key repeated in the text leaves one entry in the object, as in a stored row.
        const sql::Value row = parsed(text);
        EXPECT_EQ(outcome(Execution::from_value(row)), via_structured<Execution>(row))
            << "seed " << seed << ": " << text;
        EXPECT_EQ(outcome(Suite::from_value(row)), via_structured<Suite>(row))
            << "seed " << seed << ": " << text;
        EXPECT_EQ(outcome(TestRecord::from_value(row)), via_structured<TestRecord>(row))
            << "seed " << seed << ": " << text;
        // A test's text written from the row is the text of the record it reads as; a row it
        // declines writes nothing, and is left to the record's read.
        std::string direct = "kept";
        Result<TestRecord> read = TestRecord::from_value(row);
        if (TestRecord::append_json_of(row, direct)) {
            ASSERT_TRUE(read) << "seed " << seed << ": " << text;
            std::string text_of_record = "kept";
            read->append_json(text_of_record);
            EXPECT_EQ(direct, text_of_record) << "seed " << seed << ": " << text;
        } else {
            EXPECT_EQ(direct, "kept") << "seed " << seed << ": " << text;
        }
        ++(TestRecord::append_json_of(row, direct) ? written : declined);
        // The row as a stored record's members writes the same text, or declines alike.
        const auto stored = engine::revision::to_bytes(row);
        ASSERT_TRUE(stored) << text;
        std::vector<engine::revision::PlainMember> members;
        if (engine::revision::read_plain_members(*stored, members)) {
            std::string from_members = "kept", from_row = "kept";
            EXPECT_EQ(TestRecord::append_json_of(members, from_members),
                      TestRecord::append_json_of(row, from_row))
                << "seed " << seed << ": " << text;
            EXPECT_EQ(from_members, from_row) << "seed " << seed << ": " << text;
            ++(from_members.size() > 4 ? listed_written : listed_declined);
        }
    }
    EXPECT_GT(listed_written, 0) << "seed " << seed;
    EXPECT_GT(listed_declined, 0) << "seed " << seed;
    // Both ways were taken.
    EXPECT_GT(written, 0) << "seed " << seed;
    EXPECT_GT(declined, 0) << "seed " << seed;
    // Rows that are no objects at all.
    for (const char* text : {"5", "NONE", "[{ uid: 'u' }]", "'row'"}) {
        const sql::Value row = parsed(text);
        EXPECT_EQ(outcome(Suite::from_value(row)), via_structured<Suite>(row)) << text;
    }
}

TEST(Records, RepeatedFieldFails) {
    // Engine objects hold each key once, so the repeated key comes from a hand-built map.
    sql::StructuredData::Map m;
    m.entries.emplace_back(sql::StructuredData::string("uid"), sql::StructuredData::string("a"));
    m.entries.emplace_back(sql::StructuredData::string("uid"), sql::StructuredData::string("b"));
    Result<TestRecord> t = TestRecord::deserialize(sql::StructuredData{std::move(m)});
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message(), "Serialization error: duplicate field `uid`");
}

TEST(Records, StatementErrorPassesThroughUnchanged) {
    Result<sql::Value> failed =
        engine::Error::make(engine::ErrorKind::Serialization, "kept as it is");
    Result<std::vector<Suite>> r = read_suites(std::move(failed));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Serialization error: kept as it is");
}

TEST(Records, StartedShowsTheFewestSubSecondDigits) {
    const std::pair<const char*, const char*> cases[] = {
        {"d'2024-05-01T10:00:00.125Z'", "2024-05-01T10:00:00.125Z"},
        {"d'2024-05-01T10:00:00.000001Z'", "2024-05-01T10:00:00.000001Z"},
        {"d'2024-05-01T10:00:00.000000001Z'", "2024-05-01T10:00:00.000000001Z"},
        {"d'2024-05-01T10:00:00.120Z'", "2024-05-01T10:00:00.120Z"},
        {"d'2024-05-01T10:00:00Z'", "2024-05-01T10:00:00Z"},
        // Another offset is shown in UTC.
        {"d'2024-05-01T12:00:00+02:00'", "2024-05-01T10:00:00Z"},
    };
    for (const auto& [literal, text] : cases) {
        std::string row =
            "{ uid: 's', exec_uid: 'e', name: 'n', status: 'r', duration: 0, "
            "started: " +
            std::string(literal) + " }";
        Result<std::vector<Suite>> r = read_suites(parsed(row));
        ASSERT_TRUE(r) << r.error().message();
        ASSERT_EQ(r->size(), 1u);
        EXPECT_EQ((*r)[0].started, text) << literal;
    }
}

// The text a record writes by itself, which the snapshot joins, against the text of its JSON
// value.
template <typename R>
void expect_direct_text_is_the_values(const R& r) {
    std::string direct;
    r.append_json(direct);
    EXPECT_EQ(direct, to_json_text(r.serialize()));
}

TEST(Records, FloatsWriteShortestAndNonFiniteAsNull) {
    const std::pair<double, const char*> cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {2.0, "2.0"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1e300, "1e+300"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [value, text] : cases) {
        Suite s;
        s.duration = value;
        EXPECT_EQ(s.serialize()["duration"].dump(), text);
        Execution e;
        e.cpu = value;
        EXPECT_EQ(e.serialize()["cpu"].dump(), text);
        expect_direct_text_is_the_values(s);
        expect_direct_text_is_the_values(e);
    }
}

TEST(Records, HeartbeatFiguresBeyondSignedRangeAreClamped) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    const std::pair<uint64_t, int64_t> cases[] = {
        {0, 0},
        {1024, 1024},
        {static_cast<uint64_t>(kMax), kMax},
        {static_cast<uint64_t>(kMax) + 1, kMax},
        {std::numeric_limits<uint64_t>::max(), kMax},
    };
    for (const auto& [figure, bound] : cases) EXPECT_EQ(heartbeat_figure(figure), bound) << figure;
}

// ---- round trips from generated records ----

std::string random_text(std::mt19937_64& rng) {
    // Quotes, backslashes, control characters and multi-byte UTF-8 all have to survive.
    static const std::vector<std::string> pieces = {
        "a", "Z", "0", " ", "\"", "\\", "\n", "\t", "\x01", "\x1f", "/", "é", "€", "𝄞", "'"};
    std::string s;
    const size_t n = rng() % 8;
    for (size_t i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
    return s;
}

double random_float(std::mt19937_64& rng) {
    switch (rng() % 4) {
        case 0:
            return static_cast<double>(static_cast<int32_t>(rng()));
        case 1:
            return std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
        case 2:
            return std::ldexp(std::uniform_real_distribution<double>(0.5, 1.0)(rng),
                              static_cast<int>(rng() % 2000) - 1000);
        default:
            return 0.0;
    }
}

uint64_t random_figure(std::mt19937_64& rng) {
    // Figures travel through the engine's signed integers.
    return rng() % 2 ? rng() % 100000 : rng() >> 1;
}

// The record's JSON text back into an engine value, as a stored row would give it.
template <typename R>
R through_json(const R& r) {
    Result<sql::Value> row = engine::syn::json(r.serialize().dump());
    EXPECT_TRUE(row) << row.error().message();
    Result<std::vector<R>> back = read<R>(std::move(row));
    EXPECT_TRUE(back) << back.error().message();
    if (!back || back->size() != 1) return {};
    return (*back)[0];
}

TEST(Records, GeneratedRecordsRoundTripThroughJson) {
    std::mt19937_64 rng(20261216);
    for (int i = 0; i < 200; ++i) {
        Execution e{random_text(rng),   random_text(rng),   random_text(rng),  random_text(rng),
                    random_text(rng),   random_text(rng),   random_text(rng),  random_text(rng),
                    random_float(rng),  random_text(rng),   random_float(rng), random_figure(rng),
                    random_figure(rng), random_figure(rng), random_figure(rng)};
        EXPECT_EQ(through_json(e), e) << e.serialize().dump();
        expect_direct_text_is_the_values(e);
        Suite s{random_text(rng), random_text(rng), random_text(rng),
                random_text(rng), random_text(rng), random_float(rng)};
        EXPECT_EQ(through_json(s), s) << s.serialize().dump();
        expect_direct_text_is_the_values(s);
        TestRecord t{random_text(rng),
                     random_text(rng),
                     random_text(rng),
                     random_text(rng),
                     random_text(rng),
                     random_text(rng),
                     static_cast<int64_t>(rng()),
                     random_float(rng)};
        EXPECT_EQ(through_json(t), t) << t.serialize().dump();
        expect_direct_text_is_the_values(t);
    }
}

// ---- rows made by the tracker's own queries ----

constexpr const char* kStartExecution =
    "CREATE execution CONTENT { uid: $uid, uuid: $uuid, host: $host, name: $name, project_id: "
    "$pid, suites: $suites, comment: $comment, started: time::now(), duration: 0.0, status: "
    "'running', cpu: 0.0, mem_used: 0, mem_total: 0, disk_used: 0, disk_total: 0 }";
constexpr const char* kHeartbeat =
    "UPDATE execution SET cpu = $cpu, mem_used = $mem_used, mem_total = $mem_total, disk_used = "
    "$disk_used, disk_total = $disk_total WHERE uid = $uid AND status = 'running'";
constexpr const char* kStartSuite =
    "CREATE suite CONTENT { uid: $uid, exec_uid: $e_uid, name: $name, status: 'running', "
    "started: time::now(), duration: 0.0 }";
constexpr const char* kStartTest =
    "CREATE test CONTENT { uid: $uid, suite_uid: $s_uid, name: $name, package: $pkg, status: "
    "'running', started: time::now(), actions: 0 }";
constexpr const char* kEndTest =
    "UPDATE test SET status = $st, actions = $actions, duration = <float>(time::unix(time::now()) "
    "- time::unix(started)) WHERE uid = $uid";

class TrackerStore : public ::testing::Test {
  protected:
    // The result of statement 0 of a query, as the take operations see it.
    Result<sql::Value> run(std::string_view text,
                           std::vector<std::pair<std::string, sql::Value>> bindings) {
        sql::Object vars;
        for (auto& [name, value] : bindings) vars.insert(name, std::move(value));
        Result<std::vector<engine::dbs::Response>> r = ds_.execute(text, session_, vars);
        if (!r) return std::move(r).error();
        EXPECT_EQ(r->size(), 1u) << text;
        return std::move((*r)[0].result);
    }

    kvs_test::TempDir dir_;
    engine::ds::Datastore ds_ = engine::ds::Datastore::open("rocksdb://" + dir_.path()).value();
    engine::iam::Session session_ = [] {
        engine::iam::Session s;
        s.ns = "test_ns";
        s.db = "qvr_db";
        return s;
    }();
};

// "YYYY-MM-DDTHH:MM:SS" with an optional fraction of 3, 6 or 9 digits, then Z.
bool is_utc_rfc3339(const std::string& s) {
    if (s.size() < 20 || s[4] != '-' || s[10] != 'T' || s.back() != 'Z') return false;
    const size_t frac = s.size() - 20;
    if (frac == 0) return true;
    return s[19] == '.' && (frac == 4 || frac == 7 || frac == 10);
}

TEST_F(TrackerStore, CreatedRowsReadBackAsRecords) {
    ASSERT_TRUE(run(kStartExecution, {{"uid", "e1"},
                                      {"uuid", "u1"},
                                      {"host", "box"},
                                      {"name", "nightly"},
                                      {"pid", "p"},
                                      {"suites", "[]"},
                                      {"comment", ""}}));
    ASSERT_TRUE(run(kStartSuite, {{"uid", "s1"}, {"e_uid", "e1"}, {"name", "unit"}}));
    ASSERT_TRUE(
        run(kStartTest, {{"uid", "t1"}, {"s_uid", "s1"}, {"name", "adds"}, {"pkg", "calc"}}));

    Result<std::vector<Execution>> execs =
        read_executions(run("SELECT * FROM execution WHERE uid = $uid", {{"uid", "e1"}}));
    ASSERT_TRUE(execs) << execs.error().message();
    ASSERT_EQ(execs->size(), 1u);
    Execution& e = (*execs)[0];
    EXPECT_TRUE(is_utc_rfc3339(e.started)) << e.started;
    e.started.clear();
    EXPECT_EQ(
        e.serialize().dump(),
        R"({"uid":"e1","uuid":"u1","host":"box","name":"nightly","project_id":"p","suites":"[]","comment":"","started":"","duration":0.0,"status":"running","cpu":0.0,"mem_used":0,"mem_total":0,"disk_used":0,"disk_total":0})");

    // The row CREATE itself returns reads the same way.
    Result<std::vector<Suite>> suites =
        read_suites(run("SELECT * FROM suite WHERE exec_uid = $uid", {{"uid", "e1"}}));
    ASSERT_TRUE(suites) << suites.error().message();
    ASSERT_EQ(suites->size(), 1u);
    EXPECT_EQ((*suites)[0].uid, "s1");
    EXPECT_EQ((*suites)[0].status, "running");
    EXPECT_TRUE(is_utc_rfc3339((*suites)[0].started)) << (*suites)[0].started;

    // A test row just created has no duration yet.
    Result<std::vector<TestRecord>> tests =
        read_tests(run("SELECT * FROM test WHERE uid = $uid", {{"uid", "t1"}}));
    ASSERT_TRUE(tests) << tests.error().message();
    ASSERT_EQ(tests->size(), 1u);
    EXPECT_EQ((*tests)[0].duration, 0.0);
    EXPECT_EQ((*tests)[0].actions, 0);

    ASSERT_TRUE(run(kEndTest, {{"st", "failed"}, {"actions", int64_t{-3}}, {"uid", "t1"}}));
    tests = read_tests(run("SELECT * FROM test WHERE uid = $uid", {{"uid", "t1"}}));
    ASSERT_TRUE(tests) << tests.error().message();
    ASSERT_EQ(tests->size(), 1u);
    EXPECT_EQ((*tests)[0].status, "failed");
    EXPECT_EQ((*tests)[0].actions, -3);
    EXPECT_GE((*tests)[0].duration, 0.0);

    // The stored row without its id, as the snapshot takes it, is written as it stands, with
    // the text of the record it reads as (its start a datetime).
    Result<sql::Value> stored = run("SELECT * FROM test WHERE uid = $uid", {{"uid", "t1"}});
    ASSERT_TRUE(stored && stored->array() && stored->array()->items.size() == 1u);
    sql::Value& row = stored->array()->items[0];
    ASSERT_TRUE(row.object()->remove("id"));
    std::string direct, text;
    ASSERT_TRUE(TestRecord::append_json_of(row, direct));
    (*tests)[0].append_json(text);
    EXPECT_EQ(direct, text);
}

TEST_F(TrackerStore, HeartbeatFiguresAreStoredClamped) {
    ASSERT_TRUE(run(kStartExecution, {{"uid", "e1"},
                                      {"uuid", ""},
                                      {"host", "h"},
                                      {"name", "n"},
                                      {"pid", "p"},
                                      {"suites", ""},
                                      {"comment", ""}}));
    const uint64_t huge = std::numeric_limits<uint64_t>::max();
    ASSERT_TRUE(run(kHeartbeat, {{"uid", "e1"},
                                 {"cpu", 0.5},
                                 {"mem_used", heartbeat_figure(huge)},
                                 {"mem_total", heartbeat_figure(uint64_t{1} << 63)},
                                 {"disk_used", heartbeat_figure(7)},
                                 {"disk_total", heartbeat_figure(0)}}));
    Result<std::vector<Execution>> execs =
        read_executions(run("SELECT * FROM execution WHERE uid = $uid", {{"uid", "e1"}}));
    ASSERT_TRUE(execs) << execs.error().message();
    ASSERT_EQ(execs->size(), 1u);
    const Execution& e = (*execs)[0];
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    EXPECT_EQ(e.cpu, 0.5);
    EXPECT_EQ(e.mem_used, kMax);
    EXPECT_EQ(e.mem_total, kMax);
    EXPECT_EQ(e.disk_used, 7u);
    EXPECT_EQ(e.disk_total, 0u);
}

TEST_F(TrackerStore, RowsTheTrackerDidNotShapeFailTheRead) {
    // A suite written without a duration, as a hand-made row could be.
    ASSERT_TRUE(
        run("CREATE suite CONTENT { uid: 's9', exec_uid: 'e', name: 'n', status: 'r', "
            "started: time::now() }",
            {}));
    Result<std::vector<Suite>> suites =
        read_suites(run("SELECT * FROM suite WHERE uid = $uid", {{"uid", "s9"}}));
    ASSERT_FALSE(suites);
    EXPECT_EQ(suites.error().message(), "Serialization error: missing field `duration`");
    // A statement that returns a single value, not a list, is one row.
    Result<std::vector<Suite>> single = read_suites(run("RETURN 1", {}));
    ASSERT_FALSE(single);
    EXPECT_EQ(single.error().message(),
              "Serialization error: failed to deserialize; expected struct Suite, found integer "
              "`1`");
}

}  // namespace
}  // namespace tracker
