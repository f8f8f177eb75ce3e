// Reading records out of a query's response: statement 0 only, once, and all or nothing.

#include "main/app/record_take.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/main/app/actions_fixture.hpp"

namespace tracker::testing {
namespace {

using RecordTake = ActionsTest;

// The records as JSON texts, one per line, or the error's message.
template <typename R>
std::string shown(const client::ClientResult<std::vector<R>>& records) {
    if (!records) return "error: " + records.error().message();
    std::string out;
    for (const R& r : records.value()) out += to_json_text(r.serialize()) + "\n";
    return out;
}

TEST_F(RecordTake, RowsMadeByTheActionsReadBack) {
    ASSERT_EQ(reply(act("execution.start", R"({"uid":"e1","host":"box","name":"n"})")),
              R"({"status":"ok","uid":"e1"})");
    ASSERT_EQ(reply(act("suite.start", R"({"uid":"s1","exec_uid":"e1","name":"unit"})")),
              R"({"status":"ok","uid":"s1"})");
    ASSERT_EQ(reply(act("test.start", R"({"uid":"t1","suite_uid":"s1","name":"adds"})")),
              R"({"status":"ok","uid":"t1"})");

    auto response = respond("SELECT * FROM execution; SELECT * FROM suite; SELECT * FROM test");
    ASSERT_TRUE(response) << response.error().message();
    auto executions = take_executions(*response);
    ASSERT_TRUE(executions) << executions.error().message();
    ASSERT_EQ(executions->size(), 1u);
    Execution e = executions->front();
    // The start time reads as its RFC 3339 text in UTC.
    EXPECT_TRUE(e.started.size() >= 20 && e.started[10] == 'T' && e.started.back() == 'Z')
        << e.started;
    e.started.clear();
    EXPECT_EQ(
        to_json_text(e.serialize()),
        R"({"uid":"e1","uuid":"","host":"box","name":"n","project_id":"default","suites":"","comment":"","started":"","duration":0.0,"status":"running","cpu":0.0,"mem_used":0,"mem_total":0,"disk_used":0,"disk_total":0})");

    // Statement 0 was taken: what follows is read through fresh responses.
    auto suites = respond("SELECT * FROM suite");
    ASSERT_TRUE(suites);
    auto suite = take_suites(*suites);
    ASSERT_TRUE(suite && suite->size() == 1u);
    EXPECT_EQ(suite->front().exec_uid, "e1");
    EXPECT_EQ(suite->front().status, "running");

    auto tests = respond("SELECT * FROM test");
    ASSERT_TRUE(tests);
    auto test = take_tests(*tests);
    ASSERT_TRUE(test && test->size() == 1u);
    // A test that has not ended has no duration in its row: it reads as 0.0.
    EXPECT_EQ(test->front().duration, 0.0);
    EXPECT_EQ(test->front().actions, 0);
    EXPECT_EQ(test->front().suite_uid, "s1");
}

TEST_F(RecordTake, OnlyStatementZeroIsReadAndOnlyOnce) {
    seed_suite("a", "s1", "e1", "running");
    seed_execution("a", "e1", "running");
    // Statement 0 here holds suites: read as executions they fail, whatever statement 1 holds.
    auto response = respond("SELECT * FROM suite; SELECT * FROM execution");
    ASSERT_TRUE(response);
    EXPECT_TRUE(shown(take_executions(*response)).starts_with("error: Serialization error: "));
    // Taken, even though it failed: a second take finds nothing.
    EXPECT_EQ(shown(take_executions(*response)), "");

    auto again = respond("SELECT * FROM suite");
    ASSERT_TRUE(again);
    EXPECT_NE(shown(take_suites(*again)), "");
    EXPECT_EQ(shown(take_suites(*again)), "");

    client::Response empty;
    EXPECT_EQ(shown(take_tests(empty)), "");
}

TEST_F(RecordTake, FailuresNameTheirCause) {
    // A statement that failed gives its own error, unchanged.
    auto failed = respond("RETURN time::unix('x')");
    ASSERT_TRUE(failed);
    EXPECT_EQ(shown(take_tests(*failed)), refusal("RETURN time::unix('x')"));

    // One row that does not convert fails the whole list.
    seed_suite("a", "s1", "e1", "running");
    seed(
        "CREATE suite:b CONTENT { uid: 's2', exec_uid: 'e1', name: 'n', status: 'running', "
        "started: time::now() }");
    auto partial = respond("SELECT * FROM suite");
    ASSERT_TRUE(partial);
    std::string message = shown(take_suites(*partial));
    EXPECT_TRUE(message.starts_with("error: Serialization error: ")) << message;
    EXPECT_NE(message.find("duration"), std::string::npos) << message;

    // NONE is one element that is not a row.
    auto none = respond("RETURN NONE");
    ASSERT_TRUE(none);
    EXPECT_TRUE(shown(take_executions(*none)).starts_with("error: Serialization error: "));
}

}  // namespace
}  // namespace tracker::testing
