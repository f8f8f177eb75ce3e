// The WebSocket transport over loopback: a flush completes once the peer has read what was sent
// before it, and fails when the peer reads nothing.
#include "main/websocket.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "main/http.hpp"
#include "main/http_server.hpp"

namespace tracker::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

// Serves "/flush": the route sends one text, flushes with a read pending, reports the flush's
// result and, after a flush that succeeded, sends "after".
class FlushRoute {
  public:
    explicit FlushRoute(WebSocketTimeouts timeouts) {
        auto router = std::make_shared<Router>();
        router->add(Method::Get, "/flush", [this, timeouts](Request&) -> asio::awaitable<Response> {
            co_return Response::upgrade(
                [this](std::shared_ptr<WebSocket> ws) -> asio::awaitable<void> {
                    using namespace asio::experimental::awaitable_operators;
                    auto sending = ws->send_text(std::make_shared<const std::string>(kText));
                    (void)co_await std::move(sending);
                    auto both = ws->flush() || ws->read();
                    auto got = co_await std::move(both);
                    const bool flushed = got.index() == 0 && std::get<0>(got);
                    result_.set_value(flushed);
                    if (flushed) {
                        auto after = ws->send_text(std::make_shared<const std::string>("after"));
                        (void)co_await std::move(after);
                    }
                },
                timeouts);
        });
        auto bound = start_server(io_, "127.0.0.1", 0, router);
        if (bound) port = *bound;
        thread_ = std::thread([this] { io_.run(); });
    }
    ~FlushRoute() {
        io_.stop();
        thread_.join();
    }

    // The flush's result, or none when the route reported nothing within `limit`.
    std::optional<bool> flushed(std::chrono::seconds limit) {
        auto f = result_.get_future();
        if (f.wait_for(limit) != std::future_status::ready) return std::nullopt;
        return f.get();
    }

    static inline const std::string kText = std::string(200'000, 'x');
    uint16_t port = 0;

  private:
    asio::io_context io_{1};
    std::promise<bool> result_;
    std::thread thread_;
};

struct Client {
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};

    explicit Client(uint16_t port) {
        ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        ws.handshake("127.0.0.1", "/flush");
    }
    std::string next() {
        beast::flat_buffer b;
        ws.read(b);
        return beast::buffers_to_string(b.data());
    }
};

TEST(WebSocketFlush, CompletesOnceThePeerHasReadWhatCameBefore) {
    FlushRoute route(WebSocketTimeouts{});
    ASSERT_NE(route.port, 0);
    Client client(route.port);
    // Beast answers the ping while it reads the next message.
    EXPECT_EQ(client.next(), FlushRoute::kText);
    EXPECT_EQ(client.next(), "after");
    EXPECT_EQ(route.flushed(std::chrono::seconds(10)), true);
}

TEST(WebSocketFlush, FailsWhenThePeerReadsNothingInTime) {
    WebSocketTimeouts quick;
    quick.send = std::chrono::milliseconds(200);
    FlushRoute route(quick);
    ASSERT_NE(route.port, 0);
    Client client(route.port);
    EXPECT_EQ(route.flushed(std::chrono::seconds(10)), false);
}

}  // namespace
}  // namespace tracker::http
