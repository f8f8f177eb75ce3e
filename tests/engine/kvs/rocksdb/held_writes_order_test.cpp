// The held-back writes leave in key order, and a commit builds their write-batch records
// itself: the order is checked against a plain sort of the keys, the records against RocksDB's
// own WriteBatch given the same writes.

#include <gtest/gtest.h>
#include <rocksdb/write_batch.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/kvs/rocksdb/batch_records.hpp"
#include "engine/kvs/rocksdb/db_state.hpp"

namespace {

using Held = engine::kvs::rocksdb::DeferredWrites;
using Check = Held::Check;
namespace records = engine::kvs::rocksdb::batch_records;

// Keys of a run of writes as a store makes them: a long shared prefix, then families of keys
// that share more, ids of fixed width with zero bytes, keys that are prefixes of others, and
// lengths on both sides of the 16 bytes the order compares as numbers.
std::string generated_key(std::mt19937& rng) {
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    static const std::vector<std::string> prefixes = {
        std::string("/*ns\0*db\0*tb\0", 13), std::string("/*ns\0*db\0*tb\0+ix\0!", 18),
        std::string("/*ns\0*db\0*tb\0+ix\0!bc", 20), std::string("/*ns\0*db\0*ub\0", 13),
        std::string("/*ns", 4)};
    std::string k = prefixes[pick(prefixes.size())];
    if (pick(8) == 0) k.resize(pick(k.size() + 1));  // a prefix of a longer key
    const size_t tail = pick(4) == 0 ? pick(40) : pick(20);
    for (size_t i = 0; i < tail; ++i) {
        // Mostly zero and small bytes, as big-endian ids have; some high ones.
        const size_t roll = pick(10);
        k.push_back(static_cast<char>(roll < 4 ? 0 : roll < 8 ? pick(4) : pick(256)));
    }
    return k;
}

// A key of one of a few families under one long prefix, as a table's records and an index's
// trees are: a family tag, an id of 8 bytes, big-endian, mostly small, and now and then more
// bytes after it, so that keys tie on the 16 bytes after the prefix.
std::string family_key(std::mt19937& rng) {
    static const std::vector<std::string> families = {
        std::string("+ix\0!bc\0", 8), std::string("+ix\0!bk\0", 8), std::string("+ix\0!bi\0", 8),
        std::string("*\0\0\0\0\x80\0\0", 8)};
    std::string k = std::string("/*ns\0*db\0*tb\0", 13) + families[rng() % families.size()];
    const uint64_t id = rng() % 4 == 0 ? (uint64_t{rng()} << 16 | rng() % 65536) : rng() % 70000;
    for (int b = 7; b >= 0; --b) k.push_back(static_cast<char>(id >> (8 * b)));
    if (rng() % 4 == 0) k.append(1 + rng() % 12, static_cast<char>(rng() % 3));
    return k;
}

std::string generated_value(std::mt19937& rng) {
    // Sizes on both sides of each varint length boundary.
    static const std::vector<size_t> sizes = {0, 1, 127, 128, 300, 16383, 16384, 70000};
    const size_t n = sizes[rng() % sizes.size()];
    return std::string(n, static_cast<char>('a' + rng() % 26));
}

// QVR_HELD_ORDER_SEEDS runs more seeds.
uint32_t seeds() {
    const char* more = std::getenv("QVR_HELD_ORDER_SEEDS");
    return more != nullptr ? static_cast<uint32_t>(std::atoi(more)) : 20;
}

TEST(HeldWritesOrder, WritesLeaveInTheOrderOfASortOfTheirKeys) {
    for (uint32_t seed = 1; seed <= seeds(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        Held held;
        // Rounds through one buffer, each sorting with what the one before left behind: keys of
        // every shape, then of a few families, each arriving in four orders.
        for (int round = 0; round < 8; ++round) {
            std::map<std::string, std::optional<std::string>> model;
            const size_t writes = 1 + rng() % 3000;
            std::vector<std::string> keys(writes);
            for (std::string& k : keys) k = round < 4 ? generated_key(rng) : family_key(rng);
            switch (round % 4) {
                case 1:
                    // Keys in order: every family of keys arrives sorted.
                    std::sort(keys.begin(), keys.end());
                    break;
                case 2: {
                    // Two sorted halves riffled: some families in order, some not.
                    std::sort(keys.begin(), keys.end());
                    std::vector<std::string> riffled;
                    size_t a = 0, b = writes / 2;
                    while (a < writes / 2 || b < writes)
                        riffled.push_back(
                            keys[b == writes || (a < writes / 2 && rng() % 2 == 0) ? a++ : b++]);
                    keys.swap(riffled);
                    break;
                }
                case 3:
                    // Many families: the bytes after the shared prefix vary from the first.
                    for (std::string& k : keys) k = "/" + std::to_string(rng() % 1000) + k;
                    break;
                default:
                    break;
            }
            for (const std::string& k : keys) {
                std::optional<std::string> v;
                if (rng() % 5 != 0) v = generated_value(rng);
                held.add(k, v ? std::optional<std::string_view>(*v) : std::nullopt, Check::Never);
                model[k] = v;
            }
            std::vector<std::string> expected;
            for (const auto& [k, v] : model) expected.push_back(k);
            ASSERT_TRUE(std::is_sorted(expected.begin(), expected.end()));
            std::vector<std::string> got;
            auto s = held.drain(
                [&](const ::rocksdb::Slice& k, const ::rocksdb::Slice& v, Check) {
                    got.push_back(k.ToString());
                    EXPECT_EQ(model[k.ToString()], v.ToString());
                    return ::rocksdb::Status::OK();
                },
                [&](const ::rocksdb::Slice& k, Check) {
                    got.push_back(k.ToString());
                    EXPECT_EQ(model[k.ToString()], std::nullopt);
                    return ::rocksdb::Status::OK();
                });
            ASSERT_TRUE(s.ok());
            ASSERT_EQ(got, expected) << "round " << round;
            EXPECT_TRUE(held.empty());
        }
    }
}

// The records built in one pass are the bytes WriteBatch::Put and ::Delete make of the same
// writes, after whatever the batch held before, and RocksDB reads back the count; the batch
// given them answers what it holds (puts, deletions, merges) as RocksDB's own does.
TEST(HeldWritesOrder, BatchRecordsAreTheBytesOfRocksdbsOwnBatch) {
    for (uint32_t seed = 1; seed <= seeds(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        ::rocksdb::WriteBatch theirs;
        // Before the records: nothing, puts, a deletion, or a merge.
        const size_t earlier = rng() % 4;
        if (earlier == 2) {
            ASSERT_TRUE(theirs.Delete(generated_key(rng)).ok());
        } else if (earlier == 3) {
            ASSERT_TRUE(theirs.Merge(generated_key(rng), "m").ok());
        }
        const size_t earlier_puts = earlier == 1 ? 1 + rng() % 2 : 0;
        for (size_t i = 0; i < earlier_puts; ++i)
            ASSERT_TRUE(theirs.Put(generated_key(rng), generated_value(rng)).ok());
        ::rocksdb::WriteBatch given = theirs;
        std::string ours = theirs.Data();
        const uint32_t before = records::count(ours);
        ASSERT_EQ(before, theirs.Count());
        struct Write {
            std::string key;
            std::optional<std::string> val;
        };
        std::vector<Write> writes(rng() % 200);
        // Puts and deletions, puts only, or deletions only.
        const uint32_t kinds = rng() % 3;
        size_t room = 0;
        bool puts = false, deletions = false;
        for (Write& w : writes) {
            w.key = generated_key(rng);
            if (kinds == 1 || (kinds == 0 && rng() % 4 != 0)) w.val = generated_value(rng);
            (w.val ? puts : deletions) = true;
            room += records::most_bytes(w.key.size(), w.val ? w.val->size() : 0);
        }
        const size_t start = ours.size();
        ours.resize(start + room);
        char* at = ours.data() + start;
        for (const Write& w : writes) {
            if (w.val) {
                ASSERT_TRUE(theirs.Put(w.key, *w.val).ok());
                at = records::put_value(at, w.key, *w.val);
            } else {
                ASSERT_TRUE(theirs.Delete(w.key).ok());
                at = records::put_deletion(at, w.key);
            }
        }
        ours.resize(static_cast<size_t>(at - ours.data()));
        records::set_count(ours, before + static_cast<uint32_t>(writes.size()));
        EXPECT_EQ(ours, theirs.Data());
        EXPECT_EQ(::rocksdb::WriteBatch(ours).Count(), theirs.Count());
        ASSERT_TRUE(records::replace(given, std::move(ours), puts, deletions).ok());
        EXPECT_EQ(given.Data(), theirs.Data());
        EXPECT_EQ(given.Count(), theirs.Count());
        EXPECT_EQ(given.HasPut(), theirs.HasPut());
        EXPECT_EQ(given.HasDelete(), theirs.HasDelete());
        EXPECT_EQ(given.HasMerge(), theirs.HasMerge());
        EXPECT_FALSE(given.HasSingleDelete());
        EXPECT_FALSE(given.HasDeleteRange());
    }
}

}  // namespace
