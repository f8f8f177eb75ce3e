#pragma once
// State shared by the datastore and its transactions. Private to this library: it is the
// one header here that includes RocksDB's.

#include <rocksdb/sst_file_manager.h>
#include <rocksdb/status.h>
#include <rocksdb/utilities/optimistic_transaction_db.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/kvs/rocksdb/error.hpp"

namespace engine::kvs::rocksdb {

inline Error from_status(const ::rocksdb::Status& s) {
    return from_rocksdb(s.ToString());
}

// The open database. It closes when the last holder (the datastore, a live transaction, the
// WAL flush thread) lets go of it.
struct DbState {
    std::unique_ptr<::rocksdb::OptimisticTransactionDB> db;
    bool sync_data = false;
    // The log buffer is written only by explicit flushes; it is flushed once more on close
    // so that no acknowledged commit is left in it.
    bool manual_wal_flush = false;

    ~DbState();

    // A read-only transaction's RocksDB transaction once it has ended, for the next read-only
    // begin to reinitialise instead of allocating one (its write batch index is the costly
    // part). It keeps no snapshot while it waits.
    std::unique_ptr<::rocksdb::Transaction> take_spare();
    void give_back(std::unique_ptr<::rocksdb::Transaction> txn);

  private:
    // Declared after `db`, so that the spares go before the database closes.
    std::mutex spare_mutex_;
    std::vector<std::unique_ptr<::rocksdb::Transaction>> spare_;
};

// Measures the table files against the limit of NIMBRAL_ROCKSDB_SST_MAX_ALLOWED_SPACE_USAGE.
struct DiskSpaceGuard {
    std::shared_ptr<::rocksdb::SstFileManager> sst_file_manager;
    uint64_t limit = 0;
    // 0.8 x limit. The flag follows the total across it on every begin and commit; nothing
    // reads it to decide anything, the mode depends on `limit` alone.
    uint64_t restore = 0;
    std::shared_ptr<std::atomic<bool>> flag;

    // The total size of the table files, updating the flag on the way.
    uint64_t measure() const;
};

}  // namespace engine::kvs::rocksdb

#include <rocksdb/utilities/transaction.h>

#include "engine/kvs/rocksdb/transaction.hpp"

namespace engine::kvs::rocksdb {

struct TransactionState {
    // What the transaction has written: nothing yet, deletions only, or anything else.
    enum class Writes { None, DeletionsOnly, Other };

    // Declared before `inner` so that the RocksDB transaction goes first.
    std::shared_ptr<DbState> db;
    std::unique_ptr<::rocksdb::Transaction> inner;  // gone once commit has taken it
    ::rocksdb::ReadOptions read_options;            // the snapshot; every point read uses them
    std::optional<DiskSpaceGuard> disk_space;
    bool done = false;
    bool write = false;
    bool read_and_deletion_only = false;
    Writes writes = Writes::None;

    // A read-only transaction hands its RocksDB transaction back for reuse.
    ~TransactionState() {
        if (inner && !write && db) db->give_back(std::move(inner));
    }
};

}  // namespace engine::kvs::rocksdb
