#pragma once
// Transport-free HTTP types and the router with its cross-origin layer. The server
// (http_server.cpp) parses requests into these and writes the responses out.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/websocket.hpp"

namespace tracker::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;  // upper case as sent
    std::string path;    // without the query string
    Headers headers;     // names as sent; look them up with `header`
    std::string body;
    // The client's address, as text; empty when it could not be told.
    std::string peer = {};
    // Set once the client has gone away (closed or reset its connection) while the handler
    // runs, so that work nobody waits for any more can stop; null when nobody watches.
    std::shared_ptr<std::atomic<bool>> abandoned = nullptr;

    // First value of a header, names compared without regard to case.
    std::optional<std::string_view> header(std::string_view name) const;
};

struct Response {
    unsigned status = 200;
    Headers headers;
    // The body is either owned text or a view of memory that outlives the response
    // (the embedded page and scripts), so static content is never copied per request. A view
    // of shared text holds its owner, so a large shared body (a snapshot) is not copied either.
    std::string owned;
    std::string_view view;
    bool use_view = false;
    std::shared_ptr<const void> view_owner;
    // The bytes `view_owner` holds, the view and whatever lies around it: what the answer keeps
    // in memory until it is written.
    size_t owner_bytes = 0;
    // HEAD: headers as for GET, no body sent; the length the body would have is announced.
    bool omit_body = false;
    size_t omitted_length = 0;
    // The server closes the connection after this answer ("Connection: close"), whatever
    // the request asked for.
    bool close_connection = false;
    // A WebSocket route's answer: the server performs the upgrade handshake (a request that is
    // no valid upgrade gets the WebSocket server's own rejection) and runs the task on the
    // connection, which outlives the HTTP exchange.
    WebSocketTask websocket;
    // How the transport keeps that connection.
    WebSocketTimeouts websocket_timeouts;
    // Whether a share of the route's own counts that connection from its upgrade to the end of
    // its close (see `holding`): it then leaves the share of those that have not shown the token
    // once the upgrade is answered, where otherwise it stays there until its task says its peer
    // has shown the token.
    bool websocket_held_by_route = false;

    std::string_view body() const { return use_view ? view : std::string_view(owned); }
    // The Content-Length the answer announces.
    size_t content_length() const { return omit_body ? omitted_length : body().size(); }
    // Makes this the answer to a HEAD: the body's length is kept for its header and the body
    // let go, so that an answer waiting on its client holds nothing of what it lay in.
    void omit_body_keeping_length();
    static Response text(unsigned status, std::string content_type, std::string body);
    static Response static_body(std::string content_type, std::string_view body);
    // `body` lies within the `owner_bytes` that `owner` holds, which the response keeps alive.
    static Response shared_body(unsigned status, std::string content_type,
                                std::shared_ptr<const void> owner, std::string_view body,
                                size_t owner_bytes);
    static Response empty(unsigned status);
    static Response upgrade(WebSocketTask task, WebSocketTimeouts timeouts = {});
    void set_header(std::string name, std::string value);
};

using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;
// A route's judgement of a request from its header alone (the body not read yet, `body`
// empty): the refusal, or none when the request may go on to the handler.
using Admission = std::function<std::optional<Response>(const Request&)>;

enum class Method { Get, Post };

struct Route {
    Method method;
    std::string path;
    Handler handler;
    Admission admission = nullptr;
};

// The route table and the cross-origin layer around it.
class Router {
  public:
    void add(Method m, std::string path, Handler h, Admission admission = nullptr);
    // Matches the request, answers preflights and wrong methods, and adds the
    // cross-origin headers to every answer.
    boost::asio::awaitable<Response> dispatch(Request& req) const;
    // The answer decided before any handler runs, if any (preflight, 404, 405, the route's
    // admission's refusal); it needs only the request's header.
    std::optional<Response> answer_without_handler(const Request& req, const Route** route) const;
    const Route* find(std::string_view path) const;

    static void add_cors_headers(Response& r);

  private:
    std::vector<Route> routes_;
};

bool iequals(std::string_view a, std::string_view b);

}  // namespace tracker::http
