#pragma once
// The server's side of a WebSocket route: the upgrade handshake on the HTTP connection that
// asked for it, then the route's task on the connection through a Beast-backed WebSocket.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <functional>
#include <string_view>

#include "main/connection_close.hpp"
#include "main/http.hpp"

namespace tracker::http {

// Whether `key` is a Sec-WebSocket-Key as RFC 6455 (4.1, 4.2.1) has it: the base64 text of 16
// bytes, 22 characters of the alphabet and the padding "==".
bool is_websocket_key(std::string_view key);

// How the HTTP connection that asked for the upgrade follows it. `out` is what its answers left
// with the kernel, and the write limit of its close. `moved` is told where its socket lives from
// then on, while a newcomer may still take its place among those that have not shown the token;
// `proven`, when it leaves that share: once the upgrade is answered when the route's own places
// count it to its close (Response::websocket_held_by_route), else once the route's task says its
// peer has shown the token (WebSocket::shown_token). Until then it stays in that share, its
// close included.
struct Handover {
    Outgoing& out;
    std::function<void(boost::asio::ip::tcp::socket&)> moved;
    std::function<void()> proven;
};

// Answers `req` on `stream` with the upgrade (the headers of `res` added to it), or with
// Beast's own rejection when `req` is no valid upgrade, in which case the task does not run.
// After an upgrade it runs `res.websocket` until it returns; the connection is kept by
// `res.websocket_timeouts`. However the connection ends, it is closed as `close_when_taken`
// says, before this returns. The stream's executor must be a strand: the WebSocket serialises
// its operations on it.
boost::asio::awaitable<void> serve_websocket(
    boost::beast::tcp_stream stream,
    boost::beast::http::request<boost::beast::http::string_body> req, Response res,
    const Handover& handover);

}  // namespace tracker::http
