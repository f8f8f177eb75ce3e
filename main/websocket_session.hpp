#pragma once
// The server's side of a WebSocket route: the upgrade handshake on the HTTP connection that
// asked for it, then the route's task on the connection through a Beast-backed WebSocket.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "main/http.hpp"

namespace tracker::http {

// Answers `req` on `stream` with the upgrade (the headers of `res` added to it), or with
// Beast's own rejection when `req` is no valid upgrade, in which case the task does not run.
// After an upgrade it runs `res.websocket` until it returns, then closes the connection; the
// connection is kept by `res.websocket_timeouts`. The stream's executor must be a strand: the
// WebSocket serialises its operations on it.
boost::asio::awaitable<void> serve_websocket(
    boost::beast::tcp_stream stream,
    boost::beast::http::request<boost::beast::http::string_body> req, Response res);

}  // namespace tracker::http
