/*
 * Turns an endpoint text into an open RocksDB store: the text is first reduced to a directory or
 * refused with a Ds error, and only a directory goes on to the pool and the store.
 */
#include "engine/ds/endpoint.hpp"

#include "engine/kvs/rocksdb/blocking_pool.hpp"
#include "engine/kvs/rocksdb/datastore.hpp"

namespace engine::ds {
namespace {

// `prefix` must not be empty: an empty one matches every text and removes nothing, so the loop
// would not end.
void strip_all(std::string_view& text, std::string_view prefix) {
    while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
}

Error unsupported(std::string_view engine_name) {
    return Error::make(ErrorKind::Ds,
                       "Cannot connect to the `" + std::string(engine_name) +
                           "` storage engine as it is not enabled in this build of NimbralDB");
}

}  // namespace

Result<std::string> storage_path(std::string_view endpoint) {
    for (std::string_view scheme : {"rocksdb", "file"}) {
        std::string colon = std::string(scheme) + ":";
        if (!endpoint.starts_with(colon)) continue;
        strip_all(endpoint, colon + "//");
        strip_all(endpoint, colon);
        return std::string(endpoint);
    }
    // Matches the whole text only; "memory:x" falls through to the general error at the end.
    if (endpoint == "memory") return unsupported("memory");
    struct Refused {
        std::string_view prefix, engine;
    };
    static constexpr Refused kRefused[] = {
        {"nimbralkv", "nimbralkv"}, {"nimbralcs:", "nimbralcs"}, {"indxdb:", "indxdb"},
        {"tikv:", "tikv"},          {"fdb:", "foundationdb"},
    };
    for (const auto& r : kRefused)
        if (endpoint.starts_with(r.prefix)) return unsupported(r.engine);
    return Error::make(ErrorKind::Ds, "Unable to load the specified datastore");
}

Result<std::shared_ptr<kvs::rocksdb::RocksdbDatastore>> open_store(std::string_view endpoint) {
    // A refused endpoint returns here, before the pool is touched.
    auto path = QVR_TRY(storage_path(endpoint));
    kvs::rocksdb::BlockingPool::init_global();
    auto store = QVR_TRY(kvs::rocksdb::RocksdbDatastore::open(path));
    return std::make_shared<kvs::rocksdb::RocksdbDatastore>(std::move(store));
}

}  // namespace engine::ds
