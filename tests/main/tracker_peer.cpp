#include "tests/main/tracker_peer.hpp"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

namespace tracker_peer {

uint16_t free_port() {
    // Below the kernel's range of ephemeral ports: a port from that range, once closed here,
    // can be taken by any outgoing connection (the tests open thousands) before the tracker
    // binds it.
    int low = 32768, high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    std::uniform_int_distribution<int> outside =
        low > 11000    ? std::uniform_int_distribution(10000, low - 1)
        : high < 64000 ? std::uniform_int_distribution(high + 1, 65535)
                       : std::uniform_int_distribution(10000, 65535);
    thread_local std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    for (int tries = 0; tries < 100; ++tries) {
        const auto port = static_cast<uint16_t>(outside(pick));
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        const bool bindable = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        if (bindable) return port;
    }
    return 0;
}

namespace {

// The Content-Length of a response head, whatever the case of its name.
std::optional<size_t> content_length(std::string_view head) {
    constexpr std::string_view kName = "\r\ncontent-length:";
    for (size_t at = head.find("\r\n"); at != std::string_view::npos;
         at = head.find("\r\n", at + 2)) {
        const std::string_view line = head.substr(at, kName.size());
        if (line.size() < kName.size() ||
            !std::equal(line.begin(), line.end(), kName.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            }))
            continue;
        size_t value = 0;
        const char* from = head.data() + at + kName.size();
        while (from < head.data() + head.size() && *from == ' ') ++from;
        if (std::from_chars(from, head.data() + head.size(), value).ec != std::errc())
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

}  // namespace

int connect_and_send(uint16_t port, std::string_view text, std::chrono::seconds limit,
                     const char* source) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The connect too: a listener whose queue is full drops the handshake, which the system
    // then retries for minutes.
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (source != nullptr) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
            ::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(s);
            return -1;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    for (size_t sent = 0; sent < text.size();) {
        ssize_t n = ::send(s, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    return s;
}

RawConnection::RawConnection(uint16_t port, const char* source) {
    fd_ = connect_and_send(port, {}, std::chrono::seconds(1), source);
    if (fd_ < 0) return;
    // Short waits, so that every read can keep to its own limit; writes wait as long as they
    // take.
    timeval tv{0, 20'000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    timeval none{0, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
}

RawConnection::~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string RawConnection::read_until(std::string_view want, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    char buf[65536];
    for (;;) {
        if (const size_t at = want.empty() ? std::string::npos : pending_.find(want);
            at != std::string::npos) {
            std::string got = pending_.substr(0, at + want.size());
            pending_.erase(0, at + want.size());
            return got;
        }
        if (std::chrono::steady_clock::now() >= until)
            return std::exchange(pending_, {}) + "<open>";
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n > 0) {
            pending_.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            return std::exchange(pending_, {}) + "<closed>";
        }
    }
}

std::string RawConnection::rest(std::chrono::milliseconds limit) {
    std::string got = read_until({}, limit);
    if (got.ends_with("<closed>")) got.resize(got.size() - std::string_view("<closed>").size());
    return got;
}

std::optional<Reply> request(uint16_t port, const std::string& method, const std::string& path,
                             const std::vector<std::string>& headers, const std::string& body,
                             std::chrono::seconds limit) {
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& h : headers) req += h + "\r\n";
    if (!body.empty() || method == "POST")
        req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n";
    req += body;
    const int s = connect_and_send(port, req, limit);
    if (s < 0) return std::nullopt;
    // A length beyond any answer of the tracker is not taken at its word.
    constexpr size_t kMostReserved = size_t{1} << 30;
    std::string raw;
    char buf[65536];
    ssize_t n;
    size_t sep = std::string::npos;
    while ((n = ::recv(s, buf, sizeof buf, 0)) > 0) {
        raw.append(buf, static_cast<size_t>(n));
        // Room for the whole body once the head announces its length: an answer of a hundred
        // megabytes and more is then not copied again at every growth while it is received.
        if (sep == std::string::npos && (sep = raw.find("\r\n\r\n")) != std::string::npos)
            if (auto length = content_length(std::string_view(raw).substr(0, sep)))
                raw.reserve(sep + 4 + std::min(*length, kMostReserved));
    }
    ::close(s);
    if (sep == std::string::npos || raw.size() < 12) return std::nullopt;
    Reply r;
    r.status = std::stoi(raw.substr(9, 3));
    r.headers = raw.substr(0, sep);
    raw.erase(0, sep + 4);
    r.body = std::move(raw);
    return r;
}

Process start(const char* binary, const std::filesystem::path& dir,
              const std::vector<std::string>& args, const std::vector<std::string>& env,
              rlim_t nofile, rlim_t nofile_hard, unsigned open_files) {
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        ::unsetenv("MASTER_TOKEN");
        ::unsetenv("SERVER_PORT");
        ::unsetenv("RETENTION_DAYS");
        ::unsetenv("REFRESH_SECONDS");
        for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
        if (nofile) {
            rlimit lim{nofile, nofile_hard ? nofile_hard : nofile};
            if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) ::_exit(126);
        }
        for (unsigned i = 0; i < open_files; ++i)
            if (::open("/dev/null", O_RDONLY) < 0) ::_exit(125);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(binary));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(binary, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    return {pid, out[0], err[0]};
}

void stop(Process& p) {
    if (p.pid <= 0) return;
    ::kill(p.pid, SIGKILL);
    ::waitpid(p.pid, nullptr, 0);
    ::close(p.out_fd);
    ::close(p.err_fd);
    p = {};
}

size_t resident(pid_t pid) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (f == nullptr) return 0;
    char line[256];
    size_t kb = 0;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "RssAnon: %zu kB", &kb) == 1) break;
    std::fclose(f);
    return kb << 10;
}

size_t lowest_resident(pid_t pid, std::chrono::milliseconds over) {
    size_t lowest = resident(pid);
    for (auto waited = std::chrono::milliseconds(0); waited < over;
         waited += std::chrono::milliseconds(100)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        lowest = std::min(lowest, resident(pid));
    }
    return lowest;
}

namespace {

// The socket inodes of the sockets listening on `port`, IPv4 and IPv6.
std::vector<std::string> listening_inodes(uint16_t port) {
    std::vector<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
            std::istringstream fields(line);
            std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            const size_t colon = local.rfind(':');
            if (state != "0A" || colon == std::string::npos) continue;
            if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) inodes.push_back(inode);
        }
    }
    return inodes;
}

// Whether process `pid` holds one of the sockets listening on `port`.
bool listens_on(pid_t pid, uint16_t port) {
    const std::vector<std::string> inodes = listening_inodes(port);
    if (inodes.empty()) return false;
    // Stepped without exceptions: the process may end while its table is read.
    std::error_code ec;
    for (std::filesystem::directory_iterator fd("/proc/" + std::to_string(pid) + "/fd", ec), end;
         !ec && fd != end; fd.increment(ec)) {
        std::error_code unread;
        const std::string target = std::filesystem::read_symlink(fd->path(), unread).string();
        for (const std::string& inode : inodes)
            if (target == "socket:[" + inode + "]") return true;
    }
    return false;
}

// Whether `pid` has ended, left unreaped for `stop`.
bool has_ended(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

}  // namespace

bool wait_until_serving(const Process& p, uint16_t port) {
    if (p.pid <= 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && !has_ended(p.pid)) {
        if (listens_on(p.pid, port) && request(port, "GET", "/nope")) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

class WsClient::Stream {
  public:
    bool connect(uint16_t port, const std::string& path) {
        namespace net = boost::asio;
        boost::beast::error_code ec;
        net::ip::tcp::resolver resolver(ioc_);
        auto endpoints = resolver.resolve("127.0.0.1", std::to_string(port), ec);
        if (ec) return false;
        net::connect(ws_.next_layer(), endpoints, ec);
        if (ec) return false;
        ws_.read_message_max(0);
        ws_.handshake("127.0.0.1:" + std::to_string(port), path, ec);
        return !ec;
    }

    bool send(std::string_view data, bool text, std::chrono::milliseconds limit) {
        ws_.text(text);
        bool done = false;
        boost::beast::error_code result;
        ws_.async_write(boost::asio::buffer(data.data(), data.size()),
                        [&](boost::beast::error_code ec, size_t) {
                            done = true;
                            result = ec;
                        });
        run_until(done, limit);
        if (!done) {
            // The write cannot be left pending on data this call owns.
            drop();
            ioc_.restart();
            ioc_.run_for(std::chrono::seconds(1));
            return false;
        }
        return !result;
    }

    Read read(std::chrono::milliseconds limit) {
        if (!kept_.empty()) {
            Read r = std::move(kept_.front());
            kept_.pop_front();
            return r;
        }
        if (closed_) return {};
        start_read();
        run_until(read_done_, limit);
        if (!read_done_) return {Got::Timeout, {}, true};
        return finish_read();
    }

    std::optional<std::string> ping(std::string_view data, std::chrono::milliseconds limit) {
        namespace websocket = boost::beast::websocket;
        bool ponged = false;
        std::string pong;
        ws_.control_callback([&](websocket::frame_type kind, boost::beast::string_view payload) {
            if (kind != websocket::frame_type::pong) return;
            ponged = true;
            pong.assign(payload.data(), payload.size());
        });
        ws_.async_ping(websocket::ping_data(data.data(), data.data() + data.size()),
                       [](boost::beast::error_code) {});
        // Control frames are read only while a read is pending: a message that ends the read
        // before the pong comes is kept, in order, and another read goes on waiting.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!ponged && !closed_) {
            start_read();
            run_until([&] { return ponged || read_done_; }, end);
            if (!read_done_ || ponged) break;
            Read r = finish_read();
            if (r.got == Got::Message) kept_.push_back(std::move(r));
        }
        ws_.control_callback();
        if (!ponged) return std::nullopt;
        return pong;
    }

    std::string error() const { return read_ec_.message(); }

    void close() {
        bool done = false;
        ws_.async_close(boost::beast::websocket::close_code::normal,
                        [&](boost::beast::error_code) { done = true; });
        run_until(done, std::chrono::seconds(5));
        drop();
    }

    void drop() {
        boost::beast::error_code ec;
        ws_.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
        ws_.next_layer().close(ec);
        closed_ = true;
    }

    ~Stream() {
        if (!closed_) drop();
        ioc_.restart();
        ioc_.run_for(std::chrono::milliseconds(100));
    }

  private:
    void start_read() {
        if (pending_) return;
        pending_ = true;
        read_done_ = false;
        ws_.async_read(buffer_, [this](boost::beast::error_code ec, size_t) {
            read_done_ = true;
            read_ec_ = ec;
        });
    }

    // The message of a read that has ended, or Closed (and the stream closed) when it failed.
    Read finish_read() {
        pending_ = false;
        if (read_ec_) {
            closed_ = true;
            return {};
        }
        Read r{Got::Message, boost::beast::buffers_to_string(buffer_.data()), ws_.got_text()};
        buffer_.consume(buffer_.size());
        return r;
    }

    template <typename Done>
    void run_until(Done done, std::chrono::steady_clock::time_point end) {
        while (!done()) {
            auto now = std::chrono::steady_clock::now();
            if (now >= end) break;
            ioc_.restart();
            // Nothing ran and the context ran out of work: no handler is left to end the wait.
            if (ioc_.run_one_for(end - now) == 0 && ioc_.stopped()) break;
        }
    }

    void run_until(const bool& flag, std::chrono::milliseconds limit) {
        run_until([&flag] { return flag; }, std::chrono::steady_clock::now() + limit);
    }

    boost::asio::io_context ioc_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_{ioc_};
    boost::beast::flat_buffer buffer_;
    bool pending_ = false;
    bool read_done_ = false;
    bool closed_ = false;
    boost::beast::error_code read_ec_;
    // Messages that arrived while a ping waited, for the next reads.
    std::deque<Read> kept_;
};

WsClient::WsClient() : stream_(std::make_unique<Stream>()) {}

WsClient::~WsClient() = default;

bool WsClient::connect(uint16_t port, const std::string& path) {
    return stream_->connect(port, path);
}

bool WsClient::send(std::string_view data, bool text, std::chrono::milliseconds limit) {
    return stream_->send(data, text, limit);
}

WsClient::Read WsClient::read(std::chrono::milliseconds limit) {
    return stream_->read(limit);
}

std::optional<std::string> WsClient::ping(std::string_view data, std::chrono::milliseconds limit) {
    return stream_->ping(data, limit);
}

std::string WsClient::error() const {
    return stream_->error();
}

void WsClient::close() {
    stream_->close();
}

void WsClient::drop() {
    stream_->drop();
}

namespace {

struct Ends {
    unsigned long local_ip, remote_ip;
    unsigned local_port, remote_port;
};

// The sockets /proc/net/tcp lists whose two ends (addresses as the file has them, and ports)
// `wanted` takes.
template <typename Wanted>
std::vector<Listed> listed_where(Wanted wanted) {
    std::vector<Listed> out;
    FILE* f = std::fopen("/proc/net/tcp", "r");
    if (f == nullptr) return out;
    char line[512];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        Ends ends{};
        unsigned long tx = 0, rx = 0;
        unsigned state = 0;
        if (std::sscanf(line, " %*d: %lx:%x %lx:%x %x %lx:%lx", &ends.local_ip, &ends.local_port,
                        &ends.remote_ip, &ends.remote_port, &state, &tx, &rx) == 7 &&
            wanted(ends))
            out.push_back({static_cast<int>(state), tx, static_cast<uint16_t>(ends.remote_port)});
    }
    std::fclose(f);
    return out;
}

// The server's sockets on `port` whose remote end `wanted` takes, by its address (as
// /proc/net/tcp has it) and port.
template <typename Wanted>
std::vector<Listed> sockets_where(uint16_t port, Wanted wanted) {
    return listed_where([port, &wanted](const Ends& e) {
        return e.local_port == port && wanted(e.remote_ip, e.remote_port);
    });
}

}  // namespace

std::vector<Listed> sockets_between(uint16_t port, uint16_t peer) {
    return sockets_where(port, [peer](unsigned long, unsigned remote) { return remote == peer; });
}

std::vector<Listed> sockets_toward(uint16_t port, const char* peer) {
    in_addr wanted{};
    if (::inet_pton(AF_INET, peer, &wanted) != 1) return {};
    // The file shows the address as the number its bytes in memory make.
    return sockets_where(
        port, [&wanted](unsigned long remote, unsigned) { return remote == wanted.s_addr; });
}

SilentClient::SilentClient(uint16_t port, const std::string& request, bool read_head,
                           const char* source, int receive_buffer) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (source != nullptr) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
            return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) return;
    // The answer's header, a byte at a time, so that nothing after it is read.
    char c;
    while (read_head && head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1)
        head += c;
    sockaddr_in own{};
    socklen_t len = sizeof own;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &len);
    local_port = ntohs(own.sin_port);
    local_address = own.sin_addr.s_addr;
}

std::vector<Listed> SilentClient::server_sockets(uint16_t port) const {
    return sockets_where(port, [this](unsigned long remote, unsigned remote_port) {
        return remote == local_address && remote_port == local_port;
    });
}

SilentClient::~SilentClient() {
    ::close(fd);
}

bool SilentClient::reset() const {
    tcp_info info{};
    socklen_t len = sizeof info;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
           info.tcpi_state == TCP_CLOSE;
}

bool SilentClient::await_closing(uint16_t port) const {
    const auto closing = [&] {
        for (const auto& l : server_sockets(port))
            if (l.state == 4 && l.queued > 0) return true;
        return false;
    };
    for (int i = 0; i < 1000; ++i) {
        if (closing()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return closing();
}

std::string SilentClient::take_all() const {
    std::string got;
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
    return got + (n == 0 ? std::string("<end>") : "<" + std::string(std::strerror(errno)) + ">");
}

bool SilentClient::await_reset_leaving_nothing(uint16_t port) const {
    for (int k = 0; k < 600 && !reset(); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!reset()) return false;
    // A reset socket gives its port back, unless it was bound to it by number, and a later
    // client may be given it. While that one's connection to `port` stands (established, or
    // closed by the server), the server's socket toward the port is that connection's: no two
    // connections have the same two ends, and the old one's would have refused the new one.
    const auto taken_again = [&] {
        for (const Listed& l : listed_where([&](const Ends& e) {
                 return e.local_ip == local_address && e.local_port == local_port &&
                        e.remote_port == port;
             }))
            if (l.state == 1 || l.state == 8) return true;
        return false;
    };
    return server_sockets(port).empty() || taken_again();
}

namespace {

// Whether `fd` is a socket of the loopback port `port` connected to the port `peer`.
bool connects(int fd, uint16_t port, uint16_t peer) {
    sockaddr_in own{}, other{};
    socklen_t own_size = sizeof own, other_size = sizeof other;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_size) == 0 &&
           own.sin_family == AF_INET && ntohs(own.sin_port) == port &&
           ::getpeername(fd, reinterpret_cast<sockaddr*>(&other), &other_size) == 0 &&
           ntohs(other.sin_port) == peer;
}

}  // namespace

ServedSocket::ServedSocket(uint16_t port, uint16_t peer) : port_(port), peer_(peer) {
    std::error_code ec;
    for (std::filesystem::directory_iterator fd("/proc/self/fd", ec), end; !ec && fd != end;
         fd.increment(ec)) {
        int n = -1;
        const std::string name = fd->path().filename().string();
        if (std::from_chars(name.data(), name.data() + name.size(), n).ec == std::errc() &&
            connects(n, port, peer)) {
            fd_ = n;
            return;
        }
    }
}

void ServedSocket::look(Clock::time_point now) {
    // Checked on both sides of the look: a descriptor closed meanwhile may name another socket.
    int n = 0;
    if (!connects(fd_, port_, peer_) || ::ioctl(fd_, SIOCOUTQ, &n) != 0 || n < 0 ||
        !connects(fd_, port_, peer_))
        return;
    const auto held = static_cast<size_t>(n);
    if (!held_ || held < *held_) {
        taken_after_ = held_ ? looked_ : now;
        taken_ = now;
    }
    held_ = held;
    looked_ = now;
}

}  // namespace tracker_peer
