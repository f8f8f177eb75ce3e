#pragma once
// Retrying a query that lost a race. The engine's transactions are optimistic: of two that
// change the same rows (the same execution's heartbeats, or the first writes into a table,
// which define it), the one that commits second is refused and can simply run again.

#include <boost/asio/awaitable.hpp>

#include <functional>

#include "client/client.hpp"

namespace tracker::runner {

// Tries a query takes at most before its conflict is reported.
inline constexpr int kConflictAttempts = 8;

// Whether an outcome is the engine's refusal to commit for a read or write conflict, so that
// running the same query again can succeed: the whole query failed that way, or every
// statement failed and one of them that way (a statement that took effect must not run twice).
bool is_write_conflict(const client::ClientResult<client::Response>& outcome);

// Runs `attempt` until its outcome is no write conflict, at most kConflictAttempts times, with
// a short random pause on a timer between tries (the racers then come apart; no thread
// waits); the last outcome otherwise.
using QueryAttempt =
    std::function<boost::asio::awaitable<client::ClientResult<client::Response>>()>;
boost::asio::awaitable<client::ClientResult<client::Response>> retry_write_conflicts(
    QueryAttempt attempt);

}  // namespace tracker::runner
