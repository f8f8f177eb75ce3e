// Records end to end through the Datastore on a RocksDB store in a temporary directory: the
// tracker's own query texts with the rows it reads back, a store reopened, writers racing on the
// same records, and statements over 100,000 records under TIMEOUT, cancellation and TEMPFILES.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/ds/datastore.hpp"
#include "engine/exe/stack.hpp"
#include "engine/iam/session.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/sql/ctx/stop_at_look.hpp"
#include "engine/sql/syntax/statement.hpp"
#include "engine/syn/parser/entry.hpp"
#include "tests/engine/ds/certain_stop.hpp"
#include "tests/engine/kvs/rocksdb/kvs_test_util.hpp"

namespace engine::ds {
namespace records_test {

constexpr const char* kTimedout = "The query was not executed because it exceeded the timeout";
constexpr const char* kCancelled = "The query was not executed due to a cancelled transaction";
constexpr const char* kRetryable =
    "Failed to commit transaction due to a read or write conflict. This transaction can be "
    "retried";
constexpr const char* kNotExecuted = "The query was not executed due to a failed transaction";

// ---- the tracker's query texts ----

constexpr const char* kStartExecution =
    "CREATE execution CONTENT { uid: $uid, uuid: $uuid, host: $host, name: $name, project_id: "
    "$pid, suites: $suites, comment: $comment, started: time::now(), duration: 0.0, status: "
    "'running', cpu: 0.0, mem_used: 0, mem_total: 0, disk_used: 0, disk_total: 0 }";
constexpr const char* kPurge = "DELETE execution WHERE started < time::now() - <duration>$dur";
constexpr const char* kHeartbeat =
    "UPDATE execution SET cpu = $cpu, mem_used = $mem_used, mem_total = $mem_total, disk_used = "
    "$disk_used, disk_total = $disk_total WHERE uid = $uid AND status = 'running'";
constexpr const char* kStartSuite =
    "CREATE suite CONTENT { uid: $uid, exec_uid: $e_uid, name: $name, status: 'running', "
    "started: time::now(), duration: 0.0 }";
constexpr const char* kEndSuite =
    "UPDATE suite SET status = 'complete', duration = <float>(time::unix(time::now()) - "
    "time::unix(started)) WHERE uid = $uid";
constexpr const char* kStartTest =
    "CREATE test CONTENT { uid: $uid, suite_uid: $s_uid, name: $name, package: $pkg, status: "
    "'running', started: time::now(), actions: 0 }";
constexpr const char* kEndTest =
    "UPDATE test SET status = $st, actions = $actions, duration = <float>(time::unix(time::now()) "
    "- time::unix(started)) WHERE uid = $uid";
constexpr const char* kCancelTests =
    "UPDATE test SET status = 'canceled', duration = <float>(time::unix(time::now()) - "
    "time::unix(started)) WHERE status = 'running' AND suite_uid = $suid";
constexpr const char* kCompleteSuites =
    "UPDATE suite SET status = 'complete', duration = <float>(time::unix(time::now()) - "
    "time::unix(started)) WHERE status = 'running' AND exec_uid = $uid";
constexpr const char* kFinishExecution =
    "UPDATE execution SET status = $status, duration = <float>(time::unix(time::now()) - "
    "time::unix(started)) WHERE uid = $uid";
constexpr const char* kFindExecution = "SELECT * FROM execution WHERE uid = $uid";
constexpr const char* kFindSuite = "SELECT * FROM suite WHERE uid = $uid";
constexpr const char* kFindTest = "SELECT * FROM test WHERE uid = $uid";
constexpr const char* kSuitesOf = "SELECT * FROM suite WHERE exec_uid = $uid";
constexpr const char* kAllExecutions = "SELECT * FROM execution ORDER BY started DESC";
constexpr const char* kAllSuites = "SELECT * FROM suite ORDER BY started ASC";
constexpr const char* kAllTests = "SELECT * FROM test ORDER BY id ASC";

// ---- helpers ----

// Parameters in the order a caller binds them.
using Bindings = std::vector<std::pair<std::string, sql::Value>>;

sql::Object variables(const Bindings& bindings) {
    sql::Object vars;
    for (const auto& [name, value] : bindings) vars.insert(name, value);
    return vars;
}

iam::Session tracker_session() {
    iam::Session s;
    s.ns = "test_ns";
    s.db = "qvr_db";
    return s;
}

std::string shown(const Result<sql::Value>& r) {
    return r ? r->to_string() : r.error().message();
}

// A datastore over a directory that outlives it, so that it can be reopened.
class Store {
  public:
    Store() { open(); }

    void reopen() {
        ds_.reset();
        open();
    }
    const Datastore& ds() const { return *ds_; }
    Datastore& configure() { return *ds_; }

    // One result per statement; a failure of the whole call is the one result.
    std::vector<Result<sql::Value>> run(std::string_view text, const Bindings& b = {}) const {
        Result<std::vector<dbs::Response>> r = ds_->execute(text, session_, variables(b));
        std::vector<Result<sql::Value>> out;
        if (!r) {
            out.emplace_back(std::move(r).error());
            return out;
        }
        for (dbs::Response& resp : *r) out.push_back(std::move(resp.result));
        return out;
    }
    // Each result as query text, or its error's message.
    std::vector<std::string> texts(std::string_view text, const Bindings& b = {}) const {
        std::vector<std::string> out;
        for (const Result<sql::Value>& r : run(text, b)) out.push_back(shown(r));
        return out;
    }
    // The value of a one-statement query; anything else fails the test and gives NONE.
    sql::Value value(std::string_view text, const Bindings& b = {}) const {
        std::vector<Result<sql::Value>> r = run(text, b);
        if (r.size() != 1 || !r[0]) {
            ADD_FAILURE() << text << " answered "
                          << (r.size() == 1 ? r[0].error().message()
                                            : std::to_string(r.size()) + " results");
            return sql::Value();
        }
        return std::move(r[0]).value();
    }
    std::string text(std::string_view text, const Bindings& b = {}) const {
        return value(text, b).to_string();
    }

    // The tracker's runner actions, with the bindings it sends.
    sql::Value start_execution(const std::string& uid, const std::string& host = "unknown") const {
        return value(kStartExecution, {{"uid", sql::Strand(uid)},
                                       {"uuid", sql::Strand("uuid-" + uid)},
                                       {"host", sql::Strand(host)},
                                       {"name", sql::Strand("run " + uid)},
                                       {"pid", sql::Strand("default")},
                                       {"suites", sql::Strand("[]")},
                                       {"comment", sql::Strand("")}});
    }
    sql::Value start_suite(const std::string& uid, const std::string& exec_uid) const {
        return value(kStartSuite, {{"uid", sql::Strand(uid)},
                                   {"e_uid", sql::Strand(exec_uid)},
                                   {"name", sql::Strand("suite " + uid)}});
    }
    sql::Value start_test(const std::string& uid, const std::string& suite_uid) const {
        return value(kStartTest, {{"uid", sql::Strand(uid)},
                                  {"s_uid", sql::Strand(suite_uid)},
                                  {"name", sql::Strand("case " + uid)},
                                  {"pkg", sql::Strand("qvr.cases")}});
    }
    sql::Value end_test(const std::string& uid, const std::string& status, int64_t actions) const {
        return value(kEndTest, {{"st", sql::Strand(status)},
                                {"actions", sql::Value(actions)},
                                {"uid", sql::Strand(uid)}});
    }
    sql::Value heartbeat(const std::string& uid, double cpu, int64_t mem_used, int64_t mem_total,
                         int64_t disk_used, int64_t disk_total) const {
        return value(kHeartbeat, {{"uid", sql::Strand(uid)},
                                  {"cpu", sql::Value(cpu)},
                                  {"mem_used", sql::Value(mem_used)},
                                  {"mem_total", sql::Value(mem_total)},
                                  {"disk_used", sql::Value(disk_used)},
                                  {"disk_total", sql::Value(disk_total)}});
    }
    // The cancel cascade of one execution: its running tests, its running suites, itself.
    void finish_execution(const std::string& uid, const std::string& status) const {
        const sql::Value suites = value(kSuitesOf, {{"uid", sql::Strand(uid)}});
        ASSERT_NE(suites.array(), nullptr) << suites.to_string();
        for (const sql::Value& suite : suites.array()->items) {
            const sql::Value* suid = suite.object() ? suite.object()->get("uid") : nullptr;
            ASSERT_NE(suid, nullptr) << suite.to_string();
            value(kCancelTests, {{"suid", *suid}});
        }
        value(kCompleteSuites, {{"uid", sql::Strand(uid)}});
        value(kFinishExecution, {{"uid", sql::Strand(uid)}, {"status", sql::Strand(status)}});
    }

  private:
    void open() { ds_.emplace(Datastore::open("rocksdb://" + dir_.path()).value()); }

    kvs_test::TempDir dir_;
    std::optional<Datastore> ds_;
    iam::Session session_ = tracker_session();
};

// The rows of a result array; a value of another kind fails the test.
std::vector<const sql::Object*> rows(const sql::Value& v) {
    std::vector<const sql::Object*> out;
    const sql::Array* a = v.array();
    if (a == nullptr) {
        ADD_FAILURE() << "not an array: " << v.to_string();
        return out;
    }
    for (const sql::Value& item : a->items) {
        if (item.object() == nullptr)
            ADD_FAILURE() << "not a row: " << item.to_string();
        else
            out.push_back(item.object());
    }
    return out;
}

// `key` of every row as query text, "absent" where a row has no such key.
std::vector<std::string> column(const sql::Value& v, std::string_view key) {
    std::vector<std::string> out;
    for (const sql::Object* row : rows(v)) {
        const sql::Value* field = row->get(key);
        out.push_back(field ? field->to_string() : "absent");
    }
    return out;
}

// What kind of number `key` holds in every row: "float", "int", another kind's name, or
// "absent". The tracker refuses a float where it reads an integer and the reverse.
std::vector<std::string> number_kinds(const sql::Value& v, std::string_view key) {
    std::vector<std::string> out;
    for (const sql::Object* row : rows(v)) {
        const sql::Value* field = row->get(key);
        if (field == nullptr)
            out.emplace_back("absent");
        else if (const sql::Number* n = field->number())
            out.emplace_back(n->is_float() ? "float" : n->is_int() ? "int" : "decimal");
        else
            out.emplace_back(field->kind_name());
    }
    return out;
}

// The rows without the fields that differ from run to run (the generated id and the start
// time), as query text.
std::string stable(const sql::Value& v) {
    sql::Array out;
    for (const sql::Object* row : rows(v)) {
        sql::Object copy = *row;
        copy.remove("id");
        copy.remove("started");
        out.items.emplace_back(std::move(copy));
    }
    return sql::Value(std::move(out)).to_string();
}

// The key of every row's generated record id.
std::vector<std::string> generated_keys(const sql::Value& v) {
    std::vector<std::string> out;
    for (const sql::Object* row : rows(v)) {
        const sql::Value* id = row->get("id");
        const sql::Thing* thing = id ? id->thing() : nullptr;
        const std::string* key = thing ? std::get_if<std::string>(&thing->id.v) : nullptr;
        if (key == nullptr)
            ADD_FAILURE() << "no generated id: " << sql::Value(*row).to_string();
        else
            out.push_back(*key);
    }
    return out;
}

class StatementsRun : public ::testing::Test {};
using TrackerRecords = StatementsRun;
using ConcurrentWriters = StatementsRun;

bool is_retryable(const std::string& message) {
    return message == kRetryable || message == std::string(kNotExecuted) + ". " + kRetryable;
}

// ---- the tracker's rows ----

struct CreatedRow {
    const char* table;
    const char* find;  // the lookup by uid
    const char* uid;
    // The row as created, without id and started: every column with the kind the tracker
    // reads, and no column it does not write.
    const char* row;
};

TEST_F(TrackerRecords, CreateWithContentStoresEveryColumnAndLookupsFindTheRow) {
    const CreatedRow kCases[] = {
        {"execution", kFindExecution, "e1",
         "[{ comment: '', cpu: 0f, disk_total: 0, disk_used: 0, duration: 0f, host: 'h1', "
         "mem_total: 0, mem_used: 0, name: 'run e1', project_id: 'default', status: 'running', "
         "suites: '[]', uid: 'e1', uuid: 'uuid-e1' }]"},
        {"suite", kFindSuite, "s1",
         "[{ duration: 0f, exec_uid: 'e1', name: 'suite s1', status: 'running', uid: 's1' }]"},
        // A test row has no duration until it ends.
        {"test", kFindTest, "t1",
         "[{ actions: 0, name: 'case t1', package: 'qvr.cases', status: 'running', suite_uid: "
         "'s1', uid: 't1' }]"},
    };
    Store s;
    const sql::Value created[] = {s.start_execution("e1", "h1"), s.start_suite("s1", "e1"),
                                  s.start_test("t1", "s1")};
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const CreatedRow& c = kCases[i];
        SCOPED_TRACE(c.table);
        EXPECT_EQ(stable(created[i]), c.row);
        const std::vector<const sql::Object*> made = rows(created[i]);
        ASSERT_EQ(made.size(), 1u);
        const sql::Value* id = made[0]->get("id");
        ASSERT_NE(id, nullptr);
        ASSERT_NE(id->thing(), nullptr) << id->to_string();
        EXPECT_EQ(id->thing()->tb, c.table);
        const sql::Value* started = made[0]->get("started");
        ASSERT_NE(started, nullptr);
        EXPECT_TRUE(started->is<sql::Datetime>()) << started->to_string();

        // The lookup gives back exactly the row the CREATE answered; another uid finds none.
        const sql::Value found = s.value(c.find, {{"uid", sql::Strand(c.uid)}});
        EXPECT_TRUE(found.eq(created[i])) << found.to_string();
        EXPECT_EQ(s.text(c.find, {{"uid", sql::Strand("other")}}), "[]");
    }
    // Nothing makes a uid unique: a second start makes a second row.
    s.start_execution("e1");
    EXPECT_EQ(column(s.value(kFindExecution, {{"uid", sql::Strand("e1")}}), "uid"),
              (std::vector<std::string>{"'e1'", "'e1'"}));
}

TEST_F(TrackerRecords, HeartbeatsChangeOnlyRunningExecutions) {
    Store s;
    s.start_execution("e1");
    s.start_execution("e2");
    s.finish_execution("e2", "complete");

    EXPECT_EQ(stable(s.heartbeat("e1", 12.5, 1024, 4096, 10, 100)),
              "[{ comment: '', cpu: 12.5f, disk_total: 100, disk_used: 10, duration: 0f, host: "
              "'unknown', "
              "mem_total: 4096, mem_used: 1024, name: 'run e1', project_id: 'default', status: "
              "'running', suites: '[]', uid: 'e1', uuid: 'uuid-e1' }]");
    EXPECT_EQ(s.heartbeat("e2", 50.0, 1, 1, 1, 1).to_string(), "[]");
    EXPECT_EQ(s.heartbeat("missing", 50.0, 1, 1, 1, 1).to_string(), "[]");
    // A heartbeat with only a load figure zeroes the others.
    s.heartbeat("e1", 3.0, 0, 0, 0, 0);

    const sql::Value all = s.value("SELECT * FROM execution ORDER BY uid");
    EXPECT_EQ(column(all, "status"), (std::vector<std::string>{"'running'", "'complete'"}));
    EXPECT_EQ(column(all, "cpu"), (std::vector<std::string>{"3f", "0f"}));
    for (const char* figure : {"mem_used", "mem_total", "disk_used", "disk_total"})
        EXPECT_EQ(column(all, figure), (std::vector<std::string>{"0", "0"})) << figure;
    EXPECT_EQ(number_kinds(all, "cpu"), (std::vector<std::string>{"float", "float"}));
    EXPECT_EQ(number_kinds(all, "mem_used"), (std::vector<std::string>{"int", "int"}));
    EXPECT_EQ(number_kinds(all, "duration"), (std::vector<std::string>{"float", "float"}));
}

TEST_F(TrackerRecords, EndingAndCancellingCloseOnlyWhatIsStillRunning) {
    Store s;
    s.start_execution("e1");
    s.start_execution("e2");
    s.start_suite("s1", "e1");
    s.start_suite("s2", "e1");
    s.start_suite("s3", "e2");
    s.start_test("t1", "s1");
    s.start_test("t2", "s1");
    s.start_test("t3", "s2");
    s.start_test("t4", "s3");

    // test.end writes the runner's status and count as given, a negative count included.
    const sql::Value ended = s.end_test("t2", "passed", -1);
    EXPECT_EQ(column(ended, "status"), std::vector<std::string>{"'passed'"});
    EXPECT_EQ(column(ended, "actions"), std::vector<std::string>{"-1"});
    EXPECT_EQ(number_kinds(ended, "duration"), std::vector<std::string>{"float"});
    EXPECT_EQ(s.end_test("missing", "passed", 1).to_string(), "[]");
    EXPECT_EQ(column(s.value(kEndSuite, {{"uid", sql::Strand("s2")}}), "status"),
              std::vector<std::string>{"'complete'"});

    s.finish_execution("e1", "canceled");

    const sql::Value tests = s.value("SELECT * FROM test ORDER BY uid");
    EXPECT_EQ(column(tests, "uid"), (std::vector<std::string>{"'t1'", "'t2'", "'t3'", "'t4'"}));
    EXPECT_EQ(column(tests, "status"),
              (std::vector<std::string>{"'canceled'", "'passed'", "'canceled'", "'running'"}));
    EXPECT_EQ(column(tests, "actions"), (std::vector<std::string>{"0", "-1", "0", "0"}));
    // The running test of the other execution still has no duration.
    EXPECT_EQ(number_kinds(tests, "duration"),
              (std::vector<std::string>{"float", "float", "float", "absent"}));

    const sql::Value suites = s.value("SELECT * FROM suite ORDER BY uid");
    EXPECT_EQ(column(suites, "status"),
              (std::vector<std::string>{"'complete'", "'complete'", "'running'"}));
    const sql::Value executions = s.value("SELECT * FROM execution ORDER BY uid");
    EXPECT_EQ(column(executions, "status"), (std::vector<std::string>{"'canceled'", "'running'"}));
    EXPECT_EQ(number_kinds(executions, "duration"), (std::vector<std::string>{"float", "float"}));
}

struct PurgeCase {
    const char* retention;
    std::vector<std::string> kept;  // uids, in order
};

TEST_F(TrackerRecords, ThePurgeDeletesExecutionsStartedBeforeTheRetention) {
    const PurgeCase kCases[] = {
        {"10d", {"'today'", "'week'"}},
        {"30d", {"'today'", "'week'"}},
        {"7d", {"'today'"}},
        {"0d", {}},
    };
    for (const PurgeCase& c : kCases) {
        SCOPED_TRACE(c.retention);
        Store s;
        for (const auto& [uid, age] : {std::pair{"month", "30d"}, std::pair{"week", "7d"}})
            s.value(
                "CREATE execution CONTENT { uid: $uid, started: time::now() - <duration>$age, "
                "status: 'running' }",
                {{"uid", sql::Strand(uid)}, {"age", sql::Strand(age)}});
        s.start_execution("today");
        s.start_suite("s-month", "month");

        EXPECT_EQ(s.text(kPurge, {{"dur", sql::Strand(c.retention)}}), "[]");
        EXPECT_EQ(column(s.value("SELECT uid FROM execution ORDER BY uid"), "uid"), c.kept);
        // The suites of a purged execution stay.
        EXPECT_EQ(column(s.value("SELECT uid FROM suite"), "uid"),
                  std::vector<std::string>{"'s-month'"});
    }
}

TEST_F(TrackerRecords, TheSnapshotQueriesListRowsInTheirOrder) {
    Store s;
    for (const char* uid : {"e1", "e2", "e3"}) s.start_execution(uid);
    // Suites started in an order that is not their uids' order.
    for (const char* uid : {"sb", "sa", "sc"}) s.start_suite(uid, "e1");
    for (const char* uid : {"t1", "t2", "t3", "t4", "t5"}) s.start_test(uid, "sa");

    EXPECT_EQ(column(s.value(kAllExecutions), "uid"),
              (std::vector<std::string>{"'e3'", "'e2'", "'e1'"}));
    EXPECT_EQ(column(s.value(kAllSuites), "uid"),
              (std::vector<std::string>{"'sb'", "'sa'", "'sc'"}));

    // Tests come in the order of their generated ids, whatever order they started in.
    const sql::Value tests = s.value(kAllTests);
    const std::vector<std::string> ids = generated_keys(tests);
    ASSERT_EQ(ids.size(), 5u);
    std::vector<std::string> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(ids, sorted);
    std::vector<std::string> uids = column(tests, "uid");
    std::sort(uids.begin(), uids.end());
    EXPECT_EQ(uids, (std::vector<std::string>{"'t1'", "'t2'", "'t3'", "'t4'", "'t5'"}));
}

// A scan's SELECT * hands each record over whole instead of copying it; the records stay
// whole for every later read, through the transaction's cache or another scan, and a record
// that holds something to evaluate is still evaluated.
TEST_F(TrackerRecords, SelectAllGivesWholeRecordsOnEveryRead) {
    Store s;
    s.run(
        "CREATE t:1 CONTENT { a: 1, n: { s: 'a longer text than fits in place', l: [1, 2] } }; "
        "CREATE t:2 CONTENT { a: 2 }; CREATE t:3 SET a = 3, f = <future> { a + 1 }");
    const std::string all =
        "[{ a: 1, id: t:1, n: { l: [1, 2], s: 'a longer text than fits in place' } }, "
        "{ a: 2, id: t:2 }, { a: 3, f: 4, id: t:3 }]";
    const std::string one =
        "[{ a: 1, id: t:1, n: { l: [1, 2], s: 'a longer text than fits in "
        "place' } }]";
    const std::vector<std::string> kBlock = {all, one, all, one, all};
    EXPECT_EQ(s.texts("BEGIN; SELECT * FROM t; SELECT * FROM t:1; SELECT * FROM t; "
                      "SELECT * FROM t:1; SELECT * FROM t; COMMIT;"),
              kBlock);
    EXPECT_EQ(s.text("SELECT * FROM t, t:1, t"), "[" + all.substr(1, all.size() - 2) + ", " +
                                                     one.substr(1, one.size() - 2) + ", " +
                                                     all.substr(1, all.size() - 2) + "]");
    // Other fields beside `*` still read the record.
    EXPECT_EQ(s.text("SELECT *, a + 10 AS b FROM t:2"), "[{ a: 2, b: 12, id: t:2 }]");
    EXPECT_EQ(s.text("SELECT * OMIT n FROM t:1"), "[{ a: 1, id: t:1 }]");
}

TEST_F(TrackerRecords, ReopeningTheStoreKeepsWhatWasWritten) {
    Store s;
    s.start_execution("e1");
    s.start_execution("e2");
    s.start_suite("s1", "e1");
    s.start_test("t1", "s1");
    s.start_test("t2", "s1");
    s.end_test("t1", "passed", 4);
    s.heartbeat("e1", 7.5, 1, 2, 3, 4);
    s.value("DELETE execution WHERE uid = 'e2'");
    const auto snapshot = [&] {
        return std::vector<sql::Value>{s.value(kAllExecutions), s.value(kAllSuites),
                                       s.value(kAllTests)};
    };
    const std::vector<sql::Value> before = snapshot();

    s.reopen();
    const std::vector<sql::Value> after = snapshot();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_TRUE(after[i].eq(before[i])) << before[i].to_string() << "\n"
                                            << after[i].to_string();
    EXPECT_EQ(column(after[0], "uid"), std::vector<std::string>{"'e1'"});

    // The reopened store takes writes to the rows it kept.
    s.finish_execution("e1", "complete");
    EXPECT_EQ(column(s.value(kFindTest, {{"uid", sql::Strand("t2")}}), "status"),
              std::vector<std::string>{"'canceled'"});
}

// ---- writers racing on the same records ----

constexpr int kThreads = 8;
constexpr int kRounds = 25;
// Retries of one statement before a run counts as stuck.
constexpr int kMaxRetries = 10000;

// Runs `work(thread)` on kThreads threads at once; gives what they reported as failures.
template <typename F>
std::vector<std::string> on_threads(F&& work) {
    std::mutex m;
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::vector<std::string> mine = work(t);
            const std::lock_guard lock(m);
            failures.insert(failures.end(), mine.begin(), mine.end());
        });
    for (std::thread& th : threads) th.join();
    return failures;
}

enum class Outcome { Committed, Refused, Failed };

// Runs a one-statement query until it commits or fails with an error other than the retryable
// conflict; `refusal` is an error that counts as an answer, not a fault.
Outcome until_committed(const Store& s, std::string_view text, const Bindings& b,
                        const std::string& refusal, std::vector<std::string>& failures) {
    for (int attempt = 0; attempt < kMaxRetries; ++attempt) {
        std::vector<Result<sql::Value>> r = s.run(text, b);
        if (r.size() != 1) {
            failures.push_back(std::string(text) + ": " + std::to_string(r.size()) + " results");
            return Outcome::Failed;
        }
        if (r[0]) return Outcome::Committed;
        const std::string message = r[0].error().message();
        if (!refusal.empty() && message == refusal) return Outcome::Refused;
        if (!is_retryable(message)) {
            failures.push_back(std::string(text) + ": " + message);
            return Outcome::Failed;
        }
    }
    failures.push_back(std::string(text) + ": still conflicting after every retry");
    return Outcome::Failed;
}

TEST_F(ConcurrentWriters, EveryUpdateOfOneRecordAndEveryCreateIsKept) {
    Store s;
    ASSERT_EQ(s.text("CREATE counter:shared CONTENT { n: 0 }"), "[{ id: counter:shared, n: 0 }]");
    const std::vector<std::string> failures = on_threads([&](int t) {
        std::vector<std::string> mine;
        for (int i = 0; i < kRounds; ++i) {
            const std::string uid = "t" + std::to_string(t) + "-" + std::to_string(i);
            until_committed(s, kStartTest,
                            {{"uid", sql::Strand(uid)},
                             {"s_uid", sql::Strand("s1")},
                             {"name", sql::Strand(uid)},
                             {"pkg", sql::Strand("qvr.cases")}},
                            "", mine);
            until_committed(s, "UPDATE counter:shared SET n += 1, last = $who",
                            {{"who", sql::Strand(uid)}}, "", mine);
        }
        return mine;
    });
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(s.text("SELECT VALUE n FROM counter:shared"),
              "[" + std::to_string(kThreads * kRounds) + "]");
    EXPECT_EQ(s.text("SELECT count() FROM test GROUP ALL"),
              "[{ count: " + std::to_string(kThreads * kRounds) + " }]");
    // Every uid once: no create was applied twice.
    EXPECT_EQ(s.text("SELECT count() FROM test WHERE uid = 't3-7' GROUP ALL"), "[{ count: 1 }]");
}

TEST_F(ConcurrentWriters, RacingCreatesOfOneIdCreateItOnce) {
    constexpr int kSlots = 20;
    Store s;
    std::atomic<int> created{0};
    const std::vector<std::string> failures = on_threads([&](int t) {
        std::vector<std::string> mine;
        for (int i = 0; i < kSlots; ++i) {
            const std::string rid = "slot:" + std::to_string(i);
            const Outcome o = until_committed(
                s, "CREATE $rid CONTENT { by: $who }",
                {{"rid", sql::Value(syn::thing(rid).value())}, {"who", sql::Value(int64_t{t})}},
                "Database record `" + rid + "` already exists", mine);
            if (o == Outcome::Committed) ++created;
        }
        return mine;
    });
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(created.load(), kSlots);
    EXPECT_EQ(s.text("SELECT count() FROM slot GROUP ALL"),
              "[{ count: " + std::to_string(kSlots) + " }]");
}

// ---- statements over 100,000 records ----

constexpr int64_t kBig = 100000;

// The table `big`: records n = 0 ... 99999, each in group 'g<n % 10>' with tags [n % 3, n % 5].
class BigTable : public StatementsRun {
  protected:
    static void SetUpTestSuite() {
        store_ = new Store;
        tmp_.emplace();
        store_->configure().with_temporary_directory(tmp_->path());
        constexpr int64_t kChunk = 10000;
        for (int64_t from = 0; from < kBig; from += kChunk) {
            sql::Array chunk;
            for (int64_t n = from; n < from + kChunk; ++n) {
                sql::Object row;
                row.insert("n", sql::Value(n));
                row.insert("grp", sql::Value(sql::Strand("g" + std::to_string(n % 10))));
                row.insert("tags", sql::Value(sql::Array(
                                       {sql::Value(int64_t{n % 3}), sql::Value(int64_t{n % 5})})));
                chunk.items.emplace_back(std::move(row));
            }
            const std::vector<std::string> r =
                store_->texts("INSERT INTO big $rows RETURN NONE", {{"rows", std::move(chunk)}});
            ASSERT_EQ(r, std::vector<std::string>{"[]"});
        }
    }
    static void TearDownTestSuite() {
        delete store_;
        store_ = nullptr;
        tmp_.reset();
    }
    void SetUp() override {
        StatementsRun::SetUp();
        if (IsSkipped()) return;
        ASSERT_EQ(store_->text("SELECT count() FROM big GROUP ALL"), "[{ count: 100000 }]");
    }

    static const Store& store() { return *store_; }

    static inline Store* store_ = nullptr;
    // Made for the suite alone: a directory made as the program starts would be left behind by
    // every child process a death test starts.
    static inline std::optional<kvs_test::TempDir> tmp_;
};

struct Row {
    const char* query;
    std::vector<std::string> responses;
};

// The looks at its context that `statement` makes before its TIMEOUT falls, or to its end where
// its work ends first; in a transaction that is then cancelled, so that a write keeps nothing.
uint64_t looks_before_the_deadline(const Store& store, const std::string& statement) {
    const sql::StopAtLook count({});
    EXPECT_EQ(store.run("BEGIN; " + statement + "; CANCEL").size(), 1u) << statement;
    EXPECT_EQ(count.watched(), 1u) << statement;
    return count.looks(0);
}

// Each statement runs under its TIMEOUT once, where the looks it makes before its deadline are
// counted, then again with its TIMEOUT far off, told at a look halfway there that its deadline
// has come (StopAtLook): it stops inside its work on a machine of any speed, as one past its
// TIMEOUT does, and keeps nothing of it.
TEST_F(BigTable, AStatementPastItsTimeoutFailsAndKeepsNothing) {
    struct Stopped {
        const char* statement;
        const char* then;  // run after it in the same query; none when empty
        std::vector<std::string> responses;
    };
    const Stopped kRows[] = {
        {"SELECT * FROM big WHERE n >= 0 TIMEOUT 1ms", "RETURN 'next'", {kTimedout, "'next'"}},
        {"SELECT * FROM big ORDER BY n DESC TIMEOUT 1ms", "", {kTimedout}},
        // What a timed-out write wrote is not committed.
        {"UPDATE big SET touched = true TIMEOUT 1ms",
         "SELECT VALUE n FROM big WHERE touched = true LIMIT 1",
         {kTimedout, "[]"}},
        {"DELETE big TIMEOUT 1ms",
         "SELECT count() FROM big GROUP ALL",
         {kTimedout, "[{ count: 100000 }]"}},
    };
    for (const Stopped& row : kRows) {
        const uint64_t at =
            certain_stop::halfway(looks_before_the_deadline(store(), row.statement));
        const std::string query = certain_stop::with_backstop(row.statement) +
                                  (*row.then ? "; " + std::string(row.then) : "");
        const sql::StopAtLook stop({at});
        EXPECT_EQ(store().texts(query), row.responses) << query << "\nstopped at look " << at;
        EXPECT_TRUE(stop.stopped(0)) << query;
    }
    // A timeout the statement stays within changes nothing.
    EXPECT_EQ(store().texts("SELECT count() FROM big GROUP ALL TIMEOUT 1h"),
              std::vector<std::string>{"[{ count: 100000 }]"});
}

// The datastore's transactions, for running a query with a context the test holds.
class Transactions final : public dbs::TransactionSource {
  public:
    explicit Transactions(const Datastore& ds) : ds_(ds) {}
    Result<std::shared_ptr<kvs::Transaction>> transaction(bool write) const override {
        return ds_.transaction(write, LockKind::Optimistic);
    }

  private:
    const Datastore& ds_;
};

TEST_F(BigTable, ACancelledStatementStopsAndKeepsNothing) {
    const Datastore& ds = store().ds();
    const iam::Session session = tracker_session();
    // The caller's flag is raised at a look inside the update (StopAtLook): halfway to where a
    // TIMEOUT of 1ms fell, counted in the looks that read the deadline; every look counts toward
    // the raise, those that read only the flag too, so it comes no later in the work than that.
    // No statement of the query may complete.
    const uint64_t at = certain_stop::halfway(
        looks_before_the_deadline(store(), "UPDATE big SET v = n * 2 TIMEOUT 1ms"));
    std::optional<sql::StopAtLook> stop;
    Result<std::vector<dbs::Response>> r =
        exe::run_on_big_stack([&]() -> Result<std::vector<dbs::Response>> {
            const sql::Query query =
                QVR_TRY(syn::parse("UPDATE big SET v = n * 2; SELECT VALUE n FROM big LIMIT 1"));
            sql::Context ctx = QVR_TRY(ds.setup_ctx());
            session.context(ctx);
            stop.emplace(sql::StopAtLook::ByCancel{}, ctx.cancel_flag(), at);
            return dbs::Executor::execute(Transactions(ds), sql::Context::freeze(std::move(ctx)),
                                          ds.setup_options(session), query.statements);
        });
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(stop && stop->stopped(0)) << "at look " << at;
    std::vector<std::string> responses;
    for (const dbs::Response& resp : *r) responses.push_back(shown(resp.result));
    EXPECT_EQ(responses, (std::vector<std::string>{kCancelled, kCancelled}));
    EXPECT_EQ(store().text("SELECT VALUE n FROM big WHERE v != NONE LIMIT 1"), "[]");
}

std::string groups() {
    std::string out = "[";
    for (int g = 0; g < 10; ++g)
        out += std::string(g ? ", " : "") + "{ c: 10000, grp: 'g" + std::to_string(g) + "' }";
    return out + "]";
}

TEST_F(BigTable, TempfilesGiveTheResultsOfMemory) {
    sql::Array numbers;
    for (int64_t n = 0; n < kBig; ++n) numbers.items.emplace_back(n);
    const std::string all_numbers = sql::Value(std::move(numbers)).to_string();
    const Row kRows[] = {
        {"SELECT VALUE n FROM big ORDER BY n", {all_numbers}},
        {"SELECT n FROM big ORDER BY n DESC LIMIT 3 START 10",
         {"[{ n: 99989 }, { n: 99988 }, { n: 99987 }]"}},
        {"SELECT grp, count() AS c FROM big GROUP BY grp", {groups()}},
        {"SELECT count() FROM big WHERE grp = 'g3' GROUP ALL", {"[{ count: 10000 }]"}},
        {"SELECT n, tags FROM big SPLIT tags ORDER BY n DESC, tags LIMIT 6",
         {"[{ n: 99999, tags: 0 }, { n: 99999, tags: 4 }, { n: 99998, tags: 2 }, "
          "{ n: 99998, tags: 3 }, { n: 99997, tags: 1 }, { n: 99997, tags: 2 }]"}},
        {"SELECT VALUE n FROM big WHERE grp = 'g3' ORDER BY n DESC LIMIT 2", {"[99993, 99983]"}},
    };
    for (const Row& row : kRows) {
        EXPECT_EQ(store().texts(row.query), row.responses) << row.query;
        const std::string with_files = std::string(row.query) + " TEMPFILES";
        EXPECT_EQ(store().texts(with_files), row.responses) << with_files;
    }
}

}  // namespace records_test
}  // namespace engine::ds
