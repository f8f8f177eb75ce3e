// Writes and deletions wait outside the RocksDB transaction, where point reads find them, until
// something needs them there. These tests hold the transaction to what it gave when every write
// went in at once: a model of the store follows random runs of every operation, and the commit
// stores exactly the model.

#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "kvs_test_util.hpp"

namespace kvs_test {
namespace {

using namespace std::string_literals;
using DeferredWrites = StoreTest;
using Model = std::map<Key, Val>;
// More than the transaction buffers before writing through.
constexpr size_t kFillBytes = size_t{17} << 20;

// The store as a fresh transaction reads it.
Model stored(RocksdbDatastore& ds) {
    auto tx = ds.transaction(false, false);
    Model m;
    auto all = tx.scan(KeyRange{"", std::nullopt}, UINT32_MAX);
    EXPECT_TRUE(all.has_value()) << describe(all);
    if (all.has_value())
        for (auto& [k, v] : *all) m.emplace(std::move(k), std::move(v));
    EXPECT_OK(tx.cancel());
    return m;
}

std::optional<Val> in(const Model& m, const Key& k) {
    auto it = m.find(k);
    if (it == m.end()) return std::nullopt;
    return it->second;
}

// Random runs of writes, deletions, conditional writes, reads of every kind and savepoints
// over a few keys, often runs of several writes with nothing between: each read gives what the
// model holds, and the commit stores the model.
TEST_F(DeferredWrites, EveryOperationSeesTheWritesBeforeIt) {
    const std::vector<Key> keys = {"a", "b", "b\0"s, "c", "ca", "d", "e", "z"};
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
        Model before;
        for (const Key& k : keys)
            if (pick(2) == 0) before[k] = "stored:" + k;
        reopen_empty();
        {
            auto load_tx = begin();
            for (const auto& [k, v] : before) ASSERT_OK(load_tx.set(k, v));
            ASSERT_OK(load_tx.commit());
        }
        Model model = before;
        std::vector<Model> savepoints;
        auto tx = begin();
        for (int step = 0; step < 200; ++step) {
            const Key& k = keys[pick(keys.size())];
            const Val v = "v" + std::to_string(step);
            switch (pick(13)) {
                case 0:
                case 1:
                case 2:
                case 3: {
                    // Runs of writes with nothing between.
                    const size_t run = 1 + pick(4);
                    for (size_t i = 0; i < run; ++i) {
                        const Key& key = keys[pick(keys.size())];
                        const Val val = v + "." + std::to_string(i);
                        ASSERT_OK(tx.set(key, val));
                        model[key] = val;
                    }
                    break;
                }
                case 4:
                    ASSERT_OK(tx.del(k));
                    model.erase(k);
                    break;
                case 5: {
                    Status s = tx.put(k, v);
                    if (in(model, k)) {
                        EXPECT_ERR(s, TxKeyAlreadyExists);
                    } else {
                        ASSERT_OK(s);
                        model[k] = v;
                    }
                    break;
                }
                case 6: {
                    const std::optional<Val> expected = in(model, k);
                    ASSERT_OK(tx.putc(
                        k, v,
                        expected ? std::optional<std::string_view>(*expected) : std::nullopt));
                    model[k] = v;
                    break;
                }
                case 7:
                    EXPECT_EQ(tx.get(k).value(), in(model, k)) << k;
                    EXPECT_EQ(tx.exists(k).value(), in(model, k).has_value()) << k;
                    break;
                case 8: {
                    std::vector<KeyVal> expected(model.begin(), model.end());
                    EXPECT_EQ(tx.scan(KeyRange{"", std::nullopt}, UINT32_MAX).value(), expected);
                    std::vector<KeyVal> reversed(expected.rbegin(), expected.rend());
                    EXPECT_EQ(tx.scanr(KeyRange{"", std::nullopt}, UINT32_MAX).value(), reversed);
                    break;
                }
                case 9: {
                    std::vector<Key> asked = {keys[pick(keys.size())], keys[pick(keys.size())], k};
                    std::vector<std::optional<Val>> expected;
                    for (const Key& a : asked) expected.push_back(in(model, a));
                    EXPECT_EQ(tx.get_each(asked).value(), expected);
                    break;
                }
                case 10:
                    ASSERT_OK(tx.set_savepoint());
                    savepoints.push_back(model);
                    break;
                case 12: {
                    // A conditional deletion, half the time with the wrong value.
                    std::optional<Val> expected = in(model, k);
                    const bool wrong = pick(2) == 0;
                    if (wrong) expected = expected ? std::nullopt : std::optional<Val>("none");
                    Status s = tx.delc(
                        k, expected ? std::optional<std::string_view>(*expected) : std::nullopt);
                    if (wrong) {
                        EXPECT_ERR(s, TxConditionNotMet);
                    } else {
                        ASSERT_OK(s);
                        model.erase(k);
                    }
                    break;
                }
                case 11:
                    if (savepoints.empty()) break;
                    if (pick(2) == 0) {
                        ASSERT_OK(tx.rollback_to_savepoint());
                        model = savepoints.back();
                    } else {
                        ASSERT_OK(tx.release_savepoint());
                    }
                    savepoints.pop_back();
                    break;
            }
        }
        ASSERT_OK(tx.commit());
        EXPECT_EQ(stored(ds()), model);
    }
}

// The commit takes the waiting writes in key order: those of one key keep their order, so
// the last one still wins.
TEST_F(DeferredWrites, TheLastWriteOfAKeyWinsAtCommit) {
    auto tx = begin();
    Model model;
    for (int round = 0; round < 3; ++round) {
        for (const char* k : {"m", "b", "z", "b", "a", "m"}) {
            const Val v = std::string(k) + std::to_string(round) + (model.count(k) ? "+" : "");
            ASSERT_OK(tx.set(k, v));
            model[k] = v;
        }
    }
    ASSERT_OK(tx.commit());
    EXPECT_EQ(stored(ds()), model);
}

// Waiting values of every size (empty, small, larger than the blocks they are kept in, as large
// as the whole buffer, which go into the transaction at once, and each written over by another
// size) read back as written before and after the commit.
TEST_F(DeferredWrites, ValuesOfEverySizeReadBackAsWritten) {
    const std::vector<size_t> sizes = {0,         1, 100, 16 * 1024 + 1, size_t{16} << 20,
                                       70 * 1024, 3, 0,   40 * 1024,     (size_t{16} << 20) + 1};
    auto tx = begin();
    Model model;
    for (size_t round = 0; round < 3; ++round) {
        for (size_t i = 0; i < sizes.size(); ++i) {
            const Key k = "key" + std::to_string((i + round) % 5);
            const Val v(sizes[(i + round) % sizes.size()], static_cast<char>('a' + i + round));
            ASSERT_OK(tx.set(k, v));
            model[k] = v;
            for (const auto& [mk, mv] : model) ASSERT_EQ(tx.get(mk).value(), mv) << mk;
        }
    }
    ASSERT_OK(tx.commit());
    EXPECT_EQ(stored(ds()), model);
}

// More than the buffer holds goes into the transaction as it fills, and all of it is read and
// committed as written.
TEST_F(DeferredWrites, WritesPastTheBufferAreKeptInOrder) {
    const Val big(64 * 1024, 'x');
    const int n = 400;  // about 25 MiB
    auto tx = begin();
    for (int i = 0; i < n; ++i)
        ASSERT_OK(tx.set("k" + std::to_string(i % 300), big + std::to_string(i)));
    for (int i = 100; i < 300; ++i)
        EXPECT_EQ(tx.get("k" + std::to_string(i)).value(), big + std::to_string(i));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(tx.get("k" + std::to_string(i)).value(), big + std::to_string(i + 300));
    ASSERT_OK(tx.set("k0", "last"));
    ASSERT_OK(tx.commit());
    auto check = begin(false);
    EXPECT_EQ(check.get("k0").value(), "last");
    EXPECT_EQ(check.get("k1").value(), big + "301");
    EXPECT_EQ(check.get("k299").value(), big + "299");
}

// A write still waiting is tracked for the conflict check all the same, under the snapshot it
// was made at, whatever kind of write it is: a commit of the key by another after that
// snapshot ends it, and one before it does not.
TEST_F(DeferredWrites, AWaitingWriteConflictsAsAnyOther) {
    struct Case {
        const char* name;
        std::function<Status(RocksdbTransaction&)> write;
        Model left;  // what the waiting write leaves when it commits
    };
    const std::vector<Case> cases = {
        {"set", [](RocksdbTransaction& tx) { return tx.set("k", "waiting"); }, {{"k", "waiting"}}},
        {"putc",
         [](RocksdbTransaction& tx) { return tx.putc("k", "waiting", "0"); },
         {{"k", "waiting"}}},
        {"del", [](RocksdbTransaction& tx) { return tx.del("k"); }, {}},
        {"delc", [](RocksdbTransaction& tx) { return tx.delc("k", "0"); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reopen_empty();
        load({{"k", "0"}});
        {
            auto waiting = begin();
            ASSERT_OK(c.write(waiting));
            auto other = begin();
            ASSERT_OK(other.set("k", "other"));
            ASSERT_OK(other.commit());
            EXPECT_ERR(waiting.commit(), TxRetryable);
        }
        EXPECT_EQ(stored(ds()), (Model{{"k", "other"}}));

        reopen_empty();
        load({{"k", "0"}});
        {
            auto before = begin();
            ASSERT_OK(before.set("j", "before"));
            ASSERT_OK(before.commit());
            auto after = begin();
            ASSERT_OK(c.write(after));
            ASSERT_OK(after.commit());
        }
        Model left = c.left;
        left["j"] = "before";
        EXPECT_EQ(stored(ds()), left);
    }
}

// An untracked write is not checked at commit: another's commit of the key after the
// snapshot does not end the transaction, and the last write of the two to commit stays. A key
// written both tracked and untracked is checked, in either order, and so is each write made
// after the buffer filled.
TEST_F(DeferredWrites, OnlyTrackedWritesAreCheckedForConflicts) {
    using Write = std::function<Status(RocksdbTransaction&)>;
    const Write set = [](RocksdbTransaction& tx) { return tx.set("k", "waiting"); };
    const Write set_u = [](RocksdbTransaction& tx) { return tx.set_untracked("k", "waiting"); };
    const Write del_u = [](RocksdbTransaction& tx) { return tx.del_untracked("k"); };
    const Write set_f = [](RocksdbTransaction& tx) { return tx.set_fresh("k", "waiting"); };
    // Puts the waiting writes into the transaction before the commit.
    const Write scan = [](RocksdbTransaction& tx) -> Status {
        auto all = tx.scan(KeyRange{"", std::nullopt}, UINT32_MAX);
        if (!all) return std::move(all).error();
        return {};
    };
    // Fills the buffer, so that the writes after it go straight into the transaction.
    const Write fill = [](RocksdbTransaction& tx) {
        return tx.set_untracked("big", Val(kFillBytes, 'x'));
    };
    struct Case {
        const char* name;
        std::vector<Write> writes;
        bool conflicts;
        std::optional<Val> left;  // what the key holds after
    };
    const std::vector<Case> cases = {
        {"set_untracked", {set_u}, false, "waiting"},
        {"del_untracked", {del_u}, false, std::nullopt},
        {"untracked, then tracked", {set_u, set}, true, "other"},
        {"tracked, then untracked", {set, set_u}, true, "other"},
        {"untracked past the buffer", {fill, set_u}, false, "waiting"},
        {"tracked past the buffer", {fill, set}, true, "other"},
        {"untracked deletion past the buffer", {fill, del_u}, false, std::nullopt},
        // A fresh key is checked whenever another commit came after the snapshot.
        {"fresh", {set_f}, true, "other"},
        {"fresh, then untracked", {set_f, set_u}, true, "other"},
        {"fresh past the buffer", {fill, set_f}, true, "other"},
        {"fresh, read by a scan before the other commits", {set_f, scan}, true, "other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reopen_empty();
        load({{"k", "0"}});
        {
            auto waiting = begin();
            for (const Write& w : c.writes) ASSERT_OK(w(waiting));
            auto other = begin();
            ASSERT_OK(other.set("k", "other"));
            ASSERT_OK(other.commit());
            if (c.conflicts)
                EXPECT_ERR(waiting.commit(), TxRetryable);
            else
                ASSERT_OK(waiting.commit());
        }
        EXPECT_EQ(in(stored(ds()), "k"), c.left);
    }
}

// Many keys of every length, the empty one among them, written over with longer and shorter
// values (some larger than a block of the buffer), deleted and written again: each read gives
// what the model holds, and the commit stores the model. QVR_DEFERRED_SEEDS runs more seeds.
TEST_F(DeferredWrites, ManyKeysOfEverySizeReadAndCommitAsTheModel) {
    const char* more = getenv("QVR_DEFERRED_SEEDS");
    const uint32_t seeds = more != nullptr ? static_cast<uint32_t>(std::atoi(more)) : 3;
    for (uint32_t seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
        std::vector<Key> keys;
        for (int i = 0; i < 3000; ++i) {
            Key k(pick(48), '\0');
            for (char& c : k) c = static_cast<char>('a' + pick(4));
            keys.push_back(std::move(k));
        }
        auto value = [&](int step) {
            const size_t roll = pick(100);
            const size_t size = roll < 3 ? 20000 + pick(60000) : roll < 10 ? 0 : pick(300);
            Val v(size, static_cast<char>('A' + step % 26));
            if (!v.empty()) v.back() = static_cast<char>('0' + step % 10);
            return v;
        };
        reopen_empty();
        Model model;
        auto tx = begin();
        for (int step = 0; step < 20000; ++step) {
            const Key& k = keys[pick(keys.size())];
            switch (pick(8)) {
                case 0:
                    ASSERT_OK(tx.del(k));
                    model.erase(k);
                    break;
                case 1:
                    EXPECT_EQ(tx.get(k).value(), in(model, k)) << "step " << step;
                    break;
                default: {
                    Val v = value(step);
                    ASSERT_OK(tx.set(k, v));
                    model[k] = std::move(v);
                    break;
                }
            }
        }
        for (const Key& k : keys) EXPECT_EQ(tx.get(k).value(), in(model, k));
        ASSERT_OK(tx.commit());
        EXPECT_EQ(stored(ds()), model);
    }
}

// A fresh key conflicts with a write of itself alone: another commit of another key after the
// snapshot ends nothing, and one before it neither.
TEST_F(DeferredWrites, AFreshKeyConflictsOnlyWithWritesOfItself) {
    for (const bool other_first : {false, true}) {
        SCOPED_TRACE(other_first ? "other commit before the snapshot" : "after it");
        reopen_empty();
        auto commit_other = [&] {
            auto other = begin();
            ASSERT_OK(other.set("j", "other"));
            ASSERT_OK(other.commit());
        };
        if (other_first) commit_other();
        auto waiting = begin();
        ASSERT_OK(waiting.set_fresh("k", "waiting"));
        if (!other_first) commit_other();
        ASSERT_OK(waiting.commit());
        EXPECT_EQ(stored(ds()), (Model{{"j", "other"}, {"k", "waiting"}}));
    }
}

// A read of a key the transaction wrote or deleted gives that write, over what is stored,
// also when read with other keys in one batch.
TEST_F(DeferredWrites, ReadsSeeWaitingWritesOverTheStore) {
    load({{"a", "stored a"}, {"b", "stored b"}, {"c", "stored c"}});
    auto tx = begin();
    ASSERT_OK(tx.set("a", "new a"));
    ASSERT_OK(tx.del("b"));
    ASSERT_OK(tx.put("d", "new d"));
    EXPECT_EQ(tx.get("a").value(), "new a");
    EXPECT_EQ(tx.get("b").value(), std::nullopt);
    EXPECT_FALSE(tx.exists("b").value());
    EXPECT_ERR(tx.put("a", "again"), TxKeyAlreadyExists);
    ASSERT_OK(tx.put("b", "new b"));
    ASSERT_OK(tx.del("b"));
    const std::vector<Key> asked = {"d", "c", "b", "a", "e"};
    const std::vector<std::optional<Val>> expected = {"new d", "stored c", std::nullopt, "new a",
                                                      std::nullopt};
    EXPECT_EQ(tx.get_each(asked).value(), expected);
    ASSERT_OK(tx.commit());
    EXPECT_EQ(stored(ds()), (Model{{"a", "new a"}, {"c", "stored c"}, {"d", "new d"}}));
}

TEST_F(DeferredWrites, ACancelDropsTheWaitingWrites) {
    load({{"a", "1"}});
    auto tx = begin();
    ASSERT_OK(tx.set("a", "2"));
    ASSERT_OK(tx.set("b", "2"));
    ASSERT_OK(tx.cancel());
    EXPECT_ERR(tx.get("a"), TxFinished);
    EXPECT_EQ(stored(ds()), (Model{{"a", "1"}}));
}

}  // namespace
}  // namespace kvs_test
