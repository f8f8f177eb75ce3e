#pragma once
// The look at the store's files before the open that writes them. RocksDB's open deletes the
// table files its MANIFEST does not list and writes a new MANIFEST from what it found, after
// which nothing shows that a lost part of the old one recorded a table: so a store whose
// MANIFEST lost the record of a table holding writes found nowhere else is found by a look
// before it, and is kept refused by a file DAMAGED, on the disk before anything else is. The look
// reads the MANIFEST, the unlisted tables' properties and the first write of a log, never the
// logs' writes, which the open replays. Private to this library.

#include <rocksdb/options.h>
#include <rocksdb/table_properties.h>

#include <memory>
#include <string>
#include <string_view>

#include "engine/err/result.hpp"
#include "engine/kvs/rocksdb/log_replay.hpp"

namespace engine::kvs::rocksdb {

// The file that keeps a store found damaged refused until a copy is put back.
inline constexpr std::string_view kDamagedMarker = "DAMAGED";

// Notes in each table file the newest sequence number it holds and the level it was made for (see
// `check_before_open`).
std::shared_ptr<::rocksdb::TablePropertiesCollectorFactory> newest_sequence_collector();

// A store found damaged, `text` saying how, with what to do about it.
Error damaged_store(const std::string& dir, const std::string& text);

// The error an open of the store at `dir` that failed with `st` is refused with: the disk's
// error that RocksDB's probe of CURRENT hides, damage with its remedy, or RocksDB's own.
Error open_failure(const std::string& dir, const ::rocksdb::Status& st,
                   const ::rocksdb::DBOptions& options);

// Looks at the store at `dir`, opened next with `options` (their environment and information log
// set) and `family`: refused when the store was found damaged before (its DAMAGED file), when
// CURRENT is gone from a store that holds tables or logs, or when a table the MANIFEST does not
// list holds writes the store lacks, the last two after writing the DAMAGED file. Otherwise the
// unlisted tables (of a kill or a power cut in a flush or a compaction, of a compaction that
// failed, or let go of by one) are deleted, as RocksDB's open would delete them, before that open
// makes its new MANIFEST: left beside one, they would look lost. The MANIFEST as read is synced
// first, and a lone log the open replays is synced (see `check_before_open`). A store that cannot
// be looked at, or whose DAMAGED file cannot be written, is refused with the disk's error.
//
// The logs the open replays are read too: damage in a log ends its replay, the writes after it
// let go of as a power cut takes them, unless a sync promised what the damaged part holds, which
// refuses the store. Of a log written with every write synced before the next (see
// `LogSyncMarks`), whatever the setting of this start, that is so where a whole record begins
// after the damage, or a newer log holds a write. The limits of the replay, for the open's filter
// (see `replay_without_gaps`). Last, the logs of this start, whose writes are synced as
// `synced_writes` says, are marked so (see `mark_start`).
Result<ReplayLimits> check_before_open(const std::string& dir, const ::rocksdb::DBOptions& options,
                                       const ::rocksdb::ColumnFamilyOptions& family,
                                       bool synced_writes);

}  // namespace engine::kvs::rocksdb
