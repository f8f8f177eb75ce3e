#pragma once
// The storage upkeep that the embedding client's background tasks run on their intervals,
// each in transactions of its own.

#include "engine/err/result.hpp"
#include "engine/sql/value/duration.hpp"

namespace engine::ds {

class Datastore;

// Change-feed upkeep: versionstamp bookkeeping and removal of change-feed entries older than
// their feed's retention.
Status changefeed_process(const Datastore& ds);

// Compacts pending index work, under a task lease held in storage so that one node at a time
// does it; the lease's length derives from `interval`.
Status index_compaction(const Datastore& ds, const sql::Duration& interval);

}  // namespace engine::ds
