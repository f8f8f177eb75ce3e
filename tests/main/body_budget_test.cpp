#include "main/body_budget.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tracker::http {
namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;

// Takes `bytes` from `budget` in a task of its own on `io`: `got` tells what came of it ("" while
// it waits), `lease` holds the room, and its name is added to `order` when the take ends.
struct Taker {
    std::string name;
    std::string got = {};
    std::optional<BodyBudget::Lease> lease = {};
};

void spawn_take(asio::io_context& io, BodyBudget& budget, Taker& taker, size_t bytes,
                milliseconds patience, std::vector<std::string>& order) {
    asio::co_spawn(
        io,
        [&budget, &taker, bytes, patience, &order]() -> asio::awaitable<void> {
            auto taking = budget.take(bytes, patience);
            taker.lease = co_await std::move(taking);
            taker.got = taker.lease ? "room" : "none";
            order.push_back(taker.name);
        },
        asio::detached);
}

// Runs what is ready to run, and what that makes ready, until nothing is.
void settle(asio::io_context& io) {
    io.restart();
    while (io.poll() > 0) {
    }
}

// Room is given first come, first served: a small body that would fit waits behind a large
// one that asked before it, and both get theirs as soon as room is given back.
TEST(BodyBudget, RoomIsGivenInTheOrderAskedAndGivenBackWithTheLease) {
    asio::io_context io;
    BodyBudget budget(10);
    std::vector<std::string> order;
    Taker first{"first"}, large{"large"}, small{"small"};
    spawn_take(io, budget, first, 8, std::chrono::seconds(60), order);
    settle(io);
    ASSERT_EQ(first.got, "room");
    EXPECT_EQ(budget.available(), 2u);
    spawn_take(io, budget, large, 5, std::chrono::seconds(60), order);
    spawn_take(io, budget, small, 2, std::chrono::seconds(60), order);
    settle(io);
    EXPECT_EQ(large.got, "");
    EXPECT_EQ(small.got, "") << "passed the one that asked before it";

    // Given back in part: still too little for the first in line.
    first.lease->shrink_to(6);
    settle(io);
    EXPECT_EQ(large.got, "");
    EXPECT_EQ(budget.available(), 4u);
    first.lease.reset();
    settle(io);
    EXPECT_EQ(large.got, "room");
    EXPECT_EQ(small.got, "room");
    EXPECT_EQ(order, (std::vector<std::string>{"first", "large", "small"}));
    EXPECT_EQ(budget.available(), 3u);
    large.lease.reset();
    small.lease.reset();
    EXPECT_EQ(budget.available(), 10u);
}

// A take that could never be met is refused at once; one that waits past its patience is
// refused then, and gives its place to those behind it.
TEST(BodyBudget, ATakeTooLargeOrWaitingTooLongGetsNone) {
    asio::io_context io;
    BodyBudget budget(10);
    std::vector<std::string> order;
    Taker holder{"holder"}, huge{"huge"}, impatient{"impatient"}, behind{"behind"};
    spawn_take(io, budget, holder, 6, std::chrono::seconds(60), order);
    spawn_take(io, budget, huge, 11, std::chrono::seconds(60), order);
    settle(io);
    EXPECT_EQ(holder.got, "room");
    EXPECT_EQ(huge.got, "none");

    // Patient for long beside the few handlers run before the look at it below, so that it is
    // still waiting there however loaded the machine.
    spawn_take(io, budget, impatient, 8, milliseconds(1000), order);
    spawn_take(io, budget, behind, 3, std::chrono::seconds(60), order);
    settle(io);
    EXPECT_EQ(impatient.got, "");
    EXPECT_EQ(behind.got, "");
    // Bounded by the work: the io_context runs until both have ended, whenever that is.
    io.restart();
    while (behind.got.empty() && io.run_one_for(std::chrono::seconds(30)) > 0) {
    }
    EXPECT_EQ(impatient.got, "none");
    EXPECT_EQ(behind.got, "room");
    EXPECT_EQ(budget.available(), 1u);
}

}  // namespace
}  // namespace tracker::http
