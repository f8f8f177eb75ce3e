#pragma once
// The options the store opens RocksDB with, apart from the open itself: a benchmark that puts
// the same writes into RocksDB directly opens its database with exactly these. It includes
// RocksDB's headers, so only this library and such benchmarks include it.

#include <rocksdb/options.h>
#include <rocksdb/utilities/optimistic_transaction_db.h>

#include <memory>
#include <string_view>

#include "engine/err/result.hpp"
#include "engine/kvs/rocksdb/settings.hpp"

namespace engine::kvs::rocksdb {

struct StoreOptions {
    ::rocksdb::Options options;
    ::rocksdb::OptimisticTransactionDBOptions occ;
};

// The options of every open with these settings; a disk-space guard's file manager is the
// datastore's to add.
Result<StoreOptions> store_options(const RocksdbSettings& s);

// The database at `path` (made when missing) with its one column family, the default one.
Result<std::unique_ptr<::rocksdb::OptimisticTransactionDB>> open_database(std::string_view path,
                                                                          const StoreOptions& so);

}  // namespace engine::kvs::rocksdb
