// The local engine's router task: start-up, the loop over routes, and the shutdown.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client/client.hpp"
#include "client/engine_call.hpp"
#include "client/router_state.hpp"
#include "engine/ds/node_registry.hpp"
#include "engine/ds/startup.hpp"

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
    QVR_CHECK(engine::ds::check_version(ds.transaction_begin()));
    engine::ds::NodeRegistry nodes(ds.transaction_begin());
    QVR_CHECK(engine::ds::bootstrap(nodes, ds.id(), {}));
    if (endpoint.config.auth == ConfigAuth::Root) {
        QVR_CHECK(engine::ds::initialise_credentials(
            ds.transaction_begin(), endpoint.config.username, endpoint.config.password));
    }
    return ds;
}

void configure(Datastore& ds, const Config& config) {
    // No notification channel yet, whatever `live_query_notifications` says: nothing drains it
    // until the router forwards notifications to live streams, and a full channel would stall
    // every engine thread that commits a live change.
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

    while (auto route = co_await routes.async_receive(asio::use_awaitable)) {
        start_route(state, std::move(*route));
    }

    // Route tasks still running keep their own references; the datastore goes with the last.
    auto ds = state->datastore;
    state.reset();
    co_await on_engine([&] {
        engine::ds::NodeRegistry nodes(ds->transaction_begin());
        return engine::ds::shutdown(nodes, ds->id(), ds->store()).has_value();
    });
    // Released on an engine thread: closing the store flushes and waits for its threads.
    auto release = [ds = std::move(ds)]() mutable {
        ds.reset();
        return true;
    };
    co_await on_engine(std::move(release));
}

}  // namespace

namespace local {

asio::awaitable<ClientResult<Client>> connect(Endpoint endpoint, size_t capacity) {
    auto routes = make_channel<Route>(capacity);
    auto startup = make_channel<ClientStatus>(1);
    Config config = endpoint.config;
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(
        ex, run_router(std::move(endpoint), std::move(startup.sender), std::move(routes.receiver)),
        asio::detached);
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
