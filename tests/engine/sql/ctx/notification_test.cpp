// The notification channel's waker: told after each accepted send, at once when set while
// notifications wait, and never for a refused send or once removed.

#include "engine/sql/ctx/notification.hpp"

#include <gtest/gtest.h>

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

}  // namespace
