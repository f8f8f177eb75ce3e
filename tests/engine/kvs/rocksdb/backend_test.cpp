// The provided operations: batched reads, counts, range and prefix removal.

#include <cstdio>

#include "kvs_test_util.hpp"

namespace kvs_test {
namespace {

using Provided = StoreTest;

// Each base key followed by its extensions, seven keys in all, so that batch edges fall on
// keys that other keys extend: "k0007", "k0007\0", "k0007\0\0", "k0007\0\xFF", "k0007\x01",
// "k0007\x01\0", "k0007\xFF\xFF".
constexpr size_t kPerBase = 7;
// Returns bases * 7 keys in ascending byte order, which lets callers compare them with a scan
// index by index. The order rests on the four-digit padding, so bases must stay at or below 10000:
// "k10000" would sort before "k1001".
std::vector<Key> extended_keys(int bases) {
    std::vector<Key> out;
    for (int i = 0; i < bases; ++i) {
        char b[16];
        snprintf(b, sizeof b, "k%04d", i);
        Key base(b);
        // Strings with a zero byte need their length given; built from the literal alone they
        // would end at the first zero.
        for (std::string ext :
             {std::string(), std::string("\0", 1), std::string("\0\0", 2), std::string("\0\xFF", 2),
              std::string("\x01"), std::string("\x01\0", 2), std::string("\xFF\xFF")})
            out.push_back(base + ext);
    }
    return out;
}

TEST_F(Provided, BatchesResumeJustAfterTheirLastKey) {
    // The length of 2 keeps the zero byte in the key.
    const Key a0("a\0", 2);
    load_keys({"a", a0, std::string("a\0\0", 3), "a\x01", "a\xFF", "b"});
    auto tx = begin(false);
    // Six keys are read with sizes that divide six, equal it and exceed it.
    for (uint32_t size : {1u, 2u, 3u, 6u, 7u}) {
        SCOPED_TRACE(size);
        std::vector<Key> seen;
        std::optional<KeyRange> next = KeyRange{"a", "c"};
        int calls = 0;
        while (next) {
            auto b = tx.batch_keys(*next, size).value();
            ++calls;
            ASSERT_LE(b.result.size(), size);
            // A full batch always goes on, even when nothing is left.
            EXPECT_EQ(b.next.has_value(), b.result.size() == size);
            if (b.next) {
                // The next start is the smallest key above the last one read, which is that key
                // plus a zero byte. After "a" this is "a\0", itself a stored key, so starting any
                // later would skip it.
                EXPECT_EQ(b.next->begin, key_after(b.result.back()));
                EXPECT_EQ(b.next->end, std::optional<Key>("c"));
            }
            seen.insert(seen.end(), b.result.begin(), b.result.end());
            next = b.next;
        }
        EXPECT_EQ(seen,
                  (std::vector<Key>{"a", a0, std::string("a\0\0", 3), "a\x01", "a\xFF", "b"}));
        // Because a full batch goes on, sizes that divide six need one more, empty read: size 2
        // takes 4 calls, size 6 takes 2, and size 7 finishes in 1.
        EXPECT_EQ(calls, 6 / size + 1);
    }
    auto kv = tx.batch_keys_vals(KeyRange{"a", "c"}, 2).value();
    EXPECT_EQ(kv.result, (std::vector<KeyVal>{{"a", "v:a"}, {a0, "v:" + a0}}));
    EXPECT_EQ(kv.next, (KeyRange{std::string("a\0\0", 3), "c"}));
    // A batch of nothing reads nothing and does not go on.
    auto none = tx.batch_keys(KeyRange{"a", "c"}, 0).value();
    EXPECT_TRUE(none.result.empty());
    EXPECT_FALSE(none.next.has_value());
}

// Since 500 is not a multiple of 7, batch edges land on different extensions of a base as the walk
// goes on.
TEST_F(Provided, RangeWalksCrossBatchEdgesWithoutSkipping) {
    // Default batches: 500 for getr and delr, 10000 for count.
    const auto keys = extended_keys(1500);  // 10500 keys
    load_keys(keys);
    auto tx = begin();
    const KeyRange all{"k", "l"};
    auto pairs = tx.getr(all).value();
    ASSERT_EQ(pairs.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        ASSERT_EQ(pairs[i].first, keys[i]) << i;
        ASSERT_EQ(pairs[i].second, "v:" + keys[i]);
    }
    // The first 10000 keys end four keys into base k1428, so the second batch has to resume among
    // that base's extensions.
    EXPECT_EQ(tx.count(all).value(), keys.size());
    // The end is exclusive: k0100 to k0199 count with all their extensions, 700 keys, and "k0200"
    // does not.
    EXPECT_EQ(tx.count(KeyRange{"k0100", "k0200"}).value(), 100 * kPerBase);
    EXPECT_EQ(tx.count(KeyRange{"x", "y"}).value(), 0u);

    // Removes 900 bases, 6300 keys, which takes many batches of 500. The count after it sees the
    // removal before the commit.
    ASSERT_OK(tx.delr(KeyRange{"k0100", "k1000"}));
    EXPECT_EQ(tx.count(all).value(), keys.size() - 900 * kPerBase);
    // The last extension of k0099 is the only key left between this start and k1000, so the
    // removal began exactly at k0100 and left nothing behind.
    EXPECT_EQ(tx.keys(KeyRange{"k0099\xFF", "k1000"}, 10).value(),
              std::vector<Key>{"k0099\xFF\xFF"});
    ASSERT_OK(tx.commit());
    EXPECT_EQ(all_keys().size(), keys.size() - 900 * kPerBase);
}

TEST_F(Provided, PrefixRemovalLeavesNothingBehind) {
    // Listed in key order, with neighbours just below and above "a" and keys starting with 0xFF,
    // for which no higher prefix exists. The same list serves as the expected rest when nothing
    // matches.
    const std::vector<Key> stored = {"`",
                                     "a",
                                     std::string("a\0", 2),
                                     "a\x01z",
                                     "a\xFE",
                                     "a\xFF",
                                     std::string("a\xFF\0z", 4),
                                     "a\xFF\xFF\xFF",
                                     "b",
                                     "\xFE",
                                     "\xFF",
                                     std::string("\xFF\0", 2),
                                     "\xFF\xFF\xFF"};
    struct Case {
        Key prefix;
        std::vector<Key> left;
    };
    const Case cases[] = {
        {"a", {"`", "b", "\xFE", "\xFF", std::string("\xFF\0", 2), "\xFF\xFF\xFF"}},
        {"a\xFF",
         {"`", "a", std::string("a\0", 2), "a\x01z", "a\xFE", "b", "\xFE", "\xFF",
          std::string("\xFF\0", 2), "\xFF\xFF\xFF"}},
        {"\xFF",
         {"`", "a", std::string("a\0", 2), "a\x01z", "a\xFE", "a\xFF", std::string("a\xFF\0z", 4),
          "a\xFF\xFF\xFF", "b", "\xFE"}},
        {"", {}},
        {"c", stored},
    };
    for (bool clear : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE((clear ? "clrp " : "delp ") + c.prefix);
            // The case before has committed its removal, so the full set is loaded again.
            load_keys(stored);
            auto tx = begin();
            ASSERT_OK(clear ? tx.clrp(c.prefix) : tx.delp(c.prefix));
            ASSERT_OK(tx.commit());
            EXPECT_EQ(all_keys(), c.left);
        }
    }
}

// The end is found by dropping trailing 0xFF bytes and raising the last byte left: "a\xFF\xFF"
// ends at "b". With no byte left to raise, the range has no end.
TEST_F(Provided, PrefixRangeEnds) {
    EXPECT_EQ(KeyRange::prefix("ab"), (KeyRange{"ab", "ac"}));
    EXPECT_EQ(KeyRange::prefix("a\xFF\xFF"), (KeyRange{"a\xFF\xFF", "b"}));
    EXPECT_EQ(KeyRange::prefix(std::string("a\0", 2)), (KeyRange{std::string("a\0", 2), "a\x01"}));
    EXPECT_EQ(KeyRange::prefix("\xFF\xFF"), (KeyRange{"\xFF\xFF", std::nullopt}));
    EXPECT_EQ(KeyRange::prefix(""), (KeyRange{"", std::nullopt}));
}

// Runs the same removals once with the del calls and once with the clr calls, each from a full
// load, and compares what remains.
TEST_F(Provided, ClearingIsDeletingOnThisStore) {
    const auto keys = extended_keys(300);
    const KeyRange rng{"k0050", "k0250"};
    std::vector<std::vector<Key>> results;
    for (bool clear : {false, true}) {
        load_keys(keys);
        auto tx = begin();
        ASSERT_OK(clear ? tx.clrr(rng) : tx.delr(rng));
        ASSERT_OK(clear ? tx.clr("k0001") : tx.del("k0001"));
        ASSERT_OK(clear ? tx.clrp("k0299") : tx.delp("k0299"));
        ASSERT_OK(tx.commit());
        results.push_back(all_keys());
    }
    EXPECT_EQ(results[0], results[1]);
    // Of 2100 keys the range takes 1400, the single key 1 and the prefix 7, which leaves 692. The
    // extensions of k0001 stay, since del and clr match one exact key.
    EXPECT_EQ(results[0].size(), keys.size() - 200 * kPerBase - 1 - kPerBase);
}

TEST_F(Provided, ChecksComeBeforeAnyWork) {
    load_keys({"a", "b"});
    const KeyRange all{"", std::nullopt};
    auto ro = begin(false);
    EXPECT_ERR(ro.delr(all), TxReadonly);
    EXPECT_ERR(ro.delp(""), TxReadonly);
    ASSERT_OK(ro.cancel());
    EXPECT_ERR(ro.delr(all), TxFinished);  // done is looked at before writable
    EXPECT_ERR(ro.clrp(""), TxFinished);
    EXPECT_ERR(ro.getr(all), TxFinished);
    EXPECT_ERR(ro.count(all), TxFinished);
    EXPECT_ERR(ro.batch_keys_vals_versions(all, 1), TxFinished);
    // This call reports that it is unsupported even on a finished transaction, unlike the batch
    // call above it.
    EXPECT_ERR(ro.scan_all_versions(all, 1), UnsupportedVersionedQueries);
    // None of the refused calls touched the stored keys.
    EXPECT_EQ(all_keys(), (std::vector<Key>{"a", "b"}));

    // replace and clr are set and del with the backend's own checks.
    auto tx = begin();
    ASSERT_OK(tx.replace("a", "new"));
    ASSERT_OK(tx.clr("b"));
    ASSERT_OK(tx.commit());
    auto check = begin(false);
    EXPECT_EQ(check.get("a").value(), "new");
    EXPECT_FALSE(check.exists("b").value());
}

}  // namespace
}  // namespace kvs_test
