// The notification channel's waker: told after each accepted send, at once when set while
// notifications wait, and never for a refused send or once removed.

#include "engine/sql/ctx/notification.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

using engine::sql::Notification;
using engine::sql::NotificationChannel;

TEST(NotificationWaker, ToldOfEveryAcceptedSend) {
    NotificationChannel ch(2);
    EXPECT_TRUE(ch.send(Notification{}));
    int told = 0;
    ch.set_waker([&] { ++told; });
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(ch.send(Notification{}));
    EXPECT_EQ(told, 2);
    EXPECT_EQ(ch.drain().size(), 2u);

    ch.close();
    EXPECT_FALSE(ch.send(Notification{}));
    EXPECT_EQ(told, 2);
}

TEST(NotificationWaker, ARemovedWakerIsNotTold) {
    NotificationChannel ch;
    int told = 0;
    ch.set_waker([&] { ++told; });
    EXPECT_EQ(told, 0);
    ch.set_waker(nullptr);
    EXPECT_TRUE(ch.send(Notification{}));
    EXPECT_EQ(told, 0);
    EXPECT_TRUE(ch.try_recv().has_value());
}

// Batches forwarded one after another arrive in the order they were handed over, also through
// a bounded channel that is full most of the time.
TEST(NotificationOrder, BatchesSentInOrderArriveInOrder) {
    const auto ch = std::make_shared<NotificationChannel>(2);
    constexpr int kBatches = 200;
    constexpr int kPerBatch = 3;
    for (int b = 0; b < kBatches; ++b) {
        std::vector<Notification> batch;
        for (int i = 0; i < kPerBatch; ++i)
            batch.push_back(Notification{{}, {}, engine::sql::Value(b * kPerBatch + i), {}});
        NotificationChannel::send_in_order(ch, std::move(batch));
    }
    std::vector<int64_t> heard;
    while (heard.size() < static_cast<size_t>(kBatches * kPerBatch)) {
        if (auto n = ch->try_recv())
            heard.push_back(n->record.number()->int_value());
        else
            std::this_thread::yield();
    }
    for (size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(heard[i], static_cast<int64_t>(i));
    EXPECT_TRUE(ch->empty());
}

}  // namespace
