// Settings from the environment, and the mapping of RocksDB statuses.

#include <stdlib.h>

#include <cmath>
#include <functional>

#include "engine/kvs/rocksdb/error.hpp"
#include "kvs_test_util.hpp"

namespace kvs_test {
namespace {

TEST(SettingParse, ScalarKinds) {
    EXPECT_EQ(parse_bool("true"), true);
    EXPECT_EQ(parse_bool("false"), false);
    // Only the two exact words count. Other text gives no value, which leaves a setting at its
    // default: "False" for the blob files below keeps them on.
    for (const char* s : {"True", "TRUE", "1", "yes", " true", ""})
        EXPECT_EQ(parse_bool(s), std::nullopt) << s;

    struct IntCase {
        const char* text;
        std::optional<int64_t> i32, u32, u64;
    };
    // The limits of each width from both sides, with 2^64 beyond all three. A leading plus is
    // taken by the three parsers, a minus only by the signed one, even in "-0". Blanks and
    // suffixes are refused: "1k" is a size, not an integer.
    const IntCase ints[] = {
        {"0", 0, 0, 0},
        {"+7", 7, 7, 7},
        {"-7", -7, std::nullopt, std::nullopt},
        {"-0", 0, std::nullopt, std::nullopt},
        {"2147483647", 2147483647, 2147483647, 2147483647},
        {"2147483648", std::nullopt, 2147483648, 2147483648},
        {"-2147483648", -2147483648ll, std::nullopt, std::nullopt},
        {"4294967296", std::nullopt, std::nullopt, 4294967296},
        {"18446744073709551616", std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt, std::nullopt},
        {"1k", std::nullopt, std::nullopt, std::nullopt},
        {"++1", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : ints) {
        SCOPED_TRACE(c.text);
        auto widen = [](auto o) -> std::optional<int64_t> {
            if (!o) return std::nullopt;
            return static_cast<int64_t>(*o);
        };
        EXPECT_EQ(widen(parse_i32(c.text)), c.i32);
        EXPECT_EQ(widen(parse_u32(c.text)), c.u32);
        EXPECT_EQ(widen(parse_u64(c.text)), c.u64);
    }
    // The table's int64_t fields cannot hold UINT64_MAX, so the largest value is checked on its
    // own.
    EXPECT_EQ(parse_u64("18446744073709551615"), UINT64_MAX);

    // The whole text must be a number: "1.5x" gives nothing rather than 1.5. The finite values
    // here are exact in binary, which lets them be compared for equality.
    const std::pair<const char*, std::optional<double>> numbers[] = {
        {"0.25", 0.25},        {"+1.5", 1.5},        {"-2", -2.0},       {"1e3", 1000.0},
        {".5", 0.5},           {"5.", 5.0},          {"", std::nullopt}, {"1.5x", std::nullopt},
        {"+-1", std::nullopt}, {" 1", std::nullopt},
    };
    for (const auto& [text, want] : numbers) EXPECT_EQ(parse_number(text), want) << text;
    // "inf" passes as a number, so code that needs a finite value must check for it.
    EXPECT_TRUE(std::isinf(parse_number("inf").value()));
}

// Units are powers of 1024 in either case, with blanks allowed around the number and the unit, and
// a bare number is bytes. Unlike in parse_u64 no sign is taken, not even a plus, and fractions are
// refused rather than rounded.
TEST(SettingParse, Sizes) {
    const std::pair<const char*, std::optional<uint64_t>> cases[] = {
        {"4096", 4096},
        {"64 MB", 64ull << 20},
        {"64mb", 64ull << 20},
        {"64MiB", 64ull << 20},
        {"  2 k  ", 2048},
        {"3g", 3ull << 30},
        {"7b", 7},
        {"7B", 7},
        {"1.5G", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"mb", std::nullopt},
        {"", std::nullopt},
        {"12 tb", std::nullopt},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"17179869184g", std::nullopt},
        {"99999999999999999999999999999999999999999", std::nullopt},
    };
    // Overflow has to be caught in two places: in the digits, where 18446744073709551616 is 2^64,
    // and in the scaling, where 17179869184 is 2^34 and fits, but times 2^30 for "g" is 2^64
    // again. Wrapping would give 0 for both.
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_size(text), want) << text;
}

TEST(SettingParse, BatchSizesAreNeverZero) {
    const std::pair<const char*, uint32_t> cases[] = {{"0", 1},    {"1", 1},   {"250", 250},
                                                      {"-5", 500}, {"x", 500}, {"4294967296", 500}};
    // A valid 0 is raised to 1, while text that is no u32 gives the default: 4294967296 is 2^32
    // and yields 500, not the 0 it would wrap to.
    for (const auto& [text, want] : cases)
        EXPECT_EQ(batch_size_setting(lookup({{"N", text}}), "N", 500), want) << text;
    EXPECT_EQ(batch_size_setting(lookup({}), "N", 500), 500u);
    // The floor of 1 applies after the default is chosen, so a default of 0 is raised too.
    EXPECT_EQ(batch_size_setting(lookup({}), "N", 0), 1u);
}

TEST(StorageSettings, EachVariableReachesItsSetting) {
    using Check = std::function<bool(const RocksdbSettings&)>;
    struct Case {
        const char* name;
        const char* value;
        Check check;
    };
    // Text a setting cannot use falls back to the default without an error, so a rejection shows
    // only in the field's value. What is accepted differs by setting: -1 is kept for the open
    // files but leaves the subcompactions at 4, and "1k" makes the smallest blob size 1024 while
    // "4k" leaves the block size at 65536, not 4096.
    const Case cases[] = {
        {"NIMBRAL_ROCKSDB_THREAD_COUNT", "3", [](auto& s) { return s.thread_count == 3; }},
        {"NIMBRAL_ROCKSDB_THREAD_COUNT", "-3", [](auto& s) { return s.thread_count == -3; }},
        {"NIMBRAL_ROCKSDB_JOBS_COUNT", "5", [](auto& s) { return s.jobs_count == 5; }},
        {"NIMBRAL_ROCKSDB_MAX_OPEN_FILES", "-1", [](auto& s) { return s.max_open_files == -1; }},
        {"NIMBRAL_ROCKSDB_KEEP_LOG_FILE_NUM", "3",
         [](auto& s) { return s.keep_log_file_num == 3; }},
        {"NIMBRAL_ROCKSDB_WRITE_BUFFER_SIZE", "64 MB",
         [](auto& s) { return s.write_buffer_size == 67108864; }},
        {"NIMBRAL_ROCKSDB_WRITE_BUFFER_SIZE", "1.5G",
         [](auto& s) { return s.write_buffer_size == 64ull << 20; }},  // the default
        {"NIMBRAL_ROCKSDB_MAX_CONCURRENT_SUBCOMPACTIONS", "-1",
         [](auto& s) { return s.max_concurrent_subcompactions == 4; }},
        {"NIMBRAL_ROCKSDB_ENABLE_PIPELINED_WRITES", "false",
         [](auto& s) { return !s.enable_pipelined_writes; }},
        {"NIMBRAL_ROCKSDB_ENABLE_BLOB_FILES", "False",
         [](auto& s) { return s.enable_blob_files; }},  // not exactly "false"
        {"NIMBRAL_ROCKSDB_MIN_BLOB_SIZE", "1k", [](auto& s) { return s.min_blob_size == 1024; }},
        {"NIMBRAL_ROCKSDB_BLOB_COMPRESSION_TYPE", "lz4",
         [](auto& s) { return s.blob_compression_type == "lz4"; }},
        {"NIMBRAL_ROCKSDB_BLOB_GC_AGE_CUTOFF", "0.5",
         [](auto& s) { return s.blob_gc_age_cutoff == 0.5; }},
        {"NIMBRAL_ROCKSDB_BLOB_GC_FORCE_THRESHOLD", "abc",
         [](auto& s) { return s.blob_gc_force_threshold == 1.0; }},
        {"NIMBRAL_ROCKSDB_WAL_SIZE_LIMIT", "12", [](auto& s) { return s.wal_size_limit == 12; }},
        {"NIMBRAL_ROCKSDB_BLOCK_CACHE_SIZE", "1g",
         [](auto& s) { return s.block_cache_size == 1ull << 30; }},
        {"NIMBRAL_ROCKSDB_BLOCK_SIZE", "4k", [](auto& s) { return s.block_size == 65536; }},
        {"NIMBRAL_ROCKSDB_DELETION_FACTORY_RATIO", "0.75",
         [](auto& s) { return s.deletion_factory_ratio == 0.75; }},
        {"NIMBRAL_ROCKSDB_COMPACTION_STYLE", "Universal",
         [](auto& s) { return s.compaction_style == "Universal"; }},
        {"NIMBRAL_ROCKSDB_SST_MAX_ALLOWED_SPACE_USAGE", "10 GiB",
         [](auto& s) { return s.sst_max_allowed_space_usage == 10ull << 30; }},
        {"NIMBRAL_ROCKSDB_BACKGROUND_FLUSH", "true", [](auto& s) { return s.background_flush; }},
        {"NIMBRAL_ROCKSDB_BACKGROUND_FLUSH_INTERVAL", "0",
         [](auto& s) { return s.background_flush_interval == 0; }},
        {"NIMBRAL_SYNC_DATA", "true", [](auto& s) { return s.sync_data; }},
        {"NIMBRAL_SYNC_DATA", "\xC3\x28", [](auto& s) { return !s.sync_data; }},  // not UTF-8
    };
    for (const auto& c : cases) {
        // One variable at a time on a made-up machine, so that the defaults the checks compare
        // with do not depend on the host: its 8 GiB are what make the write buffer's default 64
        // MiB.
        auto s = RocksdbSettings::from(lookup({{c.name, c.value}}), SystemInfo{4, 8ull << 30});
        EXPECT_TRUE(c.check(s)) << c.name << "=" << c.value;
    }
}

TEST(StorageSettings, DefaultsFollowTheMachine) {
    constexpr uint64_t MiB = 1ull << 20, GiB = 1ull << 30;
    struct Case {
        uint64_t ram;
        int32_t buffers;
        uint64_t buffer_size, readahead, cache;
    };
    // The cache is half the memory less 1 GiB, but at least 16 MiB: 8 GiB gives 4 - 1 = 3 GiB.
    // With 0 or 1 GiB the subtraction would go below zero and, unsigned, wrap to a huge cache, so
    // these rows guard the floor. GiB - 1 and GiB stand on both sides of the step where the write
    // buffer goes from 32 to 64 MiB.
    const Case cases[] = {
        {0, 2, 32 * MiB, 4 * MiB, 16 * MiB},
        {GiB - 1, 2, 32 * MiB, 4 * MiB, 16 * MiB},
        {GiB, 2, 64 * MiB, 4 * MiB, 16 * MiB},
        {2 * GiB, 2, 64 * MiB, 4 * MiB, 16 * MiB},  // 2 GiB / 2 - 1 GiB is 0
        {4 * GiB, 4, 64 * MiB, 8 * MiB, GiB},
        {8 * GiB, 4, 64 * MiB, 8 * MiB, 3 * GiB},
        {16 * GiB, 8, 128 * MiB, 16 * MiB, 7 * GiB},
        {64 * GiB, 32, 128 * MiB, 16 * MiB, 31 * GiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ram);
        auto s = RocksdbSettings::from(lookup({}), SystemInfo{6, c.ram});
        EXPECT_EQ(s.max_write_buffer_number, c.buffers);
        EXPECT_EQ(s.write_buffer_size, c.buffer_size);
        EXPECT_EQ(s.compaction_readahead_size, c.readahead);
        EXPECT_EQ(s.block_cache_size, c.cache);
        // Threads are the machine's 6 as given and jobs twice that, in each row, so neither
        // follows the memory.
        EXPECT_EQ(s.thread_count, 6);
        EXPECT_EQ(s.jobs_count, 12);
    }
    auto s = RocksdbSettings::from(lookup({}), SystemInfo{6, 8 * GiB});
    EXPECT_EQ(s.max_open_files, 1024);
    EXPECT_EQ(s.blob_compression_type, std::nullopt);
    EXPECT_EQ(s.min_blob_size, 4096u);
    EXPECT_EQ(s.blob_file_size, 256 * MiB);
    EXPECT_EQ(s.compaction_style, "level");
    EXPECT_EQ(s.storage_log_level, "warn");
    EXPECT_EQ(s.sst_max_allowed_space_usage, 0u);
    EXPECT_EQ(s.background_flush_interval, 200u);
    EXPECT_FALSE(s.sync_data);
    EXPECT_TRUE(s.enable_blob_files);
    EXPECT_FALSE(s.enable_blob_gc);
}

TEST(StorageSettings, ReadFromTheProcessEnvironment) {
    setenv("NIMBRAL_ROCKSDB_MAX_OPEN_FILES", "77", 1);
    setenv("NIMBRAL_ROCKSDB_STORAGE_LOG_LEVEL", "DEBUG", 1);
    // Cleared so that a value set in the shell that runs the tests cannot hide the default of 10.
    unsetenv("NIMBRAL_ROCKSDB_KEEP_LOG_FILE_NUM");
    auto s = RocksdbSettings::from(process_env(), SystemInfo::current());
    // Undone before the checks, so that neither value stays behind for later tests in this
    // process. The settings are then read after the variables are gone, so they must own their
    // text and not point into the environment.
    unsetenv("NIMBRAL_ROCKSDB_MAX_OPEN_FILES");
    unsetenv("NIMBRAL_ROCKSDB_STORAGE_LOG_LEVEL");
    EXPECT_EQ(s.max_open_files, 77);
    EXPECT_EQ(s.storage_log_level, "DEBUG");
    EXPECT_EQ(s.keep_log_file_num, 10u);
    EXPECT_GE(s.thread_count, 1);
    EXPECT_GT(SystemInfo::current().memory, 0u);
}

TEST(RocksdbErrors, BusyAndTryAgainAreRetryable) {
    // No message means the error must be retryable. The status name has to match in full, alone or
    // followed by a colon: "Resource busy" and "Resource busy: " count, "Resource busy now: x"
    // does not. A mere prefix match would have callers retry an error that is no conflict.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"Resource busy: ", std::nullopt},
        {"Resource busy", std::nullopt},
        {"Operation failed. Try again.: ", std::nullopt},
        {"Operation failed. Try again.: write stall", std::nullopt},
        {"IO error: No space left on device",
         "There was a problem with a datastore transaction: IO error: No space left on device"},
        // Damage names its remedy, which is no restart.
        {"Corruption: block checksum mismatch",
         "There was a problem with a datastore transaction: Corruption: block checksum mismatch. " +
             std::string(kDamagedRemedy)},
        {"Resource busy now: x",
         "There was a problem with a datastore transaction: Resource busy now: x"},
    };
    for (const auto& [text, message] : cases) {
        Error e = from_rocksdb(text);
        if (message) {
            EXPECT_EQ(e.kind(), ErrorKind::Tx) << text;
            EXPECT_EQ(e.message(), *message);
        } else {
            EXPECT_EQ(e.kind(), ErrorKind::TxRetryable) << text;
        }
    }
}

// A store stopped for good by damage is mended by a copy, one stopped by the disk by a restart.
TEST(RocksdbErrors, AFailureForGoodNamesItsRemedy) {
    EXPECT_EQ(failure_remedy("Corruption: block checksum mismatch"), kDamagedRemedy);
    // The damage is looked for within the text, not just at its start: here it is the cause behind
    // another failure.
    EXPECT_EQ(failure_remedy("a resume waits for a flush that never runs, after Corruption: x"),
              kDamagedRemedy);
    EXPECT_EQ(failure_remedy("IO error: While appending to file: 000004.log: Input/output error"),
              "restart the process once the disk is mended");
}

// A start ended by the device's own error says what to do about it, once; any other text, and
// one that names its remedy already, is left as it is.
TEST(RocksdbErrors, ADisksErrorThatEndsAStartNamesItsRemedy) {
    const std::string remedy = "; restart the process once the disk is mended";
    const std::string read =
        "IO error: While pread offset 0 len 30: s/000009.blob: Input/output error";
    const std::string full =
        "IO error: No space left on device: While appending to file: s/000004.log: No space left "
        "on device";
    const std::string failed = "The store failed and takes no more writes (" + read + ")" + remedy;
    struct Case {
        std::string text;
        bool gains_remedy;
    };
    // The remedy is added when the text holds an IO error whose cause is the device, here an
    // input/output error or a full disk. One half is not enough: the path that is not a directory
    // is an IO error without such a cause, and "Invalid argument: Input/output error" has the
    // cause without the IO error. The last case has both, but the damage remedy already in it must
    // stand alone.
    const Case cases[] = {
        {read, true},
        {full, true},
        // Wrapped, as a step of the start reports it.
        {"Erreur RocksDB: Db(Tx(\"" + read + "\"))", true},
        {read + remedy, false},
        {failed, false},
        // No fault of the device.
        {"IO error: `qvr_storage' exists but is not a directory", false},
        {"Invalid argument: Input/output error", false},
        {"Failed to listen on 0.0.0.0:1: Address in use", false},
        // Damage, with its own remedy, met while the file that keeps it refused was written.
        {read + ": the file DAMAGED could not be written. Corruption: x. " +
             std::string(kDamagedRemedy),
         false},
    };
    // The remedy goes at the very end, for the wrapped text after its closing brackets, and the
    // text before it stays unchanged.
    for (const Case& c : cases)
        EXPECT_EQ(with_disk_remedy(c.text), c.gains_remedy ? c.text + remedy : c.text) << c.text;
}

}  // namespace
}  // namespace kvs_test
