// Queries that lose a write race run again: the rule that tells such a loss, the bounded
// retrying, and runners writing at once through a real engine.

#include "main/app/write_conflict.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <string>
#include <vector>

#include "tests/main/app/actions_fixture.hpp"

namespace tracker::testing {
namespace {

using client::ClientResult;
using client::Response;
using engine::ErrorKind;
using runner::is_write_conflict;
using runner::kConflictAttempts;
using runner::retry_write_conflicts;

engine::Error refused_commit() {
    return engine::Error::make(ErrorKind::QueryNotExecutedDetail,
                               engine::Error(ErrorKind::TxRetryable).message());
}

// A response whose statements had these outcomes; a null error stands for a success.
ClientResult<Response> statements(std::vector<std::optional<engine::Error>> errors) {
    Response r;
    uint64_t i = 0;
    for (auto& e : errors) {
        Response::Outcome outcome =
            e ? Response::Outcome(std::move(*e)) : Response::Outcome(engine::sql::Value(1));
        r.results.emplace(i++, std::pair{client::Stats{}, std::move(outcome)});
    }
    return r;
}

TEST(WriteConflict, OnlyALostRaceThatChangedNothingCounts) {
    struct Case {
        const char* what;
        ClientResult<Response> outcome;
        bool conflict;
    };
    Case cases[] = {
        {"refused commit", statements({refused_commit()}), true},
        {"the conflict itself", statements({engine::Error(ErrorKind::TxRetryable)}), true},
        {"a whole query refused", ClientResult<Response>(engine::Error(ErrorKind::TxRetryable)),
         true},
        {"a block refused whole", statements({refused_commit(), refused_commit()}), true},
        {"a block refused, one statement skipped",
         statements({refused_commit(), engine::Error(ErrorKind::QueryNotExecuted)}), true},
        {"another statement took effect", statements({std::nullopt, refused_commit()}), false},
        {"success", statements({std::nullopt}), false},
        {"no statements", statements({}), false},
        {"another failure", statements({engine::Error::make(ErrorKind::Thrown, "no")}), false},
        {"another commit failure",
         statements({engine::Error::make(ErrorKind::QueryNotExecutedDetail, "disk full")}), false},
        {"the query failed otherwise",
         ClientResult<Response>(engine::Error(ErrorKind::QueryCancelled)), false},
        {"a client error",
         ClientResult<Response>(client::api::Error(client::api::ErrorKind::InternalError)), false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_write_conflict(c.outcome), c.conflict) << c.what;
}

// Runs the retrying over attempts that give `script`'s outcomes in turn (its last one from
// then on); the number of attempts made and the outcome's first statement as text.
std::pair<int, std::string> retried(std::vector<std::optional<engine::Error>> script) {
    boost::asio::io_context io;
    int made = 0;
    auto attempt = [&]() -> boost::asio::awaitable<ClientResult<Response>> {
        const size_t at = std::min<size_t>(made++, script.size() - 1);
        co_return statements({script[at]});
    };
    std::optional<ClientResult<Response>> outcome;
    auto run = [&]() -> boost::asio::awaitable<void> {
        auto retrying = retry_write_conflicts(attempt);
        outcome.emplace(co_await std::move(retrying));
    };
    boost::asio::co_spawn(io, run(), boost::asio::detached);
    io.run();
    const auto& first = (*outcome)->results.at(0).second;
    return {made, first ? "ok" : first.error().message()};
}

TEST(WriteConflict, ALostRaceRunsAgainABoundedNumberOfTimes) {
    const std::string refusal = refused_commit().message();
    EXPECT_EQ(retried({refused_commit(), refused_commit(), std::nullopt}),
              (std::pair<int, std::string>{3, "ok"}));
    EXPECT_EQ(retried({refused_commit()}),
              (std::pair<int, std::string>{kConflictAttempts, refusal}));
    // Any other failure is the answer at once.
    EXPECT_EQ(retried({engine::Error::make(ErrorKind::Thrown, "no")}),
              (std::pair<int, std::string>{1, "An error occurred: no"}));
    EXPECT_EQ(retried({refused_commit(), engine::Error::make(ErrorKind::Thrown, "no")}),
              (std::pair<int, std::string>{2, "An error occurred: no"}));
    EXPECT_EQ(retried({std::nullopt}), (std::pair<int, std::string>{1, "ok"}));
}

using ConcurrentWriters = ActionsTest;

// Many runners at once, each request through the dispatcher: every one is answered with
// success, and every row they wrote is there.
TEST_F(ConcurrentWriters, RunnersWritingTheSameRowsAllSucceed) {
    constexpr int kRunners = 20;
    constexpr int kEach = 15;
    auto failures = [](const std::vector<ActionOutcome>& outcomes) {
        std::vector<std::string> out;
        for (const auto& o : outcomes)
            if (!o.succeeded()) out.push_back(o.error);
        return out;
    };

    // First writes into the fresh tables, each of which defines its table.
    std::vector<boost::asio::awaitable<ActionOutcome>> starts;
    for (int r = 0; r < kRunners; ++r)
        starts.push_back(handle_request(state_, "execution.start",
                                        Json{{"uid", "e" + std::to_string(r)}, {"name", "n"}}));
    EXPECT_EQ(failures(await_all(std::move(starts))), std::vector<std::string>{});
    EXPECT_EQ(query("RETURN count(SELECT * FROM execution)"), "[" + std::to_string(kRunners) + "]");

    // Heartbeats of one execution from every runner at once.
    auto beats = [this](int r) -> boost::asio::awaitable<ActionOutcome> {
        ActionOutcome last = ActionOutcome::ok(Json());
        for (int i = 0; i < kEach && last.succeeded(); ++i) {
            auto beat =
                handle_request(state_, "heartbeat", Json{{"uid", "e0"}, {"cpu", r * 100 + i}});
            last = co_await std::move(beat);
        }
        co_return last;
    };
    std::vector<boost::asio::awaitable<ActionOutcome>> heartbeats;
    for (int r = 0; r < kRunners; ++r) heartbeats.push_back(beats(r));
    EXPECT_EQ(failures(await_all(std::move(heartbeats))), std::vector<std::string>{});
}

}  // namespace
}  // namespace tracker::testing
