// The local router's shutdown: the store is shut down and let go by the router itself, once
// every task that held the connection's state has let it go, never by the last such task on an
// engine thread after the client's owner (or its process's exit) went on.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <boost/asio/use_awaitable.hpp>

#include "client/serve.hpp"
#include "client_test_util.hpp"
#include "engine/ds/datastore.hpp"

namespace serve_shutdown_test {

namespace asio = boost::asio;
using asio::awaitable;
using engine::ds::Datastore;

// A task that still holds the state (a route whose caller stopped waiting, still running) when
// the routes close: the router ends only after it let the state go, with the store closed, so
// the store's directory opens again at once.
TEST(ServeShutdown, TheRouterEndsOnlyOnceTheLastTaskHoldingTheStateLetItGo) {
    client_test::TempDir dir;
    const std::string url = "rocksdb://" + dir.path().string();
    {
        auto opened = Datastore::open(url);
        ASSERT_TRUE(opened.has_value()) << opened.error().message();
        auto state = std::make_shared<client::RouterState>();
        state->datastore = std::make_shared<const Datastore>(std::move(opened).value());
        std::atomic<bool> let_go{false};
        std::thread holder([held = state, &let_go]() mutable {
            // Long enough for a router that does not wait to end first.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            let_go.store(true);
            held.reset();
        });
        client_test::run_async([&]() -> awaitable<void> {
            auto routes = client::make_channel<client::Route>(0);
            auto serving = client::local::serve(std::move(state), std::move(routes.receiver),
                                                client::tasks::Intervals{});
            // No sender: the routes are closed from the start.
            { auto gone = std::move(routes.sender); }
            co_await std::move(serving);
            EXPECT_TRUE(let_go.load());
        });
        holder.join();
    }
    auto again = Datastore::open(url);
    EXPECT_TRUE(again.has_value()) << again.error().message();
}

}  // namespace serve_shutdown_test
