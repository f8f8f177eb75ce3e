#pragma once
// The options the store opens RocksDB with, apart from the open itself: a benchmark that puts
// the same writes into RocksDB directly opens its database with exactly these. It includes
// RocksDB's headers, so only this library and such benchmarks include it.

#include <rocksdb/options.h>
#include <rocksdb/utilities/optimistic_transaction_db.h>

#include <memory>
#include <string_view>

#include "engine/err/result.hpp"
#include "engine/kvs/rocksdb/file_faults.hpp"
#include "engine/kvs/rocksdb/settings.hpp"

namespace engine::kvs::rocksdb {

struct StoreOptions {
    ::rocksdb::Options options;
    ::rocksdb::OptimisticTransactionDBOptions occ;
    // The environment the store runs in, over the store's own file system; none gives the
    // process's. It must outlive the database.
    std::shared_ptr<::rocksdb::Env> env;
    // What the store's files are made to fail with (tests), the information log's too.
    std::shared_ptr<FileFaults> faults;
    // Every write synced before it is acknowledged (NIMBRAL_SYNC_DATA).
    bool sync_data = false;
};

// The options of every open with these settings; a disk-space guard's file manager is the
// datastore's to add.
Result<StoreOptions> store_options(const RocksdbSettings& s);

// The database at `path` (made when missing) with its one column family, the default one, its
// information log written by the store (LOG in `path`). A damaged store is refused with a text
// that says so.
Result<std::unique_ptr<::rocksdb::OptimisticTransactionDB>> open_database(std::string_view path,
                                                                          const StoreOptions& so);

}  // namespace engine::kvs::rocksdb
