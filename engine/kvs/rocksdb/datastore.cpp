#include "engine/kvs/rocksdb/datastore.hpp"

#include <rocksdb/cache.h>
#include <rocksdb/env.h>
#include <rocksdb/filter_policy.h>
#include <rocksdb/listener.h>
#include <rocksdb/slice_transform.h>
#include <rocksdb/table.h>
#include <rocksdb/utilities/table_properties_collectors.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/kvs/rocksdb/db_state.hpp"
#include "engine/kvs/rocksdb/info_log.hpp"
#include "engine/kvs/rocksdb/log_replay.hpp"
#include "engine/kvs/rocksdb/store_check.hpp"
#include "engine/kvs/rocksdb/store_file_system.hpp"
#include "engine/kvs/rocksdb/store_options.hpp"

namespace engine::kvs::rocksdb {
namespace {

// Stripes of the commit validation locks (see `open`).
constexpr uint32_t kCommitLockStripes = 1u << 14;

std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

std::optional<::rocksdb::CompressionType> blob_compression(const std::string& s) {
    if (s == "none") return ::rocksdb::kNoCompression;
    if (s == "snappy") return ::rocksdb::kSnappyCompression;
    if (s == "lz4") return ::rocksdb::kLZ4Compression;
    if (s == "zstd") return ::rocksdb::kZSTD;
    return std::nullopt;
}

std::optional<::rocksdb::InfoLogLevel> log_level(const std::string& s) {
    if (s == "debug") return ::rocksdb::InfoLogLevel::DEBUG_LEVEL;
    if (s == "info") return ::rocksdb::InfoLogLevel::INFO_LEVEL;
    if (s == "warn") return ::rocksdb::InfoLogLevel::WARN_LEVEL;
    if (s == "error") return ::rocksdb::InfoLogLevel::ERROR_LEVEL;
    if (s == "fatal") return ::rocksdb::InfoLogLevel::FATAL_LEVEL;
    return std::nullopt;
}

}  // namespace

std::shared_ptr<const ::rocksdb::Snapshot> DbState::read_snapshot() {
    // An outdated snapshot is let go of after the lock, when no transaction holds it any more.
    std::shared_ptr<const ::rocksdb::Snapshot> outdated;
    std::lock_guard guard(last_lock_);
    if (!last_ || last_->GetSequenceNumber() != db->GetLatestSequenceNumber()) {
        // Every holder of the snapshot holds this state too, so the database outlives it.
        ::rocksdb::OptimisticTransactionDB* owner = db.get();
        outdated = std::exchange(
            last_, std::shared_ptr<const ::rocksdb::Snapshot>(
                       owner->GetSnapshot(),
                       [owner](const ::rocksdb::Snapshot* s) { owner->ReleaseSnapshot(s); }));
    }
    return last_;
}

void DbState::forget_read_snapshot() {
    std::shared_ptr<const ::rocksdb::Snapshot> dropped;
    std::lock_guard guard(last_lock_);
    dropped.swap(last_);
}

namespace {

// How long the resumer waits, at most, for the background work that runs to end before a resume.
constexpr std::chrono::milliseconds kIdlePoll{10};
constexpr int kIdlePolls = 100;
// A resume that goes on with no background work running for this long never ends.
constexpr std::chrono::milliseconds kResumePoll{100};
constexpr int kStuckPolls = 20;
constexpr std::chrono::milliseconds kSettle{250};

bool background_busy(::rocksdb::DB* base) {
    uint64_t flushes = 0;
    uint64_t compactions = 0;
    return !base->GetIntProperty(::rocksdb::DB::Properties::kNumRunningFlushes, &flushes) ||
           !base->GetIntProperty(::rocksdb::DB::Properties::kNumRunningCompactions, &compactions) ||
           flushes != 0 || compactions != 0;
}

// Whether a resume would replace a log whose write failed. RocksDB keeps that log's writer
// unless the resume moves what the memory holds to a new one, and the next write or close
// through it aborts the process: it does not when nothing is there to move, nor when a flush
// failed with its log whole, whose resume only retries the flush. Such a store is past resuming.
bool resumable(::rocksdb::DB* base, const StoreHealth& health) {
    if (!health.log_failed()) return true;
    if (health.flush_failed_without_log()) return false;
    uint64_t in_memory = 0;
    return base->GetIntProperty(::rocksdb::DB::Properties::kNumEntriesActiveMemTable, &in_memory) &&
           in_memory != 0;
}

// One resume, run on a thread of its own so that the resumer can tell one that never ends.
struct ResumeCall {
    std::mutex m;
    bool done = false;
    ::rocksdb::Status status;
};

// Runs a resume to its end, or to the point where it is seen never to end: a flush whose start
// met a stopped store (one already under way when another write failed) is dropped with its
// request, and no later flush of the store runs again, so that the resume waits for good with
// no background work left. `nullopt` then.
std::optional<::rocksdb::Status> run_resume(::rocksdb::DB* base, StoreHealth& health) {
    auto call = std::make_shared<ResumeCall>();
    try {
        std::thread([base, call] {
            ::rocksdb::Status s = base->Resume();
            std::lock_guard lock(call->m);
            call->status = std::move(s);
            call->done = true;
        }).detach();
    } catch (const std::system_error&) {
        return base->Resume();
    }
    int idle = 0;
    for (;;) {
        {
            std::lock_guard lock(call->m);
            if (call->done) return call->status;
        }
        if (health.wait_closing(kResumePoll)) return std::nullopt;
        idle = background_busy(base) ? 0 : idle + 1;
        if (idle >= kStuckPolls) return std::nullopt;
    }
}

// The resumer: resumes writes stopped by a background error, at once and then at most once a
// second, until they are back, or the store is past resuming, or it closes. It runs on a
// thread of its own because a resume waits for the background work and for a flush, which a
// failing disk holds up for as long as it fails: no commit and no close waits on it.
void resume_store(::rocksdb::DB* base, std::shared_ptr<StoreHealth> health) {
    while (health->wait_resume_due()) {
        // RocksDB's own handling of the error (the flushes it schedules or drops) settles first.
        if (health->wait_closing(kSettle)) return;
        // The background work still running ends first: one that fails while the resume waits
        // for it ends the resume before the flush the resume then starts has begun, which is
        // then dropped as above.
        for (int i = 0; i < kIdlePolls && background_busy(base); ++i)
            if (health->wait_closing(kIdlePoll)) return;
        if (!health->begin_resume()) return;
        if (!resumable(base, *health)) {
            health->give_up("the failed log's writer cannot be replaced while the store runs");
            health->resumed(::rocksdb::Status::Aborted());
            continue;
        }
        std::optional<::rocksdb::Status> s = run_resume(base, *health);
        if (!s) {
            // The resume is left running, and the database to it.
            if (!health->closing()) health->give_up("a resume waits for a flush that never runs");
            return;
        }
        health->resumed(*s);
    }
}

}  // namespace

Error DbState::write_failed(const ::rocksdb::Status& s) {
    // A conflict is the transaction's, not the store's.
    if (s.IsBusy() || s.IsTryAgain() || !health) return from_status(s);
    health->write_failed(s);
    if (auto text = health->failure())
        return Error::make(ErrorKind::Ds, std::string(kStoreFailedText) + " (" + *text + "); " +
                                              std::string(failure_remedy(*text)));
    return from_status(s);
}

std::optional<std::string> DbState::failure() const {
    return health ? health->failure() : std::nullopt;
}

DbState::~DbState() {
    if (!db) return;
    // A resume under way holds the database: it is given the time a resume takes to end or to
    // be found stuck, and a database still held then is left to it.
    if (health) (void)health->wait_resume_ended(kResumePoll * (kStuckPolls + 10));
    const bool resuming = health && health->close();
    if (resumer.joinable()) {
        if (resuming)
            resumer.detach();
        else
            resumer.join();
    }
    // RocksDB's log writer asserts when it is flushed again after a failed write, and its
    // close flushes it: a store still stopped by an error is left open, its files as they are
    // (what was acknowledged is in them), rather than closed into an abort.
    if (resuming || (health && health->stopped())) {
        // Its file system goes with it: RocksDB's threads go on using both.
        (void)db.release();
        (void)new std::shared_ptr<::rocksdb::Env>(std::move(env));
        return;
    }
    if (manual_wal_flush) {
        std::unique_lock flushing(wal_flush);
        (void)db->FlushWAL(sync_data);
    }
}

uint64_t DiskSpaceGuard::measure() const {
    uint64_t total = sst_file_manager->GetTotalSize();
    if (total < restore) {
        flag->store(false);
    } else {
        bool expected = false;
        flag->compare_exchange_strong(expected, true);
    }
    return total;
}

// Flushes the log buffer every interval until the datastore goes away. It holds its own
// handle of the database, so the flushes never race the close.
struct RocksdbDatastore::Flusher {
    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    std::thread thread;

    ~Flusher() {
        {
            std::lock_guard lock(m);
            stop = true;
        }
        cv.notify_all();
        thread.join();
    }

    void run(std::shared_ptr<DbState> db, uint64_t interval_ms, bool sync) {
        for (;;) {
            {
                std::unique_lock lock(m);
                if (interval_ms == 0) {
                    if (stop) return;
                } else if (cv.wait_for(lock, std::chrono::milliseconds(interval_ms),
                                       [this] { return stop; })) {
                    return;
                }
            }
            if (interval_ms == 0) std::this_thread::yield();
            // A failed flush is retried one interval later, once the store has resumed: the
            // log writer of a failed flush asserts when it is flushed again.
            if (!db->health->stopped()) {
                std::unique_lock flushing(db->wal_flush);
                (void)db->db->FlushWAL(sync);
            }
        }
    }
};

RocksdbDatastore::RocksdbDatastore() = default;
RocksdbDatastore::RocksdbDatastore(RocksdbDatastore&&) noexcept = default;
RocksdbDatastore& RocksdbDatastore::operator=(RocksdbDatastore&&) noexcept = default;
RocksdbDatastore::~RocksdbDatastore() = default;

Result<RocksdbDatastore> RocksdbDatastore::open(std::string_view path) {
    return open(path, RocksdbSettings::get());
}

Result<StoreOptions> store_options(const RocksdbSettings& s) {
    StoreOptions so;
    ::rocksdb::Options& o = so.options;
    o.use_fsync = false;
    o.create_if_missing = true;
    o.create_missing_column_families = true;
    // Low-priority pool of thread_count threads, high-priority pool of one; the job count
    // it sets is replaced just below.
    o.IncreaseParallelism(s.thread_count);
    o.max_background_jobs = s.jobs_count;
    // One flush at a time. When a flush fails while a later memtable's flush runs beside it,
    // RocksDB 7.8 leaves the later table to be installed with the earlier one once a flush of
    // that one succeeds, but no longer guards its file: the failed flush's clean-up deletes it,
    // and the resume that installs it fails for good for want of the file.
    // RocksDB then takes the job count as the flush and compaction counts added up: the
    // compactions get the rest of it.
    o.max_background_flushes = 1;
    o.max_background_compactions = std::max(1, s.jobs_count - 1);
    o.max_open_files = s.max_open_files;
    o.keep_log_file_num = s.keep_log_file_num;
    o.max_write_buffer_number = s.max_write_buffer_number;
    o.write_buffer_size = s.write_buffer_size;
    o.target_file_size_base = s.target_file_size_base;
    o.target_file_size_multiplier = s.target_file_size_multiplier;
    o.min_write_buffer_number_to_merge = s.min_write_buffer_number_to_merge;
    o.level0_file_num_compaction_trigger = s.file_compaction_trigger;
    o.compaction_readahead_size = s.compaction_readahead_size;
    o.max_subcompactions = s.max_concurrent_subcompactions;
    o.enable_pipelined_write = s.enable_pipelined_writes;
    o.enable_blob_files = s.enable_blob_files;
    o.min_blob_size = s.min_blob_size;
    o.blob_file_size = s.blob_file_size;
    if (s.blob_compression_type) {
        auto c = blob_compression(*s.blob_compression_type);
        if (!c)
            return Error::make(ErrorKind::Ds,
                               "Invalid compression type: " + *s.blob_compression_type);
        o.blob_compression_type = *c;
    }
    o.enable_blob_garbage_collection = s.enable_blob_gc;
    o.blob_garbage_collection_age_cutoff = s.blob_gc_age_cutoff;
    o.blob_garbage_collection_force_threshold = s.blob_gc_force_threshold;
    o.blob_compaction_readahead_size = s.blob_compaction_readahead_size;
    o.WAL_size_limit_MB = s.wal_size_limit;
    o.allow_concurrent_memtable_write = true;
    o.avoid_unnecessary_blocking_io = true;
    o.enable_write_thread_adaptive_yield = true;
    // A bloom filter over whole keys in each memtable: the existence read of a new record and
    // the commit's conflict check of its key then skip the memtable's skip list.
    o.memtable_whole_key_filtering = true;
    o.memtable_prefix_bloom_size_ratio = 0.02;
    // Inserts into a memtable start from where the one before landed and climb only as far
    // as they must: a commit puts its writes in key order, so each lands near the last,
    // instead of searching the skip list from the top. One hint for every key (an empty
    // prefix) serves a batch that spans tables and indexes alike.
    o.memtable_insert_with_hint_prefix_extractor.reset(::rocksdb::NewFixedPrefixTransform(0));

    // One LRU cache serves table blocks, blobs and rows.
    std::shared_ptr<::rocksdb::Cache> cache = ::rocksdb::NewLRUCache(s.block_cache_size);
    ::rocksdb::BlockBasedTableOptions table;
    table.pin_l0_filter_and_index_blocks_in_cache = true;
    table.pin_top_level_index_and_filter = true;
    // 7.8 builds only full filters; its second argument is ignored.
    table.filter_policy.reset(::rocksdb::NewBloomFilterPolicy(10, false));
    table.block_size = s.block_size;
    table.block_cache = cache;
    // A flushed table's blocks go into the cache as they are written: recent writes are read
    // soon, and a first read then neither loads nor checks them from the file.
    table.prepopulate_block_cache =
        ::rocksdb::BlockBasedTableOptions::PrepopulateBlockCache::kFlushOnly;
    o.table_factory.reset(::rocksdb::NewBlockBasedTableFactory(table));
    o.blob_cache = cache;
    o.row_cache = cache;

    o.allow_mmap_reads = s.enable_memory_mapped_reads;
    o.allow_mmap_writes = s.enable_memory_mapped_writes;

    // Table files with many deletions are marked for compaction.
    o.table_properties_collector_factories.emplace_back(
        ::rocksdb::NewCompactOnDeletionCollectorFactory(s.deletion_factory_window_size,
                                                        s.deletion_factory_delete_count,
                                                        s.deletion_factory_ratio));
    o.table_properties_collector_factories.push_back(newest_sequence_collector());

    o.compaction_style = ascii_lower(s.compaction_style) == "universal"
                             ? ::rocksdb::kCompactionStyleUniversal
                             : ::rocksdb::kCompactionStyleLevel;
    o.compression_per_level = {::rocksdb::kNoCompression, ::rocksdb::kNoCompression,
                               ::rocksdb::kSnappyCompression, ::rocksdb::kSnappyCompression,
                               ::rocksdb::kSnappyCompression};

    std::string level = ascii_lower(s.storage_log_level);
    auto info_level = log_level(level);
    if (!info_level)
        return Error::make(ErrorKind::Ds, "Invalid storage engine log level specified: " + level);
    o.info_log_level = *info_level;

    // The replay of the logs stops at the first damage (RocksDB's default recovery), and goes on
    // into a newer log only where its first write follows the last one replayed, which the filter
    // of `open_database` checks at every write: a power cut can keep a later page of a log where
    // an earlier one was lost, and the writes before the loss are a prefix of the transactions.
    // Damage that a sync promised refuses the open instead, as the look before it finds it; a
    // recovery that refused all damage before a log's last record refused such a cut for good.
    o.wal_recovery_mode = ::rocksdb::WALRecoveryMode::kPointInTimeRecovery;
    // Logs closed and synced are listed in the MANIFEST with their sizes, so that one missing
    // or cut short refuses the open too.
    o.track_and_verify_wals_in_manifest = true;
    // The store resumes from background errors itself (resume_store): RocksDB 7.8's
    // own resume after a failed log write leaves that log's writer in place when nothing was
    // in memory to flush, and the next write through it aborts the process.
    o.max_bgerror_resume_count = 0;

    // With the background flush, commits leave their log records in RocksDB's buffer and the
    // flush thread writes them out once per interval.
    o.manual_wal_flush = s.background_flush;

    // Commit validation takes a striped lock per written key. RocksDB's default of 2^20
    // stripes is a million mutexes made one by one at every open (56 MB, most of a second of a
    // restart); a few thousand keep commits of different keys apart just as well at the
    // number of writers one process runs.
    so.occ.occ_lock_buckets = kCommitLockStripes;
    so.sync_data = s.sync_data;
    return so;
}

namespace {

// Holds what the database points at for as long as it lives: it keeps its listeners so.
class Holds final : public ::rocksdb::EventListener {
  public:
    explicit Holds(std::shared_ptr<void> held) : held_(std::move(held)) {}
    const char* Name() const override { return "QvrHolds"; }

  private:
    std::shared_ptr<void> held_;
};

}  // namespace

Result<std::unique_ptr<::rocksdb::OptimisticTransactionDB>> open_database(std::string_view path,
                                                                          const StoreOptions& so) {
    const ::rocksdb::ColumnFamilyOptions family(so.options);
    const std::vector<::rocksdb::ColumnFamilyDescriptor> families{
        {::rocksdb::kDefaultColumnFamilyName, family}};
    std::vector<::rocksdb::ColumnFamilyHandle*> handles;
    ::rocksdb::OptimisticTransactionDB* raw = nullptr;
    ::rocksdb::DBOptions options(so.options);
    const std::string dir(path);
    options.env = so.env ? so.env.get() : store_env(nullptr).get();
    options.info_log = std::make_shared<InfoLog>(dir, so.options.info_log_level, so.faults);
    ReplayLimits limits = QVR_TRY(check_before_open(dir, options, family, so.sync_data));
    const std::shared_ptr<::rocksdb::WalFilter> replay =
        replay_without_gaps(*options.env, dir, std::move(limits));
    options.wal_filter = replay.get();
    options.listeners.push_back(std::make_shared<Holds>(replay));
    (void)take_failed_read_open();
    ::rocksdb::Status st =
        ::rocksdb::OptimisticTransactionDB::Open(options, so.occ, dir, families, &handles, &raw);
    if (!st.ok()) return open_failure(dir, st, options);
    // The database keeps its own handle on the default family.
    for (::rocksdb::ColumnFamilyHandle* h : handles) delete h;
    std::unique_ptr<::rocksdb::OptimisticTransactionDB> db(raw);
    // RocksDB 7.8's open reads no blob file: one its MANIFEST lists that is gone (a MANIFEST cut
    // back before the records that let go of it, after its deletion) would fail the reads of its
    // values while the store runs. The work the open set going can let one go meanwhile and delete
    // it, once the version without it is in place: one missing that a later look still lists is
    // gone.
    const auto blob_files = [&db] {
        ::rocksdb::ColumnFamilyMetaData meta;
        db->GetColumnFamilyMetaData(db->DefaultColumnFamily(), &meta);
        std::set<std::string> names;
        for (const ::rocksdb::BlobMetaData& blob : meta.blob_files) {
            std::string name = blob.blob_file_name;
            while (name.starts_with('/')) name.erase(0, 1);
            names.insert(std::move(name));
        }
        return names;
    };
    for (const std::string& name : blob_files()) {
        st = options.env->FileExists(dir + "/" + name);
        if (st.IsNotFound() && blob_files().contains(name))
            return damaged_store(dir, "Corruption: the MANIFEST lists the blob file " + name +
                                          ", which is not there");
        if (!st.ok() && !st.IsNotFound()) return from_rocksdb(with_disk_remedy(st.ToString()));
    }
    return db;
}

namespace {

// RocksDB checks an optimistic commit against the memtables, which must reach back to the
// commit's snapshot. A recovery whose replay fills the memtable with the log's last record
// flushes it and starts an empty one past the last sequence: the check then refuses every
// commit at the latest snapshot as one it cannot verify, and since none commits, none moves
// the sequence. One write outside any transaction (a deletion of the empty key, which is no
// storage key) moves it onto the memtable's start. The probe is a commit whose write RocksDB
// refuses after the check and before it writes anything (a synced write without a log).
::rocksdb::Status settle_recovered_sequence(::rocksdb::OptimisticTransactionDB& db, bool sync) {
    ::rocksdb::WriteOptions probe;
    probe.sync = true;
    probe.disableWAL = true;
    ::rocksdb::OptimisticTransactionOptions at_latest;
    at_latest.set_snapshot = true;
    const std::unique_ptr<::rocksdb::Transaction> tx(db.BeginTransaction(probe, at_latest));
    if (!tx->Put(::rocksdb::Slice(), ::rocksdb::Slice()).ok() || !tx->Commit().IsTryAgain())
        return ::rocksdb::Status::OK();
    ::rocksdb::WriteOptions write;
    write.sync = sync;
    return db.Delete(write, ::rocksdb::Slice());
}

}  // namespace

Result<RocksdbDatastore> RocksdbDatastore::open(std::string_view path, const RocksdbSettings& s,
                                                std::shared_ptr<FileFaults> faults) {
    StoreOptions so = QVR_TRY(store_options(s));
    so.env = store_env(faults);
    std::unique_ptr<DiskSpaceGuard> guard;
    if (s.sst_max_allowed_space_usage > 0) {
        // The file manager deletes the store's files through the store's file system, as
        // RocksDB's own deletions do.
        ::rocksdb::Env* env = so.env.get();
        if (env == nullptr) return Error::make(ErrorKind::Tx, "Could not create mem env");
        ::rocksdb::Status st;
        std::shared_ptr<::rocksdb::SstFileManager> sfm(
            ::rocksdb::NewSstFileManager(env, nullptr, "", 0, true, &st));
        if (!sfm || !st.ok()) return Error::make(ErrorKind::Tx, "Could not create SstFileManager");
        // No limit inside RocksDB: the guard refuses writes itself, and still lets deletions in.
        sfm->SetMaxAllowedSpaceUsage(0);
        so.options.sst_file_manager = sfm;
        guard = std::make_unique<DiskSpaceGuard>();
        guard->sst_file_manager = std::move(sfm);
        guard->limit = s.sst_max_allowed_space_usage;
        guard->restore = static_cast<uint64_t>(static_cast<double>(guard->limit) * 0.8);
        guard->flag = std::make_shared<std::atomic<bool>>(false);
    }

    so.faults = std::move(faults);
    auto health = std::make_shared<StoreHealth>();
    so.options.listeners.push_back(health);
    std::unique_ptr<::rocksdb::OptimisticTransactionDB> db = QVR_TRY(open_database(path, so));

    RocksdbDatastore ds;
    ds.db_ = std::make_shared<DbState>();
    ds.db_->env = std::move(so.env);
    ds.db_->health = std::move(health);
    ds.db_->db = std::move(db);
    ds.db_->sync_data = s.sync_data;
    ds.db_->manual_wal_flush = s.background_flush;
    ds.disk_space_ = std::move(guard);
    if (::rocksdb::Status st = settle_recovered_sequence(*ds.db_->db, s.sync_data); !st.ok()) {
        // The start ends here: an error the store would resume from is no less the disk's.
        Error failed = ds.db_->write_failed(st);
        return is_store_failure(failed) ? failed : from_rocksdb(with_disk_remedy(st.ToString()));
    }
    try {
        ds.db_->resumer = std::thread(resume_store, ds.db_->db->GetBaseDB(), ds.db_->health);
    } catch (const std::system_error& e) {
        fatal(std::string("cannot start the store's resumer: ") + e.what());
    }
    if (s.background_flush) {
        ds.flusher_ = std::make_unique<Flusher>();
        try {
            ds.flusher_->thread = std::thread(&Flusher::run, ds.flusher_.get(), ds.db_,
                                              s.background_flush_interval, s.sync_data);
        } catch (const std::system_error& e) {
            fatal(std::string("cannot start the WAL flush thread: ") + e.what());
        }
    }
    return ds;
}

RocksdbTransaction RocksdbDatastore::transaction(bool write, bool /*lock*/, bool fill_cache) {
    ::rocksdb::OptimisticTransactionOptions txn_options;
    txn_options.set_snapshot = true;
    ::rocksdb::WriteOptions write_options;
    write_options.sync = db_->sync_data;

    auto t = std::make_unique<TransactionState>();
    t->db = db_;
    if (write) {
        t->deferred = db_->held.take();
        t->inner.reset(db_->db->BeginTransaction(write_options, txn_options));
        t->read_options.snapshot = t->inner->GetSnapshot();
    } else {
        // Nothing to write means no write batch to merge reads with: the database alone,
        // at a snapshot, reads the same, without making a RocksDB transaction.
        t->snapshot = db_->read_snapshot();
        t->read_options.snapshot = t->snapshot.get();
    }
    t->read_options.async_io = true;
    t->read_options.fill_cache = fill_cache;
    t->write = write;
    if (disk_space_) {
        t->disk_space = *disk_space_;
        t->read_and_deletion_only = disk_space_->measure() >= disk_space_->limit;
    }
    return RocksdbTransaction(std::move(t));
}

Status RocksdbDatastore::shutdown() {
    ::rocksdb::DB* base = db_->db->GetBaseDB();
    // Not while stopped by an error: the log writer of a failed write asserts when flushed.
    if (!db_->health->stopped()) {
        std::unique_lock flushing(db_->wal_flush);
        (void)base->FlushWAL(true);
    }
    ::rocksdb::FlushOptions flush;
    flush.wait = true;
    (void)base->Flush(flush);
    return {};
}

std::optional<std::string> RocksdbDatastore::failure() const {
    return db_->failure();
}

std::optional<Error> RocksdbDatastore::space_refusal() const {
    if (!disk_space_) return std::nullopt;
    const uint64_t total = disk_space_->measure();
    if (total < disk_space_->limit) return std::nullopt;
    return Error::make(
        ErrorKind::Ds,
        "The table files take " + std::to_string(total) + " bytes, at or above the " +
            std::to_string(disk_space_->limit) +
            " that NIMBRAL_ROCKSDB_SST_MAX_ALLOWED_SPACE_USAGE allows, so the store takes reads "
            "and deletions only and cannot start, which writes: raise "
            "NIMBRAL_ROCKSDB_SST_MAX_ALLOWED_SPACE_USAGE (0 lifts the limit) to start, then free "
            "space by deleting data until the table files are below 80% of the limit");
}

std::optional<bool> RocksdbDatastore::disk_space_flag() const {
    if (!disk_space_) return std::nullopt;
    return disk_space_->flag->load();
}

size_t RocksdbDatastore::table_gates() const {
    return db_->gates.size();
}

}  // namespace engine::kvs::rocksdb
