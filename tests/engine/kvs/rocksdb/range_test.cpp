// The four range reads: keys and scan ascending, keysr and scanr descending.

#include <algorithm>
#include <fstream>

#include "kvs_test_util.hpp"

namespace kvs_test {
namespace {

using RangeRead = StoreTest;

// Listed in ascending byte order, which the cases below rely on. The explicit length in "a\0"
// keeps its NUL, since a plain literal would stop there and give "a" again. The \xFF keys come out
// above "c" only where bytes compare as unsigned.
const std::vector<Key> kKeys = {
    "a", std::string("a\0", 2), "a\x01", "ab", "b", "b\xFF", "c", "\xFF", "\xFF\xFF"};

// Keeps the order of the pairs, so the result shows the direction of the scan as well as its
// contents.
std::vector<Key> keys_of(const std::vector<KeyVal>& kvs) {
    std::vector<Key> out;
    for (const auto& kv : kvs) out.push_back(kv.first);
    return out;
}

// A range read into a packed buffer of values, checked against the pairs `expected` that the
// scan gives: the same values and, as the last key, the key of the last one. The buffer and the
// key are the caller's, reused read after read; the key stays as it was when nothing is read.
Status expect_packed(RocksdbTransaction& tx, const KeyRange& rng, uint32_t limit, bool ascending,
                     const std::vector<KeyVal>& expected, Packed& vals, Key& last) {
    // Copied before the read, because the read may overwrite `last` and the empty case needs the
    // earlier value to compare with.
    const Key before = last;
    QVR_CHECK(ascending ? tx.scan_into(rng, limit, std::nullopt, vals, last)
                        : tx.scanr_into(rng, limit, std::nullopt, vals, last));
    // Each packed value is turned into an owned Val so that the whole list can be compared in one
    // go.
    std::vector<Val> got;
    for (size_t i = 0; i < vals.size(); ++i) got.emplace_back(vals[i]);
    std::vector<Val> values;
    for (const auto& kv : expected) values.push_back(kv.second);
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns void and cannot be used
    // in a function that returns Status.
    EXPECT_EQ(got, values);
    // The last key is the last in reading order, so for a descending read it is the lowest one
    // returned. With "a".."b" and limit 2, ascending ends on "a\0" and descending on "a\x01".
    EXPECT_EQ(last, expected.empty() ? before : expected.back().first);
    return {};
}

// The begin of a range is included and its end is not. The limit counts from the side where
// reading starts, so the two directions return different keys once it cuts the range short.
TEST_F(RangeRead, BoundsAndLimitsInBothDirections) {
    load_keys(kKeys);
    struct Case {
        KeyRange rng;
        uint32_t limit;
        std::vector<Key> ascending;   // the lowest `limit` keys of the range
        std::vector<Key> descending;  // the highest `limit` keys, highest first
    };
    const Key a0("a\0", 2);
    const Case cases[] = {
        {{"a", "b"}, 100, {"a", a0, "a\x01", "ab"}, {"ab", "a\x01", a0, "a"}},
        {{"a", "b"}, 2, {"a", a0}, {"ab", "a\x01"}},
        {{a0, "ab"}, 100, {a0, "a\x01"}, {"a\x01", a0}},  // begin in, end out
        {{"b", "c"}, 100, {"b", "b\xFF"}, {"b\xFF", "b"}},
        {{"b", "b\xFF"}, 100, {"b"}, {"b"}},
        {{"c", std::nullopt}, 100, {"c", "\xFF", "\xFF\xFF"}, {"\xFF\xFF", "\xFF", "c"}},
        {{"", std::nullopt}, 1, {"a"}, {"\xFF\xFF"}},
        {{"a", "b"}, 0, {}, {}},
        {{"b", "b"}, 100, {}, {}},  // begin equal to end
        {{"c", "b"}, 100, {}, {}},  // begin above end
        {{"d", "e"}, 100, {}, {}},
    };
    auto tx = begin(false);
    Packed vals;
    // Shared by all the cases, so an empty read is checked against the key left by the read before
    // it. The descending read of the open range with limit 1 leaves "\xFF\xFF", and the empty
    // cases after it must all keep that key.
    Key last = "untouched";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rng.begin + ".." + c.rng.end.value_or("(open)") + " limit " +
                     std::to_string(c.limit));
        EXPECT_EQ(tx.keys(c.rng, c.limit).value(), c.ascending);
        EXPECT_EQ(tx.keysr(c.rng, c.limit).value(), c.descending);
        auto up = tx.scan(c.rng, c.limit).value();
        auto down = tx.scanr(c.rng, c.limit).value();
        // The scan results serve as the expectation here and are themselves compared with the
        // literal keys just below, which ties the packed reads to the table too.
        ASSERT_OK(expect_packed(tx, c.rng, c.limit, true, up, vals, last));
        ASSERT_OK(expect_packed(tx, c.rng, c.limit, false, down, vals, last));
        EXPECT_EQ(keys_of(up), c.ascending);
        EXPECT_EQ(keys_of(down), c.descending);
        for (const auto& [k, v] : up) EXPECT_EQ(v, "v:" + k);
        for (const auto& [k, v] : down) EXPECT_EQ(v, "v:" + k);
    }
}

// `other` commits k4 before `tx` does anything, so the view of `tx` has to date from its begin and
// not from its first read. Its own changes are laid over that view: k2 goes, k3 changes and k0
// appears.
TEST_F(RangeRead, SeesOwnWritesAndDeletionsButNotLaterCommits) {
    load_keys({"k1", "k2", "k3", "k5"});
    auto tx = begin();
    auto other = begin();
    ASSERT_OK(other.set("k4", "other"));
    ASSERT_OK(other.commit());
    ASSERT_OK(tx.del("k2"));
    ASSERT_OK(tx.set("k3", "mine"));
    ASSERT_OK(tx.set("k0", "mine"));
    ASSERT_OK(tx.set("k9", "mine"));  // equal to the end below: never returned
    const KeyRange rng{"k0", "k9"};
    const std::vector<KeyVal> expect = {
        {"k0", "mine"}, {"k1", "v:k1"}, {"k3", "mine"}, {"k5", "v:k5"}};
    EXPECT_EQ(tx.scan(rng, 100).value(), expect);
    auto down = tx.scanr(rng, 100).value();
    // Turned round so that both directions are held against the same expected list.
    std::reverse(down.begin(), down.end());
    EXPECT_EQ(down, expect);
    // The own write at k9 sits exactly at the end, so a descending read must step over it without
    // counting it towards the limit of one.
    EXPECT_EQ(tx.keysr(rng, 1).value(), std::vector<Key>{"k5"});
    EXPECT_EQ(tx.keys(KeyRange{"k1", "k4"}, 100).value(), (std::vector<Key>{"k1", "k3"}));
}

// Ranges over what the transaction wrote itself, with or without committed keys in and
// around them: the own writes at the end key and beyond must not hide those below it.
TEST_F(RangeRead, OwnUncommittedWritesInBothDirections) {
    struct Case {
        const char* name;
        std::vector<Key> committed;
        std::vector<Key> written;  // by the reading transaction, not committed
        std::vector<Key> deleted;  // by the reading transaction
        KeyRange rng;
        std::vector<Key> ascending;
    };
    // The smallest key above "c", so a range ending here still includes "c" but neither "c\0" nor
    // "c\x01".
    const Key c0("c\0", 2);
    const Case cases[] = {
        {"end written", {}, {"b", "c", "d"}, {}, {"a", "d"}, {"b", "c"}},
        {"end not written", {}, {"b", "c"}, {}, {"a", "d"}, {"b", "c"}},
        {"end and above written", {}, {"b", "d", "e", "f"}, {}, {"a", "d"}, {"b"}},
        {"begin and below written", {}, {"0", "a", "b", "d"}, {}, {"a", "d"}, {"a", "b"}},
        {"only the end written", {}, {"d"}, {}, {"a", "d"}, {}},
        {"only around the range", {}, {"0", "d", "e"}, {}, {"a", "d"}, {}},
        {"end extends a written key", {}, {"c", c0, "c\x01"}, {}, {"a", c0}, {"c"}},
        {"open end", {}, {"b", "c", "\xFF"}, {}, {"a", std::nullopt}, {"b", "c", "\xFF"}},
        {"committed around", {"0", "d", "e"}, {"b", "c", "d"}, {}, {"a", "d"}, {"b", "c"}},
        {"committed inside", {"b"}, {"c", "d"}, {}, {"a", "d"}, {"b", "c"}},
        {"committed end only", {"d"}, {"b"}, {}, {"a", "d"}, {"b"}},
        {"committed above only", {"e", "f"}, {"b", "d"}, {}, {"a", "d"}, {"b"}},
        {"committed inside deleted", {"b", "c"}, {"d"}, {"c"}, {"a", "d"}, {"b"}},
        {"all committed deleted", {"b", "c"}, {"d"}, {"b", "c"}, {"a", "d"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty store, so keys committed for one cannot show up in the
        // next.
        reopen_empty();
        if (!c.committed.empty()) load_keys(c.committed);
        auto tx = begin();
        // The "mine:" prefix tells own writes from committed values, which start with "v:".
        for (const auto& k : c.written) ASSERT_OK(tx.set(k, "mine:" + k));
        for (const auto& k : c.deleted) ASSERT_OK(tx.del(k));
        // A plain reversal is enough because the limit of 100 is larger than any of the lists and
        // never cuts one short.
        const std::vector<Key> descending(c.ascending.rbegin(), c.ascending.rend());
        EXPECT_EQ(tx.keys(c.rng, 100).value(), c.ascending);
        EXPECT_EQ(tx.keysr(c.rng, 100).value(), descending);
        auto up = tx.scan(c.rng, 100).value();
        auto down = tx.scanr(c.rng, 100).value();
        EXPECT_EQ(keys_of(up), c.ascending);
        EXPECT_EQ(keys_of(down), descending);
        Packed vals;
        Key last;
        ASSERT_OK(expect_packed(tx, c.rng, 100, true, up, vals, last));
        ASSERT_OK(expect_packed(tx, c.rng, 100, false, down, vals, last));
        for (const auto& [k, v] : down) {
            bool mine = std::find(c.written.begin(), c.written.end(), k) != c.written.end();
            // In "committed inside", b must read "v:b" and c must read "mine:c".
            EXPECT_EQ(v, (mine ? "mine:" : "v:") + k);
        }
        // The first key of each direction alone.
        if (!c.ascending.empty()) {
            EXPECT_EQ(tx.keys(c.rng, 1).value(), std::vector<Key>{c.ascending.front()});
            // With "end and above written", the read has to pass over d, e and f and still find b.
            EXPECT_EQ(tx.keysr(c.rng, 1).value(), std::vector<Key>{c.ascending.back()});
        }
        ASSERT_OK(tx.cancel());
    }
}

TEST_F(RangeRead, ReadOnlyTransactionsRead) {
    load_keys({"x", "y"});
    auto tx = begin(false);
    EXPECT_EQ(tx.keys(KeyRange{"", std::nullopt}, 10).value(), (std::vector<Key>{"x", "y"}));
    EXPECT_EQ(tx.keysr(KeyRange{"", std::nullopt}, 10).value(), (std::vector<Key>{"y", "x"}));
}

TEST_F(RangeRead, CorruptTableFileIsAnErrorNotAShortResult) {
    std::vector<KeyVal> kvs;
    for (int i = 0; i < 2000; ++i) {
        char k[16];
        // Zero padding makes byte order match number order: key00002 sorts before key00010.
        snprintf(k, sizeof k, "key%05d", i);
        kvs.emplace_back(k, std::string(100, static_cast<char>('a' + i % 26)));
    }
    load(kvs);
    // The store is shut down and closed before its files are edited, and opened again only after
    // the damage is written.
    ASSERT_OK(ds().shutdown());
    close();
    // Scribble over the middle of every table file: its data blocks no longer check out.
    int damaged = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        if (entry.path().extension() != ".sst") continue;
        // Opening for both reading and writing keeps the existing contents, where std::ios::out
        // alone would truncate the file.
        std::fstream f(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
        auto size = std::filesystem::file_size(entry.path());
        // A quarter of the way in, well away from the end of the file, where RocksDB keeps the
        // index and footer it needs to open a table.
        f.seekp(static_cast<std::streamoff>(size / 4));
        std::string junk(512, '\x5a');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
        ++damaged;
    }
    // Stops here if no table file was found, since the reads below would have no damage to meet.
    ASSERT_GT(damaged, 0);
    open();
    auto tx = begin(false);
    const KeyRange all{"", std::nullopt};
    // The limit of 5000 exceeds the 2000 keys, so neither direction can stop early and both must
    // run into the damaged blocks.
    for (auto r : {tx.scan(all, 5000), tx.scanr(all, 5000)}) {
        ASSERT_FALSE(r.has_value()) << "read " << r->size() << " pairs";
        EXPECT_EQ(r.error().kind(), ErrorKind::Tx);
        // RocksDB starts the text of such a status with "Corruption", so this ties the failure to
        // the damage and not to some other transaction error.
        EXPECT_NE(r.error().message().find("Corruption"), std::string::npos) << r.error().message();
    }
    Packed vals;
    Key last;
    for (auto r : {tx.scan_into(all, 5000, std::nullopt, vals, last),
                   tx.scanr_into(all, 5000, std::nullopt, vals, last)}) {
        ASSERT_FALSE(r.has_value()) << "read " << vals.size() << " values";
        EXPECT_EQ(r.error().kind(), ErrorKind::Tx);
        EXPECT_NE(r.error().message().find("Corruption"), std::string::npos) << r.error().message();
    }
    // Reads that return no list of pairs must fail as well, rather than give a result based on the
    // readable part.
    EXPECT_FALSE(tx.getr(all).has_value());
    EXPECT_FALSE(tx.count(all).has_value());
}

}  // namespace
}  // namespace kvs_test
