/*
 * Ends the process at once when a database error means the store itself failed.
 */
#include "main/app/store_failure.hpp"

#include <cstdio>
#include <cstdlib>

#include "engine/kvs/rocksdb/datastore.hpp"

namespace tracker {

void end_if_store_failed(const client::ClientError& e) {
    if (!e.is_db() || !engine::kvs::rocksdb::is_store_failure(e.db())) return;
    std::fprintf(stderr, "The store failed and takes no more writes: %s\n", e.message().c_str());
    std::fflush(stderr);
    // _Exit skips destructors and exit handlers, so no cleanup runs against the failed store.
    std::_Exit(1);
}

}  // namespace tracker
