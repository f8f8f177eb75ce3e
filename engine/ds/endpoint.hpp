#pragma once
// Opening the storage an endpoint text names. Only the local RocksDB store is built in:
// "rocksdb:" and "file:" texts name its directory; every other engine is refused with the
// datastore error (Ds).

#include <memory>
#include <string>
#include <string_view>

#include "engine/err/result.hpp"

namespace engine::kvs::rocksdb {
class RocksdbDatastore;
}

namespace engine::ds {

// The directory of the RocksDB store an endpoint text names: the text after every leading
// "rocksdb://" (or "file://") and then every leading "rocksdb:" (or "file:"). A relative
// directory is taken from the working directory. Other texts fail with Ds.
Result<std::string> storage_path(std::string_view endpoint);

// Parses the endpoint, makes sure the process-wide storage pool exists (the store's range
// reads run on it), then opens the store with the process's storage settings.
Result<std::shared_ptr<kvs::rocksdb::RocksdbDatastore>> open_store(std::string_view endpoint);

}  // namespace engine::ds
