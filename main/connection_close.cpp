#include "main/connection_close.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <optional>

#include "main/websocket.hpp"

namespace tracker::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = Outgoing::Clock;

// Drops what the client has sent and nobody will read, up to a bound that keeps a client still
// sending from holding the thread: a close on unread bytes is a reset, which may drop what the
// client has not read yet.
void drop_what_arrived(tcp::socket& socket) {
    constexpr size_t kDropLimit = size_t{256} << 10;
    boost::system::error_code ec;
    socket.non_blocking(true, ec);
    char dropped[4096];
    for (size_t n = 0; !ec && n < kDropLimit && socket.available(ec) > 0 && !ec;)
        n += socket.read_some(asio::buffer(dropped), ec);
}

// Whether the client has reset the connection: the kernel still counts the bytes it sent toward
// it, which nobody will take, and a close waiting on them would hold the connection for the
// whole write limit.
bool reset_by_client(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
           info.tcpi_state == TCP_CLOSE;
}

}  // namespace

void reset_connection(tcp::socket& socket) {
    boost::system::error_code ec;
    socket.set_option(asio::socket_base::linger(true, 0), ec);
    socket.close(ec);
}

void reset_connection(tcp::socket& socket, Outgoing& out) {
    reset_connection(socket);
    if (out.pause) out.pause->cancel();
}

asio::awaitable<void> close_when_taken(tcp::socket& socket, Outgoing& out) {
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    // Looked at often at first, when what is left is usually taken within a moment, then less.
    constexpr auto kFirstLook = std::chrono::milliseconds(5);
    constexpr auto kLongestLook = std::chrono::milliseconds(500);
    auto look = std::chrono::duration_cast<Clock::duration>(kFirstLook);
    size_t last = out.queued;
    Clock::time_point taken_at = out.taken_at;
    asio::steady_timer pause(socket.get_executor());
    out.pause = &pause;
    struct Unlisted {
        Outgoing& out;
        ~Unlisted() { out.pause = nullptr; }
    } unlisted{out};
    for (;;) {
        const std::optional<size_t> queued = queued_bytes(socket.native_handle());
        if (!queued || *queued == 0 || reset_by_client(socket.native_handle())) break;
        const Clock::time_point now = Clock::now();
        // The end of the stream counts as a byte: more queued than before is no progress.
        if (*queued < last) taken_at = now;
        last = *queued;
        const Clock::time_point due =
            out.limit > Clock::duration::zero() ? taken_at + out.limit : Clock::time_point{};
        if (now >= due) {
            reset_connection(socket);
            co_return;
        }
        pause.expires_at(std::min(now + look, due));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        look = std::min<Clock::duration>(look * 2, kLongestLook);
    }
    drop_what_arrived(socket);
    socket.close(ec);
}

}  // namespace tracker::http
