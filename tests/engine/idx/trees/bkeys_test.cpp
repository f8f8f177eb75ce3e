// Key sets: the transducer map's bytes and reads, splitting, and the stored forms.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <thread>

#include "engine/idx/trees/bkeys/bkeys.hpp"
#include "engine/idx/trees/bkeys/snappy_frame.hpp"

namespace {

using namespace engine;
using namespace engine::idx;
using namespace engine::idx::trees;

std::vector<uint8_t> build(const std::vector<std::pair<std::string, uint64_t>>& entries) {
    FstBuilder b;
    for (const auto& [k, v] : entries) EXPECT_TRUE(b.insert(k, v).has_value());
    return b.finish();
}

std::vector<uint8_t> le(uint64_t v, int n) {
    std::vector<uint8_t> out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

// The check value of CRC-32C, then the instruction path against the table on generated
// buffers of every length across the eight- and sixty-four-byte steps (two rounds of the
// longer and what trails them), at every alignment, and chained.
TEST(Crc32c, InstructionAndTableAgree) {
    const std::string check = "123456789";
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(check.data()), check.size());
    EXPECT_EQ(crc32c(bytes), 0xE3069283u);
    EXPECT_EQ(crc32c_bytewise(bytes), 0xE3069283u);
    EXPECT_EQ(crc32c({}), 0u);
    std::mt19937 rng(7);
    std::vector<uint8_t> buf(300);
    for (auto& b : buf) b = static_cast<uint8_t>(rng());
    for (size_t offset = 0; offset < 8; ++offset)
        for (size_t len = 0; len + offset <= 200; ++len) {
            auto part = std::span(buf).subspan(offset, len);
            ASSERT_EQ(crc32c(part), crc32c_bytewise(part)) << offset << " " << len;
        }
    auto all = std::span<const uint8_t>(buf);
    EXPECT_EQ(crc32c(all.subspan(100), crc32c(all.first(100))), crc32c_bytewise(all));
}

TEST(FstMap, OneKeyLayout) {
    auto bytes = build({{"a", 7}});
    std::vector<uint8_t> expect = le(3, 8);
    auto zero = le(0, 8);
    expect.insert(expect.end(), zero.begin(), zero.end());
    for (uint8_t b : {0x07, 0x00, 0x11, 0x85}) expect.push_back(b);
    auto count = le(1, 8), root = le(19, 8);
    expect.insert(expect.end(), count.begin(), count.end());
    expect.insert(expect.end(), root.begin(), root.end());
    auto crc = le(masked_crc32c(expect), 4);
    expect.insert(expect.end(), crc.begin(), crc.end());
    EXPECT_EQ(bytes, expect);
    auto m = FstMap::open(bytes).value();
    EXPECT_EQ(m.get("a"), 7u);
    EXPECT_EQ(m.get("b"), std::nullopt);
    EXPECT_EQ(m.get(""), std::nullopt);
}

TEST(FstMap, EmptyKeyAndEmptyMap) {
    auto zero = build({{"", 0}});
    EXPECT_EQ(zero.size(), 36u);
    EXPECT_EQ(FstMap::open(zero).value().get(""), 0u);
    auto nine = build({{"", 9}});
    EXPECT_GT(nine.size(), 36u);
    EXPECT_EQ(FstMap::open(nine).value().get(""), 9u);
    auto none = build({});
    ASSERT_EQ(none.size(), 16u + 3 + 20);
    EXPECT_EQ((std::vector<uint8_t>(none.begin() + 16, none.begin() + 19)),
              (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(FstMap::open(none).value().len(), 0u);
}

TEST(FstMap, OpeningRefusesWhatIsNoMap) {
    auto short_map = FstMap::open(std::vector<uint8_t>(35, 0));
    ASSERT_FALSE(short_map.has_value());
    EXPECT_EQ(short_map.error().kind(), ErrorKind::FstError);
    EXPECT_NE(short_map.error().message().find("Error opening FST with size 35 bytes"),
              std::string::npos);
    auto bytes = build({{"ab", 1}, {"b", 2}});
    bytes[0] = 9;
    EXPECT_FALSE(FstMap::open(bytes).has_value());
    // Corrupt state bytes fail at opening rather than when read.
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        auto b = build({{"alpha", 1}, {"beta", 2}, {"gamma", 300}, {"gammas", 4}});
        b[16 + rng() % (b.size() - 36)] = static_cast<uint8_t>(rng());
        auto m = FstMap::open(b);
        if (!m) continue;
        m->get("gamma");
        m->for_each([](std::string_view, uint64_t) { return true; });
    }
}

TEST(FstMap, RandomMapsReadBackInOrder) {
    std::mt19937 rng(3);
    for (int round = 0; round < 30; ++round) {
        std::map<std::string, uint64_t> model;
        int n = rng() % 300;
        for (int i = 0; i < n; ++i) {
            std::string k;
            int len = rng() % 6;
            for (int j = 0; j < len; ++j)
                k.push_back(static_cast<char>(round % 2 ? rng() % 256 : 'a' + rng() % 4));
            model[k] = rng() % 5 == 0 ? 0 : rng();
        }
        auto m = FstMap::open(build({model.begin(), model.end()})).value();
        EXPECT_EQ(m.len(), model.size());
        std::vector<std::pair<std::string, uint64_t>> seen;
        m.for_each([&](std::string_view k, uint64_t v) {
            seen.emplace_back(std::string(k), v);
            return true;
        });
        EXPECT_EQ(seen,
                  (std::vector<std::pair<std::string, uint64_t>>(model.begin(), model.end())));
        for (const auto& [k, v] : model) EXPECT_EQ(m.get(k), v);
        EXPECT_EQ(m.get("zzzzzzzz"), std::nullopt);
    }
}

// Builders one after another on a thread share their registry of compiled nodes: each map's
// bytes are those a builder on a fresh thread makes, whatever was built before it.
TEST(FstMap, BuildsAfterOthersGiveTheSameBytes) {
    std::mt19937 rng(11);
    std::vector<std::vector<std::pair<std::string, uint64_t>>> maps;
    for (int m = 0; m < 6; ++m) {
        std::map<std::string, uint64_t> keys;
        // Shared suffixes, so that nodes are found again in the registry.
        for (int i = 0; i < 150; ++i)
            keys[std::to_string(rng() % 500) + (i % 3 ? "ing" : "ed")] = rng() % (m + 2);
        maps.emplace_back(keys.begin(), keys.end());
    }
    std::vector<std::vector<uint8_t>> fresh;
    for (const auto& m : maps) std::thread([&] { fresh.push_back(build(m)); }).join();
    for (size_t i = 0; i < maps.size(); ++i) EXPECT_EQ(build(maps[i]), fresh[i]) << "map " << i;
    {
        FstBuilder outer;  // one builder open while others run
        for (size_t i = 0; i < maps.size(); ++i) EXPECT_EQ(build(maps[i]), fresh[i]) << "map " << i;
    }
}

TEST(FstMap, WideStatesCarryAnIndex) {
    for (int n : {32, 33, 256}) {
        std::vector<std::pair<std::string, uint64_t>> e;
        for (int c = 0; c < n; ++c) e.emplace_back(std::string(1, static_cast<char>(c)) + "x", c);
        auto bytes = build(e);
        auto m = FstMap::open(bytes).value();
        for (const auto& [k, v] : e) EXPECT_EQ(m.get(k), v);
        // The root's state byte sits before the 20-byte footer.
        uint8_t state = bytes[bytes.size() - 21];
        if (n == 256) {
            EXPECT_EQ(state & 0x3F, 0);
            EXPECT_EQ(bytes[bytes.size() - 22], 1);
        }
    }
}

TEST(FstMap, OutOfOrderKeysAreRefused) {
    FstBuilder b;
    ASSERT_TRUE(b.insert("b", 1).has_value());
    EXPECT_FALSE(b.insert("a", 1).has_value());
    EXPECT_FALSE(b.insert("b", 1).has_value());
}

template <typename K>
K keys_of(std::initializer_list<std::pair<const char*, uint64_t>> e) {
    K k;
    for (auto& [key, v] : e) k.insert(key, v);
    return k;
}
template <typename K>
K keys_of(const std::vector<std::pair<std::string, uint64_t>>& e) {
    K k;
    for (auto& [key, v] : e) k.insert(key, v);
    return k;
}

TEST(BKeys, SplitAtTheMedian) {
    struct Case {
        int n, left, right;
    } cases[] = {{1, 0, 0}, {2, 1, 0}, {3, 1, 1}, {4, 2, 1}};
    for (auto c : cases) {
        TrieKeys k;
        for (int i = 0; i < c.n; ++i) k.insert(std::to_string(i), i);
        auto s = std::move(k).split_keys().value();
        EXPECT_EQ(s.left.len(), static_cast<size_t>(c.left));
        EXPECT_EQ(s.right.len(), static_cast<size_t>(c.right));
        EXPECT_EQ(s.median_idx, static_cast<size_t>(c.left));
        EXPECT_EQ(s.median_key, std::to_string(c.left));
    }
    auto empty = TrieKeys{}.split_keys();
    ASSERT_FALSE(empty.has_value());
    EXPECT_NE(empty.error().message().find(": BKeys/TrieKeys::split_keys"), std::string::npos);
}

TEST(BKeys, PositionsInBothForms) {
    auto trie = keys_of<TrieKeys>({{"", 1}, {"ab", 2}, {"b", 3}});
    FstKeys fst;
    for (auto k : {"", "ab", "b"}) fst.insert(k, trie.get(k).value());
    ASSERT_TRUE(fst.to_map().has_value());
    ASSERT_TRUE(fst.is_map());
    for (std::string_view probe : {"", "a", "ab", "abc", "b", "c"}) {
        EXPECT_EQ(fst.get_child_idx(probe), trie.get_child_idx(probe)) << probe;
        // One search gives both: the position and the payload held there.
        const std::pair<size_t, std::optional<Payload>> both{trie.get_child_idx(probe),
                                                             trie.get(probe)};
        EXPECT_EQ(trie.seek(probe), both) << probe;
        EXPECT_EQ(fst.seek(probe), both) << probe;
    }
    EXPECT_EQ(fst.get_key(1), "ab");
    EXPECT_EQ(fst.get_key(3), std::nullopt);
    EXPECT_EQ(fst.get_last_key()->first, "b");
    EXPECT_EQ(fst.get("ab"), 2u);
    EXPECT_TRUE(fst.is_map());
    EXPECT_EQ(fst.insert("ab", 9), 2u);
    EXPECT_FALSE(fst.is_map());
    std::vector<uint8_t> out;
    auto w = fst.write(out);
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().kind(), ErrorKind::BinarySerialiser);
    EXPECT_EQ(w.error().text(0), "bkeys.to_map() should be called prior serializing");
    TrieKeys other = keys_of<TrieKeys>({{"ab", 5}, {"z", 6}});
    trie.append(other);
    EXPECT_EQ(trie.get("ab"), 5u);
    EXPECT_EQ(trie.len(), 4u);
}

// A sorted run merged into a set leaves the entries that inserting it key by key leaves, in
// both forms (the map form becoming a list), and the stored form of the result reads back:
// runs before, after, inside and around the held keys, with keys held already (new payload),
// the empty key, and generated runs of every size against generated sets.
TEST(BKeys, MergedRunsMatchInsertsOneByOne) {
    using Entries = std::vector<std::pair<std::string, uint64_t>>;
    struct Case {
        const char* name;
        Entries held, run;
    };
    std::vector<Case> cases = {
        {"into nothing", {}, {{"a", 1}, {"b", 2}}},
        {"nothing in", {{"a", 1}}, {}},
        {"after all", {{"a", 1}, {"b", 2}}, {{"c", 3}, {"d", 4}}},
        {"before all", {{"m", 1}, {"n", 2}}, {{"", 3}, {"a", 4}}},
        {"between", {{"a", 1}, {"c", 2}, {"e", 3}}, {{"b", 4}, {"d", 5}, {"f", 6}}},
        {"held again", {{"a", 1}, {"b", 2}, {"c", 3}}, {{"a", 7}, {"bb", 8}, {"c", 9}}},
        {"prefixes", {{"ab", 1}, {"abc", 2}}, {{"a", 3}, {"abb", 4}, {"abcd", 5}}},
        {"runs in one place and past the end",
         {{"a", 1}, {"e", 2}},
         {{"", 3}, {"b", 4}, {"c", 5}, {"d", 6}, {"f", 7}, {"g", 8}}},
        {"some held, some new",
         {{"b", 1}, {"d", 2}, {"f", 3}},
         {{"b", 4}, {"c", 5}, {"f", 6}, {"z", 7}}},
    };
    std::mt19937 rng(77);
    for (int round = 0; round < 40; ++round) {
        std::map<std::string, uint64_t> held, run;
        // Large held sets too, where a run lands far past the entry before it.
        const int n = static_cast<int>(rng() % (round < 20 ? 60 : 600)),
                  m = static_cast<int>(rng() % 60);
        for (int i = 0; i < n; ++i) held[std::to_string(rng() % (round < 20 ? 200 : 2000))] = rng();
        for (int i = 0; i < m; ++i) run[std::to_string(rng() % 200)] = rng();
        cases.push_back(
            {"generated", Entries(held.begin(), held.end()), Entries(run.begin(), run.end())});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<KeyEntry> in;
        for (const auto& [k, v] : c.run) in.emplace_back(k, v);
        TrieKeys one_by_one = keys_of<TrieKeys>(c.held);
        for (const auto& [k, v] : c.run) one_by_one.insert(k, v);
        TrieKeys merged = keys_of<TrieKeys>(c.held);
        merged.merge(in);
        EXPECT_EQ(merged.entries(), one_by_one.entries());
        // Made from the held set without changing it, as from a shared cached node.
        const TrieKeys held = keys_of<TrieKeys>(c.held);
        EXPECT_EQ(TrieKeys::merged(held, in).entries(), one_by_one.entries());
        EXPECT_EQ(held.entries(), keys_of<TrieKeys>(c.held).entries());
        FstKeys fst;
        for (const auto& [k, v] : c.held) fst.insert(k, v);
        ASSERT_TRUE(fst.to_map().has_value());
        const FstKeys fst_held = fst;
        fst.merge(in);
        for (const FstKeys& f : {fst, FstKeys::merged(fst_held, in)}) {
            std::vector<std::pair<std::string, uint64_t>> fst_entries;
            f.for_each([&](std::string_view k, uint64_t v) {
                fst_entries.emplace_back(std::string(k), v);
                return true;
            });
            EXPECT_EQ(fst_entries, one_by_one.entries());
        }
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(merged.write(bytes).has_value());
        ByteCursor cur(bytes);
        EXPECT_EQ(TrieKeys::read(cur).value().entries(), one_by_one.entries());
    }
}

// A map read back, or just built by to_map, answers every position read as the list it came
// from, for probes on, between and around generated keys (shared prefixes, the empty key).
TEST(BKeys, MapFormReadsAgreeWithTheList) {
    std::mt19937 rng(21);
    for (int round = 0; round < 20; ++round) {
        TrieKeys t;
        FstKeys built;
        int n = static_cast<int>(rng() % 300);
        auto gen = [&] {
            std::string k;
            for (size_t j = rng() % 6; j > 0; --j) k.push_back(static_cast<char>('a' + rng() % 4));
            return k;
        };
        for (int i = 0; i < n; ++i) {
            std::string k = gen();
            t.insert(k, i);
            built.insert(k, i);
        }
        ASSERT_TRUE(built.to_map().has_value());
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(built.write(bytes).has_value());
        ByteCursor c(bytes);
        FstKeys read = FstKeys::read(c).value();
        for (const FstKeys* f : {&built, &read}) {
            ASSERT_TRUE(f->is_map());
            ASSERT_EQ(f->len(), t.len());
            EXPECT_EQ(f->get_first_key(), t.get_first_key());
            EXPECT_EQ(f->get_last_key(), t.get_last_key());
            for (size_t i = 0; i <= t.len(); ++i) EXPECT_EQ(f->get_key(i), t.get_key(i));
            for (size_t i = 0; i < t.len(); ++i) EXPECT_EQ(f->key(i), t.key(i));
            for (int p = 0; p < 200; ++p) {
                std::string probe = gen();
                const size_t at = t.get_child_idx(probe);
                EXPECT_EQ(f->get_child_idx(probe), at) << probe;
                EXPECT_EQ(f->get(probe), t.get(probe)) << probe;
                // A search from any position the probe lies past ends where a whole one does.
                for (size_t lo : {size_t{0}, at / 2, at - at / 8, at, rng() % (at + 1)}) {
                    EXPECT_EQ(f->get_child_idx_from(probe, lo), at) << probe << " from " << lo;
                    EXPECT_EQ(t.get_child_idx_from(probe, lo), at) << probe << " from " << lo;
                }
            }
            TrieKeys walked;
            f->for_each([&](std::string_view k, uint64_t v) {
                walked.insert(std::string(k), v);
                return true;
            });
            EXPECT_EQ(walked.entries(), t.entries());
        }
        // The first change turns the map back into the same list.
        EXPECT_EQ(read.insert("zz", 7), std::nullopt);
        t.insert("zz", 7);
        EXPECT_FALSE(read.is_map());
        EXPECT_EQ(read.get_child_idx("zz"), t.get_child_idx("zz"));
        EXPECT_EQ(read.len(), t.len());
    }
}

// The stream inside a list's stored form is its count and then each entry's key length, key
// and payload, eight-byte fields little-endian: built here field by field for keys of every
// length around the writer's sixteen-byte pieces, in sets whose last keys are short or long.
TEST(BKeys, ListStreamIsEachEntryInTurn) {
    std::mt19937 rng(11);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        TrieKeys t;
        const size_t most = round % 3 == 0 ? 3 : round % 3 == 1 ? 20 : 100;
        for (int i = 0; i < 1 + round * 3; ++i) {
            std::string k(rng() % (most + 1), 'a');
            for (char& c : k) c = static_cast<char>('a' + rng() % 26);
            t.insert(k, rng());
        }
        std::vector<uint8_t> expect;
        auto le = [&](uint64_t v) {
            for (int b = 0; b < 8; ++b) expect.push_back(static_cast<uint8_t>(v >> (8 * b)));
        };
        le(t.len());
        t.for_each([&](std::string_view k, uint64_t v) {
            le(k.size());
            expect.insert(expect.end(), k.begin(), k.end());
            le(v);
            return true;
        });
        std::vector<uint8_t> form;
        ASSERT_TRUE(t.write(form).has_value());
        ByteCursor c(form);
        const uint64_t len = c.le<uint64_t>().value();
        EXPECT_EQ(len, form.size() - 8);
        EXPECT_EQ(snappy_frame_decompress(std::span<const uint8_t>(form).subspan(8)).value(),
                  expect);
    }
}

// Streams that no writer of the list makes are still read as they always were: entries out of
// order (a later entry of a key winning) and bytes after the last entry, which are dropped.
TEST(BKeys, ListStreamsOutOfOrderOrWithTrailingBytes) {
    auto stored = [](const std::vector<std::pair<std::string, uint64_t>>& entries,
                     size_t trailing) {
        std::vector<uint8_t> plain;
        put_le<uint64_t>(plain, entries.size());
        for (const auto& [k, v] : entries) {
            put_le<uint64_t>(plain, k.size());
            plain.insert(plain.end(), k.begin(), k.end());
            put_le<uint64_t>(plain, v);
        }
        plain.insert(plain.end(), trailing, uint8_t{0xAB});
        std::vector<uint8_t> frame;
        EXPECT_TRUE(snappy_frame_compress(plain, frame).has_value());
        std::vector<uint8_t> form;
        put_le<uint64_t>(form, frame.size());
        form.insert(form.end(), frame.begin(), frame.end());
        return form;
    };
    using Entries = std::vector<std::pair<std::string, uint64_t>>;
    const struct {
        Entries stored;
        size_t trailing;
        Entries read;
    } cases[] = {
        {{{"b", 1}, {"a", 2}, {"b", 3}}, 0, {{"a", 2}, {"b", 3}}},
        {{{"a", 1}, {"a", 2}}, 0, {{"a", 2}}},
        {{{"a", 1}, {"bb", 2}}, 5, {{"a", 1}, {"bb", 2}}},
        {{}, 3, {}},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> form = stored(c.stored, c.trailing);
        ByteCursor in(form);
        TrieKeys t = TrieKeys::read(in).value();
        EXPECT_EQ(t.entries(), c.read);
        // Written again, it is the stream of what was read.
        std::vector<uint8_t> again;
        ASSERT_TRUE(t.write(again).has_value());
        EXPECT_EQ(again, stored(c.read, 0));
        t.insert("zz", 9);
        EXPECT_EQ(t.get("zz"), 9u);
        EXPECT_EQ(t.len(), c.read.size() + 1);
    }
}

TEST(BKeys, StoredFormsRoundTrip) {
    std::mt19937 rng(9);
    TrieKeys t;
    FstKeys f;
    for (int i = 0; i < 500; ++i) {
        std::string k = std::to_string(rng() % 100000);
        t.insert(k, i);
        f.insert(k, i);
    }
    std::vector<uint8_t> tb, fb;
    ASSERT_TRUE(t.write(tb).has_value());
    ASSERT_TRUE(f.to_map().has_value());
    ASSERT_TRUE(f.write(fb).has_value());
    ByteCursor tc(tb), fc(fb);
    auto t2 = TrieKeys::read(tc).value();
    auto f2 = FstKeys::read(fc).value();
    EXPECT_EQ(t2.entries(), t.entries());
    t.for_each([&](std::string_view k, uint64_t v) {
        EXPECT_EQ(f2.get(k), v);
        return true;
    });
    // A truncated or damaged stream fails cleanly.
    ByteCursor shorter(std::span<const uint8_t>(tb).first(tb.size() - 3));
    EXPECT_FALSE(TrieKeys::read(shorter).has_value());
    tb[tb.size() - 2] ^= 0xFF;
    ByteCursor damaged(tb);
    auto d = TrieKeys::read(damaged);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().kind(), ErrorKind::Io);
    // The empty set is the framed form of the 8-byte count 0.
    std::vector<uint8_t> eb;
    ASSERT_TRUE(TrieKeys{}.write(eb).has_value());
    EXPECT_EQ(snappy_frame_decompress(std::span<const uint8_t>(eb).subspan(8)).value(),
              std::vector<uint8_t>(8, 0));
}

}  // namespace
