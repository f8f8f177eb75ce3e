#include "main/server.hpp"

#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "client/client.hpp"
#include "engine/kvs/rocksdb/error.hpp"
#include "main/app/app_state.hpp"
#include "main/app/bearer.hpp"
#include "main/app/broadcast.hpp"
#include "main/app/dashboard.hpp"
#include "main/app/query_endpoint.hpp"
#include "main/app/runner_actions.hpp"
#include "main/app/runner_socket.hpp"
#include "main/assets.hpp"
#include "main/http_server.hpp"
#include "main/memory_return.hpp"
#include "main/options.hpp"
#include "main/quote_bound.hpp"
#include "main/runtime.hpp"
#include "main/socket_slots.hpp"

namespace tracker {
namespace {

namespace asio = boost::asio;
using http::Request;
using http::Response;

// Snapshots waiting for a slow dashboard before it loses the oldest.
constexpr size_t kBroadcastCapacity = 128;

// Whichever step of the start met a disk's error, the report says what to do about it.
[[noreturn]] void stop_at_once(const std::string& report) {
    std::fprintf(stderr, "%s\n", engine::kvs::rocksdb::with_disk_remedy(report).c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

http::Handler static_asset(std::string_view body, const char* content_type) {
    return [body, content_type](Request&) -> asio::awaitable<Response> {
        co_return Response::static_body(content_type, body);
    };
}

// Every connection is a descriptor, and the soft limit the process inherits (often 1,024) is
// far below what the hard limit allows: the soft limit is raised to the hard one. Gives the
// limit in force.
uint64_t raise_descriptor_limit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
    if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < lim.rlim_max) {
        rlimit raised = lim;
        raised.rlim_cur = lim.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
    }
    // No kernel hands out that many; the shares below only need a number.
    constexpr uint64_t kPlenty = uint64_t{1} << 20;
    return lim.rlim_cur == RLIM_INFINITY ? kPlenty : std::min<uint64_t>(lim.rlim_cur, kPlenty);
}

// A number of bytes from the environment variable `name` when it is a positive number, else
// `fallback`: QVR_BODY_MEMORY_LIMIT, the request bodies held at once, and QVR_SEND_MEMORY_LIMIT,
// what answers and pushes not yet taken by clients without the token may hold.
size_t bytes_from_env(const char* name, size_t fallback) {
    if (auto v = env_var(name))
        if (auto n = parse_refresh(*v); n && *n > 0) return static_cast<size_t>(*n);
    return fallback;
}

// Engine, state, routes and listener, each step after the one before; the listener opens only
// once the engine is ready.
asio::awaitable<void> start(StartupValues values, SocketLimits limits) {
    auto connecting = client::Client::connect(client::Endpoint::rocksdb("qvr_storage"));
    client::ClientResult<client::Client> db = co_await std::move(connecting);
    if (!db) stop_at_once("Erreur RocksDB: " + db.error().dump());
    auto use = db->use_ns("test_ns").use_db("qvr_db");
    auto selecting = std::move(use).run();
    client::ClientStatus selected = co_await std::move(selecting);
    if (!selected) stop_at_once("Erreur use DB: " + selected.error().dump());

    auto state = std::make_shared<AppState>(
        values.token, std::move(db).value(), std::make_shared<Broadcast>(kBroadcastCapacity),
        values.retention, values.refresh, limits,
        bytes_from_env("QVR_SEND_MEMORY_LIMIT", http::kSendMemoryDefault));
    // A store without them is still served, by reading whole tables.
    auto indexing = define_lookup_indexes(state);
    if (auto failed = co_await std::move(indexing))
        std::fprintf(stderr, "Defining the lookup indexes failed: %s\n",
                     line_excerpt(*failed).c_str());
    // What an earlier process left running has lost its runner for good.
    // A tracker that served on would show them running for good, from a store that may refuse
    // every write: it stops and says why instead.
    auto canceling = cancel_abandoned_executions(state);
    if (auto failed = co_await std::move(canceling)) stop_at_once(*failed);
    std::shared_ptr<http::SendBudget> sends = state->sends;
    auto router = build_router(values, std::move(state));
    const http::ConnectionShares shares{.total = limits.connections, .unproven = limits.unproven};
    if (auto bound =
            http::start_server(Runtime::current().io(), "0.0.0.0", values.port, router, {},
                               bytes_from_env("QVR_BODY_MEMORY_LIMIT", http::kBodyMemoryDefault),
                               shares, std::move(sends));
        !bound)
        stop_at_once("Failed to listen on 0.0.0.0:" + std::to_string(values.port) + ": " +
                     bound.error().message());
}

}  // namespace

std::shared_ptr<http::Router> build_router(const StartupValues& values,
                                           std::shared_ptr<AppState> state) {
    auto router = std::make_shared<http::Router>();
    // The page depends only on the start-up port and retention, so it is rendered once.
    auto page =
        std::make_shared<const std::string>(assets::get_index(values.port, values.retention));
    router->add(http::Method::Get, "/", [page](Request&) -> asio::awaitable<Response> {
        co_return Response::static_body("text/html; charset=utf-8", *page);
    });
    router->add(http::Method::Get, "/static/chart.min.js",
                static_asset(assets::chart_js(), "application/javascript"));
    router->add(http::Method::Get, "/static/tailwind.min.js",
                static_asset(assets::tailwind_js(), "application/javascript"));
    router->add(http::Method::Get, "/static/qrcode.min.js",
                static_asset(assets::qrcode_js(), "application/javascript"));
    router->add(http::Method::Get, "/status", [state](Request&) { return get_status(state); });
    // Without the token a request is refused from its header, before its body is read.
    const http::Admission bearer = [state](const Request& req) -> std::optional<Response> {
        if (bearer_authorized(*state, req)) return std::nullopt;
        return Response::empty(401);
    };
    router->add(
        http::Method::Get, "/api/stats",
        [state](Request& req) { return get_api_stats(state, req); }, bearer);
    router->add(
        http::Method::Post, "/query", [state](Request& req) { return post_query(state, req); },
        bearer);
    router->add(http::Method::Get, "/ws", [state](Request& req) -> asio::awaitable<Response> {
        co_return ws_client_upgrade(state, req);
    });
    router->add(http::Method::Get, "/ws/dashboard", [state](Request&) -> asio::awaitable<Response> {
        // Answered before the upgrade: past its share, no dashboard takes a descriptor.
        std::optional<SocketSlots::Slot> slot = state->dashboards.try_take();
        if (!slot) co_return refuse_for_capacity("dashboards");
        co_return holding(ws_dashboard_upgrade(state), std::move(*slot));
    });
    return router;
}

void serve(const StartupValues& values) {
    const SocketLimits limits = SocketLimits::for_descriptors(raise_descriptor_limit());
    start_returning_free_memory(kReturnInterval, kKeptFreeLimit,
                                env_var("QVR_MEMORY_REPORT").value_or("") == "1");
    Runtime& rt = Runtime::current();
    asio::co_spawn(rt.io(), start(values, limits), [](std::exception_ptr failure) {
        if (!failure) return;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            stop_at_once(std::string("Start-up failed: ") + e.what());
        } catch (...) {
            stop_at_once("Start-up failed");
        }
    });
    rt.run();
    stop_at_once("Serving ended");
}

}  // namespace tracker
