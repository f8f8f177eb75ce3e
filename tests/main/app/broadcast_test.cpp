// The snapshot broadcast: who receives what, a receiver that falls behind, the end of the
// broadcast, and that kept texts are shared and let go.
#include "main/app/broadcast.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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
        tx.send(text("two"));
        EXPECT_EQ(co_await next(early), "one");
        EXPECT_EQ(co_await next(early), "two");
        EXPECT_EQ(co_await next(late), "two");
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
        // Taken by both and dropped: the broadcast keeps no copy alive.
        EXPECT_TRUE(watch.expired());

        auto unread = text("never read by b");
        std::weak_ptr<const std::string> watch_unread = unread;
        tx.send(std::move(unread));
        { auto got = co_await a.receive(); }
        EXPECT_FALSE(watch_unread.expired());  // still due to b
        { auto gone = std::move(b); }
        EXPECT_TRUE(watch_unread.expired());
    });
}

TEST(Broadcast, AReceiverTooFarBehindIsToldHowManyItLost) {
    client_test::run_async([]() -> awaitable<void> {
        Broadcast tx(4);
        auto rx = tx.subscribe();
        for (int i = 0; i < 4; ++i) tx.send(text("t" + std::to_string(i)));
        // Exactly the capacity behind: nothing lost yet.
        EXPECT_EQ(co_await next(rx), "t0");
        for (int i = 4; i < 10; ++i) tx.send(text("t" + std::to_string(i)));
        // t1..t9 were due, the last four are kept.
        EXPECT_EQ(co_await next(rx), "lagged 5");
        std::vector<std::string> rest;
        for (int i = 0; i < 4; ++i) rest.push_back(co_await next(rx));
        EXPECT_EQ(rest, (std::vector<std::string>{"t6", "t7", "t8", "t9"}));
    });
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
// so the last text a dashboard gets is never older than one it already had.
TEST(Broadcast, ATextOvertakenByANewerTicketIsDropped) {
    client_test::run_async([]() -> awaitable<void> {
        Broadcast tx;
        auto rx = tx.subscribe();
        const uint64_t first = tx.ticket();
        const uint64_t second = tx.ticket();
        const uint64_t third = tx.ticket();
        tx.send_newest(first, text("first"));
        tx.send_newest(third, text("third"));
        tx.send_newest(second, text("second, finished after third"));
        tx.send(text("end"));
        std::vector<std::string> got;
        for (int i = 0; i < 3; ++i) got.push_back(co_await next(rx));
        EXPECT_EQ(got, (std::vector<std::string>{"first", "third", "end"}));

        // Even when nobody heard it, a sent ticket still outdates the older ones.
        Broadcast quiet;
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

}  // namespace
}  // namespace tracker
