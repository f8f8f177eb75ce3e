#pragma once
// The outside of a running qvr-tracker as its peers see it: the process itself, plain HTTP
// requests and a WebSocket client. Shared by the end-to-end tests and the load benchmark, so
// it reports problems as values and knows nothing of either framework. Compiled once, in
// tracker_peer.cpp: the WebSocket stream's templates cost each includer a minute of compile.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tracker_peer {

// A port nothing listens on, outside the range the kernel hands outgoing connections.
uint16_t free_port();

struct Reply {
    int status = 0;
    std::string headers;
    std::string body;
};

// A fresh loopback connection to `port` with `text` sent on it, whose connect, writes and reads
// each wait at most `limit`: its descriptor, or -1 when nothing listens there. From the loopback
// address `source` (such as "127.0.0.2") when one is given.
int connect_and_send(uint16_t port, std::string_view text, std::chrono::seconds limit,
                     const char* source = nullptr);

// One request on a fresh loopback connection, read until the server closes it. `headers` are
// whole header lines without their line ends. A read that waits longer than `limit` for more
// of the answer ends it.
std::optional<Reply> request(uint16_t port, const std::string& method, const std::string& path,
                             const std::vector<std::string>& headers = {},
                             const std::string& body = {},
                             std::chrono::seconds limit = std::chrono::seconds(10));

// A loopback connection spoken to byte by byte, for exchanges in steps: a request sent in parts,
// an answer awaited before the rest is sent. Every read is bounded.
class RawConnection {
  public:
    explicit RawConnection(uint16_t port, const char* source = nullptr);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Whether the connection was made.
    bool ok() const { return fd_ >= 0; }
    // Sends all of `bytes`; false when they could not all be written.
    bool send(std::string_view bytes);
    // What the server sends up to and with the first `want`, which is taken from what comes;
    // what came after it is kept for the next read. When the server ends the connection or
    // `limit` passes first: all that came, followed by "<closed>" or "<open>".
    std::string read_until(std::string_view want, std::chrono::milliseconds limit);
    // Everything until the server ends the connection, followed by "<open>" when it has not
    // after `limit`.
    std::string rest(std::chrono::milliseconds limit);

  private:
    int fd_ = -1;
    std::string pending_;
};

// A socket of the server's, as the kernel lists it in /proc/net/tcp.
struct Listed {
    int state;             // 1 established, 4 FIN-WAIT-1, ...
    unsigned long queued;  // bytes sent or to send that the peer has not acknowledged
    uint16_t peer_port;
};

// The server's sockets on `port` toward the loopback port `peer`.
std::vector<Listed> sockets_between(uint16_t port, uint16_t peer);
// The server's sockets on `port` toward any port of the loopback address `peer` ("127.0.0.2").
// The kernel lists its sockets a page at a time, each page from where the last one ended: while
// sockets come and go, one may be listed twice, or not at all.
std::vector<Listed> sockets_toward(uint16_t port, const char* peer);

// A client that sends `request` and then reads nothing (but the answer's header, when asked),
// with a receive buffer of `receive_buffer` bytes asked of the system (by default as small as
// it allows); its reads and writes wait 10 s at most. From the loopback address `source` when
// one is given.
struct SilentClient {
    SilentClient(uint16_t port, const std::string& request, bool read_head,
                 const char* source = nullptr, int receive_buffer = 4096);
    SilentClient(const SilentClient&) = delete;
    SilentClient& operator=(const SilentClient&) = delete;
    ~SilentClient();
    // Whether the server has reset the connection; a connection it closed plainly behind the
    // bytes still queued for it stays open here, for as long as those are not read.
    bool reset() const;
    // Waits (bounded) until the server's socket on `port` toward this client is closing with
    // bytes queued behind the end of its stream (FIN-WAIT-1); whether it is.
    bool await_closing(uint16_t port) const;
    // What is read from now until the server ends the connection, followed by "<end>" when that
    // end is a plain one, or by why the read failed.
    std::string take_all() const;
    // Waits (bounded) until the server has reset the connection; whether it has, with no socket
    // left toward this client on the server's `port` (one toward a later client given the same
    // port once this one was reset is that client's).
    bool await_reset_leaving_nothing(uint16_t port) const;
    // The server's sockets on `port` toward this client: its address and port, as clients bound
    // to other loopback addresses may have the same port.
    std::vector<Listed> server_sockets(uint16_t port) const;
    int fd = -1;
    uint16_t local_port = 0;
    // As the system's socket tables show it, the number its bytes in memory make.
    unsigned long local_address = 0;
    std::string head;
};

// The socket of a server in this process on `port` toward the loopback port `peer`, looked at
// from outside its server as the server's own watch looks at it: what the system holds toward
// the peer, and when the peer's system was last seen to take some of it.
class ServedSocket {
  public:
    using Clock = std::chrono::steady_clock;
    ServedSocket(uint16_t port, uint16_t peer);
    // Whether the server's socket was there when this was made.
    bool found() const { return fd_ >= 0; }
    // Looks at what the system holds toward the peer; when that is less than at the look
    // before, the peer's system took bytes since, and `taken` is now. A socket closed meanwhile
    // tells nothing.
    void look(Clock::time_point now);
    // What the last look saw held; none before one saw the socket.
    std::optional<size_t> held() const { return held_; }
    // The last look that saw bytes taken, or the first look that saw the socket; and the look
    // before it, after which they were taken.
    Clock::time_point taken() const { return taken_; }
    Clock::time_point taken_after() const { return taken_after_; }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
    uint16_t peer_ = 0;
    std::optional<size_t> held_;
    Clock::time_point looked_{};
    Clock::time_point taken_{};
    Clock::time_point taken_after_{};
};

struct Process {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
};

// Starts `binary` in `dir` with its output on two pipes. `nofile`, when not zero, limits the
// descriptors it may hold; `nofile_hard`, when not zero, is the hard limit above it. It starts
// with `open_files` descriptors of /dev/null open beside its own, as a process that inherits
// open files does.
Process start(const char* binary, const std::filesystem::path& dir,
              const std::vector<std::string>& args, const std::vector<std::string>& env = {},
              rlim_t nofile = 0, rlim_t nofile_hard = 0, unsigned open_files = 0);

void stop(Process& p);

// The resident memory of `pid`'s own (its heaps, the blocks it maps, its stacks), in bytes; 0
// when it cannot be read. Not the pages of its binary and libraries: under memory pressure the
// kernel drops those and reads them in again as they run, which moves the resident total by
// tens of megabytes whatever the process holds.
size_t resident(pid_t pid);
// The lowest `resident` seen, looked at every 100 ms over `over`.
size_t lowest_resident(pid_t pid, std::chrono::milliseconds over);

// Waits (bounded) until `p` itself listens on `port` and answers HTTP there; false as soon as
// it ends, as it does when another process took the port first (whose answers are not its).
// A start-up on a loaded machine can take many seconds: the bound is generous on purpose.
bool wait_until_serving(const Process& p, uint16_t port);

// A WebSocket client on its own single-threaded io_context. Every wait is bounded: a read that
// outlasts its limit stays pending and is continued by the next `read`, so a timeout never
// breaks the stream.
class WsClient {
  public:
    enum class Got { Message, Closed, Timeout };
    struct Read {
        Got got = Got::Closed;
        std::string data;
        bool text = true;
    };

    WsClient();
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    // Opens the connection and performs the upgrade; false when either fails.
    bool connect(uint16_t port, const std::string& path);

    // Sends one message; false when it could not be written within `limit`.
    bool send(std::string_view data, bool text = true,
              std::chrono::milliseconds limit = std::chrono::seconds(30));

    // The next message, Closed when the stream ended, or Timeout when `limit` passed first.
    Read read(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Sends a ping and waits for its pong; the pong's data, or none when `limit` passed first.
    // A message that arrives meanwhile is kept for the next `read`.
    std::optional<std::string> ping(std::string_view data,
                                    std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Why the stream ended, once a read said Closed.
    std::string error() const;

    // Ends the connection with a close frame (bounded).
    void close();

    // Ends the connection without a close frame, as a runner that vanishes does.
    void drop();

  private:
    class Stream;
    std::unique_ptr<Stream> stream_;
};

}  // namespace tracker_peer
