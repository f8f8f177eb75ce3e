// The notification channel's waker: told after each accepted send, at once when set while
// notifications wait, and never for a refused send or once removed. Batches are heard in the
// order of their places, whatever the order in which the places are filled. A mark taken back
// drops what was sent since.

#include "engine/sql/ctx/notification.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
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

// Places filled in a drawn order, some let go empty or unfilled, and one moved: the batches are
// heard in the order of their places, through a bounded channel that is full most of the time.
TEST(NotificationOrder, BatchesAreHeardInTheOrderOfTheirPlaces) {
    for (uint64_t seed = 1; seed <= 20; ++seed) {
        const auto ch = std::make_shared<NotificationChannel>(2);
        constexpr int kPlaces = 60;
        std::vector<NotificationChannel::Place> places;
        for (int p = 0; p < kPlaces; ++p) places.emplace_back(ch);
        std::vector<int> order(kPlaces);
        for (int p = 0; p < kPlaces; ++p) order[p] = p;
        std::shuffle(order.begin(), order.end(), std::mt19937_64(seed));
        std::vector<int64_t> expected;
        for (int p = 0; p < kPlaces; ++p)
            if (p % 5 != 0)
                for (int i = 0; i < 2; ++i) expected.push_back(p * 2 + i);
        for (const int p : order) {
            if (p % 10 == 0) {
                places[p] = NotificationChannel::Place();  // let go unfilled
                continue;
            }
            NotificationChannel::Place moved = std::move(places[p]);
            std::vector<Notification> batch;
            if (p % 5 != 0)
                for (int i = 0; i < 2; ++i)
                    batch.push_back(Notification{{}, {}, engine::sql::Value(p * 2 + i), {}});
            moved.fill(std::move(batch));
        }
        std::vector<int64_t> heard;
        while (heard.size() < expected.size()) {
            if (auto n = ch->try_recv())
                heard.push_back(n->record.number()->int_value());
            else
                std::this_thread::yield();
        }
        EXPECT_EQ(heard, expected) << "seed " << seed;
    }
}

std::vector<int64_t> numbers(std::vector<Notification> got) {
    std::vector<int64_t> out;
    for (const Notification& n : got) out.push_back(n.record.number()->int_value());
    return out;
}

// Marks within marks, as savepoints within savepoints: each taken back drops what was sent
// since it, and sending counts on from it. What was received is gone for good.
TEST(NotificationTakeBack, DropsWhatWasSentSinceTheMark) {
    NotificationChannel ch;
    const auto send = [&](int64_t i) {
        EXPECT_TRUE(ch.send(Notification{{}, {}, engine::sql::Value(i), {}}));
    };
    const uint64_t empty = ch.sent();
    send(1);
    const uint64_t outer = ch.sent();
    send(2);
    const uint64_t inner = ch.sent();
    send(3);
    ch.take_back(inner);
    EXPECT_EQ(ch.sent(), inner);
    send(4);
    ch.take_back(ch.sent());
    ch.take_back(outer);
    send(5);
    EXPECT_EQ(numbers(ch.drain()), (std::vector<int64_t>{1, 5}));

    const uint64_t mark = ch.sent();
    send(6);
    send(7);
    EXPECT_TRUE(ch.try_recv().has_value());
    ch.take_back(mark);
    EXPECT_TRUE(ch.empty());
    send(8);
    EXPECT_EQ(numbers(ch.drain()), (std::vector<int64_t>{8}));
    ch.take_back(empty);
    EXPECT_EQ(ch.sent(), empty);
}

}  // namespace
