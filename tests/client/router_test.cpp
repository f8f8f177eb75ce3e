// The route channel and the request operations, against a router task played by the test.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <set>

#include "client/router.hpp"
#include "client_test_util.hpp"

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using client::ClientResult;
using client::CommandReply;
using client::Route;
using client::Router;
using client::command::Use;
using client_test::run_async;
using engine::sql::Value;

// Checks how requests travel through the route channel and how their replies come back. A Router
// wraps each command in a Route with a request id and a reply end, sends it and, in the execute
// calls, waits for the answer. The test holds the receiving end, either reading routes itself or
// spawning a coroutine that answers them through a function. Dropping the last sender is what ends
// the receiving loops, so tests that count finished tasks give up their own sender first. Several
// tests carry a key in a Use command, which lets the fake router tell requests apart.
Router make_router(client::Sender<Route> tx) {
    return Router(std::move(tx), client::Config{}, {});
}

// Answers each route with `answer(route)` until the channel closes. The answer is held as a
// std::function: a lambda's type has no linkage, and the coroutine's frame, which has, would
// hold it.
awaitable<void> fake_router(client::Receiver<Route> rx,
                            std::function<client::Reply(Route&)> answer) {
    // An empty receive means that the channel is closed and drained, which ends the coroutine. A
    // failed reply is ignored, as the caller may have stopped waiting.
    while (auto route = co_await rx.async_receive(use_awaitable)) {
        auto reply = answer(*route);
        (void)route->reply.try_send_value(std::move(reply));
    }
}

// A router task played by `answer`, on `ex`; the sending end of its route channel.
template <typename F>
client::Sender<Route> start_fake_router(asio::any_io_executor ex, F answer) {
    // The returned sender is the only one, so the fake router stops once the Router built on it,
    // and whatever copied from it, is gone.
    auto routes = client::make_channel<Route>(0);
    asio::co_spawn(ex, fake_router(std::move(routes.receiver), std::move(answer)), asio::detached);
    return std::move(routes.sender);
}

// Commands are named before they are awaited: gcc 12 destroys temporaries of an awaited
// expression twice. The value a Use command names in its namespace field, as the fake router reads
// it.
client::Command naming(std::string key) {
    return Use{std::move(key), std::nullopt};
}
// Valid only for commands built by `naming`: another command makes std::get throw, and the
// namespace must be set because it is dereferenced unchecked.
std::string key_of(Route& r) {
    return *std::get<Use>(r.command).ns;
}

TEST(RouterTest, RequestIdsCountFromZeroAcrossTasks) {
    run_async([]() -> awaitable<void> {
        auto route_ends = client::make_channel<Route>(0);
        auto done_ends = client::make_channel<int64_t>(0);
        const Router router = make_router(std::move(route_ends.sender));
        auto ex = co_await asio::this_coro::executor;
        for (int i = 0; i < 3; ++i) {
            // co_spawn keeps the lambda object alive as long as its coroutine runs, so the
            // captures stay usable after this loop iteration. `router` is captured by reference,
            // which holds because the test waits for all three tasks before it leaves the scope.
            asio::co_spawn(
                ex,
                [&router, done = done_ends.sender]() mutable -> awaitable<void> {
                    client::Command version = client::command::Version{};
                    auto v = co_await router.execute_value(std::move(version));
                    EXPECT_TRUE(v.has_value());
                    (void)done.try_send_value(v ? v->number()->to_int().value_or(-1) : -1);
                },
                asio::detached);
        }
        // Leaves only the tasks' copies, so the loop reading this channel ends when the last task
        // is done. With this sender still open it would wait forever.
        done_ends.sender = {};
        // Each caller gets the reply to its own route: the route's id.
        std::set<int64_t> ids;
        // The tasks may send in any order, so ids are gathered in a set. Each route is answered
        // with its own id, for example 2 for the route with id 2.
        for (int i = 0; i < 3; ++i) {
            auto route = co_await route_ends.receiver.async_receive(use_awaitable);
            ids.insert(route->request_id);
            (void)route->reply.try_send_value(CommandReply::other(Value(route->request_id)));
        }
        EXPECT_EQ(ids, (std::set<int64_t>{0, 1, 2}));
        std::set<int64_t> replies;
        while (auto id = co_await done_ends.receiver.async_receive(use_awaitable))
            replies.insert(*id);
        EXPECT_EQ(replies, ids);
    });
}

// No value, null and an empty array count as nothing. The test looks at the outer value only: an
// array holding a null or another empty array has one element and is refused, as is an empty
// object.
TEST(RouterTest, ExecuteUnitAcceptsOnlyNothing) {
    engine::sql::Array holds_null;
    holds_null.items.push_back(Value(engine::sql::Null{}));
    engine::sql::Array holds_empty;
    holds_empty.items.push_back(Value(engine::sql::Array{}));
    const std::vector<std::pair<Value, bool>> cases = {
        {Value(), true},
        {Value(engine::sql::Null{}), true},
        {Value(engine::sql::Array{}), true},
        {Value(holds_null), false},
        {Value(holds_empty), false},
        {Value(engine::sql::Object{}), false},
        {Value(0), false},
        {Value("x"), false},
    };
    run_async([&]() -> awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        // The key is the case's index in decimal: key "3" selects `cases[3]`, the array holding a
        // null. `cases` is captured by reference and so is declared outside the coroutine.
        const Router router = make_router(start_fake_router(ex, [&](Route& r) -> client::Reply {
            return CommandReply::other(cases[std::stoul(key_of(r))].first);
        }));
        for (size_t i = 0; i < cases.size(); ++i) {
            auto cmd = naming(std::to_string(i));
            auto r = co_await router.execute_unit(std::move(cmd));
            EXPECT_EQ(r.has_value(), cases[i].second) << cases[i].first.to_string();
            if (r) continue;
            CO_ASSERT_TRUE(r.error().is_api(client::api::ErrorKind::FromValue));
            // The refused value is quoted in the message, so the number 0 reads "Failed to convert
            // `0` to `T`" and so on.
            EXPECT_EQ(r.error().message(), "Failed to convert `" + cases[i].first.to_string() +
                                               "` to `T`: expected the database to return nothing");
        }
    });
}

// The two halves differ in where the request is lost: the first never enters the route channel,
// the second is taken but its reply end is destroyed. The messages tell these apart.
TEST(RouterTest, ClosedChannelsAreInternalErrors) {
    run_async([]() -> awaitable<void> {
        {
            auto routes = client::make_channel<Route>(0);
            // Closed before the router is used, so the send itself fails and no reply is awaited.
            routes.receiver.close();
            const Router router = make_router(std::move(routes.sender));
            client::Command version = client::command::Version{};
            auto r = co_await router.execute_value(std::move(version));
            CO_ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().message(), "Internal error: sending into a closed channel");
        }
        {
            // The router takes the route and drops it unanswered.
            auto routes = client::make_channel<Route>(0);
            auto ex = co_await asio::this_coro::executor;
            asio::co_spawn(
                ex,
                [rx = std::move(routes.receiver)]() mutable -> awaitable<void> {
                    // Destroying the received route also destroys its reply sender, and that wakes
                    // the caller with an error instead of leaving it waiting.
                    auto route = co_await rx.async_receive(use_awaitable);
                    route.reset();
                },
                asio::detached);
            const Router router = make_router(std::move(routes.sender));
            client::Command version = client::command::Version{};
            auto r = co_await router.execute_query(std::move(version));
            CO_ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().message(),
                      "Internal error: receiving from an empty and closed channel");
        }
    });
}

TEST(RouterTest, FailuresAndRepliesReachTheirOwnCaller) {
    run_async(
        []() -> awaitable<void> {
            auto ex = co_await asio::this_coro::executor;
            // One function serves both halves of the test: the key "fail" gets a datastore error
            // and any other key is echoed. An error is an ordinary reply, so the fake router goes
            // on serving afterwards.
            const Router router = make_router(start_fake_router(ex, [](Route& r) -> client::Reply {
                const std::string key = key_of(r);
                if (key == "fail") return engine::Error::make(engine::ErrorKind::Ds, "broken");
                return CommandReply::other(Value(key.c_str()));
            }));
            auto fail = naming("fail");
            auto failed = co_await router.execute_query(std::move(fail));
            CO_ASSERT_FALSE(failed.has_value());
            // The engine's error keeps its kind on the way to the caller and is not turned into a
            // client API error.
            CO_ASSERT_TRUE(failed.error().is_db());
            EXPECT_EQ(failed.error().message(),
                      "There was a problem with the underlying datastore: broken");

            auto done_ends = client::make_channel<bool>(0);
            // Sixteen callers share one router on four threads. Task 7 sends "k7" and must read
            // "k7" back, so a reply handed to the wrong caller shows up as a different key.
            for (int i = 0; i < 16; ++i) {
                asio::co_spawn(
                    ex,
                    [&router, i, done = done_ends.sender]() mutable -> awaitable<void> {
                        const std::string key = "k" + std::to_string(i);
                        auto cmd = naming(key);
                        auto v = co_await router.execute_value(std::move(cmd));
                        EXPECT_TRUE(v.has_value());
                        // A plain `if` keeps the task going after a failure, so it still reports
                        // itself done and the count below is not thrown off as well.
                        if (v) {
                            EXPECT_EQ(v->as_string(), key);
                        }
                        (void)done.try_send_value(true);
                    },
                    asio::detached);
            }
            // As with the ids above, the counting loop can end only once this sender is gone.
            done_ends.sender = {};
            int finished = 0;
            while (co_await done_ends.receiver.async_receive(use_awaitable)) ++finished;
            EXPECT_EQ(finished, 16);
        },
        4);
}

TEST(RouterTest, BoundedSendWaitsForRoom) {
    run_async(
        []() -> awaitable<void> {
            // Room for a single route: the first send fills it and the second has to wait.
            auto routes = client::make_channel<Route>(1);
            auto& rx = routes.receiver;
            const Router router = make_router(std::move(routes.sender));
            auto ex = co_await asio::this_coro::executor;
            auto a_cmd = naming("a");
            // `send` completes once the route is in the channel, without waiting for a reply, so
            // nothing needs to answer here.
            auto first = co_await router.send(std::move(a_cmd));
            CO_ASSERT_TRUE(first.has_value());
            bool second_sent = false;
            asio::co_spawn(
                ex,
                [&]() -> awaitable<void> {
                    auto b_cmd = naming("b");
                    auto r = co_await router.send(std::move(b_cmd));
                    EXPECT_TRUE(r.has_value());
                    second_sent = true;
                },
                asio::detached);
            // One thread: the second send has started and found the channel full.
            co_await asio::post(ex, use_awaitable);
            // Each post puts this coroutine behind the work already queued, giving the spawned
            // sender its turn on the only thread.
            co_await asio::post(ex, use_awaitable);
            EXPECT_FALSE(second_sent);
            // Taking "a" frees the slot, and that lets the waiting "b" in.
            auto a = co_await rx.async_receive(use_awaitable);
            EXPECT_EQ(key_of(*a), "a");
            auto b = co_await rx.async_receive(use_awaitable);
            EXPECT_EQ(key_of(*b), "b");
            EXPECT_EQ(b->request_id, 1);
            // Receiving "b" does not mean that its sender has resumed; one more turn lets it set
            // the flag.
            co_await asio::post(ex, use_awaitable);
            EXPECT_TRUE(second_sent);
        },
        1);
}

}  // namespace
