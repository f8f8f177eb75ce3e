#include "main/app/dashboard.hpp"

#include "main/app/app_state.hpp"

namespace tracker {

boost::asio::awaitable<Json> build_snapshot(std::shared_ptr<AppState>) {
    co_return Json::object();
}

boost::asio::awaitable<void> broadcast_snapshot(std::shared_ptr<AppState>) {
    co_return;
}

boost::asio::awaitable<http::Response> get_status(std::shared_ptr<AppState>) {
    co_return http::Response::empty(503);
}

boost::asio::awaitable<http::Response> get_api_stats(std::shared_ptr<AppState>,
                                                     const http::Request&) {
    co_return http::Response::empty(503);
}

http::Response ws_dashboard_upgrade(std::shared_ptr<AppState>) {
    return http::Response::empty(503);
}

}  // namespace tracker
