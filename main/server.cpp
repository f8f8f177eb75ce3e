#include "main/server.hpp"

#include <cstdio>
#include <cstdlib>

#include "main/assets.hpp"
#include "main/http_server.hpp"
#include "main/runtime.hpp"

namespace tracker {
namespace {

[[noreturn]] void stop_at_once(const std::string& report) {
    std::fprintf(stderr, "%s\n", report.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

http::Handler static_asset(std::string_view body, const char* content_type) {
    return [body, content_type](http::Request&) -> boost::asio::awaitable<http::Response> {
        co_return http::Response::static_body(content_type, body);
    };
}

}  // namespace

std::shared_ptr<http::Router> build_router(const StartupValues& values) {
    auto router = std::make_shared<http::Router>();
    // The page depends only on the start-up port and retention, so it is rendered once.
    auto page = std::make_shared<const std::string>(assets::get_index(values.port, values.retention));
    router->add(http::Method::Get, "/", [page](http::Request&) -> boost::asio::awaitable<http::Response> {
        http::Response r = http::Response::static_body("text/html; charset=utf-8", *page);
        co_return r;
    });
    router->add(http::Method::Get, "/static/chart.min.js", static_asset(assets::chart_js(), "application/javascript"));
    router->add(http::Method::Get, "/static/tailwind.min.js",
                static_asset(assets::tailwind_js(), "application/javascript"));
    router->add(http::Method::Get, "/static/qrcode.min.js", static_asset(assets::qrcode_js(), "application/javascript"));
    // The snapshot, query and WebSocket routes join here once the tracker reaches its database.
    return router;
}

void serve(const StartupValues& values) {
    Runtime& rt = Runtime::current();
    auto router = build_router(values);
    if (auto bound = http::start_server(rt.io(), "0.0.0.0", values.port, router); !bound)
        stop_at_once("Failed to listen on 0.0.0.0:" + std::to_string(values.port) + ": " + bound.error().message());
    rt.run();
    stop_at_once("Serving ended");
}

}  // namespace tracker
