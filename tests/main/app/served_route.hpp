#pragma once
// The runners' and the dashboards' routes served on loopback from a state over a real engine,
// for the tests that speak to them as their peers do, over real sockets.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/app/app_state.hpp"
#include "main/app/broadcast.hpp"
#include "main/app/dashboard.hpp"
#include "main/app/runner_socket.hpp"
#include "main/http_server.hpp"

namespace tracker_test {

// "/ws" and "/ws/dashboard" served with the limits and the transports' timeouts a test gives,
// beside a long answer. The engine's client runs on an io_context of its own, so that it can
// shut down in full (its store closed) once the serving has stopped.
class ServedRoute {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr const char* kToken = "s3cret";
    // A long answer beside the routes, for connections that ask for both.
    static constexpr size_t kLong = 96 << 10;

    // `timeouts` keep the runners' connections, `dashboard_timeouts` the dashboards'.
    ServedRoute(const std::filesystem::path& store, tracker::SocketLimits limits,
                tracker::WebSocketTimeouts timeouts = {},
                Clock::duration auth_window = tracker::kAuthWindow,
                tracker::http::RequestTimeouts request_timeouts = {},
                tracker::http::ConnectionShares shares = {},
                tracker::WebSocketTimeouts dashboard_timeouts = {}) {
        namespace asio = boost::asio;
        namespace http = tracker::http;
        for (int i = 0; i < 2; ++i) {
            engine_threads_.emplace_back([this] { engine_io_.run(); });
            net_threads_.emplace_back([this] { net_io_->run(); });
        }
        auto making = [&]() -> asio::awaitable<std::shared_ptr<tracker::AppState>> {
            auto connecting = client::Client::connect(client::Endpoint::rocksdb(store.string()));
            auto db = co_await std::move(connecting);
            if (!db) co_return nullptr;
            auto use = db->use_ns("test_ns").use_db("qvr_db");
            auto selecting = std::move(use).run();
            if (!co_await std::move(selecting)) co_return nullptr;
            co_return std::make_shared<tracker::AppState>(kToken, std::move(db).value(),
                                                          std::make_shared<tracker::Broadcast>(128),
                                                          10, 7, limits);
        };
        state = asio::co_spawn(engine_io_, making(), asio::use_future).get();
        engine_busy_.reset();  // from now on the client's own tasks keep it running
        if (!state) return;
        auto router = std::make_shared<http::Router>();
        tracker::RunnerLoopCalls calls;
        calls.auth_window = auth_window;
        router->add(
            http::Method::Get, "/ws",
            [st = state, timeouts, calls](http::Request& req) -> asio::awaitable<http::Response> {
                co_return tracker::ws_client_upgrade(st, req, timeouts, calls);
            });
        // Weakly: the wait for the connections' tasks at the end counts the one route above.
        router->add(http::Method::Get, "/ws/dashboard",
                    [st = std::weak_ptr<tracker::AppState>(state),
                     dashboard_timeouts](http::Request&) -> asio::awaitable<http::Response> {
                        co_return tracker::ws_dashboard_upgrade(st.lock(), dashboard_timeouts);
                    });
        router->add(http::Method::Get, "/long",
                    [](http::Request&) -> asio::awaitable<http::Response> {
                        co_return http::Response::text(200, "text/plain", std::string(kLong, 'l'));
                    });
        auto bound = http::start_server(*net_io_, "127.0.0.1", 0, router, request_timeouts,
                                        http::kBodyMemoryDefault, shares);
        if (bound) port = *bound;
    }
    ServedRoute(const ServedRoute&) = delete;
    ServedRoute& operator=(const ServedRoute&) = delete;
    ~ServedRoute() {
        // Each connection's task holds the state until its disconnect has run: a query still
        // out must not be answered into a stopped io_context. The route holds one more.
        eventually([this] { return state.use_count() <= 2; });
        net_io_->stop();
        for (auto& t : net_threads_) t.join();
        net_busy_.reset();
        net_io_.reset();  // and with it the route
        // The last reference: the client shuts down and the engine's io_context runs dry.
        state.reset();
        for (auto& t : engine_threads_) t.join();
    }

    // Runs `task` on the serving threads and waits for its result.
    template <typename T>
    T run(boost::asio::awaitable<T> task) {
        return boost::asio::co_spawn(*net_io_, std::move(task), boost::asio::use_future).get();
    }

    // The status of the execution `uid`, "none" when there is no such row.
    std::string status_of(const std::string& uid) {
        auto reading = [&]() -> boost::asio::awaitable<std::string> {
            auto query = state->db.query("SELECT VALUE status FROM execution WHERE uid = $uid")
                             .bind("uid", engine::sql::Value(uid));
            auto run = std::move(query).run();
            auto response = co_await std::move(run);
            if (!response) co_return "query failed";
            auto values = response->take_values(0);
            if (!values || values->empty() || !values->front().strand()) co_return "none";
            co_return *values->front().strand();
        };
        return run(reading());
    }

    // Waits (bounded) until `done` holds.
    static bool eventually(const std::function<bool()>& done) {
        for (int i = 0; i < 500; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }

    std::shared_ptr<tracker::AppState> state;
    uint16_t port = 0;

  private:
    boost::asio::io_context engine_io_{2};
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>
        engine_busy_{boost::asio::make_work_guard(engine_io_)};
    std::optional<boost::asio::io_context> net_io_{std::in_place, 2};
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>
        net_busy_{boost::asio::make_work_guard(*net_io_)};
    std::vector<std::thread> engine_threads_;
    std::vector<std::thread> net_threads_;
};

}  // namespace tracker_test
