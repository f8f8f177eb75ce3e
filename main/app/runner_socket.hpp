#pragma once
// GET "/ws": the runner connection. Numbers it, waits for the token, then serves its requests
// one after another, pushing a snapshot after each; cancels what it left running when it goes.

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "main/http.hpp"
#include "main/websocket.hpp"

namespace tracker {

class AppState;

http::Response ws_client_upgrade(std::shared_ptr<AppState> state);
boost::asio::awaitable<void> client_socket_loop(std::shared_ptr<WebSocket> ws,
                                                std::shared_ptr<AppState> state);

}  // namespace tracker
