#pragma once
// What the store's MANIFEST records of its table files, read from the file itself, before any
// open writes: the tables its version edits leave listed, and the ones an edit let go of.
// Private to this library.

#include <rocksdb/env.h>

#include <cstdint>
#include <set>
#include <string>

namespace engine::kvs::rocksdb {

struct ManifestTables {
    // The MANIFEST that CURRENT names was read to its end (or to a last record cut short, which
    // RocksDB drops too) and every edit in it understood: `listed` is then the set of tables an
    // open finds.
    bool whole = false;
    std::set<uint64_t> listed;
    // Tables an edit deleted: a compaction's inputs, whose deletion from the disk follows the
    // edit, and the levels a table moved from.
    std::set<uint64_t> let_go;
    // The failure of a read of CURRENT or of the MANIFEST.
    ::rocksdb::Status status;
};

ManifestTables read_manifest_tables(::rocksdb::Env& env, const std::string& dir);

}  // namespace engine::kvs::rocksdb
