/*
 * Puts requests to the router inside the process and checks the answers as plain values, with no
 * socket opened. `dispatch` runs one request's coroutine to its end on an io_context of its own
 * and hands back the Response. The `Routes` tests use the program's whole route table; others
 * build a small router, or a state with its own limits, to reach one rule. In the socket tests
 * lifetime matters: a place belongs to the Response that took it, so when an answer is destroyed
 * is part of what is tested. The index page test works on the page text alone, without the router.
 */
#include "main/http.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <optional>

#include "client/client.hpp"
#include "main/app/app_state.hpp"
#include "main/app/broadcast.hpp"
#include "main/assets.hpp"
#include "main/server.hpp"

namespace tracker {
namespace {

using http::Request;
using http::Response;

// The lambda refers to `router` and `req` by reference, which holds because the coroutine runs
// inside `io.run()`, before this frame ends. Once run() is back the future can be read, and
// `get()` rethrows whatever the handler threw, so such a test fails with that exception.
Response dispatch(const http::Router& router, Request req) {
    boost::asio::io_context io;
    auto fut = boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<Response> { co_return co_await router.dispatch(req); },
        boost::asio::use_future);
    io.run();
    return fut.get();
}

std::string header(const Response& r, std::string_view name) {
    for (const auto& [k, v] : r.headers)
        if (http::iequals(k, name)) return v;
    return "<none>";
}

// The routes' state with a client that reaches no engine: these tests only look at what the
// router answers itself and at the routes that need no database.
std::shared_ptr<AppState> offline_state() {
    // The token and the two tens are the same as in the StartupValues that `Routes` passes to
    // build_router, so state and startup values agree.
    return std::make_shared<AppState>("tok",
                                      client::Client(std::make_shared<client::ClientShared>()),
                                      std::make_shared<Broadcast>(128), 10, 10);
}

// GoogleTest makes a new fixture object for each test, so no test sees places taken or state
// changed by another.
class Routes : public ::testing::Test {
  protected:
    std::shared_ptr<http::Router> router =
        build_router(StartupValues{3000, 10, 10, "tok"}, offline_state());
};

TEST_F(Routes, StaticRoutesServeTheEmbeddedBytes) {
    struct Case {
        const char* path;
        std::string_view body;
        const char* type;
    };
    const Case cases[] = {
        {"/static/chart.min.js", assets::chart_js(), "application/javascript"},
        {"/static/tailwind.min.js", assets::tailwind_js(), "application/javascript"},
        {"/static/qrcode.min.js", assets::qrcode_js(), "application/javascript"},
        {"/", assets::index_html(), "text/html; charset=utf-8"},
    };
    for (const auto& c : cases) {
        // The braces fill the request in the order method, path, headers, body.
        Response r = dispatch(*router, {"GET", c.path, {}, ""});
        EXPECT_EQ(r.status, 200u) << c.path;
        EXPECT_EQ(r.body(), c.body) << c.path;
        EXPECT_EQ(header(r, "content-type"), c.type);
        EXPECT_EQ(header(r, "access-control-allow-origin"), "*");
        EXPECT_FALSE(r.body().empty());
    }
    // Comparing against the assets would still pass if two scripts were embedded under each
    // other's names; a word from the library itself tells them apart.
    EXPECT_NE(assets::chart_js().find("Chart"), std::string_view::npos);
    EXPECT_NE(assets::qrcode_js().find("QRCode"), std::string_view::npos);
}

TEST_F(Routes, HeadAnswersLikeGetWithoutABody) {
    Response r = dispatch(*router, {"HEAD", "/static/qrcode.min.js", {}, ""});
    EXPECT_EQ(r.status, 200u);
    EXPECT_TRUE(r.omit_body);
    EXPECT_EQ(r.content_length(), assets::qrcode_js().size());  // length still announced
    EXPECT_EQ(header(r, "content-type"), "application/javascript");
}

// An answer to HEAD keeps nothing of the body it announces: a shared one (a snapshot version)
// is let go as soon as the handler has answered, an owned one freed, while GET keeps each.
TEST(HeadAnswers, HoldNoneOfTheirBody) {
    // The string is 100,002 bytes long: 100,000 times x between two brackets. The handler serves
    // just the inner part, so body length and owner size differ and can be told apart in the
    // answer.
    auto shared = std::make_shared<const std::string>("[" + std::string(100'000, 'x') + "]");
    // A weak pointer watches the string without keeping it alive: expired() turns true once the
    // last shared owner is gone.
    const std::weak_ptr<const std::string> seen = shared;
    http::Router router;
    router.add(http::Method::Get, "/shared",
               [&shared](Request&) -> boost::asio::awaitable<Response> {
                   // Moving the test's own pointer into the handler leaves the answer as sole
                   // owner. It also empties `shared`, so this route can be requested once; a
                   // second request would dereference null.
                   std::shared_ptr<const std::string> owner = std::move(shared);
                   // The view points into the string's heap object, which stays where it is when
                   // `owner` is moved into the answer.
                   const std::string_view body = std::string_view(*owner).substr(1, 100'000);
                   co_return Response::shared_body(200, "application/json", std::move(owner), body,
                                                   100'002);
               });
    router.add(http::Method::Get, "/owned", [](Request&) -> boost::asio::awaitable<Response> {
        co_return Response::text(200, "text/plain", std::string(50'000, 'o'));
    });
    Response head = dispatch(router, {"HEAD", "/shared", {}, ""});
    EXPECT_TRUE(seen.expired()) << "the HEAD answer holds the body it lies in";
    EXPECT_EQ(head.content_length(), 100'000u);
    // For a GET this would be the 100,002 handed to shared_body; with the owner let go there is
    // nothing left to account for.
    EXPECT_EQ(head.owner_bytes, 0u);
    Response owned = dispatch(router, {"HEAD", "/owned", {}, ""});
    EXPECT_EQ(owned.content_length(), 50'000u);
    // Capacity, not size, is compared: a cleared string may keep its 50,000-byte buffer, while one
    // that was freed is back to the capacity of a new string.
    EXPECT_EQ(owned.owned.capacity(), std::string().capacity());
    Response get = dispatch(router, {"GET", "/owned", {}, ""});
    EXPECT_EQ(get.content_length(), 50'000u);
    EXPECT_EQ(get.body(), std::string(50'000, 'o'));
}

TEST_F(Routes, UnknownPathsAndWrongMethods) {
    Response nope = dispatch(*router, {"GET", "/nope", {}, ""});
    EXPECT_EQ(nope.status, 404u);
    EXPECT_TRUE(nope.body().empty());
    EXPECT_EQ(header(nope, "access-control-allow-origin"), "*");

    // The path "/" exists, so it is the method that fails, and the answer is 405 with the allowed
    // methods rather than 404.
    Response del = dispatch(*router, {"DELETE", "/", {}, ""});
    EXPECT_EQ(del.status, 405u);
    EXPECT_TRUE(del.body().empty());
    EXPECT_EQ(header(del, "allow"), "GET,HEAD");

    // Paths match exactly: a trailing slash or a different case is another path.
    EXPECT_EQ(dispatch(*router, {"GET", "/static/chart.min.js/", {}, ""}).status, 404u);
    EXPECT_EQ(dispatch(*router, {"GET", "/STATIC/chart.min.js", {}, ""}).status, 404u);
}

TEST_F(Routes, EveryRouteAnswersOnlyItsMethods) {
    struct Case {
        const char* path;
        const char* wrong_method;
        const char* allow;
    };
    // A route that takes GET names HEAD as well, although HEAD is not registered separately.
    // "/query" is the one row where GET itself is the wrong method.
    const Case cases[] = {
        {"/", "POST", "GET,HEAD"},
        {"/static/chart.min.js", "PUT", "GET,HEAD"},
        {"/static/tailwind.min.js", "POST", "GET,HEAD"},
        {"/static/qrcode.min.js", "POST", "GET,HEAD"},
        {"/status", "DELETE", "GET,HEAD"},
        {"/api/stats", "POST", "GET,HEAD"},
        {"/query", "GET", "POST"},
        {"/ws", "POST", "GET,HEAD"},
        {"/ws/dashboard", "POST", "GET,HEAD"},
    };
    for (const auto& c : cases) {
        Response r = dispatch(*router, {c.wrong_method, c.path, {}, ""});
        EXPECT_EQ(r.status, 405u) << c.path;
        EXPECT_EQ(header(r, "allow"), c.allow) << c.path;
        EXPECT_TRUE(r.body().empty()) << c.path;
    }
}

TEST_F(Routes, RunnerSocketRouteAsksForTheUpgrade) {
    Response r = dispatch(*router, {"GET", "/ws", {}, ""});
    EXPECT_EQ(r.status, 101u);
    // There is no connection here to upgrade; the test sees that the answer carries something to
    // run after the handshake and does not run it.
    EXPECT_TRUE(static_cast<bool>(r.websocket));
    // The cross-origin headers go onto the handshake's answer too.
    EXPECT_EQ(header(r, "access-control-allow-origin"), "*");
}

// Each socket route has only so many places, taken before the upgrade and given back with the
// upgrade's answer. Past them a dashboard is refused before the upgrade; a runner takes the place
// of the oldest that waits for the token, since the newcomer may hold it.
TEST(SocketRoutes, PlacesAreTakenBeforeTheUpgradeAndGivenBackWithTheAnswer) {
    SocketLimits limits;
    // Two is the smallest limit that lets one answer be dropped while another still holds its
    // place.
    limits.dashboards = 2;
    limits.awaiting_auth = 2;
    auto state =
        std::make_shared<AppState>("tok", client::Client(std::make_shared<client::ClientShared>()),
                                   std::make_shared<Broadcast>(128), 10, 10, limits);
    auto router = build_router(StartupValues{3000, 10, 10, "tok"}, state);
    {
        // Held in an optional so that it can be destroyed in the middle of the block, while
        // `second` lives on.
        std::optional<Response> first = dispatch(*router, {"GET", "/ws/dashboard", {}, ""});
        Response second = dispatch(*router, {"GET", "/ws/dashboard", {}, ""});
        EXPECT_EQ(first->status, 101u);
        EXPECT_EQ(second.status, 101u);
        Response over = dispatch(*router, {"GET", "/ws/dashboard", {}, ""});
        EXPECT_EQ(over.status, 503u);
        EXPECT_FALSE(static_cast<bool>(over.websocket));
        EXPECT_EQ(over.body(), "Too many dashboards are connected; try again later");
        EXPECT_EQ(header(over, "access-control-allow-origin"), "*");
        first.reset();
        // One of the two places came free with the reset, so this request gets it. The temporary
        // answer gives it back at the end of the statement.
        EXPECT_EQ(dispatch(*router, {"GET", "/ws/dashboard", {}, ""}).status, 101u);
    }
    {
        // The first answer is the oldest waiting, so the third request takes its place: the count
        // goes 1, 2 and then stays at 2 instead of refusing as the dashboard route does.
        std::optional<Response> first = dispatch(*router, {"GET", "/ws", {}, ""});
        Response second = dispatch(*router, {"GET", "/ws", {}, ""});
        EXPECT_EQ(state->awaiting_auth.in_use(), 2u);
        Response third = dispatch(*router, {"GET", "/ws", {}, ""});
        EXPECT_EQ(third.status, 101u);
        EXPECT_TRUE(static_cast<bool>(third.websocket));
        EXPECT_EQ(state->awaiting_auth.in_use(), 2u);
        // The evicted first answer's place is the third's now: letting it go frees nothing.
        first.reset();
        EXPECT_EQ(state->awaiting_auth.in_use(), 2u);
    }
    // Read after the block has closed: `second` and `third` are destroyed by then, and both places
    // must be back.
    EXPECT_EQ(state->awaiting_auth.in_use(), 0u);
}

// With no place at all for runners yet to authenticate (a process allowed very few
// descriptors), "/ws" is refused with the reason.
TEST(SocketRoutes, WithNoPlaceForRunnersTheUpgradeIsRefused) {
    SocketLimits limits;
    // With a limit of zero there is no waiting runner whose place a newcomer could take, so this
    // route too has to answer 503.
    limits.awaiting_auth = 0;
    auto state =
        std::make_shared<AppState>("tok", client::Client(std::make_shared<client::ClientShared>()),
                                   std::make_shared<Broadcast>(128), 10, 10, limits);
    auto router = build_router(StartupValues{3000, 10, 10, "tok"}, state);
    Response over = dispatch(*router, {"GET", "/ws", {}, ""});
    EXPECT_EQ(over.status, 503u);
    EXPECT_EQ(over.body(),
              "Too many runners waiting to authenticate are connected; try again later");
}

TEST_F(Routes, PostRoutesAnswerOnlyPost) {
    // A router of its own, since "/query" needs a database. Unlike a GET route, a POST route
    // brings no HEAD with it, so Allow holds POST alone.
    http::Router r;
    r.add(http::Method::Post, "/echo", [](Request& q) -> boost::asio::awaitable<Response> {
        co_return Response::text(200, "text/plain", q.body);
    });
    EXPECT_EQ(dispatch(r, {"POST", "/echo", {}, "hi"}).body(), "hi");
    Response get = dispatch(r, {"GET", "/echo", {}, ""});
    EXPECT_EQ(get.status, 405u);
    EXPECT_EQ(header(get, "allow"), "POST");
}

TEST_F(Routes, PreflightIsAnsweredByTheCrossOriginLayer) {
    Request pre{"OPTIONS",
                "/query",
                {{"Origin", "http://elsewhere"}, {"Access-Control-Request-Method", "POST"}},
                ""};
    Response r = dispatch(*router, pre);
    EXPECT_EQ(r.status, 200u);
    // The list names GET although "/query" takes just POST, so it is not the route's own Allow
    // list.
    EXPECT_EQ(header(r, "access-control-allow-methods"), "GET,POST");
    EXPECT_EQ(header(r, "access-control-allow-headers"), "*");
    EXPECT_EQ(header(r, "access-control-allow-origin"), "*");
    EXPECT_EQ(header(r, "vary"),
              "origin, access-control-request-method, access-control-request-headers");
    // Without the request-method header it is a plain OPTIONS request.
    EXPECT_EQ(dispatch(*router, {"OPTIONS", "/", {}, ""}).status, 405u);
}

TEST(IndexPage, PortAndRetentionAreWrittenIntoTheConstants) {
    std::string stored(assets::index_html());
    // 3000 and 10 are the values already in the stored page, so writing them in must give back the
    // same bytes.
    EXPECT_EQ(assets::get_index(3000, 10), stored);
    std::string page = assets::get_index(8080, 30);
    const std::pair<std::string, std::string> lines[] = {
        {"const API_URL = `http://${window.location.hostname}:3000`;",
         "const API_URL = `http://${window.location.hostname}:8080`;"},
        {"const WS_URL = `ws://${window.location.hostname}:3000`;",
         "const WS_URL = `ws://${window.location.hostname}:8080`;"},
        {"const RETENTION_DAYS = 10;", "const RETENTION_DAYS = 30;"},
    };
    std::string expected = stored;
    for (const auto& [from, to] : lines) {
        // Must stop the test when the line is missing: the replace below would get npos as its
        // position and throw.
        ASSERT_NE(stored.find(from), std::string::npos) << from;
        // The expected page is built up step by step: each round changes one line in the result of
        // the rounds before.
        expected.replace(expected.find(from), from.size(), to);
        EXPECT_EQ(page.find(from), std::string::npos);
    }
    EXPECT_EQ(page, expected);  // nothing else differs
}

}  // namespace
}  // namespace tracker
