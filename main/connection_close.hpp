#pragma once
// The one way a connection of the server ends, whatever ended it: an HTTP answer, a refused
// upgrade, a WebSocket closed or let go. Its close waits, within the write limit, for the client
// to take what the kernel still holds toward it, so that nothing it never takes stays in the
// kernel behind the close, queued past every share.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>

namespace tracker::http {

// What the answers of a connection have left with the kernel: the bytes it held toward the
// client at the end of the last write, and when the client last took bytes of an answer (the
// start of a write counting as such), within `limit` of which it must take more. A limit of
// zero: the client is owed nothing more, and what it has not taken is dropped at the close.
struct Outgoing {
    using Clock = std::chrono::steady_clock;
    explicit Outgoing(Clock::duration limit_) : limit(limit_) {}
    Clock::duration limit;
    Clock::time_point taken_at = Clock::now();
    size_t queued = 0;
    // The pause of the close while it waits on the client, which `reset_connection` cuts short.
    boost::asio::steady_timer* pause = nullptr;
};

// Ends the connection at once, with a reset: what either side still held for the other is
// dropped, and nothing of it lingers in the kernel.
void reset_connection(boost::asio::ip::tcp::socket& socket);
// As above, from outside the connection's own steps, on its strand: its close, should it be
// waiting on the client, ends at once, so the connection ends without waiting for a next look.
void reset_connection(boost::asio::ip::tcp::socket& socket, Outgoing& out);

// Closes the connection once the client has taken what the kernel holds toward it, gracefully,
// or at once when the client has reset it; or resets it once it has taken none of that for the
// write limit, counted from the last bytes it took. Meanwhile the connection keeps its places: the
// caller's frame holds them until this returns. Runs on the socket's strand, which nothing else
// uses the socket on meanwhile.
boost::asio::awaitable<void> close_when_taken(boost::asio::ip::tcp::socket& socket, Outgoing& out);

}  // namespace tracker::http
