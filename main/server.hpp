#pragma once
// The server path: routes, listener, serving.

#include <cstdint>
#include <memory>
#include <string>

#include "main/http.hpp"
#include "main/options.hpp"

namespace tracker {

// The router with the tracker's routes in their fixed order and the cross-origin layer.
std::shared_ptr<http::Router> build_router(const StartupValues& values);

// Listens on "0.0.0.0:" and the port and serves until the process is stopped.
// Failures stop the process at once with their report on standard error.
[[noreturn]] void serve(const StartupValues& values);

}  // namespace tracker
