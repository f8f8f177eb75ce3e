#pragma once
// A WebSocket taken over from an HTTP connection, as the socket loops see it: whole data
// messages in, text messages out. Control frames are the transport's business (it answers
// pings); a close frame, the end of the stream and a read error all end the reading.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tracker {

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
    // False when the message could not be sent (the peer is gone).
    virtual boost::asio::awaitable<bool> send_text(std::shared_ptr<const std::string> text) = 0;
    // Sends a close frame (when still possible) and ends the connection.
    virtual boost::asio::awaitable<void> close() = 0;
};

// What a WebSocket route runs on the connection once the upgrade is answered.
using WebSocketTask = std::function<boost::asio::awaitable<void>(std::shared_ptr<WebSocket>)>;

}  // namespace tracker
