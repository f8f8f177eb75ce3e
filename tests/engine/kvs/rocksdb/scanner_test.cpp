// Scanner: batched streaming of a range, forwards and backwards.

#include <fmt/format.h>

#include <algorithm>

#include "engine/kvs/rocksdb/scanner.hpp"
#include "kvs_test_util.hpp"

namespace kvs_test {
namespace {

// Pulls from next() until it yields no item. An error on the way returns at once and drops the
// items read so far. The scanner is taken by reference and goes on from where it stands, so a test
// may take an item by hand and drain the rest.
template <typename Store, typename Item>
Result<std::vector<Item>> drain(Scanner<Store, Item>& s) {
    std::vector<Item> out;
    for (;;) {
        auto item = QVR_TRY(s.next());
        if (!item) return out;
        out.push_back(std::move(*item));
    }
}

// Keys that extend one another by a zero byte, a low byte and 0xFF bytes.
const std::vector<Key> kEdge = {"p",
                                std::string("p\0", 2),
                                std::string("p\0\0", 3),
                                std::string("p\0\xFF", 3),
                                "p\x01",
                                "p\x01\xFF",
                                "p\xFF",
                                std::string("p\xFF\0", 3),
                                "p\xFF\xFF",
                                "q"};

using ScannerRead = StoreTest;

TEST_F(ScannerRead, EveryKeyOnceInOrderWhateverTheBatch) {
    const std::vector<Key>& keys = kEdge;
    load_keys(keys);
    auto tx = begin(false);
    const KeyRange rng{"p", "r"};
    // The range holds ten keys, so 9, 10 and 11 put its end just past, at and inside the first
    // batch. A batch of 1 makes each key a resume point: after "p" the next read must begin at
    // "p\0", itself a key, and not skip to "p\x01".
    for (uint32_t batch : {1u, 2u, 3u, 4u, 9u, 10u, 11u, 500u}) {
        SCOPED_TRACE(batch);
        Scanner<RocksdbTransaction, Key> up(tx, rng, ScanDirection::Forward, std::nullopt,
                                            std::nullopt, batch);
        EXPECT_EQ(drain(up).value(), keys);
        Scanner<RocksdbTransaction, Key> down(tx, rng, ScanDirection::Backward, std::nullopt,
                                              std::nullopt, batch);
        auto desc = keys;
        std::reverse(desc.begin(), desc.end());
        EXPECT_EQ(drain(down).value(), desc);
        Scanner<RocksdbTransaction, KeyVal> pairs(tx, rng, ScanDirection::Forward, std::nullopt,
                                                  std::nullopt, batch);
        auto kv = drain(pairs).value();
        ASSERT_EQ(kv.size(), keys.size());
        for (size_t i = 0; i < keys.size(); ++i)
            EXPECT_EQ(kv[i], (KeyVal{keys[i], "v:" + keys[i]}));
    }
    // The settings' batch, through the two entry points.
    auto s = stream(tx, rng, std::nullopt, ScanDirection::Backward);
    EXPECT_EQ(drain(s).value().front().first, "q");
    auto k = stream_keys(tx, rng, 4, ScanDirection::Forward);
    EXPECT_EQ(drain(k).value(), std::vector<Key>(keys.begin(), keys.begin() + 4));
}

// Pairs viewed in place: each batch is read into the last one's strings, over longer and
// shorter values alike, in both directions, whatever the batch and the limit.
TEST_F(ScannerRead, PairsViewedInPlaceComeOnceEachInOrder) {
    // The values are 1, 38, 75, 22, 59, 6 and so on bytes long, so a string reused for the next
    // batch must both grow and shrink; a stale tail would show as a value too long. Two-digit
    // names keep byte order and number order the same.
    std::vector<KeyVal> kvs;
    for (int i = 0; i < 12; ++i)
        kvs.emplace_back(
            fmt::format("k{:02}", i),
            std::string(static_cast<size_t>((i * 37) % 90 + 1), static_cast<char>('a' + i)));
    load(kvs);
    auto tx = begin(false);
    for (uint32_t batch : {1u, 5u, 12u, 500u}) {
        for (ScanDirection dir : {ScanDirection::Forward, ScanDirection::Backward}) {
            for (std::optional<uint64_t> limit :
                 {std::optional<uint64_t>(), std::optional<uint64_t>(7)}) {
                SCOPED_TRACE(fmt::format("batch {} {} limit {}", batch,
                                         dir == ScanDirection::Forward ? "up" : "down",
                                         limit ? *limit : 0));
                Scanner<RocksdbTransaction, KeyVal> s(tx, KeyRange{"k", "l"}, dir, limit,
                                                      std::nullopt, batch);
                std::vector<KeyVal> got;
                for (;;) {
                    // next_ref() lends a pointer: null is the end of the range, while a failure
                    // comes as an error in the result. The pair is copied out before the next
                    // call, which may read another batch over it.
                    auto kv = s.next_ref();
                    ASSERT_TRUE(kv.has_value()) << kv.error().message();
                    if (*kv == nullptr) break;
                    got.push_back(**kv);
                }
                std::vector<KeyVal> want = kvs;
                if (dir == ScanDirection::Backward) std::reverse(want.begin(), want.end());
                // Cut after the reversal, as the limit counts from the end the scan starts at: 7
                // downwards is "k11" to "k05".
                if (limit) want.resize(*limit);
                EXPECT_EQ(got, want);
            }
        }
    }
    auto done = begin(false);
    ASSERT_OK(done.cancel());
    // Opening a stream on a finished transaction reports nothing; the error comes with the first
    // item asked for, and again with the second, not as a null that would pass for an empty range.
    auto s = stream(done, KeyRange{"k", "l"}, std::nullopt, ScanDirection::Forward);
    EXPECT_ERR(s.next_ref(), TxFinished);
    EXPECT_ERR(s.next_ref(), TxFinished);
}

TEST_F(ScannerRead, LaterBatchesSeeWritesMadeBetweenThem) {
    load_keys({"b", "c", "e"});
    auto tx = begin();
    // With a batch of 1 only "b" has been read when the writes are made. A batch of three would
    // already hold "e", and its deletion would go unseen.
    Scanner<RocksdbTransaction, Key> s(tx, KeyRange{"a", "z"}, ScanDirection::Forward, std::nullopt,
                                       std::nullopt, 1);
    EXPECT_EQ(s.next().value(), "b");
    ASSERT_OK(tx.set("d", "1"));      // ahead of the scanner: read
    ASSERT_OK(tx.set("a\x01", "1"));  // behind it: not
    ASSERT_OK(tx.del("e"));
    EXPECT_EQ(drain(s).value(), (std::vector<Key>{"c", "d"}));
}

// Streams over keys the transaction wrote itself, in batches of the settings' size: every
// batch after the first ends at an own write.
TEST_F(ScannerRead, OwnWritesAcrossBatchEdges) {
    auto key = [](size_t i) { return fmt::format("k{:05}", i); };
    const size_t batch = normal_fetch_size();
    struct Case {
        size_t count;
        bool odd_committed;  // the odd keys committed before, the even ones written
        bool end_written;    // the range's end key and one above it written too
    };
    const Case cases[] = {
        {batch - 1, false, true}, {batch, false, true},     {batch + 1, false, true},
        {2 * batch, false, true}, {1200, false, true},      {1200, false, false},
        {1200, true, true},       {2 * batch, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} keys, odd committed {}, end written {}", c.count,
                                 c.odd_committed, c.end_written));
        // The cases share key names, so keys committed by one would turn up in the next one's
        // scans if the store were kept.
        reopen_empty();
        std::vector<Key> keys;
        for (size_t i = 0; i < c.count; ++i) keys.push_back(key(i));
        if (c.odd_committed) {
            std::vector<Key> odd;
            for (size_t i = 1; i < c.count; i += 2) odd.push_back(key(i));
            load_keys(odd);
        }
        auto tx = begin();
        // With odd_committed the scan has to interleave two sources: of four keys, k00001 and
        // k00003 come from the store, k00000 and k00002 from the transaction's own writes.
        for (size_t i = 0; i < c.count; ++i)
            if (!c.odd_committed || i % 2 == 0) ASSERT_OK(tx.set(key(i), "v:" + key(i)));
        // The range excludes its end, so k01200 written in a case of 1200 keys must not appear,
        // nor k01201 above it. Going down, these are the first keys a scan could wrongly pick up.
        if (c.end_written) {
            ASSERT_OK(tx.set(key(c.count), "end"));
            ASSERT_OK(tx.set(key(c.count + 1), "above"));
        }
        const KeyRange rng{key(0), key(c.count)};
        const std::vector<Key> desc(keys.rbegin(), keys.rend());
        auto up = stream_keys(tx, rng, std::nullopt, ScanDirection::Forward);
        EXPECT_EQ(drain(up).value(), keys);
        auto down = stream_keys(tx, rng, std::nullopt, ScanDirection::Backward);
        EXPECT_EQ(drain(down).value(), desc);
        auto pairs = stream(tx, rng, std::nullopt, ScanDirection::Backward);
        std::vector<KeyVal> desc_pairs;
        for (const auto& k : desc) desc_pairs.emplace_back(k, "v:" + k);
        EXPECT_EQ(drain(pairs).value(), desc_pairs);
        EXPECT_OK(tx.cancel());
    }
}

TEST_F(ScannerRead, ErrorsComeAsItemsAndRepeat) {
    auto tx = begin(false);
    ASSERT_OK(tx.cancel());
    auto keys = stream_keys(tx, KeyRange{"a", "b"}, std::nullopt, ScanDirection::Forward);
    EXPECT_ERR(keys.next(), TxFinished);
    EXPECT_ERR(keys.next(), TxFinished);
    auto open = begin(false);
    // 3 is the version and 10 the batch. The scanner is built without complaint, and the refusal
    // of versions arrives with the first item.
    Scanner<RocksdbTransaction, KeyVal> versioned(open, KeyRange{"a", "b"}, ScanDirection::Backward,
                                                  std::nullopt, 3, 10);
    EXPECT_ERR(versioned.next(), UnsupportedVersionedQueries);
}

// A store over a sorted list of keys that records the requests made of it.
struct FakeStore {
    // Must be in ascending order, as read() filters it without sorting.
    std::vector<Key> data;
    // Each request is noted before it can fail, so the failed ones are counted too.
    std::vector<std::pair<KeyRange, uint32_t>> requests;
    int failures = 0;  // fail this many requests first

    Result<std::vector<Key>> read(const KeyRange& rng, uint32_t limit, bool reverse) {
        requests.emplace_back(rng, limit);
        if (failures > 0) {
            --failures;
            return Error::make(ErrorKind::Tx, "injected");
        }
        std::vector<Key> out;
        for (const auto& k : data)
            if (rng.contains(k)) out.push_back(k);
        // Reversed before it is cut: a limit of 2 over a to f must give f and e downwards, where
        // cutting first would give b and a.
        if (reverse) std::reverse(out.begin(), out.end());
        if (out.size() > limit) out.resize(limit);
        return out;
    }
    Result<std::vector<Key>> keys(const KeyRange& r, uint32_t l, Version) {
        return read(r, l, false);
    }
    Result<std::vector<Key>> keysr(const KeyRange& r, uint32_t l, Version) {
        return read(r, l, true);
    }
    Result<std::vector<KeyVal>> scan(const KeyRange&, uint32_t, Version) {
        return Error(ErrorKind::Unreachable);
    }
    Result<std::vector<KeyVal>> scanr(const KeyRange&, uint32_t, Version) {
        return Error(ErrorKind::Unreachable);
    }
};

TEST(ScannerRequests, LimitsAndBatchesDecideTheRequests) {
    const std::vector<Key> data = {"a", "b", "c", "d", "e", "f"};
    struct Case {
        const char* name;
        ScanDirection dir;
        uint32_t batch;
        std::optional<uint64_t> limit;
        std::vector<Key> items;
        std::vector<uint32_t> request_sizes;
    };
    const auto F = ScanDirection::Forward, B = ScanDirection::Backward;
    // The sizes fit two rules. A request asks for the batch or for what is left of the limit,
    // whichever is less; and a read shorter than the batch, not than the request, ends the scan.
    // Six keys in batches of 6 thus cost a second, empty read, as a full batch cannot tell that
    // nothing follows. A limit of 4 in batches of 2 ends with a request for 0, while a limit of 5
    // in batches of 4 stops after {4, 1}, since 1 is below 4.
    const Case cases[] = {
        {"exactly one batch", F, 6, std::nullopt, data, {6, 6}},
        {"one short batch", F, 7, std::nullopt, data, {7}},
        {"batch plus one", F, 5, std::nullopt, data, {5, 5}},
        {"limit below the batch", F, 500, 3, {"a", "b", "c"}, {3}},
        {"limit zero", F, 500, 0, {}, {0}},
        {"limit a multiple of the batch", F, 2, 4, {"a", "b", "c", "d"}, {2, 2, 0}},
        {"limit across batches", F, 4, 5, {"a", "b", "c", "d", "e"}, {4, 1}},
        {"limit above the items", F, 4, 100, data, {4, 4}},
        {"backward batch plus one", B, 5, std::nullopt, {"f", "e", "d", "c", "b", "a"}, {5, 5}},
        {"backward limit", B, 2, 3, {"f", "e", "d"}, {2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStore store{data, {}};
        Scanner<FakeStore, Key> s(store, KeyRange{"a", "z"}, c.dir, c.limit, std::nullopt, c.batch);
        EXPECT_EQ(drain(s).value(), c.items);
        std::vector<uint32_t> sizes;
        for (const auto& r : store.requests) sizes.push_back(r.second);
        EXPECT_EQ(sizes, c.request_sizes);
    }

    // The second request of a backward scan ends, exclusively, at the lowest key so far; a
    // forward one begins just after the highest.
    FakeStore back{data, {}};
    Scanner<FakeStore, Key> b(back, KeyRange{"a", "z"}, B, std::nullopt, std::nullopt, 5);
    ASSERT_OK(drain(b));
    EXPECT_EQ(back.requests.at(1).first, (KeyRange{"a", "b"}));
    FakeStore fwd{data, {}};
    Scanner<FakeStore, Key> f(fwd, KeyRange{"a", "z"}, F, std::nullopt, std::nullopt, 5);
    ASSERT_OK(drain(f));
    // "e" and a zero byte is the smallest key above "e": a start at "e" would yield it twice, a
    // later one could miss a key. The length is given because a plain literal would end at the
    // zero byte.
    EXPECT_EQ(fwd.requests.at(1).first, (KeyRange{std::string("e\0", 2), "z"}));
}

TEST(ScannerRequests, AfterAnErrorTheSameBatchIsAskedForAgain) {
    FakeStore store{{"a", "b", "c"}, {}, 0};
    Scanner<FakeStore, Key> s(store, KeyRange{"a", "z"}, ScanDirection::Forward, std::nullopt,
                              std::nullopt, 2);
    EXPECT_EQ(s.next().value(), "a");
    EXPECT_EQ(s.next().value(), "b");
    // Set once the first batch is used up, so the next two requests fail. The scanner must keep
    // its resume point through both: an error neither ends the scan nor moves it past "c".
    store.failures = 2;
    EXPECT_ERR(s.next(), Tx);
    EXPECT_ERR(s.next(), Tx);
    EXPECT_EQ(s.next().value(), "c");
    EXPECT_EQ(s.next().value(), std::nullopt);
    // One batch, two failures and the retry. The retry brought one key where 2 were asked for, so
    // the end came without a fifth request.
    ASSERT_EQ(store.requests.size(), 4u);
    EXPECT_EQ(store.requests[1], store.requests[3]);
}

}  // namespace
}  // namespace kvs_test
