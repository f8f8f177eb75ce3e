// The runner actions against a real engine: the rows they leave and the replies they give.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/main/app/actions_fixture.hpp"

namespace tracker::testing {
namespace runner_actions_test {

using RunnerActions = ActionsTest;

constexpr const char* kOk = R"({"status":"ok"})";
constexpr const char* kClosed =
    R"({"status":"ignored","reason":"execution already complete or canceled"})";

// What an action reads from its execution row, without the times that change from run to run.
constexpr const char* kExecutionFields =
    "SELECT uid, uuid, host, name, project_id, suites, comment, status, duration, cpu, mem_used, "
    "mem_total, disk_used, disk_total FROM execution ORDER BY uid";
// A duration measured from a start an hour ago shows as 'an hour': the engine counts whole
// seconds, so the second may tick between the start and the end.
constexpr std::string_view kDuration =
    "(IF duration >= 3600 AND duration < 3660 THEN 'an hour' ELSE duration END)";
constexpr const char* kFigures =
    "SELECT VALUE [cpu, mem_used, mem_total, disk_used, disk_total] FROM execution WHERE uid = "
    "'e1'";

TEST_F(RunnerActions, UnknownActionsAreRefusedAndStoreNothing) {
    for (const char* action : {"Heartbeat", "heartbeat ", "", " suite.start", "test.END"}) {
        EXPECT_EQ(reply(act(action, R"({"uid":"e1","exec_uid":"e1"})")),
                  std::string("error: Unknown action: ") + action);
    }
    for (const char* table : {"execution", "suite", "test"})
        EXPECT_EQ(query(std::string("SELECT * FROM ") + table), "[]") << table;
}

// Every stored text is kept many times over (its row, every snapshot, and for a uid the lookup
// index and the rows below it): one past its bound is refused before anything runs, whichever
// member it is, and at the bounds everything is stored whole.
TEST_F(RunnerActions, TextsPastTheirBoundsAreRefusedAndStoreNothing) {
    struct Case {
        const char* action;
        const char* member;
        size_t bound;
    };
    const Case cases[] = {
        {"execution.start", "uid", kUidLimit},
        {"execution.start", "uuid", kUidLimit},
        {"execution.start", "host", kUidLimit},
        {"execution.start", "name", kNameLimit},
        {"execution.start", "project_id", kUidLimit},
        {"execution.start", "suites", kFreeTextLimit},
        {"execution.start", "comment", kFreeTextLimit},
        {"execution.end", "uid", kUidLimit},
        {"heartbeat", "uid", kUidLimit},
        {"suite.start", "uid", kUidLimit},
        {"suite.start", "exec_uid", kUidLimit},
        {"suite.start", "name", kNameLimit},
        {"suite.end", "uid", kUidLimit},
        {"test.start", "uid", kUidLimit},
        {"test.start", "suite_uid", kUidLimit},
        {"test.start", "name", kNameLimit},
        {"test.start", "package", kNameLimit},
        {"test.end", "uid", kUidLimit},
        {"test.end", "status", kUidLimit},
    };
    for (const Case& c : cases) {
        Json payload = {{"uid", "short"}, {"exec_uid", "short"}, {"suite_uid", "short"}};
        payload[c.member] = std::string(c.bound + 1, 'x');
        EXPECT_EQ(reply(act(c.action, payload.dump())), std::string("error: ") + c.member +
                                                            " is longer than " +
                                                            std::to_string(c.bound) + " bytes")
            << c.action << " " << c.member;
    }
    for (const char* table : {"execution", "suite", "test"})
        EXPECT_EQ(query(std::string("SELECT * FROM ") + table), "[]") << table;
    // At the bounds nothing is refused; a member the action does not store is not looked at.
    const auto at_bound = [](std::initializer_list<const char*> members, size_t bound) {
        Json j = Json::object();
        for (const char* m : members) j[m] = std::string(bound, m[0]);
        return j;
    };
    Json execution = at_bound({"uid", "uuid", "host", "project_id"}, kUidLimit);
    execution.update(at_bound({"name"}, kNameLimit));
    execution.update(at_bound({"suites", "comment"}, kFreeTextLimit));
    execution["exec_uid"] = std::string(kFreeTextLimit, 'e');
    EXPECT_EQ(reply(act("execution.start", execution.dump())),
              R"({"status":"ok","uid":")" + std::string(kUidLimit, 'u') + R"("})");
    Json test = at_bound({"uid", "suite_uid"}, kUidLimit);
    test.update(at_bound({"name", "package"}, kNameLimit));
    test["comment"] = std::string(kFreeTextLimit + 1, 'c');
    EXPECT_EQ(reply(act("test.start", test.dump())),
              R"({"status":"ok","uid":")" + std::string(kUidLimit, 'u') + R"("})");
    EXPECT_EQ(query("SELECT VALUE [string::len(uid), string::len(uuid), string::len(host), "
                    "string::len(name), string::len(project_id), string::len(suites), "
                    "string::len(comment)] FROM execution"),
              "[[1024, 1024, 1024, 16384, 1024, 262144, 262144]]");
    EXPECT_EQ(query("SELECT VALUE [string::len(uid), string::len(suite_uid), string::len(name), "
                    "string::len(package)] FROM test"),
              "[[1024, 1024, 16384, 16384]]");
}

TEST_F(RunnerActions, ExecutionStartStoresTheRunnersFields) {
    EXPECT_EQ(reply(act("execution.start",
                        R"({"uid":"e1","uuid":"u-1","host":"box","name":"nightly",
                            "project_id":"p7","suites":"[\"a\",\"b\"]","comment":"c","extra":1})")),
              R"({"status":"ok","uid":"e1"})");
    EXPECT_EQ(query(kExecutionFields),
              "[{ comment: 'c', cpu: 0f, disk_total: 0, disk_used: 0, duration: 0f, host: 'box', "
              "mem_total: 0, mem_used: 0, name: 'nightly', project_id: 'p7', status: 'running', "
              "suites: '[\"a\",\"b\"]', uid: 'e1', uuid: 'u-1' }]");
    EXPECT_EQ(query("SELECT VALUE type::is::datetime(started) AND started <= time::now() FROM "
                    "execution"),
              "[true]");
}

TEST_F(RunnerActions, ExecutionStartTakesDefaultsForMissingOrIllTypedMembers) {
    const char* kDefaults =
        "[{ comment: '', host: 'unknown', name: 'unnamed', project_id: 'default', suites: '', "
        "uid: '', uuid: '' }]";
    struct Case {
        const char* payload;
        const char* reply;
        const char* row;
    };
    const Case cases[] = {
        {"{}", R"({"status":"ok","uid":""})", kDefaults},
        {"null", R"({"status":"ok","uid":""})", kDefaults},
        {R"(["uid","e1"])", R"({"status":"ok","uid":""})", kDefaults},
        {R"("e1")", R"({"status":"ok","uid":""})", kDefaults},
        {R"({"uid":42,"host":true,"name":null,"project_id":{},"suites":["a"],"comment":1.5})",
         R"({"status":"ok","uid":""})", kDefaults},
        // An empty text is a text: it does not fall back to the default.
        {R"({"uid":"e1","host":"","name":"","project_id":""})", R"({"status":"ok","uid":"e1"})",
         "[{ comment: '', host: '', name: '', project_id: '', suites: '', uid: 'e1', uuid: '' }]"},
    };
    for (const Case& c : cases) {
        seed("DELETE execution");
        EXPECT_EQ(reply(act("execution.start", c.payload)), c.reply) << c.payload;
        EXPECT_EQ(query("SELECT comment, host, name, project_id, suites, uid, uuid FROM execution"),
                  c.row)
            << c.payload;
    }
}

TEST_F(RunnerActions, ExecutionStartWithAKnownUidAddsASecondRow) {
    EXPECT_EQ(reply(act("execution.start", R"({"uid":"e1","name":"first"})")),
              R"({"status":"ok","uid":"e1"})");
    EXPECT_EQ(reply(act("execution.start", R"({"uid":"e1","name":"second"})")),
              R"({"status":"ok","uid":"e1"})");
    EXPECT_EQ(query("SELECT VALUE name FROM execution WHERE uid = 'e1' ORDER BY name"),
              "['first', 'second']");
}

// The purge removes executions by start time alone, of any status, and leaves their suites and
// tests; the new execution is created after it and survives.
TEST_F(RunnerActions, ExecutionStartPurgesExecutionsOlderThanTheRetention) {
    struct Case {
        int64_t retention;
        const char* survivors;
    };
    const Case cases[] = {
        {10, "['fresh', 'new', 'recent']"},
        {30, "['fresh', 'new', 'old', 'recent']"},
        {0, "['new']"},
        // No duration can be made of "-1d": the purge fails and the execution is still opened.
        {-1, "['fresh', 'new', 'old', 'recent']"},
    };
    for (const Case& c : cases) {
        seed("DELETE execution; DELETE suite; DELETE test");
        seed(
            "CREATE execution CONTENT { uid: 'old', status: 'running', started: time::now() - "
            "11d }");
        seed(
            "CREATE execution CONTENT { uid: 'recent', status: 'complete', started: "
            "time::now() - 9d }");
        seed_execution("fresh", "fresh", "running");
        seed_suite("s_old", "s_old", "old", "running");
        seed_test("t_old", "t_old", "s_old", "running");

        auto state = std::make_shared<AppState>(state_->token, state_->db, state_->tx, c.retention,
                                                state_->refresh);
        auto payload = parse_json(R"({"uid":"new"})");
        ASSERT_TRUE(payload);
        EXPECT_EQ(reply(await(handle_request(state, "execution.start", *payload))),
                  R"({"status":"ok","uid":"new"})")
            << c.retention;
        EXPECT_EQ(query("SELECT VALUE uid FROM execution ORDER BY uid"), c.survivors)
            << c.retention;
        EXPECT_EQ(query("SELECT VALUE uid FROM suite"), "['s_old']") << c.retention;
        EXPECT_EQ(query("SELECT VALUE uid FROM test"), "['t_old']") << c.retention;
    }
}

TEST_F(RunnerActions, HeartbeatRecordsTheFiguresOfItsRunningExecution) {
    seed_execution("a", "e1", "running");
    struct Case {
        const char* payload;
        const char* figures;
    };
    const Case cases[] = {
        {R"({"uid":"e1","cpu":12.5,"mem_used":1,"mem_total":2,"disk_used":3,"disk_total":4})",
         "[[12.5f, 1, 2, 3, 4]]"},
        // Figures left out are reset, not kept; an integer load is a float.
        {R"({"uid":"e1","cpu":7})", "[[7f, 0, 0, 0, 0]]"},
        {R"({"uid":"e1","cpu":"12","mem_used":1024.0,"mem_total":-1,"disk_used":1e3,
             "disk_total":"5"})",
         "[[0f, 0, 0, 0, 0]]"},
        {R"({"uid":"e1","cpu":-2,"mem_used":0,"disk_total":18446744073709551615})",
         "[[-2f, 0, 0, 0, 9223372036854775807]]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reply(act("heartbeat", c.payload)), kOk) << c.payload;
        EXPECT_EQ(query(kFigures), c.figures) << c.payload;
    }
    // The clamped figure still reads back as an execution: its end is not "not found".
    EXPECT_EQ(reply(act("execution.end", R"({"uid":"e1"})")), kOk);
}

TEST_F(RunnerActions, HeartbeatLeavesClosedAndUnknownExecutionsAlone) {
    seed_execution("a", "e1", "complete");
    seed_execution("b", "e2", "canceled");
    const char* before = "[[0f, 0, 0, 0, 0]]";
    for (const char* uid : {"e1", "e2", "nobody", ""}) {
        EXPECT_EQ(
            reply(act("heartbeat", fmt::format(R"({{"uid":"{}","cpu":50.0,"mem_used":9}})", uid))),
            kOk)
            << uid;
    }
    EXPECT_EQ(query(kFigures), before);
    EXPECT_EQ(query("SELECT VALUE [uid, cpu, mem_used] FROM execution"),
              "[['e1', 0f, 0], ['e2', 0f, 0]]");
}

TEST_F(RunnerActions, SuiteStartOpensASuiteUnlessItsExecutionIsClosed) {
    struct Case {
        const char* exec_status;  // null: no such execution
        const char* reply;
        const char* suites;
    };
    const Case cases[] = {
        {nullptr, R"({"status":"ok","uid":"s1"})",
         "[{ duration: 0f, exec_uid: 'e1', name: 'unit', status: 'running', uid: 's1' }]"},
        {"running", R"({"status":"ok","uid":"s1"})",
         "[{ duration: 0f, exec_uid: 'e1', name: 'unit', status: 'running', uid: 's1' }]"},
        {"queued", R"({"status":"ok","uid":"s1"})",
         "[{ duration: 0f, exec_uid: 'e1', name: 'unit', status: 'running', uid: 's1' }]"},
        {"complete", kClosed, "[]"},
        {"canceled", kClosed, "[]"},
    };
    for (const Case& c : cases) {
        seed("DELETE execution; DELETE suite");
        if (c.exec_status) seed_execution("a", "e1", c.exec_status);
        EXPECT_EQ(reply(act("suite.start", R"({"uid":"s1","exec_uid":"e1","name":"unit"})")),
                  c.reply);
        EXPECT_EQ(query("SELECT duration, exec_uid, name, status, uid FROM suite"), c.suites);
    }
    seed("DELETE suite");
    EXPECT_EQ(reply(act("suite.start", "[]")), R"({"status":"ok","uid":""})");
    EXPECT_EQ(query("SELECT VALUE [uid, exec_uid, name, type::is::datetime(started)] FROM suite"),
              "[['', '', '', true]]");
}

TEST_F(RunnerActions, SuiteEndCompletesAKnownSuiteOfAnOpenExecution) {
    struct Case {
        const char* suite_status;  // null: no such suite
        const char* exec_status;   // null: no such execution
        const char* reply;
        const char* suite;
    };
    const Case cases[] = {
        {nullptr, "running", R"({"status":"ignored","reason":"suite not found"})", "[]"},
        {"running", "running", kOk, "[['complete', 'an hour']]"},
        {"running", nullptr, kOk, "[['complete', 'an hour']]"},
        // A suite that already ended is ended again, its duration measured anew.
        {"complete", "running", kOk, "[['complete', 'an hour']]"},
        {"running", "complete", kClosed, "[['running', 0f]]"},
        {"running", "canceled", kClosed, "[['running', 0f]]"},
    };
    for (const Case& c : cases) {
        seed("DELETE execution; DELETE suite");
        if (c.exec_status) seed_execution("a", "e1", c.exec_status);
        if (c.suite_status) seed_suite("a", "s1", "e1", c.suite_status);
        EXPECT_EQ(reply(act("suite.end", R"({"uid":"s1"})")), c.reply);
        EXPECT_EQ(query(fmt::format("SELECT VALUE [status, {}] FROM suite", kDuration)), c.suite);
    }
}

TEST_F(RunnerActions, TestStartOpensATestUnlessItsSuitesExecutionIsClosed) {
    struct Case {
        bool suite;
        const char* exec_status;  // null: no such execution
        const char* reply;
        const char* tests;
    };
    const char* kCreated =
        "[{ actions: 0, name: 'adds', package: 'calc', status: 'running', suite_uid: 's1', uid: "
        "'t1' }]";
    const Case cases[] = {
        // No suite: the execution is not even looked for, so a closed one stops nothing.
        {false, "complete", R"({"status":"ok","uid":"t1"})", kCreated},
        {true, nullptr, R"({"status":"ok","uid":"t1"})", kCreated},
        {true, "complete", kClosed, "[]"},
        {true, "canceled", kClosed, "[]"},
        {true, "running", R"({"status":"ok","uid":"t1"})", kCreated},
    };
    for (const Case& c : cases) {
        seed("DELETE execution; DELETE suite; DELETE test");
        if (c.exec_status) seed_execution("a", "e1", c.exec_status);
        if (c.suite) seed_suite("a", "s1", "e1", "running");
        EXPECT_EQ(reply(act("test.start",
                            R"({"uid":"t1","suite_uid":"s1","name":"adds","package":"calc"})")),
                  c.reply);
        EXPECT_EQ(query("SELECT actions, name, package, status, suite_uid, uid FROM test"),
                  c.tests);
    }
    // A fresh test row has no duration until it ends.
    EXPECT_EQ(query("SELECT VALUE [duration, type::is::datetime(started)] FROM test"),
              "[[NONE, true]]");
}

TEST_F(RunnerActions, TestEndRecordsTheRunnersResultUnlessItsExecutionIsComplete) {
    struct Case {
        bool test;
        bool suite;
        const char* exec_status;  // null: no such execution
        const char* payload;
        const char* reply;
        const char* tests;
    };
    const char* kPassed = R"({"uid":"t1","status":"passed","actions":42})";
    const Case cases[] = {
        {true, true, "running", kPassed, kOk, "[['passed', 42, 'an hour']]"},
        // A canceled execution takes the runner's late result over the cancellation.
        {true, true, "canceled", kPassed, kOk, "[['passed', 42, 'an hour']]"},
        {true, true, "complete", kPassed, R"({"status":"ignored","reason":"execution complete"})",
         "[['running', 0, NONE]]"},
        {true, false, "complete", kPassed, kOk, "[['passed', 42, 'an hour']]"},
        {true, true, nullptr, kPassed, kOk, "[['passed', 42, 'an hour']]"},
        {false, true, "running", kPassed, kOk, "[]"},
        {true, true, "running", R"({"uid":"t1"})", kOk, "[['', 0, 'an hour']]"},
        {true, true, "running", R"({"uid":"t1","status":"FAILED?","actions":2.0})", kOk,
         "[['FAILED?', 0, 'an hour']]"},
        {true, true, "running", R"({"uid":"t1","status":"failed","actions":-1})", kOk,
         "[['failed', -1, 'an hour']]"},
        {true, true, "running", R"({"uid":"t1","actions":9223372036854775808})", kOk,
         "[['', 0, 'an hour']]"},
    };
    for (const Case& c : cases) {
        seed("DELETE execution; DELETE suite; DELETE test");
        if (c.exec_status) seed_execution("a", "e1", c.exec_status);
        if (c.suite) seed_suite("a", "s1", "e1", "running");
        if (c.test) seed_test("a", "t1", "s1", "running");
        EXPECT_EQ(reply(act("test.end", c.payload)), c.reply) << c.payload;
        EXPECT_EQ(query(fmt::format("SELECT VALUE [status, actions, {}] FROM test", kDuration)),
                  c.tests)
            << c.payload;
    }
}

// Of two executions that share a uid, the first the engine returns decides.
TEST_F(RunnerActions, TheFirstRowOfASharedUidDecidesWhetherItsExecutionIsClosed) {
    struct Case {
        const char* first;
        const char* second;
        const char* reply;
    };
    const Case cases[] = {
        {"complete", "running", kClosed},
        {"running", "complete", R"({"status":"ok","uid":"s1"})"},
    };
    for (const Case& c : cases) {
        seed("DELETE execution; DELETE suite");
        seed_execution("a", "e1", c.first);
        seed_execution("b", "e1", c.second);
        EXPECT_EQ(reply(act("suite.start", R"({"uid":"s1","exec_uid":"e1"})")), c.reply) << c.first;
    }
}

// A row the tracker cannot read is as good as no row.
TEST_F(RunnerActions, RowsThatDoNotReadCountAsMissing) {
    seed(
        "CREATE suite:a CONTENT { uid: 's1', exec_uid: 'e1', name: 'n', status: 'running', "
        "started: time::now() }");
    EXPECT_EQ(reply(act("suite.end", R"({"uid":"s1"})")),
              R"({"status":"ignored","reason":"suite not found"})");
    EXPECT_EQ(query("SELECT VALUE status FROM suite"), "['running']");

    // A complete execution without a host does not read, so it does not close anything.
    seed(
        "CREATE execution:a CONTENT { uid: 'e2', status: 'complete', started: time::now(), "
        "name: 'n', project_id: 'p', suites: '', duration: 0.0 }");
    EXPECT_EQ(reply(act("suite.start", R"({"uid":"s2","exec_uid":"e2"})")),
              R"({"status":"ok","uid":"s2"})");
}

// A write the engine refuses is reported with the engine's own message, never as done.
TEST_F(RunnerActions, AWriteTheEngineRefusesIsReportedAsAFailure) {
    // A start that is not a time cannot make a duration.
    seed_suite("a", "s1", "e1", "running", "'yesterday'");
    seed_test("a", "t1", "s1", "running", "'yesterday'");
    const std::string error = refusal("RETURN time::unix('yesterday')");

    EXPECT_EQ(reply(act("suite.end", R"({"uid":"s1"})")), error);
    EXPECT_EQ(reply(act("test.end", R"({"uid":"t1","status":"passed"})")), error);
    EXPECT_EQ(query("SELECT VALUE status FROM suite"), "['running']");
    EXPECT_EQ(query("SELECT VALUE status FROM test"), "['running']");
}

// A database that cannot be reached fails every action with the client's message.
TEST_F(RunnerActions, AnUnreachableDatabaseFailsEveryAction) {
    auto state = std::make_shared<AppState>(
        "secret", client::Client(std::make_shared<client::ClientShared>()), state_->tx, 10, 10);
    auto payload = parse_json(R"({"uid":"x","exec_uid":"x","suite_uid":"x"})");
    ASSERT_TRUE(payload);
    for (const char* action : {"execution.start", "execution.end", "heartbeat", "suite.start",
                               "suite.end", "test.start", "test.end"}) {
        EXPECT_EQ(reply(await(handle_request(state, action, *payload))),
                  "error: Connection uninitialised")
            << action;
    }
}

}  // namespace runner_actions_test
}  // namespace tracker::testing

namespace tracker::testing {
namespace runner_actions_test {

// The lookups by uid read an index once the start-up has defined them; defining them again
// changes nothing, and the actions answer as before.
TEST_F(RunnerActions, LookupIndexesServeTheUidLookups) {
    EXPECT_EQ(await(define_lookup_indexes(state_)), std::nullopt);
    EXPECT_EQ(await(define_lookup_indexes(state_)), std::nullopt);
    const std::string info = query("INFO FOR TABLE test");
    EXPECT_NE(info.find("test_uid"), std::string::npos) << info;
    EXPECT_NE(info.find("test_suite_uid"), std::string::npos) << info;
    const std::string plan = query("SELECT * FROM execution WHERE uid = 'e1' EXPLAIN");
    EXPECT_NE(plan.find("execution_uid"), std::string::npos) << plan;
    // Also by a uid that an earlier statement of the same query looked up.
    auto chained =
        respond("LET $exec_uid = 'e1'; SELECT * FROM execution WHERE uid = $exec_uid EXPLAIN");
    ASSERT_TRUE(chained) << chained.error().message();
    auto chained_plan = chained->take_values(1);
    ASSERT_TRUE(chained_plan) << chained_plan.error().message();
    const std::string shown = engine::sql::Value(engine::sql::Array(*chained_plan)).to_string();
    EXPECT_NE(shown.find("execution_uid"), std::string::npos) << shown;
    EXPECT_EQ(reply(act("execution.start", R"({"uid":"e1"})")), R"({"status":"ok","uid":"e1"})");
    EXPECT_EQ(reply(act("suite.start", R"({"uid":"s1","exec_uid":"e1"})")),
              R"({"status":"ok","uid":"s1"})");
    EXPECT_EQ(reply(act("execution.end", R"({"uid":"e1"})")), R"({"status":"ok"})");
    EXPECT_EQ(query("SELECT VALUE status FROM suite WHERE exec_uid = 'e1'"), "['complete']");
}

}  // namespace runner_actions_test
}  // namespace tracker::testing
