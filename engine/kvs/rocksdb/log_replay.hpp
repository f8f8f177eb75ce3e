#pragma once
// The replay of the logs an open makes, as far as their writes follow each other without a gap.
// Under the defaults a log's writes reach the disk when the kernel writes them back, each file's on
// its own, so a power cut can keep more of a newer log than of an older one; RocksDB, told to
// tolerate a last record cut short, replays each log to where it ends and would serve the newer
// writes without the older ones: a state the store never held. The replay stops at the first log
// that follows a log cut short (its first write is not the one after the last write replayed, or
// the logs before it held none) and lets go of the rest, the writes a power cut took the older ones
// of; damage within a log still refuses the open, as RocksDB finds it. Private to this library.

#include <rocksdb/env.h>
#include <rocksdb/wal_filter.h>

#include <memory>
#include <string>

namespace engine::kvs::rocksdb {

// The filter of one open of the store at `dir` on `env`, which must outlive it. The database keeps
// a pointer to it.
std::shared_ptr<::rocksdb::WalFilter> replay_without_gaps(::rocksdb::Env& env, std::string dir);

}  // namespace engine::kvs::rocksdb
