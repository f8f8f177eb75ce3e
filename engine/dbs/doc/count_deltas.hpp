#pragma once
// The changes a transaction makes to its count indexes, summed per index and written as one
// count delta per index (with one compaction request) just before the transaction commits,
// instead of one delta key and one request per record. What reads or deletes an index's count
// keys inside the transaction writes the pending sums out first (`flush_count_deltas`), and a
// savepoint keeps the sums as they stood, so a rollback to it takes them back too.
#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/err/result.hpp"
#include "engine/sql/value/uuid.hpp"

namespace engine::kvs {
class Transaction;
}

namespace engine::doc {

// Adds `by` records to the pending change of the index's count in `tx`, written for `node`.
void add_count_delta(kvs::Transaction& tx, std::string_view ns, std::string_view db,
                     std::string_view tb, std::string_view ix, const sql::Uuid& node, int64_t by);

// Writes the pending count changes of `tx` into it; none are pending afterwards.
Status flush_count_deltas(kvs::Transaction& tx);

// The pending changes of `tx` as they stand, for a savepoint; and back to them.
struct CountDeltaMark;
std::shared_ptr<const CountDeltaMark> mark_count_deltas(kvs::Transaction& tx);
void restore_count_deltas(kvs::Transaction& tx, const std::shared_ptr<const CountDeltaMark>& mark);

}  // namespace engine::doc
