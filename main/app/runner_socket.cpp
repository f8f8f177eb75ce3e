#include "main/app/runner_socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "client/client.hpp"
#include "main/app/app_state.hpp"
#include "main/records.hpp"
#include "main/ws_message.hpp"

namespace tracker {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using namespace asio::experimental::awaitable_operators;
// Rung from any thread by the newcomer that takes a waiting connection's place.
using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Sends one message. A failure is not acted on: a runner that is gone ends the loop at the next
// read.
asio::awaitable<void> send(WebSocket& ws, const WsMessage& message) {
    auto op = ws.send_text(std::make_shared<const std::string>(message.serialize()));
    (void)co_await std::move(op);
}

asio::awaitable<void> push_snapshot(const RunnerLoopCalls& calls,
                                    const std::shared_ptr<AppState>& state) {
    auto op = calls.broadcast_snapshot(state);
    co_await std::move(op);
}

// The token of the first "auth" message before `deadline`; none when the stream ends or the
// deadline passes first. Everything else is dropped unanswered.
asio::awaitable<std::optional<std::string>> await_token(WebSocket& ws, Clock::time_point deadline) {
    while (true) {
        auto op = ws.read(deadline);
        WsFrame frame = co_await std::move(op);
        if (frame.kind == WsFrame::Kind::Closed || frame.kind == WsFrame::Kind::TimedOut)
            co_return std::nullopt;
        if (frame.kind != WsFrame::Kind::Text) continue;
        auto message = WsMessage::deserialize(frame.data);
        if (!message) continue;
        if (auto* auth = std::get_if<WsMessage::Auth>(&message->body))
            co_return std::move(auth->token);
    }
}

// The string member `key` of an object payload; none for anything else.
std::optional<std::string> string_member(const Json& payload, const char* key) {
    if (!payload.is_object()) return std::nullopt;
    auto it = payload.find(key);
    if (it == payload.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The executions of statement 0; none when the statement failed or its rows do not convert.
std::vector<Execution> first_statement_executions(client::Response& response) {
    auto it = response.results.find(0);
    if (it == response.results.end() || !it->second.second) return {};
    auto rows = read_executions(std::move(it->second.second).value());
    if (!rows) return {};
    return std::move(rows).value();
}

// Ends the execution the connection left running, as canceled. Failures change nothing.
asio::awaitable<void> cancel_left_running(const RunnerLoopCalls& calls,
                                          const std::shared_ptr<AppState>& state,
                                          const std::string& exec_uid) {
    auto query = state->prepared.query("SELECT * FROM execution WHERE uid = $uid")
                     .bind("uid", engine::sql::Value(exec_uid));
    auto run = std::move(query).run();
    auto response = co_await std::move(run);
    if (!response) co_return;
    std::vector<Execution> found = first_statement_executions(*response);
    if (found.empty() || found.front().status != "running") co_return;
    Json payload = Json::object();
    payload["uid"] = exec_uid;
    auto finish = calls.finish_execution(state, std::move(payload), "canceled");
    (void)co_await std::move(finish);
}

}  // namespace

http::Response ws_client_upgrade(std::shared_ptr<AppState> state, const http::Request& req,
                                 WebSocketTimeouts timeouts, RunnerLoopCalls calls) {
    // A registered runner is never let go for its silence: one that runs a long test reads
    // nothing meanwhile, so it answers no ping either. The authentication window bounds the
    // wait before it; the kernel's keepalive probes find a runner whose host is gone.
    timeouts.idle.reset();
    std::optional<SocketSlots::Slot> slot = state->awaiting_auth.take_making_room(req.peer);
    if (!slot) return refuse_for_capacity("runners waiting to authenticate");
    return http::Response::upgrade(
        [state = std::move(state), slot = std::move(*slot),
         calls = std::move(calls)](std::shared_ptr<WebSocket> ws) {
            return client_socket_loop(std::move(ws), state, calls, slot);
        },
        timeouts);
}

asio::awaitable<void> client_socket_loop(std::shared_ptr<WebSocket> ws,
                                         std::shared_ptr<AppState> state, RunnerLoopCalls calls,
                                         SocketSlots::Slot awaiting_auth) {
    const uint64_t client_id = state->take_client_id();
    const Clock::time_point deadline = Clock::now() + calls.auth_window;

    {
        auto op = ws->limit_messages(kAuthMessageLimit);
        co_await std::move(op);
    }
    std::optional<std::string> token;
    {
        // A newcomer given this connection's place ends the wait, as the window's end does.
        const asio::any_io_executor ex = co_await asio::this_coro::executor;
        auto evicted = std::make_shared<Signal>(ex, 1);
        awaiting_auth.on_evict([evicted] { evicted->try_send(boost::system::error_code{}); });
        auto waiting = await_token(*ws, deadline) ||
                       evicted->async_receive(asio::as_tuple(asio::use_awaitable));
        auto ended = co_await std::move(waiting);
        if (ended.index() == 0) token = std::move(std::get<0>(ended));
    }
    // However the wait ended, the waiting place goes back now, so no peer holds one past its
    // window. A refused connection stays among those that have not shown the token to the end
    // of its close, where a newcomer may take its place and reset it.
    awaiting_auth.release();
    if (!token || !state->token_matches(*token)) {
        const WsMessage refused{WsMessage::AuthResponse{false, std::nullopt}};
        auto op = send(*ws, refused);
        co_await std::move(op);
        auto closing = ws->close_at_once();
        co_await std::move(closing);
        co_return;  // never registered, so there is nothing to undo or to show
    }
    ws->shown_token();
    {
        auto op = ws->limit_messages(kWsMessageLimit);
        co_await std::move(op);
    }
    {
        const WsMessage accepted{WsMessage::AuthResponse{true, state->refresh}};
        auto op = send(*ws, accepted);
        co_await std::move(op);
    }
    state->register_runner(client_id);
    {
        auto op = push_snapshot(calls, state);
        co_await std::move(op);
    }

    // The execution this connection started and has not ended.
    std::optional<std::string> current_exec_uid;
    while (true) {
        auto read = ws->read();
        WsFrame frame = co_await std::move(read);
        if (frame.kind == WsFrame::Kind::Closed) break;
        if (frame.kind != WsFrame::Kind::Text) continue;
        auto message = WsMessage::deserialize(frame.data);
        if (!message) continue;
        auto* request = std::get_if<WsMessage::Request>(&message->body);
        if (!request) continue;

        // Noted before the action runs, and kept when it fails; a request refused for a text
        // past its bound is noted nowhere, so its texts are not kept here either.
        if (request->action == "execution.start" &&
            !oversized_member(request->action, request->payload)) {
            if (auto uid = string_member(request->payload, "uid"))
                current_exec_uid = std::move(uid);
            state->note_execution_start(
                client_id, string_member(request->payload, "host").value_or("unknown"),
                string_member(request->payload, "name").value_or("unnamed"));
        }
        auto handling = calls.handle_request(state, request->action, std::move(request->payload));
        ActionOutcome outcome = co_await std::move(handling);
        if (request->action == "execution.end" && outcome.succeeded()) {
            current_exec_uid.reset();
            state->note_execution_end(client_id);
        }

        WsMessage::Response reply{std::move(request->action), std::move(request->request_id),
                                  outcome.succeeded(), Json()};
        if (outcome.succeeded()) {
            reply.payload = std::move(*outcome.value);
        } else {
            reply.payload = Json::object();
            reply.payload["error"] = std::move(outcome.error);
        }
        const WsMessage response{std::move(reply)};
        auto sending = send(*ws, response);
        co_await std::move(sending);
        auto pushing = push_snapshot(calls, state);
        co_await std::move(pushing);
    }

    state->unregister_runner(client_id);
    if (current_exec_uid) {
        auto canceling = cancel_left_running(calls, state, *current_exec_uid);
        co_await std::move(canceling);
    }
    auto pushing = push_snapshot(calls, state);
    co_await std::move(pushing);
}

}  // namespace tracker
