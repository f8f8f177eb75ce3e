// The snapshot broadcast: who receives what, that a receiver gets only the newest text, a
// receiver that falls behind, the end of the broadcast, and that kept texts are shared and let go.
#include "main/app/broadcast.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/client/client_test_util.hpp"

namespace tracker {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using Kind = Broadcast::Receiver::Received::Kind;

std::shared_ptr<const std::string> text(std::string s) {
    return std::make_shared<const std::string>(std::move(s));
}

// What a receiver gives, as a line: the text, "lagged N" or "closed".
awaitable<std::string> next(Broadcast::Receiver& rx) {
    auto got = co_await rx.receive();
    switch (got.kind) {
        case Kind::Text:
            co_return *got.text;
        case Kind::Lagged:
            co_return "lagged " + std::to_string(got.lost);
        case Kind::Closed:
            break;
    }
    co_return "closed";
}

// Runs receives on `rx` in a task of its own until the broadcast ends, each one as soon as the
// one before returned, as a dashboard that keeps up does; `got` lists what they gave.
struct Taker {
    std::vector<std::string> got;
    bool ended = false;

    void start(const asio::any_io_executor& ex, Broadcast::Receiver& rx) {
        asio::co_spawn(
            ex,
            [this, &rx]() -> awaitable<void> {
                for (;;) {
                    std::string line = co_await next(rx);
                    if (line == "closed") break;
                    got.push_back(std::move(line));
                }
                ended = true;
            },
            asio::detached);
    }
};

// Lets the other tasks of a one-thread test run until they wait.
awaitable<void> yield() {
    auto ex = co_await asio::this_coro::executor;
    for (int i = 0; i < 4; ++i) co_await asio::post(ex, asio::use_awaitable);
}

TEST(Broadcast, SubscribersGetOnlyWhatIsSentAfterTheySubscribed) {
    client_test::run_async([]() -> awaitable<void> {
        Broadcast tx;
        auto unheard = text("before anyone");
        std::weak_ptr<const std::string> watch = unheard;
        tx.send(std::move(unheard));
        EXPECT_TRUE(watch.expired());  // nobody subscribed: dropped, not kept
        auto early = tx.subscribe();
        tx.send(text("one"));
        auto late = tx.subscribe();
        EXPECT_EQ(co_await next(early), "one");
        tx.send(text("two"));
        EXPECT_EQ(co_await next(early), "two");
        EXPECT_EQ(co_await next(late), "two");
    });
}

// A receiver that comes back after several sends gets the newest text alone: each shows what
// the ones before it showed, so sending those first would only delay it.
TEST(Broadcast, AReceiverGetsOnlyTheNewestTextAndTheSkippedOnesAreLetGo) {
    client_test::run_async([]() -> awaitable<void> {
        Broadcast tx;
        auto rx = tx.subscribe();
        std::vector<std::weak_ptr<const std::string>> skipped;
        for (int i = 0; i < 5; ++i) {
            auto t = text("t" + std::to_string(i));
            skipped.push_back(t);
            tx.send(std::move(t));
        }
        auto newest = text("newest");
        std::weak_ptr<const std::string> watch = newest;
        tx.send(std::move(newest));
        EXPECT_EQ(co_await next(rx), "newest");
        for (const auto& w : skipped) EXPECT_TRUE(w.expired());
        // Held until the receiver is done with it, that is until it comes back.
        EXPECT_FALSE(watch.expired());
        tx.send(text("after"));
        EXPECT_EQ(co_await next(rx), "after");
        EXPECT_TRUE(watch.expired());
    });
}

TEST(Broadcast, EveryReceiverSharesTheOneText) {
    client_test::run_async([]() -> awaitable<void> {
        Broadcast tx;
        auto a = tx.subscribe();
        auto b = tx.subscribe();
        auto sent = text("snapshot");
        std::weak_ptr<const std::string> watch = sent;
        tx.send(std::move(sent));
        {
            auto got_a = co_await a.receive();
            auto got_b = co_await b.receive();
            EXPECT_EQ(got_a.text.get(), got_b.text.get());
            EXPECT_EQ(got_a.text.get(), watch.lock().get());
        }
        auto unread = text("never read by b");
        std::weak_ptr<const std::string> watch_unread = unread;
        tx.send(std::move(unread));
        { auto got = co_await a.receive(); }
        // b is not yet done with the first text; a is with both.
        EXPECT_FALSE(watch.expired());
        EXPECT_FALSE(watch_unread.expired());  // still due to b
        { auto gone = std::move(b); }
        // The broadcast keeps no copy alive for a receiver that went away.
        EXPECT_TRUE(watch.expired());
        EXPECT_FALSE(watch_unread.expired());  // a is still busy with it
        tx.send(text("next"));
        { auto got = co_await a.receive(); }
        EXPECT_TRUE(watch_unread.expired());
    });
}

TEST(Broadcast, AReceiverTooFarBehindIsToldHowManyItLost) {
    client_test::run_async([]() -> awaitable<void> {
        Broadcast tx(4);
        auto rx = tx.subscribe();
        for (int i = 0; i < 4; ++i) tx.send(text("t" + std::to_string(i)));
        // Exactly the capacity behind: nothing lost yet.
        EXPECT_EQ(co_await next(rx), "t3");
        for (int i = 4; i < 10; ++i) tx.send(text("t" + std::to_string(i)));
        // t4..t9 were due, the last four are kept.
        EXPECT_EQ(co_await next(rx), "lagged 2");
        EXPECT_EQ(co_await next(rx), "t9");
    });
}

// A receiver busy with the text it took still falls behind: the wait for the lag ends once more
// than the capacity was sent since, and not before; the next receive tells the lag.
TEST(Broadcast, TheWaitForTheLagEndsWhenTheCapacityIsPassed) {
    client_test::run_async(
        []() -> awaitable<void> {
            auto ex = co_await asio::this_coro::executor;
            Broadcast tx(4);
            auto rx = tx.subscribe();
            tx.send(text("taken"));
            EXPECT_EQ(co_await next(rx), "taken");
            bool lagging = false;
            asio::co_spawn(
                ex,
                [&]() -> awaitable<void> {
                    co_await rx.lagging();
                    lagging = true;
                },
                asio::detached);
            for (int i = 0; i < 4; ++i) tx.send(text("u" + std::to_string(i)));
            co_await yield();
            EXPECT_FALSE(lagging);
            tx.send(text("one too many"));
            co_await yield();
            EXPECT_TRUE(lagging);
            EXPECT_EQ(co_await next(rx), "lagged 1");
        },
        1);
}

TEST(Broadcast, TheEndOfTheBroadcastComesAfterWhatWasKept) {
    client_test::run_async([]() -> awaitable<void> {
        auto tx = std::make_optional<Broadcast>();
        auto rx = tx->subscribe();
        tx->send(text("last"));
        tx.reset();
        EXPECT_EQ(co_await next(rx), "last");
        EXPECT_EQ(co_await next(rx), "closed");
    });
}

// Snapshots read at once can finish in any order: one overtaken by a newer ticket is dropped,
// so the last text a dashboard gets is never older than one it already had. With room for one
// text, a dropped text is told from one sent by the lag the second send after it would make.
TEST(Broadcast, ATextOvertakenByANewerTicketIsDropped) {
    client_test::run_async([]() -> awaitable<void> {
        Broadcast tx(1);
        auto rx = tx.subscribe();
        const uint64_t first = tx.ticket();
        const uint64_t second = tx.ticket();
        const uint64_t third = tx.ticket();
        tx.send_newest(first, text("first"));
        EXPECT_EQ(co_await next(rx), "first");
        tx.send_newest(third, text("third"));
        EXPECT_EQ(co_await next(rx), "third");
        tx.send_newest(second, text("second, finished after third"));
        tx.send(text("end"));
        EXPECT_EQ(co_await next(rx), "end");

        // Even when nobody heard it, a sent ticket still outdates the older ones.
        Broadcast quiet(1);
        const uint64_t older = quiet.ticket();
        const uint64_t newer = quiet.ticket();
        quiet.send_newest(newer, text("unheard"));
        auto late = quiet.subscribe();
        quiet.send_newest(older, text("stale"));
        quiet.send(text("end"));
        EXPECT_EQ(co_await next(late), "end");
    });
}

// A receiver that waits is woken by a send from another task, and by the broadcast's end. One
// thread, so the receiver is surely waiting once the test task has yielded.
TEST(Broadcast, AWaitingReceiverIsWoken) {
    client_test::run_async(
        []() -> awaitable<void> {
            auto ex = co_await asio::this_coro::executor;
            auto tx = std::make_optional<Broadcast>();
            auto rx = tx->subscribe();
            asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>
                got(ex, 4);
            asio::co_spawn(
                ex,
                [&]() -> awaitable<void> {
                    for (int i = 0; i < 2; ++i) {
                        std::string line = co_await next(rx);
                        got.try_send(boost::system::error_code{}, std::move(line));
                    }
                },
                asio::detached);
            co_await asio::post(ex, asio::use_awaitable);
            tx->send(text("woken"));
            auto [e1, first] = co_await got.async_receive(asio::as_tuple(asio::use_awaitable));
            EXPECT_EQ(first, "woken");
            tx.reset();
            auto [e2, second] = co_await got.async_receive(asio::as_tuple(asio::use_awaitable));
            EXPECT_EQ(second, "closed");
        },
        1);
}

// Starts a settle of `tx` in a task of its own, and lets it run until it waits; `settled`
// turns true when it ends.
awaitable<void> start_settle(Broadcast& tx, bool& settled) {
    settled = false;
    asio::co_spawn(
        co_await asio::this_coro::executor,
        [&tx, &settled]() -> awaitable<void> {
            co_await tx.settle(std::chrono::seconds(10));
            settled = true;
        },
        asio::detached);
    co_await yield();
}

// A sender that settles waits for the receivers that keep up to be done with the last text
// (to come back for the next), not for one that is stuck: that one is left to the lag rule.
// One thread, so a settle that did not end after the test task yielded is waiting.
TEST(Broadcast, SettlingWaitsForTheReceiversThatKeepUp) {
    client_test::run_async(
        []() -> awaitable<void> {
            auto ex = co_await asio::this_coro::executor;
            auto tx = std::make_optional<Broadcast>();
            bool settled = false;
            auto settle = [&]() { return start_settle(*tx, settled); };

            // Nothing sent, nobody subscribed: nothing to wait for.
            co_await settle();
            EXPECT_TRUE(settled);

            auto fast = tx->subscribe();
            auto slow = tx->subscribe();
            Taker taker, slow_taker;
            taker.start(ex, fast);
            tx->send(text("t0"));
            co_await yield();
            EXPECT_EQ(taker.got, std::vector<std::string>{"t0"});
            // `fast` came back; `slow` owes the text.
            co_await settle();
            EXPECT_FALSE(settled);
            EXPECT_EQ(co_await next(slow), "t0");
            co_await yield();
            EXPECT_FALSE(settled);  // took it, but is not done with it
            slow_taker.start(ex, slow);
            co_await yield();
            EXPECT_TRUE(settled);

            // A receiver that went away no longer holds anyone up.
            {
                auto gone = tx->subscribe();
                tx->send(text("v"));
                co_await settle();
                EXPECT_FALSE(settled);
            }
            co_await yield();
            EXPECT_TRUE(settled);

            tx.reset();
            co_await yield();
            EXPECT_TRUE(taker.ended);
            EXPECT_TRUE(slow_taker.ended);
        },
        1);
}

// Once a receiver owes the text kStuck before the last, nobody waits for it.
TEST(Broadcast, SettlingLeavesAStuckReceiverToTheLagRule) {
    client_test::run_async(
        []() -> awaitable<void> {
            auto ex = co_await asio::this_coro::executor;
            auto tx = std::make_optional<Broadcast>();
            auto fast = tx->subscribe();
            auto stuck = tx->subscribe();
            Taker taker;
            taker.start(ex, fast);
            bool settled = false;
            for (uint64_t i = 0; i <= Broadcast::kStuck; ++i) {
                tx->send(text("t" + std::to_string(i)));
                co_await yield();
                co_await start_settle(*tx, settled);
                EXPECT_EQ(settled, i == Broadcast::kStuck) << i;
            }
            // The settles that still wait end with the broadcast.
            tx.reset();
            co_await yield();
            EXPECT_TRUE(taker.ended);
        },
        1);
}

// One thread: a settle races its wake-up against its timer, which must run on a strand or a
// context of one thread, as the connection that settles in the server does.
TEST(Broadcast, SettlingEndsWhenItsTimeIsUp) {
    client_test::run_async(
        []() -> awaitable<void> {
            Broadcast tx;
            auto rx = tx.subscribe();
            tx.send(text("never taken"));
            co_await tx.settle(std::chrono::milliseconds(10));
            EXPECT_EQ(co_await next(rx), "never taken");
        },
        1);
}

}  // namespace
}  // namespace tracker
