// The local engine's router task: start-up, the loop over routes, and the shutdown.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <random>

#include "client/client.hpp"
#include "client/engine_call.hpp"
#include "client/notification_task.hpp"
#include "client/router_state.hpp"
#include "client/serve.hpp"
#include "client/signal.hpp"
#include "client/tasks.hpp"
#include "engine/ds/node_registry.hpp"
#include "engine/ds/startup.hpp"
#include "engine/exe/task_failure.hpp"

namespace client {

namespace asio = boost::asio;
using engine::ds::Datastore;

size_t UuidHash::operator()(const engine::sql::Uuid& u) const noexcept {
    size_t h = 1469598103934665603ull;
    for (const auto b : u.bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

namespace {

// Opens the datastore and runs its start-up steps; blocking, so it runs on an engine thread.
engine::Result<Datastore> start_engine(const Endpoint& endpoint) {
    const bool tikv = Endpoint::engine(endpoint.scheme()).kind == EngineKind::TiKv;
    Datastore ds = QVR_TRY(Datastore::open(tikv ? endpoint.url : endpoint.path));
    QVR_CHECK(engine::ds::retry_refused_commits(
        [&] { return engine::ds::check_version(ds.transaction_begin()); }));
    engine::ds::NodeRegistry nodes(ds.transaction_begin());
    QVR_CHECK(engine::ds::bootstrap(nodes, ds.id(), [&] { return ds.restart_deferred_indexes(); }));
    if (endpoint.config.auth == ConfigAuth::Root) {
        QVR_CHECK(engine::ds::retry_refused_commits([&] {
            return engine::ds::initialise_credentials(
                ds.transaction_begin(), endpoint.config.username, endpoint.config.password);
        }));
    }
    return ds;
}

void configure(Datastore& ds, const Config& config) {
    // The router drains the channel into the live streams, so a full channel only slows the
    // forwarding of committed notifications.
    if (config.capabilities.allows_live_query_notifications()) ds.with_notifications();
    ds.with_auth_enabled(config.auth == ConfigAuth::Root)
        .with_strict_mode(config.strict)
        .with_query_timeout(config.query_timeout)
        .with_capabilities(config.capabilities)
        .with_temporary_directory(config.temporary_directory);
}

// The route task: runs the command on an engine thread and replies there; a caller that
// stopped waiting makes the reply go nowhere.
void start_route(std::shared_ptr<RouterState> state, Route route) {
    struct Task {
        std::shared_ptr<RouterState> state;
        Route route;
    };
    engine::exe::post(
        [](void* p) {
            std::unique_ptr<Task> t(static_cast<Task*>(p));
            auto reply = local::router(std::move(t->route.command), *t->state);
            (void)t->route.reply.try_send_value(std::move(reply));
        },
        new Task{std::move(state), std::move(route)});
}

asio::awaitable<void> run_router(Endpoint endpoint, Sender<ClientStatus> startup,
                                 Receiver<Route> routes) {
    auto opened = co_await on_engine([&] { return start_engine(endpoint); });
    if (!opened) {
        (void)startup.try_send_value(ClientStatus(std::move(opened).error()));
        co_return;
    }
    (void)startup.try_send_value(ClientStatus());
    configure(*opened, endpoint.config);

    auto state = std::make_shared<RouterState>();
    state->datastore = std::make_shared<const Datastore>(std::move(opened).value());
    // Live queries are allowed on the connection's session.
    state->session.rt = true;

    const tasks::Intervals intervals = tasks::Intervals::from(endpoint.config);
    auto serving = local::serve(std::move(state), std::move(routes), intervals);
    co_await std::move(serving);
}

}  // namespace

namespace local {

asio::awaitable<void> serve(std::shared_ptr<RouterState> state, Receiver<Route> routes,
                            tasks::Intervals intervals, tasks::TimerFactory make_timer) {
    const tasks::CancelToken token;
    auto ex = co_await asio::this_coro::executor;
    auto ops = tasks::datastore_operations(state->datastore, intervals);
    tasks::BackgroundTasks background =
        tasks::start(ex, intervals, token, std::move(ops), make_timer);

    // Both sources raise one signal; each pass polls them in a random order and waits only
    // when neither had anything.
    const engine::sql::NotificationSender notifications = state->datastore->notifications();
    auto wake = std::make_shared<Signal>();
    routes.set_waker([wake] { wake->raise(); });
    if (notifications) notifications->set_waker([wake] { wake->raise(); });
    // One pump for the connection keeps the notifications in the order the engine sent them.
    auto pump = std::make_shared<NotificationPump>(state);
    std::minstd_rand random(std::random_device{}());
    for (;;) {
        const bool notification_first = notifications && (random() & 1) != 0;
        bool taken = false;
        if (notification_first) {
            if (auto n = notifications->try_recv()) {
                pump->push(std::move(*n));
                continue;
            }
        }
        auto polled = routes.try_receive();
        if (polled.item) {
            start_route(state, std::move(*polled.item));
            continue;
        }
        if (polled.closed) break;
        if (notifications && !notification_first) {
            if (auto n = notifications->try_recv()) {
                pump->push(std::move(*n));
                taken = true;
            }
        }
        if (!taken) co_await wake->async_wait(asio::use_awaitable);
    }
    if (notifications) notifications->set_waker(nullptr);
    routes.set_waker(nullptr);

    token.cancel();
    co_await background.join();

    // Route tasks still running, and drains of notifications, hold the state: the store is
    // shut down and let go here once the last of them has let it go, never on their threads
    // while the client's owner (or its process's exit) goes on.
    auto ds = state->datastore;
    const std::shared_ptr<StateGone> gone = state->gone.gone;
    pump.reset();
    state.reset();
    auto waiting = on_engine([gone] {
        gone->wait();
        return true;
    });
    co_await std::move(waiting);
    // The calls are named before their awaits, so that no lambda, whose type has no linkage, is
    // held in the frame.
    auto shutting_down = on_engine([&] {
        engine::ds::NodeRegistry nodes(ds->transaction_begin());
        return engine::ds::shutdown(nodes, ds->id(), ds->store()).has_value();
    });
    co_await std::move(shutting_down);
    // Released on an engine thread: closing the store flushes and waits for its threads.
    auto releasing = on_engine([ds = std::move(ds)]() mutable {
        ds.reset();
        return true;
    });
    co_await std::move(releasing);
}

asio::awaitable<ClientResult<Client>> connect(Endpoint endpoint, size_t capacity) {
    auto routes = make_channel<Route>(capacity);
    auto startup = make_channel<ClientStatus>(1);
    Config config = endpoint.config;
    auto ex = co_await asio::this_coro::executor;
    // A router that fails lets its channels go: its callers find them closed.
    asio::co_spawn(
        ex, run_router(std::move(endpoint), std::move(startup.sender), std::move(routes.receiver)),
        engine::exe::TaskFailure{"The database client's router", "its requests fail"});
    auto started = co_await startup.receiver.async_receive(asio::use_awaitable);
    if (!started) co_return api::Error::internal(std::string(api::kRecvClosed));
    if (!*started) co_return std::move(*started).error();
    auto shared = std::make_shared<ClientShared>();
    shared->router = std::make_unique<const Router>(
        std::move(routes.sender), std::move(config),
        std::vector<ExtraFeatures>{ExtraFeatures::Backup, ExtraFeatures::LiveQueries});
    co_return Client(std::move(shared));
}

}  // namespace local

}  // namespace client
