#include "tests/main/tracker_peer.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <string>
#include <thread>

namespace tracker_peer {
namespace {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;

// A server of one connection that writes `count` messages before it reads anything: the pong to
// a ping the client sent meanwhile is written only while it reads, after all of them.
class PushFirstServer {
  public:
    explicit PushFirstServer(int count) : acceptor_(ioc_, {net::ip::make_address("127.0.0.1"), 0}) {
        thread_ = std::thread([this, count] {
            boost::beast::error_code ec;
            net::ip::tcp::socket socket(ioc_);
            acceptor_.accept(socket, ec);
            if (ec) return;
            websocket::stream<net::ip::tcp::socket> ws(std::move(socket));
            ws.accept(ec);
            for (int i = 0; i < count && !ec; ++i)
                ws.write(net::buffer("m" + std::to_string(i)), ec);
            // Answers pings until the client leaves.
            boost::beast::flat_buffer buffer;
            while (!ec) ws.read(buffer, ec);
        });
    }
    ~PushFirstServer() { thread_.join(); }
    uint16_t port() const { return acceptor_.local_endpoint().port(); }

  private:
    net::io_context ioc_;
    net::ip::tcp::acceptor acceptor_;
    std::thread thread_;
};

// A ping waits for its pong through every message that comes first, and the next reads give
// those messages in the order they came; a later ping finds nothing in its way.
TEST(WsClientPing, WaitsThroughMessagesThatComeFirstAndKeepsThemInOrder) {
    for (const int count : {1, 3, 50}) {
        SCOPED_TRACE(count);
        PushFirstServer server(count);
        WsClient ws;
        ASSERT_TRUE(ws.connect(server.port(), "/"));
        EXPECT_EQ(ws.ping("are you there"), "are you there");
        for (int i = 0; i < count; ++i) {
            const WsClient::Read r = ws.read();
            ASSERT_EQ(r.got, WsClient::Got::Message) << i;
            EXPECT_EQ(r.data, "m" + std::to_string(i));
        }
        EXPECT_EQ(ws.ping("again"), "again");
        EXPECT_EQ(ws.read(std::chrono::milliseconds(50)).got, WsClient::Got::Timeout);
        ws.close();
        EXPECT_EQ(ws.read().got, WsClient::Got::Closed);
    }
}

}  // namespace
}  // namespace tracker_peer
