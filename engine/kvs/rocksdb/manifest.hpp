#pragma once
// What the store's MANIFEST records of its table files, read from the file itself, before any
// open writes: the tables its version edits leave listed, and the ones an edit let go of.
// Private to this library.

#include <rocksdb/env.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace engine::kvs::rocksdb {

// The sequence numbers a table's writes were made with, both ends held.
struct TableSequences {
    uint64_t oldest = 0;
    uint64_t newest = 0;
};

struct ManifestTables {
    // The MANIFEST that CURRENT names was read to its end (or to a last record cut short, which
    // RocksDB drops too) and every edit in it understood: `listed` is then the set of tables an
    // open finds.
    bool whole = false;
    std::set<uint64_t> listed;
    // Tables an edit deleted: a compaction's inputs, whose deletion from the disk follows the
    // edit, and the levels a table moved from.
    std::set<uint64_t> let_go;
    // The sequence numbers of each listed table.
    std::map<uint64_t, TableSequences> sequences;
    // The oldest log an open replays: those before it hold only writes of listed tables.
    uint64_t first_log = 0;
    // The largest next file number an edit records: RocksDB sets it in each edit, as its counter
    // of file numbers stands, just before the edit is written. A file numbered below it was
    // numbered before that edit was written.
    uint64_t next_file = 0;
    // The newest sequence number of any table an edit added, listed or let go of since.
    uint64_t newest_recorded = 0;
    // The last sequence number the MANIFEST's first records note: the store's as it began, which
    // of a MANIFEST a start began is the one of the last write its replay found.
    std::optional<uint64_t> begun_at;
    // The name of the MANIFEST CURRENT names.
    std::string file;
    // Where its last record begins when that record is damaged and no whole record follows it:
    // a write no sync covered, of which a power cut kept some pages and not others (RocksDB acts
    // on a record only once it is synced, and syncs each before the next). The MANIFEST is read
    // whole to there.
    std::optional<uint64_t> torn_at;
    // The failure of a read of CURRENT or of the MANIFEST.
    ::rocksdb::Status status;
};

ManifestTables read_manifest_tables(::rocksdb::Env& env, const std::string& dir);

}  // namespace engine::kvs::rocksdb
