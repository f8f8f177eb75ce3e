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

#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/client/client_test_util.hpp"

namespace tracker {
namespace broadcast_test {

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

// The texts due to a receiver that counts in a budget count there from their send until it has
// taken them and let go of their holds; a text it will never take (dropped for its lag) and a
// receiver that goes count no more, and past the budget the receiver is let go.
TEST(Broadcast, TheTextsDueToAReceiverCountInItsBudgetUntilTakenAndLetGo) {
    client_test::run_async([]() -> awaitable<void> {
        Broadcast tx(4);
        auto budget = std::make_shared<http::SendBudget>(450);
        int resets = 0;
        std::optional<Broadcast::Receiver> rx(tx.subscribe());
        rx->count_in(budget, http::SendBudget::client([&] { ++resets; }));
        auto other = tx.subscribe();  // counts nowhere
        const auto send = [&](int i) { tx.send(text(std::string(100, char('a' + i)))); };
        for (int i = 0; i < 3; ++i) send(i);
        EXPECT_EQ(budget->counted(), 300u);
        {
            auto got = co_await rx->receive();
            EXPECT_EQ(got.kind, Kind::Text);
            EXPECT_EQ(budget->counted(), 300u) << "held while it is sent";
        }
        EXPECT_EQ(budget->counted(), 200u);
        // Four kept: the fifth due, texts[1], is dropped with its count.
        for (int i = 3; i < 6; ++i) send(i);
        EXPECT_EQ(budget->counted(), 400u);
        EXPECT_EQ(co_await next(*rx), "lagged 1");
        EXPECT_EQ(budget->counted(), 400u);
        EXPECT_EQ(co_await next(*rx), std::string(100, 'c'));
        EXPECT_EQ(budget->counted(), 300u);
        EXPECT_EQ(resets, 0);
        rx.reset();
        EXPECT_EQ(budget->counted(), 0u);
        // Past a budget the receiver is let go, once, and what it held and is sent after counts
        // no more.
        auto small = std::make_shared<http::SendBudget>(250);
        rx.emplace(tx.subscribe());
        rx->count_in(small, http::SendBudget::client([&] { ++resets; }));
        for (int i = 0; i < 5; ++i) send(i);
        EXPECT_EQ(resets, 1);
        EXPECT_EQ(small->counted(), 0u);
        (void)other;
    });
}

// A receiver that does not receive is told when the first text it misses is dropped, once, and
// on the sender's thread: so one held up elsewhere hears of it at once.
TEST(Broadcast, AReceiverIsToldOnceWhenTheFirstTextItMissesIsDropped) {
    client_test::run_async([]() -> awaitable<void> {
        Broadcast tx(4);
        auto slow = tx.subscribe();
        auto keeping_up = tx.subscribe();
        int slow_told = 0, keeping_up_told = 0;
        slow.on_lag([&] { ++slow_told; });
        keeping_up.on_lag([&] { ++keeping_up_told; });
        tx.send(text("t0"));
        EXPECT_EQ(co_await next(slow), "t0");
        for (int i = 1; i <= 4; ++i) {
            tx.send(text("t" + std::to_string(i)));
            const std::string got = co_await next(keeping_up);
            EXPECT_EQ(got, "t" + std::to_string(i - 1));
        }
        // t1..t4 are kept for the slow one: exactly the capacity behind.
        EXPECT_EQ(slow_told, 0);
        tx.send(text("t5"));
        EXPECT_EQ(slow_told, 1);
        for (int i = 6; i < 12; ++i) tx.send(text("t" + std::to_string(i)));
        EXPECT_EQ(slow_told, 1);
        EXPECT_EQ(co_await next(slow), "lagged 7");
        EXPECT_EQ(keeping_up_told, 1) << "it took only up to t3";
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

// Only the first of a run of changes starts a pusher; a change marked while it runs, even after
// it cleared the mark for the push under way, is taken by its next round and never lost; once it
// finds nothing marked it is over, and the next change starts another.
TEST(Broadcast, AChangeMarkedWhileThePusherRunsIsTakenByItsNextRound) {
    Broadcast tx;
    EXPECT_FALSE(tx.pushing());
    EXPECT_FALSE(tx.take_change());  // nothing marked, nothing to push

    EXPECT_TRUE(tx.mark_changed());  // start a pusher
    EXPECT_TRUE(tx.pushing());
    EXPECT_FALSE(tx.mark_changed());  // merged into the same push
    EXPECT_TRUE(tx.take_change());    // the pusher builds...
    EXPECT_FALSE(tx.mark_changed());  // ...and a change comes meanwhile
    EXPECT_TRUE(tx.take_change());    // shown by the next round
    EXPECT_FALSE(tx.take_change());   // nothing more: the pusher ends
    EXPECT_FALSE(tx.pushing());

    EXPECT_TRUE(tx.mark_changed());  // the next change starts another
    tx.pusher_ended();               // which fails before it takes the mark
    EXPECT_FALSE(tx.pushing());
    EXPECT_TRUE(tx.mark_changed());  // the mark is still there for the one started next
    EXPECT_TRUE(tx.take_change());
}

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

// A settle run beside the test task on their one thread, with a limit long enough never to end
// it: after a few turns of the thread, `settled` says whether it has ended, so one that has not
// is waiting.
class Settler {
  public:
    explicit Settler(Broadcast& tx) : tx_(tx) {}
    awaitable<void> start() {
        settled = false;
        asio::co_spawn(
            co_await asio::this_coro::executor,
            [this]() -> awaitable<void> {
                co_await tx_.settle(std::chrono::seconds(10));
                settled = true;
            },
            asio::detached);
        co_await turns();
    }
    static awaitable<void> turns() {
        auto ex = co_await asio::this_coro::executor;
        for (int i = 0; i < 3; ++i) co_await asio::post(ex, asio::use_awaitable);
    }
    bool settled = false;

  private:
    Broadcast& tx_;
};

// A sender that settles waits for the receivers that keep up to take the last text, not for
// one that is stuck: that one is left to the lag rule. One thread, so a settle that did not end
// after the test task yielded is waiting.
TEST(Broadcast, SettlingWaitsForTheReceiversThatKeepUp) {
    client_test::run_async(
        []() -> awaitable<void> {
            Broadcast tx;
            Settler settling(tx);

            // Nothing sent, nobody subscribed: nothing to wait for.
            co_await settling.start();
            EXPECT_TRUE(settling.settled);

            auto fast = tx.subscribe();
            auto slow = tx.subscribe();
            for (uint64_t i = 0; i < Broadcast::kStuck; ++i) tx.send(text("t" + std::to_string(i)));
            for (uint64_t i = 0; i < Broadcast::kStuck; ++i) (void)co_await next(fast);
            // `slow` owes every text but is not yet taken for stuck.
            co_await settling.start();
            EXPECT_FALSE(settling.settled);
            for (uint64_t i = 0; i < Broadcast::kStuck; ++i) (void)co_await next(slow);
            co_await Settler::turns();
            EXPECT_TRUE(settling.settled);

            // Now `slow` takes nothing while `fast` takes everything: once it owes the text
            // kStuck before the last, nobody waits for it.
            for (uint64_t i = 0; i <= Broadcast::kStuck; ++i) {
                tx.send(text("u" + std::to_string(i)));
                (void)co_await next(fast);
            }
            co_await settling.start();
            EXPECT_TRUE(settling.settled);

            // A receiver that goes away no longer holds anyone up.
            auto gone = std::make_optional(tx.subscribe());
            tx.send(text("v"));
            (void)co_await next(fast);
            co_await settling.start();
            EXPECT_FALSE(settling.settled);
            gone.reset();
            co_await Settler::turns();
            EXPECT_TRUE(settling.settled);
        },
        1);
}

// A receiver whose peer acknowledges is done with a text once the peer says it got it, so a
// settling sender waits for that rather than for the take; marks are taken only as far as the
// texts received, and a receiver that goes away holds nobody up.
TEST(Broadcast, SettlingWaitsForAcknowledgementsOnceAPeerAcknowledges) {
    client_test::run_async(
        []() -> awaitable<void> {
            Broadcast tx;
            Settler settling(tx);

            auto rx = std::make_optional(tx.subscribe());
            const Broadcast::Receiver::Acknowledge ack = rx->acknowledgement();
            // Before its first acknowledgement a text is done with once taken.
            tx.send(text("t0"));
            auto first = co_await rx->receive();
            EXPECT_EQ(first.mark, 0u);
            co_await settling.start();
            EXPECT_TRUE(settling.settled);
            ack(first.mark);

            tx.send(text("t1"));
            auto second = co_await rx->receive();
            EXPECT_EQ(second.mark, 1u);
            co_await settling.start();
            EXPECT_FALSE(settling.settled) << "taken, not yet acknowledged";
            ack(second.mark);
            co_await Settler::turns();
            EXPECT_TRUE(settling.settled);

            // A mark beyond what was received acknowledges only what was received, however
            // large; the text it has yet to take still holds the sender.
            tx.send(text("t2"));
            co_await settling.start();
            ack(1000);
            ack(std::numeric_limits<uint64_t>::max());
            co_await Settler::turns();
            EXPECT_FALSE(settling.settled);
            EXPECT_EQ((co_await rx->receive()).mark, 2u);
            co_await Settler::turns();
            EXPECT_FALSE(settling.settled) << "taken, not yet acknowledged";
            ack(std::numeric_limits<uint64_t>::max());
            co_await Settler::turns();
            EXPECT_TRUE(settling.settled);

            // Gone with a text unacknowledged: nobody waits for it, and a late mark is ignored.
            tx.send(text("t3"));
            (void)co_await rx->receive();
            co_await settling.start();
            EXPECT_FALSE(settling.settled);
            rx.reset();
            co_await Settler::turns();
            EXPECT_TRUE(settling.settled);
            ack(3);
        },
        1);
}

// One thread: a settle races its wake-up against its timer, which must run on a strand or a
// context of one thread, as the pusher in the server does.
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

}  // namespace broadcast_test
}  // namespace tracker
