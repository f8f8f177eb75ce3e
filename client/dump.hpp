#pragma once
// Diagnostic dumps of the client's records: the handle, its router and configuration, query
// responses with their statistics, and live-query streams (the forms are engine/err/dump.hpp).
// Members that are machinery rather than data (channel ends) show a fixed text of their own;
// the configuration's password never shows.

#include "client/client.hpp"
#include "client/config.hpp"
#include "client/error.hpp"
#include "client/response.hpp"
#include "client/router.hpp"
#include "engine/err/dump.hpp"

namespace client {

// What the opaque members show in place of their contents.
inline constexpr std::string_view kSenderDump = "Sender { .. }";
inline constexpr std::string_view kReceiverDump = "Receiver { .. }";
// The handle's router cell before the router is set.
inline constexpr std::string_view kUnsetDump = "Unset";
// The markers of the handle's engine kind and of what a stream yields.
inline constexpr std::string_view kEngineDump = "Local";
inline constexpr std::string_view kResponseTypeDump = "Notification";
// The WebSocket settings, which a local engine has none of.
inline constexpr std::string_view kWebsocketDump = "WebsocketConfig";

bool debug_fmt(engine::dump::Sink& s, const Config& c);
bool debug_fmt(engine::dump::Sink& s, ExtraFeatures f);
bool debug_fmt(engine::dump::Sink& s, const Router& r);
bool debug_fmt(engine::dump::Sink& s, const Client& c);
bool debug_fmt(engine::dump::Sink& s, const Stats& st);
bool debug_fmt(engine::dump::Sink& s, const Stream& st);
// A stream held by the response: the stream itself.
bool debug_fmt(engine::dump::Sink& s, const std::shared_ptr<Stream>& st);
bool debug_fmt(engine::dump::Sink& s, const Response& r);

// Ok(value) or Err(client error).
template <typename T>
bool debug_fmt(engine::dump::Sink& s, const ClientResult<T>& r) {
    if (r) return engine::dump::TupleDump(s, "Ok").field(r.value()).finish();
    return engine::dump::TupleDump(s, "Err").field(r.error()).finish();
}

}  // namespace client
