// A store whose recovery filled its memtable with the log's last record: RocksDB flushes that
// memtable and starts an empty one past the last sequence, so that its commit check cannot
// vouch for a snapshot at the last sequence. Such a store takes commits all the same, at every
// start, with nothing lost.

#include <rocksdb/utilities/optimistic_transaction_db.h>
#include <rocksdb/utilities/transaction.h>

#include "engine/kvs/rocksdb/store_options.hpp"
#include "kvs_test_util.hpp"

namespace kvs_test {
namespace {

const Env kSmallMemtable{{"NIMBRAL_ROCKSDB_WRITE_BUFFER_SIZE", "64k"}};

// A commit straight on RocksDB with the store's options, at the latest snapshot: whether the
// check refused it as one it cannot verify (the state this test is about).
bool refused_unverifiable(const std::string& dir) {
    StoreOptions so = store_options(settings(kSmallMemtable)).value();
    auto db = open_database(dir, so);
    EXPECT_TRUE(db.has_value()) << describe(db);
    if (!db) return false;
    ::rocksdb::WriteOptions wo;
    ::rocksdb::OptimisticTransactionOptions to;
    to.set_snapshot = true;
    std::unique_ptr<::rocksdb::Transaction> tx((*db)->BeginTransaction(wo, to));
    EXPECT_TRUE(tx->Put("probe", "1").ok());
    const ::rocksdb::Status s = tx->Commit();
    return s.IsTryAgain();
}

TEST(RecoveredMemtable, AStoreWhoseRecoveryEndedOnAFullMemtableTakesCommitsAtEveryStart) {
    BlockingPool::init_global();
    TempDir dir;
    const std::string store = dir.path() + "/store";
    std::map<Key, Val> expected;
    for (int start = 0; start < 8; ++start) {
        SCOPED_TRACE(testing::Message() << "start " << start);
        {
            auto ds = RocksdbDatastore::open(store, settings(kSmallMemtable));
            ASSERT_TRUE(ds.has_value()) << describe(ds);
            // Every start takes commits, the first one at once.
            for (int i = 0; i < 3; ++i) {
                auto tx = ds->transaction(true, false);
                const Key k = "small/" + std::to_string(start) + "/" + std::to_string(i);
                ASSERT_OK(tx.set(k, "v"));
                ASSERT_OK(tx.commit());
                expected[k] = "v";
            }
            // Then one larger than the memtable, the log's last record: its replay at the next
            // start fills the memtable, which that start flushes before it ends.
            auto tx = ds->transaction(true, false);
            const Key k = "large/" + std::to_string(start);
            const Val v(96 << 10, static_cast<char>('a' + start));
            ASSERT_OK(tx.set(k, v));
            ASSERT_OK(tx.commit());
            expected[k] = v;
            // Closed as a kill leaves it: the memtable never flushed.
        }
        // The state is there: RocksDB alone refuses a commit in a copy of it.
        if (start == 0) {
            const std::string copy = dir.path() + "/copy";
            std::filesystem::copy(store, copy, std::filesystem::copy_options::recursive);
            EXPECT_TRUE(refused_unverifiable(copy)) << "the store never reached the state";
            std::filesystem::remove_all(copy);
        }
    }
    auto ds = RocksdbDatastore::open(store, settings(kSmallMemtable));
    ASSERT_TRUE(ds.has_value()) << describe(ds);
    auto tx = ds->transaction(false, false);
    auto all = tx.scan(KeyRange{"", std::nullopt}, UINT32_MAX);
    ASSERT_TRUE(all.has_value()) << describe(all);
    std::map<Key, Val> found;
    for (auto& [k, v] : *all) found.emplace(std::move(k), std::move(v));
    EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace kvs_test
