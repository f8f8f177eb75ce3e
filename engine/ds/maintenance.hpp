#pragma once
// The storage upkeep that the embedding client's background tasks run on their intervals,
// each in transactions of its own. The forms over a transaction source, a clock and a node id
// are the same work for callers (and tests) that hold those rather than a datastore.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/ds/task_lease.hpp"
#include "engine/err/result.hpp"
#include "engine/key/key.hpp"
#include "engine/sql/value/duration.hpp"

namespace engine::ds {

class Datastore;

// Change-feed upkeep: versionstamp bookkeeping and removal of change-feed entries older than
// their feed's retention.
Status changefeed_process(const Datastore& ds);
// The same at the system time `now`; `Internal` ("Clock may have gone backwards: …") before
// 1970.
Status changefeed_process(const TransactionBegin& begin, std::chrono::system_clock::time_point now);
// Gives every database its next versionstamp and records it under `ts` (whole seconds since
// 1970) in its time index, or one second after the database's latest entry when that is not
// earlier, so recorded times always increase. The last versionstamp recorded; none without
// databases.
Result<std::optional<key::Versionstamp>> changefeed_versionstamp(const TransactionBegin& begin,
                                                                 uint64_t ts);
// Deletes, in every database, the change-feed entries below the versionstamp recorded at the
// retention's horizon (the largest change-feed retention of the database and its tables, whole
// seconds; 0 without any).
Status changefeed_cleanup(const TransactionBegin& begin, uint64_t ts);

// The index-compaction task's lease number.
inline constexpr uint16_t kIndexCompactionTask = 1;

// Compacts pending index work, under a task lease held in storage so that one node at a time
// does it; the lease's length derives from `interval`.
Status index_compaction(const Datastore& ds, const sql::Duration& interval);
// The same for node `node`, with the lease's clock and waits given.
Status index_compaction(const sql::Uuid& node, const TransactionBegin& begin,
                        const sql::Duration& interval, LeaseClock clock = lease_clock_now,
                        LeaseSleep sleep = lease_sleep);
// Replaces every count change of one count index by their sum, in `tx`.
Status compact_index_counts(kvs::Transaction& tx, std::string_view ns, std::string_view db,
                            std::string_view tb, std::string_view ix);

}  // namespace engine::ds
