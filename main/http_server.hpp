#pragma once
// HTTP/1.1 serving over Beast: reads requests, hands them to the router, writes answers.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "main/http.hpp"

namespace tracker::http {

// Largest request body read; longer bodies are refused with 413.
inline constexpr size_t kBodyLimit = 2 * 1024 * 1024;

// Opens a listener on `address:port` with a queue of 128 and serves every connection
// with `router` on the io_context's threads. Gives the system's error when the
// listener cannot be opened; otherwise the serving runs until the io_context stops.
std::error_code start_server(boost::asio::io_context& io, const std::string& address, uint16_t port,
                             std::shared_ptr<const Router> router, uint16_t* bound_port = nullptr);

}  // namespace tracker::http
