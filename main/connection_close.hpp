#pragma once
// The one way a connection of the server ends, whatever ended it: an HTTP answer, a refused
// upgrade, a WebSocket closed or let go. Its close waits, within the write limit, for the client
// to take what the kernel still holds toward it, so that nothing it never takes stays in the
// kernel behind the close, queued past every share. Every write of a connection, and its close,
// go by one measure of what the client has taken: `SendProgress`.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tracker::http {

// What the writes of a connection have handed the kernel, and how much of it the peer has taken
// as the kernel counts it: the bytes it has acknowledged, which it does only as its reader makes
// room. The one measure of a peer's progress that every write's time limit, the idle limit and
// the close go by, so that a peer that reads slowly but steadily keeps its connection however
// long an answer or a push takes, while the buffers in between are full and no write completes.
class SendProgress {
  public:
    using Clock = std::chrono::steady_clock;
    // `n` bytes of a write went into the kernel's buffers toward the peer of the socket `fd` at
    // `now`; `short_of_offered` when they were fewer than the write offered, the buffers being
    // full. Bytes taken after such a write are a sign of the peer as sure as a look: only its
    // taking makes room there. The write that first finds them full looks at once: what they
    // hold then waits on the peer's reader, so whatever of it the peer takes from then on, long
    // before the next timed look too, counts.
    void wrote(size_t n, bool short_of_offered, Clock::time_point now, int fd) {
        if (n > 0 && full_) taken_at_ = now;
        written_ += n;
        const bool filled = short_of_offered && !full_;
        full_ = short_of_offered;
        if (filled) (void)look(fd, now);
    }
    // Looks at what the kernel holds toward the peer of the socket `fd`: when the peer has
    // taken bytes since the last look that were held at that look, they count as taken now.
    // Bytes written since are not: a peer's system takes them while its buffer has room, read
    // or not, so that a small write (a ping) would keep a peer whose reader is stuck. The bytes
    // held; none when the socket cannot say (closed). A system call: for looks apart in time,
    // not for every write.
    std::optional<size_t> look(int fd, Clock::time_point now);
    // When the peer was last seen to take bytes: at a look, or by a write after full buffers.
    Clock::time_point taken_at() const { return taken_at_; }

  private:
    uint64_t written_ = 0;
    // What had been written at the last look, and the most the peer had taken at one.
    uint64_t looked_at_ = 0;
    uint64_t taken_ = 0;
    Clock::time_point taken_at_{};
    bool full_ = false;
};

// What the answers of a connection have left with the kernel: what the peer has taken of them,
// and when the last write began (which counts as bytes taken), within `limit` of the later of
// which it must take more. A limit of zero: the client is owed nothing more, and what it has
// not taken is dropped at the close.
struct Outgoing {
    using Clock = SendProgress::Clock;
    explicit Outgoing(Clock::duration limit_) : limit(limit_) {}
    Clock::duration limit;
    Clock::time_point began = Clock::now();
    SendProgress progress;
    // The pause of the close while it waits on the client, which `reset_connection` cuts short.
    boost::asio::steady_timer* pause = nullptr;
};

// Lets a connection go once a write in progress on it has had none of the connection's bytes
// taken for its limit, counted from the write's start or the last bytes the peer took, as
// `SendProgress` tells them: it looks at the kernel's counts a quarter of the limit apart, so
// the connection goes within a quarter of the limit after it. Used on the strand of the socket
// it watches, one write at a time; a write that ends in time costs a timer set and cancelled.
//
// Where a write's end is no sign that the peer reads (a WebSocket's, whose messages go wholly
// into the kernel's buffers), the watch goes on past it for as long as the kernel holds bytes
// toward the peer (`stop_when_taken`): what sits in the kernel for a peer that takes none of it
// is let go by the same limit, whatever the peer sends meanwhile.
class SendWatch {
  public:
    using Clock = SendProgress::Clock;
    // `let_go` ends the connection; called on `strand` while the watch runs, at most once for
    // a write and what it left.
    SendWatch(const boost::asio::any_io_executor& strand, std::function<void()> let_go);
    SendWatch(const SendWatch&) = delete;
    SendWatch& operator=(const SendWatch&) = delete;
    ~SendWatch() { stop(); }
    // Watches the write beginning now on `socket`, whose bytes `progress` counts; both outlive
    // the watch of this write (until `stop`, the next `start` or the watch's end). Looks at
    // once: what the peer takes from then on of what the kernel holds counts for the write.
    // While the watch still follows what earlier writes left with the kernel, the count goes
    // on from the first of them: a write queued behind bytes the peer does not take (a ping, a
    // later push) gives it no more time.
    void start(boost::asio::ip::tcp::socket& socket, SendProgress& progress, Clock::duration limit);
    // The write has ended; nothing is watched any more.
    void stop();
    // The write has ended; the watch goes on as during it while the kernel holds bytes toward
    // the peer, and ends once it holds none (then the next `start` counts afresh). Its first
    // looks come soon and then further apart: the peer's system takes at once what room its
    // buffer has, acknowledging it a moment after the write, and those bytes count as taken
    // when a look sees them, so the limit runs from close to that moment.
    void stop_when_taken();

  private:
    struct State;
    static void arm(const std::shared_ptr<State>& state, Clock::time_point at);
    std::shared_ptr<State> state_;
};

// Ends the connection at once, with a reset: what either side still held for the other is
// dropped, and nothing of it lingers in the kernel.
void reset_connection(boost::asio::ip::tcp::socket& socket);
// As above, from outside the connection's own steps, on its strand: its close, should it be
// waiting on the client, ends at once, so the connection ends without waiting for a next look.
void reset_connection(boost::asio::ip::tcp::socket& socket, Outgoing& out);

// Closes the connection once the client has taken what the kernel holds toward it, gracefully,
// or at once when the client has reset it; or resets it once it has taken none of that for the
// write limit, counted from the last bytes it took (`Outgoing::progress`) or the start of the
// last write. Meanwhile the connection keeps its places: the
// caller's frame holds them until this returns. Runs on the socket's strand, which nothing else
// uses the socket on meanwhile.
boost::asio::awaitable<void> close_when_taken(boost::asio::ip::tcp::socket& socket, Outgoing& out);

}  // namespace tracker::http
