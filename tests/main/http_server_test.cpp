#include "main/http_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

#include <cerrno>

namespace tracker::http {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using std::chrono::milliseconds;

error_code sys(int e) {
    return error_code(e, boost::system::system_category());
}

TEST(AcceptBackoff, PausesOnExhaustionAndPassesOverFailedConnections) {
    struct Case {
        error_code ec;
        bool pauses;
    };
    const Case cases[] = {
        {asio::error::connection_aborted, false},
        {sys(ECONNRESET), false},
        {sys(EPROTO), false},
        {asio::error::no_descriptors, true},  // EMFILE
        {sys(ENFILE), true},
        {asio::error::no_buffer_space, true},
        {asio::error::no_memory, true},
        {asio::error::bad_descriptor, true},
        {asio::error::misc_errors::eof, true},  // not a system error at all
    };
    for (const auto& c : cases) {
        AcceptBackoff b;
        auto step = b.on_error(c.ec);
        EXPECT_EQ(step.pause, c.pauses ? AcceptBackoff::kPause : milliseconds(0)) << c.ec.message();
        EXPECT_EQ(step.report, c.pauses) << c.ec.message();
    }
}

TEST(AcceptBackoff, ReportsOncePerEpisode) {
    AcceptBackoff b;
    EXPECT_TRUE(b.on_error(asio::error::no_descriptors).report);
    EXPECT_FALSE(b.on_error(asio::error::no_descriptors).report);
    EXPECT_FALSE(b.on_error(sys(ENFILE)).report);
    // A failed connection in the middle neither ends nor reports the episode.
    EXPECT_FALSE(b.on_error(asio::error::connection_aborted).report);
    EXPECT_FALSE(b.on_error(asio::error::no_descriptors).report);
    b.on_accepted();
    EXPECT_TRUE(b.on_error(asio::error::no_descriptors).report);
}

TEST(StartServer, GivesTheBoundPortOrTheSystemsError) {
    asio::io_context io;
    auto router = std::make_shared<const Router>();
    auto first = start_server(io, "127.0.0.1", 0, router);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    EXPECT_NE(*first, 0);
    struct Case {
        std::string address;
        uint16_t port;
        std::string message;
    };
    const Case cases[] = {
        {"127.0.0.1", *first, "I/O error: Address already in use"},
        {"not an address", 0, "I/O error: Invalid argument"},
    };
    for (const auto& c : cases) {
        auto r = start_server(io, c.address, c.port, router);
        ASSERT_FALSE(r.has_value()) << c.address;
        EXPECT_EQ(r.error().kind(), engine::ErrorKind::Io);
        EXPECT_EQ(r.error().message(), c.message);
    }
}

}  // namespace
}  // namespace tracker::http
