// Live queries through a client whose router task the test plays: result indexes of the LIVE
// statements, their subscription, and the kill a dropped stream sends.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client/client.hpp"
#include "client_test_util.hpp"
#include "engine/syn/parser/entry.hpp"

namespace live_query_test {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using client::Client;
using client::CommandReply;
using client::Route;
using client_test::client_over;
using client_test::run_async;
using engine::sql::Value;

// Plays the router for a real client and checks what becomes of the LIVE statements in a query's
// response. The router coroutine takes routes off the channel, answers a query with two fixed
// results and logs the commands it recognises. A helper spawns it, sends one query, passes the
// response to the test's check and then lets the response go out of scope, which is when a stream
// sends its kill. The log is shared by reference and is read only after the helper has returned.
// The index test needs no router: it parses text and compares indexes.
engine::sql::Uuid uuid(uint8_t last) {
    engine::sql::Uuid u;
    u.bytes[15] = last;
    return u;
}

// An index counts only statements that yield a result, so BEGIN, COMMIT and CANCEL take no number.
// In the second case the SELECT is 0, the first LIVE is 1, BEGIN and CANCEL are passed over, and
// the last LIVE is 2.
TEST(LiveQueryTest, ResultIndexesSkipTransactionStatements) {
    const std::vector<std::pair<std::string, std::vector<uint64_t>>> cases = {
        {"BEGIN; LIVE SELECT * FROM test; COMMIT; SELECT * FROM test", {0}},
        {"SELECT * FROM a; LIVE SELECT * FROM b; BEGIN; CANCEL; LIVE SELECT * FROM c", {1, 2}},
        {"SELECT * FROM a", {}},
    };
    for (const auto& [text, indexes] : cases) {
        auto q = engine::syn::parse(text);
        ASSERT_TRUE(q.has_value()) << text << ": " << q.error().message();
        EXPECT_EQ(client::live_indexes(*q), indexes) << text;
    }
}

// The router answers the query with `live_result` at index 0 and `subscribe_reply` to the
// subscription, then records every Kill it receives.
struct LiveRun {
    std::vector<std::string> commands;
    std::vector<engine::sql::Uuid> killed;
};

// The receiver and both canned answers are taken by value, so the detached coroutine's frame owns
// them. Only `run` is a reference and must outlive the loop, which ends when the channel yields no
// further route.
awaitable<void> live_router(client::Receiver<Route> rx, client::Response::Outcome live_result,
                            client::Reply subscribe_reply, LiveRun& run) {
    while (auto route = co_await rx.async_receive(use_awaitable)) {
        // The answer a Kill gets; the query and subscription branches replace it.
        client::Reply reply = CommandReply::other(Value());
        if (std::holds_alternative<client::command::Query>(route->command)) {
            run.commands.push_back("query");
            client::Response response;
            response.results.emplace(0, std::make_pair(client::Stats{}, live_result));
            // The plain SELECT's result: a success at an index that must not get a live-query
            // entry.
            response.results.emplace(1, std::make_pair(client::Stats{}, Value(1)));
            reply = CommandReply::query(std::move(response));
        } else if (std::holds_alternative<client::command::SubscribeLive>(route->command)) {
            run.commands.push_back("subscribe");
            reply = subscribe_reply;
        } else if (auto* kill = std::get_if<client::command::Kill>(&route->command)) {
            run.commands.push_back("kill");
            run.killed.push_back(kill->uuid);
        }
        (void)route->reply.try_send_value(std::move(reply));
    }
}

void run_live(client::Response::Outcome live_result, client::Reply subscribe_reply, LiveRun& run,
              const std::function<void(client::ClientResult<client::Response>&)>& check) {
    run_async(
        [&]() -> awaitable<void> {
            auto routes = client::make_channel<Route>(0);
            auto ex = co_await asio::this_coro::executor;
            asio::co_spawn(
                ex, live_router(std::move(routes.receiver), live_result, subscribe_reply, run),
                asio::detached);
            Client client = client_over(std::move(routes.sender));
            auto request = client.query("LIVE SELECT * FROM test; SELECT * FROM test");
            auto response = co_await std::move(request).run();
            // The check receives a reference, so a stream stays inside `response` until this scope
            // ends. Being declared after `client`, `response` is destroyed first, and the kill
            // goes out while the client still exists.
            check(response);
        },
        1);
}

TEST(LiveQueryTest, DroppedStreamKillsItsLiveQueryOnce) {
    LiveRun run;
    run_live(Value(uuid(7)), CommandReply::other(Value()), run, [](auto& response) {
        ASSERT_TRUE(response.has_value());
        ASSERT_EQ(response->live_queries.count(0), 1u);
        auto& stream = response->live_queries.at(0);
        ASSERT_TRUE(stream.has_value());
        EXPECT_EQ((*stream)->id(), uuid(7));
        EXPECT_EQ(response->live_queries.count(1), 0u);
    });
    // The whole list is compared, so a second kill or a kill ahead of the subscription would fail
    // here.
    EXPECT_EQ(run.commands, (std::vector<std::string>{"query", "subscribe", "kill"}));
    EXPECT_EQ(run.killed, (std::vector<engine::sql::Uuid>{uuid(7)}));
}

TEST(LiveQueryTest, FailedSubscriptionStaysInItsEntry) {
    LiveRun run;
    // The refused subscription is an error of entry 0 alone; the response around it still
    // succeeds.
    run_live(Value(uuid(3)), client::api::Error::internal("no"), run, [](auto& response) {
        ASSERT_TRUE(response.has_value());
        auto& entry = response->live_queries.at(0);
        ASSERT_FALSE(entry.has_value());
        EXPECT_EQ(entry.error().message(), "Internal error: no");
    });
    // No stream was made, so nothing is killed.
    EXPECT_EQ(run.commands, (std::vector<std::string>{"query", "subscribe"}));
}

// A LIVE statement that failed spoils only its own entry and is not subscribed. One that succeeded
// with something other than a uuid, here the number 5, fails the whole response.
TEST(LiveQueryTest, FailedOrWrongLiveResults) {
    LiveRun failed;
    run_live(engine::Error::make(engine::ErrorKind::Ds, "x"), CommandReply::other(Value()), failed,
             [](auto& response) {
                 ASSERT_TRUE(response.has_value());
                 auto& entry = response->live_queries.at(0);
                 ASSERT_FALSE(entry.has_value());
                 EXPECT_EQ(entry.error().message(), "Query statement 0 is not a live query");
                 // The statement's own error stays in its result.
                 EXPECT_FALSE(response->results.at(0).second.has_value());
             });
    EXPECT_EQ(failed.commands, (std::vector<std::string>{"query"}));

    LiveRun not_uuid;
    run_live(Value(5), CommandReply::other(Value()), not_uuid, [](auto& response) {
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().message(),
                  "Internal error: successfull live query did not return a uuid");
    });
}

}  // namespace live_query_test
