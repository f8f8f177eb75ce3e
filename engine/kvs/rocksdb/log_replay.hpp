#pragma once
// The replay of the logs an open makes, as far as their writes follow each other without a gap.
// Under the defaults a log's writes reach the disk when the kernel writes them back, each file's
// pages on their own and in no order, so a power cut can keep more of a newer log than of an older
// one, and a later page of a log where an earlier one read as zeros or as its older content.
// RocksDB reads a zero record header as the rest of a block left empty and goes on at the next
// block, and would serve the writes after the gap without the ones before: a state the store
// never held. The replay stops at the first write that is not the one after the last write
// replayed, inside a log as between logs, at the first write of a log that follows logs that held
// none (unless no write was lost before it, see `no_write_lost_before`), and at the
// first write the look before the open found past damage in its log (see
// `check_before_open`); the rest is let go of, as the power cut took what came before it. Private
// to this library.

#include <rocksdb/env.h>
#include <rocksdb/wal_filter.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace engine::kvs::rocksdb {

// Of a MANIFEST that a start began: the log that start made for its writes, and the last write
// its replay of the logs before found, which its first records note.
struct StartRecords {
    uint64_t log = 0;
    uint64_t sequence = 0;
};

struct ReplayLimits {
    // Of each log the look found damaged, by number: the sequence number after the last write it
    // holds whole before the damage (0 when it holds none), where its replay ends.
    std::map<uint64_t, uint64_t> damaged;
    // The newest write of the tables the MANIFEST records, listed or let go of.
    uint64_t tables_newest = 0;
    std::optional<StartRecords> start;
};

// Whether the logs before the one whose first write is `first`, found holding none, lost none.
// A log holds no write where a shutdown's flush or a start made it and nothing was written before
// the next, and the file cannot tell that from a log a power cut emptied; the sequence numbers
// can, as each write follows the one before: none was lost where the tables hold every write
// before `first`, or where the start that began the MANIFEST found every one (it replayed those
// logs, and its first records note the last write it found). A run makes no other empty log
// before a newer one: of the store's one family, a switch makes a new log only once the one it
// leaves holds a write, and a flush of an empty memtable makes none. So the logs a shutdown or a
// start left empty come before the start that begins the MANIFEST, and where neither holds, the
// empty logs are ones a power cut emptied. One rule for the replay and the look before it (see
// `flush_log_left`).
inline bool no_write_lost_before(uint64_t first, const ReplayLimits& limits) {
    return first <= limits.tables_newest + 1 ||
           (limits.start && first <= limits.start->sequence + 1);
}

// The filter of one open of the store at `dir` on `env`, which must outlive it. The database keeps
// a pointer to it.
std::shared_ptr<::rocksdb::WalFilter> replay_without_gaps(::rocksdb::Env& env, std::string dir,
                                                          ReplayLimits limits);

}  // namespace engine::kvs::rocksdb
