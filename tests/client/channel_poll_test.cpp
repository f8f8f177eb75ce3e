// A channel read by polling: the waker tells of every item and of the last sender going, and a
// poll gives the queued items before it reports the channel closed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/channel.hpp"

namespace {

TEST(ChannelPoll, WakerAndPollSeeItemsThenTheClose) {
    auto ch = client::make_channel<int>(0);
    std::vector<std::string> woken;
    auto wake = [&](const char* why) { return [&woken, why] { woken.push_back(why); }; };

    EXPECT_TRUE(ch.sender.try_send_value(1));
    // Set while an item waits: told at once.
    ch.receiver.set_waker(wake("item"));
    EXPECT_EQ(woken, std::vector<std::string>{"item"});
    EXPECT_TRUE(ch.sender.try_send_value(2));
    EXPECT_EQ(woken.size(), 2u);

    auto first = ch.receiver.try_receive();
    EXPECT_EQ(first.item, 1);
    EXPECT_FALSE(first.closed);

    ch.receiver.set_waker(wake("close"));
    ch.sender = client::Sender<int>();
    EXPECT_EQ(woken.back(), "close");
    // Queued items come before the close.
    auto second = ch.receiver.try_receive();
    EXPECT_EQ(second.item, 2);
    EXPECT_FALSE(second.closed);
    auto last = ch.receiver.try_receive();
    EXPECT_FALSE(last.item.has_value());
    EXPECT_TRUE(last.closed);
}

TEST(ChannelPoll, AnOpenEmptyChannelIsNotClosed) {
    auto ch = client::make_channel<int>(1);
    auto polled = ch.receiver.try_receive();
    EXPECT_FALSE(polled.item.has_value());
    EXPECT_FALSE(polled.closed);
    // A removed waker is not told.
    int told = 0;
    ch.receiver.set_waker([&] { ++told; });
    ch.receiver.set_waker(nullptr);
    EXPECT_TRUE(ch.sender.try_send_value(5));
    EXPECT_EQ(told, 0);
    EXPECT_EQ(ch.receiver.try_receive().item, 5);
}

}  // namespace
