#pragma once
// A WebSocket taken over from an HTTP connection, as the socket loops see it: whole data
// messages in, text messages out. Control frames are the transport's business (it answers
// pings and sends its own); a close frame, the end of the stream and a read error all end the
// reading.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tracker {

// Largest incoming message by default; a longer one is a read error and ends the connection.
inline constexpr size_t kWsMessageLimit = size_t{64} << 20;
// Largest incoming frame; a frame announcing more fails the read at its header.
inline constexpr size_t kWsFrameLimit = size_t{16} << 20;
// The send buffer asked of the system for each connection, plain or WebSocket (the system doubles
// it for its own accounting): what a peer that stops reading can leave queued in the kernel,
// where the system's own tuning lets a buffer grow to megabytes. An answer or a push larger than
// it is written as the peer reads.
inline constexpr int kWsSendBuffer = 128 << 10;

// The bytes the kernel holds toward the peer of the connected socket `fd`: not sent yet, or sent
// and not acknowledged. None when the socket cannot say (closed).
std::optional<size_t> queued_bytes(int fd);

// How the transport keeps a connection. The defaults are the tracker's; tests shorten them.
struct WebSocketTimeouts {
    using Duration = std::chrono::steady_clock::duration;
    // The opening and the closing handshakes, the wait for the peer to end the connection once
    // the close frames are exchanged or the connection has been failed (a frame that breaks the
    // protocol, a message too long) included.
    Duration handshake = std::chrono::seconds(30);
    // Counted only while a read waits on the peer: a ping goes out after half of it without a
    // frame from the peer, and the connection ends after all of it. A peer that answers pings
    // stays connected however quiet it is; one whose host vanished is let go. None: no limit and
    // no pings, for a peer that may rightly neither read nor write for long; the kernel's
    // keepalive probes (http_server.hpp) still find a host that is gone.
    std::optional<Duration> idle = std::chrono::seconds(60);
    // A message of which the connection takes no bytes for this long ends the connection,
    // counted from the start of its write or the last bytes taken (those the peer's system
    // acknowledged, which it does as its reader makes room): a peer that stops reading
    // holds its descriptor and the kernel's buffers for nothing, while one that reads slowly
    // but steadily keeps its connection however long a message takes. A write cannot be
    // abandoned half-way, so the connection itself is reset, which fails the write and every
    // read after it.
    Duration send = std::chrono::seconds(30);
};

struct WsFrame {
    enum class Kind {
        Text,
        Binary,
        // A close frame, the end of the stream or a read error: nothing more will come.
        Closed,
        // The deadline given to `read` passed first; the socket stays usable.
        TimedOut,
    };
    Kind kind = Kind::Closed;
    std::string data;
};

class WebSocket {
  public:
    virtual ~WebSocket() = default;

    // The next data message, or Closed; with a deadline, TimedOut when it passes first. One
    // read at a time. A read that times out or that its caller cancels (a race of two waits)
    // loses nothing: a message arriving later goes to the next read.
    virtual boost::asio::awaitable<WsFrame> read(
        std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) = 0;
    // Sends one text message. Sends are written in call order and may overlap a pending read.
    // False when the message could not be sent (the peer is gone, or did not take it in time).
    virtual boost::asio::awaitable<bool> send_text(std::shared_ptr<const std::string> text) = 0;
    // The largest message the reads started from now on take (kWsMessageLimit at first); a
    // longer one is refused at its frame header, unread, and ends the connection. Called while
    // no read is pending.
    virtual boost::asio::awaitable<void> limit_messages(size_t bytes) = 0;
    // Sends a close frame (when still possible) and ends the connection.
    virtual boost::asio::awaitable<void> close() = 0;
    // Ends the connection now, without waiting for the peer's close frame or its end of the
    // stream: a close frame goes out only when the connection takes it at once. For peers that
    // have earned none of the time an orderly close may take. What was sent is still delivered
    // as at any close: the socket closes once the peer has taken it, or is reset once the peer
    // has taken none of it for the write limit.
    virtual boost::asio::awaitable<void> close_at_once() { co_await close(); }

    // From now on, however the connection ends (a close, a time limit, a failure), what the
    // peer has not taken yet at the close is dropped with a reset instead of being waited for.
    // For a peer that is owed nothing (each push a newer one replaces): one that stops reading
    // then leaves none of its queued bytes in the kernel once it is let go, and one that took
    // everything still gets a plain close.
    virtual boost::asio::awaitable<void> reset_when_ended() { co_return; }

    // The peer has shown the token: its connection no longer counts among those that have not
    // (see http::ConnectionShares), where it stayed from its upgrade on. Called by the route's
    // task.
    virtual void shown_token() {}

    // Pongs tell when the peer has read what came before them, which a write's end does not:
    // the write ends once the kernel's buffers hold the bytes. A socket that cannot report
    // pongs (the default) says so, and its pings are sent nowhere.
    //
    // From now on `seen` is called, on the socket's executor, with the mark of each pong that
    // answers a `send_ping`; false when this socket does not report pongs. Peers may send pongs
    // unasked, with any mark. Called while no read is pending or before the first.
    virtual boost::asio::awaitable<bool> watch_pongs(std::function<void(uint64_t mark)> seen) {
        (void)seen;
        co_return false;
    }
    // Sends a ping carrying `mark`, after the texts sent before it, in the same order as they.
    // False as for `send_text`.
    virtual boost::asio::awaitable<bool> send_ping(uint64_t mark) {
        (void)mark;
        co_return true;
    }
};

// What a WebSocket route runs on the connection once the upgrade is answered.
using WebSocketTask = std::function<boost::asio::awaitable<void>(std::shared_ptr<WebSocket>)>;

}  // namespace tracker
