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

    // A snapshot for a read-only transaction to begin with. A snapshot is a sequence number:
    // while the database has taken no write since the last one was made, that one reads what
    // a new one would, and is shared instead of taking the database's lock twice more (make
    // and release) for every statement that only reads.
    std::shared_ptr<const ::rocksdb::Snapshot> read_snapshot();
    // Lets go of the shared snapshot, after a commit that wrote: one kept past writes would
    // keep what they replaced or deleted from being compacted away.
    void forget_read_snapshot();

    ~DbState();

  private:
    std::mutex last_lock_;
    // Released before `db` closes, as members after it are.
    std::shared_ptr<const ::rocksdb::Snapshot> last_;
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
    // A writing transaction's; gone once commit has taken it. A read-only transaction has
    // none: it reads the database at snapshots of its own, below.
    std::unique_ptr<::rocksdb::Transaction> inner;
    ::rocksdb::ReadOptions read_options;  // the snapshot; every point read uses them
    // A read-only transaction's snapshots, released with it: the one it began with (shared
    // with the others that began while the database took no write) and those it renewed to;
    // and the ones its savepoints restore, the latest last.
    std::shared_ptr<const ::rocksdb::Snapshot> snapshot;
    std::vector<const ::rocksdb::Snapshot*> renewed;
    std::vector<const ::rocksdb::Snapshot*> savepoints;
    std::optional<DiskSpaceGuard> disk_space;
    bool done = false;
    bool write = false;
    bool read_and_deletion_only = false;
    Writes writes = Writes::None;

    TransactionState() = default;
    TransactionState(const TransactionState&) = delete;
    TransactionState& operator=(const TransactionState&) = delete;
    ~TransactionState() {
        for (const ::rocksdb::Snapshot* s : renewed) db->db->ReleaseSnapshot(s);
    }
};

}  // namespace engine::kvs::rocksdb
