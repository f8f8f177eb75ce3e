#pragma once
// The datastore's start-up steps, in the order the embedding client runs them (check_version,
// bootstrap, then initialise_credentials when it was given root credentials), and its
// shutdown. Each step stops at its first error and returns it; a commit that lost a race is
// tried again first.

#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/ds/node_registry.hpp"
#include "engine/err/result.hpp"

namespace engine::kvs::rocksdb {
class RocksdbDatastore;
}

namespace engine::ds {

// The storage format this engine reads and writes, kept under "!v" as 2 bytes big-endian.
inline constexpr uint16_t kStorageVersion = 2;

// The stored storage version. A store without the record gets one written: 2 when it holds
// no other key, 1 (data from before the record) when it holds any. A record that is not
// 2 bytes long is InvalidStorageVersion and stays as it is.
Result<uint16_t> get_version(const TransactionBegin& begin);
// get_version, and OutdatedStorageVersion for any version but this engine's.
Status check_version(const TransactionBegin& begin);

// Runs `step` again while it fails with a refused commit (TxRetryable), a few times with a short
// pause: the steps write before anything else does, yet the store's own upkeep, started with it,
// can still race one of them, and a refused commit wrote nothing. Any other outcome is returned.
Status retry_refused_commits(const std::function<Status()>& step);

// Registers node `id`, archives stale nodes, removes archived ones with their live queries,
// then hands over to the restart of deferred index builds (the index builder's step).
Status bootstrap(NodeRegistry& nodes, const sql::Uuid& id,
                 const std::function<Status()>& restart_deferred_indexes);

// Stores a first root user, owner, with an Argon2id hash of `password`, unless the store has
// a root user already (of any name), in which case nothing changes.
Status initialise_credentials(const TransactionBegin& begin, std::string_view user,
                              std::string_view password);

// Archives node `id` (NdNotFound when it is not registered, and then nothing is flushed),
// then flushes the store's write-ahead log and memtables.
Status shutdown(NodeRegistry& nodes, const sql::Uuid& id, kvs::rocksdb::RocksdbDatastore& store);

}  // namespace engine::ds
