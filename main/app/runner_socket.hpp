#pragma once
// GET "/ws": the runner connection. Numbers it, waits for the token, then serves its requests
// one after another, pushing a snapshot after each; cancels what it left running when it goes.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "main/app/dashboard.hpp"
#include "main/app/runner_actions.hpp"
#include "main/http.hpp"
#include "main/json.hpp"
#include "main/socket_slots.hpp"
#include "main/websocket.hpp"

namespace tracker {

class AppState;

// How long a new connection has to present the token, on the monotonic clock.
inline constexpr std::chrono::seconds kAuthWindow{10};
// The largest message a connection may send before it has authenticated: room for an "auth"
// message, so that a peer without the token costs next to nothing whatever it sends. A longer
// one ends the connection unread. Once authenticated, the transport's own limit holds.
inline constexpr size_t kAuthMessageLimit = size_t{16} << 10;

// What the loop calls beyond the socket and the state. The defaults are the tracker's own;
// tests put recorders in their place and may shorten the window.
struct RunnerLoopCalls {
    std::function<boost::asio::awaitable<ActionOutcome>(std::shared_ptr<AppState>, std::string,
                                                        Json)>
        handle_request = tracker::handle_request;
    std::function<boost::asio::awaitable<ActionOutcome>(std::shared_ptr<AppState>, Json,
                                                        std::string)>
        finish_execution = tracker::finish_execution;
    std::function<boost::asio::awaitable<void>(std::shared_ptr<AppState>)> broadcast_snapshot =
        tracker::broadcast_snapshot;
    std::chrono::steady_clock::duration auth_window = kAuthWindow;
};

// Answers the upgrade and runs `client_socket_loop` on the connection, kept by `timeouts` but for
// their idle limit: no idle limit holds on a runner's connection. Where
// as many connections as the state allows are waiting to authenticate, the newcomer takes the
// place of the one that has waited longest among those of the address holding the most places,
// whose wait ends there, as if its window had passed (see SocketSlots::take_making_room); 503
// only where no connection may wait at all.
http::Response ws_client_upgrade(std::shared_ptr<AppState> state, const http::Request& req,
                                 WebSocketTimeouts timeouts = {}, RunnerLoopCalls calls = {});

// Serves one runner connection to its end; everything it reports goes to the runner.
// `awaiting_auth` is the connection's place among those yet to authenticate, given back once
// the wait for the token ends; the token accepted, `ws` is told (WebSocket::shown_token). A
// connection refused or evicted then is closed at once, without waiting for the peer's close: a
// peer without the token is worth no more of its time.
boost::asio::awaitable<void> client_socket_loop(std::shared_ptr<WebSocket> ws,
                                                std::shared_ptr<AppState> state,
                                                RunnerLoopCalls calls = {},
                                                SocketSlots::Slot awaiting_auth = {});

}  // namespace tracker
