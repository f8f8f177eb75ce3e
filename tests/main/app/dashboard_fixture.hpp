#pragma once
// The tracker's shared state over a real engine in a temporary folder, namespace and database
// selected, for the dashboard and query-endpoint tests; rows are made by queries.

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "client/client.hpp"
#include "main/app/app_state.hpp"
#include "main/app/broadcast.hpp"
#include "main/http.hpp"
#include "tests/client/client_test_util.hpp"

namespace tracker_test {

namespace asio = boost::asio;
using asio::awaitable;

inline constexpr const char* kToken = "s3cret-token";

// Authorization values that must be refused, beside a missing header.
inline const std::vector<std::string> kRefusedAuthorizations = {
    "bearer s3cret-token",      // scheme in lower case
    "Bearers3cret-token",       // no blank
    "Bearer  s3cret-token",     // two blanks
    "Bearer s3cret-token ",     // trailing blank: nothing is trimmed
    "Bearer s3cret-tok",        // a prefix of the token
    "Basic s3cret-token",       // another scheme
    "Bearer s3cret-token\x7f",  // a byte outside visible ASCII
    std::string("Bearer \xc3\xa9", 9),
};

inline constexpr std::string_view kBearer = "Bearer s3cret-token";

inline tracker::http::Request request(std::string_view method, std::string_view path,
                                      std::optional<std::string_view> authorization,
                                      std::string_view body = {}) {
    tracker::http::Request r;
    r.method = method;
    r.path = path;
    if (authorization) r.headers.emplace_back("authorization", *authorization);
    r.body = body;
    return r;
}

// Runs the statements of `text`; every one must succeed.
inline awaitable<void> run_ok(const tracker::AppState& state, std::string_view text) {
    auto query = state.db.query(text);
    auto run = std::move(query).run();
    auto response = co_await std::move(run);
    if (!response) {
        ADD_FAILURE() << text << ": " << response.error().message();
        co_return;
    }
    for (auto& [index, result] : response->results)
        if (!result.second)
            ADD_FAILURE() << text << " [" << index << "]: " << result.second.error().message();
}

// Waits until no pusher runs: every change marked so far has been pushed, or found nobody to
// push to. A pusher that never ends fails the test after a generous while.
inline awaitable<void> wait_until_pushed(const tracker::Broadcast& tx) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (tx.pushing()) {
        if (std::chrono::steady_clock::now() > give_up) {
            ADD_FAILURE() << "the pusher never ended";
            co_return;
        }
        timer.expires_after(std::chrono::milliseconds(1));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

// Runs `body` with a fresh state on its own store, on a strand of a two-thread io_context, and
// returns once every task it started has ended. The server runs each connection on a strand of
// its own, and what its loops race with the awaitable operators relies on that: the operator
// that ends a race cancels the loser from the winner's thread, which must not run beside the
// loser's own thread. Tasks the body starts on its executor share the strand.
template <typename F>
void with_state(F&& body) {
    client_test::TempDir dir;
    client_test::run_async([&]() -> awaitable<void> {
        auto connected = co_await client::Client::connect(
            client::Endpoint::rocksdb((dir.path() / "store").string()));
        CO_ASSERT_TRUE(connected.has_value());
        client::Client db = std::move(connected).value();
        auto use = db.use_ns("test_ns").use_db("qvr_db");
        auto used = co_await std::move(use).run();
        CO_ASSERT_TRUE(used.has_value());
        auto state = std::make_shared<tracker::AppState>(
            kToken, std::move(db), std::make_shared<tracker::Broadcast>(), 10, 10);
        auto strand = asio::make_strand(co_await asio::this_coro::executor);
        auto task = asio::co_spawn(strand, body(state), asio::use_awaitable);
        co_await std::move(task);
    });
}

}  // namespace tracker_test
