// The WebSocket of the socket loops over Beast's stream. Every operation runs on the stream's
// executor, which is a strand (the accept loop makes each socket's one), the same one Beast's own
// timers use; so callers on any executor may read, send and close at once.
//
// Reading: one Beast read at a time is kept in flight by a pump coroutine that leaves its
// message in a one-message slot. A `read` whose deadline passes, or whose caller cancels it,
// returns while the Beast read goes on, so no message is ever lost and the stream stays
// usable; the next `read` takes what the pump delivers.
//
// Sending: Beast allows one write at a time; senders queue in call order and each hands the
// turn to the next when its write ends. A write that outlasts its time ends the connection, and
// so do the bytes a write left in the kernel once the peer has taken none of them for as long.
//
// Keeping the connection: the idle limit and its pings run only while a read waits on the peer,
// so a loop busy with a request (or a snapshot) never loses a peer that could not be heard
// meanwhile; and a peer that takes what is written to it is alive though it says nothing.
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

#include "engine/exe/task_failure.hpp"
#include "main/websocket_session.hpp"

namespace tracker {

std::optional<size_t> queued_bytes(int fd) {
    int n = 0;
    if (::ioctl(fd, SIOCOUTQ, &n) != 0 || n < 0) return std::nullopt;
    return static_cast<size_t>(n);
}

}  // namespace tracker

namespace tracker::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using Clock = std::chrono::steady_clock;

// Whether a close frame may carry `code` (RFC 6455, 7.4): the codes the protocol defines for
// peers to send, those registered with IANA, and those for libraries and applications.
bool is_sendable_close_code(uint16_t code) {
    if (code < 1000 || code >= 5000) return false;
    if (code >= 3000) return true;
    return code <= 1014 && (code < 1004 || code > 1006);
}

// Follows the frame headers in the bytes read so far, so that a frame announcing more than
// kWsFrameLimit fails the connection at its header (Beast limits only whole messages), and a
// close frame whose code no peer may send fails it at its code (Beast echoes codes from 5000
// on).
class FrameScanner {
  public:
    // Where the bytes read fail the connection, and how it is to be closed.
    struct Fault {
        beast::error_code ec;
        websocket::close_code code;
        // The bytes of the read before the frame at fault, which are sound.
        size_t before = 0;
    };

    template <class Buffers>
    std::optional<Fault> feed(const Buffers& buffers, size_t n) {
        at_ = 0;
        frame_at_ = 0;
        for (auto it = asio::buffer_sequence_begin(buffers);
             n > 0 && it != asio::buffer_sequence_end(buffers); ++it) {
            asio::const_buffer b(*it);
            size_t len = std::min(b.size(), n);
            n -= len;
            if (auto fault = scan(static_cast<const uint8_t*>(b.data()), len)) return fault;
        }
        return std::nullopt;
    }

  private:
    std::optional<Fault> scan(const uint8_t* p, size_t len) {
        while (len > 0) {
            if (payload_left_ > 0 && code_have_ < 2) {
                // A close frame's code, a byte at a time, unmasked.
                code_[code_have_] = *p++ ^ mask_[code_have_];
                ++code_have_;
                --len;
                ++at_;
                --payload_left_;
                const uint16_t code = static_cast<uint16_t>((code_[0] << 8) | code_[1]);
                if (code_have_ == 2 && !is_sendable_close_code(code))
                    return fault(websocket::error::bad_close_code,
                                 websocket::close_code::protocol_error);
                continue;
            }
            if (payload_left_ > 0) {
                size_t skip = static_cast<size_t>(std::min<uint64_t>(payload_left_, len));
                payload_left_ -= skip;
                p += skip;
                len -= skip;
                at_ += skip;
                continue;
            }
            if (have_ == 0) frame_at_ = at_;
            head_[have_++] = *p++;
            --len;
            ++at_;
            if (have_ == 2) {
                uint8_t size7 = head_[1] & 0x7f;
                need_ = 2 + (size7 == 126 ? 2 : size7 == 127 ? 8 : 0) + ((head_[1] & 0x80) ? 4 : 0);
            }
            if (have_ < need_) continue;
            uint64_t size = head_[1] & 0x7f;
            if (size == 126) {
                size = (uint64_t{head_[2]} << 8) | head_[3];
            } else if (size == 127) {
                size = 0;
                for (size_t i = 2; i < 10; ++i) size = (size << 8) | head_[i];
            }
            if (size > kWsFrameLimit)
                return fault(websocket::error::message_too_big, websocket::close_code::too_big);
            constexpr uint8_t kClose = 0x8;
            // Only a close frame's code is read; the other frames' payloads are skipped.
            code_have_ = (head_[0] & 0x0f) == kClose ? 0 : 2;
            for (size_t i = 0; i < 4; ++i)
                mask_[i] = (head_[1] & 0x80) ? head_[need_ - 4 + i] : uint8_t{0};
            payload_left_ = size;
            have_ = 0;
            need_ = 2;
        }
        return std::nullopt;
    }

    Fault fault(websocket::error ec, websocket::close_code code) const {
        return Fault{ec, code, frame_at_};
    }

    uint64_t payload_left_ = 0;
    uint8_t head_[14] = {};
    size_t have_ = 0;
    size_t need_ = 2;
    uint8_t mask_[4] = {};
    uint8_t code_[2] = {};
    size_t code_have_ = 2;
    // Within the bytes being fed: how many came before, and where the last frame began (0 for
    // one that began before them).
    size_t at_ = 0, frame_at_ = 0;
};

// The connection under the WebSocket: reads pass through the frame scanner. A read whose bytes
// fail the connection gives those before the frame at fault, and the next read fails (at once
// when there are none before it); `fault` then tells how the connection is to be closed.
//
// It is the lowest layer Beast sees (it has no `next_layer`), so that whatever Beast would close
// the socket for (its time limits, a cancelled close) only ends the stream: the socket itself is
// closed by `close_when_taken` alone, once the WebSocket is done with it.
class FrameLimitedStream {
  public:
    using executor_type = beast::tcp_stream::executor_type;

    // `progress` is what the connection's writes before the upgrade left with the kernel.
    FrameLimitedStream(beast::tcp_stream next, Clock::duration teardown_limit,
                       const SendProgress& progress)
        : next_(std::move(next)), teardown_limit_(teardown_limit), progress_(progress) {}

    executor_type get_executor() noexcept { return next_.get_executor(); }
    asio::ip::tcp::socket& socket() noexcept { return next_.socket(); }
    Clock::duration teardown_limit() const noexcept { return teardown_limit_; }

    // Ends the stream, as a close of the socket would, and leaves the socket open: the reads and
    // writes in progress are given up, and every later one fails at once.
    void end() {
        ended_ = true;
        beast::error_code ignored;
        next_.socket().cancel(ignored);
    }
    bool ended() const noexcept { return ended_; }
    friend void beast_close_socket(FrameLimitedStream& stream) { stream.end(); }

    // Ends the stream and closes the socket as `close_when_taken` says, with what the writes
    // through it left added to `out`. The stream outlives the close.
    asio::awaitable<void> close(Outgoing& out) {
        end();
        out.began = std::max(out.began, last_written_);
        out.progress = progress_;
        auto closing = close_when_taken(socket(), out);
        co_await std::move(closing);
    }
    const std::optional<FrameScanner::Fault>& fault() const noexcept { return fault_; }

    // What the peer has taken of the connection's writes, and when.
    SendProgress& progress() noexcept { return progress_; }
    // Whether the kernel is looked at after each write too, so that what the peer's system
    // takes of a write at once, into room its buffer had, is no sign of its reader at the next
    // look, while what it takes after the write is. For the idle limit, whose looks are far
    // apart: pings and small pushes would otherwise keep a peer that reads nothing.
    void look_after_writes(bool on) { looks_after_writes_ = on; }
    // When bytes last came from the peer.
    Clock::time_point last_heard() const noexcept { return last_heard_; }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return asio::async_compose<Token, void(beast::error_code, size_t)>(
            [this, buffers, started = false](auto& self, beast::error_code ec = {},
                                             size_t n = 0) mutable {
                if (!started) {
                    started = true;
                    if (ended_)
                        asio::post(next_.get_executor(), std::move(self));
                    else
                        next_.async_write_some(buffers, std::move(self));
                    return;
                }
                if (ended_) return self.complete(kEnded, 0);
                if (n > 0) last_written_ = Clock::now();
                if (!ec || n > 0)
                    progress_.wrote(n, n < asio::buffer_size(buffers), last_written_,
                                    next_.socket().native_handle());
                if (n > 0 && looks_after_writes_)
                    (void)progress_.look(next_.socket().native_handle(), last_written_);
                self.complete(ec, n);
            },
            token, next_);
    }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        enum class Step { Start, Read, Failed };
        return asio::async_compose<Token, void(beast::error_code, size_t)>(
            [this, buffers, step = Step::Start](auto& self, beast::error_code ec = {},
                                                size_t n = 0) mutable {
                switch (step) {
                    case Step::Start:
                        step = fault_ || ended_ ? Step::Failed : Step::Read;
                        if (step == Step::Failed)
                            asio::post(next_.get_executor(), std::move(self));
                        else
                            next_.async_read_some(buffers, std::move(self));
                        return;
                    case Step::Read:
                        if (ended_) return self.complete(kEnded, 0);
                        if (!ec) {
                            if (n > 0) last_heard_ = Clock::now();
                            fault_ = scanner_.feed(buffers, n);
                            if (fault_ && fault_->before == 0) return self.complete(fault_->ec, 0);
                            if (fault_) n = fault_->before;
                        }
                        return self.complete(ec, n);
                    case Step::Failed:
                        return self.complete(fault_ ? fault_->ec : kEnded, 0);
                }
            },
            token, next_);
    }

  private:
    // What an operation on an ended stream fails with: a failure of the connection, after which
    // Beast takes the WebSocket for closed, where a cancellation would leave it open.
    static constexpr auto kEnded = asio::error::connection_aborted;

    beast::tcp_stream next_;
    bool ended_ = false;
    FrameScanner scanner_;
    std::optional<FrameScanner::Fault> fault_;
    Clock::duration teardown_limit_;
    SendProgress progress_;
    // When the last bytes went into the kernel's buffers.
    Clock::time_point last_written_{};
    Clock::time_point last_heard_{};
    bool looks_after_writes_ = false;
};

// The closing handshake ends the connection beneath, as Beast's own teardown does but for the
// close: our side is shut down, and the peer's end of its own stream awaited. That wait is
// bounded. After a frame that failed the connection (text that is no UTF-8, a message too long)
// Beast is inside the read, not inside a close, and no timer of its own covers it: a peer that
// kept the connection open would hold the read, and the socket loop behind it, for good. The
// socket is left open for `close_when_taken`.
asio::awaitable<beast::error_code> tear_down(FrameLimitedStream& stream) {
    beast::error_code ec;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    if (stream.ended()) co_return asio::error::connection_aborted;
    asio::steady_timer limit(stream.get_executor(), stream.teardown_limit());
    // The stream outlives the wait; the timer's handler runs on the stream's strand.
    auto reading = std::make_shared<bool>(true);
    limit.async_wait([&stream, reading](beast::error_code e) {
        if (!e && *reading) stream.end();
    });
    // A peer that still sends past the close will not end its stream soon: the wait ends at
    // the first bytes, and the close drops them and what follows.
    char dropped[4096];
    co_await stream.socket().async_read_some(asio::buffer(dropped),
                                             asio::redirect_error(asio::use_awaitable, ec));
    *reading = false;
    limit.cancel();
    if (ec == asio::error::eof) ec = {};
    co_return ec;
}

template <class Handler>
void async_teardown(beast::role_type, FrameLimitedStream& stream, Handler&& handler) {
    auto ex = asio::get_associated_executor(handler, stream.get_executor());
    asio::co_spawn(stream.get_executor(), tear_down(stream),
                   asio::bind_executor(ex, [h = std::forward<Handler>(handler)](
                                               std::exception_ptr, beast::error_code ec) mutable {
                       std::move(h)(ec);
                   }));
}

class BeastWebSocket final : public WebSocket, public std::enable_shared_from_this<BeastWebSocket> {
  public:
    // `proven` is told once when the task says its peer has shown the token.
    BeastWebSocket(websocket::stream<FrameLimitedStream> ws, const WebSocketTimeouts& timeouts,
                   std::function<void()> proven)
        : ws_(std::move(ws)),
          strand_(ws_.get_executor()),
          timeouts_(timeouts),
          proven_(std::move(proven)),
          signal_(strand_),
          // Runs while a send holds the socket, and after it while the kernel holds what the
          // sends left, until the connection is finished. It has taken nothing for the write
          // limit already: the close owes it no more.
          send_watch_(strand_,
                      [this] {
                          owed_nothing_ = true;
                          end_connection();
                      }),
          liveness_(strand_) {
        ws_.text(true);
        ws_.set_option(beast_timeouts());
        ws_.next_layer().look_after_writes(timeouts_.idle.has_value());
        // Runs on the strand, inside the reads; Beast's own keep-alive pings carry no mark.
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            if (kind != websocket::frame_type::pong || !pong_watcher_) return;
            uint64_t mark = 0;
            const char* end = payload.data() + payload.size();
            auto [at, ec] = std::from_chars(payload.data(), end, mark);
            if (ec == std::errc() && at == end && !payload.empty()) pong_watcher_(mark);
        });
    }

    asio::awaitable<WsFrame> read(std::optional<Clock::time_point> deadline) override {
        auto op = asio::co_spawn(strand_, read_on_strand(shared_from_this(), deadline),
                                 asio::use_awaitable);
        co_return co_await std::move(op);
    }

    asio::awaitable<bool> send_text(std::shared_ptr<const std::string> text) override {
        auto op = asio::co_spawn(strand_,
                                 send_on_strand(shared_from_this(), std::move(text), std::nullopt),
                                 asio::use_awaitable);
        co_return co_await std::move(op);
    }

    asio::awaitable<bool> send_ping(uint64_t mark) override {
        auto op = asio::co_spawn(strand_, send_on_strand(shared_from_this(), nullptr, mark),
                                 asio::use_awaitable);
        co_return co_await std::move(op);
    }

    asio::awaitable<bool> watch_pongs(std::function<void(uint64_t)> seen) override {
        auto op = asio::co_spawn(strand_, watch_on_strand(shared_from_this(), std::move(seen)),
                                 asio::use_awaitable);
        co_return co_await std::move(op);
    }

    asio::awaitable<void> limit_messages(size_t bytes) override {
        auto op = asio::co_spawn(strand_, limit_on_strand(shared_from_this(), bytes),
                                 asio::use_awaitable);
        co_await std::move(op);
    }

    asio::awaitable<void> close() override {
        auto op = asio::co_spawn(strand_, close_on_strand(shared_from_this(), std::nullopt),
                                 asio::use_awaitable);
        co_await std::move(op);
    }

    asio::awaitable<void> close_at_once() override {
        auto op = asio::co_spawn(strand_, close_on_strand(shared_from_this(), Clock::duration{}),
                                 asio::use_awaitable);
        co_await std::move(op);
    }

    // Ends the connection and closes its socket as `close_when_taken` says, with what the
    // connection's HTTP answers left in `out`; nothing uses the socket any more.
    asio::awaitable<void> finish(Outgoing& out) {
        auto op =
            asio::co_spawn(strand_, finish_on_strand(shared_from_this(), out), asio::use_awaitable);
        co_await std::move(op);
    }

    asio::awaitable<void> reset_when_ended() override {
        auto op = asio::co_spawn(strand_, reset_on_strand(shared_from_this()), asio::use_awaitable);
        co_await std::move(op);
    }

    void shown_token() override {
        asio::dispatch(strand_, [self = shared_from_this()] {
            if (auto proven = std::exchange(self->proven_, nullptr)) proven();
        });
    }

    asio::ip::tcp::socket& socket() { return ws_.next_layer().socket(); }

  private:
    // A sender waiting for its turn; woken by the sender before it.
    struct Turn {
        asio::steady_timer timer;
        bool granted = false;
    };

    // Beast's timer settings: the handshakes' limit alone. The idle limit is kept here
    // (`watch_peer`), since Beast's counts only what the peer sends: a peer that reads a long
    // message slowly can answer no ping before the message ahead of it is read, and would be
    // let go while it takes every byte.
    websocket::stream_base::timeout beast_timeouts() const {
        websocket::stream_base::timeout t{};
        t.handshake_timeout = timeouts_.handshake;
        t.idle_timeout = websocket::stream_base::none();
        t.keep_alive_pings = false;
        return t;
    }

    // The idle limit, while a read waits on the peer: a ping goes out once half of it has passed
    // without a sign of the peer, and the connection ends after all of it. A sign is a byte
    // from the peer, or bytes of the writes the peer took (`SendProgress`); so a write that the
    // peer takes, in progress or already wholly in the kernel, counts as the write limit counts
    // it, from the last bytes taken, while a host that is gone, which takes none, is let go.
    static void watch_peer(const std::shared_ptr<BeastWebSocket>& self) {
        if (!self->timeouts_.idle || !self->waiting_on_peer_) return;
        const Clock::duration idle = *self->timeouts_.idle;
        FrameLimitedStream& next = self->ws_.next_layer();
        const Clock::time_point now = Clock::now();
        (void)next.progress().look(self->socket().native_handle(), now);
        const Clock::time_point sign =
            std::max({self->waiting_since_, next.last_heard(), next.progress().taken_at()});
        if (now >= sign + idle) {
            self->end_connection();
            return;
        }
        Clock::time_point due = sign + idle / 2;
        if (now >= due) {
            if (self->pinged_at_ < sign) {
                self->pinged_at_ = now;
                asio::co_spawn(self->strand_, send_on_strand(self, nullptr, std::nullopt),
                               [](std::exception_ptr failure, bool) {
                                   if (failure)
                                       engine::exe::report_task_failure(
                                           "A WebSocket keep-alive ping", failure,
                                           "it is not sent");
                               });
            }
            due = sign + idle;
        }
        self->liveness_.expires_at(due);
        self->liveness_.async_wait([self](beast::error_code ec) {
            if (!ec) watch_peer(self);
        });
    }

    static asio::awaitable<void> reset_on_strand(std::shared_ptr<BeastWebSocket> self) {
        self->owed_nothing_ = true;
        co_return;
    }

    static asio::awaitable<void> limit_on_strand(std::shared_ptr<BeastWebSocket> self,
                                                 size_t bytes) {
        self->message_limit_ = bytes;
        self->ws_.read_message_max(bytes);
        co_return;
    }

    static asio::awaitable<bool> watch_on_strand(std::shared_ptr<BeastWebSocket> self,
                                                 std::function<void(uint64_t)> seen) {
        self->pong_watcher_ = std::move(seen);
        co_return true;
    }

    static asio::awaitable<WsFrame> read_on_strand(std::shared_ptr<BeastWebSocket> self,
                                                   std::optional<Clock::time_point> deadline) {
        co_await asio::this_coro::throw_if_cancelled(false);
        if (!self->slot_ && !self->reading_) {
            if (self->ended_) co_return WsFrame{WsFrame::Kind::Closed, {}};
            self->reading_ = true;
            asio::co_spawn(self->strand_, pump(self), [self](std::exception_ptr failure) {
                if (!failure) return;
                // The reading ends as at a failure of the connection, which is closed.
                engine::exe::report_task_failure("A WebSocket read", failure, "it is closed");
                self->ended_ = true;
                self->reading_ = false;
                self->slot_ = WsFrame{WsFrame::Kind::Closed, {}};
                self->end_connection();
                self->signal_.cancel();
            });
        }
        while (!self->slot_) {
            self->signal_.expires_at(deadline ? *deadline : Clock::time_point::max());
            beast::error_code ec;
            co_await self->signal_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (self->slot_) break;
            // The timer ran out: the deadline passed. Aborted without a message: the caller
            // gave up the wait. Either way the pending read stays for the next call.
            if (!ec) co_return WsFrame{WsFrame::Kind::TimedOut, {}};
            auto state = co_await asio::this_coro::cancellation_state;
            if (state.cancelled() != asio::cancellation_type::none)
                co_return WsFrame{WsFrame::Kind::TimedOut, {}};
        }
        WsFrame frame = std::move(*self->slot_);
        self->slot_.reset();
        co_return frame;
    }

    static asio::awaitable<void> pump(std::shared_ptr<BeastWebSocket> self) {
        std::string data;
        auto buffer = asio::dynamic_buffer(data, self->message_limit_);
        beast::error_code ec;
        self->waiting_on_peer_ = true;
        self->waiting_since_ = Clock::now();
        watch_peer(self);
        co_await self->ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        self->waiting_on_peer_ = false;
        self->liveness_.cancel();
        WsFrame frame;
        if (ec) {
            // A close frame, the end of the stream and a failure all end the reading for good.
            self->ended_ = true;
            frame.kind = WsFrame::Kind::Closed;
            // Bytes that fail the connection before Beast parses them: the close frame that
            // Beast would send is sent here, and the connection torn down as Beast would.
            if (const auto& fault = self->ws_.next_layer().fault()) {
                (void)co_await send_on_strand(self, nullptr, std::nullopt, fault->code);
                beast::error_code torn;
                auto token = asio::redirect_error(asio::use_awaitable, torn);
                co_await asio::async_initiate<decltype(token), void(beast::error_code)>(
                    [&self](auto handler) {
                        async_teardown(beast::role_type::server, self->ws_.next_layer(),
                                       std::move(handler));
                    },
                    token);
                self->end_connection();
            }
        } else {
            frame.kind = self->ws_.got_text() ? WsFrame::Kind::Text : WsFrame::Kind::Binary;
            frame.data = std::move(data);
        }
        self->slot_ = std::move(frame);
        self->reading_ = false;
        self->signal_.cancel();
    }

    // Sends the text, or without one a ping carrying `mark` (none: an empty one, the idle
    // limit's), or with `close` a close frame of that code written beneath Beast, for a
    // connection Beast already takes for failed.
    static asio::awaitable<bool> send_on_strand(
        std::shared_ptr<BeastWebSocket> self, std::shared_ptr<const std::string> text,
        std::optional<uint64_t> mark, std::optional<websocket::close_code> close = std::nullopt) {
        // A write given up half-way would leave a broken frame on the wire.
        co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
        if (self->writing_) {
            Turn turn{asio::steady_timer(self->strand_, Clock::time_point::max())};
            self->waiting_.push_back(&turn);
            while (!turn.granted) {
                beast::error_code ec;
                co_await turn.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            }
        }
        self->writing_ = true;
        bool sent = false;
        if (!self->write_failed_) {
            // A peer that reads slowly but steadily keeps its connection however long a push
            // takes; one that takes nothing for the send limit is reset, since what is queued
            // for it would stay in the kernel for as long as it goes on not reading. So too
            // once the write has ended, while the kernel holds what it left: a push that fits
            // the buffers is written at once, read or not.
            self->send_watch_.start(self->socket(), self->ws_.next_layer().progress(),
                                    self->timeouts_.send);
            beast::error_code ec;
            if (close) {
                // A server's frame is unmasked: the final close opcode, the length, the code.
                const auto code = static_cast<uint16_t>(*close);
                const uint8_t frame[4] = {0x88, 2, static_cast<uint8_t>(code >> 8),
                                          static_cast<uint8_t>(code & 0xff)};
                co_await asio::async_write(beast::get_lowest_layer(self->ws_), asio::buffer(frame),
                                           asio::redirect_error(asio::use_awaitable, ec));
            } else if (text) {
                co_await self->ws_.async_write(asio::buffer(*text),
                                               asio::redirect_error(asio::use_awaitable, ec));
            } else {
                char digits[24];
                const auto end =
                    mark ? std::to_chars(digits, digits + sizeof digits, *mark).ptr : digits;
                co_await self->ws_.async_ping(websocket::ping_data(digits, end),
                                              asio::redirect_error(asio::use_awaitable, ec));
            }
            if (ec)
                self->send_watch_.stop();
            else
                self->send_watch_.stop_when_taken();
            sent = !ec;
            if (ec) self->write_failed_ = true;
        }
        self->pass_turn();
        co_return sent;
    }

    // Ends the connection beneath: every pending operation fails, and every later one. The
    // socket stays open until `finish` closes it.
    void end_connection() { ws_.next_layer().end(); }

    void pass_turn() {
        if (waiting_.empty()) {
            writing_ = false;
            return;
        }
        Turn* next = waiting_.front();
        waiting_.pop_front();
        next->granted = true;  // `writing_` stays set: the turn goes straight to it
        next->timer.cancel();
    }

    // The closing handshake, cut short after `grace` when one is given: with none, Beast's own
    // timers bound it (the handshake limit and the teardown's).
    static asio::awaitable<void> close_on_strand(std::shared_ptr<BeastWebSocket> self,
                                                 std::optional<Clock::duration> grace) {
        co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
        if (self->closing_) co_return;
        self->closing_ = true;
        beast::error_code ec;
        if (self->ws_.is_open()) {
            asio::steady_timer cut(self->strand_);
            if (grace) {
                // Runs on the strand after the close has started, so after the close frame was
                // handed to the connection, if it took it at once.
                cut.expires_after(*grace);
                cut.async_wait([self](beast::error_code e) {
                    if (!e) self->end_connection();
                });
            }
            co_await self->ws_.async_close(websocket::close_code::normal,
                                           asio::redirect_error(asio::use_awaitable, ec));
            cut.cancel();
        }
        // After a clean close Beast has torn the connection down; after a failed one this ends
        // it, and with it a read still pending.
        self->end_connection();
    }

    static asio::awaitable<void> finish_on_strand(std::shared_ptr<BeastWebSocket> self,
                                                  Outgoing& out) {
        co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
        // What it would tell lives with the connection's HTTP frame, which ends with this.
        self->proven_ = nullptr;
        // From here the close keeps what the kernel still holds toward the peer.
        self->send_watch_.stop();
        if (self->owed_nothing_) out.limit = Clock::duration::zero();
        auto closing = self->ws_.next_layer().close(out);
        co_await std::move(closing);
    }

    websocket::stream<FrameLimitedStream> ws_;
    asio::any_io_executor strand_;
    const WebSocketTimeouts timeouts_;
    std::function<void()> proven_;
    // Reading.
    asio::steady_timer signal_;
    std::optional<WsFrame> slot_;
    bool reading_ = false;
    bool ended_ = false;
    size_t message_limit_ = kWsMessageLimit;
    std::function<void(uint64_t)> pong_watcher_;
    // Sending.
    bool writing_ = false;
    bool write_failed_ = false;
    std::deque<Turn*> waiting_;
    SendWatch send_watch_;
    // Keeping the connection (`watch_peer`).
    asio::steady_timer liveness_;
    bool waiting_on_peer_ = false;
    Clock::time_point waiting_since_{};
    Clock::time_point pinged_at_{};
    // Whether what the peer has not taken is dropped at the close, not waited for.
    bool owed_nothing_ = false;
    bool closing_ = false;
};

// Beast checks only that the key is there and not too long; a request whose key is not the one
// field RFC 6455 asks for is given, in its place, a key Beast refuses as invalid. It then gets
// Beast's own rejection (400, "The WebSocket handshake Sec-WebSocket-Key field is invalid"),
// after Beast's checks of what comes before the key, as any request that is no valid upgrade.
void refuse_invalid_key(beast::http::request<beast::http::string_body>& req) {
    const auto field = beast::http::field::sec_websocket_key;
    const size_t keys = req.count(field);
    if (keys == 0 || (keys == 1 && is_websocket_key(req[field]))) return;
    req.set(field, std::string(64, '*'));
}

}  // namespace

bool is_websocket_key(std::string_view key) {
    constexpr size_t kChars = 22;
    if (key.size() != kChars + 2 || key.substr(kChars) != "==") return false;
    return std::all_of(key.begin(), key.begin() + kChars, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/';
    });
}

asio::awaitable<void> serve_websocket(beast::tcp_stream stream,
                                      beast::http::request<beast::http::string_body> req,
                                      Response res, const Handover& handover) {
    // The WebSocket keeps its own timers: the HTTP idle limit must not end the connection.
    stream.expires_never();
    const WebSocketTimeouts timeouts = res.websocket_timeouts;
    websocket::stream<FrameLimitedStream> ws{
        FrameLimitedStream(std::move(stream), timeouts.handshake, handover.out.progress)};
    handover.moved(ws.next_layer().socket());
    // The opening handshake alone; the socket sets its own once it is open.
    websocket::stream_base::timeout opening{};
    opening.handshake_timeout = timeouts.handshake;
    opening.idle_timeout = websocket::stream_base::none();
    opening.keep_alive_pings = false;
    ws.set_option(opening);
    ws.read_message_max(kWsMessageLimit);
    // A snapshot is one message of several hundred kilobytes pushed to every dashboard: cut
    // into small frames, each one a separate write, the pushes fall behind the broadcast under
    // load and the dashboards are dropped for lagging. Whole messages go out in one write.
    ws.auto_fragment(false);
    ws.set_option(
        websocket::stream_base::decorator([headers = res.headers](websocket::response_type& out) {
            for (const auto& [name, value] : headers) out.set(name, value);
        }));
    refuse_invalid_key(req);
    beast::error_code ec;
    co_await ws.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        // Beast has written its rejection, the connection's last answer.
        auto closing = ws.next_layer().close(handover.out);
        co_await std::move(closing);
        co_return;
    }
    // A failure only leaves the system's own tuning.
    ws.next_layer().socket().set_option(asio::socket_base::send_buffer_size(kWsSendBuffer), ec);
    std::function<void()> proven = handover.proven;
    if (res.websocket_held_by_route) std::exchange(proven, nullptr)();
    auto socket = std::make_shared<BeastWebSocket>(std::move(ws), timeouts, std::move(proven));
    handover.moved(socket->socket());
    auto task = res.websocket(socket);
    // What the route's loop throws ends this connection alone, at once: no closing handshake
    // is owed to a peer whose exchange broke off.
    std::exception_ptr failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        engine::exe::report_task_failure("A WebSocket connection", failure, "it is closed");
        auto ending = socket->close_at_once();
        co_await std::move(ending);
    } else {
        auto closing = socket->close();
        co_await std::move(closing);
    }
    auto finishing = socket->finish(handover.out);
    co_await std::move(finishing);
}

}  // namespace tracker::http
