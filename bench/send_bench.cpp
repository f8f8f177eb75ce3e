// What a send costs on a fast link: answers on a kept connection and WebSocket messages, written
// by the tracker's server in this process to a client that reads everything at once over
// loopback, at a small and a large size. The time a message includes the client's reading. The
// peer: the same answers written whole by a blocking socket on a thread of its own, the floor
// that loopback and the client's reading leave.

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "main/http.hpp"
#include "main/http_server.hpp"
#include "main/websocket.hpp"
#include "tests/main/tracker_peer.hpp"

namespace {

namespace asio = boost::asio;
using tracker::WebSocket;
using tracker::WsFrame;
using tracker::http::Method;
using tracker::http::Request;
using tracker::http::Response;
using tracker::http::Router;

// The processor time of the whole process, the server's threads with the client's: steadier on
// a shared machine than the time a message takes.
double process_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Reports the process's processor time per message since `began`.
void report_processor_time(benchmark::State& state, double began, int64_t messages) {
    if (messages > 0)
        state.counters["process_us"] =
            (process_seconds() - began) * 1e6 / static_cast<double>(messages);
}
// The server, started once for every benchmark: "/bytes/N" answers N bytes (1 KiB, 1 MiB), and on
// "/ws" each message "N" is answered with 64 messages of N bytes.
class Server {
  public:
    static constexpr int kBatch = 64;
    static Server& get() {
        static Server server;
        return server;
    }
    uint16_t port() const { return port_; }

  private:
    Server() {
        auto router = std::make_shared<Router>();
        for (const size_t size : {size_t{1} << 10, size_t{1} << 20}) {
            auto body = std::make_shared<const std::string>(size, 'b');
            router->add(Method::Get, "/bytes/" + std::to_string(size),
                        [body](Request&) -> asio::awaitable<Response> {
                            co_return Response::static_body("text/plain", *body);
                        });
        }
        router->add(Method::Get, "/ws", [](Request&) -> asio::awaitable<Response> {
            co_return Response::upgrade([](std::shared_ptr<WebSocket> ws) -> asio::awaitable<void> {
                for (;;) {
                    auto read = ws->read();
                    WsFrame asked = co_await std::move(read);
                    if (asked.kind != WsFrame::Kind::Text) co_return;
                    auto text = std::make_shared<const std::string>(
                        std::strtoull(asked.data.c_str(), nullptr, 10), 'm');
                    for (int i = 0; i < kBatch; ++i) {
                        auto send = ws->send_text(text);
                        if (!co_await std::move(send)) co_return;
                    }
                }
            });
        });
        auto bound = tracker::http::start_server(io_, "127.0.0.1", 0, router);
        if (!bound) std::abort();
        port_ = *bound;
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~Server() {
        io_.stop();
        for (auto& t : threads_) t.join();
    }
    asio::io_context io_{2};
    std::vector<std::thread> threads_;
    uint16_t port_ = 0;
};

// The answers "/bytes/N" of the tracker's sizes written whole by blocking sends, one connection
// at a time on a thread of its own, for the same client.
class RawServer {
  public:
    static RawServer& get() {
        static RawServer server;
        return server;
    }
    uint16_t port() const { return port_; }

  private:
    RawServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            std::abort();
        port_ = ntohs(addr.sin_port);
        std::thread([this] { serve(); }).detach();
    }

    void serve() const {
        for (;;) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            answer(fd);
            ::close(fd);
        }
    }

    // Each request's answer by the size its path names, until the client goes.
    static void answer(int fd) {
        std::string in;
        std::vector<char> buffer(4096);
        for (;;) {
            const size_t end = in.find("\r\n\r\n");
            if (end == std::string::npos) {
                const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) return;
                in.append(buffer.data(), static_cast<size_t>(n));
                continue;
            }
            const size_t path = in.find("/bytes/");
            const size_t size =
                path < end ? std::strtoull(in.c_str() + path + 7, nullptr, 10) : size_t{0};
            in.erase(0, end + 4);
            const std::string out =
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                std::to_string(size) + "\r\n\r\n" + std::string(size, 'b');
            for (size_t sent = 0; sent < out.size();) {
                const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) return;
                sent += static_cast<size_t>(n);
            }
        }
    }

    int listener_ = -1;
    uint16_t port_ = 0;
};

// One answer of state.range(0) bytes after another on a kept connection to `port`.
void answers_on_a_kept_connection(benchmark::State& state, uint16_t port) {
    const size_t size = static_cast<size_t>(state.range(0));
    const std::string request =
        "GET /bytes/" + std::to_string(size) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    const int fd = tracker_peer::connect_and_send(port, "", std::chrono::seconds(10));
    if (fd < 0) {
        state.SkipWithError("no connection");
        return;
    }
    std::vector<char> buffer(1 << 20);
    const double began = process_seconds();
    for (auto _ : state) {
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
            state.SkipWithError("send failed");
            break;
        }
        // The head, then the body by its length: no answer is pipelined behind it.
        size_t got = 0, head = 0;
        while (head == 0 || got < head + size) {
            const ssize_t n = ::recv(fd, buffer.data() + (head == 0 ? got : 0),
                                     head == 0 ? buffer.size() - got : buffer.size(), 0);
            if (n <= 0) {
                state.SkipWithError("read failed");
                break;
            }
            got += static_cast<size_t>(n);
            if (head == 0) {
                const std::string_view seen(buffer.data(), got);
                if (const size_t end = seen.find("\r\n\r\n"); end != std::string_view::npos)
                    head = end + 4;
            }
        }
        const size_t body = got - head;
        if (body != size) break;
    }
    report_processor_time(state, began, static_cast<int64_t>(state.iterations()));
    ::close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.SetItemsProcessed(state.iterations());
}

void BM_AnswerOnAKeptConnection(benchmark::State& state) {
    answers_on_a_kept_connection(state, Server::get().port());
}
void BM_RawSocketAnswerOnAKeptConnection(benchmark::State& state) {
    answers_on_a_kept_connection(state, RawServer::get().port());
}
BENCHMARK(BM_RawSocketAnswerOnAKeptConnection)->Arg(1 << 10)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_AnswerOnAKeptConnection)->Arg(1 << 10)->Arg(1 << 20)->UseRealTime();

// Batches of 64 WebSocket messages of state.range(0) bytes, read as they come.
void BM_PushesToAFastReader(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    tracker_peer::WsClient client;
    if (!client.connect(Server::get().port(), "/ws")) {
        state.SkipWithError("no connection");
        return;
    }
    const double began = process_seconds();
    for (auto _ : state) {
        if (!client.send(std::to_string(size))) {
            state.SkipWithError("send failed");
            break;
        }
        for (int i = 0; i < Server::kBatch; ++i)
            if (client.read().data.size() != size) {
                state.SkipWithError("read failed");
                return;
            }
    }
    report_processor_time(state, began, static_cast<int64_t>(state.iterations() * Server::kBatch));
    client.close();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Server::kBatch * size));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Server::kBatch));
}
BENCHMARK(BM_PushesToAFastReader)->Arg(1 << 10)->Arg(1 << 20)->UseRealTime();

}  // namespace
