#pragma once
// The dashboard's view of the tracker: the snapshot of every execution with its suites and
// tests and of the connected runners, pushed to every dashboard socket after each change, and
// the two HTTP reads of it.

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "main/http.hpp"
#include "main/json.hpp"
#include "main/websocket.hpp"

namespace tracker {

class AppState;

// The snapshot of this moment: the kept rows, brought up to date with every write marked
// before the call (see SnapshotStore).
boost::asio::awaitable<Json> build_snapshot(std::shared_ptr<AppState> state);
// Tells the dashboards of a change: marks the snapshot as changed and starts the pusher when none
// is running, which builds the snapshot, wraps it in the "status.update" push and sends its text,
// made once, to every dashboard, one push after another. Never waits for a build or a dashboard
// and does no I/O. Marks nothing while no dashboard is subscribed. The pusher sends nothing when
// the client could not read what changed.
boost::asio::awaitable<void> broadcast_snapshot(std::shared_ptr<AppState> state);

// GET "/status", served from the kept snapshot when nothing changed since it was built.
boost::asio::awaitable<http::Response> get_status(std::shared_ptr<AppState> state);
// GET "/api/stats": the executions for a caller presenting the token as a bearer credential.
boost::asio::awaitable<http::Response> get_api_stats(std::shared_ptr<AppState> state,
                                                     const http::Request& req);
// GET "/ws/dashboard": the upgrade, then `dashboard_socket_loop` on the connection, kept by
// `timeouts` (the tracker's own unless a test shortens them).
http::Response ws_dashboard_upgrade(std::shared_ptr<AppState> state,
                                    WebSocketTimeouts timeouts = {});
// One dashboard connection: the current snapshot first, then every broadcast text unchanged,
// until the dashboard closes, a send fails or it falls too far behind the broadcast. Frames
// the dashboard sends are read only to notice its close. Closes the socket when it ends. Runs
// on a strand, as every connection of the server does: it races its forwarding against its
// reading with the awaitable operators, whose cancellation of the loser must not run beside it.
boost::asio::awaitable<void> dashboard_socket_loop(std::shared_ptr<WebSocket> ws,
                                                   std::shared_ptr<AppState> state);

}  // namespace tracker
