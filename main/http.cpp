#include "main/http.hpp"

#include <boost/asio/this_coro.hpp>

namespace tracker::http {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::optional<std::string_view> Request::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return std::string_view(v);
    return std::nullopt;
}

Response Response::text(unsigned status, std::string content_type, std::string body) {
    Response r;
    r.status = status;
    r.headers.emplace_back("content-type", std::move(content_type));
    r.owned = std::move(body);
    return r;
}

Response Response::static_body(std::string content_type, std::string_view body) {
    Response r;
    r.headers.emplace_back("content-type", std::move(content_type));
    r.view = body;
    r.use_view = true;
    return r;
}

Response Response::shared_body(unsigned status, std::string content_type,
                               std::shared_ptr<const void> owner, std::string_view body,
                               size_t owner_bytes) {
    Response r = static_body(std::move(content_type), body);
    r.status = status;
    r.view_owner = std::move(owner);
    r.owner_bytes = owner_bytes;
    return r;
}

Response Response::empty(unsigned status) {
    Response r;
    r.status = status;
    return r;
}

Response Response::upgrade(WebSocketTask task, WebSocketTimeouts timeouts) {
    Response r;
    r.status = 101;
    r.websocket = std::move(task);
    r.websocket_timeouts = timeouts;
    return r;
}

void Response::omit_body_keeping_length() {
    if (omit_body) return;
    omitted_length = body().size();
    omit_body = true;
    std::string().swap(owned);
    view = {};
    use_view = false;
    view_owner.reset();
    owner_bytes = 0;
}

void Response::set_header(std::string name, std::string value) {
    for (auto& [k, v] : headers)
        if (iequals(k, name)) {
            v = std::move(value);
            return;
        }
    headers.emplace_back(std::move(name), std::move(value));
}

void Router::add(Method m, std::string path, Handler h, Admission admission) {
    routes_.push_back(Route{m, std::move(path), std::move(h), std::move(admission)});
}

const Route* Router::find(std::string_view path) const {
    for (const auto& r : routes_)
        if (r.path == path) return &r;
    return nullptr;
}

void Router::add_cors_headers(Response& r) {
    r.set_header("access-control-allow-origin", "*");
    r.set_header("vary", "origin, access-control-request-method, access-control-request-headers");
}

std::optional<Response> Router::answer_without_handler(const Request& req,
                                                       const Route** route) const {
    *route = nullptr;
    if (req.method == "OPTIONS" && req.header("access-control-request-method")) {
        Response r = Response::empty(200);
        r.set_header("access-control-allow-methods", "GET,POST");
        r.set_header("access-control-allow-headers", "*");
        add_cors_headers(r);
        return r;
    }
    const Route* found = find(req.path);
    if (!found) {
        Response r = Response::empty(404);
        add_cors_headers(r);
        return r;
    }
    bool allowed = found->method == Method::Get ? (req.method == "GET" || req.method == "HEAD")
                                                : req.method == "POST";
    if (!allowed) {
        Response r = Response::empty(405);
        r.set_header("allow", found->method == Method::Get ? "GET,HEAD" : "POST");
        add_cors_headers(r);
        return r;
    }
    if (found->admission) {
        if (auto refused = found->admission(req)) {
            add_cors_headers(*refused);
            return refused;
        }
    }
    *route = found;
    return std::nullopt;
}

boost::asio::awaitable<Response> Router::dispatch(Request& req) const {
    const Route* route = nullptr;
    if (auto early = answer_without_handler(req, &route)) co_return std::move(*early);
    Response r = co_await route->handler(req);
    if (req.method == "HEAD") r.omit_body_keeping_length();
    add_cors_headers(r);
    co_return r;
}

}  // namespace tracker::http
