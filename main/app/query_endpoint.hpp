#pragma once
// POST "/query": runs NimbralQL text for a caller presenting the token.

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "main/http.hpp"

namespace tracker {

class AppState;

boost::asio::awaitable<http::Response> post_query(std::shared_ptr<AppState> state,
                                                  const http::Request& req);

}  // namespace tracker
