/*
 * Sends commands to the router task and unwraps what comes back. send and post both pair a command
 * with a fresh one-slot reply channel and an id from one counter; send returns the receiving end,
 * post lets it go. The execute operations chain send with recv or recv_query, and the first
 * failure on that path becomes their result.
 */
#include "client/router.hpp"

#include <algorithm>
#include <boost/asio/use_awaitable.hpp>

namespace client {

namespace asio = boost::asio;
using engine::sql::Value;

namespace {

// The reply of a route, or InternalError when it was dropped unanswered.
asio::awaitable<Reply> await_reply(ReplyReceiver& rx) {
    // Failure has two layers: an empty outer result means no reply came, while a failure the
    // router sent sits inside the Reply and is passed on as it is.
    auto reply = co_await rx.async_receive(asio::use_awaitable);
    if (!reply) co_return api::Error::internal(std::string(api::kRecvClosed));
    co_return std::move(*reply);
}

}  // namespace

bool Router::has_feature(ExtraFeatures f) const {
    return std::find(features_.begin(), features_.end(), f) != features_.end();
}

asio::awaitable<ClientResult<ReplyReceiver>> Router::send(Command command) const {
    // Ids start at 0, and one is used up even when the route never gets onto the channel. The
    // atomic add keeps them distinct when sends overlap.
    const int64_t id = last_id_.fetch_add(1);
    auto reply = make_channel<Reply>(1);
    // A copy of the sender lets a bounded send wait without racing the handle's drop.
    Sender<Route> route_sender = sender_;
    // Named, not a temporary of the awaited expression: gcc 12 destroys those twice.
    Route route{id, std::move(command), std::move(reply.sender)};
    const bool sent = co_await route_sender.async_send(std::move(route), asio::use_awaitable);
    if (!sent) co_return api::Error::internal(std::string(api::kSendClosed));
    co_return std::move(reply.receiver);
}

bool Router::post(Command command) const {
    auto reply = make_channel<Reply>(1);
    Sender<Route> route_sender = sender_;
    return route_sender.try_send_value(
        Route{last_id_.fetch_add(1), std::move(command), std::move(reply.sender)});
}

asio::awaitable<ClientResult<Value>> Router::recv(ReplyReceiver rx) {
    auto reply = co_await await_reply(rx);
    if (!reply) co_return std::move(reply).error();
    // get_if turns a reply of the other kind into an error result, where std::get would throw.
    auto* v = std::get_if<Value>(&reply->reply);
    if (!v) co_return api::Error::internal("expected a value reply, got a query response");
    co_return std::move(*v);
}

asio::awaitable<ClientResult<Response>> Router::recv_query(ReplyReceiver rx) {
    auto reply = co_await await_reply(rx);
    if (!reply) co_return std::move(reply).error();
    auto* r = std::get_if<Response>(&reply->reply);
    if (!r) co_return api::Error::internal("expected a query response, got a value reply");
    co_return std::move(*r);
}

asio::awaitable<ClientStatus> Router::execute_unit(Command command) const {
    auto rx = co_await send(std::move(command));
    if (!rx) co_return std::move(rx).error();
    auto value = co_await recv(std::move(rx).value());
    if (!value) co_return std::move(value).error();
    // An empty array passes like None; [1] or false fails and travels inside the error. v refers
    // into value, so it must not be used after the move below.
    const Value& v = *value;
    const auto* arr = v.array();
    if (v.is_none() || v.is_null() || (arr && arr->empty())) co_return ClientStatus();
    co_return api::Error::from_value(std::move(value).value(),
                                     "expected the database to return nothing");
}

asio::awaitable<ClientResult<Value>> Router::execute_value(Command command) const {
    auto rx = co_await send(std::move(command));
    if (!rx) co_return std::move(rx).error();
    co_return co_await recv(std::move(rx).value());
}

asio::awaitable<ClientResult<Response>> Router::execute_query(Command command) const {
    auto rx = co_await send(std::move(command));
    if (!rx) co_return std::move(rx).error();
    co_return co_await recv_query(std::move(rx).value());
}

}  // namespace client
