#pragma once
// RocksDB's log format, which its write-ahead logs and its MANIFEST share, read as RocksDB reads
// it: blocks of 32 KiB holding records, each headed by a masked CRC-32C of its type and payload,
// a record longer than a block's room cut in fragments. Private to this library.

#include <rocksdb/env.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace engine::kvs::rocksdb {

enum class LogEnd : uint8_t {
    // Every record read to the file's end, or to a last record cut short: what a kill in the
    // middle of a write leaves, which RocksDB drops.
    Whole,
    // A record whose sum, length or fragments do not hold before the end, or room the writer
    // never wrote (zeros) with bytes after it: what a power cut leaves where a later page of the
    // file reached the disk and an earlier one did not.
    Damaged,
    // A record of a kind read here nowhere (recycled or compressed logs, which the store does
    // not write).
    Unknown,
};

struct LogRead {
    LogEnd end = LogEnd::Whole;
    // Of a damaged log: where the first record not read whole begins.
    uint64_t damaged_at = 0;
    // The file's own failure (missing, unreadable); `end` then says nothing.
    ::rocksdb::Status status;
};

// Hands each record of the log file at `path` to `record` in turn, until it returns false: its
// first `keep` bytes (a log's write batches are told apart by their headers alone).
LogRead read_log(::rocksdb::Env& env, const std::string& path,
                 const std::function<bool(std::string_view)>& record,
                 size_t keep = std::string_view::npos);

// Whether a whole record begins in the log file at `path` past the offset `from` (a record's
// first or only fragment, its sum right): what a writer put there after whatever lies at `from`.
// A failure to read counts as none.
bool record_begins_after(::rocksdb::Env& env, const std::string& path, uint64_t from);

}  // namespace engine::kvs::rocksdb
