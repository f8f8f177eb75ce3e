#pragma once
// Router: the client's handle on the router task. Every request travels as one Route (request
// id, command, its own one-slot reply channel) and comes back as one reply; the request
// operations are coroutines that suspend, never block, while the engine works.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>

#include "client/channel.hpp"
#include "client/command.hpp"
#include "client/config.hpp"
#include "client/error.hpp"
#include "client/response.hpp"

namespace client {

using Reply = ClientResult<CommandReply>;
using ReplySender = Sender<Reply>;
using ReplyReceiver = Receiver<Reply>;

struct Route {
    int64_t request_id = 0;
    Command command;
    ReplySender reply;
};

enum class ExtraFeatures : uint8_t { Backup, LiveQueries };

class Router {
  public:
    Router(Sender<Route> sender, Config config, std::vector<ExtraFeatures> features)
        : sender_(std::move(sender)), config_(std::move(config)), features_(std::move(features)) {}
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    const Config& config() const { return config_; }
    bool has_feature(ExtraFeatures f) const;

    // Puts one route on the channel (waiting for room when bounded and full); the reply
    // receiver, or InternalError "sending into a closed channel".
    boost::asio::awaitable<ClientResult<ReplyReceiver>> send(Command command) const;
    // The value of an Other reply, or the failure the router sent; InternalError "receiving
    // from an empty and closed channel" when the route was dropped unanswered.
    static boost::asio::awaitable<ClientResult<engine::sql::Value>> recv(ReplyReceiver rx);
    // The same for a Query reply.
    static boost::asio::awaitable<ClientResult<Response>> recv_query(ReplyReceiver rx);

    // send + recv, and the reply must be None, Null or an empty array (else FromValue).
    boost::asio::awaitable<ClientStatus> execute_unit(Command command) const;
    boost::asio::awaitable<ClientResult<engine::sql::Value>> execute_value(Command command) const;
    boost::asio::awaitable<ClientResult<Response>> execute_query(Command command) const;
    // Sends without waiting for room or for the reply, which goes nowhere; for the kill of a
    // dropped stream, which has no coroutine to wait in. False when the channel is closed or
    // full.
    bool post(Command command) const;

  private:
    friend bool debug_fmt(engine::dump::Sink& s, const Router& r);

    Sender<Route> sender_;
    mutable std::atomic<int64_t> last_id_{0};
    Config config_;
    std::vector<ExtraFeatures> features_;
};

}  // namespace client
