// The room of a large commit's write batch, and the buffers of a transaction's held writes,
// are kept for the next within bounds; what is written into kept room reads back exactly as
// written, whatever was written there before.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/kvs/rocksdb/db_state.hpp"
#include "engine/kvs/rocksdb/kept_bytes.hpp"
#include "kvs_test_util.hpp"

namespace kvs_test {
namespace {

using HeldBuffer = engine::kvs::rocksdb::DeferredWrites;
constexpr size_t kSmall = KeptBytes::kSmall;
constexpr size_t kMost = KeptBytes::kMost;

std::string with_room(size_t room) {
    std::string s;
    s.reserve(room);
    return s;
}

TEST(KeptBytes, RoomIsKeptOnlyWithinItsBounds) {
    struct Case {
        const char* name;
        size_t room, need;
        bool kept;
    };
    const Case cases[] = {
        {"room as large as the need", 1 << 20, 1 << 20, true},
        {"room four times the need", 4 << 20, 1 << 20, true},
        {"room more than four times the need", (4 << 20) + 4096, 1 << 20, false},
        {"the largest room kept", kMost, kMost, true},
        {"room past the largest", kMost + 4096, kMost + 4096, false},
        {"a need too small to keep for", 1 << 20, kSmall - 1, false},
        {"the smallest need kept for", kSmall, kSmall, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeptBytes kept;
        std::string bytes = with_room(c.room);
        const size_t room = bytes.capacity();
        kept.give(std::move(bytes), c.need);
        EXPECT_EQ(kept.kept(), c.kept ? room : 0);
    }
}

TEST(KeptBytes, TheLargerRoomStaysAndOnlyLargeNeedsTakeIt) {
    KeptBytes kept;
    kept.give(with_room(1 << 20), 1 << 20);
    const size_t first = kept.kept();
    ASSERT_GE(first, size_t{1} << 20);
    // A smaller room given back leaves the larger one kept; a larger one replaces it.
    kept.give(with_room(512 << 10), 512 << 10);
    EXPECT_EQ(kept.kept(), first);
    kept.give(with_room(2 << 20), 2 << 20);
    const size_t second = kept.kept();
    EXPECT_GE(second, size_t{2} << 20);

    // A small batch takes nothing and leaves the room kept.
    EXPECT_EQ(kept.take(kSmall - 1).capacity(), std::string().capacity());
    EXPECT_EQ(kept.kept(), second);
    // A large one takes the room, empty, whatever its own need.
    const std::string taken = kept.take(kSmall);
    EXPECT_TRUE(taken.empty());
    EXPECT_EQ(taken.capacity(), second);
    EXPECT_EQ(kept.kept(), 0u);
}

TEST(KeptBytes, ARunOfSmallCommitsLetsTheRoomGo) {
    KeptBytes kept;
    kept.give(with_room(8 << 20), 8 << 20);
    const size_t room = kept.kept();
    ASSERT_GE(room, size_t{8} << 20);
    for (int i = 1; i < KeptBytes::kPasses; ++i) kept.take(100);
    EXPECT_EQ(kept.kept(), room);
    // A large commit between ends the run.
    kept.give(kept.take(6 << 20), 6 << 20);
    for (int i = 1; i < KeptBytes::kPasses; ++i) kept.take(100);
    EXPECT_EQ(kept.kept(), room);
    kept.take(100);
    EXPECT_EQ(kept.kept(), 0u);
}

// Writes of `n` keys (of `space` keys shared by every round) into `held`, recorded in `model`.
void write_round(HeldBuffer& held, std::map<std::string, std::optional<std::string>>& model,
                 std::mt19937& rng, size_t n, size_t space, int round) {
    for (size_t i = 0; i < n; ++i) {
        const std::string key = "k" + std::to_string(rng() % space);
        if (rng() % 6 == 0) {
            held.add(key, std::nullopt);
            model[key] = std::nullopt;
        } else {
            // Sizes on both sides of a large write's own block.
            const size_t len = rng() % 10 == 0 ? 20000 + rng() % 5000 : rng() % 300;
            std::string val(len, static_cast<char>('a' + round % 26));
            if (!val.empty()) val[0] = static_cast<char>('0' + rng() % 10);
            held.add(key, val);
            model[key] = val;
        }
    }
}

// Rounds of writes of one set of keys through one buffer that is drained, cleared, moved and
// handed on between them, large rounds and small ones in turn: each round finds what it wrote
// and nothing that only rounds before it wrote, and drains exactly its own writes in key
// order, whatever the buffer held before.
TEST(KeptHeld, ReusedBuffersHoldOnlyTheirOwnRoundsWrites) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        KeptHeld kept;
        constexpr size_t kSpace = 5000;
        const size_t sizes[] = {6000, 3, 40, 9000, 1, 0, 700, 5, 12};
        int round = 0;
        for (const size_t n : sizes) {
            ++round;
            HeldBuffer held = kept.take();
            EXPECT_TRUE(held.empty());
            std::map<std::string, std::optional<std::string>> model;
            write_round(held, model, rng, n, kSpace, round);
            for (size_t k = 0; k < kSpace; ++k) {
                const std::string key = "k" + std::to_string(k);
                const auto found = held.find(key);
                const auto it = model.find(key);
                if (it == model.end()) {
                    EXPECT_FALSE(found) << key << " in round " << round;
                    continue;
                }
                ASSERT_TRUE(found) << key << " in round " << round;
                EXPECT_EQ(*found,
                          it->second ? std::optional<std::string_view>(*it->second) : std::nullopt)
                    << key << " in round " << round;
            }
            std::vector<std::pair<std::string, std::optional<std::string>>> drained;
            const auto s = held.drain(
                [&](const ::rocksdb::Slice& k, const ::rocksdb::Slice& v, HeldBuffer::Check) {
                    drained.emplace_back(k.ToString(), v.ToString());
                    return ::rocksdb::Status::OK();
                },
                [&](const ::rocksdb::Slice& k, HeldBuffer::Check) {
                    drained.emplace_back(k.ToString(), std::nullopt);
                    return ::rocksdb::Status::OK();
                });
            ASSERT_TRUE(s.ok());
            EXPECT_EQ(drained, (std::vector<std::pair<std::string, std::optional<std::string>>>(
                                   model.begin(), model.end())))
                << "round " << round;
            EXPECT_TRUE(held.empty());
            // A buffer moved from is empty and takes writes again.
            HeldBuffer moved = std::move(held);
            held.add("after-move", "x");
            EXPECT_EQ(held.find("after-move"), std::optional<std::string_view>("x"));
            held.clear();
            kept.give(std::move(moved));
        }
    }
}

TEST(KeptHeld, LargeBuffersAreLetGoOfAfterARunOfSmallTransactions) {
    KeptHeld kept;
    std::mt19937 rng(7);
    std::map<std::string, std::optional<std::string>> model;
    {
        HeldBuffer held = kept.take();
        write_round(held, model, rng, 20000, 20000, 1);
        kept.give(std::move(held));
    }
    const size_t large = kept.kept();
    ASSERT_GT(large, size_t{1} << 20);
    // Small transactions take the room and give it back, until a run of them lets it go.
    for (int i = 1; i < KeptHeld::kPasses; ++i) {
        HeldBuffer held = kept.take();
        write_round(held, model, rng, 2, 20000, 2);
        kept.give(std::move(held));
        ASSERT_EQ(kept.kept(), large) << "after " << i << " small transactions";
    }
    {
        HeldBuffer held = kept.take();
        write_round(held, model, rng, 2, 20000, 2);
        kept.give(std::move(held));
    }
    EXPECT_LT(kept.kept(), large / 8);
    // A transaction using its buffers ends the run: they stay.
    {
        HeldBuffer held = kept.take();
        write_round(held, model, rng, 20000, 20000, 3);
        kept.give(std::move(held));
    }
    const size_t again = kept.kept();
    for (int i = 0; i < 3; ++i) {
        HeldBuffer held = kept.take();
        write_round(held, model, rng, 2, 20000, 4);
        kept.give(std::move(held));
    }
    HeldBuffer big = kept.take();
    write_round(big, model, rng, 20000, 20000, 5);
    kept.give(std::move(big));
    EXPECT_GE(kept.kept(), again / 2);
}

// QVR_KEPT_BYTES_SEEDS runs more seeds.
uint32_t seeds() {
    const char* more = std::getenv("QVR_KEPT_BYTES_SEEDS");
    return more != nullptr ? static_cast<uint32_t>(std::atoi(more)) : 3;
}

using KeptBatch = StoreTest;

// Commits of large batches one after another, growing, shrinking, with small ones and a
// refused one among them: each later one writes into the room an earlier one left, so bytes
// of an earlier batch surviving into a later one, or room reused while RocksDB still reads it,
// show as a value the model does not hold.
TEST_F(KeptBatch, CommitsIntoKeptRoomStoreWhatTheyWrote) {
    for (uint32_t seed = 1; seed <= seeds(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        reopen_empty();
        std::mt19937 rng(seed);
        std::map<std::string, std::string> model;
        // Bytes a batch of each round writes: below, at and well past the room kept.
        const size_t sizes[] = {300 << 10, 1 << 20, 2 << 20, 200 << 10, 1, 3 << 20, 100, 600 << 10};
        int round = 0;
        for (const size_t bytes : sizes) {
            ++round;
            const bool refused = round == 4;
            auto tx = begin();
            std::map<std::string, std::string> written;
            size_t at = 0;
            while (at < bytes) {
                const std::string key = "k" + std::to_string(rng() % 4000);
                const size_t len = 1 + rng() % 3000;
                std::string val(len, static_cast<char>('a' + round));
                val[0] = static_cast<char>('0' + rng() % 10);
                if (rng() % 8 == 0) {
                    ASSERT_OK(tx.del(key));
                    written[key] = std::string(1, '\0') + "gone";
                } else {
                    ASSERT_OK(tx.set(key, val));
                    written[key] = val;
                }
                at += key.size() + len;
            }
            if (refused) {
                // Another commit of a key this one wrote, after its snapshot: this one fails.
                const std::string& key = written.begin()->first;
                auto other = begin();
                ASSERT_OK(other.set(key, "other"));
                ASSERT_OK(other.commit());
                model[key] = "other";
                EXPECT_ERR(tx.commit(), TxRetryable);
            } else {
                ASSERT_OK(tx.commit());
                for (auto& [k, v] : written) {
                    if (v.size() == 5 && v[0] == '\0')
                        model.erase(k);
                    else
                        model[k] = v;
                }
            }
            auto reader = begin(false);
            auto all = reader.scan(KeyRange{"", std::nullopt}, UINT32_MAX);
            ASSERT_TRUE(all.has_value()) << describe(all);
            ASSERT_EQ(all->size(), model.size()) << "after round " << round;
            auto m = model.begin();
            for (const KeyVal& kv : *all) {
                ASSERT_EQ(kv.first, m->first) << "after round " << round;
                ASSERT_EQ(kv.second, m->second) << "after round " << round;
                ++m;
            }
            ASSERT_OK(reader.cancel());
        }
    }
}

}  // namespace
}  // namespace kvs_test
