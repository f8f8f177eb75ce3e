// POST "/query" against a real engine: who may run it, the reply form chosen by the text, and
// the bodies of failures.
#include "main/app/query_endpoint.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/sql/ctx/stop_at_look.hpp"
#include "main/app/app_state.hpp"
#include "tests/main/app/dashboard_fixture.hpp"

namespace tracker {
namespace query_endpoint_test {

using tracker_test::awaitable;
using tracker_test::with_state;

constexpr const char* kInfo =
    R"({"info":"Query executed. Use execution/suite/test tables for results."})";

constexpr const char* kRows = R"(
CREATE execution:a CONTENT { uid: 'e1', host: 'h1', name: 'first', project_id: 'p', suites: 's',
    started: d'2024-05-01T10:00:00Z', duration: 1.0, status: 'complete' };
CREATE suite:a CONTENT { uid: 's1', exec_uid: 'e1', name: 'S1', status: 'complete',
    started: d'2024-05-01T10:01:00Z', duration: 4.0 };
CREATE test:a CONTENT { uid: 't1', suite_uid: 's1', name: 'T1', package: 'pk', status: 'passed',
    started: d'2024-05-01T10:02:00Z', actions: 2 };
)";
constexpr const char* kExecution =
    R"([{"uid":"e1","uuid":"","host":"h1","name":"first","project_id":"p","suites":"s",)"
    R"("comment":"","started":"2024-05-01T10:00:00Z","duration":1.0,"status":"complete",)"
    R"("cpu":0.0,"mem_used":0,"mem_total":0,"disk_used":0,"disk_total":0}])";
constexpr const char* kSuite = R"([{"uid":"s1","exec_uid":"e1","name":"S1","status":"complete",)"
                               R"("started":"2024-05-01T10:01:00Z","duration":4.0}])";
constexpr const char* kTest =
    R"([{"uid":"t1","suite_uid":"s1","name":"T1","package":"pk","status":"passed",)"
    R"("started":"2024-05-01T10:02:00Z","actions":2,"duration":0.0}])";

// Arguments that need no destruction, and the call named before it is awaited: gcc 12 can
// destroy a temporary inside a co_await twice.
awaitable<http::Response> post(const std::shared_ptr<AppState>& state,
                               std::optional<std::string_view> auth, std::string_view body) {
    auto req = tracker_test::request("POST", "/query", auth, body);
    auto call = post_query(state, req);
    co_return co_await std::move(call);
}

struct Case {
    const char* text;
    std::string body;
};

// Each text run with the token over the rows of kRows: 200 with the case's JSON body.
void expect_replies(const std::vector<Case>& cases) {
    with_state([&](std::shared_ptr<AppState> state) -> awaitable<void> {
        co_await tracker_test::run_ok(*state, kRows);
        for (const Case& c : cases) {
            http::Response r = co_await post(state, tracker_test::kBearer, c.text);
            EXPECT_EQ(r.status, 200u) << c.text;
            EXPECT_EQ(r.body(), c.body) << c.text;
            EXPECT_EQ(r.headers, (http::Headers{{"content-type", "application/json"}})) << c.text;
        }
    });
}

TEST(QueryEndpoint, TheTextChoosesTheReplyForm) {
    const std::vector<Case> cases = {
        {"SELECT * FROM execution", kExecution},
        // Chosen on the lower-cased text: the execution form, whose rows these are not.
        {"SELECT * FROM suite WHERE name != 'EXECUTION'", "[]"},
        {"SELECT * FROM suite", kSuite},
        {"SELECT * FROM test", kTest},
        // "suite" is looked for before "test": test rows do not read as suites.
        {"SELECT * FROM test WHERE suite_uid = 's1'", "[]"},
        // Only the first statement's rows are returned.
        {"SELECT * FROM suite; SELECT * FROM test", kSuite},
        // The word inside another word still counts.
        {"RETURN 'latest'", "[]"},
        {"INFO FOR DB", kInfo},
        {"SELECT * FROM execution WHERE name = 'nobody'", "[]"},
        // Rows in their order, each one whole; a row that does not convert after one that did
        // leaves no rows at all.
        {"SELECT * FROM suite:a, suite:a",
         std::string(kSuite).substr(0, std::strlen(kSuite) - 1) + "," + (kSuite + 1)},
        {"SELECT * FROM suite:a, test:a", "[]"},
        {"SELECT * FROM test:a, suite:a", "[]"},
    };
    expect_replies(cases);
}

TEST(QueryEndpoint, AQueryThatFailsAsAWholeAnswersItsMessage) {
    with_state([](std::shared_ptr<AppState> state) -> awaitable<void> {
        // The parse error's own message, under "error", with status 200.
        http::Response r = co_await post(state, tracker_test::kBearer, "SELECT * FROM");
        EXPECT_EQ(r.status, 200u);
        EXPECT_EQ(r.headers, (http::Headers{{"content-type", "application/json"}}));
        EXPECT_EQ(r.body(),
                  R"({"error":"Parse error: Unexpected end of file, expected an expression\n)"
                  R"( --> [1:13]\n  |\n1 | SELECT * FROM\n  |             ^ \n"})");
    });
}

TEST(QueryEndpoint, AFailedStatementAnswersItsMessageWhateverTheForm) {
    const std::vector<Case> cases = {
        {"THROW 'boom'", R"({"error":"An error occurred: boom"})"},
        {"THROW 'no execution'", R"({"error":"An error occurred: no execution"})"},
        // A later statement's failure is not hidden behind the first statement's rows.
        {"SELECT * FROM suite; THROW 'late'", R"({"error":"An error occurred: late"})"},
        // The first failure is the one answered.
        {"RETURN 1; THROW 'one'; THROW 'two'", R"({"error":"An error occurred: one"})"},
        {"CREATE execution:a SET uid = 'again'",
         R"({"error":"Database record `execution:a` already exists"})"},
    };
    expect_replies(cases);
}

TEST(QueryEndpoint, OnlyTheBearerTokenRunsAQuery) {
    with_state([](std::shared_ptr<AppState> state) -> awaitable<void> {
        std::vector<std::optional<std::string>> refused(
            tracker_test::kRefusedAuthorizations.begin(),
            tracker_test::kRefusedAuthorizations.end());
        refused.push_back(std::nullopt);
        for (const auto& auth : refused) {
            http::Response r = co_await post(state, auth, kRows);
            EXPECT_EQ(r.status, 401u) << auth.value_or("(none)");
            EXPECT_EQ(r.body(), "") << auth.value_or("(none)");
            EXPECT_TRUE(r.headers.empty()) << auth.value_or("(none)");
        }
        // None of those ran: the tables are still empty.
        http::Response rows =
            co_await post(state, tracker_test::kBearer, "SELECT * FROM execution");
        EXPECT_EQ(rows.body(), "[]");
    });
}

// Gone before the query starts, and while it sleeps: what follows never runs. Its flag is raised
// at a look the sleep makes (it looks every slice of its wait), past all those the same statement
// makes around a sleep of nothing.
TEST(QueryEndpoint, TheQueryOfACallerThatWentAwayStops) {
    with_state([](std::shared_ptr<AppState> state) -> awaitable<void> {
        uint64_t around_nothing = 0;
        {
            auto req =
                tracker_test::request("POST", "/query", tracker_test::kBearer, "RETURN sleep(0s)");
            req.abandoned = std::make_shared<std::atomic<bool>>(false);
            const auto count = engine::sql::StopAtLook::cancel(
                req.abandoned, std::numeric_limits<uint64_t>::max());
            auto call = post_query(state, req);
            http::Response r = co_await std::move(call);
            EXPECT_EQ(r.status, 200u);
            around_nothing = count.looks(0);
        }
        for (const bool before : {true, false}) {
            auto req = tracker_test::request(
                "POST", "/query", tracker_test::kBearer,
                "RETURN sleep(1m); CREATE suite CONTENT { uid: 'after', exec_uid: 'e', name: 'n', "
                "status: 's', started: time::now(), duration: 0.0 }");
            req.abandoned = std::make_shared<std::atomic<bool>>(before);
            std::optional<engine::sql::StopAtLook> leaving;
            if (!before)
                leaving.emplace(engine::sql::StopAtLook::ByCancel{}, req.abandoned,
                                around_nothing + 1);
            auto call = post_query(state, req);
            http::Response r = co_await std::move(call);
            if (leaving) {
                EXPECT_TRUE(leaving->stopped(0));
            }
            // Nobody reads it; it says the query stopped rather than that nothing was found.
            EXPECT_EQ(r.status, 200u);
            EXPECT_NE(r.body().find("\"error\""), std::string::npos) << before << r.body();
        }
        http::Response rows = co_await post(state, tracker_test::kBearer, "SELECT * FROM suite");
        EXPECT_EQ(rows.body(), "[]");
    });
}

TEST(QueryEndpoint, ABodyThatIsNotUtf8IsRefusedBeforeTheToken) {
    struct Case {
        std::string body;
        const char* problem;
    };
    const std::vector<Case> cases = {
        // a byte that never starts a character
        {"SELECT \xff FROM execution", "invalid utf-8 sequence of 1 bytes from index 7"},
        // a sequence cut short by a quote
        {"SELECT '\xc3' FROM execution", "invalid utf-8 sequence of 1 bytes from index 8"},
        {"RETURN '\xc0\xaf'", "invalid utf-8 sequence of 1 bytes from index 8"},      // overlong
        {"RETURN '\xed\xa0\x80'", "invalid utf-8 sequence of 1 bytes from index 8"},  // surrogate
        {"RETURN '\xf4\x90\x80\x80'", "invalid utf-8 sequence of 1 bytes from index 8"},
        {std::string("RETURN '\xe2\x82", 10), "incomplete utf-8 byte sequence from index 8"},
    };
    with_state([&](std::shared_ptr<AppState> state) -> awaitable<void> {
        for (const Case& c : cases) {
            http::Response r = co_await post(state, std::nullopt, c.body);
            EXPECT_EQ(r.status, 400u) << c.problem;
            EXPECT_EQ(r.headers, (http::Headers{{"content-type", "text/plain; charset=utf-8"}}));
            EXPECT_EQ(r.body(),
                      std::string("Request body didn't contain valid UTF-8: ") + c.problem);
        }
        // Valid text beyond ASCII passes on to the token check.
        http::Response ok = co_await post(state, std::nullopt, "RETURN 'é€😀'");
        EXPECT_EQ(ok.status, 401u);
    });
}

}  // namespace query_endpoint_test
}  // namespace tracker
