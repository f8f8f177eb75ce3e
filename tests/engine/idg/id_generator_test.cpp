#include "engine/idg/id_generator.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace engine::idg {
namespace {

std::string le32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}
std::string le16(uint16_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
std::string le64(uint64_t v) {
    return le32(static_cast<uint32_t>(v)) + le32(static_cast<uint32_t>(v >> 32));
}
// A stored state with a free-id set in the given bitmap bytes.
std::string state_with_set(const std::string& bitmap, uint32_t next) {
    return std::string(1, '\x01') + le64(bitmap.size()) + bitmap + le32(next);
}

std::span<const uint8_t> span_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

IdGenerator load(std::optional<std::string> stored) {
    auto g =
        IdGenerator::make("/!ni", stored ? std::optional<std::string_view>(*stored) : std::nullopt);
    EXPECT_TRUE(g.has_value()) << g.error().message();
    return std::move(g).value();
}

TEST(IdGenerator, FreshGeneratorCountsFromZero) {
    IdGenerator g = load(std::nullopt);
    EXPECT_FALSE(g.finish().has_value());  // nothing drawn, nothing to write
    for (uint32_t want : {0u, 1u, 2u}) EXPECT_EQ(g.next_id().value(), want);
    auto out = g.finish();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->first, "/!ni");
    EXPECT_EQ(out->second, std::string("\x00\x03\x00\x00\x00", 5));
    // The written state continues where it stopped.
    IdGenerator again = load(out->second);
    EXPECT_EQ(again.next_id().value(), 3u);
}

TEST(IdGenerator, FreeIdsGoFirstSmallestFirst) {
    IdGenerator g = load(state_with_set(encode_id_set(IdSet{7, 3}), 10));
    EXPECT_EQ(g.next_id().value(), 3u);
    EXPECT_TRUE(g.encode_state().starts_with('\x01'));
    EXPECT_EQ(g.next_id().value(), 7u);
    EXPECT_EQ(g.encode_state(), std::string(1, '\x00') + le32(10));
    EXPECT_EQ(g.next_id().value(), 10u);
    EXPECT_EQ(g.next_id().value(), 11u);
}

TEST(IdGenerator, FinishGivesUpTheFreeIdSet) {
    IdGenerator g = load(state_with_set(encode_id_set(IdSet{1, 2, 5}), 9));
    EXPECT_EQ(g.next_id().value(), 1u);
    auto out = g.finish();
    ASSERT_TRUE(out.has_value());
    EXPECT_FALSE(g.free_ids().has_value());
    // The written state still holds the remaining free ids.
    IdGenerator reread = load(out->second);
    ASSERT_TRUE(reread.free_ids().has_value());
    EXPECT_EQ(*reread.free_ids(), (IdSet{2, 5}));
}

TEST(IdGenerator, NeverPassesTheLargest32BitId) {
    IdGenerator g = load(std::string(1, '\x00') + le32(UINT32_MAX - 1));
    EXPECT_EQ(g.next_id().value(), UINT32_MAX - 1);
    auto refused = g.next_id();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::IdsExhausted);
    EXPECT_EQ(refused.error().message(),
              "Every 32-bit id of the id generator under '/!ni' has been handed out");
    // The exhausted state is what gets stored, so a later transaction refuses as well
    // instead of wrapping round to ids in use.
    const std::string stored = g.finish()->second;
    IdGenerator later = load(stored);
    EXPECT_FALSE(later.next_id().has_value());
    EXPECT_FALSE(later.updated());
    // Ids given back are still handed out.
    IdGenerator with_free = load(state_with_set(encode_id_set(IdSet{4}), UINT32_MAX));
    EXPECT_EQ(with_free.next_id().value(), 4u);
    EXPECT_FALSE(with_free.next_id().has_value());
}

TEST(IdGenerator, UnreadableStatesAreRefused) {
    const std::string one_array = le32(12346) + le32(1) + le16(0) + le16(0) + le32(16) + le16(9);
    struct Case {
        const char* what;
        std::string stored;
        const char* reason;  // null: any reason
    };
    const std::vector<Case> cases = {
        {"presence byte only", std::string(1, '\x00'), "failed to fill whole buffer"},
        {"empty value", std::string(), "failed to fill whole buffer"},
        {"short next id", std::string("\x00\x01\x02", 3), "failed to fill whole buffer"},
        {"presence byte 2", std::string(1, '\x02') + le32(0), nullptr},
        {"set longer than the value", std::string(1, '\x01') + le64(100) + one_array + le32(0),
         "failed to fill whole buffer"},
        {"unknown cookie", state_with_set(le32(12345) + le32(0), 0), "unknown cookie value"},
        {"too many containers", state_with_set(le32(12346) + le32(65537), 0),
         "size is greater than supported"},
        {"bitmap cut short", state_with_set(one_array.substr(0, one_array.size() - 1), 0),
         "failed to fill whole buffer"},
        {"set without next id", state_with_set(one_array, 0).substr(0, 9 + one_array.size()),
         "failed to fill whole buffer"},
    };
    for (const auto& c : cases) {
        auto g = IdGenerator::make("/!ni", c.stored);
        ASSERT_FALSE(g.has_value()) << c.what;
        EXPECT_EQ(g.error().kind(), ErrorKind::BinarySerialiser) << c.what;
        if (c.reason) {
            EXPECT_EQ(g.error().message(), "Binary serialiser error: " + std::string(c.reason))
                << c.what;
        }
    }
    // Bytes after the last field are ignored.
    EXPECT_EQ(load(state_with_set(one_array, 5) + "junk").next_id().value(), 9u);
}

TEST(IdSetBitmap, WritesTheArrayAndBitmapLayouts) {
    // {3, 7}: one array container.
    EXPECT_EQ(encode_id_set(IdSet{3, 7}),
              le32(12346) + le32(1) + le16(0) + le16(1) + le32(16) + le16(3) + le16(7));
    // 5000 ids under one high half: a bitmap container of 1024 words; then an array under the
    // next high half, whose offset follows the 8192 bytes.
    IdSet big;
    big.insert_run(0, 4999);
    big.insert(0x10002);
    const std::string bytes = encode_id_set(big);
    const std::string head = le32(12346) + le32(2) + le16(0) + le16(4999) + le16(1) + le16(0) +
                             le32(24) + le32(24 + 8192);
    ASSERT_EQ(bytes.size(), head.size() + 8192 + 2);
    EXPECT_EQ(bytes.substr(0, head.size()), head);
    EXPECT_EQ(bytes.substr(head.size(), 8), le64(UINT64_MAX));     // ids 0..63
    EXPECT_EQ(bytes.substr(head.size() + 78 * 8, 8), le64(0xFF));  // 4992..4999
    EXPECT_EQ(bytes.substr(bytes.size() - 2), le16(2));
}

TEST(IdSetBitmap, RoundTripsGeneratedSets) {
    std::mt19937_64 rng(42);
    std::vector<IdSet> sets = {IdSet{}, IdSet{0}, IdSet{UINT32_MAX}, IdSet{0xFFFF, 0x10000}};
    for (int round = 0; round < 20; ++round) {
        IdSet s;
        const int pieces = 1 + static_cast<int>(rng() % 6);
        for (int p = 0; p < pieces; ++p) {
            const uint32_t at = static_cast<uint32_t>(rng());
            if (rng() % 3 == 0) {
                // A dense run, sometimes past 4096 ids under one high half.
                const uint32_t len = static_cast<uint32_t>(rng() % 9000);
                s.insert_run(at, at > UINT32_MAX - len ? UINT32_MAX : at + len);
            } else {
                for (int i = 0; i < 50; ++i)
                    s.insert((at & 0xFFFF0000u) | static_cast<uint32_t>(rng() & 0xFFFF));
            }
        }
        sets.push_back(std::move(s));
    }
    for (const auto& s : sets) {
        const std::string bytes = encode_id_set(s);
        auto back = decode_id_set(span_of(bytes));
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_EQ(*back, s);
        // Through the generator: every free id comes out once, in ascending order.
        IdGenerator g = load(state_with_set(bytes, 0));
        if (s.size() > 20000) continue;
        IdSet seen;
        uint32_t prev = 0;
        for (uint64_t i = 0; i < s.size(); ++i) {
            const uint32_t id = g.next_id().value();
            EXPECT_TRUE(s.contains(id));
            if (i > 0) {
                EXPECT_GT(id, prev);
            }
            prev = id;
        }
        // A stored empty set stays as it is; a used-up one is dropped.
        EXPECT_EQ(g.free_ids().has_value(), s.empty());
    }
}

TEST(IdSetBitmap, ArbitraryBytesReadBackOrAreRefused) {
    // Mutations of valid states, cut anywhere: each is refused as BinarySerialiser or reads
    // as a set that writes and reads back to itself.
    std::mt19937_64 rng(9);
    const std::vector<std::string> seeds = {
        encode_id_set(IdSet{3, 7, 0x10000}),
        le32(12347 | (4u << 16)) + std::string(1, '\x15') + std::string(40, '\x01'),
        le32(12346) + le32(2) + std::string(60, '\x00'),
    };
    for (int round = 0; round < 3000; ++round) {
        std::string b = seeds[round % seeds.size()];
        for (int flips = static_cast<int>(rng() % 4); flips-- > 0;)
            b[rng() % b.size()] = static_cast<char>(rng());
        b.resize(rng() % (b.size() + 1));
        auto r = decode_id_set(span_of(b));
        if (!r) {
            EXPECT_EQ(r.error().kind(), ErrorKind::BinarySerialiser);
            continue;
        }
        const std::string again = encode_id_set(*r);
        EXPECT_EQ(decode_id_set(span_of(again)).value(), *r);
    }
}

TEST(IdSetBitmap, ReadsTheRunForm) {
    // One run container (5..7): cookie 12347 with n - 1 = 0, the run flags, no offsets below
    // four containers.
    std::string one =
        le32(12347) + std::string(1, '\x01') + le16(0) + le16(2) + le16(1) + le16(5) + le16(2);
    EXPECT_EQ(decode_id_set(span_of(one)).value(), (IdSet{5, 6, 7}));
    // Four containers, the second and fourth runs, with offsets.
    std::string four = le32(12347 | (3u << 16)) + std::string(1, '\x0A');
    four += le16(0) + le16(0) + le16(1) + le16(2) + le16(2) + le16(1) + le16(3) + le16(0);
    four += le32(0) + le32(0) + le32(0) + le32(0);
    four += le16(9);                           // key 0: {9}
    four += le16(1) + le16(0) + le16(2);       // key 1: run 0..2
    four += le16(4) + le16(8);                 // key 2: {4, 8}
    four += le16(1) + le16(0xFFFF) + le16(0);  // key 3: run 0xFFFF..0xFFFF
    IdSet want{9, 0x10000, 0x10001, 0x10002, 0x20004, 0x20008, 0x3FFFF};
    EXPECT_EQ(decode_id_set(span_of(four)).value(), want);
    // A run that would leave its container is refused.
    std::string bad =
        le32(12347) + std::string(1, '\x01') + le16(0) + le16(0) + le16(1) + le16(0xFFFF) + le16(1);
    auto r = decode_id_set(span_of(bad));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::BinarySerialiser);
}

}  // namespace
}  // namespace engine::idg
