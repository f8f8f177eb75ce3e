#pragma once
// The node registry: every datastore registers itself as a node of the cluster that shares
// the storage, refreshes its heartbeat, archives nodes whose heartbeat went stale and removes
// archived nodes with the live queries they owned.
//
// A failing step cancels its transaction (that cancel's outcome is dropped) and returns the
// step's error; a failing commit is cancelled too and returns the commit's error. Reads of
// the registry are taken in a read transaction that is cancelled before any write begins.

#include <functional>
#include <memory>

#include "engine/err/result.hpp"
#include "engine/revision/catalogue_records.hpp"
#include "engine/sql/value/uuid.hpp"

namespace engine::kvs {
class Transaction;
}

namespace engine::ds {

// Begins a new storage transaction, writable or read-only (the datastore's optimistic
// transactions; the store takes no locks).
using TransactionBegin = std::function<Result<std::shared_ptr<kvs::Transaction>>(bool write)>;

// The datastore clock: the wall clock in whole milliseconds since the Unix epoch. A system
// time before the epoch ends the process.
using NodeClock = std::function<revision::Timestamp()>;
revision::Timestamp system_clock_now();

// A node is stale when its heartbeat is more than this many milliseconds old.
inline constexpr uint64_t kNodeExpiryMs = 30'000;

class NodeRegistry {
  public:
    explicit NodeRegistry(TransactionBegin begin, NodeClock clock = system_clock_now);

    // Registers `id`, active, with the current heartbeat; ClAlreadyExists when it has a
    // record already (archived or not). Refreshes the system figures first.
    Status insert_node(const sql::Uuid& id);
    // Writes the record of `id` afresh: current heartbeat, active. Refreshes the figures.
    Status update_node(const sql::Uuid& id);
    // Archives the record of `id`, keeping its heartbeat; NdNotFound when there is none.
    Status delete_node(const sql::Uuid& id);
    // Archives, in one transaction, every active node whose heartbeat is stale.
    Status expire_nodes();
    // Deletes every archived node with its live queries (table side first, then node side),
    // one transaction per node, in batches of NIMBRAL_NORMAL_FETCH_SIZE.
    Status remove_nodes();

  private:
    Status write_node(const sql::Uuid& id, bool insert);

    TransactionBegin begin_;
    NodeClock clock_;
};

}  // namespace engine::ds
