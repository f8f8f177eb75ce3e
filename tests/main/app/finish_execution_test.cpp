// The finish-and-cancel cascade: what it closes, what it leaves, and when it declines.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "main/app/runner_common.hpp"
#include "tests/main/app/actions_fixture.hpp"

namespace tracker::testing {
namespace finish_execution_test {

// How the start-up reports a cancel that failed.
const std::string kCancelFailed = "Canceling the executions left running failed: ";

constexpr const char* kOk = R"({"status":"ok"})";
constexpr const char* kIgnored =
    R"({"status":"ignored","reason":"execution already complete or not found"})";

class FinishExecution : public ActionsTest {
  protected:
    // Every row as uid, status and whether its duration was measured (an hour) or left as it
    // was.
    std::string rows_of(std::string_view table) {
        return query(fmt::format(
            "SELECT VALUE [uid, status, IF duration >= 3600 AND duration < 3660 THEN 'an hour' "
            "ELSE duration END] FROM {}",
            table));
    }
    std::string all_rows() { return rows_of("execution") + rows_of("suite") + rows_of("test"); }

    // The start-up cancel on a store of these rows, from the snapshot's kept rows or reading
    // every suite's tests: its failure, then every row.
    std::string cancel_at_start_up(const std::vector<std::string>& store, bool kept) {
        seed("DELETE execution; DELETE suite; DELETE test");
        for (const std::string& row : store) seed(row);
        state_->snapshots->mark_all();
        // The start-up's report words the cascade's failure.
        std::optional<std::string> failure =
            kept ? await(cancel_abandoned_executions(state_))
                 : await(runner::cancel_all_running(*state_, nullptr));
        if (!kept && failure) failure = kCancelFailed + *failure;
        return failure.value_or("none") + "\n" + all_rows();
    }

    // An execution e1 with a running and a complete suite, tests of every state in them, and
    // an execution e2 whose rows the cascade must not touch.
    void seed_tree(std::string_view e1_status) {
        seed_execution("a", "e1", e1_status);
        seed_execution("b", "e2", "running");
        seed_suite("a", "s1", "e1", "running");
        seed_suite("b", "s2", "e1", "complete");
        seed_suite("c", "s3", "e2", "running");
        seed_test("a", "t1", "s1", "running");
        seed_test("b", "t2", "s1", "passed");
        seed_test("c", "t3", "s2", "running");
        seed_test("d", "t4", "s3", "running");
    }
};

TEST_F(FinishExecution, ClosesTheExecutionAndEverythingStillRunningUnderIt) {
    for (const char* status : {"complete", "canceled"}) {
        seed("DELETE execution; DELETE suite; DELETE test");
        seed_tree("running");
        EXPECT_EQ(reply(finish(R"({"uid":"e1"})", status)), kOk) << status;
        EXPECT_EQ(rows_of("execution"),
                  fmt::format("[['e1', '{}', 'an hour'], ['e2', 'running', 0f]]", status));
        // A suite that already ended keeps its status, but its running tests are canceled.
        EXPECT_EQ(rows_of("suite"),
                  "[['s1', 'complete', 'an hour'], ['s2', 'complete', 0f], ['s3', 'running', 0f]]");
        EXPECT_EQ(rows_of("test"),
                  "[['t1', 'canceled', 'an hour'], ['t2', 'passed', NONE], ['t3', 'canceled', 'an "
                  "hour'], ['t4', 'running', NONE]]");
    }
}

TEST_F(FinishExecution, DeclinesWhenTheExecutionIsUnknownOrClosed) {
    struct Case {
        const char* e1_status;
        const char* payload;
    };
    const Case cases[] = {
        {"complete", R"({"uid":"e1"})"},
        {"canceled", R"({"uid":"e1"})"},
        {"running", R"({"uid":"e9"})"},
        {"running", R"({"uid":1})"},
        {"running", R"({})"},
        {"running", R"(["e1"])"},
        {"running", R"("e1")"},
    };
    for (const Case& c : cases) {
        seed("DELETE execution; DELETE suite; DELETE test");
        seed_tree(c.e1_status);
        const std::string before = all_rows();
        EXPECT_EQ(reply(finish(c.payload, "complete")), kIgnored) << c.payload;
        EXPECT_EQ(all_rows(), before) << c.payload;
    }
}

TEST_F(FinishExecution, AnExecutionWithoutSuitesStillTakesItsFinalStatus) {
    seed_execution("a", "e1", "running");
    EXPECT_EQ(reply(finish(R"({"uid":"e1"})", "canceled")), kOk);
    EXPECT_EQ(rows_of("execution"), "[['e1', 'canceled', 'an hour']]");
    // A second end finds it closed.
    EXPECT_EQ(reply(finish(R"({"uid":"e1"})", "complete")), kIgnored);
    EXPECT_EQ(rows_of("execution"), "[['e1', 'canceled', 'an hour']]");
}

// The first row returned decides; the final update then closes every row of the uid.
TEST_F(FinishExecution, RowsSharingAUidAreDecidedByTheFirstAndClosedTogether) {
    seed_execution("a", "e1", "running");
    seed_execution("b", "e1", "complete");
    EXPECT_EQ(reply(finish(R"({"uid":"e1"})", "canceled")), kOk);
    EXPECT_EQ(rows_of("execution"),
              "[['e1', 'canceled', 'an hour'], ['e1', 'canceled', 'an hour']]");

    seed("DELETE execution");
    seed_execution("a", "e1", "complete");
    seed_execution("b", "e1", "running");
    EXPECT_EQ(reply(finish(R"({"uid":"e1"})", "canceled")), kIgnored);
    EXPECT_EQ(rows_of("execution"), "[['e1', 'complete', 0f], ['e1', 'running', 0f]]");
}

TEST_F(FinishExecution, ExecutionEndIsTheCascadeWithTheStatusComplete) {
    seed_tree("running");
    EXPECT_EQ(reply(act("execution.end", R"({"uid":"e1","status":"canceled"})")), kOk);
    EXPECT_EQ(rows_of("execution"), "[['e1', 'complete', 'an hour'], ['e2', 'running', 0f]]");
    EXPECT_EQ(reply(act("execution.end", R"({"uid":"e1"})")), kIgnored);
}

// A write the engine refuses is the reply, never "ok", but the writes after it still run: one
// bad row must not keep the execution open for good (after a lost connection nobody ends it
// again).
TEST_F(FinishExecution, ARefusedWriteIsReportedAndTheRestOfTheCascadeStillRuns) {
    seed_execution("a", "e1", "running");
    seed_suite("a", "s1", "e1", "running");
    seed_suite("b", "s2", "e1", "running");
    seed_test("a", "t1", "s1", "running", "'yesterday'");
    seed_test("b", "t2", "s2", "running");

    EXPECT_EQ(reply(finish(R"({"uid":"e1"})", "canceled")),
              refusal("RETURN time::unix('yesterday')"));
    EXPECT_EQ(rows_of("execution"), "[['e1', 'canceled', 'an hour']]");
    EXPECT_EQ(rows_of("suite"), "[['s1', 'complete', 'an hour'], ['s2', 'complete', 'an hour']]");
    EXPECT_EQ(rows_of("test"), "[['t1', 'running', NONE], ['t2', 'canceled', 'an hour']]");
    EXPECT_EQ(reply(finish(R"({"uid":"e1"})", "canceled")), kIgnored);
}

// At start-up every execution still running was left by an earlier process: each is canceled
// as a lost connection cancels its own; closed ones and their rows stay as they are.
TEST_F(FinishExecution, AtStartUpEveryExecutionLeftRunningIsCanceled) {
    seed_tree("running");
    seed_execution("c", "e3", "complete");
    seed_suite("d", "s4", "e3", "running");
    EXPECT_EQ(await(cancel_abandoned_executions(state_)), std::nullopt);
    EXPECT_EQ(rows_of("execution"),
              "[['e1', 'canceled', 'an hour'], ['e2', 'canceled', 'an hour'], ['e3', "
              "'complete', 0f]]");
    EXPECT_EQ(rows_of("suite"),
              "[['s1', 'complete', 'an hour'], ['s2', 'complete', 0f], ['s3', 'complete', 'an "
              "hour'], ['s4', 'running', 0f]]");
    EXPECT_EQ(rows_of("test"),
              "[['t1', 'canceled', 'an hour'], ['t2', 'passed', NONE], ['t3', 'canceled', 'an "
              "hour'], ['t4', 'canceled', 'an hour']]");
    // Nothing is left to cancel.
    const std::string after = all_rows();
    EXPECT_EQ(await(cancel_abandoned_executions(state_)), std::nullopt);
    EXPECT_EQ(all_rows(), after);
}

// A runner may start a uid again: every row still running is canceled with its suites and
// tests, whichever row of the uid comes first, and the rows that ended stay as they ended.
TEST_F(FinishExecution, AtStartUpARowStillRunningIsCanceledWhateverEndedRowsShareItsUid) {
    for (const bool ended_first : {true, false}) {
        for (const bool kept : {true, false}) {
            const std::string ended = ended_first ? "a" : "z";
            const std::string again = ended_first ? "z" : "a";
            const std::vector<std::string> store = {
                fmt::format("CREATE execution:{} CONTENT {{ uid: 'run-i', uuid: '', host: 'h', "
                            "name: 'n', project_id: 'p', suites: '', comment: '', started: "
                            "time::now() - 2h, duration: 12.5, status: 'complete', cpu: 0.0, "
                            "mem_used: 0, mem_total: 0, disk_used: 0, disk_total: 0 }}",
                            ended),
                fmt::format("CREATE execution:{} CONTENT {{ uid: 'run-i', uuid: '', host: 'h', "
                            "name: 'n', project_id: 'p', suites: '', comment: '', started: "
                            "time::now() - 1h, duration: 0.0, status: 'running', cpu: 0.0, "
                            "mem_used: 0, mem_total: 0, disk_used: 0, disk_total: 0 }}",
                            again),
                fmt::format("CREATE suite:{} CONTENT {{ uid: 's-old', exec_uid: 'run-i', name: "
                            "'n', status: 'complete', started: time::now() - 2h, duration: 2.5 }}",
                            ended),
                fmt::format("CREATE suite:{} CONTENT {{ uid: 's-new', exec_uid: 'run-i', name: "
                            "'n', status: 'running', started: time::now() - 1h, duration: 0.0 }}",
                            again),
                fmt::format("CREATE test:{} CONTENT {{ uid: 't-old', suite_uid: 's-old', name: "
                            "'n', package: 'p', status: 'passed', started: time::now() - 2h, "
                            "duration: 1.5, actions: 0 }}",
                            ended),
                fmt::format("CREATE test:{} CONTENT {{ uid: 't-new', suite_uid: 's-new', name: "
                            "'n', package: 'p', status: 'running', started: time::now() - 1h, "
                            "actions: 0 }}",
                            again),
            };
            const std::string left = cancel_at_start_up(store, kept);
            const std::string old_rows = "['run-i', 'complete', 12.5f]";
            const std::string new_rows = "['run-i', 'canceled', 'an hour']";
            EXPECT_EQ(
                left,
                fmt::format(
                    "none\n[{0}, {1}][{2}, {3}][{4}, {5}]", ended_first ? old_rows : new_rows,
                    ended_first ? new_rows : old_rows,
                    ended_first ? "['s-old', 'complete', 2.5f]"
                                : "['s-new', 'complete', 'an hour']",
                    ended_first ? "['s-new', 'complete', 'an hour']"
                                : "['s-old', 'complete', 2.5f]",
                    ended_first ? "['t-old', 'passed', 1.5f]" : "['t-new', 'canceled', 'an hour']",
                    ended_first ? "['t-new', 'canceled', 'an hour']" : "['t-old', 'passed', 1.5f]"))
                << "ended row first: " << ended_first << ", kept rows: " << kept;
        }
    }
}

// A restart costs what it has to cancel, not what the store holds: with the start-up's
// indexes, every read of the start-up cancel goes through an index, never a table scan.
TEST_F(FinishExecution, AtStartUpTheCancelReadsOnlyThroughIndexes) {
    ASSERT_EQ(await(define_lookup_indexes(state_)), std::nullopt);
    struct Case {
        const char* text;
        const char* index;
    };
    const Case cases[] = {
        {"SELECT VALUE [id, uid] FROM execution WHERE status = 'running'", "execution_status"},
        {"SELECT * FROM execution WHERE uid = $uid", "execution_uid"},
        {"SELECT * FROM suite WHERE exec_uid = $uid", "suite_exec_uid"},
        {"UPDATE test SET status = 'canceled' WHERE status = 'running' AND suite_uid = $suid",
         "test_suite_uid"},
        {"UPDATE suite SET status = 'complete' WHERE status = 'running' AND exec_uid = $uid",
         "suite_exec_uid"},
        {"UPDATE execution SET status = 'canceled' WHERE uid = $uid", "execution_uid"},
    };
    for (const Case& c : cases) {
        const std::string plan =
            query(fmt::format("LET $uid = 'e1'; LET $suid = 's1'; {} EXPLAIN", c.text), 2);
        EXPECT_NE(plan.find(c.index), std::string::npos) << c.text << ": " << plan;
        EXPECT_EQ(plan.find("Iterate Table"), std::string::npos) << c.text << ": " << plan;
    }
}

// One execution whose cascade fails does not keep the others running; the failure is told.
TEST_F(FinishExecution, AtStartUpAFailedCancelIsReportedAndTheOthersStillGo) {
    seed_execution("a", "e1", "running");
    seed_suite("a", "s1", "e1", "running");
    seed_test("a", "t1", "s1", "running", "'yesterday'");
    seed_execution("b", "e2", "running");
    EXPECT_EQ("error: " + await(cancel_abandoned_executions(state_)).value_or("none"),
              "error: " + kCancelFailed +
                  refusal("RETURN time::unix('yesterday')").substr(std::string("error: ").size()));
    EXPECT_EQ(rows_of("execution"),
              "[['e1', 'canceled', 'an hour'], ['e2', 'canceled', 'an hour']]");
}

// A test row the snapshot cannot keep (its actions are text) is nowhere among its rows: the
// cancel then reads every suite's tests, and the row is canceled all the same.
TEST_F(FinishExecution, AtStartUpARunningTestTheSnapshotCannotKeepIsStillCanceled) {
    seed_execution("a", "e1", "running");
    seed_suite("a", "s1", "e1", "running");
    seed(
        "CREATE test:a CONTENT { uid: 't1', suite_uid: 's1', name: 'n', package: 'p', status: "
        "'running', started: time::now() - 1h, actions: 'many' }");
    seed_test("b", "t2", "s1", "running");
    EXPECT_EQ(await(cancel_abandoned_executions(state_)), std::nullopt);
    EXPECT_EQ(rows_of("test"), "[['t1', 'canceled', 'an hour'], ['t2', 'canceled', 'an hour']]");
}

// The kept rows are grouped by the text of a test's suite_uid: a time whose text is a suite's uid
// is no match for the engine, and the test stays as the cancel that reads leaves it.
TEST_F(FinishExecution, AtStartUpATestOfASuiteUidOfAnotherKindIsLeftAsReadingLeavesIt) {
    const std::vector<std::string> store = {
        "CREATE execution:a CONTENT { uid: 'e1', uuid: '', host: 'h', name: 'n', project_id: 'p', "
        "suites: '', comment: '', started: time::now() - 1h, duration: 0.0, status: 'running', "
        "cpu: 0.0, mem_used: 0, mem_total: 0, disk_used: 0, disk_total: 0 }",
        "CREATE suite:a CONTENT { uid: '2026-01-02T03:04:05Z', exec_uid: 'e1', name: 'n', status: "
        "'running', started: time::now() - 1h, duration: 0.0 }",
        "CREATE test:a CONTENT { uid: 't1', suite_uid: d'2026-01-02T03:04:05Z', name: 'n', "
        "package: 'p', status: 'running', started: time::now() - 1h, actions: 0 }",
        "CREATE test:b CONTENT { uid: 't2', suite_uid: '2026-01-02T03:04:05Z', name: 'n', "
        "package: 'p', status: 'running', started: time::now() - 1h, actions: 0 }",
    };
    const std::string read = cancel_at_start_up(store, false);
    EXPECT_NE(read.find("['t1', 'running', NONE]"), std::string::npos) << read;
    EXPECT_NE(read.find("['t2', 'canceled', 'an hour']"), std::string::npos) << read;
    EXPECT_EQ(cancel_at_start_up(store, true), read);
}

// A store of a few executions, suites and tests drawn from small pools of uids and statuses:
// execution uids started again (rows of one uid, ended and running), suite uids shared by
// executions, suites of no execution, tests whose suite is missing, tests whose start the engine
// refuses to time and, for some seeds, a test row the snapshot cannot keep (its actions are
// text), which leaves the cancel to read every suite's tests.
struct Row {
    std::string id;
    std::string uid;
    std::string parent;  // exec_uid of a suite, suite_uid of a test
    std::string status;
    bool timed = true;  // its start is a time
    bool kept = true;   // the snapshot can keep it
};
struct Store {
    std::vector<Row> executions, suites, tests;

    std::vector<std::string> statements() const {
        std::vector<std::string> out;
        for (const Row& e : executions)
            out.push_back(fmt::format(
                "CREATE execution:{} CONTENT {{ uid: '{}', uuid: '', host: 'h', name: 'n', "
                "project_id: 'p', suites: '', comment: '', started: time::now() - 1h, duration: "
                "0.0, status: '{}', cpu: 0.0, mem_used: 0, mem_total: 0, disk_used: 0, "
                "disk_total: 0 }}",
                e.id, e.uid, e.status));
        for (const Row& s : suites)
            out.push_back(fmt::format(
                "CREATE suite:{} CONTENT {{ uid: '{}', exec_uid: '{}', name: 'n', status: '{}', "
                "started: time::now() - 1h, duration: 0.0 }}",
                s.id, s.uid, s.parent, s.status));
        for (const Row& t : tests)
            out.push_back(fmt::format(
                "CREATE test:{} CONTENT {{ uid: '{}', suite_uid: '{}', name: 'n', package: 'p', "
                "status: '{}', started: {}, actions: {} }}",
                t.id, t.uid, t.parent, t.status, t.timed ? "time::now() - 1h" : "'yesterday'",
                t.kept ? "0" : "'many'"));
        return out;
    }
};

Store generated_store(unsigned seed) {
    std::mt19937 rng(seed);
    auto pick = [&rng](std::initializer_list<const char*> from) {
        return *(from.begin() + std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng));
    };
    auto chance = [&rng](int percent) {
        return std::uniform_int_distribution<int>(0, 99)(rng) < percent;
    };
    auto number = [&rng](int from, int to) {
        return std::uniform_int_distribution<int>(from, to)(rng);
    };
    // Each draw in its own statement, so that a seed gives the same store on every compiler.
    Store out;
    const int executions = number(1, 4);
    for (int e = 0; e < executions; ++e) {
        // Half of the rows after the first start a uid of a row before them again.
        const bool again = e > 0 && chance(50);
        const int uid = again ? number(0, e - 1) : number(0, executions);
        const std::string status = pick({"running", "running", "complete", "canceled"});
        out.executions.push_back(Row{fmt::format("x{}", e),
                                     again ? out.executions[uid].uid : fmt::format("e{}", uid), "",
                                     status});
    }
    const int suites = number(0, 8);
    for (int s = 0; s < suites; ++s) {
        const int uid = number(0, 5);
        const int exec_uid = number(0, executions);
        const std::string status = pick({"running", "complete"});
        out.suites.push_back(Row{fmt::format("x{}", s), fmt::format("s{}", uid),
                                 fmt::format("e{}", exec_uid), status});
    }
    const int tests = number(0, 30);
    const bool unkept = chance(30);
    for (int t = 0; t < tests; ++t) {
        const int suite_uid = number(0, 6);
        const std::string status = pick({"running", "running", "passed", "failed", "canceled"});
        const bool timed = !chance(10);
        const bool kept = !(unkept && t == 0);
        out.tests.push_back(Row{fmt::format("x{}", t), fmt::format("t{}", t),
                                fmt::format("s{}", suite_uid), kept ? status : "running", timed,
                                kept});
    }
    return out;
}

// What the start-up leaves, from the rows themselves: every execution row still running is
// canceled, whatever ended rows share its uid, and those keep their status; its suites (those
// whose exec_uid is its uid) that run are completed; the running tests of every such suite are
// canceled, but for a suite uid that holds a running test whose start is no time: that update
// fails whole, and its failure is told. Nothing else changes. In `rows_of` form, by record id.
std::string model_after_start_up(const Store& store, const std::string& refused) {
    std::set<std::string> running_uids, closed_suites, refused_suites;
    for (const Row& e : store.executions)
        if (e.status == "running") running_uids.insert(e.uid);
    for (const Row& s : store.suites)
        if (running_uids.contains(s.parent)) closed_suites.insert(s.uid);
    for (const Row& t : store.tests)
        if (t.status == "running" && !t.timed && closed_suites.contains(t.parent))
            refused_suites.insert(t.parent);
    auto table = [](std::vector<Row> rows, auto changed, const char* ended, const char* left) {
        std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
        std::vector<std::string> out;
        for (const Row& r : rows)
            out.push_back(changed(r) ? fmt::format("['{}', '{}', 'an hour']", r.uid, ended)
                                     : fmt::format("['{}', '{}', {}]", r.uid, r.status, left));
        return "[" + fmt::format("{}", fmt::join(out, ", ")) + "]";
    };
    const std::string failure =
        refused_suites.empty() ? "none" : kCancelFailed + refused.substr(std::strlen("error: "));
    return failure + "\n" +
           table(
               store.executions, [](const Row& e) { return e.status == "running"; }, "canceled",
               "0f") +
           table(
               store.suites,
               [&](const Row& s) {
                   return s.status == "running" && running_uids.contains(s.parent);
               },
               "complete", "0f") +
           table(
               store.tests,
               [&](const Row& t) {
                   return t.status == "running" && closed_suites.contains(t.parent) &&
                          !refused_suites.contains(t.parent);
               },
               "canceled", "NONE");
}

// The start-up cancel takes the running tests from the snapshot's rows, read first, or reads
// every suite's tests: both must leave what the rows themselves say is left.
TEST_F(FinishExecution, AtStartUpTheKeptRowsCancelWhatReadingEverySuiteCancels) {
    unsigned first = 1, count = 40;
    if (const char* one = std::getenv("QVR_ORACLE_SEED")) first = std::stoul(one), count = 1;
    if (const char* many = std::getenv("QVR_ORACLE_SEEDS")) count = std::stoul(many);
    const std::string refused = refusal("RETURN time::unix('yesterday')");
    for (unsigned n = first; n < first + count; ++n) {
        const Store store = generated_store(n);
        const std::string expected = model_after_start_up(store, refused);
        EXPECT_EQ(cancel_at_start_up(store.statements(), false), expected)
            << "seed " << n << " (QVR_ORACLE_SEED=" << n << "), reading every suite's tests";
        EXPECT_EQ(cancel_at_start_up(store.statements(), true), expected)
            << "seed " << n << " (QVR_ORACLE_SEED=" << n << "), from the kept rows";
    }
}

}  // namespace finish_execution_test
}  // namespace tracker::testing
