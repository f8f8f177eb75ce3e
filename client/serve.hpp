#pragma once
// The router task once its engine has started: it serves the route channel and the datastore's
// notifications until the last sender of routes is gone, with the background tasks running, and
// then shuts down: the tasks are cancelled and awaited in start order, the node's registration
// is removed and the storage flushed. Route and notification tasks still running are not
// awaited; they hold the state, and the datastore goes with the last of them.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "client/router.hpp"
#include "client/router_state.hpp"
#include "client/tasks.hpp"

namespace client::local {

boost::asio::awaitable<void> serve(std::shared_ptr<RouterState> state, Receiver<Route> routes,
                                   tasks::Intervals intervals,
                                   tasks::TimerFactory make_timer = tasks::steady_timer);

}  // namespace client::local
