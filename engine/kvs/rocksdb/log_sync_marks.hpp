#pragma once
// How a store's logs were written: each write synced before the next was written, or not. The
// setting (NIMBRAL_SYNC_DATA) is a start's own and can change between starts, and RocksDB records
// it nowhere (a write's sync is an option of the write, not of the database). Each log is written
// by one start: the open makes a fresh one, numbered past every log there, and the logs of later
// switches follow it. So the store's directory holds empty files named for where a setting
// begins: `SYNCED-n` says that the logs numbered n and above were written with synced writes,
// `UNSYNCED-n` without, each up to the next such file. A log no such file covers (of a store made
// before them) was written without. Private to this library.

#include <rocksdb/env.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace engine::kvs::rocksdb {

struct LogSyncMarks {
    // By the first log each covers: whether that start's writes were synced.
    std::map<uint64_t, bool> from;
    // The marks' files, by the first log each covers.
    std::multimap<uint64_t, std::string> names;

    // Takes `name`, a file of the store's directory, when it is a mark; whether it was.
    bool note(std::string_view name);
    // Whether the writes of the log numbered `log` were synced.
    bool synced(uint64_t log) const;
};

// Makes the marks of the store at `dir` say that the logs of a start whose writes are synced as
// `synced` says are written so, on the disk before the open makes its first log. Those logs are
// numbered past every one of `logs` (the logs in the directory, by number), as RocksDB's open
// numbers its new log past every log it finds. Nothing is written when the marks say so already;
// else the marks that cover no log there go first (a failed start's, past every log, or one whose
// logs were all deleted), then the new one is made, each step synced.
::rocksdb::Status mark_start(::rocksdb::Env& env, const std::string& dir, const LogSyncMarks& marks,
                             const std::map<uint64_t, std::string>& logs, bool synced);

}  // namespace engine::kvs::rocksdb
