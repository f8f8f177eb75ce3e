#pragma once
// The server's side of a WebSocket route: the upgrade handshake on the HTTP connection that
// asked for it, then the route's task on the connection through a Beast-backed WebSocket.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <string_view>

#include "main/http.hpp"

namespace tracker::http {

// Whether `key` is a Sec-WebSocket-Key as RFC 6455 (4.1, 4.2.1) has it: the base64 text of 16
// bytes, 22 characters of the alphabet and the padding "==".
bool is_websocket_key(std::string_view key);

// Answers `req` on `stream` with the upgrade (the headers of `res` added to it), or with
// Beast's own rejection when `req` is no valid upgrade, in which case the task does not run.
// After an upgrade it runs `res.websocket` until it returns, then closes the connection; the
// connection is kept by `res.websocket_timeouts`. The stream's executor must be a strand: the
// WebSocket serialises its operations on it.
boost::asio::awaitable<void> serve_websocket(
    boost::beast::tcp_stream stream,
    boost::beast::http::request<boost::beast::http::string_body> req, Response res);

}  // namespace tracker::http
