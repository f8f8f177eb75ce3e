// The transaction cache on its own, and the record operations that read and fill it.

#include <map>
#include <random>

#include "engine/key/thing/thing.hpp"
#include "engine/revision/value.hpp"
#include "tx_test_util.hpp"

namespace tx_test {
namespace {

using namespace engine::kvs::cache::tx;
using engine::sql::Id;
using engine::sql::Value;

// The entry under `k`, which the test knows is there.
Entry entry(const TransactionCache& c, const LookupKey& k) {
    auto e = c.get(k);
    // A miss ends the whole test program instead of failing one expectation, so this suits only
    // keys just inserted into a cache with room for them.
    if (!e) std::abort();
    return *e;
}

// Two types with the same layout and no relation. A refusal to convert one into the other must
// rest on the type itself, not on size or contents.
struct DefA {
    int n;
};
struct DefB {
    int n;
};

TEST(TransactionCache, KeysCompareByVariantNamesAndIdKind) {
    TransactionCache c(100);
    c.insert(LookupKey::of(Lookup::Tb, "n", "d", "t"), Entry::any(std::make_shared<const DefA>(1)));
    EXPECT_TRUE(c.get(LookupKey::of(Lookup::Tb, "n", "d", "t")).has_value());
    // Another variant with the same names, other letter case, a name boundary moved.
    EXPECT_FALSE(c.get(LookupKey::of(Lookup::Tbs, "n", "d", "t")).has_value());
    EXPECT_FALSE(c.get(LookupKey::of(Lookup::Tb, "n", "d", "T")).has_value());
    // Run together, "n", "d", "t" and "n", "dt", "" both spell "ndt", so a key that joined its
    // names without marking where each ends would hit here.
    EXPECT_FALSE(c.get(LookupKey::of(Lookup::Tb, "n", "dt", "")).has_value());

    Id one = Id::number(1), text_one = Id::string("1");
    c.insert(LookupKey::record("n", "d", "t", one), Entry::val(std::make_shared<const Value>(1)));
    EXPECT_TRUE(c.get(LookupKey::record("n", "d", "t", Id::number(1))).has_value());
    EXPECT_FALSE(c.get(LookupKey::record("n", "d", "t", text_one)).has_value());

    // Ids equal by value but held in other forms are other records: t:[1] is not t:[1f].
    auto array_id = [](Value v) {
        Id id;
        id.v = engine::sql::Array(std::vector<Value>{std::move(v)});
        return id;
    };
    const Id int_key = array_id(Value(1));
    // This entry holds the integer form of [1]. A second, separately built array with the integer
    // 1 hits, so ids compare by content and not by address, while the float and the decimal form
    // of 1 both miss.
    c.insert(LookupKey::record("n", "d", "t", int_key),
             Entry::val(std::make_shared<const Value>(2)));
    EXPECT_TRUE(c.get(LookupKey::record("n", "d", "t", array_id(Value(1)))).has_value());
    using engine::sql::Number;
    EXPECT_FALSE(c.get(LookupKey::record("n", "d", "t", array_id(Value(Number(1.0))))).has_value());
    EXPECT_FALSE(
        c.get(LookupKey::record("n", "d", "t", array_id(Value(Number(engine::sql::Decimal(1))))))
            .has_value());
}

// Hits are checked by address, which a cache that copied its payload would fail. Replacing,
// removing and clearing are then checked while `def` is still held outside the cache.
TEST(TransactionCache, HitsShareThePayload) {
    TransactionCache c(100);
    auto def = std::make_shared<const DefA>(7);
    c.insert(LookupKey::of(Lookup::Ns, "n"), Entry::any(def));
    auto got = entry(c, LookupKey::of(Lookup::Ns, "n")).into_type<DefA>();
    ASSERT_OK(got);
    EXPECT_EQ(got->get(), def.get());
    // Replaced under an equal key; a holder keeps the old object alive.
    c.insert(LookupKey::of(Lookup::Ns, "n"), Entry::any(std::make_shared<const DefA>(8)));
    EXPECT_EQ((*entry(c, LookupKey::of(Lookup::Ns, "n")).into_type<DefA>())->n, 8);
    EXPECT_EQ(def->n, 7);
    c.remove(LookupKey::of(Lookup::Ns, "n"));
    EXPECT_FALSE(c.get(LookupKey::of(Lookup::Ns, "n")).has_value());
    c.insert(LookupKey::of(Lookup::Ns, "a"), Entry::any(def));
    c.insert(LookupKey::of(Lookup::Db, "a", "b"), Entry::any(def));
    c.clear();
    EXPECT_EQ(c.size(), 0u);
}

TEST(TransactionCache, ConversionsFailWithTheirVariantName) {
    TransactionCache c(100);
    c.insert(LookupKey::of(Lookup::Ns, "n"), Entry::any(std::make_shared<const DefA>(1)));
    auto wrong_type = entry(c, LookupKey::of(Lookup::Ns, "n")).into_type<DefB>();
    ASSERT_FALSE(wrong_type.has_value());
    EXPECT_EQ(wrong_type.error().kind(), ErrorKind::Unreachable);
    EXPECT_TRUE(wrong_type.error().message().ends_with(": Unable to convert type into Entry::Any"))
        << wrong_type.error().message();
    EXPECT_TRUE(
        wrong_type.error().message().starts_with("The database encountered unreachable logic: "));
    auto not_val = entry(c, LookupKey::of(Lookup::Ns, "n")).into_val();
    EXPECT_TRUE(not_val.error().message().ends_with("Unable to convert type into Entry::Val"));
    auto not_list = entry(c, LookupKey::of(Lookup::Ns, "n")).into_list<DefA>(EntryKind::Nds);
    EXPECT_TRUE(not_list.error().message().ends_with("Unable to convert type into Entry::Nds"));
    // Still there: a failed conversion changes nothing.
    EXPECT_TRUE(c.get(LookupKey::of(Lookup::Ns, "n")).has_value());
}

TEST(TransactionCache, CapacityCountsWeights) {
    // The loop inserts 5000 records and 5000 definitions, 15000 units by the weights in the bound
    // below, so even the largest capacity, 3000, forces eviction.
    for (uint64_t cap : {1u, 7u, 100u, 3000u}) {
        SCOPED_TRACE(cap);
        TransactionCache c(cap);
        for (int i = 0; i < 5000; ++i) {
            Id id = Id::number(i);
            c.insert(LookupKey::record("n", "d", "t", id),
                     Entry::val(std::make_shared<const Value>(i)));
            std::string name = std::to_string(i);
            c.insert(LookupKey::of(Lookup::Tb, "n", "d", name),
                     Entry::any(std::make_shared<const DefA>(i)));
        }
        size_t vals = 0, defs = 0;
        for (int i = 0; i < 5000; ++i) {
            Id id = Id::number(i);
            vals += c.get(LookupKey::record("n", "d", "t", id)).has_value();
            defs += c.get(LookupKey::of(Lookup::Tb, "n", "d", std::to_string(i))).has_value();
        }
        // A record counts 2 and a definition 1. With a capacity of 7, three records and one
        // definition reach the limit, 2 * 3 + 1 = 7; a second definition beside them would make 8
        // and fail. With a capacity of 1, no record may remain.
        EXPECT_LE(2 * vals + defs, cap);
        EXPECT_GT(defs, 0u);
        // The latest insertion is always kept.
        EXPECT_TRUE(c.get(LookupKey::of(Lookup::Tb, "n", "d", "4999")).has_value());
    }
    // At capacity zero the rule that the latest insertion stays does not hold: the insert is
    // accepted and nothing is stored.
    TransactionCache none(0);
    none.insert(LookupKey::of(Lookup::Ns, "n"), Entry::any(std::make_shared<const DefA>(1)));
    EXPECT_EQ(none.size(), 0u);
}

// Records come and go among other entries (inserted, replaced, removed, cleared, evicted):
// every lookup of a record finds what a plain map of the same operations holds, while nothing
// is evicted, and with eviction only values that were inserted, the latest always.
TEST(TransactionCache, RecordLookupsFollowEveryChange) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        // Even seeds run without eviction: at most 30 records at 2 each and one definition at 1
        // weigh 61, far below 100000. Odd seeds draw a capacity from 1 to 40, which a full set of
        // ids exceeds.
        const uint64_t cap = seed % 2 == 0 ? 100000 : 1 + rng() % 40;
        TransactionCache c(cap);
        std::map<int, int> model;  // record id -> value, while nothing is evicted
        for (int step = 0; step < 600; ++step) {
            const int id_n = static_cast<int>(rng() % 30);
            const Id id = Id::number(id_n);
            const auto rec = LookupKey::record("n", "d", "t", id);
            switch (rng() % 8) {
                case 0:
                case 1:
                case 2: {
                    const int v = static_cast<int>(rng() % 1000);
                    c.insert(rec, Entry::val(std::make_shared<const Value>(v)));
                    model[id_n] = v;
                    // The latest insertion is always kept.
                    auto got = c.get(rec);
                    ASSERT_TRUE(got.has_value());
                    EXPECT_EQ(**std::move(*got).into_val(), Value(v));
                    break;
                }
                case 3:
                    c.remove(rec);
                    model.erase(id_n);
                    break;
                case 4:
                    // Another kind of entry under the same names.
                    c.insert(LookupKey::of(Lookup::Tb, "n", "d", "t"),
                             Entry::any(std::make_shared<const DefA>(id_n)));
                    break;
                case 5:
                    if (rng() % 10 == 0) {
                        c.clear();
                        model.clear();
                    }
                    break;
                default: {
                    auto got = c.get(rec);
                    auto want = model.find(id_n);
                    // Without eviction, presence must agree with the model both ways. With a small
                    // capacity a miss proves nothing, but a hit must still be in the model, or a
                    // removed or cleared record has come back.
                    if (cap == 100000) {
                        ASSERT_EQ(got.has_value(), want != model.end()) << "record " << id_n;
                    } else if (got) {
                        ASSERT_NE(want, model.end()) << "record " << id_n;
                    }
                    if (got) {
                        // The ASSERTs above leave the test when a record is found that the model
                        // lacks, so `want` can be dereferenced here.
                        EXPECT_EQ(**std::move(*got).into_val(), Value(want->second));
                    }
                }
            }
        }
    }
}

// Eight threads share 300 names, and the right payload follows from the name. For t = 2 and i = 50
// the name is (350 + 2) % 300 = 52, and a hit must carry n = 52; anything else means that entries
// were mixed up.
TEST(TransactionCache, ConcurrentUseKeepsEveryEntryIntact) {
    TransactionCache c(1000);
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 8; ++t) {
        // `t` is copied because the loop changes it while the threads run. The cache and the
        // counter are shared by reference and outlive the threads, which are joined before the
        // test ends.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                std::string name = std::to_string((i * 7 + t) % 300);
                auto k = LookupKey::of(Lookup::Tb, "n", "d", name);
                if (auto hit = c.get(k)) {
                    auto d = std::move(*hit).into_type<DefA>();
                    if (!d || std::to_string((*d)->n) != name) ++bad;
                } else {
                    c.insert(k, Entry::any(std::make_shared<const DefA>(std::stoi(name))));
                }
                // All 300 definitions fit in a capacity of 1000, so these clears are what brings
                // misses back after the first fill. Each thread clears at i = 0, 500, 1000 and
                // 1500, while others may be reading or inserting.
                if (i % 500 == 0) c.clear();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
}

class Records : public TxTest {
  protected:
    static std::string stored(const Value& v) {
        auto b = engine::revision::to_bytes(v).value();
        return std::string(b.begin(), b.end());
    }
    Key record_key(const Id& id) {
        return bytes(engine::key::thing::Thing("n", "d", "t", id).encode().value());
    }
};

TEST_F(Records, ReadOnceThenFromTheCache) {
    Id id = Id::number(1);
    load({{record_key(id), stored(Value(42))}});
    auto t = tx();
    auto first = t->get_record("n", "d", "t", id);
    ASSERT_OK(first);
    EXPECT_TRUE(**first == Value(42));
    // Rewritten underneath with a plain write: the cached value is still what is returned.
    ASSERT_OK(t->set(record_key(id), stored(Value(43))));
    auto second = t->get_record("n", "d", "t", id);
    // Equal addresses show that the second read did not decode the record again; a fresh read
    // would have given 43.
    EXPECT_EQ(second->get(), first->get());
    // A record id of another kind is another record.
    EXPECT_TRUE(t->get_record("n", "d", "t", Id::string("1")).value()->is_none());
    t->clear();
    EXPECT_TRUE(*t->get_record("n", "d", "t", id).value() == Value(43));
    ASSERT_OK(t->cancel());
    // Hits still answer after the end; a miss fails.
    EXPECT_TRUE(*t->get_record("n", "d", "t", id).value() == Value(43));
    EXPECT_ERR(t->get_record("n", "d", "t", Id::number(2)), TxFinished);
}

TEST_F(Records, MissingRecordsAreNoneAndNeverCached) {
    auto t = tx();
    Id id = Id::number(5);
    EXPECT_TRUE(t->get_record("n", "d", "t", id).value()->is_none());
    // A cached None would hide the write that follows, and the next read would still return None.
    EXPECT_EQ(t->cache().size(), 0u);
    ASSERT_OK(t->set(record_key(id), stored(Value(5))));
    EXPECT_TRUE(*t->get_record("n", "d", "t", id).value() == Value(5));
    ASSERT_OK(t->commit());
}

TEST_F(Records, SetRecordCacheAndDelRecord) {
    Id id = Id::number(1);
    load({{record_key(id), stored(Value(1))}});
    auto t = tx();
    // The stored value is 1 and the cached one 99, so a result tells which side answered. After
    // del_record neither may: 99 would be a cached leftover, 1 a key still in the store.
    t->set_record_cache("n", "d", "t", id, std::make_shared<const Value>(99));
    EXPECT_TRUE(*t->get_record("n", "d", "t", id).value() == Value(99));
    ASSERT_OK(t->del_record(record_key(id), "n", "d", "t", id));
    EXPECT_TRUE(t->get_record("n", "d", "t", id).value()->is_none());
    ASSERT_OK(t->commit());
    EXPECT_EQ(committed(record_key(id)), std::nullopt);

    // A failed deletion leaves the cached value in place.
    auto r = tx(false);
    r->set_record_cache("n", "d", "t", id, std::make_shared<const Value>(7));
    // The cached value may go only once the store has accepted the deletion. Dropped earlier, it
    // would send the next read to the store, where the key is already gone, and the result would
    // be None.
    EXPECT_ERR(r->del_record(record_key(id), "n", "d", "t", id), TxReadonly);
    EXPECT_TRUE(*r->get_record("n", "d", "t", id).value() == Value(7));
    ASSERT_OK(r->cancel());
}

TEST_F(Records, VersionedReadsBypassTheCache) {
    Id id = Id::number(1);
    auto t = tx();
    t->set_record_cache("n", "d", "t", id, std::make_shared<const Value>(1));
    // Version 3 is refused although a value for the same id is cached; an answer from the cache
    // would have been 1. The entry itself stays.
    EXPECT_ERR(t->get_record("n", "d", "t", id, 3), UnsupportedVersionedQueries);
    EXPECT_EQ(t->cache().size(), 1u);
    ASSERT_OK(t->cancel());
}

TEST_F(Records, CorruptStoredFormIsRevisionAndNotCached) {
    Id id = Id::number(1);
    // These bytes are present but do not decode as a value. That must be told apart from a missing
    // record: the first is an error, the second None.
    load({{record_key(id), std::string("\xff\xff\xff", 3)}});
    auto t = tx(false);
    EXPECT_ERR(t->get_record("n", "d", "t", id), Revision);
    EXPECT_EQ(t->cache().size(), 0u);
    ASSERT_OK(t->cancel());
}

}  // namespace
}  // namespace tx_test
