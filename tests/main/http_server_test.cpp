#include "main/http_server.hpp"
#include "main/websocket_session.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/main/tracker_peer.hpp"

namespace tracker::http {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using std::chrono::milliseconds;

error_code sys(int e) {
    return error_code(e, boost::system::system_category());
}

TEST(AcceptBackoff, PausesOnExhaustionAndPassesOverFailedConnections) {
    struct Case {
        error_code ec;
        bool pauses;
    };
    const Case cases[] = {
        {asio::error::connection_aborted, false},
        {sys(ECONNRESET), false},
        {sys(EPROTO), false},
        {asio::error::no_descriptors, true},  // EMFILE
        {sys(ENFILE), true},
        {asio::error::no_buffer_space, true},
        {asio::error::no_memory, true},
        {asio::error::bad_descriptor, true},
        {asio::error::misc_errors::eof, true},  // not a system error at all
    };
    for (const auto& c : cases) {
        AcceptBackoff b;
        auto step = b.on_error(c.ec);
        EXPECT_EQ(step.pause, c.pauses ? AcceptBackoff::kPause : milliseconds(0)) << c.ec.message();
        EXPECT_EQ(step.report, c.pauses) << c.ec.message();
    }
}

TEST(AcceptBackoff, ReportsOncePerEpisode) {
    AcceptBackoff b;
    EXPECT_TRUE(b.on_error(asio::error::no_descriptors).report);
    EXPECT_FALSE(b.on_error(asio::error::no_descriptors).report);
    EXPECT_FALSE(b.on_error(sys(ENFILE)).report);
    // A failed connection in the middle neither ends nor reports the episode.
    EXPECT_FALSE(b.on_error(asio::error::connection_aborted).report);
    EXPECT_FALSE(b.on_error(asio::error::no_descriptors).report);
    b.on_accepted();
    EXPECT_TRUE(b.on_error(asio::error::no_descriptors).report);
}

TEST(StartServer, GivesTheBoundPortOrTheSystemsError) {
    asio::io_context io;
    auto router = std::make_shared<const Router>();
    auto first = start_server(io, "127.0.0.1", 0, router);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    EXPECT_NE(*first, 0);
    struct Case {
        std::string address;
        uint16_t port;
        std::string message;
    };
    const Case cases[] = {
        {"127.0.0.1", *first, "I/O error: Address already in use"},
        {"not an address", 0, "I/O error: Invalid argument"},
    };
    for (const auto& c : cases) {
        auto r = start_server(io, c.address, c.port, router);
        ASSERT_FALSE(r.has_value()) << c.address;
        EXPECT_EQ(r.error().kind(), engine::ErrorKind::Io);
        EXPECT_EQ(r.error().message(), c.message);
    }
}

// The settings as the kernel reports them on a connection made over loopback, both ends; a socket
// that is no TCP socket refuses them.
TEST(TcpKeepalive, TheKernelTakesTheProbesAndTheUserTimeout) {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::tcp::socket client(io), served(io);
    client.connect(acceptor.local_endpoint());
    acceptor.accept(served);
    const auto get = [](int fd, int level, int name) {
        int value = -1;
        socklen_t size = sizeof value;
        EXPECT_EQ(::getsockopt(fd, level, name, &value, &size), 0) << name;
        return value;
    };
    struct Case {
        const char* what;
        TcpKeepalive keepalive;
    };
    const Case cases[] = {
        {"the server's", TcpKeepalive{}},
        {"others", TcpKeepalive{std::chrono::seconds(7), std::chrono::seconds(3), 2,
                                std::chrono::milliseconds(4500)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int fd : {served.native_handle(), client.native_handle()}) {
            ASSERT_TRUE(set_tcp_keepalive(fd, c.keepalive));
            EXPECT_EQ(get(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
            EXPECT_EQ(get(fd, IPPROTO_TCP, TCP_KEEPIDLE), c.keepalive.idle.count());
            EXPECT_EQ(get(fd, IPPROTO_TCP, TCP_KEEPINTVL), c.keepalive.interval.count());
            EXPECT_EQ(get(fd, IPPROTO_TCP, TCP_KEEPCNT), c.keepalive.count);
            EXPECT_EQ(get(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), c.keepalive.user_timeout.count());
        }
    }
    // The server's own finds a vanished host within about two minutes.
    const TcpKeepalive kept;
    EXPECT_LE(kept.idle + kept.interval * kept.count, std::chrono::seconds(150));
    EXPECT_LE(kept.user_timeout, std::chrono::seconds(150));
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    EXPECT_FALSE(set_tcp_keepalive(pipe_fds[0]));
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
}

// Sends `request` on a fresh loopback connection, and `later` a moment after, so that it comes
// apart; then reads until the server closes the connection.
std::string round_trip(uint16_t port, const std::string& request, const std::string& later = {}) {
    asio::io_context client_io;
    asio::ip::tcp::socket socket(client_io);
    socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    asio::write(socket, asio::buffer(request));
    if (!later.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        asio::write(socket, asio::buffer(later));
    }
    std::string got;
    error_code ec;
    std::array<char, 4096> chunk;
    while (!ec) got.append(chunk.data(), socket.read_some(asio::buffer(chunk), ec));
    return got;
}

// "status line|body" of a whole answer.
std::string status_and_body(const std::string& got) {
    std::string status = got.substr(0, got.find("\r\n"));
    std::string body = got.substr(std::min(got.size(), got.find("\r\n\r\n") + 4));
    return status + "|" + body;
}

// A body that cannot be buffered is refused with its reason before any handler runs; the
// handler here would answer 200.
TEST(StartServer, ABodyThatCannotBeBufferedIsRefusedWithItsReason) {
    asio::io_context io;
    auto router = std::make_shared<Router>();
    router->add(Method::Post, "/query", [](Request&) -> asio::awaitable<Response> {
        co_return Response::text(200, "text/plain", "handled");
    });
    auto port = start_server(io, "127.0.0.1", 0, router);
    ASSERT_TRUE(port.has_value()) << port.error().message();
    std::thread serving([&io] { io.run(); });

    struct Case {
        const char* what;
        std::string request;
        std::string answer;  // status line, then the body
    };
    const std::string head = "POST /query HTTP/1.1\r\nHost: x\r\n";
    const Case cases[] = {
        {"malformed chunk", head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
         "HTTP/1.1 400 Bad Request|Failed to buffer the request body: bad chunk"},
        {"too long", head + "Content-Length: 2097153\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large|Failed to buffer the request body: length limit "
         "exceeded"},
        {"a whole body", head + "Content-Length: 5\r\nConnection: close\r\n\r\nINFO;",
         "HTTP/1.1 200 OK|handled"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(status_and_body(round_trip(*port, c.request)), c.answer) << c.what;
    io.stop();
    serving.join();
}

// A server on a loopback port whose routes answer with the Authorization value they were given.
class EchoServer : public ::testing::Test {
  protected:
    void SetUp() override {
        auto router = std::make_shared<Router>();
        auto echo = [](Request& req) -> asio::awaitable<Response> {
            auto value = req.header("Authorization");
            co_return Response::text(200, "text/plain",
                                     (value ? "[" + std::string(*value) + "]" : "none") + req.body);
        };
        router->add(Method::Post, "/query", echo);
        router->add(Method::Get, "/api/stats", echo);
        router->add(Method::Get, "/status", echo);
        router->add(Method::Get, "/ws", [](Request&) -> asio::awaitable<Response> {
            co_return Response::upgrade(
                [](std::shared_ptr<WebSocket>) -> asio::awaitable<void> { co_return; });
        });
        auto bound = start_server(io_, "127.0.0.1", 0, router);
        ASSERT_TRUE(bound.has_value()) << bound.error().message();
        port_ = *bound;
        serving_ = std::thread([this] { io_.run(); });
    }
    void TearDown() override {
        io_.stop();
        serving_.join();
    }
    asio::io_context io_;
    std::thread serving_;
    uint16_t port_ = 0;
};

TEST_F(EchoServer, RoutesSeeTheAuthorizationValueAsSent) {
    struct Case {
        std::string head;  // request line and fields, without the empty line
        std::string answer;
    };
    const std::string post = "POST /query HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n";
    const Case cases[] = {
        {post + "Authorization: Bearer tok", "HTTP/1.1 200 OK|[Bearer tok]"},
        {post + "Authorization: Bearer tok ", "HTTP/1.1 200 OK|[Bearer tok ]"},
        {post + "Authorization:  Bearer tok\t", "HTTP/1.1 200 OK|[Bearer tok\t]"},
        {"GET /api/stats HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer tok \r\nAuthorization: x",
         "HTTP/1.1 200 OK|[Bearer tok ]"},
        {"GET /status HTTP/1.1\r\nHost: x\r\nauthorization: Bearer tok  ",
         "HTTP/1.1 200 OK|[Bearer tok  ]"},
        // A control byte the parser refuses still reaches the routes that check the token,
        // which refuse the value as it was sent.
        {post + "Authorization: Bearer tok\x7f", "HTTP/1.1 200 OK|[Bearer tok\x7f]"},
        {"GET /api/stats?q HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer \x01tok",
         "HTTP/1.1 200 OK|[Bearer \x01tok]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(status_and_body(round_trip(port_, c.head + "\r\nConnection: close\r\n\r\n")),
                  c.answer)
            << c.head;
    // The body after such a header is read as usual, whether it came with the header or later.
    const std::string head =
        "POST /query HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer \x7f\r\nContent-Length: 9\r\n"
        "Connection: close\r\n\r\n";
    EXPECT_EQ(status_and_body(round_trip(port_, head + "body text")),
              "HTTP/1.1 200 OK|[Bearer \x7f]body text");
    EXPECT_EQ(status_and_body(round_trip(port_, head + "body", " text")),
              "HTTP/1.1 200 OK|[Bearer \x7f]body text");
    // So is a header that comes in two parts, the refused byte in the first.
    EXPECT_EQ(status_and_body(round_trip(port_, head.substr(0, 46), head.substr(46) + "body text")),
              "HTTP/1.1 200 OK|[Bearer \x7f]body text");
}

TEST_F(EchoServer, HeadersThatCannotBeTakenAreAnsweredBeforeTheConnectionCloses) {
    struct Case {
        const char* what;
        std::string request;
        std::string status;
    };
    const std::string big(9000, 'v');
    const Case cases[] = {
        {"control byte, route without the token",
         "GET /status HTTP/1.1\r\nAuthorization: Bearer tok\x7f\r\n\r\n", "400 Bad Request"},
        {"control byte and another fault",
         "GET /api/stats HTTP/1.1\r\nAuthorization: Bearer tok\x7f\r\nBad Field: x\r\n\r\n",
         "400 Bad Request"},
        {"control byte in another field", "GET /api/stats HTTP/1.1\r\nX-Other: \x7f\r\n\r\n",
         "400 Bad Request"},
        {"field without a colon", "GET /status HTTP/1.1\r\nNoColon\r\n\r\n", "400 Bad Request"},
        {"bad request line", "GET\r\n\r\n", "400 Bad Request"},
        {"header block too large", "GET /status HTTP/1.1\r\nX-Big: " + big + "\r\n\r\n",
         "431 Request Header Fields Too Large"},
        {"header too large, never ended", "GET /status HTTP/1.1\r\nX-Big: " + big,
         "431 Request Header Fields Too Large"},
    };
    for (const Case& c : cases) {
        std::string got = round_trip(port_, c.request);
        EXPECT_EQ(got.substr(0, got.find("\r\n")), "HTTP/1.1 " + c.status) << c.what;
        EXPECT_NE(got.find("access-control-allow-origin: *\r\n"), std::string::npos) << c.what;
        EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << c.what;
    }
}

// A request whose body's end cannot be told, or that is framed in a coding the server does not
// undo, or whose Host is missing, repeated or no host, is refused before any route (RFC 7230,
// 3.3.1, 3.3.3 and 5.4), whatever its path: nothing runs, and the connection closes.
TEST(StartServer, FramingAndHostsTheRfcRefusesReachNoRoute) {
    asio::io_context io;
    auto ran = std::make_shared<std::atomic<int>>(0);
    auto router = std::make_shared<Router>();
    const auto handler = [ran](Request& req) -> asio::awaitable<Response> {
        ran->fetch_add(1);
        co_return Response::text(200, "text/plain", "[" + req.body + "]");
    };
    router->add(Method::Post, "/query", handler);
    router->add(Method::Get, "/status", handler);
    router->add(Method::Get, "/ws", [ran](Request&) -> asio::awaitable<Response> {
        ran->fetch_add(1);
        co_return Response::upgrade(
            [](std::shared_ptr<WebSocket>) -> asio::awaitable<void> { co_return; });
    });
    auto port = start_server(io, "127.0.0.1", 0, router);
    ASSERT_TRUE(port.has_value()) << port.error().message();
    std::thread serving([&io] { io.run(); });

    struct Case {
        std::string fields;  // after the request line, each ended by its line end
        std::string answer;  // status line, then the body
    };
    const std::string body = "\r\n5\r\nINFO;\r\n0\r\n\r\n";
    const Case cases[] = {
        // The final coding is not chunked: the body's end cannot be told.
        {"Host: x\r\nTransfer-Encoding: gzip\r\n", "HTTP/1.1 400 Bad Request|"},
        {"Host: x\r\nTransfer-Encoding: identity\r\n", "HTTP/1.1 400 Bad Request|"},
        {"Host: x\r\nTransfer-Encoding: chunked, gzip\r\n", "HTTP/1.1 400 Bad Request|"},
        {"Host: x\r\nTransfer-Encoding: ,\r\n", "HTTP/1.1 400 Bad Request|"},
        // Chunked applied twice, in one field or two.
        {"Host: x\r\nTransfer-Encoding: chunked, chunked\r\n", "HTTP/1.1 400 Bad Request|"},
        {"Host: x\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked, Chunked\r\n",
         "HTTP/1.1 400 Bad Request|"},
        {"Host: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
         "HTTP/1.1 400 Bad Request|"},
        // A coding the server cannot undo, under a final chunked.
        {"Host: x\r\nTransfer-Encoding: gzip, chunked\r\n", "HTTP/1.1 501 Not Implemented|"},
        {"Host: x\r\nTransfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n",
         "HTTP/1.1 501 Not Implemented|"},
        // Chunked alone, in any case and among empty list elements, is read.
        {"Host: x\r\nTransfer-Encoding: Chunked\r\n", "HTTP/1.1 200 OK|[INFO;]"},
        {"Host: x\r\nTransfer-Encoding: , chunked ,\r\n", "HTTP/1.1 200 OK|[INFO;]"},
        // Hosts.
        {"", "HTTP/1.1 400 Bad Request|"},
        {"Host: x\r\nHost: x\r\n", "HTTP/1.1 400 Bad Request|"},
        {"Host: a b\r\n", "HTTP/1.1 400 Bad Request|"},
        {"Host: x/y\r\n", "HTTP/1.1 400 Bad Request|"},
        {"Host: x:80a\r\n", "HTTP/1.1 400 Bad Request|"},
        {"Host: [::1\r\n", "HTTP/1.1 400 Bad Request|"},
        {"Host: x%2\r\n", "HTTP/1.1 400 Bad Request|"},
        {"Host:\r\n", "HTTP/1.1 200 OK|[]"},
        {"Host: 127.0.0.1:3000\r\n", "HTTP/1.1 200 OK|[]"},
        {"Host: [::1]:3000\r\n", "HTTP/1.1 200 OK|[]"},
        {"Host: my-host.example%2D~\r\n", "HTTP/1.1 200 OK|[]"},
    };
    for (const Case& c : cases) {
        const bool served = c.answer.starts_with("HTTP/1.1 200");
        const bool chunked = c.fields.find("Transfer-Encoding") != std::string::npos;
        // Those that are refused are refused on every path; those served reach "/query".
        for (const char* path : {"/query", "/status", "/ws", "/nope"}) {
            const std::string_view p(path);
            if (served && p != "/query") continue;
            const std::string request = (p == "/query" ? "POST " : "GET ") + std::string(p) +
                                        " HTTP/1.1\r\n" + c.fields + "Connection: close\r\n" +
                                        (chunked ? body : "\r\n");
            const int before = ran->load();
            EXPECT_EQ(status_and_body(round_trip(*port, request)), c.answer)
                << p << " " << c.fields;
            EXPECT_EQ(ran->load(), before + (served ? 1 : 0)) << p << " " << c.fields;
        }
    }
    // HTTP/1.0 asks for no Host.
    EXPECT_EQ(
        status_and_body(round_trip(*port, "POST /query HTTP/1.0\r\nContent-Length: 2\r\n\r\nok")),
        "HTTP/1.0 200 OK|[ok]");
    io.stop();
    serving.join();
}

// A chunked request's trailer counts in the header's limit and is refused as a header is, also
// a field too large for the parser to take at all; a chunk line the limit cannot hold is a bad
// chunk. The server serves on after each.
TEST(StartServer, TrailersCountInTheHeaderLimit) {
    asio::io_context io;
    auto router = std::make_shared<Router>();
    const auto handler = [](Request& req) -> asio::awaitable<Response> {
        co_return Response::text(200, "text/plain", "[" + req.body + "]");
    };
    router->add(Method::Post, "/query", handler);
    router->add(Method::Get, "/status", handler);
    auto port = start_server(io, "127.0.0.1", 0, router);
    ASSERT_TRUE(port.has_value()) << port.error().message();
    std::thread serving([&io] { io.run(); });

    const std::string head =
        "POST /query HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: "
        "close\r\n\r\n";
    const std::string data = "5\r\nINFO;\r\n";
    // The longest value of one trailer field "T" that the header leaves room for.
    const size_t room = 8 * 1024 - head.size() - std::string_view("T: \r\n").size();
    const auto field = [](size_t value) { return "T: " + std::string(value, 'v') + "\r\n"; };
    std::string many;
    for (int i = 0; i < 1000; ++i) many += "T-" + std::to_string(1000 + i) + ": x\r\n";
    struct Case {
        const char* what;
        std::string body;   // after the header
        std::string later;  // sent a moment after
        std::string answer;
    };
    const std::string too_large = "HTTP/1.1 431 Request Header Fields Too Large|";
    const Case cases[] = {
        {"a field past what the parser takes", data + "0\r\n" + field(65535) + "\r\n", "",
         too_large},
        {"a field past what the parser takes, sent later", data + "0\r\n", field(70000) + "\r\n",
         too_large},
        {"9,000 bytes", data + "0\r\n" + field(9000) + "\r\n", "", too_large},
        {"one byte too many", data + "0\r\n" + field(room + 1) + "\r\n", "", too_large},
        {"1,000 fields", data + "0\r\n" + many + "\r\n", "", too_large},
        {"a last chunk line too long", data + "0;" + std::string(9000, 'e') + "\r\n\r\n", "",
         too_large},
        {"a chunk line too long", "5;" + std::string(9000, 'e') + "\r\nINFO;\r\n0\r\n\r\n", "",
         "HTTP/1.1 400 Bad Request|Failed to buffer the request body: bad chunk"},
        {"as much as the header leaves", data + "0\r\n" + field(room) + "\r\n", "",
         "HTTP/1.1 200 OK|[INFO;]"},
        {"a small trailer, sent later", data, "0\r\nT: 1\r\nU: 2\r\n\r\n",
         "HTTP/1.1 200 OK|[INFO;]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(status_and_body(round_trip(*port, head + c.body, c.later)), c.answer) << c.what;
        EXPECT_EQ(status_and_body(round_trip(
                      *port, "GET /status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")),
                  "HTTP/1.1 200 OK|[]")
            << c.what;
    }
    io.stop();
    serving.join();
}

// A chunked body, its extensions, its trailer and an empty line before the request come apart
// anywhere on the way: the answer is the same wherever they are split.
TEST_F(EchoServer, AChunkedRequestGetsTheSameAnswerAtEverySplit) {
    const std::string request =
        "\r\nPOST /query HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer tok\r\n"
        "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
        "5;name=value\r\nINFO;\r\n3\r\n ok\r\n0\r\nT: 1\r\n\r\n";
    const std::string whole = status_and_body(round_trip(port_, request));
    EXPECT_EQ(whole, "HTTP/1.1 200 OK|[Bearer tok]INFO; ok");
    for (size_t at = 1; at < request.size(); ++at)
        EXPECT_EQ(status_and_body(round_trip(port_, request.substr(0, at), request.substr(at))),
                  whole)
            << "split at " << at;
}

// Trailer fields are no part of the request's header (RFC 9110, 6.5.1): they never reach the
// route as credentials, never make a request an upgrade, and never close the connection.
TEST_F(EchoServer, TrailerFieldsNeitherAuthenticateUpgradeNorCloseTheConnection) {
    const auto chunked = [](const std::string& start, const std::string& fields,
                            const std::string& trailer) {
        return start + " HTTP/1.1\r\nHost: x\r\n" + fields +
               "Transfer-Encoding: chunked\r\n\r\n5\r\nINFO;\r\n0\r\n" + trailer + "\r\n";
    };
    const std::string last = "GET /status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    struct Case {
        const char* what;
        std::string request;
        std::string answers;  // the status line and body of every answer, in order
    };
    const Case cases[] = {
        {"credentials only in the trailer",
         chunked("POST /query", "", "Authorization: Bearer tok\r\n") + last,
         "HTTP/1.1 200 OK|noneINFO;HTTP/1.1 200 OK|none"},
        {"other credentials in the trailer",
         chunked("POST /query", "Authorization: Bearer tok\r\n",
                 "Authorization: Bearer other\r\n") +
             last,
         "HTTP/1.1 200 OK|[Bearer tok]INFO;HTTP/1.1 200 OK|none"},
        {"a close in the trailer", chunked("POST /query", "", "Connection: close\r\n") + last,
         "HTTP/1.1 200 OK|noneINFO;HTTP/1.1 200 OK|none"},
    };
    for (const Case& c : cases) {
        std::string got = round_trip(port_, c.request);
        std::string answers;
        for (size_t at = 0; at < got.size();) {
            const size_t head_end = got.find("\r\n\r\n", at);
            ASSERT_NE(head_end, std::string::npos) << c.what << ": " << got;
            const std::string head = got.substr(at, head_end - at);
            const size_t length_at = head.find("Content-Length: ");
            const size_t length =
                length_at == std::string::npos ? 0 : std::stoul(head.substr(length_at + 16));
            answers += head.substr(0, head.find("\r\n")) + "|" + got.substr(head_end + 4, length);
            at = head_end + 4 + length;
        }
        EXPECT_EQ(answers, c.answers) << c.what;
    }
    // An upgrade asked for only in a trailer: the body is refused before it is read, trailer
    // and all, as any body of a route that reads none.
    const std::string upgrade =
        round_trip(port_, chunked("GET /ws", "",
                                  "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: "
                                  "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"));
    EXPECT_TRUE(upgrade.starts_with("HTTP/1.1 413 ")) << upgrade;
}

// How a connection is kept after an answer: empty lines before a request line are passed over
// (RFC 9112, 2.2), and an HTTP/1.0 request framed by chunks ends its connection after its answer
// whatever it asked for (RFC 9112, 6.1).
TEST_F(EchoServer, EmptyLinesBeforeARequestArePassedOverAndAChunkedOldRequestEndsItsConnection) {
    const std::string status = "GET /status HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string last = "GET /status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    const std::string post = "POST /query HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nINFO;";
    const std::string old_chunked =
        "POST /query HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
        "5\r\nINFO;\r\n0\r\n\r\n";
    const std::string old_sized =
        "POST /query HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 5\r\n\r\nINFO;";
    struct Case {
        const char* what;
        std::string request;
        std::string later;
        int answers;
        std::string first;  // how the first answer begins
    };
    const Case cases[] = {
        {"one empty line", "\r\n" + last, "", 1, "HTTP/1.1 200 OK"},
        {"three empty lines", "\r\n\r\n\r\n" + last, "", 1, "HTTP/1.1 200 OK"},
        {"an empty line sent apart", "\r", "\n" + last, 1, "HTTP/1.1 200 OK"},
        {"an empty line after a body", post + "\r\n" + last, "", 2, "HTTP/1.1 200 OK"},
        {"empty lines between requests", status + "\r\n\r\n" + last, "", 2, "HTTP/1.1 200 OK"},
        {"a line that is not empty", " \r\n" + last, "", 1, "HTTP/1.1 400 Bad Request"},
        {"HTTP/1.0 in chunks", old_chunked + last, "", 1, "HTTP/1.0 200 OK"},
        {"HTTP/1.0 with a length", old_sized + last, "", 2, "HTTP/1.0 200 OK"},
    };
    for (const Case& c : cases) {
        const std::string got = round_trip(port_, c.request, c.later);
        int answers = 0;
        for (size_t at = got.find("HTTP/1."); at != std::string::npos;
             at = got.find("HTTP/1.", at + 1))
            ++answers;
        EXPECT_EQ(answers, c.answers) << c.what << ": " << got;
        EXPECT_TRUE(got.starts_with(c.first)) << c.what << ": " << got;
    }
}

// A chunk line ended by a bare LF is refused at once, as any other malformed chunk is, instead
// of being held until the body's time runs out.
TEST_F(EchoServer, AChunkLineEndedByABareLineFeedIsRefusedAtOnce) {
    const std::string head =
        "POST /query HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string refused =
        "HTTP/1.1 400 Bad Request|Failed to buffer the request body: "
        "bad chunk";
    for (const std::string body : {"5\nINFO;\n0\n\n", "5;e=1\nINFO;\n0\n\n", "0\n\n",
                                   "5\r\nINFO;\r\n0\n\n", "5\r\nINFO;\r\n0\r\nT: 1\n\n"}) {
        tracker_peer::RawConnection client(port_);
        ASSERT_TRUE(client.send(head + body));
        const std::string got = client.rest(std::chrono::seconds(10));
        EXPECT_EQ(status_and_body(got), refused) << body;
    }
}

// A server whose "/query" admits only requests that carry "Authorization: ok", and whose "/hold"
// keeps its request, body and all, until the test lets it go.

// The routes' admission in these tests: a request whose Authorization is "ok" passes.
std::optional<Response> admit_when_ok(const Request& req) {
    if (req.header("Authorization") == "ok") return std::nullopt;
    return Response::empty(401);
}

class BodyServer : public ::testing::Test {
  protected:
    void start(RequestTimeouts timeouts = {}, size_t body_memory = kBodyMemoryDefault) {
        auto router = std::make_shared<Router>();
        auto echo = [this](Request& req) -> asio::awaitable<Response> {
            handled_.fetch_add(1);
            co_return Response::text(200, "text/plain", req.body);
        };
        const Admission admit = admit_when_ok;
        router->add(Method::Post, "/query", echo, admit);
        router->add(Method::Get, "/status", echo);
        router->add(Method::Post, "/hold", [this](Request& req) -> asio::awaitable<Response> {
            held_.fetch_add(1);
            asio::steady_timer tick(co_await asio::this_coro::executor);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!released_.load() && std::chrono::steady_clock::now() < until) {
                tick.expires_after(milliseconds(5));
                co_await tick.async_wait(asio::use_awaitable);
            }
            co_return Response::text(200, "text/plain", std::to_string(req.body.size()));
        });
        auto bound = start_server(io_, "127.0.0.1", 0, router, timeouts, body_memory);
        ASSERT_TRUE(bound.has_value()) << bound.error().message();
        port_ = *bound;
        serving_ = std::thread([this] { io_.run(); });
    }
    void TearDown() override {
        released_ = true;
        io_.stop();
        if (serving_.joinable()) serving_.join();
    }
    // Waits (bounded) until `count` requests are held by "/hold".
    bool held(int count) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (held_.load() < count && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(milliseconds(5));
        return held_.load() >= count;
    }
    static std::string post(const std::string& path, const std::string& fields) {
        return "POST " + path + " HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n";
    }
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

    asio::io_context io_;
    std::thread serving_;
    uint16_t port_ = 0;
    std::atomic<int> handled_{0};
    std::atomic<int> held_{0};
    std::atomic<bool> released_{false};
};

// A client that waits for 100 (Continue) before it sends its body gets it once the header is
// accepted (RFC 9110, 10.1.1), and the final answer at once when the header is refused.
TEST_F(BodyServer, ExpectContinueIsAnsweredOnceTheHeaderIsAccepted) {
    start();
    const std::string expect = "Expect: 100-continue\r\n";
    struct Accepted {
        const char* what;
        std::string head;
        std::string body;
    };
    const Accepted accepted[] = {
        {"with a length", post("/query", "Authorization: ok\r\nContent-Length: 5\r\n" + expect),
         "INFO;"},
        {"in chunks",
         post("/query", "Authorization: ok\r\nTransfer-Encoding: chunked\r\n" + expect),
         "5\r\nINFO;\r\n0\r\n\r\n"},
        {"any case",
         post("/query", "Authorization: ok\r\nContent-Length: 5\r\nexpect: 100-Continue\r\n"),
         "INFO;"},
    };
    for (const Accepted& c : accepted) {
        tracker_peer::RawConnection client(port_);
        ASSERT_TRUE(client.send(c.head));
        EXPECT_EQ(client.read_until("\r\n\r\n", std::chrono::seconds(10)), kContinue) << c.what;
        ASSERT_TRUE(client.send(c.body));
        EXPECT_EQ(status_and_body(client.read_until("INFO;", std::chrono::seconds(10))),
                  "HTTP/1.1 200 OK|INFO;")
            << c.what;
    }
    struct Refused {
        const char* what;
        std::string head;
        std::string status;
    };
    const Refused refused[] = {
        {"no credentials", post("/query", "Content-Length: 5\r\n" + expect), "401 Unauthorized"},
        {"no credentials, in chunks", post("/query", "Transfer-Encoding: chunked\r\n" + expect),
         "401 Unauthorized"},
        {"a length past the limit",
         post("/query", "Authorization: ok\r\nContent-Length: 2097153\r\n" + expect),
         "413 Payload Too Large"},
        {"no such route", post("/nope", "Content-Length: 5\r\n" + expect), "404 Not Found"},
    };
    for (const Refused& c : refused) {
        tracker_peer::RawConnection client(port_);
        ASSERT_TRUE(client.send(c.head));
        const std::string got = client.rest(std::chrono::seconds(10));
        EXPECT_TRUE(got.starts_with("HTTP/1.1 " + c.status + "\r\n")) << c.what << ": " << got;
        EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << c.what;
        EXPECT_FALSE(got.ends_with("<open>")) << c.what;
    }
    // An HTTP/1.0 client cannot wait for it, and gets none.
    tracker_peer::RawConnection old(port_);
    ASSERT_TRUE(old.send("POST /query HTTP/1.0\r\nAuthorization: ok\r\nContent-Length: 5\r\n" +
                         expect + "\r\nINFO;"));
    EXPECT_EQ(status_and_body(old.rest(std::chrono::seconds(10))), "HTTP/1.0 200 OK|INFO;");
    EXPECT_EQ(handled_.load(), 4);
}

// A request that its header refuses is answered at once, its body unread, and its connection
// closed after; the handler never runs. Without a body the connection is kept.
TEST_F(BodyServer, ARequestItsHeaderRefusesIsAnsweredWithoutReadingItsBody) {
    start();
    const std::string large = "Content-Length: " + std::to_string(kBodyLimit - 1) + "\r\n";
    struct Case {
        const char* what;
        std::string head;
        std::string status;
    };
    const Case cases[] = {
        {"no credentials", post("/query", large), "401 Unauthorized"},
        {"wrong credentials", post("/query", "Authorization: no\r\n" + large), "401 Unauthorized"},
        {"no credentials, in chunks", post("/query", "Transfer-Encoding: chunked\r\n"),
         "401 Unauthorized"},
        {"no such route", post("/nope", large), "404 Not Found"},
        {"another method", "GET /query HTTP/1.1\r\nHost: x\r\n" + large + "\r\n",
         "405 Method Not Allowed"},
    };
    for (const Case& c : cases) {
        tracker_peer::RawConnection client(port_);
        ASSERT_TRUE(client.send(c.head + std::string(1000, 'b')));
        const std::string got = client.rest(std::chrono::seconds(10));
        EXPECT_TRUE(got.starts_with("HTTP/1.1 " + c.status + "\r\n")) << c.what << ": " << got;
        EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << c.what;
        EXPECT_NE(got.find("access-control-allow-origin: *\r\n"), std::string::npos) << c.what;
        EXPECT_FALSE(got.ends_with("<open>")) << c.what;
    }
    EXPECT_EQ(handled_.load(), 0);
    tracker_peer::RawConnection kept(port_);
    ASSERT_TRUE(kept.send(post("/query", "Content-Length: 0\r\n") +
                          post("/query", "Authorization: ok\r\nContent-Length: 2\r\n") + "ok"));
    const std::string got = kept.read_until("\r\n\r\nok", std::chrono::seconds(10));
    EXPECT_TRUE(got.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << got;
    EXPECT_NE(got.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << got;
    EXPECT_EQ(handled_.load(), 1);
}

// The bodies held at once, read or being read, keep within the budget: a body that finds no room
// waits for it (a client that expects 100 Continue gets it only then), one that could never fit
// is refused at once with 503, and one that waits longer than a body may take is refused then.
TEST_F(BodyServer, BodiesHeldAtOnceKeepWithinTheirBudget) {
    RequestTimeouts timeouts;
    timeouts.body = milliseconds(1500);
    start(timeouts, 3000);
    const std::string expect = "Expect: 100-continue\r\n";
    const std::string body(2000, 'b');
    tracker_peer::RawConnection first(port_);
    ASSERT_TRUE(first.send(post("/hold", "Content-Length: 2000\r\n" + expect)));
    ASSERT_EQ(first.read_until("\r\n\r\n", std::chrono::seconds(10)), kContinue);
    ASSERT_TRUE(first.send(body));
    ASSERT_TRUE(held(1));

    tracker_peer::RawConnection waiting(port_);
    ASSERT_TRUE(waiting.send(post("/hold", "Content-Length: 2000\r\n" + expect)));
    const auto busy = [&](const std::string& head) {
        tracker_peer::RawConnection client(port_);
        EXPECT_TRUE(client.send(head));
        const std::string got = client.rest(std::chrono::seconds(10));
        EXPECT_TRUE(got.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << head << got;
        EXPECT_TRUE(got.ends_with("Too many request bodies are being read; try again later"))
            << got;
    };
    // Never room enough: one past the whole budget, and one in chunks, which may take the limit.
    busy(post("/query", "Authorization: ok\r\nContent-Length: 3001\r\n" + expect));
    busy(post("/query", "Authorization: ok\r\nTransfer-Encoding: chunked\r\n" + expect));
    // Past the body's time the one waiting is refused too.
    EXPECT_TRUE(waiting.rest(std::chrono::seconds(10)).starts_with("HTTP/1.1 503 "));

    // Room given back lets the next in.
    tracker_peer::RawConnection next(port_);
    ASSERT_TRUE(next.send(post("/hold", "Content-Length: 2000\r\n" + expect)));
    EXPECT_EQ(next.read_until("\r\n\r\n", milliseconds(300)), "<open>");
    released_ = true;
    EXPECT_EQ(status_and_body(first.read_until("\r\n\r\n2000", std::chrono::seconds(10))),
              "HTTP/1.1 200 OK|2000");
    EXPECT_EQ(next.read_until("\r\n\r\n", std::chrono::seconds(10)), kContinue);
    ASSERT_TRUE(next.send(body));
    EXPECT_EQ(status_and_body(next.read_until("\r\n\r\n2000", std::chrono::seconds(10))),
              "HTTP/1.1 200 OK|2000");
    EXPECT_EQ(held_.load(), 2);
}

// A body sent to a route that reads none, or before the route's admission let its request in, is
// refused from the header, unread, and takes no room: however many such requests wait on their
// connections, a caller with the credentials gets room for its body at once.
TEST_F(BodyServer, OnlyARouteThatReadsABodyPastItsAdmissionTakesRoomForOne) {
    start({}, 3000);
    const std::string length = "Content-Length: 2000\r\n";
    const std::string chunked = "Transfer-Encoding: chunked\r\n";
    struct Case {
        const char* what;
        std::string head;
        const char* status;
    };
    const auto request = [](const std::string& line, const std::string& fields) {
        return line + " HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n";
    };
    const Case cases[] = {
        {"GET with a length", request("GET /status", length), "413 Payload Too Large"},
        {"GET in chunks", request("GET /status", chunked), "413 Payload Too Large"},
        {"HEAD with a length", request("HEAD /status", length), "413 Payload Too Large"},
        {"a preflight with a length",
         request("OPTIONS /query", "Access-Control-Request-Method: POST\r\n" + length),
         "413 Payload Too Large"},
        {"a preflight in chunks",
         request("OPTIONS /status", "Access-Control-Request-Method: GET\r\n" + chunked),
         "413 Payload Too Large"},
        {"no credentials", post("/query", length), "401 Unauthorized"},
    };
    // Each one several times over, on connections left open, their bodies never sent.
    std::vector<std::unique_ptr<tracker_peer::RawConnection>> open;
    for (int round = 0; round < 4; ++round)
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            open.push_back(std::make_unique<tracker_peer::RawConnection>(port_));
            ASSERT_TRUE(open.back()->send(c.head));
            const std::string got = open.back()->read_until("\r\n\r\n", std::chrono::seconds(10));
            EXPECT_TRUE(got.starts_with("HTTP/1.1 " + std::string(c.status) + "\r\n")) << got;
            EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << got;
        }
    tracker_peer::RawConnection caller(port_);
    ASSERT_TRUE(
        caller.send(post("/query", "Authorization: ok\r\n" + length + "Expect: 100-continue\r\n")));
    ASSERT_EQ(caller.read_until("\r\n\r\n", std::chrono::seconds(10)), kContinue);
    ASSERT_TRUE(caller.send(std::string(2000, 'q')));
    EXPECT_EQ(status_and_body(
                  caller.read_until("\r\n\r\n" + std::string(2000, 'q'), std::chrono::seconds(10))),
              "HTTP/1.1 200 OK|" + std::string(2000, 'q'));
    EXPECT_EQ(handled_.load(), 1);
}

// A server of few connections, whose "/query" admits only requests that carry
// "Authorization: ok".
class SharedServer : public ::testing::Test {
  protected:
    // An answer that fits the server's send buffer beside a small receive buffer of the
    // client's: its write ends at once, with most of it still in the kernel.
    static constexpr size_t kBig = 96 << 10;
    void start(ConnectionShares shares, RequestTimeouts timeouts = {}) {
        auto router = std::make_shared<Router>();
        auto echo = [](Request& req) -> asio::awaitable<Response> {
            co_return Response::text(200, "text/plain", req.body);
        };
        const Admission admit = admit_when_ok;
        router->add(Method::Post, "/query", echo, admit);
        router->add(Method::Get, "/status", echo);
        router->add(Method::Get, "/big", [](Request&) -> asio::awaitable<Response> {
            co_return Response::text(200, "text/plain", std::string(kBig, 'b'));
        });
        // WebSockets that the server ends: its route's loop returns after a message, throws,
        // or waits on a peer that the idle watch lets go.
        WebSocketTimeouts ws_timeouts;
        ws_timeouts.handshake = milliseconds(500);
        ws_timeouts.idle = milliseconds(1000);
        const auto upgrade = [ws_timeouts](WebSocketTask task) {
            return [task, ws_timeouts](Request&) -> asio::awaitable<Response> {
                co_return Response::upgrade(task, ws_timeouts);
            };
        };
        router->add(Method::Get, "/ws",
                    upgrade([](std::shared_ptr<WebSocket> ws) -> asio::awaitable<void> {
                        auto op = ws->send_text(std::make_shared<const std::string>("bye"));
                        (void)co_await std::move(op);
                    }));
        router->add(Method::Get, "/ws/throw",
                    upgrade([](std::shared_ptr<WebSocket>) -> asio::awaitable<void> {
                        throw std::runtime_error("the loop broke");
                        co_return;
                    }));
        router->add(Method::Get, "/ws/idle",
                    upgrade([](std::shared_ptr<WebSocket> ws) -> asio::awaitable<void> {
                        for (;;) {
                            auto op = ws->read();
                            if ((co_await std::move(op)).kind == WsFrame::Kind::Closed) co_return;
                        }
                    }));
        auto bound =
            start_server(io_, "127.0.0.1", 0, router, timeouts, kBodyMemoryDefault, shares);
        ASSERT_TRUE(bound.has_value()) << bound.error().message();
        port_ = *bound;
        serving_ = std::thread([this] { io_.run(); });
    }
    void TearDown() override {
        io_.stop();
        if (serving_.joinable()) serving_.join();
    }
    // Whether `c` is still served: a request on it is answered. One that was let go has its
    // answer cut short, at once.
    static bool answers(tracker_peer::RawConnection& c, bool token = false) {
        const std::string request = token
                                        ? "POST /query HTTP/1.1\r\nHost: x\r\nAuthorization: ok\r\n"
                                          "Content-Length: 0\r\n\r\n"
                                        : "GET /status HTTP/1.1\r\nHost: x\r\n\r\n";
        if (!c.send(request)) return false;
        return c.read_until("\r\n\r\n", std::chrono::seconds(10)).starts_with("HTTP/1.1 200 ");
    }
    // Whether a fresh connection is served: a place given back comes back a moment after its
    // connection ends.
    bool served_again() const {
        for (int i = 0; i < 200; ++i) {
            tracker_peer::RawConnection next(port_);
            if (answers(next)) return true;
            std::this_thread::sleep_for(milliseconds(50));
        }
        return false;
    }
    using Silent = std::vector<std::unique_ptr<tracker_peer::SilentClient>>;
    // Waits (bounded) until the server's socket toward each client is closing with bytes queued
    // behind the end of its stream.
    void await_closing(const Silent& clients) const {
        for (const auto& client : clients)
            ASSERT_TRUE(client->await_closing(port_)) << "port " << client->local_port;
    }
    using Connections = std::vector<std::unique_ptr<tracker_peer::RawConnection>>;
    Connections open(int count, const char* source) {
        Connections out;
        for (int i = 0; i < count; ++i)
            out.push_back(std::make_unique<tracker_peer::RawConnection>(port_, source));
        return out;
    }

    asio::io_context io_;
    std::thread serving_;
    uint16_t port_ = 0;
};

// Connections that have shown no token share a few places: a newcomer past them takes the place
// of the oldest connection of the address holding the most, which is let go at once, so that a
// flood from one address pushes out its own. A connection whose request the token let in no
// longer counts among them.
TEST_F(SharedServer, ConnectionsWithoutTheTokenGiveWayOldestFirstFromTheAddressHoldingTheMost) {
    start({.total = 64, .unproven = 4});
    Connections flood = open(12, "127.0.0.2");
    tracker_peer::RawConnection status(port_, "127.0.0.1");
    ASSERT_TRUE(answers(status));
    // Accepted in the order they connected: the newest three of the flood are left, beside the
    // request from the other address.
    for (size_t i = 0; i < flood.size(); ++i)
        EXPECT_EQ(answers(*flood[i]), i >= 9) << "connection " << i << " of the flood";
    tracker_peer::RawConnection token(port_, "127.0.0.1");
    ASSERT_TRUE(answers(token, true));
    Connections more = open(12, "127.0.0.2");
    // The server takes connections in the order they came, so once one that came after the
    // flood is answered, the whole flood has been taken and its places settled: a loaded server
    // could otherwise answer the first ones before it took the rest. This one, a newcomer past
    // the full places too, pushes out the oldest left of the flood, then leaves the places once
    // its token is seen.
    tracker_peer::RawConnection after(port_, "127.0.0.1");
    ASSERT_TRUE(answers(after, true));
    EXPECT_TRUE(answers(token, true));
    EXPECT_TRUE(answers(status));
    for (size_t i = 0; i < more.size(); ++i)
        EXPECT_EQ(answers(*more[i]), i >= 10) << "connection " << i << " of the second flood";
}

// Every connection counts in the total, the token's too: one past it is let go unread, and its
// place comes back when a connection ends.
TEST_F(SharedServer, AConnectionPastTheTotalIsLetGoAtOnce) {
    start({.total = 6, .unproven = 4});
    Connections tokens;
    for (int i = 0; i < 6; ++i) {
        tokens.push_back(std::make_unique<tracker_peer::RawConnection>(port_));
        ASSERT_TRUE(answers(*tokens.back(), true)) << "connection " << i;
    }
    tracker_peer::RawConnection past(port_);
    EXPECT_FALSE(answers(past));
    EXPECT_FALSE(answers(past, true));
    for (auto& t : tokens) EXPECT_TRUE(answers(*t, true));
    tokens.pop_back();
    EXPECT_TRUE(served_again());
}

// An answer that went wholly into the kernel's buffers, its client taking none of it yet, leaves
// nothing behind its close: the connection keeps its places until the client has taken the
// bytes, and then closes plainly, or is reset once it has taken none of them for the write
// limit, with nothing left queued toward it. Else the kernel would keep the bytes, and the
// socket, for minutes past the close, outside every share.
TEST_F(SharedServer, AConnectionClosedBeforeItsAnswerIsTakenKeepsItsPlacesUntilTakenOrReset) {
    RequestTimeouts timeouts;
    timeouts.header = milliseconds(200);
    timeouts.write = std::chrono::seconds(10);
    start({.total = 4, .unproven = 4}, timeouts);
    struct Case {
        const char* what;
        std::string request;
    };
    // HTTP/1.0 is closed after its answer; HTTP/1.1 once no next request came in the header's
    // time.
    const Case cases[] = {{"HTTP/1.0", "GET /big HTTP/1.0\r\n\r\n"},
                          {"HTTP/1.1", "GET /big HTTP/1.1\r\nHost: x\r\n\r\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<tracker_peer::SilentClient>> clients;
        for (int i = 0; i < 4; ++i) {
            clients.push_back(std::make_unique<tracker_peer::SilentClient>(port_, c.request, true));
            ASSERT_NE(clients.back()->head.find(" 200 OK\r\n"), std::string::npos)
                << clients.back()->head;
        }
        // Each connection closed on the server's side, its answer's end queued behind bytes the
        // client has not taken.
        await_closing(clients);
        // They still hold their places: a connection past them is let go at once.
        tracker_peer::RawConnection past(port_);
        EXPECT_FALSE(answers(past));
        // Two take their answers whole, and then see its end, without a reset.
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(clients[i]->take_all(), std::string(kBig, 'b') + "<end>") << "reader " << i;
        // The two that take nothing are reset, and nothing is left queued toward them.
        for (size_t i = 2; i < clients.size(); ++i)
            EXPECT_TRUE(clients[i]->await_reset_leaving_nothing(port_)) << "client " << i;
        // Their places are given back.
        EXPECT_TRUE(served_again());
    }
}

// However the server ends a connection that went over to the WebSocket road, or asked to and was
// refused, it ends it as it ends an HTTP answer: each client here sent a request for a long
// answer and, pipelined behind it, an upgrade, and reads nothing of them yet. The server's
// socket stays open and counted until the client takes what was sent, and then closes plainly;
// or it is reset once the client has taken none of it for the write limit, with nothing left
// in the kernel toward it.
TEST_F(SharedServer, EveryRoadThatEndsAConnectionKeepsItUntilTakenOrResetsIt) {
    RequestTimeouts timeouts;
    // All 24 clients must be made and seen closing, and half of them read, before the first
    // one's write limit ends: on a loaded machine that took more than 10 seconds.
    timeouts.write = std::chrono::seconds(30);
    struct Case {
        const char* what;
        std::string path;
        std::vector<std::string> fields;
        // How what follows the long answer begins.
        std::string then;
    };
    const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==";
    const Case cases[] = {
        {"a key that is none",
         "/ws",
         {"Sec-WebSocket-Key: bad", "Sec-WebSocket-Version: 13"},
         "HTTP/1.1 400 Bad Request\r\n"},
        {"version 8",
         "/ws",
         {key, "Sec-WebSocket-Version: 8"},
         "HTTP/1.1 426 Upgrade Required\r\n"},
        {"the route's loop returns",
         "/ws",
         {key, "Sec-WebSocket-Version: 13"},
         "HTTP/1.1 101 Switching Protocols\r\n"},
        {"the route's loop throws",
         "/ws/throw",
         {key, "Sec-WebSocket-Version: 13"},
         "HTTP/1.1 101 Switching Protocols\r\n"},
        {"the idle watch",
         "/ws/idle",
         {key, "Sec-WebSocket-Version: 13"},
         "HTTP/1.1 101 Switching Protocols\r\n"},
    };
    constexpr size_t kEach = 4;
    start({.total = std::size(cases) * kEach, .unproven = 64}, timeouts);
    Silent clients;
    for (const Case& c : cases) {
        std::string request = "GET /big HTTP/1.1\r\nHost: x\r\n\r\nGET " + c.path +
                              " HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\n"
                              "Upgrade: websocket\r\n";
        for (const auto& f : c.fields) request += f + "\r\n";
        request += "\r\n";
        for (size_t i = 0; i < kEach; ++i) {
            clients.push_back(std::make_unique<tracker_peer::SilentClient>(port_, request, true));
            ASSERT_NE(clients.back()->head.find(" 200 OK\r\n"), std::string::npos) << c.what;
        }
    }
    await_closing(clients);
    // Closing, they still hold their places: a connection past them is let go at once.
    tracker_peer::RawConnection past(port_);
    EXPECT_FALSE(answers(past));
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].what);
        // Half take everything, and then see its end, without a reset.
        for (size_t i = 0; i < kEach / 2; ++i) {
            const std::string got = clients[k * kEach + i]->take_all();
            EXPECT_EQ(got.substr(0, kBig), std::string(kBig, 'b'));
            EXPECT_TRUE(got.substr(kBig).starts_with(cases[k].then)) << got.substr(kBig, 200);
            EXPECT_TRUE(got.ends_with("<end>")) << got.substr(got.size() - 40);
        }
    }
    // The others, which take nothing, are reset, and nothing is left queued toward them.
    for (size_t k = 0; k < std::size(cases); ++k)
        for (size_t i = kEach / 2; i < kEach; ++i)
            EXPECT_TRUE(clients[k * kEach + i]->await_reset_leaving_nothing(port_))
                << cases[k].what;
    EXPECT_TRUE(served_again());
}

// A flood from one address whose connections each close behind an answer they never take, each
// newcomer arriving long before the close of the one it pushes out looks at its client again:
// the one pushed out leaves the total with its place, so the flood never holds more of the total
// than its share. Every newcomer of the flood is served, and so is every new connection of the
// token's holders, who hold all of the total but the share and a newcomer's place.
TEST_F(SharedServer, AConnectionPushedOutWhileItClosesLeavesTheTotalWithItsPlace) {
    constexpr size_t kShare = 4, kKept = 6, kTries = 6, kFlood = 10 * kTries;
    RequestTimeouts timeouts;
    timeouts.header = std::chrono::seconds(60);
    timeouts.write = std::chrono::seconds(60);
    // The holders' tries stay open, so that none of them is taken to have ended.
    start({.total = kKept + kTries + kShare + 1, .unproven = kShare}, timeouts);
    const auto holder = [this] {
        auto c = std::make_unique<tracker_peer::RawConnection>(port_);
        return answers(*c, true) ? std::move(c) : nullptr;
    };
    Connections kept;
    for (size_t i = 0; i < kKept; ++i) {
        kept.push_back(holder());
        ASSERT_TRUE(kept.back()) << "kept connection " << i;
    }
    Silent flood;
    Connections tries;
    for (size_t i = 0; i < kFlood; ++i) {
        flood.push_back(std::make_unique<tracker_peer::SilentClient>(
            port_, "GET /big HTTP/1.0\r\n\r\n", true, "127.0.0.2"));
        ASSERT_NE(flood.back()->head.find(" 200 OK\r\n"), std::string::npos) << "newcomer " << i;
        if (i % 10 == 4) {
            tries.push_back(holder());
            ASSERT_TRUE(tries.back()) << "the holders' try after newcomer " << i;
        }
    }
    // Each pushed out was reset; the share's newest close, waiting on their clients.
    for (size_t i = 0; i < kFlood - kShare; ++i)
        EXPECT_TRUE(flood[i]->await_reset_leaving_nothing(port_)) << "newcomer " << i;
    for (size_t i = kFlood - kShare; i < kFlood; ++i)
        EXPECT_TRUE(flood[i]->await_closing(port_)) << "newcomer " << i;
    EXPECT_EQ(tracker_peer::sockets_toward(port_, "127.0.0.2").size(), kShare);
    for (size_t i = 0; i < kKept; ++i) EXPECT_TRUE(answers(*kept[i], true)) << "kept " << i;
}

// A client that resets its connection while the server's close waits for it to take the last
// answer takes nothing more: the connection ends at once and gives its places back, where the
// kernel, still counting the unacknowledged bytes toward that client, would have the close wait
// for the whole write limit.
TEST_F(SharedServer, AClosingConnectionItsClientResetsEndsAtOnce) {
    RequestTimeouts timeouts;
    timeouts.write = std::chrono::seconds(120);
    start({.total = 4, .unproven = 4}, timeouts);
    Silent clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(
            std::make_unique<tracker_peer::SilentClient>(port_, "GET /big HTTP/1.0\r\n\r\n", true));
        ASSERT_NE(clients.back()->head.find(" 200 OK\r\n"), std::string::npos);
    }
    await_closing(clients);
    tracker_peer::RawConnection past(port_);
    EXPECT_FALSE(answers(past));
    // Closed on bytes they have not read, the clients reset their connections.
    clients.clear();
    EXPECT_TRUE(served_again());
}

// A server whose answers and pushes are far longer than the buffers on both sides hold beside
// what a slow reading takes: `/long` answers kLong bytes, `/ws` pushes kLong bytes and then a
// short message; every write has `limit`. Its roads, each with the request that takes it.
struct LongServer {
    // Far more than the buffers on both sides hold beside what the slow reading takes.
    static constexpr size_t kLong = size_t{1} << 20;
    struct Case {
        const char* what;
        std::string request;
        const char* status;
        // What follows the head, and whether the server ends the connection behind it.
        std::string whole;
        bool ends;
    };
    explicit LongServer(milliseconds limit) {
        auto router = std::make_shared<Router>();
        router->add(Method::Get, "/long", [](Request&) -> asio::awaitable<Response> {
            co_return Response::text(200, "text/plain", std::string(kLong, 'l'));
        });
        WebSocketTimeouts ws_timeouts;
        ws_timeouts.send = limit;
        router->add(Method::Get, "/ws", [ws_timeouts](Request&) -> asio::awaitable<Response> {
            co_return Response::upgrade(
                [](std::shared_ptr<WebSocket> ws) -> asio::awaitable<void> {
                    for (const std::string& text :
                         {std::string(kLong, 'p'), std::string("after")}) {
                        auto push = ws->send_text(std::make_shared<const std::string>(text));
                        if (!co_await std::move(push)) co_return;
                    }
                    auto read = ws->read();
                    (void)co_await std::move(read);
                },
                ws_timeouts);
        });
        RequestTimeouts timeouts;
        timeouts.header = milliseconds(500);
        timeouts.write = limit;
        auto bound = start_server(io, "127.0.0.1", 0, router, timeouts);
        if (!bound) throw std::runtime_error(bound.error().message());
        port = *bound;
        for (int i = 0; i < 2; ++i) serving.emplace_back([this] { io.run(); });
        std::string push_head = "\x81\x7f";
        for (int shift = 56; shift >= 0; shift -= 8)
            push_head += static_cast<char>((uint64_t{kLong} >> shift) & 0xff);
        cases = {
            {"an answer on a kept connection", "GET /long HTTP/1.1\r\nHost: x\r\n\r\n", " 200 ",
             std::string(kLong, 'l'), true},
            {"an answer its connection closes behind", "GET /long HTTP/1.0\r\n\r\n", " 200 ",
             std::string(kLong, 'l'), true},
            {"a push and a message after it",
             "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
             " 101 ", push_head + std::string(kLong, 'p') + "\x81\x05" + "after", false},
        };
    }
    LongServer(const LongServer&) = delete;
    LongServer& operator=(const LongServer&) = delete;
    ~LongServer() {
        io.stop();
        for (auto& t : serving) t.join();
    }
    asio::io_context io{2};
    std::vector<std::thread> serving;
    uint16_t port = 0;
    std::vector<Case> cases;
};

// Every write of a connection goes by what its client takes, as the client's system acknowledges
// it: a client that takes what its small buffer holds every tenth of the write limit keeps its
// connection for four limits, though it takes too little for a write of the server's to find
// room in the full buffers within a limit, and then gets every byte; one that stops taking them
// is reset. Each road: an answer on a kept connection, an answer its connection closes behind,
// and a WebSocket's push with a message after it.
TEST(StartServer, AClientThatTakesBytesSteadilyKeepsItsConnectionAndOneThatStopsIsReset) {
    constexpr milliseconds kLimit(1000);
    constexpr milliseconds kEvery = kLimit / 10;
    constexpr int kSteps = 40;
    constexpr size_t kLong = LongServer::kLong;
    using Case = LongServer::Case;
    LongServer server(kLimit);
    const uint16_t* bound = &server.port;
    const std::vector<Case>& cases = server.cases;
    // For each road, one client that goes on taking bytes and one that stops.
    struct Reader {
        const Case& road;
        bool goes_on;
        std::unique_ptr<tracker_peer::SilentClient> client;
        std::string got;
        std::string ended;
    };
    std::vector<Reader> readers;
    for (const Case& c : cases)
        for (bool goes_on : {true, false}) {
            auto client = std::make_unique<tracker_peer::SilentClient>(*bound, c.request, true);
            ASSERT_NE(client->head.find(c.status), std::string::npos)
                << c.what << ": " << client->head;
            readers.push_back({c, goes_on, std::move(client), {}, {}});
        }
    // Takes at most what the small buffer of `r` holds, without waiting; notes how its
    // connection ended, when it did.
    const auto take = [](Reader& r) {
        if (!r.ended.empty()) return;
        char buf[4096];
        const ssize_t n = ::recv(r.client->fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) r.got.append(buf, static_cast<size_t>(n));
        if (n == 0) r.ended = "<end>";
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) r.ended = std::strerror(errno);
    };
    for (int step = 0; step < kSteps; ++step) {
        for (Reader& r : readers) take(r);
        std::this_thread::sleep_for(kEvery);
    }
    const auto trace = [](const Reader& r) {
        return std::string(r.road.what) + (r.goes_on ? ", going on" : ", stopping");
    };
    for (Reader& r : readers) {
        SCOPED_TRACE(trace(r));
        EXPECT_EQ(r.ended, "") << "after " << r.got.size() << " bytes";
        // The reading took bytes throughout, and no more than a part of the whole.
        EXPECT_GT(r.got.size(), size_t{kSteps});
        EXPECT_LT(r.got.size(), kLong / 2);
    }
    // Those that go on take everything, each as fast as it comes, until the whole is in (and the
    // connection's end, where the server ends it); a while at most.
    const auto done = [](const Reader& r) {
        return !r.ended.empty() || (!r.road.ends && r.got.size() >= r.road.whole.size());
    };
    for (int i = 0; i < 30'000; ++i) {
        bool all = true;
        for (Reader& r : readers)
            if (r.goes_on && !done(r)) {
                all = false;
                take(r);
            }
        if (all) break;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    for (Reader& r : readers) {
        SCOPED_TRACE(trace(r));
        if (r.goes_on) {
            EXPECT_TRUE(r.got == r.road.whole) << r.got.size() << " bytes";
            EXPECT_EQ(r.ended, r.road.ends ? "<end>" : "");
        } else {
            EXPECT_TRUE(r.client->await_reset_leaving_nothing(*bound));
        }
    }
}

// What the client takes counts from the start of each write: one that takes bytes only at the
// start of an answer, before the server's first look at it, then pauses for most of the write
// limit, keeps its connection and then gets every byte, on each road and on an answer that
// follows another on a kept connection; one that stops for good after the same start is reset.
// A pause that came out longer than the limit allows (the test's own wake-up late on a loaded
// machine) proves nothing either way and is only noted.
TEST(StartServer, AClientThatPausesForLessThanTheLimitKeepsItsConnection) {
    using Clock = std::chrono::steady_clock;
    constexpr milliseconds kLimit(2000);
    // The taking ends before the first look, a quarter of the limit into the write.
    constexpr milliseconds kTaking = kLimit * 3 / 20;
    constexpr milliseconds kPause = kLimit * 9 / 10;
    constexpr size_t kLong = LongServer::kLong;
    LongServer server(kLimit);
    std::vector<LongServer::Case> roads = server.cases;
    // The first answer is taken whole at once; the second is read as the others are.
    const std::string twice = "GET /long HTTP/1.1\r\nHost: x\r\n\r\n";
    roads.push_back({"the second answer on a kept connection", twice + twice, " 200 ", "", true});
    enum class Phase { Lead, Taking, Paused, Resumed };
    struct Reader {
        const LongServer::Case& road;
        bool goes_on;
        std::unique_ptr<tracker_peer::SilentClient> client;
        Phase phase = Phase::Lead;
        std::string got;
        std::string ended;
        Clock::time_point began{};
        Clock::time_point last_taken{};
        Clock::duration pause{};
    };
    std::vector<Reader> readers;
    for (const LongServer::Case& c : roads)
        for (bool goes_on : {true, false}) {
            auto client =
                std::make_unique<tracker_peer::SilentClient>(server.port, c.request, true);
            ASSERT_NE(client->head.find(c.status), std::string::npos)
                << c.what << ": " << client->head;
            readers.push_back(
                {c, goes_on, std::move(client), Phase::Lead, {}, {}, Clock::now(), {}, {}});
        }
    const auto take = [](Reader& r) {
        if (!r.ended.empty()) return false;
        char buf[4096];
        const ssize_t n = ::recv(r.client->fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            r.got.append(buf, static_cast<size_t>(n));
            r.last_taken = Clock::now();
        }
        if (n == 0) r.ended = "<end>";
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) r.ended = std::strerror(errno);
        return n > 0;
    };
    // Where the second answer's body starts, once its head is in.
    const auto second_body = [](const Reader& r) {
        const size_t head = r.got.find("\r\n\r\n", kLong);
        return head == std::string::npos ? head : head + 4;
    };
    const auto whole = [&](const Reader& r) {
        if (!r.road.whole.empty()) return r.got == r.road.whole;
        const size_t body = second_body(r);
        return r.got.compare(0, kLong, std::string(kLong, 'l')) == 0 && body != std::string::npos &&
               r.got.size() == body + kLong &&
               r.got.find_first_not_of('l', body) == std::string::npos;
    };
    const auto step = [&](Reader& r, Clock::time_point now) {
        switch (r.phase) {
            case Phase::Lead:
                if (!r.road.whole.empty()) {
                    r.phase = Phase::Taking;
                } else {
                    while (second_body(r) == std::string::npos && take(r)) {
                    }
                    if (second_body(r) != std::string::npos) {
                        r.phase = Phase::Taking;
                        r.began = now;
                    }
                }
                return;
            case Phase::Taking:
                if (now - r.began >= kTaking) {
                    r.phase = Phase::Paused;
                    return;
                }
                // What the small buffer holds, a few times: far too little for a write of the
                // server's to find room in its full buffers.
                if (now - r.last_taken >= kTaking / 6) (void)take(r);
                return;
            case Phase::Paused:
                if (!r.goes_on || now - r.last_taken < kPause) return;
                r.phase = Phase::Resumed;
                {
                    const Clock::time_point before = r.last_taken;
                    (void)take(r);
                    r.pause = Clock::now() - before;
                }
                return;
            case Phase::Resumed:
                while (take(r)) {
                }
                return;
        }
    };
    const auto settled = [&](const Reader& r) {
        if (!r.goes_on) return r.phase == Phase::Paused || !r.ended.empty();
        return !r.ended.empty() || (r.phase == Phase::Resumed && !r.road.ends && whole(r));
    };
    // Bounded: the pause and the reading of a few megabytes, many times over.
    for (int i = 0; i < 200'000; ++i) {
        bool all = true;
        const Clock::time_point now = Clock::now();
        for (Reader& r : readers) {
            step(r, now);
            all = all && settled(r);
        }
        if (all) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (Reader& r : readers) {
        SCOPED_TRACE(std::string(r.road.what) + (r.goes_on ? ", pausing" : ", stopping"));
        // The taking before the pause took bytes, and far from all of them.
        EXPECT_GT(r.got.size(), size_t{0});
        if (!r.goes_on) {
            EXPECT_LT(r.got.size(), r.road.whole.empty() ? 2 * kLong : kLong / 2);
            EXPECT_TRUE(r.client->await_reset_leaving_nothing(server.port));
            continue;
        }
        // Within the limit, less what the kernel takes to tell the server of the taking.
        if (r.pause >= kLimit - milliseconds(100)) {
            std::cerr << "paused " << std::chrono::duration_cast<milliseconds>(r.pause).count()
                      << " ms, not within the limit: nothing proven\n";
            continue;
        }
        EXPECT_TRUE(whole(r)) << r.got.size() << " bytes, " << r.ended;
        EXPECT_EQ(r.ended, r.road.ends ? "<end>" : "");
    }
}

// What a client that sends `parts` one every `every` (then `dribble` every `every`, on and on)
// over `socket`, connected after `began`, saw: the milliseconds from `began` until the server
// ended the connection, -1 when it had not within a minute (a bound that only turns a
// connection held open for ever into a failure: the dribbles would hold it so), and what came
// back. The first part goes at once.
struct Trickled {
    long ended_ms = -1;
    std::string got;
};
Trickled trickle(asio::ip::tcp::socket& socket, std::chrono::steady_clock::time_point began,
                 std::vector<std::string> parts, std::string dribble,
                 std::chrono::milliseconds every) {
    using Clock = std::chrono::steady_clock;
    socket.non_blocking(true);
    auto next_send = Clock::now();
    size_t sent = 0;
    Trickled out;
    while (Clock::now() - began < std::chrono::seconds(60)) {
        if (Clock::now() >= next_send && (sent < parts.size() || !dribble.empty())) {
            const std::string& part = sent < parts.size() ? parts[sent] : dribble;
            ++sent;
            error_code ec;
            asio::write(socket, asio::buffer(part), ec);
            next_send += every;
        }
        std::array<char, 4096> chunk;
        error_code ec;
        size_t n = socket.read_some(asio::buffer(chunk), ec);
        if (ec == asio::error::would_block) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        out.got.append(chunk.data(), n);
        if (ec) {
            out.ended_ms = static_cast<long>(
                std::chrono::duration_cast<milliseconds>(Clock::now() - began).count());
            break;
        }
    }
    return out;
}

// A request's header block and its body each have a bounded time to arrive, counted over the
// whole of it: a client cannot hold a connection by sending a little now and then. Proven by
// what the client sees, not by how soon: a client that goes on sending is cut off all the same,
// never before its limit has passed.
TEST(StartServer, AHeaderBlockAndABodyHaveEachABoundedTime) {
    asio::io_context io;
    auto router = std::make_shared<Router>();
    router->add(Method::Post, "/query", [](Request& req) -> asio::awaitable<Response> {
        co_return Response::text(200, "text/plain", req.body);
    });
    constexpr long kHeader = 400, kBody = 600, kEvery = 100;
    RequestTimeouts timeouts;
    timeouts.header = milliseconds(kHeader);
    timeouts.body = milliseconds(kBody);
    auto port = start_server(io, "127.0.0.1", 0, router, timeouts);
    ASSERT_TRUE(port.has_value()) << port.error().message();
    // A request sent slowly but in time goes to a server that gives its body the default time,
    // and whose accept comes after its header block is in: no stall of the client's can make the
    // request late, while its connection, kept alive, waits for the next header block as long as
    // for the first.
    asio::io_context patient_io;
    RequestTimeouts patient_timeouts;
    patient_timeouts.header = milliseconds(kHeader);
    auto patient = start_server(patient_io, "127.0.0.1", 0, router, patient_timeouts);
    ASSERT_TRUE(patient.has_value()) << patient.error().message();
    std::thread serving([&io] { io.run(); });

    const std::string head = "POST /query HTTP/1.1\r\nHost: x\r\n";
    struct Case {
        const char* what;
        std::vector<std::string> parts;
        std::string dribble;
        // The soonest the server may end the connection, counted from before the client
        // connected: each of its waits begins after that, and a send goes no sooner than its turn.
        long at_least_ms;
        std::string answer;  // how what came back begins
    };
    const Case cases[] = {
        {"nothing sent", {}, "", kHeader, ""},
        {"a header that never ends", {head}, "X-More: y\r\n", kHeader, ""},
        {"a body that never ends", {head + "Content-Length: 1000\r\n\r\n"}, "b", kBody, ""},
    };
    const auto check = [](const Case& c, const Trickled& t) {
        // Ended while the client still sent, by the server's own limit, and not before it.
        EXPECT_NE(t.ended_ms, -1) << c.what;
        EXPECT_GE(t.ended_ms, c.at_least_ms) << c.what;
        EXPECT_TRUE(t.got.starts_with(c.answer)) << c.what << ": " << t.got;
        if (c.answer.empty()) {
            EXPECT_EQ(t.got, "") << c.what;
        }
    };
    for (const Case& c : cases) {
        asio::io_context client_io;
        asio::ip::tcp::socket socket(client_io);
        // Before the connection exists, so that no wait of the server's can have begun earlier.
        const auto began = std::chrono::steady_clock::now();
        socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), *port));
        check(c, trickle(socket, began, c.parts, c.dribble, milliseconds(kEvery)));
    }
    {
        // In time, a slow request is answered once its last part is in.
        const Case c{"slow but in time",
                     {"b", "o", "d", "y"},
                     "",
                     3 * kEvery + kHeader,
                     "HTTP/1.1 200 OK\r\n"};
        asio::io_context client_io;
        asio::ip::tcp::socket socket(client_io);
        const auto began = std::chrono::steady_clock::now();
        socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), *patient));
        asio::write(socket, asio::buffer(head + "Content-Length: 4\r\n\r\n"));
        std::thread patient_serving([&patient_io] { patient_io.run(); });
        check(c, trickle(socket, began, c.parts, c.dribble, milliseconds(kEvery)));
        patient_io.stop();
        patient_serving.join();
    }
    io.stop();
    serving.join();
}

// A handler that waits until its client is gone, or for at most `limit`; it reports whether the
// request was given up.
class AbandonServer : public EchoServer {
  protected:
    void SetUp() override {
        auto router = std::make_shared<Router>();
        router->add(Method::Get, "/wait", [this](Request& req) -> asio::awaitable<Response> {
            asio::steady_timer tick(co_await asio::this_coro::executor);
            const auto until = Clock::now() + std::chrono::seconds(20);
            while (!req.abandoned->load() && Clock::now() < until) {
                tick.expires_after(std::chrono::milliseconds(5));
                co_await tick.async_wait(asio::use_awaitable);
            }
            seen_.set_value(req.abandoned->load());
            co_return Response::empty(200);
        });
        router->add(Method::Get, "/now", [](Request& req) -> asio::awaitable<Response> {
            co_return Response::text(200, "text/plain", req.abandoned->load() ? "gone" : "here");
        });
        auto bound = start_server(io_, "127.0.0.1", 0, router);
        ASSERT_TRUE(bound.has_value()) << bound.error().message();
        port_ = *bound;
        serving_ = std::thread([this] { io_.run(); });
    }
    using Clock = std::chrono::steady_clock;
    std::promise<bool> seen_;
};

TEST_F(AbandonServer, AClientThatGoesAwayMarksItsRequestAbandoned) {
    for (bool reset : {false, true}) {
        seen_ = std::promise<bool>();
        asio::io_context client_io;
        asio::ip::tcp::socket socket(client_io);
        socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
        asio::write(socket, asio::buffer(std::string("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n")));
        if (reset) socket.set_option(asio::socket_base::linger(true, 0));
        socket.close();
        EXPECT_TRUE(seen_.get_future().get()) << (reset ? "reset" : "closed");
    }
    // A client that waits for its answer, or sends its next request meanwhile, is still there.
    std::string got = round_trip(port_,
                                 "GET /now HTTP/1.1\r\nHost: x\r\n\r\nGET /now HTTP/1.1\r\nHost: "
                                 "x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(got.find("gone"), std::string::npos) << got;
    EXPECT_NE(got.find("\r\n\r\nhereHTTP/1.1 200 OK\r\n"), std::string::npos) << got;
    EXPECT_TRUE(got.ends_with("\r\n\r\nhere")) << got;
}

// ---- WebSocket routes, against a real client on loopback ----

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A server on a loopback port whose "/ws" route runs `task` on the upgraded connection.
class WsServer : public ::testing::Test {
  protected:
    void start(WebSocketTask task, WebSocketTimeouts timeouts = {}) {
        auto router = std::make_shared<Router>();
        router->add(Method::Get, "/ws", [task, timeouts](Request&) -> asio::awaitable<Response> {
            co_return Response::upgrade(task, timeouts);
        });
        auto bound = start_server(io_, "127.0.0.1", 0, router);
        ASSERT_TRUE(bound.has_value()) << bound.error().message();
        port_ = *bound;
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    void TearDown() override {
        io_.stop();
        for (auto& t : threads_) t.join();
    }

    // A synchronous client, upgraded, with the handshake's answer kept.
    struct Client {
        asio::io_context io;
        websocket::stream<tcp::socket> ws{io};
        websocket::response_type handshake;

        explicit Client(uint16_t port) {
            ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
            ws.handshake(handshake, "127.0.0.1", "/ws");
        }
        std::string read() {
            beast::flat_buffer b;
            ws.read(b);
            return beast::buffers_to_string(b.data());
        }
        void send(std::string_view s, bool text = true) {
            ws.text(text);
            ws.write(asio::buffer(s.data(), s.size()));
        }
    };

    std::string frame_text(const WsFrame& f) {
        switch (f.kind) {
            case WsFrame::Kind::Text:
                return "text:" + f.data;
            case WsFrame::Kind::Binary:
                return "binary:" + f.data;
            case WsFrame::Kind::Closed:
                return "closed";
            case WsFrame::Kind::TimedOut:
                return "timed out";
        }
        return "?";
    }

    asio::io_context io_{2};
    std::vector<std::thread> threads_;
    uint16_t port_ = 0;
};

asio::awaitable<bool> send(WebSocket& ws, std::string text) {
    auto op = ws.send_text(std::make_shared<const std::string>(std::move(text)));
    co_return co_await std::move(op);
}

TEST_F(WsServer, DataMessagesArriveWholeAndCloseEndsTheReading) {
    auto seen = std::make_shared<std::promise<std::vector<std::string>>>();
    start([this, seen](std::shared_ptr<WebSocket> ws) -> asio::awaitable<void> {
        std::vector<std::string> frames;
        while (true) {
            auto op = ws->read();
            WsFrame f = co_await std::move(op);
            frames.push_back(frame_text(f));
            if (f.kind == WsFrame::Kind::Closed) break;
            auto echo = send(*ws, frames.back());
            co_await std::move(echo);
        }
        seen->set_value(std::move(frames));
    });
    Client c(port_);
    EXPECT_EQ(c.handshake.result(), beast::http::status::switching_protocols);
    EXPECT_EQ(c.handshake[beast::http::field::sec_websocket_protocol], "");
    // The route's headers (here the cross-origin layer's) go onto the handshake's answer.
    EXPECT_EQ(c.handshake["access-control-allow-origin"], "*");

    std::string big(3 << 20, 'x');  // several frames' worth on the wire
    c.send("hello");
    EXPECT_EQ(c.read(), "text:hello");
    c.send(std::string_view("\0\x01\x7f", 3), false);
    EXPECT_EQ(c.read(), std::string("binary:\0\x01\x7f", 10));
    c.ws.auto_fragment(true);
    c.ws.write_buffer_bytes(4096);
    c.send(big);
    EXPECT_EQ(c.read(), "text:" + big);
    c.send("");
    EXPECT_EQ(c.read(), "text:");
    c.ws.close(websocket::close_code::normal);

    auto frames = seen->get_future().get();
    EXPECT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames.back(), "closed");
}

TEST_F(WsServer, RequestsThatAreNoUpgradeGetBeastsRejectionAndNoTask) {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    start([ran](std::shared_ptr<WebSocket>) -> asio::awaitable<void> {
        ran->store(true);
        co_return;
    });
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> headers;
        // The whole answer where it is known.
        std::string answer;
    };
    auto upgrade = [](std::vector<std::string> keys) {
        std::vector<std::pair<std::string, std::string>> h = {
            {"Connection", "Upgrade"}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Version", "13"}};
        for (auto& k : keys) h.emplace_back("Sec-WebSocket-Key", std::move(k));
        return h;
    };
    // RFC 6455 4.2.1: the key is the base64 of 16 bytes.
    const std::string bad_key = "400|The WebSocket handshake Sec-WebSocket-Key field is invalid";
    const Case cases[] = {
        {"plain GET", {}, ""},
        {"no key",
         {{"Connection", "Upgrade"}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Version", "13"}},
         ""},
        {"wrong version",
         {{"Connection", "Upgrade"},
          {"Upgrade", "websocket"},
          {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
          {"Sec-WebSocket-Version", "8"}},
         ""},
        {"empty key", upgrade({""}), bad_key},
        {"key without its padding", upgrade({"dGhlIHNhbXBsZSBub25jZQ"}), bad_key},
        {"key with one padding character", upgrade({"dGhlIHNhbXBsZSBub25jZQ="}), bad_key},
        {"key of 15 bytes", upgrade({"dGhlIHNhbXBsZSBub25j"}), bad_key},
        {"key of 17 bytes", upgrade({"dGhlIHNhbXBsZSBub25jZSE="}), bad_key},
        {"key with a character outside base64", upgrade({"dGhlIHNhbXBsZSBub25jZ*=="}), bad_key},
        {"key with padding inside", upgrade({"dGhlIHNhbXBsZSBub25j=Q=="}), bad_key},
        {"two keys", upgrade({"dGhlIHNhbXBsZSBub25jZQ==", "dGhlIHNhbXBsZSBub25jZQ=="}), bad_key},
    };
    for (const auto& c : cases) {
        asio::io_context io;
        beast::tcp_stream stream(io);
        stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
        beast::http::request<beast::http::empty_body> req(beast::http::verb::get, "/ws", 11);
        req.set(beast::http::field::host, "127.0.0.1");
        for (const auto& [k, v] : c.headers) req.insert(k, v);
        beast::http::write(stream, req);
        beast::flat_buffer b;
        beast::http::response<beast::http::string_body> res;
        beast::http::read(stream, b, res);
        EXPECT_TRUE(res.result() == beast::http::status::bad_request ||
                    res.result() == beast::http::status::upgrade_required)
            << c.what << ": " << res.result_int();
        EXPECT_FALSE(res.body().empty()) << c.what;  // Beast says what was wrong
        if (!c.answer.empty()) {
            EXPECT_EQ(std::to_string(res.result_int()) + "|" + res.body(), c.answer) << c.what;
        }
    }
    EXPECT_FALSE(ran->load());
}

// The first read ends without a message: its deadline passes, or its caller gives it up in a
// race of two waits, as a socket loop on two sources runs it. The client writes only once it
// hears of that, while no read is waiting; nothing is lost and the socket stays usable.
TEST_F(WsServer, AReadThatEndsWithoutAMessageLosesNothing) {
    using namespace asio::experimental::awaitable_operators;
    constexpr int kRace = 1;
    using Seen = std::vector<std::string>;
    auto results = std::make_shared<std::array<std::promise<Seen>, 2>>();
    auto next = std::make_shared<std::atomic<int>>(0);
    start([this, results, next](std::shared_ptr<WebSocket> ws) -> asio::awaitable<void> {
        int ending = next->fetch_add(1);
        Seen frames;
        if (ending == kRace) {
            asio::steady_timer other(co_await asio::this_coro::executor,
                                     std::chrono::milliseconds(20));
            auto racing = ws->read() || other.async_wait(asio::use_awaitable);
            auto winner = co_await std::move(racing);
            frames.push_back(winner.index() == 1 ? "other won" : "read won");
        } else {
            auto first = ws->read(Clock::now() + std::chrono::milliseconds(20));
            frames.push_back(frame_text(co_await std::move(first)));
        }
        auto told = send(*ws, "go");
        co_await std::move(told);
        auto second = ws->read(Clock::now() + std::chrono::hours(1));
        frames.push_back(frame_text(co_await std::move(second)));
        auto third = ws->read();
        frames.push_back(frame_text(co_await std::move(third)));
        (*results)[ending].set_value(std::move(frames));
    });
    const char* first_outcome[] = {"timed out", "other won"};
    for (int k = 0; k < 2; ++k) {
        Client c(port_);
        EXPECT_EQ(c.read(), "go");
        c.send("late");
        c.send("later");
        EXPECT_EQ((*results)[k].get_future().get(),
                  (Seen{first_outcome[k], "text:late", "text:later"}));
    }
}

TEST_F(WsServer, SendsFromManyTasksArriveWholeAndInEachSendersOrderDuringARead) {
    constexpr int kSenders = 3, kEach = 40;
    auto done = std::make_shared<std::promise<std::string>>();
    start([this, done](std::shared_ptr<WebSocket> ws) -> asio::awaitable<void> {
        // Senders on the plain multi-threaded executor, not the connection's strand.
        for (int s = 0; s < kSenders; ++s)
            asio::co_spawn(
                io_,
                [ws, s]() -> asio::awaitable<void> {
                    for (int i = 0; i < kEach; ++i) {
                        auto op = send(*ws, std::to_string(s) + ":" + std::to_string(i));
                        co_await std::move(op);
                    }
                },
                asio::detached);
        auto op = ws->read();
        WsFrame f = co_await std::move(op);
        done->set_value(frame_text(f));
    });
    Client c(port_);
    int next[kSenders] = {};
    for (int n = 0; n < kSenders * kEach; ++n) {
        std::string m = c.read();
        auto colon = m.find(':');
        ASSERT_NE(colon, std::string::npos) << m;
        int s = std::stoi(m.substr(0, colon)), i = std::stoi(m.substr(colon + 1));
        ASSERT_TRUE(s >= 0 && s < kSenders) << m;
        EXPECT_EQ(i, next[s]) << m;
        next[s] = i + 1;
    }
    c.send("bye");
    EXPECT_EQ(done->get_future().get(), "text:bye");
}

// A ping follows the texts sent before it, and the pongs that come back while a read waits are
// reported by their marks; pongs without a mark (the transport's own keep-alive ones, or any a
// peer sends unasked) are not.
TEST_F(WsServer, PingsFollowTheirTextsAndPongsReportTheirMarks) {
    auto reported = std::make_shared<std::promise<std::vector<uint64_t>>>();
    start([reported](std::shared_ptr<WebSocket> ws) -> asio::awaitable<void> {
        auto marks = std::make_shared<std::vector<uint64_t>>();
        auto watch = ws->watch_pongs([marks](uint64_t m) { marks->push_back(m); });
        EXPECT_TRUE(co_await std::move(watch));
        for (uint64_t m : {7u, 8u}) {
            auto sent = send(*ws, "text " + std::to_string(m));
            EXPECT_TRUE(co_await std::move(sent));
            auto ping = ws->send_ping(m);
            EXPECT_TRUE(co_await std::move(ping));
        }
        auto last = send(*ws, "last");
        co_await std::move(last);
        for (;;) {
            auto op = ws->read();
            WsFrame f = co_await std::move(op);
            if (f.kind != WsFrame::Kind::Text || f.data == "done") break;
        }
        reported->set_value(*marks);
    });
    Client c(port_);
    std::vector<std::string> pings;
    c.ws.control_callback([&](websocket::frame_type kind, beast::string_view payload) {
        if (kind == websocket::frame_type::ping) pings.emplace_back(payload);
    });
    // Each read answers the pings before its message.
    EXPECT_EQ(c.read(), "text 7");
    EXPECT_EQ(c.read(), "text 8");
    EXPECT_EQ(c.read(), "last");
    EXPECT_EQ(pings, (std::vector<std::string>{"7", "8"}));
    for (const char* unasked : {"", "x1", "1x", "-1", "99999999999999999999", "12"})
        c.ws.pong(websocket::ping_data(unasked));
    c.send("done");
    EXPECT_EQ(reported->get_future().get(), (std::vector<uint64_t>{7, 8, 12}));
}

TEST_F(WsServer, MessagesAndFramesUpToTheirLimitsArriveAndLongerOnesEndTheConnection) {
    struct Case {
        size_t size;
        bool one_frame;  // else in frames of 4 KiB
        bool arrives;
    };
    const Case cases[] = {
        {kWsFrameLimit, true, true},
        {kWsFrameLimit + 1, true, false},
        {kWsMessageLimit, false, true},
        {kWsMessageLimit + 1, false, false},
    };
    constexpr size_t kCases = std::size(cases);
    auto results = std::make_shared<std::array<std::promise<std::string>, kCases>>();
    auto next = std::make_shared<std::atomic<int>>(0);
    start([results, next](std::shared_ptr<WebSocket> ws) -> asio::awaitable<void> {
        auto& mine = (*results)[next->fetch_add(1)];
        auto op = ws->read();
        WsFrame f = co_await std::move(op);
        mine.set_value(f.kind == WsFrame::Kind::Binary ? std::to_string(f.data.size()) : "closed");
    });
    for (size_t k = 0; k < kCases; ++k) {
        const Case& c = cases[k];
        Client client(port_);
        client.ws.binary(true);
        client.ws.auto_fragment(!c.one_frame);
        client.ws.write_buffer_bytes(4096);
        std::string message(c.size, 'm');
        beast::error_code ec;
        client.ws.write(asio::buffer(message), ec);  // the server may cut a long one half-way
        EXPECT_EQ((*results)[k].get_future().get(), c.arrives ? std::to_string(c.size) : "closed")
            << c.size << (c.one_frame ? " in one frame" : " in frames");
    }
}

// A masked client frame of `opcode` (zero mask) with `payload`.
std::string client_frame(uint8_t opcode, std::string_view payload) {
    std::string f{static_cast<char>(0x80 | opcode), static_cast<char>(0x80 | payload.size())};
    f.append(4, '\0');
    f += payload;
    return f;
}
std::string close_frame(uint16_t code) {
    return client_frame(0x8, std::string{static_cast<char>(code >> 8), static_cast<char>(code)});
}

// A close frame's code is echoed when a peer may send it and answered with 1002 otherwise (RFC
// 6455, 7.4); a frame announcing more than the frame limit gets 1009 at its header. Either way
// the server's close frame comes before the connection ends, what came before the frame at
// fault is read, and the route's reading ends.
TEST_F(WsServer, EachWayOfFailingTheConnectionSendsItsCloseCode) {
    auto seen = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    start([this, seen, mutex](std::shared_ptr<WebSocket> ws) -> asio::awaitable<void> {
        for (;;) {
            auto op = ws->read();
            WsFrame f = co_await std::move(op);
            {
                std::lock_guard lock(*mutex);
                seen->push_back(frame_text(f));
            }
            if (f.kind == WsFrame::Kind::Closed) break;
        }
    });
    // Length fields of 64 bits: the largest a frame may announce, and one past the frame limit.
    const auto long_header = [](uint64_t size) {
        std::string f{'\x82', '\xff'};
        for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>(size >> shift);
        f.append(4, '\0');
        return f;
    };
    struct Case {
        std::string what;
        std::vector<std::string> writes;  // one after another, a moment apart
        uint16_t answer;
        std::vector<std::string> read;  // by the route, before its reading ends
    };
    std::vector<Case> cases;
    for (uint16_t code :
         {1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 3000, 4000, 4999})
        cases.push_back({"code " + std::to_string(code), {close_frame(code)}, code, {}});
    for (uint16_t code : {0, 1, 999, 1004, 1005, 1006, 1015, 1016, 2000, 2999, 5000, 5001, 65535})
        cases.push_back({"code " + std::to_string(code), {close_frame(code)}, 1002, {}});
    const std::string split = close_frame(5000);
    cases.push_back({"code 5000 in two parts", {split.substr(0, 7), split.substr(7)}, 1002, {}});
    cases.push_back({"a text, then code 5000, together",
                     {client_frame(0x1, "before") + close_frame(5000)},
                     1002,
                     {"text:before"}});
    cases.push_back({"a frame of 2^63-1 bytes", {long_header((uint64_t{1} << 63) - 1)}, 1009, {}});
    cases.push_back({"a frame one past the limit", {long_header(kWsFrameLimit + 1)}, 1009, {}});
    cases.push_back({"a text, then a frame past the limit, together",
                     {client_frame(0x1, "before") + long_header(kWsFrameLimit + 1)},
                     1009,
                     {"text:before"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard lock(*mutex);
            seen->clear();
        }
        Client client(port_);
        for (size_t i = 0; i < c.writes.size(); ++i) {
            if (i > 0) std::this_thread::sleep_for(milliseconds(20));
            asio::write(client.ws.next_layer(), asio::buffer(c.writes[i]));
        }
        beast::flat_buffer b;
        beast::error_code ec;
        client.ws.read(b, ec);
        EXPECT_EQ(ec, websocket::error::closed) << ec.message();
        EXPECT_EQ(client.ws.reason().code, c.answer);
        std::vector<std::string> read = c.read;
        read.push_back("closed");
        const auto ended = [&] {
            std::lock_guard lock(*mutex);
            return !seen->empty() && seen->back() == "closed";
        };
        for (int i = 0; i < 500 && !ended(); ++i) std::this_thread::sleep_for(milliseconds(10));
        std::lock_guard lock(*mutex);
        EXPECT_EQ(*seen, read);
    }
}

TEST_F(WsServer, SendingToAPeerThatIsGoneFails) {
    struct Case {
        const char* what;
        bool close_frame;
    };
    const Case cases[] = {{"close frame", true}, {"connection dropped", false}};
    using Seen = std::pair<std::string, bool>;  // the read's outcome, whether the send went
    auto results = std::make_shared<std::array<std::promise<Seen>, 2>>();
    auto next = std::make_shared<std::atomic<int>>(0);
    start([this, results, next](std::shared_ptr<WebSocket> ws) -> asio::awaitable<void> {
        auto& mine = (*results)[next->fetch_add(1)];
        auto op = ws->read();
        std::string first = frame_text(co_await std::move(op));
        auto sending = send(*ws, "anyone?");
        bool sent = co_await std::move(sending);
        mine.set_value({first, sent});
    });
    for (size_t k = 0; k < 2; ++k) {
        {
            Client client(port_);
            if (cases[k].close_frame)
                client.ws.close(websocket::close_code::going_away);
            else
                client.ws.next_layer().close();
        }
        auto [first, sent] = (*results)[k].get_future().get();
        EXPECT_EQ(first, "closed") << cases[k].what;
        EXPECT_FALSE(sent) << cases[k].what;
    }
}

// A peer that stops reading: sends fill the connection's buffers, and the one that cannot be
// written in time ends the connection, so the sender is not held and the reads end too.
TEST_F(WsServer, ASendThatOutlastsItsTimeEndsTheConnection) {
    WebSocketTimeouts quick;
    quick.send = milliseconds(200);
    auto result = std::make_shared<std::promise<std::string>>();
    start(
        [this, result](std::shared_ptr<WebSocket> ws) -> asio::awaitable<void> {
            auto big = std::make_shared<const std::string>(size_t{1} << 20, 'p');
            int sent = 0;
            // Far more than loopback buffers hold; bounded all the same.
            while (sent < 512) {
                auto op = ws->send_text(big);
                if (!co_await std::move(op)) break;
                ++sent;
            }
            auto reading = ws->read();
            auto read = co_await std::move(reading);
            auto after = ws->send_text(big);
            bool later = co_await std::move(after);
            result->set_value((sent < 512 ? "a send failed" : "every send went") +
                              std::string(", then ") + frame_text(read) +
                              (later ? ", a later send went" : ", later sends fail"));
        },
        quick);
    Client c(port_);  // never reads
    auto got = result->get_future();
    ASSERT_EQ(got.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(got.get(), "a send failed, then closed, later sends fail");
    // What is queued for it leaves the kernel with it: it is reset, not closed behind its bytes.
    const uint16_t local = c.ws.next_layer().local_endpoint().port();
    bool gone = false;
    for (int i = 0; i < 1000 && !(gone = tracker_peer::sockets_between(port_, local).empty()); ++i)
        std::this_thread::sleep_for(milliseconds(10));
    EXPECT_TRUE(gone);
}

// What a WebSocket's writes leave in the kernel is let go by the send limit as a write is: a
// peer whose system takes none of a message that went wholly into the kernel at once is reset
// within the limit and the watch's period after the last bytes it took, as the server's own
// system counts them, though short messages are written behind it all along (each of them
// wholly in the kernel too) and the peer pings throughout.
TEST_F(WsServer, WhatTheWritesLeaveInTheKernelIsLetGoByTheSendLimitWhateverFollowsIt) {
    static constexpr milliseconds kLimit(2000);
    static constexpr milliseconds kPeriod = kLimit / 4;
    // Far more than the peer's system takes at once, far less than the server's buffer holds.
    static constexpr size_t kMessage = size_t{80} << 10;
    WebSocketTimeouts timeouts;
    timeouts.send = kLimit;
    auto written = std::make_shared<std::promise<int>>();
    start(
        [written](std::shared_ptr<WebSocket> ws) -> asio::awaitable<void> {
            int ticks = -1;
            if (co_await send(*ws, std::string(kMessage, 'm')))
                for (ticks = 0; co_await send(*ws, "tick"); ++ticks) {
                    asio::steady_timer pause(co_await asio::this_coro::executor, kLimit / 8);
                    co_await pause.async_wait(asio::use_awaitable);
                }
            written->set_value(ticks);
        },
        timeouts);
    tracker_peer::SilentClient client(
        port_,
        "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
        true);
    ASSERT_NE(client.head.find(" 101 "), std::string::npos) << client.head;
    tracker_peer::ServedSocket served(port_, client.local_port);
    ASSERT_TRUE(served.found());
    // How far past its last bytes taken, the limit and the period it was seen open.
    Clock::duration late = Clock::duration::min();
    bool reset = false;
    auto next_ping = Clock::now();
    const Clock::time_point began = Clock::now();
    for (Clock::time_point now = began; now - began < kLimit * 4; now = Clock::now()) {
        if ((reset = client.reset())) break;
        served.look(now);
        late = std::max(late, now - (served.taken() + kLimit + kPeriod));
        if (now >= next_ping) {
            // A masked ping without payload (a zero mask).
            static constexpr char kPing[] = {'\x89', '\x80', 0, 0, 0, 0};
            (void)::send(client.fd, kPing, sizeof kPing, MSG_NOSIGNAL);
            next_ping = now + kLimit / 8;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_TRUE(reset);
    EXPECT_LE(late, Clock::duration::zero())
        << "open " << std::chrono::duration_cast<milliseconds>(late).count()
        << " ms past its last bytes taken, the limit and the period";
    auto ticks = written->get_future();
    ASSERT_EQ(ticks.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Writes went on behind the message until the connection was let go.
    EXPECT_GE(ticks.get(), 4);
    EXPECT_TRUE(client.await_reset_leaving_nothing(port_));
}

// Pings go out only while a read waits on the peer: a peer that answers them stays however
// quiet it is, one that does not is let go, and a server busy between two reads loses nobody.
TEST_F(WsServer, TheIdleLimitCountsOnlyWhileAReadWaitsOnThePeer) {
    WebSocketTimeouts quick;
    // A ping goes out half an idle limit into a quiet spell, and its pong must be in by the end
    // of the limit: half a second for the client's read to wake and answer, however loaded the
    // machine.
    quick.idle = milliseconds(1000);
    // Several idle limits.
    static constexpr milliseconds kLong(3000);
    enum Peer { kAnswersPings, kSilent, kSilentWhileTheServerIsBusy, kPeers };
    auto results = std::make_shared<std::array<std::promise<std::string>, kPeers>>();
    auto next = std::make_shared<std::atomic<int>>(0);
    start(
        [this, results, next](std::shared_ptr<WebSocket> ws) -> asio::awaitable<void> {
            int peer = next->fetch_add(1);
            auto ex = co_await asio::this_coro::executor;
            std::string seen;
            if (peer == kAnswersPings) {
                // Tells the peer to speak only after a long quiet spell.
                asio::co_spawn(
                    ex,
                    [ws]() -> asio::awaitable<void> {
                        asio::steady_timer quiet(co_await asio::this_coro::executor, kLong);
                        co_await quiet.async_wait(asio::use_awaitable);
                        co_await send(*ws, "go");
                    },
                    asio::detached);
            }
            if (peer == kSilentWhileTheServerIsBusy) {
                auto first = ws->read();
                seen = frame_text(co_await std::move(first)) + ", ";
                asio::steady_timer busy(ex, kLong);  // no read meanwhile
                co_await busy.async_wait(asio::use_awaitable);
            }
            auto op = ws->read();
            (*results)[peer].set_value(seen + frame_text(co_await std::move(op)));
        },
        quick);
    auto outcome = [&](int peer) {
        auto f = (*results)[peer].get_future();
        if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return std::string("still open");
        return f.get();
    };
    {
        Client c(port_);
        EXPECT_EQ(c.read(), "go");  // the client's read answers the pings meanwhile
        c.send("late");
        EXPECT_EQ(outcome(kAnswersPings), "text:late");
    }
    {
        Client c(port_);  // reads nothing, so no ping is answered
        EXPECT_EQ(outcome(kSilent), "closed");
    }
    {
        Client c(port_);  // reads nothing either; the second message waits in the buffers
        c.send("first");
        c.send("second");
        EXPECT_EQ(outcome(kSilentWhileTheServerIsBusy), "text:first, text:second");
    }
}

// A peer that takes a long message steadily is alive while it does, though it can answer no
// ping before the message ahead of the ping is read: the idle limit counts from the last bytes
// it took, as the send limit does, and once the message is wholly in the kernel's buffers from
// the last bytes it took out of them. One that stops taking them is let go by the idle limit,
// long before the send limit would. The peer reads the socket beneath its WebSocket, so the
// server sends nothing before the peer says it is ready: bytes sent at once would be read with
// the handshake's answer into the WebSocket's own buffer, where the peer never looks.
TEST_F(WsServer, APeerTakingALongMessageOutlivesTheIdleLimitAndOneThatStopsDoesNot) {
    WebSocketTimeouts quick;
    quick.idle = milliseconds(1500);
    // Each message takes its reader more than an idle limit, whatever the machine's speed: the
    // reader takes `chunk` bytes at most every 25 ms. The long one waits on the reader to be
    // written; the short one goes wholly into the kernel's buffers at once, and the reader takes
    // it out of them for two seconds or more.
    static constexpr size_t kLong = size_t{6} << 20;
    static constexpr size_t kShort = size_t{160} << 10;
    static constexpr std::array<size_t, 3> kSizes{kLong, kLong, kShort};
    auto results = std::make_shared<std::array<std::promise<std::string>, 3>>();
    auto next = std::make_shared<std::atomic<int>>(0);
    start(
        [this, results, next](std::shared_ptr<WebSocket> ws) -> asio::awaitable<void> {
            const int peer = next->fetch_add(1);
            auto ready = ws->read();
            if (frame_text(co_await std::move(ready)) != "text:ready") co_return;
            auto heard = std::make_shared<std::promise<std::string>>();
            auto ex = co_await asio::this_coro::executor;
            // A read waits on the peer throughout, as a dashboard's does.
            asio::co_spawn(
                ex,
                [this, ws, heard]() -> asio::awaitable<void> {
                    auto op = ws->read();
                    heard->set_value(frame_text(co_await std::move(op)));
                },
                asio::detached);
            auto big = ws->send_text(std::make_shared<const std::string>(kSizes[peer], 'p'));
            const bool sent = co_await std::move(big);
            auto small = ws->send_text(std::make_shared<const std::string>("after"));
            const bool after = co_await std::move(small);
            auto got = heard->get_future();
            // The peer speaks once it has read both.
            while (got.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                asio::steady_timer pause(ex, milliseconds(20));
                co_await pause.async_wait(asio::use_awaitable);
            }
            (*results)[peer].set_value(std::string(sent ? "sent" : "not sent") + ", " +
                                       (after ? "sent" : "not sent") + ", " + got.get());
        },
        quick);
    const auto outcome = [&](int peer) {
        auto f = (*results)[peer].get_future();
        if (f.wait_for(std::chrono::seconds(25)) != std::future_status::ready)
            return std::string("still open");
        return f.get();
    };
    // Says it is ready, then takes the bytes of both messages at the pace above; or, with
    // `stop_at`, stops taking them there.
    const auto take = [](Client& c, size_t size, size_t chunk, size_t stop_at) {
        c.send("ready");
        const int small = 16 << 10;
        ::setsockopt(c.ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVBUF, &small,
                     sizeof small);
        const size_t whole = (size < 126 ? 2 : size < 65536 ? 4 : 10) + size + 2 + 5;
        std::string tail;
        size_t taken = 0;
        std::vector<char> buffer(chunk);
        error_code ec;
        while (taken < std::min(whole, stop_at) && !ec) {
            const size_t n = c.ws.next_layer().read_some(asio::buffer(buffer), ec);
            taken += n;
            tail = (tail + std::string(buffer.data(), n));
            if (tail.size() > 16) tail.erase(0, tail.size() - 16);
            std::this_thread::sleep_for(milliseconds(25));
        }
        return std::make_pair(taken, tail);
    };
    {
        Client c(port_);
        const auto [taken, tail] = take(c, kLong, 32 << 10, SIZE_MAX);
        EXPECT_TRUE(tail.ends_with("after")) << taken << " bytes";
        c.send("done");
        EXPECT_EQ(outcome(0), "sent, sent, text:done");
    }
    {
        Client c(port_);
        (void)take(c, kLong, 32 << 10, size_t{1} << 20);
        // Neither reads nor answers from here on; the send limit is 30 seconds.
        EXPECT_EQ(outcome(1), "not sent, not sent, closed");
    }
    {
        Client c(port_);
        const auto [taken, tail] = take(c, kShort, 2 << 10, SIZE_MAX);
        EXPECT_TRUE(tail.ends_with("after")) << taken << " bytes";
        c.send("done");
        EXPECT_EQ(outcome(2), "sent, sent, text:done");
    }
}

// Below a lowered limit a message is refused at its frame header, before its payload is read:
// the peer here announces 1 MiB and sends a few bytes of it, then holds the connection open.
// The connection ends once the server's close has gone unanswered for the handshake's time.
TEST_F(WsServer, ALoweredLimitRefusesAMessageAtItsHeaderAndTheConnectionEnds) {
    WebSocketTimeouts quick;
    quick.handshake = milliseconds(300);
    auto result = std::make_shared<std::promise<std::string>>();
    start(
        [this, result](std::shared_ptr<WebSocket> ws) -> asio::awaitable<void> {
            auto limit = ws->limit_messages(16 << 10);
            co_await std::move(limit);
            auto op = ws->read();
            result->set_value(frame_text(co_await std::move(op)));
        },
        quick);
    Client c(port_);
    // FIN and text, masked, a 64-bit length of 1 MiB, a zero mask key, then the start of it.
    std::string head("\x81\xff\0\0\0\0\0\x10\0\0\0\0\0\0", 14);
    asio::write(c.ws.next_layer(), asio::buffer(head + std::string(100, 'x')));
    auto got = result->get_future();
    ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(got.get(), "closed");
    // The server said why before it let go: close code 1009, message too big.
    std::string wire;
    error_code ec;
    std::array<char, 256> chunk;
    while (!ec) wire.append(chunk.data(), c.ws.next_layer().read_some(asio::buffer(chunk), ec));
    EXPECT_EQ(wire.substr(0, 4), std::string("\x88\x02\x03\xf1", 4));
}

// What a route's loop throws ends its own connection, said on stderr; the next connection is
// served as before.
TEST_F(WsServer, WhatARoutesLoopThrowsEndsItsConnectionAlone) {
    start([this](std::shared_ptr<WebSocket> ws) -> asio::awaitable<void> {
        for (;;) {
            auto op = ws->read();
            WsFrame f = co_await std::move(op);
            if (f.kind != WsFrame::Kind::Text) co_return;
            if (f.data == "throw") throw std::runtime_error("the loop broke");
            auto echo = send(*ws, frame_text(f));
            co_await std::move(echo);
        }
    });
    ::testing::internal::CaptureStderr();
    Client broken(port_);
    broken.send("throw");
    beast::error_code ec;
    beast::flat_buffer b;
    broken.ws.read(b, ec);
    EXPECT_TRUE(ec) << beast::buffers_to_string(b.data());
    Client next(port_);
    next.send("hi");
    EXPECT_EQ(next.read(), "text:hi");
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("A WebSocket connection failed: the loop broke; it is closed\n"),
              std::string::npos)
        << said;
}

}  // namespace
}  // namespace tracker::http
