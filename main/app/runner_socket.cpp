#include "main/app/runner_socket.hpp"

#include "main/app/app_state.hpp"

namespace tracker {

http::Response ws_client_upgrade(std::shared_ptr<AppState>) {
    return http::Response::empty(503);
}

boost::asio::awaitable<void> client_socket_loop(std::shared_ptr<WebSocket>,
                                                std::shared_ptr<AppState>) {
    co_return;
}

}  // namespace tracker
