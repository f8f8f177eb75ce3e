// The places of one kind of socket: refusing past the capacity, or making room by evicting the
// oldest place of the address that holds the most.

#include "main/socket_slots.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/drawn_seed.hpp"

namespace tracker {
namespace {

TEST(SocketSlots, TryTakeRefusesPastTheCapacityAndCopiesShareOnePlace) {
    SocketSlots slots(2);
    std::optional<SocketSlots::Slot> a = slots.try_take();
    ASSERT_TRUE(a);
    SocketSlots::Slot copy = *a;
    std::optional<SocketSlots::Slot> b = slots.try_take();
    ASSERT_TRUE(b);
    EXPECT_FALSE(slots.try_take());
    EXPECT_EQ(slots.in_use(), 2u);
    a.reset();
    EXPECT_EQ(slots.in_use(), 2u) << "the copy still holds it";
    EXPECT_TRUE(copy.release());
    EXPECT_EQ(slots.in_use(), 1u);
    EXPECT_FALSE(copy.release()) << "given back once";
    EXPECT_TRUE(b->release());
    EXPECT_EQ(slots.in_use(), 0u);
    EXPECT_FALSE(SocketSlots(0).take_making_room("a"));
}

// Places are named here "<address><n>"; each step takes one or lets one go, and says which place
// was evicted to make room, if any.
TEST(SocketSlots, MakingRoomEvictsTheOldestOfTheAddressHoldingTheMost) {
    struct Step {
        std::string take;  // empty: let `release` go instead
        std::string release;
        std::string evicted;
        size_t in_use;
    };
    const Step steps[] = {
        {"a1", "", "", 1},
        {"a2", "", "", 2},
        {"b1", "", "", 3},
        // Full: a holds the most, its own newcomer included.
        {"a3", "", "a1", 3},
        {"c1", "", "a2", 3},
        // a, b and c hold one each; b's newcomer tips it.
        {"b2", "", "b1", 3},
        {"", "c1", "", 2},
        // A free place evicts nobody.
        {"d1", "", "", 3},
        {"d2", "", "d1", 3},
        // All even: the oldest goes.
        {"e1", "", "a3", 3},
        {"e2", "", "e1", 3},
    };
    SocketSlots slots(3);
    std::map<std::string, SocketSlots::Slot> held;
    std::vector<std::string> evicted;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.take.empty() ? "release " + s.release : "take " + s.take);
        evicted.clear();
        if (s.take.empty()) {
            held.erase(s.release);
        } else {
            std::optional<SocketSlots::Slot> slot = slots.take_making_room(s.take.substr(0, 1));
            ASSERT_TRUE(slot);
            slot->on_evict([&evicted, name = s.take] { evicted.push_back(name); });
            held.emplace(s.take, std::move(*slot));
        }
        EXPECT_EQ(evicted, s.evicted.empty() ? std::vector<std::string>{}
                                             : std::vector<std::string>{s.evicted});
        EXPECT_EQ(slots.in_use(), s.in_use);
    }
    // Evicted places are no longer counted: letting them and the rest go ends at zero.
    held.clear();
    EXPECT_EQ(slots.in_use(), 0u);
}

TEST(SocketSlots, AnEvictionBeforeTheHookIsToldWhenTheHookComes) {
    SocketSlots slots(1);
    std::optional<SocketSlots::Slot> first = slots.take_making_room("a");
    std::optional<SocketSlots::Slot> second = slots.take_making_room("a");
    ASSERT_TRUE(first && second);
    int told = 0;
    first->on_evict([&] { ++told; });
    EXPECT_EQ(told, 1);
    // Its holder learns that the place was no longer its own to give back.
    EXPECT_FALSE(first->release());
    EXPECT_EQ(slots.in_use(), 1u);
    // A place given back is never evicted.
    EXPECT_TRUE(second->release());
    std::optional<SocketSlots::Slot> third = slots.take_making_room("a");
    ASSERT_TRUE(third);
    second->on_evict([&] { ++told; });
    EXPECT_EQ(told, 1);
    EXPECT_EQ(slots.in_use(), 1u);
}

// Threads take, evict and let go at once; the places never exceed the capacity and nothing is
// left held. A failure prints its seed, which QVR_SOCKET_SLOTS_SEED replays.
TEST(SocketSlots, ManyThreadsNeverExceedTheCapacity) {
    const uint64_t seed = qvr_test::drawn_seed("QVR_SOCKET_SLOTS_SEED");
    SCOPED_TRACE(qvr_test::replay_note("QVR_SOCKET_SLOTS_SEED", seed));
    constexpr size_t kCapacity = 16;
    SocketSlots slots(kCapacity);
    std::atomic<size_t> most{0}, evictions{0};
    std::vector<std::thread> threads;
    // All at once; each alone holds more than the capacity, so that places are evicted.
    std::latch start(6);
    for (unsigned t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            std::mt19937 rng(seed + t);
            std::vector<SocketSlots::Slot> mine;
            for (int i = 0; i < 3000; ++i) {
                if (!mine.empty() && rng() % 3 == 0) {
                    mine.erase(mine.begin() + static_cast<long>(rng() % mine.size()));
                    continue;
                }
                auto slot = slots.take_making_room(std::string(1, char('a' + rng() % 4)));
                if (!slot) continue;  // every place was going away at that moment
                slot->on_evict([&] { evictions.fetch_add(1); });
                mine.push_back(std::move(*slot));
                size_t now = slots.in_use();
                for (size_t m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
                }
                if (mine.size() > 2 * kCapacity) mine.erase(mine.begin());
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_LE(most.load(), kCapacity);
    EXPECT_GT(evictions.load(), 0u);
    EXPECT_EQ(slots.in_use(), 0u);
}

}  // namespace
}  // namespace tracker
