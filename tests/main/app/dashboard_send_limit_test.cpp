// The dashboards' send limit over real sockets: a push the kernel holds whole toward a dashboard,
// its write long ended, is let go with the connection once the dashboard's system has taken
// none of it for the limit, whatever the dashboard sends meanwhile; one that takes a push slowly
// but steadily, or pauses for less than the limit, keeps its connection and gets every byte.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "main/app/app_state.hpp"
#include "main/app/dashboard.hpp"
#include "main/app/snapshot_store.hpp"
#include "tests/client/client_test_util.hpp"
#include "tests/main/app/dashboard_fixture.hpp"
#include "tests/main/app/served_route.hpp"
#include "tests/main/tracker_peer.hpp"

namespace tracker {
namespace dashboard_send_limit_test {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using tracker_test::ServedRoute;

// The dashboards' send limit here, and the period of the watch that keeps it: it looks at what
// the kernel holds a quarter of the limit apart at most.
constexpr milliseconds kLimit(4000);
constexpr milliseconds kPeriod = kLimit / 4;

const std::string kUpgrade =
    "GET /ws/dashboard HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// Executions whose names make the snapshot some 80 KiB: many times what a dashboard's system
// takes at once through either receive buffer here, and far less than the server's send buffer
// holds, so the push goes wholly into the kernel at once.
std::string big_rows() {
    std::string rows;
    for (int i = 0; i < 4; ++i)
        rows += "CREATE execution CONTENT { uid: 'big-" + std::to_string(i) +
                "', host: 'h', name: '" +
                std::string(size_t{20} << 10, static_cast<char>('a' + i)) +
                "', project_id: 'p', suites: '', started: d'2024-05-0" + std::to_string(i + 1) +
                "T08:00:00Z', duration: 0.0, status: 'running' };\n";
    return rows;
}

// The bytes of a server's (unmasked) frame carrying `payload` bytes, its header with it.
size_t frame_size(size_t payload) {
    return (payload < 126 ? 2 : payload < 65536 ? 4 : 10) + payload;
}

// The frame beginning at `at` of `bytes`: its opcode and payload, when it is all there.
struct Frame {
    int opcode = 0;
    std::string_view payload;
    size_t end = 0;
};
std::optional<Frame> frame_at(std::string_view bytes, size_t at) {
    if (bytes.size() < at + 2) return std::nullopt;
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[at + i]); };
    uint64_t size = byte(1) & 0x7f;
    size_t head = 2;
    if (size >= 126) {
        const size_t extended = size == 126 ? 2 : 8;
        if (bytes.size() < at + 2 + extended) return std::nullopt;
        size = 0;
        for (size_t i = 0; i < extended; ++i) size = (size << 8) | byte(2 + i);
        head += extended;
    }
    if (bytes.size() - at - head < size) return std::nullopt;
    return Frame{byte(0) & 0x0f, bytes.substr(at + head, size), at + head + size};
}

// Which push a dashboard is watched on: its first, or one that follows a first it took whole.
enum class Push { First, Later };
// What the dashboard does once the push is on its way.
enum class Way {
    // Takes nothing and sends nothing.
    Silent,
    // Takes nothing and pings the server every eighth of the limit.
    Pinging,
    // Takes what its buffer holds, a little, every tenth of the limit.
    Steady,
    // Takes a little at first, then pauses for most of the limit, then takes the rest.
    Pausing,
};

struct Reader {
    Reader(Push push_, Way way_, int buffer_) : push(push_), way(way_), buffer(buffer_) {}
    Push push;
    Way way;
    int buffer;
    std::unique_ptr<tracker_peer::SilentClient> client;
    // The server's socket toward it.
    std::optional<tracker_peer::ServedSocket> served;
    // What it read after the upgrade's answer; where the watched push begins in it.
    std::string got;
    size_t before = 0;
    // Since when the push's frame has been seen wholly in the kernel, or taken from there.
    std::optional<Clock::time_point> whole_at;
    // The server's socket's last bytes seen taken (`ServedSocket::taken`), or the moment the
    // push was first seen whole: no bytes were taken after it before the next look.
    Clock::time_point taken{};
    // How far past its last bytes taken plus the limit and the watch's period it was seen open.
    Clock::duration late{};
    std::optional<Clock::time_point> reset_at;
    // Its own steps.
    Clock::time_point next_step{};
    Clock::time_point last_read{};
    Clock::duration pause{};
    bool resumed = false;

    bool keeps() const { return way == Way::Steady || way == Way::Pausing; }
    std::string what() const {
        static constexpr std::array<const char*, 4> kWays = {"silent", "pinging", "steady",
                                                             "pausing"};
        return std::string(push == Push::First ? "first push, " : "later push, ") +
               kWays[static_cast<size_t>(way)] + ", " + std::to_string(buffer >> 10) + " KiB";
    }
    // What its system holds for it, unread.
    size_t unread() const {
        int n = 0;
        return ::ioctl(client->fd, FIONREAD, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
    }
    // Reads what has come, up to `most` bytes; whether it read any.
    bool take(size_t most) {
        std::string chunk(most, '\0');
        const ssize_t n = ::recv(client->fd, chunk.data(), most, MSG_DONTWAIT);
        if (n <= 0) return false;
        got.append(chunk.data(), static_cast<size_t>(n));
        last_read = Clock::now();
        return true;
    }
    // Reads until the frame at `before` is whole; where it ends.
    size_t take_frame() {
        char c;
        while (!frame_at(got, before) && ::recv(client->fd, &c, 1, 0) == 1) got += c;
        auto frame = frame_at(got, before);
        return frame ? frame->end : got.size();
    }
};

// Dashboards that take none of a push the kernel holds whole toward them, a first push or a
// later one, through a small and a larger receive buffer, are reset within the send limit plus
// the watch's period after the last bytes their systems took, as the server's own system counts
// them (the test looks at its count every few milliseconds); pings sent meanwhile change
// nothing. Dashboards that take the same push a little at a time for longer than the limit, or
// pause for most of the limit, keep their connections, get the push whole and are still open a
// limit and a period after the last bytes they read, with nothing held toward them.
TEST(DashboardSendLimit, WhatTheKernelHoldsTowardADashboardIsLetGoOnceItTakesNoneForTheLimit) {
    client_test::TempDir dir;
    WebSocketTimeouts timeouts;
    timeouts.send = kLimit;
    ServedRoute served(dir.path() / "served", SocketLimits{}, WebSocketTimeouts{},
                       tracker::kAuthWindow, http::RequestTimeouts{}, http::ConnectionShares{},
                       timeouts);
    ASSERT_TRUE(served.state);
    ASSERT_NE(served.port, 0);
    const std::shared_ptr<AppState> state = served.state;

    std::vector<Reader> readers;
    for (Push push : {Push::Later, Push::First})
        for (Way way : {Way::Silent, Way::Pinging, Way::Steady, Way::Pausing})
            for (int buffer : {4 << 10, 16 << 10}) readers.emplace_back(push, way, buffer);
    const auto connect = [&](Reader& r) {
        r.client = std::make_unique<tracker_peer::SilentClient>(served.port, kUpgrade, true,
                                                                nullptr, r.buffer);
        EXPECT_NE(r.client->head.find(" 101 "), std::string::npos) << r.what() << r.client->head;
        r.served.emplace(served.port, r.client->local_port);
        EXPECT_TRUE(r.served->found()) << r.what();
    };
    // Those watched on a later push take their first whole, the snapshot of an empty store.
    for (Reader& r : readers)
        if (r.push == Push::Later) {
            connect(r);
            r.before = r.take_frame();
        }
    served.run(tracker_test::run_ok(*state, big_rows()));
    // Written past the tracker's own writes, as "/query" writes: read again in full.
    state->snapshots->mark_all();
    auto latest = [&]() -> asio::awaitable<std::string> {
        auto reading = state->snapshots->latest(*state);
        co_return *(co_await std::move(reading)).built->push;
    };
    const std::string push = served.run(latest());
    ASSERT_GT(push.size(), size_t{80} << 10);
    served.run(broadcast_snapshot(state));
    bool firsts_connected = false;

    const auto follow = [&](Reader& r, Clock::time_point now) {
        if (r.reset_at) return;
        if (r.client->reset()) {
            r.reset_at = now;
            return;
        }
        r.served->look(now);
        r.taken = std::max(r.taken, r.served->taken());
        const std::optional<size_t> held = r.served->held();
        // The push's frame is wholly in the kernel, on either side, once what the server's
        // system holds toward the reader and what the reader has covers it.
        if (!r.whole_at && held &&
            *held + r.got.size() + r.unread() >= r.before + frame_size(push.size())) {
            r.whole_at = now;
            r.taken = std::max(r.taken, now);
            r.next_step = now;
        }
        if (!r.whole_at) return;
        if (!r.keeps()) r.late = std::max(r.late, now - (r.taken + kLimit + kPeriod));
        if (now < r.next_step) return;
        switch (r.way) {
            case Way::Silent:
                r.next_step = Clock::time_point::max();
                return;
            case Way::Pinging: {
                // A masked ping without payload (a zero mask).
                static constexpr char kPing[] = {'\x89', '\x80', 0, 0, 0, 0};
                (void)::send(r.client->fd, kPing, sizeof kPing, MSG_NOSIGNAL);
                r.next_step = now + kLimit / 8;
                return;
            }
            case Way::Steady:
                (void)r.take(4 << 10);
                r.next_step = now + kLimit / 10;
                return;
            case Way::Pausing:
                if (r.resumed) {
                    while (r.take(64 << 10)) {
                    }
                    return;
                }
                // A few takes within the first sixth of the limit, then a pause for nine
                // tenths of it from the last bytes its system was seen to take (its own last
                // reads may have made too little room for the server to send more).
                if (now - *r.whole_at < kLimit / 6) {
                    (void)r.take(4 << 10);
                    r.next_step = now + kLimit / 36;
                } else if (now - r.taken >= kLimit * 9 / 10) {
                    (void)r.take(64 << 10);
                    // At most: the bytes were taken after the look before the one that saw it.
                    r.pause = Clock::now() - r.served->taken_after();
                    r.resumed = true;
                }
                return;
        }
    };
    // Whether the reader's watched push is all in, and it has been idle a limit and a period.
    const auto kept_through = [&](const Reader& r, Clock::time_point now) {
        auto frame = frame_at(r.got, r.before);
        return frame && now - r.last_read >= kLimit + kPeriod;
    };
    // Bounded: the steady reading of the push, some two limits, and the idle spell after it,
    // many times over.
    const Clock::time_point began = Clock::now();
    for (Clock::time_point now = began; now - began < kLimit * 8; now = Clock::now()) {
        if (!firsts_connected && !state->tx->pushing()) {
            // Connected once the later push has gone: their first push is the same snapshot.
            for (Reader& r : readers)
                if (r.push == Push::First) connect(r);
            firsts_connected = true;
            continue;
        }
        bool settled = firsts_connected;
        for (Reader& r : readers) {
            if (!r.client) continue;
            follow(r, now);
            settled = settled && (r.keeps() ? r.reset_at || kept_through(r, now) : !!r.reset_at);
        }
        if (settled) break;
        std::this_thread::sleep_for(milliseconds(5));
    }
    for (Reader& r : readers) {
        SCOPED_TRACE(r.what());
        ASSERT_TRUE(r.client);
        EXPECT_TRUE(r.whole_at) << "the push was never seen wholly in the kernel";
        if (!r.keeps()) {
            EXPECT_LE(r.late, Clock::duration::zero())
                << "open " << std::chrono::duration_cast<milliseconds>(r.late).count()
                << " ms past its last bytes taken, the limit and the watch's period";
            EXPECT_TRUE(r.reset_at) << "still open";
            if (r.reset_at) {
                EXPECT_TRUE(r.client->await_reset_leaving_nothing(served.port));
            }
            // Most of the push was still held toward it at the last look.
            EXPECT_GT(r.served->held().value_or(0), push.size() / 2);
            continue;
        }
        // A pause that came out longer than the limit allows (the test's own wake-up late on a
        // loaded machine) proves nothing either way and is only noted.
        if (r.way == Way::Pausing && r.pause >= kLimit - milliseconds(100)) {
            std::cerr << r.what() << ": paused "
                      << std::chrono::duration_cast<milliseconds>(r.pause).count()
                      << " ms, not within the limit: nothing proven\n";
            continue;
        }
        EXPECT_FALSE(r.reset_at) << "reset after " << r.got.size() << " bytes";
        // At its pace the steady reading outlasted the limit.
        if (r.way == Way::Steady) {
            EXPECT_GT(r.last_read - *r.whole_at, kLimit);
        }
        const auto frame = frame_at(r.got, r.before);
        ASSERT_TRUE(frame) << r.got.size() << " bytes";
        EXPECT_EQ(frame->opcode, 1);
        EXPECT_TRUE(frame->payload == push) << frame->payload.size() << " bytes";
        // Nothing is left toward it, and nothing let it go since.
        EXPECT_EQ(r.served->held(), 0u);
    }
}

}  // namespace dashboard_send_limit_test
}  // namespace tracker
