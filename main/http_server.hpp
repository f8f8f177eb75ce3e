#pragma once
// HTTP/1.1 serving over Beast: reads requests, hands them to the router, writes answers.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/err/result.hpp"
#include "main/http.hpp"

namespace tracker::http {

class SendBudget;

// Largest request body read; longer bodies are refused with 413.
inline constexpr size_t kBodyLimit = 2 * 1024 * 1024;
// The bytes of request bodies held at once over all connections, unless set otherwise: a few
// bodies of the largest size.
inline constexpr size_t kBodyMemoryDefault = 4 * kBodyLimit;

// How long a client may take to send a request. An unfinished request holds a descriptor and its
// buffers; these bound what a client that sends slowly, or stops half-way, can hold.
struct RequestTimeouts {
    using Duration = std::chrono::steady_clock::duration;
    // The request line and header fields, counted from when the server begins to wait for the
    // request: the connection accepted, or the answer before it written. So a kept-alive
    // connection that sends nothing is closed after it too. Ten seconds is ample for any
    // client (a header block is a few hundred bytes) and what common servers allow.
    Duration header = std::chrono::seconds(10);
    // The body, from the end of the header block. The body limit in this time is about 70 KB
    // a second, well under any link a client of the tracker uses.
    Duration body = std::chrono::seconds(30);
    // The longest the connection may take no bytes of an answer: counted from the start of its
    // write or the last bytes it took (those the client's system acknowledged, which it does as
    // its reader makes room), so a client that reads slowly but steadily gets any
    // answer, and one that stops reading is reset. A connection that ends with bytes its client
    // has not taken keeps its places until they are taken, then closes, or is reset once it has
    // taken none for this long, so that nothing is left behind in the kernel.
    Duration write = std::chrono::seconds(30);
};

// What the accept loop does after a failed accept. A connection that failed on its own
// (aborted, reset) is passed over at once; any other failure, such as running out of file
// descriptors, would fail again at once, so the loop pauses before the next try and says so once
// per episode: from the first such failure to the next accepted connection.
class AcceptBackoff {
  public:
    static constexpr std::chrono::milliseconds kPause{100};
    struct Step {
        std::chrono::milliseconds pause;  // zero: try again at once
        bool report;                      // first failure of an episode
    };
    Step on_error(const boost::system::error_code& ec);
    void on_accepted() { in_episode_ = false; }

  private:
    bool in_episode_ = false;
};

// How the kernel finds a connection whose peer's host is gone (powered off, cut off): it probes a
// connection that has carried nothing for `idle`, every `interval`, and ends it when `count`
// probes go unanswered, or when sent data has gone unacknowledged for `user_timeout`. The kernel
// answers probes whether or not the peer's program reads, so a runner silent for the length of
// a test is kept, and a vanished host is let go within about two minutes.
struct TcpKeepalive {
    std::chrono::seconds idle{60};
    std::chrono::seconds interval{10};
    int count = 6;
    std::chrono::milliseconds user_timeout{120'000};
};

// How many connections are served at once, so that the descriptors past them stay for the rest
// of the process: the store's files above all.
struct ConnectionShares {
    // Every connection, whatever it has become (requests, a WebSocket): one accepted past this
    // is reset at once, unread.
    size_t total = SIZE_MAX;
    // Connections that have not shown the token: none of their requests passed a route's
    // admission, no route's own places count them as its WebSocket (see
    // Response::websocket_held_by_route), and the peer of their WebSocket has not shown the
    // token (WebSocket::shown_token). They are counted to the end of their close, however it
    // comes.
    // When these are all held, a newcomer takes the place of the oldest connection of the
    // address that holds the most (see SocketSlots::take_making_room), closing or not, which is
    // reset at once.
    size_t unproven = SIZE_MAX;
};

// Sets `keepalive` on the TCP socket `fd`; false when the system refuses one of the settings.
bool set_tcp_keepalive(int fd, const TcpKeepalive& keepalive = {});

// Opens a listener on `address:port` with a queue of 128 and serves every connection
// with `router` on the io_context's threads, each request read within `timeouts` and each
// connection kept by the default TcpKeepalive, and the connections held within `shares`. Only a
// request to a route that reads a body (a POST route), let in by that route's admission when it
// has one, may send a body; any other body is refused with 413 before it is read. The bodies held
// at once, from before they are read until their request has been handled, take at most
// `body_memory` bytes: a request whose body finds no room waits for it as long as a body may
// take, then is refused with 503, at once when the body could never fit (a chunked body counts
// as the largest there may be). The answers of connections that have not shown the token count
// in `sends` while they are written, when one is given (see SendBudget); a connection whose
// answer no bytes of which are taken for the write limit is reset, at its close too. Gives the
// port bound (the chosen one when `port` is 0). An Io error with the system's description when
// the listener cannot be opened; otherwise the serving runs until the io_context stops.
engine::Result<uint16_t> start_server(boost::asio::io_context& io, const std::string& address,
                                      uint16_t port, std::shared_ptr<const Router> router,
                                      RequestTimeouts timeouts = {},
                                      size_t body_memory = kBodyMemoryDefault,
                                      ConnectionShares shares = {},
                                      std::shared_ptr<SendBudget> sends = nullptr);

}  // namespace tracker::http
