#pragma once
// The file system the store runs on: RocksDB's own, but for the files it writes, which are
// plain POSIX files of this library's. RocksDB 7.8's own writable file asserts (and so aborts
// the process) when its probe of sync_file_range fails, as it does on a failing device; ours
// returns every failure as an error with the subcode RocksDB's recovery keys on: a full disk
// as NoSpace (but for a file that cannot be made), a device error as retryable. Private to this
// library.

#include <rocksdb/env.h>
#include <rocksdb/file_system.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/kvs/rocksdb/file_faults.hpp"

namespace engine::kvs::rocksdb {

// How the failures that leave an open log's writer whole begin: a file that could not be made
// (a new log among them), and a directory that could not be synced.
inline constexpr std::string_view kCreateContext = "While open a file for appending";
inline constexpr std::string_view kSyncDirectoryContext = "While fsync directory";

// The error of the last open of a file for reading that failed on this thread, emptied; "" if
// none did since the last call.
std::string take_failed_read_open();

// `faults`, when given, is asked before each call on the store's files.
std::shared_ptr<::rocksdb::FileSystem> store_file_system(std::shared_ptr<FileFaults> faults);

// The environment over it: RocksDB's default one (its threads and clock) with that file system,
// under which a file's sync puts the changes of names in its directory on the disk first, so that
// no file system keeps a synced file's name without the names made before it. Without faults, one
// for the whole process, never destroyed, as RocksDB's default is.
std::shared_ptr<::rocksdb::Env> store_env(std::shared_ptr<FileFaults> faults);

// Syncs the directory `dir`: the changes of names in it put on the disk.
::rocksdb::Status sync_directory(::rocksdb::Env& env, const std::string& dir);

// A file read as if cut short: its name in the store's directory and the length read.
struct ReadCut {
    std::string name;
    uint64_t size = 0;
};

// An environment over `env`'s file system in which every call that would change a file (make,
// write, rename, delete or lock one) fails: a look at the store that leaves it as it is. With
// `tables_only`, the logs read as empty, so that an open through it replays none of them; with
// `cut`, that file reads as cut short.
std::unique_ptr<::rocksdb::Env> read_only_env(::rocksdb::Env& env, bool tables_only = false,
                                              std::optional<ReadCut> cut = std::nullopt);

}  // namespace engine::kvs::rocksdb
