// Typed reads, writes and deletions through the engine transaction: key conversion, the
// conditional writes, inverted ranges, batch edges and range and prefix removal.

#include "engine/key/database/head.hpp"
#include "engine/key/database/tb.hpp"
#include "engine/key/index/head.hpp"
#include "engine/key/namespace/head.hpp"
#include "engine/key/root/ns.hpp"
#include "engine/key/table/fd.hpp"
#include "engine/key/table/head.hpp"
#include "engine/key/thing/thing.hpp"
#include "tx_test_util.hpp"

namespace tx_test {
namespace {

namespace key = engine::key;
using engine::sql::Id;

class TypedKeys : public TxTest {};

TEST_F(TypedKeys, EveryFormOfAKeyReachesTheSameBytes) {
    key::root::Ns ns({}, "main");
    std::string raw = bytes(ns.encode().value());
    // The length 9 is spelled out because the key ends in a zero byte: eight visible characters,
    // then 0x00. A string built from the bare literal would stop after the eight.
    EXPECT_EQ(raw, std::string("/!nsmain\0", 9));
    auto t = tx();
    ASSERT_OK(t->set(ns, "struct"));
    EXPECT_EQ(t->get(raw).value(), "struct");                    // owned text
    EXPECT_EQ(t->get(std::string_view(raw)).value(), "struct");  // borrowed text
    EXPECT_EQ(t->get(ns.encode().value()).value(), "struct");    // encoded bytes
    std::vector<uint8_t> val{'b', 0, 'y'};
    // Overwrites "struct" under the same key. The inner zero byte must come back as part of a
    // three-byte value, so a value is bounded by its length and not by a terminator.
    ASSERT_OK(t->set(ns.encode().value(), val));  // a byte buffer as value
    EXPECT_EQ(t->get(ns).value(), std::string("b\0y", 3));
    ASSERT_OK(t->commit());
    EXPECT_EQ(committed(raw), std::string("b\0y", 3));
}

TEST_F(TypedKeys, AnUnencodableKeyFailsBeforeTheBackend) {
    // A name holding 0x00 would forge a key of another range: refused with Encode, which
    // comes before any refusal of the backend (here: a finished transaction).
    key::database::Tb bad(key::database::Head("ns", "d"), std::string_view("t\0x", 3));
    auto t = tx();
    ASSERT_OK(t->commit());
    // Generic because the calls below return results of different value types. A failing ASSERT
    // inside returns from the lambda alone, so the remaining calls are still checked.
    auto expect_encode = [](const auto& r) {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), ErrorKind::Encode) << r.error().message();
        EXPECT_TRUE(r.error().message().starts_with("Key encoding error: "));
    };
    expect_encode(t->get(bad));
    expect_encode(t->exists(bad));
    expect_encode(t->set(bad, "v"));
    // Carries a version as well, which put refuses for a valid key. Getting Encode here shows that
    // the key is converted before the version is looked at.
    expect_encode(t->put(bad, "v", 1));
    expect_encode(t->del(bad));
    // Prefix removal goes through the same conversion. The explicit length 1 makes the name a
    // single zero byte; the literal alone would be read as empty text.
    expect_encode(t->delp(key::table::Head("n", std::string_view("\0", 1), "t")));
}

TEST_F(TypedKeys, RecordKeysRoundTrip) {
    auto t = tx();
    key::thing::Thing one("n", "d", "person", Id::number(1));
    key::thing::Thing text_one("n", "d", "person", Id::string("1"));
    ASSERT_OK(t->put(one, "number"));
    // put demands an absent key, so its success right after the number 1 was stored proves that
    // the number 1 and the text "1" encode to different bytes.
    ASSERT_OK(t->put(text_one, "string"));
    EXPECT_ERR(t->put(one, "again"), TxKeyAlreadyExists);
    EXPECT_EQ(t->get(one).value(), "number");
    EXPECT_EQ(t->get(text_one).value(), "string");
    // The prefix and suffix of the table serve as begin and end, and have to enclose ids of both
    // kinds.
    auto all = t->getr(KeyRange{bytes(key::thing::prefix("n", "d", "person").value()),
                                bytes(key::thing::suffix("n", "d", "person").value())});
    ASSERT_OK(all);
    EXPECT_EQ(all->size(), 2u);
    ASSERT_OK(t->commit());
}

class Writes : public TxTest {};

TEST_F(Writes, SetPutAndReplace) {
    auto t = tx();
    ASSERT_OK(t->set("k", "1"));
    ASSERT_OK(t->set("k", "2"));
    EXPECT_ERR(t->put("k", "3"), TxKeyAlreadyExists);
    EXPECT_EQ(t->get("k").value(), "2");
    ASSERT_OK(t->put("empty", ""));  // an empty value is a value, not absence
    EXPECT_ERR(t->put("empty", "x"), TxKeyAlreadyExists);
    ASSERT_OK(t->del("k"));
    ASSERT_OK(t->put("k", "4"));  // deleted in this transaction: free again
    ASSERT_OK(t->replace("k", "5"));
    EXPECT_EQ(t->get("k").value(), "5");
    ASSERT_OK(t->del("never-there"));
    EXPECT_ERR(t->set("k", "v", 7), UnsupportedVersionedQueries);
    EXPECT_ERR(t->put("k", "v", 7), UnsupportedVersionedQueries);
    ASSERT_OK(t->commit());
    EXPECT_ERR(t->set("k", "v", 7), UnsupportedVersionedQueries);  // the version comes first
    EXPECT_ERR(t->replace("k", "v"), TxFinished);
    // The refused calls leave the pending writes as they were. In order, k goes through 1, 2,
    // deleted, 4 and 5, with the put of 3 rejected on the way, so the commit stores 5.
    EXPECT_EQ(committed("k"), "5");
    // committed returns an optional, so a lost key would give nullopt and fail this comparison
    // instead of passing as empty text.
    EXPECT_EQ(committed("empty"), "");
}

TEST_F(Writes, ConditionalWritesAndDeletes) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        std::optional<std::string> chk;
        bool holds;
    };
    // The condition holds when stored value and check are both absent, or both present with equal
    // bytes. Absent and empty are different states: an empty check matches a stored empty value.
    const Case cases[] = {
        {"absent, no check", std::nullopt, std::nullopt, true},
        {"present, no check", "v", std::nullopt, false},
        {"absent, a check", std::nullopt, "v", false},
        {"equal bytes", "v", "v", true},
        {"one byte more", "v", "vv", false},
        {"one byte differs", "va", "vb", false},
        {"empty stored, empty check", "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs once as a write and once as a delete, in a new transaction that is not
        // committed, so what one run sets does not reach the next.
        for (bool deleting : {false, true}) {
            auto t = tx();
            if (c.stored) ASSERT_OK(t->set("k", *c.stored));
            std::optional<std::string_view> chk;
            // Assigned just when the case has a check, so that "no check" stays nullopt and does
            // not turn into an empty check. The view borrows from the table, which outlives the
            // loop.
            if (c.chk) chk = *c.chk;
            // The conditional call and the read that verifies it both go through this one object.
            // Being declared after t, it is destroyed before the transaction it came from.
            auto g = t->lock();
            Status r = deleting ? g->delc("k", chk) : g->putc("k", "new", chk);
            if (c.holds) {
                EXPECT_OK(r);
                auto now = g->get("k").value();
                EXPECT_EQ(now, deleting ? std::nullopt : std::optional<Val>("new"));
            } else {
                ASSERT_FALSE(r.has_value());
                EXPECT_EQ(r.error().kind(), ErrorKind::TxConditionNotMet);
                // A condition that fails changes nothing: the earlier value, or its absence, is
                // still there.
                EXPECT_EQ(g->get("k").value(), c.stored);
            }
        }
    }
}

class Ranges : public TxTest {};

TEST_F(Ranges, InvertedRangesAreEmptyWithoutTheBackend) {
    load_keys({"a", "b", "c"});
    auto t = tx();
    ASSERT_OK(t->commit());
    // In the keys and scan calls below, 10 is the limit and 5 a version. With a proper range the
    // version is refused, as the last check of this test shows for scan.
    KeyRange inverted{"z", "a"};
    // Neither the finished state nor the version is looked at.
    EXPECT_EQ(t->keys(inverted, 10, 5).value().size(), 0u);
    EXPECT_EQ(t->keysr(inverted, 10).value().size(), 0u);
    EXPECT_EQ(t->scan(inverted, 10, 5).value().size(), 0u);
    EXPECT_EQ(t->scanr(inverted, 10).value().size(), 0u);
    // An equal begin and end, and the other range reads, reach the backend.
    EXPECT_ERR(t->keys(KeyRange{"a", "a"}, 10), TxFinished);
    EXPECT_ERR(t->getr(inverted), TxFinished);
    EXPECT_ERR(t->count(inverted), TxFinished);
    EXPECT_ERR(t->batch_keys(inverted, 10), TxFinished);
    // On an unfinished transaction the same kinds of range are no error: equal bounds hold no key,
    // and an inverted range counts as 0.
    auto open = tx(false);
    EXPECT_EQ(open->keys(KeyRange{"a", "a"}, 10).value().size(), 0u);
    EXPECT_EQ(open->count(inverted).value(), 0u);
    EXPECT_ERR(open->scan(KeyRange{"a", "z"}, 10, 1), UnsupportedVersionedQueries);
}

TEST_F(Ranges, DirectionsAndLimits) {
    load_keys({"a", "b", "c"});
    auto t = tx(false);
    // The end is exclusive in the reverse direction too: c is loaded but left out, and b comes
    // first.
    EXPECT_EQ(t->scanr(KeyRange{"a", "c"}, 10).value(),
              (std::vector<KeyVal>{{"b", "v:b"}, {"a", "v:a"}}));
    // A reverse limit counts from the upper end, so 2 out of a, b, c gives c and b, not b and a.
    EXPECT_EQ(t->keysr(KeyRange{"a", "d"}, 2).value(), (std::vector<Key>{"c", "b"}));
    // A limit of 0 means no results, not an unlimited read.
    EXPECT_EQ(t->keys(KeyRange{"a", "d"}, 0).value().size(), 0u);
    EXPECT_EQ(t->scan(KeyRange{"a", "d"}, 1).value(), (std::vector<KeyVal>{{"a", "v:a"}}));
    EXPECT_ERR(t->batch_keys_vals_versions(KeyRange{"a", "d"}, 10), UnsupportedVersionedQueries);
}

// Keys that extend the last key of a full batch lie between that key and any begin made by
// appending 0xFF; every batched read must go on from that key followed by 0x00.
class BatchEdges : public TxTest {
  protected:
    void SetUp() override {
        TxTest::SetUp();
        // Taken from the engine so that the numbered keys fill exactly one batch, whatever its
        // size, and the extensions start the next one.
        batch_ = engine::kvs::normal_fetch_size();
        std::vector<Key> ks;
        // Padding to six digits makes byte order equal numeric order; unpadded, e10 would sort
        // before e2.
        for (uint32_t i = 0; i < batch_; ++i) ks.push_back(fmt::format("e{:06}", i));
        last_ = ks.back();
        // Listed in ascending byte order, since a later test takes front() as the first key after
        // the edge. The zero byte needs the counted constructor, because appending the literal
        // "\0" would add nothing.
        extensions_ = {last_ + std::string(1, '\0'), last_ + "\x01", last_ + "a", last_ + "\xff"};
        for (auto& e : extensions_) ks.push_back(e);
        // Sorts after the extensions and brings the total to the batch size plus 5.
        ks.push_back("e999999");
        load_keys(ks);
        total_ = ks.size();
    }
    KeyRange range() const { return KeyRange{"e", "f"}; }

    uint32_t batch_ = 0;
    Key last_;
    std::vector<Key> extensions_;
    size_t total_ = 0;
};

TEST_F(BatchEdges, ScannersHandOutEveryKeyOnce) {
    auto t = tx(false);
    auto s = t->stream(range(), std::nullopt, ScanDirection::Forward);
    std::vector<Key> seen;
    for (;;) {
        auto item = s.next();
        ASSERT_OK(item);
        if (!*item) break;
        seen.push_back((*item)->first);
    }
    // Sortedness allows equal neighbours, so a repeated key could make up for a skipped one in the
    // count. Looking up each extension rules that out for the keys at the edge.
    ASSERT_EQ(seen.size(), total_);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    for (auto& e : extensions_) EXPECT_NE(std::find(seen.begin(), seen.end(), e), seen.end());

    auto back = t->stream_keys(range(), std::nullopt, ScanDirection::Backward);
    std::vector<Key> rev;
    for (;;) {
        auto item = back.next();
        ASSERT_OK(item);
        if (!*item) break;
        rev.push_back(**item);
    }
    std::reverse(rev.begin(), rev.end());
    EXPECT_EQ(rev, seen);

    auto limited = t->stream_keys(range(), 3, ScanDirection::Forward);
    int n = 0;
    while (limited.next().value()) ++n;
    EXPECT_EQ(n, 3);
}

TEST_F(BatchEdges, BatchedReadsAndCountsMissNothing) {
    auto t = tx(false);
    EXPECT_EQ(t->getr(range()).value().size(), total_);
    EXPECT_EQ(t->count(range()).value(), total_);
    auto first = t->batch_keys(range(), batch_).value();
    ASSERT_EQ(first.result.size(), batch_);
    ASSERT_TRUE(first.next.has_value());
    // The last key followed by 0x00 is the smallest string greater than that key, so nothing can
    // lie between the two batches.
    EXPECT_EQ(first.next->begin, last_ + std::string(1, '\0'));
    // The remaining range of a keys-only batch is handed to a read with values. It yields the four
    // extensions and e999999, and its first key equals the begin itself, so begin is inclusive.
    auto second = t->batch_keys_vals(*first.next, batch_).value();
    EXPECT_EQ(second.result.size(), total_ - batch_);
    EXPECT_FALSE(second.next.has_value());
    EXPECT_EQ(second.result.front().first, extensions_.front());
}

TEST_F(BatchEdges, RangeDeletesLeaveNothingBehind) {
    auto t = tx();
    ASSERT_OK(t->delr(range()));
    // Counted before the commit: the transaction has to see its own deletions.
    EXPECT_EQ(t->count(range()).value(), 0u);
    ASSERT_OK(t->commit());
    EXPECT_EQ(all_keys().size(), 0u);
}

TEST_F(BatchEdges, PrefixRemovalLeavesNothingBehind) {
    auto t = tx();
    ASSERT_OK(t->clrp(last_));  // the key, and every key that extends it, 0xFF ones included
    // Of the batch size plus 5 keys, last_ and its four extensions go. The other numbered keys and
    // e999999 stay, as many as one batch.
    EXPECT_EQ(t->count(range()).value(), total_ - 1 - extensions_.size());
    ASSERT_OK(t->delp("e"));
    ASSERT_OK(t->commit());
    EXPECT_EQ(all_keys().size(), 0u);
}

TEST_F(Ranges, PrefixesStopAtTheExactParent) {
    auto t = tx();
    // Keys of table orders, of table orders2, and of another namespace.
    std::vector<Key> orders = {
        bytes(key::table::Fd(key::table::Head("n", "d", "orders"), "f").encode().value()),
        bytes(key::thing::Thing("n", "d", "orders", Id::number(1)).encode().value()),
        bytes(key::index::Head("n", "d", "orders", "ix").encode().value()) + "*x",
    };
    // The name orders2 starts with the text orders, so a removal that matched the name without its
    // end would take this key too. Namespaces n and n2 below form the same trap.
    Key orders2 = bytes(key::thing::Thing("n", "d", "orders2", Id::number(1)).encode().value());
    Key other_ns = bytes(key::thing::Thing("n2", "d", "orders", Id::number(1)).encode().value());
    for (auto& k : orders) ASSERT_OK(t->set(k, "v"));
    ASSERT_OK(t->set(orders2, "v"));
    ASSERT_OK(t->set(other_ns, "v"));
    // Has to reach three kinds of key under the table: a field, a record, and one extended by hand
    // below an index head.
    ASSERT_OK(t->delp(key::table::Head("n", "d", "orders")));
    for (auto& k : orders) EXPECT_FALSE(t->exists(k).value());
    EXPECT_TRUE(t->exists(orders2).value());
    ASSERT_OK(t->clrp(key::database::Head("n", "d")));
    EXPECT_FALSE(t->exists(orders2).value());
    EXPECT_TRUE(t->exists(other_ns).value());
    ASSERT_OK(t->delp(key::namespace_::Head("n2")));
    EXPECT_FALSE(t->exists(other_ns).value());
    ASSERT_OK(t->delr(KeyRange{"a", "a"}));  // an empty range removes nothing
    ASSERT_OK(t->commit());
}

}  // namespace
}  // namespace tx_test
