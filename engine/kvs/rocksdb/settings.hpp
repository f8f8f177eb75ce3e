#pragma once
// The storage settings: the NIMBRAL_ROCKSDB_* environment variables and NIMBRAL_SYNC_DATA,
// with defaults that follow the machine's processors and memory.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/kvs/rocksdb/setting.hpp"

namespace engine::kvs::rocksdb {

// What the operating system reports; memory that cannot be read counts as 0.
struct SystemInfo {
    uint32_t cpus = 1;
    uint64_t memory = 0;  // total physical memory, bytes

    static SystemInfo current();
};

struct RocksdbSettings {
    int32_t thread_count;
    int32_t jobs_count;
    int32_t max_open_files;
    uint64_t keep_log_file_num;
    int32_t max_write_buffer_number;
    uint64_t write_buffer_size;
    uint64_t target_file_size_base;
    int32_t target_file_size_multiplier;
    int32_t min_write_buffer_number_to_merge;
    int32_t file_compaction_trigger;
    uint64_t compaction_readahead_size;
    uint32_t max_concurrent_subcompactions;
    bool enable_pipelined_writes;
    bool enable_blob_files;
    uint64_t min_blob_size;
    uint64_t blob_file_size;
    std::optional<std::string> blob_compression_type;
    bool enable_blob_gc;
    double blob_gc_age_cutoff;
    double blob_gc_force_threshold;
    uint64_t blob_compaction_readahead_size;
    uint64_t wal_size_limit;  // megabytes, as RocksDB reads it
    uint64_t block_cache_size;
    uint64_t block_size;
    bool enable_memory_mapped_reads;
    bool enable_memory_mapped_writes;
    uint64_t deletion_factory_window_size;
    uint64_t deletion_factory_delete_count;
    double deletion_factory_ratio;
    std::string compaction_style;
    std::string storage_log_level;
    uint64_t sst_max_allowed_space_usage;  // 0: no disk-space guard
    // NIMBRAL_ROCKSDB_BACKGROUND_FLUSH: commits leave their log records in RocksDB's buffer
    // and a thread writes the buffer out every background_flush_interval. A commit is then
    // acknowledged before its log record has left the process: unless sync_data is set too,
    // a kill of the process loses every commit since the last flush, and a crash of the
    // machine whatever the system had not written yet. That is the trade this opt-in makes
    // for faster commits. What a flush wrote before a kill survives it, the commits kept are
    // whole and the earliest ones, and the store opens cleanly.
    bool background_flush;
    uint64_t background_flush_interval;  // milliseconds
    // NIMBRAL_SYNC_DATA: every commit syncs the log to disk before it is acknowledged, with
    // the background flush as well, and the background flushes sync too.
    bool sync_data;

    // Every setting from `env`, defaults computed for `sys`.
    static RocksdbSettings from(const EnvLookup& env, const SystemInfo& sys);
    // The process's settings, read from its environment once, on first use.
    static const RocksdbSettings& get();
};

}  // namespace engine::kvs::rocksdb
