#pragma once
// The RocksDB store: one optimistic-transaction database in the storage directory, with the
// storage settings, an optional disk-space guard and an optional thread that flushes the
// write-ahead log at an interval.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/err/result.hpp"
#include "engine/kvs/rocksdb/file_faults.hpp"
#include "engine/kvs/rocksdb/settings.hpp"
#include "engine/kvs/rocksdb/transaction.hpp"

namespace engine::kvs::rocksdb {

// The words every write of a failed store (see `failure`) is refused with.
inline constexpr std::string_view kStoreFailedText =
    "The store takes no more writes after an error it cannot recover from";

// Whether `e`, or the error it wraps, is a write refused by a failed store: nothing written from
// now on can succeed, and the process should end rather than serve on.
inline bool is_store_failure(const Error& e) {
    return e.message().find(kStoreFailedText) != std::string::npos;
}

struct DbState;
struct DiskSpaceGuard;

class RocksdbDatastore {
  public:
    // Opens (creating when missing) the database at `path` with the process's settings.
    static Result<RocksdbDatastore> open(std::string_view path);
    // `faults`, when given, is asked before each call on the store's files (tests).
    static Result<RocksdbDatastore> open(std::string_view path, const RocksdbSettings& settings,
                                         std::shared_ptr<FileFaults> faults = nullptr);

    RocksdbDatastore(RocksdbDatastore&&) noexcept;
    RocksdbDatastore& operator=(RocksdbDatastore&&) noexcept;
    // Stops the WAL flush thread. The database closes once no transaction holds it either.
    ~RocksdbDatastore();

    // Begins a transaction with a snapshot, writable or not. `lock` asks for pessimistic
    // locking, which this store does not do: its transactions are always optimistic. Without
    // `fill_cache`, the blocks it reads from the table files are not kept in the block cache:
    // for a read that passes once over much of the store, whose blocks would only take memory
    // and push out the ones in use.
    RocksdbTransaction transaction(bool write, bool lock, bool fill_cache = true);

    // Flushes the write-ahead log (synced) and the memtables. Failures are not reported;
    // the database stays open.
    Status shutdown();

    // Whether the table files last measured at or above 80% of the disk-space limit;
    // absent without a guard. For diagnostics: no operation depends on it.
    std::optional<bool> disk_space_flag() const;
    // How many tables' gates (table_gates.hpp) the store holds: for tests and benchmarks.
    size_t table_gates() const;

    // Set once the store has hit an error it cannot resume from (the error's text): it takes no
    // more writes, and reads may fail too, until the process restarts on a mended disk. Until
    // then an error that stops writes (a failed log write, a full disk) is resumed from as soon
    // as the disk takes writes again.
    std::optional<std::string> failure() const;

    // The refusal a start-up would meet, which writes: the table files at or above the limit of
    // NIMBRAL_ROCKSDB_SST_MAX_ALLOWED_SPACE_USAGE, with what to do about it.
    std::optional<Error> space_refusal() const;

  private:
    struct Flusher;
    RocksdbDatastore();

    std::shared_ptr<DbState> db_;
    std::unique_ptr<DiskSpaceGuard> disk_space_;
    std::unique_ptr<Flusher> flusher_;
};

}  // namespace engine::kvs::rocksdb
