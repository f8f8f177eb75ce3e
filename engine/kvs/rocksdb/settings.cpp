/*
 * Builds the storage settings from environment text and from the machine's processors and memory.
 * `from` depends on its two arguments alone and sends each variable through one lookup, with a
 * default that is either fixed or scaled by `sys`. `get` calls it once with the real environment
 * and machine and keeps the result for the process.
 */
#include "engine/kvs/rocksdb/settings.hpp"
#include "engine/exe/cores.hpp"

#include <unistd.h>

#include <algorithm>
#include <thread>

namespace engine::kvs::rocksdb {
namespace {

// Typed as uint64_t so that `read` deduces a 64-bit T from defaults such as 64 * kMiB.
constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kGiB = 1ull << 30;

// T comes from the fallback unless the caller names it. A plain literal such as 10 would make T an
// int and pass a 64-bit setting through it, so those calls spell out read<uint64_t>. An unset
// variable and one that `parse` rejects end in the same fallback, with nothing reported.
template <typename T, typename Parse>
T read(const EnvLookup& env, std::string_view name, T fallback, Parse parse) {
    auto text = env_text(env, name);
    if (!text) return fallback;
    return parse(*text).value_or(fallback);
}

// The text is taken as it is: an unknown name is not caught here but is left to whoever uses the
// setting.
std::string read_text(const EnvLookup& env, std::string_view name, std::string fallback) {
    return env_text(env, name).value_or(std::move(fallback));
}

}  // namespace

SystemInfo SystemInfo::current() {
    SystemInfo s;
    s.cpus = static_cast<uint32_t>(engine::exe::usable_cores());
    long pages = sysconf(_SC_PHYS_PAGES);
    long page_size = sysconf(_SC_PAGE_SIZE);
    // sysconf gives -1 for a value it cannot tell, which the cast would turn into a huge size;
    // hence both are checked first. The 0 put in its place selects the smallest of the
    // memory-scaled defaults.
    s.memory = pages > 0 && page_size > 0
                   ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size)
                   : 0;
    return s;
}

// The scalar fields have no initial values in the struct, so a field added there must be assigned
// here too, or it is read uninitialized.
RocksdbSettings RocksdbSettings::from(const EnvLookup& env, const SystemInfo& sys) {
    const uint64_t ram = sys.memory;
    // Capped at half of INT32_MAX so that `cpus * 2` below cannot overflow: 1073741823 * 2 =
    // 2147483646 still fits.
    const auto cpus = static_cast<int32_t>(std::min<uint32_t>(sys.cpus, INT32_MAX / 2));
    RocksdbSettings s;
    s.thread_count = read(env, "NIMBRAL_ROCKSDB_THREAD_COUNT", cpus, parse_i32);
    s.jobs_count = read(env, "NIMBRAL_ROCKSDB_JOBS_COUNT", cpus * 2, parse_i32);
    s.max_open_files = read(env, "NIMBRAL_ROCKSDB_MAX_OPEN_FILES", 1024, parse_i32);
    s.keep_log_file_num = read<uint64_t>(env, "NIMBRAL_ROCKSDB_KEEP_LOG_FILE_NUM", 10, parse_u64);
    // The bounds are exclusive: a machine with exactly 16 GiB gets 8 buffers, not 4. Together with
    // the buffer size below this sets how much memory unflushed writes may take: 8 * 128 MiB = 1
    // GiB on that machine, 32 * 128 MiB = 4 GiB from 64 GiB up.
    s.max_write_buffer_number = read(env, "NIMBRAL_ROCKSDB_MAX_WRITE_BUFFER_NUMBER",
                                     ram < 4 * kGiB    ? 2
                                     : ram < 16 * kGiB ? 4
                                     : ram < 64 * kGiB ? 8
                                                       : 32,
                                     parse_i32);
    // The steps lie at 1 and 16 GiB, not at those of the buffer count: a 2 GiB machine gets 2
    // buffers of 64 MiB.
    s.write_buffer_size = read(env, "NIMBRAL_ROCKSDB_WRITE_BUFFER_SIZE",
                               ram < kGiB        ? 32 * kMiB
                               : ram < 16 * kGiB ? 64 * kMiB
                                                 : 128 * kMiB,
                               parse_size);
    s.target_file_size_base =
        read(env, "NIMBRAL_ROCKSDB_TARGET_FILE_SIZE_BASE", 64 * kMiB, parse_size);
    s.target_file_size_multiplier =
        read(env, "NIMBRAL_ROCKSDB_TARGET_FILE_SIZE_MULTIPLIER", 2, parse_i32);
    s.min_write_buffer_number_to_merge =
        read(env, "NIMBRAL_ROCKSDB_MIN_WRITE_BUFFER_NUMBER_TO_MERGE", 2, parse_i32);
    s.file_compaction_trigger = read(env, "NIMBRAL_ROCKSDB_FILE_COMPACTION_TRIGGER", 4, parse_i32);
    s.compaction_readahead_size = read(env, "NIMBRAL_ROCKSDB_COMPACTION_READAHEAD_SIZE",
                                       ram < 4 * kGiB    ? 4 * kMiB
                                       : ram < 16 * kGiB ? 8 * kMiB
                                                         : 16 * kMiB,
                                       parse_size);
    s.max_concurrent_subcompactions =
        read<uint32_t>(env, "NIMBRAL_ROCKSDB_MAX_CONCURRENT_SUBCOMPACTIONS", 4, parse_u32);
    s.enable_pipelined_writes =
        read(env, "NIMBRAL_ROCKSDB_ENABLE_PIPELINED_WRITES", true, parse_bool);
    s.enable_blob_files = read(env, "NIMBRAL_ROCKSDB_ENABLE_BLOB_FILES", true, parse_bool);
    s.min_blob_size = read<uint64_t>(env, "NIMBRAL_ROCKSDB_MIN_BLOB_SIZE", 4096, parse_size);
    s.blob_file_size = read(env, "NIMBRAL_ROCKSDB_BLOB_FILE_SIZE", 256 * kMiB, parse_size);
    // Kept optional instead of given a default, so that an unset variable can be told from a type
    // that was named.
    s.blob_compression_type = env_text(env, "NIMBRAL_ROCKSDB_BLOB_COMPRESSION_TYPE");
    s.enable_blob_gc = read(env, "NIMBRAL_ROCKSDB_ENABLE_BLOB_GC", false, parse_bool);
    s.blob_gc_age_cutoff = read(env, "NIMBRAL_ROCKSDB_BLOB_GC_AGE_CUTOFF", 0.25, parse_number);
    s.blob_gc_force_threshold =
        read(env, "NIMBRAL_ROCKSDB_BLOB_GC_FORCE_THRESHOLD", 1.0, parse_number);
    s.blob_compaction_readahead_size =
        read<uint64_t>(env, "NIMBRAL_ROCKSDB_BLOB_COMPACTION_READAHEAD_SIZE", 0, parse_size);
    s.wal_size_limit = read<uint64_t>(env, "NIMBRAL_ROCKSDB_WAL_SIZE_LIMIT", 0, parse_u64);
    // Half the memory less 1 GiB: 8 GiB gives 4 - 1 = 3 GiB. Below 2 GiB the unsigned subtraction
    // would wrap to a huge cache, so that case is split off; at exactly 2 GiB the difference is 0
    // and the max lifts it to 16 MiB.
    s.block_cache_size =
        read(env, "NIMBRAL_ROCKSDB_BLOCK_CACHE_SIZE",
             ram < 2 * kGiB ? 16 * kMiB : std::max(16 * kMiB, ram / 2 - kGiB), parse_size);
    s.block_size = read<uint64_t>(env, "NIMBRAL_ROCKSDB_BLOCK_SIZE", 65536, parse_u64);
    s.enable_memory_mapped_reads =
        read(env, "NIMBRAL_ROCKSDB_ENABLE_MEMORY_MAPPED_READS", false, parse_bool);
    s.enable_memory_mapped_writes =
        read(env, "NIMBRAL_ROCKSDB_ENABLE_MEMORY_MAPPED_WRITES", false, parse_bool);
    s.deletion_factory_window_size =
        read<uint64_t>(env, "NIMBRAL_ROCKSDB_DELETION_FACTORY_WINDOW_SIZE", 1000, parse_u64);
    s.deletion_factory_delete_count =
        read<uint64_t>(env, "NIMBRAL_ROCKSDB_DELETION_FACTORY_DELETE_COUNT", 50, parse_u64);
    s.deletion_factory_ratio =
        read(env, "NIMBRAL_ROCKSDB_DELETION_FACTORY_RATIO", 0.5, parse_number);
    s.compaction_style = read_text(env, "NIMBRAL_ROCKSDB_COMPACTION_STYLE", "level");
    s.storage_log_level = read_text(env, "NIMBRAL_ROCKSDB_STORAGE_LOG_LEVEL", "warn");
    s.sst_max_allowed_space_usage =
        read<uint64_t>(env, "NIMBRAL_ROCKSDB_SST_MAX_ALLOWED_SPACE_USAGE", 0, parse_size);
    s.background_flush = read(env, "NIMBRAL_ROCKSDB_BACKGROUND_FLUSH", false, parse_bool);
    s.background_flush_interval =
        read<uint64_t>(env, "NIMBRAL_ROCKSDB_BACKGROUND_FLUSH_INTERVAL", 200, parse_u64);
    // Read independently of `background_flush`: neither setting changes the other here.
    s.sync_data = read(env, "NIMBRAL_SYNC_DATA", false, parse_bool);
    return s;
}

// The static is initialized on the first call, and concurrent first callers wait for it. A change
// to the environment after that has no effect; code that needs other values calls `from` with its
// own lookup.
const RocksdbSettings& RocksdbSettings::get() {
    static const RocksdbSettings s = from(process_env(), SystemInfo::current());
    return s;
}

}  // namespace engine::kvs::rocksdb
