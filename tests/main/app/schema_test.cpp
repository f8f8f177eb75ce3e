// The tracker over tables given a strict schema: every field it writes is defined with the
// type it writes, so the whole life of an execution goes through as it does without one, and
// the snapshot shows it.

#include <gtest/gtest.h>

#include <string>

#include "main/app/dashboard.hpp"
#include "tests/engine/ds/tracker_schema.hpp"
#include "tests/main/app/actions_fixture.hpp"

namespace tracker::testing {
namespace {

// Each test here gets the tables that ActionsTest sets up, with the schema text run over them
// before the body starts. A fatal failure in SetUp skips the body, so no test runs against tables
// whose schema was refused.
class TrackerSchema : public ActionsTest {
  protected:
    void SetUp() override {
        ActionsTest::SetUp();
        auto response = respond(tracker_schema::kTrackerSchema);
        ASSERT_TRUE(response) << response.error().message();
        const size_t statements = response->results.size();
        // A schema text that came out empty or cut short would give no failing statement, and the
        // tests would then pass without a schema in force.
        ASSERT_GT(statements, 30u);
        // The response can succeed as a whole while one statement in it failed, so each result is
        // taken and its index named on failure.
        for (size_t i = 0; i < statements; ++i) {
            auto r = response->take_values(i);
            ASSERT_TRUE(r) << i << ": " << r.error().message();
        }
    }
};

TEST_F(TrackerSchema, AnExecutionLivesItsWholeLife) {
    constexpr const char* kOk = R"({"status":"ok"})";
    // The order matters: each row is found through the uid of the one before it, t1 under s1 under
    // e1.
    EXPECT_EQ(reply(act("execution.start",
                        R"({"uid":"e1","uuid":"u","host":"h","name":"n","project_id":"p",
                            "suites":"[]","comment":""})")),
              R"({"status":"ok","uid":"e1"})");
    EXPECT_EQ(reply(act("heartbeat",
                        R"({"uid":"e1","cpu":12.5,"mem_used":1,"mem_total":2,"disk_used":3,
                            "disk_total":4})")),
              kOk);
    EXPECT_EQ(reply(act("suite.start", R"({"uid":"s1","exec_uid":"e1","name":"unit"})")),
              R"({"status":"ok","uid":"s1"})");
    EXPECT_EQ(
        reply(act("test.start", R"({"uid":"t1","suite_uid":"s1","name":"adds","package":"c"})")),
        R"({"status":"ok","uid":"t1"})");
    EXPECT_EQ(reply(act("test.end", R"({"uid":"t1","status":"passed","actions":3})")), kOk);
    EXPECT_EQ(reply(act("suite.end", R"({"uid":"s1"})")), kOk);
    EXPECT_EQ(reply(act("execution.end", R"({"uid":"e1"})")), kOk);

    // One inner array means exactly one row, and 12.5f shows that the heartbeat's cpu was stored
    // as a float.
    EXPECT_EQ(query("SELECT VALUE [status, cpu, mem_total] FROM execution"),
              "[['complete', 12.5f, 2]]");
    // The duration depends on how long the run took, so only its type is checked.
    EXPECT_EQ(query("SELECT VALUE [status, type::is::float(duration)] FROM suite"),
              "[['complete', true]]");
    EXPECT_EQ(query("SELECT VALUE [status, actions, type::is::float(duration)] FROM test"),
              "[['passed', 3, true]]");
    // A field the schema does not hold is dropped, so the schema is in force.
    EXPECT_EQ(query("UPDATE execution SET extra = 1 RETURN VALUE extra"), "[NONE]");

    const Json snapshot = await(build_snapshot(state_));
    const std::string text = to_json_text(snapshot);
    // The opening quote is part of the search, so a suite's "exec_uid":"e1" cannot match in place
    // of the execution's own uid.
    EXPECT_NE(text.find(R"("uid":"e1")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("uid":"t1")"), std::string::npos) << text;
}

// These payloads carry only uids and links, so rows started without the descriptive fields must
// pass the schema too.
TEST_F(TrackerSchema, ACanceledRunCascadesUnderTheSchema) {
    ASSERT_TRUE(act("execution.start", R"({"uid":"e1"})").succeeded());
    ASSERT_TRUE(act("suite.start", R"({"uid":"s1","exec_uid":"e1"})").succeeded());
    ASSERT_TRUE(act("test.start", R"({"uid":"t1","suite_uid":"s1"})").succeeded());
    // Neither suite.end nor test.end was sent, so the final statuses below come from this one
    // call: the running test is canceled with its execution, while the suite becomes complete.
    EXPECT_EQ(reply(finish(R"({"uid":"e1"})", "canceled")), R"({"status":"ok"})");
    EXPECT_EQ(query("SELECT VALUE status FROM execution"), "['canceled']");
    EXPECT_EQ(query("SELECT VALUE status FROM suite"), "['complete']");
    EXPECT_EQ(query("SELECT VALUE status FROM test"), "['canceled']");
}

}  // namespace
}  // namespace tracker::testing
