#pragma once
// The notification task: hands one live-query notification from the datastore to the stream of
// its live query. A stream whose receiver is gone loses its entry, and its live query is killed
// in the engine (the kill's outcome is dropped); a notification without an entry is dropped.

#include "client/router_state.hpp"
#include "engine/sql/ctx/notification.hpp"

namespace client {

// Blocks on the state's locks and, for the kill, on the datastore: call it on an engine thread.
void forward_notification(RouterState& state, engine::sql::Notification n);

}  // namespace client
