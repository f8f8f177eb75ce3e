#pragma once
// The server path: the engine, the shared state, the routes, the listener, serving.

#include <cstdint>
#include <memory>
#include <string>

#include "main/http.hpp"
#include "main/options.hpp"

namespace tracker {

class AppState;

// The router with the tracker's nine routes in their fixed order and the cross-origin layer;
// the routes that need it get `state`.
std::shared_ptr<http::Router> build_router(const StartupValues& values,
                                           std::shared_ptr<AppState> state);

// Opens the engine at "qvr_storage" in the working directory, selects "test_ns"/"qvr_db",
// builds the shared state and serves on "0.0.0.0:" and the port until the process is stopped.
// Failures stop the process at once with their report on standard error.
[[noreturn]] void serve(const StartupValues& values);

}  // namespace tracker
