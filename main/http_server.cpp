#include "main/http_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "main/websocket_session.hpp"

namespace tracker::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr auto kIdleTimeout = std::chrono::seconds(120);

// Copies the request line and headers; takes the body out of `r`.
Request to_request(bhttp::request<bhttp::string_body>& r) {
    Request req;
    req.method = std::string(r.method_string());
    std::string_view target = r.target();
    req.path = std::string(target.substr(0, target.find('?')));
    req.headers.reserve(16);
    for (const auto& f : r)
        req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    req.body = std::move(r.body());
    return req;
}

asio::awaitable<void> write_response(beast::tcp_stream& stream, const Response& res,
                                     unsigned version, bool keep_alive, beast::error_code& ec) {
    bhttp::response<bhttp::span_body<const char>> out;
    out.version(version);
    out.result(res.status);
    for (const auto& [k, v] : res.headers) out.insert(k, v);
    std::string_view body = res.body();
    out.content_length(body.size());
    out.keep_alive(keep_alive);
    if (!res.omit_body) out.body() = boost::span<const char>(body.data(), body.size());
    bhttp::response_serializer<bhttp::span_body<const char>> sr(out);
    if (res.omit_body) {
        co_await bhttp::async_write_header(stream, sr,
                                           asio::redirect_error(asio::use_awaitable, ec));
    } else {
        co_await bhttp::async_write(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
    }
}

asio::awaitable<void> session(tcp::socket socket, std::shared_ptr<const Router> router) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    beast::error_code ec;
    while (true) {
        bhttp::request_parser<bhttp::string_body> parser;
        parser.body_limit(kBodyLimit);
        stream.expires_after(kIdleTimeout);
        co_await bhttp::async_read(stream, buffer, parser,
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec == bhttp::error::end_of_stream || ec == asio::error::eof) break;
        // A body that is too long, or that breaks off or is malformed once the headers are
        // in, is refused with the reason; the connection cannot be read any further.
        if (ec == bhttp::error::body_limit || (ec && parser.is_header_done())) {
            const bool too_long = ec == bhttp::error::body_limit;
            Response r = Response::text(
                too_long ? 413 : 400, "text/plain; charset=utf-8",
                "Failed to buffer the request body: " +
                    (too_long ? std::string("length limit exceeded") : ec.message()));
            Router::add_cors_headers(r);
            co_await write_response(stream, r, 11, false, ec);
            break;
        }
        if (ec) break;
        auto msg = parser.release();
        unsigned version = msg.version();
        bool keep_alive = msg.keep_alive();
        Request req = to_request(msg);
        stream.expires_never();
        Response res = co_await router->dispatch(req);
        if (res.websocket) {
            // The route's task takes the connection over; the HTTP exchange ends here.
            auto taken_over = serve_websocket(std::move(stream), std::move(msg), std::move(res));
            co_await std::move(taken_over);
            co_return;
        }
        stream.expires_after(kIdleTimeout);
        co_await write_response(stream, res, version, keep_alive, ec);
        if (ec || !keep_alive) break;
    }
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<const Router> router) {
    AcceptBackoff backoff;
    asio::steady_timer pause(acceptor.get_executor());
    while (true) {
        beast::error_code ec;
        tcp::socket socket(asio::make_strand(acceptor.get_executor()));
        co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::operation_aborted) co_return;
        if (ec) {
            // A failed accept does not end the server.
            auto step = backoff.on_error(ec);
            if (step.report)
                std::fprintf(stderr, "Accepting connections failed: %s; retrying every %lld ms\n",
                             ec.message().c_str(),
                             static_cast<long long>(AcceptBackoff::kPause.count()));
            if (step.pause.count() > 0) {
                pause.expires_after(step.pause);
                co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                if (ec == asio::error::operation_aborted) co_return;
            }
            continue;
        }
        backoff.on_accepted();
        socket.set_option(tcp::no_delay(true), ec);
        auto exec = socket.get_executor();
        asio::co_spawn(exec, session(std::move(socket), router), asio::detached);
    }
}

}  // namespace

AcceptBackoff::Step AcceptBackoff::on_error(const boost::system::error_code& ec) {
    // Failures of the one connection being accepted; the next accept can succeed at once.
    static const int kConnectionErrors[] = {ECONNABORTED, ECONNRESET, EPROTO,   EPERM,
                                            EINTR,        EAGAIN,     ETIMEDOUT};
    if (ec.category() == boost::system::system_category())
        for (int e : kConnectionErrors)
            if (ec.value() == e) return {std::chrono::milliseconds(0), false};
    bool report = !in_episode_;
    in_episode_ = true;
    return {kPause, report};
}

engine::Result<uint16_t> start_server(asio::io_context& io, const std::string& address,
                                      uint16_t port, std::shared_ptr<const Router> router) {
    auto failed = [](const beast::error_code& ec) {
        return engine::Error::make(engine::ErrorKind::Io, ec.message());
    };
    beast::error_code ec;
    auto addr = asio::ip::make_address(address, ec);
    if (ec) return failed(ec);
    tcp::endpoint ep(addr, port);
    tcp::acceptor acceptor(io);
    if (acceptor.open(ep.protocol(), ec); ec) return failed(ec);
    if (acceptor.set_option(asio::socket_base::reuse_address(true), ec); ec) return failed(ec);
    if (acceptor.non_blocking(true, ec); ec) return failed(ec);
    if (acceptor.bind(ep, ec); ec) return failed(ec);
    if (acceptor.listen(128, ec); ec) return failed(ec);
    uint16_t bound = acceptor.local_endpoint(ec).port();
    if (ec) return failed(ec);
    asio::co_spawn(io, accept_loop(std::move(acceptor), std::move(router)), asio::detached);
    return bound;
}

}  // namespace tracker::http
