#include "main/app/query_endpoint.hpp"

#include "main/app/app_state.hpp"

namespace tracker {

boost::asio::awaitable<http::Response> post_query(std::shared_ptr<AppState>, const http::Request&) {
    co_return http::Response::empty(503);
}

}  // namespace tracker
