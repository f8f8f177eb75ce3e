#include "main/http_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/exe/cancel.hpp"
#include "engine/exe/task_failure.hpp"
#include "main/body_budget.hpp"
#include "main/connection_close.hpp"
#include "main/http_header.hpp"
#include "main/send_budget.hpp"
#include "main/socket_slots.hpp"
#include "main/websocket_session.hpp"

namespace tracker::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// Largest request line and header fields together; a longer block is refused with 431.
constexpr uint32_t kHeaderLimit = 8 * 1024;
constexpr std::string_view kAuthorization = "Authorization";

using Parser = bhttp::request_parser<bhttp::string_body>;

void reset(std::optional<Parser>& parser) {
    parser.emplace();
    parser->header_limit(kHeaderLimit);
    parser->body_limit(kBodyLimit);
}

// Copies the request line and header fields, before the body is read: what the route and its
// admission see, so that no trailer field can add to them (RFC 9110, 6.5.1). The parser trimmed
// the blanks around each value: the first Authorization value is taken from the `raw` header
// block instead, so that the bearer check sees it as sent.
Request request_head(const bhttp::request_header<>& h, std::string_view raw) {
    Request req;
    req.method = std::string(h.method_string());
    std::string_view target = h.target();
    req.path = std::string(target.substr(0, target.find('?')));
    req.headers.reserve(16);
    std::optional<std::string_view> authorization = raw_field_value(raw, kAuthorization);
    for (const auto& f : h) {
        std::string_view value = f.value();
        if (authorization && iequals(f.name_string(), kAuthorization))
            value = *std::exchange(authorization, std::nullopt);
        req.headers.emplace_back(std::string(f.name_string()), std::string(value));
    }
    return req;
}

using Clock = std::chrono::steady_clock;

// One write of the connection, an answer or an interim one: its bytes counted in `out`, and the
// connection reset should its client take none of them for the write limit (`SendWatch`).
class Writing {
  public:
    Writing(beast::tcp_stream& stream, Outgoing& out, SendWatch& watch)
        : socket_(stream.socket()), out_(out), watch_(watch) {
        // The watch bounds the write: a time limit of the stream would end it however steadily
        // the client takes its bytes.
        stream.expires_never();
        out.began = Clock::now();
        watch.start(socket_, out.progress, out.limit);
    }
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;
    // What the kernel holds once the write has ended is where the close's looks start from.
    ~Writing() {
        watch_.stop();
        (void)out_.progress.look(socket_.native_handle(), Clock::now());
    }
    void wrote(size_t n, bool short_of_offered) {
        out_.progress.wrote(n, short_of_offered, Clock::now(), socket_.native_handle());
    }

  private:
    tcp::socket& socket_;
    Outgoing& out_;
    SendWatch& watch_;
};

asio::awaitable<void> write_response(beast::tcp_stream& stream, const Response& res,
                                     unsigned version, bool keep_alive, Outgoing& sent,
                                     SendWatch& watch, beast::error_code& ec) {
    bhttp::response<bhttp::span_body<const char>> out;
    out.version(version);
    out.result(res.status);
    for (const auto& [k, v] : res.headers) out.insert(k, v);
    std::string_view body = res.body();
    out.content_length(res.content_length());
    out.keep_alive(keep_alive);
    if (!res.omit_body) out.body() = boost::span<const char>(body.data(), body.size());
    bhttp::response_serializer<bhttp::span_body<const char>> sr(out);
    sr.split(res.omit_body);
    const auto done = [&] { return res.omit_body ? sr.is_header_done() : sr.is_done(); };
    // An answer the connection could not take at once waits on the client, for as long as it
    // takes bytes.
    Writing writing(stream, sent, watch);
    while (!done()) {
        const size_t n = co_await bhttp::async_write_some(
            stream, sr, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        // Written only in part: the rest waits for room in the buffers.
        writing.wrote(n, !done());
    }
}

// Writes `bytes` whole, as an answer is written.
asio::awaitable<void> write_interim(beast::tcp_stream& stream, std::string_view bytes,
                                    Outgoing& sent, SendWatch& watch, beast::error_code& ec) {
    Writing writing(stream, sent, watch);
    while (!bytes.empty()) {
        const size_t n = co_await stream.async_write_some(
            asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        writing.wrote(n, n < bytes.size());
        bytes.remove_prefix(n);
    }
}

// Ends what waits on the socket once `after` has passed, with operation_aborted, and leaves the
// socket open, where the stream's own limit would close it: a connection whose client has not
// taken its last answer yet is then closed as `close_when_taken` says. Runs on the connection's
// strand; nothing is ended once it is destroyed.
class ReadDeadline {
  public:
    ReadDeadline(tcp::socket& socket, Clock::duration after)
        : armed_(std::make_shared<bool>(true)), timer_(socket.get_executor()) {
        timer_.expires_after(after);
        timer_.async_wait([armed = armed_, &socket](const beast::error_code& ec) {
            if (ec || !*armed) return;
            beast::error_code ignored;
            socket.cancel(ignored);
        });
    }
    ReadDeadline(const ReadDeadline&) = delete;
    ReadDeadline& operator=(const ReadDeadline&) = delete;
    ~ReadDeadline() {
        *armed_ = false;
        timer_.cancel();
    }

  private:
    std::shared_ptr<bool> armed_;
    asio::steady_timer timer_;
};

asio::awaitable<size_t> read_some(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                  beast::error_code& ec) {
    constexpr size_t kReadSize = 16 * 1024;
    size_t n = co_await stream.async_read_some(buffer.prepare(kReadSize),
                                               asio::redirect_error(asio::use_awaitable, ec));
    buffer.commit(n);
    co_return n;
}

// Reads until the parser has the whole header of the next request, as Beast's own reading does,
// and keeps in `raw` the bytes it was parsed from. What follows the header stays in `buffer`.
// end_of_stream when the connection ended before the request began.
asio::awaitable<void> read_header(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                  Parser& parser, std::string& raw, beast::error_code& ec) {
    for (;;) {
        std::string_view data(static_cast<const char*>(buffer.data().data()), buffer.size());
        if (raw.empty()) {
            // Empty lines before the request line are passed over (RFC 9112, 2.2).
            size_t empty = 0;
            while (data.substr(empty, 2) == "\r\n") empty += 2;
            buffer.consume(empty);
            data.remove_prefix(empty);
        }
        // A lone CR there may begin one more.
        if (!data.empty() && !(raw.empty() && data == "\r")) {
            const size_t used = parser.put(asio::buffer(data.data(), data.size()), ec);
            raw.append(data.data(), used);
            buffer.consume(used);
            if (ec != bhttp::error::need_more) co_return;
        }
        co_await read_some(stream, buffer, ec);
        if (ec == asio::error::eof)
            ec = raw.empty() && buffer.size() == 0 ? bhttp::error::end_of_stream
                                                   : bhttp::error::partial_message;
        if (ec) co_return;
    }
}

// Whether `pending`, a chunk line the parser holds until it is whole, begins the last chunk
// (the one its trailer follows): a size of zeros, after the line end of the chunk before.
bool is_last_chunk(std::string_view pending) {
    if (pending.starts_with("\r\n")) pending.remove_prefix(2);
    const size_t zeros = pending.find_first_not_of('0');
    return zeros != 0 && (zeros == std::string_view::npos ||
                          !std::isxdigit(static_cast<unsigned char>(pending[zeros])));
}

bool has_bare_line_feed(std::string_view bytes) {
    for (size_t at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1))
        if (at == 0 || bytes[at - 1] != '\r') return true;
    return false;
}

// The bytes of the fields of `h` as sent, their line ends included.
size_t field_bytes(const bhttp::fields& h) {
    size_t n = 0;
    for (const auto& f : h) n += f.name_string().size() + f.value().size() + 4;
    return n;
}

// Reads the rest of a request whose header is in, as Beast's own reading does, but hands the
// parser no more than kHeaderLimit bytes at a time beyond what it has taken. A chunk's size line,
// and the last chunk with its trailer, are held until whole: unbounded, they would be buffered
// without end, and a trailer field past the size a field may have makes the parser throw. The
// last chunk held past that is refused as a header is (header_limit), another line as a bad
// chunk.
asio::awaitable<void> read_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                Parser& parser, beast::error_code& ec) {
    parser.eager(true);
    for (;;) {
        if (buffer.size() != 0) {
            const auto data = buffer.data();
            const size_t offered = std::min<size_t>(data.size(), kHeaderLimit);
            const size_t used = parser.put(asio::buffer(data.data(), offered), ec);
            buffer.consume(used);
            if (parser.is_done() || (ec && ec != bhttp::error::need_more)) co_return;
            ec = {};
            if (used != 0) continue;
            const std::string_view held(static_cast<const char*>(data.data()), offered);
            // The parser ends a line only at a CRLF: one ended by a bare LF would be held until
            // the body's time ran out.
            if (has_bare_line_feed(held)) {
                ec = bhttp::error::bad_chunk;
                co_return;
            }
            if (offered == kHeaderLimit) {
                ec = is_last_chunk(held) ? bhttp::error::header_limit : bhttp::error::bad_chunk;
                co_return;
            }
        }
        co_await read_some(stream, buffer, ec);
        if (ec == asio::error::eof) ec = bhttp::error::partial_message;
        if (ec) co_return;
    }
}

// Only these routes look at the Authorization value, and a value they cannot accept is
// answered there with 401.
bool checks_bearer(std::string_view path) {
    return path == "/query" || path == "/api/stats";
}

// A header the parser refused for a control byte in the Authorization value of a request to a
// route that checks the token is parsed again with that byte masked, so that the request
// reaches its route, which refuses the value as sent. Anything else wrong with the header still
// fails the parse. Gives the masked parse's outcome; `raw` is then the block as sent.
asio::awaitable<beast::error_code> reparse_masked(beast::tcp_stream& stream,
                                                  beast::flat_buffer& buffer,
                                                  std::optional<Parser>& parser, std::string& raw) {
    const beast::error_code refused = bhttp::error::bad_value;
    const auto taken = buffer.data();
    raw.append(static_cast<const char*>(taken.data()), taken.size());
    buffer.consume(taken.size());
    beast::error_code ec;
    std::optional<size_t> end;
    while (!(end = header_block_end(raw))) {
        if (raw.size() >= kHeaderLimit) co_return bhttp::error::header_limit;
        co_await read_some(stream, buffer, ec);
        const auto more = buffer.data();
        raw.append(static_cast<const char*>(more.data()), more.size());
        buffer.consume(more.size());
        if (ec) co_return refused;
    }
    if (*end > kHeaderLimit) co_return bhttp::error::header_limit;
    if (!checks_bearer(request_path(raw))) co_return refused;
    // Bytes past the header go back for the body.
    const auto rest = buffer.prepare(raw.size() - *end);
    std::memcpy(rest.data(), raw.data() + *end, rest.size());
    buffer.commit(rest.size());
    raw.resize(*end);

    std::string masked = raw;
    if (!mask_control_bytes(masked, kAuthorization)) co_return refused;
    reset(parser);
    const size_t used = parser->put(asio::buffer(masked), ec);
    if (ec == bhttp::error::body_limit) co_return ec;
    if (ec || used != masked.size() || !parser->is_header_done()) co_return refused;
    co_return beast::error_code{};
}

// The transfer codings of a request's Transfer-Encoding fields, in order, their parameters
// left out.
std::vector<std::string_view> transfer_codings(const bhttp::fields& fields) {
    std::vector<std::string_view> codings;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    for (const auto& f : fields) {
        if (f.name() != bhttp::field::transfer_encoding) continue;
        std::string_view rest = f.value();
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            std::string_view item = rest.substr(0, std::min(comma, rest.find(';')));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            while (!item.empty() && blank(item.front())) item.remove_prefix(1);
            while (!item.empty() && blank(item.back())) item.remove_suffix(1);
            // The list's rules allow empty elements, which name nothing.
            if (!item.empty()) codings.push_back(item);
        }
    }
    return codings;
}

// A Host value: a host (a name, an IPv4 address or a bracketed IP literal) and an optional
// port (RFC 3986, 3.2.2 and 3.2.3); empty names are allowed.
bool is_host_value(std::string_view v) {
    const auto is_hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    const auto name_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
    };
    size_t i = 0;
    if (!v.empty() && v[0] == '[') {
        const size_t close = v.find(']');
        if (close == std::string_view::npos || close == 1) return false;
        for (char c : v.substr(1, close - 1))
            if (!name_char(c) && c != ':') return false;
        i = close + 1;
    } else {
        while (i < v.size() && v[i] != ':') {
            if (v[i] == '%') {
                if (i + 2 >= v.size() || !is_hex(v[i + 1]) || !is_hex(v[i + 2])) return false;
                i += 3;
            } else if (!name_char(v[i])) {
                return false;
            } else {
                ++i;
            }
        }
    }
    if (i == v.size()) return true;
    if (v[i] != ':') return false;
    return std::all_of(v.begin() + static_cast<std::ptrdiff_t>(i) + 1, v.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// What RFC 7230 asks of a request's framing and Host beyond what the parser checks, as the
// status it is refused with: 400 when the final transfer coding is not chunked (the body's end
// cannot be told) or chunked is applied twice, 501 for any other coding (the server undoes
// none), 400 for an HTTP/1.1 request without Host, a request with two, or a Host that is no
// host. None for a request that may be served.
std::optional<unsigned> refusal_of_framing(const bhttp::request_header<>& h) {
    const std::vector<std::string_view> codings = transfer_codings(h);
    const auto chunked = [](std::string_view c) { return iequals(c, "chunked"); };
    if (h.count(bhttp::field::transfer_encoding) > 0) {
        if (codings.empty() || !chunked(codings.back())) return 400;
        if (std::count_if(codings.begin(), codings.end(), chunked) > 1) return 400;
        if (!std::all_of(codings.begin(), codings.end(), chunked)) return 501;
    }
    const size_t hosts = h.count(bhttp::field::host);
    if (hosts > 1 || (hosts == 0 && h.version() >= 11)) return 400;
    if (hosts == 1 && !is_host_value(h[bhttp::field::host])) return 400;
    return std::nullopt;
}

// Watches the connection while its request is handled: the client closing or resetting it
// sets `gone`, so that work nobody waits for any more can stop. Bytes that arrive meanwhile
// (a pipelined request) end the watch unread. Runs on the connection's strand.
class PeerWatch {
  public:
    explicit PeerWatch(tcp::socket& socket) : state_(std::make_shared<State>()), socket_(socket) {
        arm(state_, socket_);
    }
    PeerWatch(const PeerWatch&) = delete;
    PeerWatch& operator=(const PeerWatch&) = delete;
    ~PeerWatch() { stop(); }

    const std::shared_ptr<std::atomic<bool>>& gone() const { return state_->gone; }

    // After this the wait's handler, even one already due, leaves the socket alone.
    void stop() {
        if (!state_->watching) return;
        state_->watching = false;
        beast::error_code ec;
        socket_.cancel(ec);
    }

  private:
    struct State {
        bool watching = true;
        std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
    };

    static void arm(const std::shared_ptr<State>& state, tcp::socket& socket) {
        socket.async_wait(tcp::socket::wait_read, [state, &socket](const beast::error_code& ec) {
            if (!state->watching || ec == asio::error::operation_aborted) return;
            if (ec) {
                engine::exe::raise_cancel(*state->gone);
                return;
            }
            char byte;
            const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                arm(state, socket);
                return;
            }
            if (n <= 0) engine::exe::raise_cancel(*state->gone);
        });
    }

    std::shared_ptr<State> state_;
    tcp::socket& socket_;
};

// Whether the client waits for a 100 (Continue) before it sends the body (RFC 9110, 10.1.1);
// an HTTP/1.0 client cannot, and its expectation is ignored.
bool expects_continue(const bhttp::request_header<>& h) {
    return h.version() >= 11 && iequals(h[bhttp::field::expect], "100-continue");
}

// The connections served at once (see ConnectionShares).
struct Served {
    explicit Served(const ConnectionShares& shares)
        : total(shares.total), unproven(shares.unproven) {}
    const size_t total;
    std::atomic<size_t> open{0};
    SocketSlots unproven;
};

// One connection counted in `Served::open`, until it is destroyed or leaves it first.
class Counted {
  public:
    explicit Counted(std::shared_ptr<Served> served)
        : in_(std::make_shared<In>(std::move(served))) {}
    Counted(Counted&& other) noexcept = default;
    Counted& operator=(Counted&&) = delete;
    ~Counted() {
        if (in_) in_->leave();
    }
    // Takes the connection out of the count from any thread, once its descriptor is closed or
    // about to be.
    std::function<void()> leaving() const {
        return [in = in_] { in->leave(); };
    }

  private:
    struct In {
        explicit In(std::shared_ptr<Served> s) : served(std::move(s)) {}
        std::shared_ptr<Served> served;
        std::atomic<bool> counted{true};
        void leave() {
            if (counted.exchange(false)) served->open.fetch_sub(1);
        }
    };
    std::shared_ptr<In> in_;
};

// Resets the connection when asked from any thread: on its own strand, and not once disarmed
// (on that strand) or destroyed.
class RemoteReset {
  public:
    // `out` is the connection's, whose close the reset ends at once.
    RemoteReset(tcp::socket& socket, Outgoing& out)
        : socket_(std::make_shared<tcp::socket*>(&socket)),
          out_(&out),
          ex_(socket.get_executor()) {}
    RemoteReset(const RemoteReset&) = delete;
    RemoteReset& operator=(const RemoteReset&) = delete;
    ~RemoteReset() { disarm(); }
    std::function<void()> trigger() const {
        return [socket = socket_, out = out_, ex = ex_] {
            asio::post(ex, [socket, out] {
                if (*socket) reset_connection(**socket, *out);
            });
        };
    }
    void disarm() { *socket_ = nullptr; }
    // The connection's socket has moved to `now`, which is reset from then on.
    void follow(tcp::socket& now) {
        if (*socket_) *socket_ = &now;
    }

  private:
    std::shared_ptr<tcp::socket*> socket_;
    Outgoing* out_;
    asio::any_io_executor ex_;
};

// The connection's place among those that have not shown the token, held to the end of its
// close. The connection is reset when a newcomer takes the place, and not once the place is
// given back. Pushed out, it leaves the total at once, as its reset follows on its strand: the
// newcomers of a flood that push out its own connections faster than they would close then
// hold no more of the total than their share, whatever their rate.
class UnprovenPlace {
  public:
    UnprovenPlace(SocketSlots::Slot slot, tcp::socket& socket, Outgoing& out,
                  std::function<void()> leave_total)
        : slot_(std::move(slot)), reset_(socket, out) {
        slot_.on_evict([leave = std::move(leave_total), reset = reset_.trigger()] {
            leave();
            reset();
        });
    }
    UnprovenPlace(const UnprovenPlace&) = delete;
    UnprovenPlace& operator=(const UnprovenPlace&) = delete;
    ~UnprovenPlace() { give_back(); }
    void give_back() {
        if (!std::exchange(held_, false)) return;
        // A place a newcomer took first has left the total: its reset must still come.
        if (slot_.release()) reset_.disarm();
    }
    // Whether the connection is still counted among those that have not shown the token.
    bool held() const { return held_; }
    void follow(tcp::socket& now) { reset_.follow(now); }

  private:
    SocketSlots::Slot slot_;
    RemoteReset reset_;
    bool held_ = true;
};

// The memory an answer keeps until it is written: the shared body it lies in, or its own text,
// besides its header fields.
size_t held_bytes(const Response& res) {
    size_t n = res.view_owner ? res.owner_bytes : res.owned.capacity();
    for (const auto& [k, v] : res.headers) n += k.capacity() + v.capacity();
    return n;
}

// Writes an answer of a connection that has not shown the token within `sends`, whatever its
// route and method: what it holds (the shared body it lies in counted once however many answers
// hold it, or the answer itself) counts there until the client has taken it, and the connection
// is reset when the budget lets it go. Any other answer is written as it is.
asio::awaitable<void> write_counted(beast::tcp_stream& stream, const Response& res,
                                    unsigned version, bool keep_alive, bool unproven,
                                    SendBudget* sends, Outgoing& out, SendWatch& watch,
                                    beast::error_code& ec) {
    if (!sends || !unproven) {
        co_await write_response(stream, res, version, keep_alive, out, watch, ec);
        co_return;
    }
    RemoteReset reset(stream.socket(), out);
    const std::shared_ptr<SendBudget::Client> client = SendBudget::client(reset.trigger());
    SendBudget::Hold held = res.view_owner
                                ? sends->hold(client, res.view_owner.get(), held_bytes(res))
                                : sends->hold_own(client, &res, held_bytes(res));
    co_await write_response(stream, res, version, keep_alive, out, watch, ec);
}

// The last answer on a connection that cannot be read any further. What the client still
// sends is read and dropped for a moment: closing on unread bytes would reset the connection,
// and the client could lose the answer before reading it.
asio::awaitable<void> refuse(beast::tcp_stream& stream, beast::flat_buffer& buffer, Response r,
                             bool unproven, SendBudget* sends, Outgoing& out, SendWatch& watch) {
    constexpr auto kLinger = std::chrono::seconds(2);
    constexpr size_t kLingerBytes = size_t{1} << 20;
    Router::add_cors_headers(r);
    beast::error_code ec;
    co_await write_counted(stream, r, 11, false, unproven, sends, out, watch, ec);
    if (ec) co_return;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_never();
    ReadDeadline lingering(stream.socket(), kLinger);
    for (size_t dropped = 0; !ec && dropped < kLingerBytes;) {
        buffer.clear();
        dropped += co_await read_some(stream, buffer, ec);
    }
}

asio::awaitable<void> session(tcp::socket socket, std::shared_ptr<const Router> router,
                              RequestTimeouts timeouts, std::shared_ptr<BodyBudget> bodies,
                              std::shared_ptr<SendBudget> sends, Counted counted,
                              SocketSlots::Slot unproven_slot) {
    beast::tcp_stream stream(std::move(socket));
    Outgoing out(timeouts.write);
    SendWatch sending(stream.get_executor(), [&stream] { reset_connection(stream.socket()); });
    UnprovenPlace unproven(std::move(unproven_slot), stream.socket(), out, counted.leaving());
    beast::flat_buffer buffer;
    beast::error_code ec;
    std::optional<Parser> parser;
    // The last answer on the connection, counted as its other answers are.
    const auto refuse_with = [&](Response r) {
        return refuse(stream, buffer, std::move(r), unproven.held(), sends.get(), out, sending);
    };
    while (true) {
        reset(parser);
        std::string raw;
        stream.expires_never();
        std::optional<ReadDeadline> header_time(std::in_place, stream.socket(), timeouts.header);
        co_await read_header(stream, buffer, *parser, raw, ec);
        if (ec == bhttp::error::end_of_stream) break;
        // A header that cannot be taken is answered before the connection closes; a
        // connection that broke or went quiet has nobody to answer.
        if (ec && ec != bhttp::error::body_limit) {
            if (ec.category() != bhttp::make_error_code(bhttp::error::bad_value).category()) break;
            if (ec == bhttp::error::bad_value || ec == bhttp::error::bad_line_ending)
                ec = co_await reparse_masked(stream, buffer, parser, raw);
            header_time.reset();
            if (ec && ec != bhttp::error::body_limit) {
                auto refusing =
                    refuse_with(Response::empty(ec == bhttp::error::header_limit ? 431 : 400));
                co_await std::move(refusing);
                break;
            }
        }
        header_time.reset();
        if (!ec) {
            if (const auto status = refusal_of_framing(parser->get())) {
                // Nothing after the header can be read as the client meant it.
                auto refusing = refuse_with(Response::empty(*status));
                co_await std::move(refusing);
                break;
            }
        }
        // What the request is comes from its header alone: the route and its handler see no
        // trailer field, and one cannot change how the connection is kept.
        Request req;
        bool keep_alive = false;
        std::optional<bhttp::request_header<>> header;
        BodyBudget::Lease body_room;
        if (!ec) {
            const auto& head = parser->get();
            req = request_head(head, raw);
            // An HTTP/1.0 message cannot be framed by chunks, which its recipient cannot trust to
            // end the message: the connection closes after the answer (RFC 9112, 6.1).
            keep_alive = parser->keep_alive() &&
                         (head.version() >= 11 || head.count(bhttp::field::transfer_encoding) == 0);
            if (parser->chunked()) header.emplace(head);
        }
        // What the header alone decides. A request that a route's admission let in has shown the
        // token: its connection is no longer counted among those that have not.
        const Route* route = nullptr;
        std::optional<Response> early;
        if (!ec) early = router->answer_without_handler(req, &route);
        const bool admitted = !ec && !early && route->admission != nullptr;
        if (admitted) unproven.give_back();
        if (!ec && !parser->is_done()) {
            // A request its header alone refuses is answered without reading the body, which the
            // client then need not send; the connection cannot be read any further.
            if (early && early->status >= 400) {
                auto refusing = refuse_with(std::move(*early));
                co_await std::move(refusing);
                break;
            }
            // Only a route that reads a body, past its admission, takes room for one: a body
            // sent anywhere else would hold room, and keep the callers of that route waiting,
            // without a token.
            if (early || route->method != Method::Post) {
                auto refusing = refuse_with(
                    Response::text(413, "text/plain; charset=utf-8", "This request takes no body"));
                co_await std::move(refusing);
                break;
            }
            // The body's room is taken before it is read, waiting for others to give theirs back
            // for as long as a body may take; a chunked body may take the whole limit.
            const size_t wanted = parser->chunked()
                                      ? kBodyLimit
                                      : static_cast<size_t>(parser->content_length().value_or(0));
            auto taking = bodies->take(wanted, timeouts.body);
            std::optional<BodyBudget::Lease> room = co_await std::move(taking);
            if (!room) {
                auto refusing =
                    refuse_with(Response::text(503, "text/plain; charset=utf-8",
                                               "Too many request bodies are being read; "
                                               "try again later"));
                co_await std::move(refusing);
                break;
            }
            body_room = std::move(*room);
            if (expects_continue(parser->get())) {
                static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                co_await write_interim(stream, kContinue, out, sending, ec);
                if (ec) break;
            }
            stream.expires_after(timeouts.body);
            // The trailer's fields count in the header's limit.
            const size_t header_fields = parser->chunked() ? field_bytes(parser->get()) : 0;
            co_await read_body(stream, buffer, *parser, ec);
            if (!ec && parser->chunked() &&
                raw.size() + field_bytes(parser->get()) - header_fields > kHeaderLimit)
                ec = bhttp::error::header_limit;
        }
        if (ec == bhttp::error::header_limit) {
            auto refusing = refuse_with(Response::empty(431));
            co_await std::move(refusing);
            break;
        }
        // A body that is too long, or that breaks off or is malformed once the headers are
        // in, is refused with the reason; the connection cannot be read any further.
        if (ec) {
            const bool too_long = ec == bhttp::error::body_limit;
            auto refusing = refuse_with(Response::text(
                too_long ? 413 : 400, "text/plain; charset=utf-8",
                "Failed to buffer the request body: " +
                    (too_long ? std::string("length limit exceeded") : ec.message())));
            co_await std::move(refusing);
            break;
        }
        auto msg = parser->release();
        if (header) msg.base() = std::move(*header);
        unsigned version = msg.version();
        req.body = std::move(msg.body());
        body_room.shrink_to(req.body.capacity());
        if (auto remote = stream.socket().remote_endpoint(ec); !ec)
            req.peer = remote.address().to_string();
        ec = {};
        stream.expires_never();
        std::optional<PeerWatch> watch(std::in_place, stream.socket());
        req.abandoned = watch->gone();
        Response res = co_await router->dispatch(req);
        watch.reset();
        std::string().swap(req.body);
        body_room = {};
        if (res.websocket) {
            // The route's task takes the connection over; the HTTP exchange ends here, and what
            // reading requests took is let go before it: this frame lasts as long as the socket.
            req = Request();
            std::string().swap(raw);
            parser.reset();
            buffer = beast::flat_buffer();
            // The socket stays counted among those that have not shown the token, its close
            // included, until its route's own places count it or its peer shows the token.
            const Handover handover{
                .out = out,
                .moved = [&unproven](tcp::socket& now) { unproven.follow(now); },
                .proven = [&unproven] { unproven.give_back(); }};
            auto taken_over =
                serve_websocket(std::move(stream), std::move(msg), std::move(res), handover);
            co_await std::move(taken_over);
            co_return;
        }
        keep_alive = keep_alive && !res.close_connection;
        co_await write_counted(stream, res, version, keep_alive, unproven.held(), sends.get(), out,
                               sending, ec);
        if (ec || !keep_alive) break;
    }
    auto closing = close_when_taken(stream.socket(), out);
    co_await std::move(closing);
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<const Router> router,
                                  RequestTimeouts timeouts, std::shared_ptr<BodyBudget> bodies,
                                  std::shared_ptr<SendBudget> sends,
                                  std::shared_ptr<Served> served) {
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
        // Past the share, a connection is let go before anything is read from it.
        if (served->open.fetch_add(1) >= served->total) {
            served->open.fetch_sub(1);
            reset_connection(socket);
            continue;
        }
        Counted counted(served);
        std::string peer;
        if (auto remote = socket.remote_endpoint(ec); !ec) peer = remote.address().to_string();
        std::optional<SocketSlots::Slot> unproven = served->unproven.take_making_room(peer);
        if (!unproven) {
            reset_connection(socket);
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec);
        // What a client that stops reading leaves queued in the kernel is bounded, for plain
        // answers as for WebSockets. A failure only leaves the system's own tuning.
        socket.set_option(asio::socket_base::send_buffer_size(kWsSendBuffer), ec);
        // A connection the system would not probe still serves; it only loses the probes.
        (void)set_tcp_keepalive(socket.native_handle());
        auto exec = socket.get_executor();
        const engine::exe::TaskFailure failed{"A connection", "it is closed"};
        try {
            asio::co_spawn(exec,
                           session(std::move(socket), router, timeouts, bodies, sends,
                                   std::move(counted), std::move(*unproven)),
                           failed);
        } catch (...) {
            // No room for its frame: the connection closes unserved, the loop accepts on.
            failed(std::current_exception());
        }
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

bool set_tcp_keepalive(int fd, const TcpKeepalive& keepalive) {
    const auto set = [fd](int level, int name, int value) {
        return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
    };
    return set(SOL_SOCKET, SO_KEEPALIVE, 1) &&
           set(IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(keepalive.idle.count())) &&
           set(IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(keepalive.interval.count())) &&
           set(IPPROTO_TCP, TCP_KEEPCNT, keepalive.count) &&
           set(IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(keepalive.user_timeout.count()));
}

engine::Result<uint16_t> start_server(asio::io_context& io, const std::string& address,
                                      uint16_t port, std::shared_ptr<const Router> router,
                                      RequestTimeouts timeouts, size_t body_memory,
                                      ConnectionShares shares, std::shared_ptr<SendBudget> sends) {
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
    asio::co_spawn(io,
                   accept_loop(std::move(acceptor), std::move(router), timeouts,
                               std::make_shared<BodyBudget>(body_memory), std::move(sends),
                               std::make_shared<Served>(shares)),
                   engine::exe::TaskFailure{"Accepting connections", "no more are accepted"});
    return bound;
}

}  // namespace tracker::http
