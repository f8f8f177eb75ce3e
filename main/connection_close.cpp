#include "main/connection_close.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <optional>
#include <utility>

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

std::optional<size_t> SendProgress::look(int fd, Clock::time_point now) {
    const std::optional<size_t> queued = queued_bytes(fd);
    if (!queued) return queued;
    // What the kernel holds is what was written and not yet acknowledged; the end of the stream
    // counts in it as a byte, so it dips the count by one until the peer takes it.
    const uint64_t taken = written_ >= *queued ? written_ - *queued : 0;
    if (std::min(taken, looked_at_) > taken_) taken_at_ = now;
    taken_ = std::max(taken_, taken);
    looked_at_ = written_;
    return queued;
}

struct SendWatch::State {
    State(const asio::any_io_executor& strand, std::function<void()> let_go_)
        : timer(strand), let_go(std::move(let_go_)) {}
    asio::steady_timer timer;
    std::function<void()> let_go;
    // The write watched, or what the writes left with the kernel; none otherwise.
    SendProgress* progress = nullptr;
    tcp::socket* socket = nullptr;
    Clock::time_point began{};
    Clock::duration limit{};
    // Whether the watch follows what ended writes left (`stop_when_taken`), not a write.
    bool after_write = false;
    // From one look to the next.
    Clock::duration step{};
    void end() {
        progress = nullptr;
        after_write = false;
    }
};

SendWatch::SendWatch(const asio::any_io_executor& strand, std::function<void()> let_go)
    : state_(std::make_shared<State>(strand, std::move(let_go))) {}

void SendWatch::start(tcp::socket& socket, SendProgress& progress, Clock::duration limit) {
    State& s = *state_;
    const Clock::time_point now = Clock::now();
    const bool going_on = s.progress == &progress && s.after_write;
    s.progress = &progress;
    s.socket = &socket;
    s.limit = limit;
    s.after_write = false;
    s.step = limit / 4;
    // The baseline of the write's first timed look: without it the bytes taken before that look
    // would count only from the look after it.
    (void)progress.look(socket.native_handle(), now);
    // Behind bytes still held, the next look is already due.
    if (going_on) return;
    s.began = now;
    arm(state_, s.began + s.step);
}

void SendWatch::stop() {
    if (!state_->progress) return;
    state_->end();
    state_->timer.cancel();
}

void SendWatch::stop_when_taken() {
    State& s = *state_;
    if (!s.progress) return;
    const Clock::time_point now = Clock::now();
    const std::optional<size_t> held = s.progress->look(s.socket->native_handle(), now);
    if (!held || *held == 0) return stop();
    s.after_write = true;
    // A delayed acknowledgement comes within a fraction of a second; looks that far apart
    // from the start cost a reader that takes everything at once one look at most.
    s.step = std::max<Clock::duration>(s.limit / 64, std::chrono::milliseconds(1));
    if (now + s.step < s.timer.expiry()) arm(state_, now + s.step);
}

void SendWatch::arm(const std::shared_ptr<State>& state, Clock::time_point at) {
    state->timer.expires_at(at);
    state->timer.async_wait([state](const boost::system::error_code& ec) {
        // A wait that ran out as its write ended finds the next write, or none: a look then is
        // only early.
        State& s = *state;
        if (ec || !s.progress) return;
        const Clock::time_point now = Clock::now();
        // A socket closed meanwhile (`native_handle` -1) tells nothing.
        const std::optional<size_t> held = s.progress->look(s.socket->native_handle(), now);
        // The peer has taken all that the ended writes left: nothing is left to watch.
        if (s.after_write && (!held || *held == 0)) return s.end();
        const Clock::time_point due = std::max(s.began, s.progress->taken_at()) + s.limit;
        if (now >= due) {
            s.end();
            s.let_go();
            return;
        }
        s.step = std::min(s.step * 2, s.limit / 4);
        arm(state, std::min(due, now + s.step));
    });
}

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
    asio::steady_timer pause(socket.get_executor());
    out.pause = &pause;
    struct Unlisted {
        Outgoing& out;
        ~Unlisted() { out.pause = nullptr; }
    } unlisted{out};
    for (;;) {
        const Clock::time_point now = Clock::now();
        const std::optional<size_t> queued = out.progress.look(socket.native_handle(), now);
        if (!queued || *queued == 0 || reset_by_client(socket.native_handle())) break;
        const Clock::time_point due = out.limit > Clock::duration::zero()
                                          ? std::max(out.began, out.progress.taken_at()) + out.limit
                                          : Clock::time_point{};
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
