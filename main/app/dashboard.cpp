#include "main/app/dashboard.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/exe/task_failure.hpp"
#include "main/app/app_state.hpp"
#include "main/app/bearer.hpp"
#include "main/app/broadcast.hpp"
#include "main/records.hpp"

namespace tracker {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kJson = "application/json";
// The longest the pusher waits for the dashboards to take one push before it builds the next.
constexpr std::chrono::milliseconds kPushPacing{100};

// Forwards broadcast texts until a send fails, the receiver lags, the broadcast ends or the wait
// is cancelled; then closes the socket so that the watcher's read ends too. Where the socket
// reports pongs, a ping follows each text and its pong acknowledges the text: the pusher then
// waits for the dashboard to have read a push, not for the kernel to have buffered it (which
// on a fast link is megabytes of pushes ahead of a slow reader).
asio::awaitable<void> forward_broadcast(WebSocket& ws, Broadcast::Receiver& rx, bool pongs,
                                        bool& closed) {
    using Kind = Broadcast::Receiver::Received::Kind;
    for (;;) {
        auto got = co_await rx.receive();
        if (got.kind != Kind::Text) break;
        auto send = ws.send_text(std::move(got.text));
        if (!co_await std::move(send)) break;
        if (!pongs) continue;
        auto ping = ws.send_ping(got.mark);
        if (!co_await std::move(ping)) break;
    }
    co_await ws.close();
    closed = true;
}

// Ends the dashboard's connection at once, when called from any thread.
std::function<void()> dropper(std::shared_ptr<WebSocket> ws, asio::any_io_executor ex,
                              std::string_view task) {
    return [ws = std::move(ws), ex = std::move(ex), task] {
        asio::co_spawn(ex, ws->close_at_once(), engine::exe::TaskFailure{task, "it is dropped"});
    };
}

// Reads the dashboard's frames, which carry nothing for us, until its connection ends.
asio::awaitable<void> watch_for_close(WebSocket& ws) {
    for (;;) {
        auto read = ws.read();
        WsFrame frame = co_await std::move(read);
        if (frame.kind == WsFrame::Kind::Closed) co_return;
    }
}

// A strand of its own on the threads of `ex`, so that building and sending pushes never holds up
// the connection whose change started the pusher. A connection runs on a strand: the pusher's
// is made beside it rather than inside it.
asio::any_io_executor pusher_executor(const asio::any_io_executor& ex) {
    if (const auto* s = ex.target<asio::strand<asio::io_context::executor_type>>())
        return asio::make_strand(s->get_inner_executor());
    if (const auto* s = ex.target<asio::strand<asio::any_io_executor>>())
        return asio::make_strand(s->get_inner_executor());
    return asio::make_strand(ex);
}

// The pusher: while the snapshot is marked changed, clears the mark, builds the snapshot once
// and hands its text to every dashboard, then waits for them to have read it, as their pongs
// tell (a while at most, so one that cannot keep up holds back none of the others and is left
// to the lag rule; one whose socket tells nothing counts once it takes the text). Pushes
// come no faster than the dashboards take them, each shows every change marked before its
// build, and one marked later is shown by the next.
asio::awaitable<void> push_changes(std::shared_ptr<AppState> state) {
    while (state->tx->take_change()) {
        if (!state->tx->has_receivers()) continue;
        {
            co_await state->snapshot_gate.enter();
            SnapshotGate::Held held(state->snapshot_gate);
            auto refresh = state->snapshots->refresh(*state);
            SnapshotStore::Refreshed got = co_await std::move(refresh);
            // A database the client cannot reach would leave every dashboard on stale rows
            // shown as new; they keep the view they have until a later change is read.
            if (!got.complete) continue;
            // Serialised once; every dashboard shares these bytes.
            state->tx->send(got.built->push);
        }
        auto settle = state->tx->settle(kPushPacing);
        co_await std::move(settle);
    }
}

}  // namespace

asio::awaitable<Json> build_snapshot(std::shared_ptr<AppState> state) {
    co_await state->snapshot_gate.enter();
    SnapshotGate::Held held(state->snapshot_gate);
    auto refresh = state->snapshots->refresh(*state);
    (void)co_await std::move(refresh);
    co_return state->snapshots->to_json(state->list_runners());
}

asio::awaitable<void> broadcast_snapshot(std::shared_ptr<AppState> state) {
    // Nobody would receive it: no snapshot is built. The rows marked meanwhile are read when a
    // dashboard that subscribes later builds its first one.
    if (!state->tx->has_receivers()) co_return;
    if (!state->tx->mark_changed()) co_return;  // the running pusher shows it
    const std::shared_ptr<Broadcast> tx = state->tx;
    auto ex = pusher_executor(co_await asio::this_coro::executor);
    asio::co_spawn(ex, push_changes(std::move(state)), [tx](std::exception_ptr failed) {
        if (!failed) return;
        std::fprintf(stderr, "the snapshot pusher failed; the next change starts another\n");
        tx->pusher_ended();
    });
}

namespace {

// A store whose tables cannot be read answers why, never a snapshot short of their rows.
http::Response read_failed(const std::string& failure) {
    Json error = Json::object();
    error["error"] = failure;
    return http::Response::text(500, std::string(kJson), to_json_text(error));
}

}  // namespace

asio::awaitable<http::Response> get_status(std::shared_ptr<AppState> state) {
    auto latest = state->snapshots->latest(*state);
    SnapshotStore::Refreshed got = co_await std::move(latest);
    if (got.failure) co_return read_failed(*got.failure);
    // The answer holds the push text it lies in, by which the send budget knows the version.
    const std::string_view body = got.built->snapshot();
    const size_t held = got.built->push->size();
    co_return http::Response::shared_body(200, std::string(kJson), got.built->push, body, held);
}

asio::awaitable<http::Response> get_api_stats(std::shared_ptr<AppState> state,
                                              const http::Request& req) {
    if (!bearer_authorized(*state, req)) co_return http::Response::empty(401);
    auto latest = state->snapshots->latest(*state);
    SnapshotStore::Refreshed got = co_await std::move(latest);
    if (got.failure) co_return read_failed(*got.failure);
    const std::string_view body = got.built->executions();
    const size_t held = got.built->push->size();
    co_return http::Response::shared_body(200, std::string(kJson), got.built->push, body, held);
}

http::Response ws_dashboard_upgrade(std::shared_ptr<AppState> state, WebSocketTimeouts timeouts) {
    return http::Response::upgrade(
        [state = std::move(state)](std::shared_ptr<WebSocket> ws) {
            return dashboard_socket_loop(std::move(ws), state);
        },
        timeouts);
}

asio::awaitable<void> dashboard_socket_loop(std::shared_ptr<WebSocket> ws,
                                            std::shared_ptr<AppState> state) {
    using namespace asio::experimental::awaitable_operators;
    // A dashboard has nothing to say and presents no token: what it sends is read only to be
    // dropped, so nothing long is taken in. A longer message ends its connection unread.
    constexpr size_t kDashboardMessageLimit = size_t{16} << 10;
    {
        auto limit = ws->limit_messages(kDashboardMessageLimit);
        co_await std::move(limit);
    }
    // Each push replaces the one before: one left unsent when the dashboard is let go, for its
    // lag or for a time limit, is dropped at once rather than kept queued for a page that
    // does not read.
    {
        auto reset = ws->reset_when_ended();
        co_await std::move(reset);
    }
    // Subscribed before the first snapshot is read, so a change made while it is built is
    // pushed after it instead of being missed until the next change.
    Broadcast::Receiver rx = state->tx->subscribe();
    // One too far behind is let go at once, also while a push it does not take holds its send:
    // else that push, an old snapshot, would be kept for it until the send's time runs out, and
    // so one for each such dashboard.
    const asio::any_io_executor ex = co_await asio::this_coro::executor;
    rx.on_lag(dropper(ws, ex, "Closing a lagging dashboard"));
    // A dashboard takes no token: the pushes it has yet to take count in the send budget, which
    // lets it go when they hold too much.
    const auto counted =
        http::SendBudget::client(dropper(ws, ex, "Closing a dashboard past the send budget"));
    rx.count_in(state->sends, counted);
    bool pongs = false;
    {
        auto watch = ws->watch_pongs(rx.acknowledgement());
        pongs = co_await std::move(watch);
    }
    // The push text the broadcast shares, when it is current; so every dashboard gets the same
    // bytes from the start, and none is written for one dashboard alone. It is held only while
    // it is written: a dashboard that stays connected must not keep the version it opened on
    // alive once newer ones replace it.
    bool sent = false;
    {
        auto latest = state->snapshots->latest(*state);
        std::shared_ptr<const std::string> text = (co_await std::move(latest)).built->push;
        http::SendBudget::Hold first_held = state->sends->hold(counted, text.get(), text->size());
        auto first = ws->send_text(std::move(text));
        sent = co_await std::move(first);
    }
    bool closed = false;
    if (sent) {
        // Whichever ends first ends the other: the forwarder closes the socket, which ends the
        // watcher's read; the watcher's end cancels the forwarder's wait, and it closes then.
        auto either = forward_broadcast(*ws, rx, pongs, closed) || watch_for_close(*ws);
        co_await std::move(either);
    }
    if (!closed) co_await ws->close();
}

}  // namespace tracker
