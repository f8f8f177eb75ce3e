#include "engine/kvs/rocksdb/store_check.hpp"

#include <rocksdb/db.h>
#include <rocksdb/sst_file_reader.h>
#include <rocksdb/utilities/debug.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <map>
#include <optional>
#include <vector>

#include "engine/kvs/rocksdb/error.hpp"
#include "engine/kvs/rocksdb/log_file.hpp"
#include "engine/kvs/rocksdb/log_sync_marks.hpp"
#include "engine/kvs/rocksdb/manifest.hpp"
#include "engine/kvs/rocksdb/store_file_system.hpp"

namespace engine::kvs::rocksdb {
namespace {

constexpr std::string_view kNewestSequence = "qvr.newest-sequence";
// The level RocksDB made the table for: 0 for every flush's, the output level for a compaction's.
constexpr std::string_view kMadeForLevel = "qvr.made-for-level";

class NewestSequence final : public ::rocksdb::TablePropertiesCollector {
  public:
    explicit NewestSequence(int level) : level_(level) {}
    ::rocksdb::Status AddUserKey(const ::rocksdb::Slice&, const ::rocksdb::Slice&,
                                 ::rocksdb::EntryType, ::rocksdb::SequenceNumber seq,
                                 uint64_t) override {
        newest_ = std::max(newest_, seq);
        return ::rocksdb::Status::OK();
    }
    ::rocksdb::Status Finish(::rocksdb::UserCollectedProperties* properties) override {
        *properties = GetReadableProperties();
        return ::rocksdb::Status::OK();
    }
    ::rocksdb::UserCollectedProperties GetReadableProperties() const override {
        return {{std::string(kNewestSequence), std::to_string(newest_)},
                {std::string(kMadeForLevel), std::to_string(level_)}};
    }
    const char* Name() const override { return "QvrNewestSequence"; }

  private:
    const int level_;
    ::rocksdb::SequenceNumber newest_ = 0;
};

class NewestSequenceFactory final : public ::rocksdb::TablePropertiesCollectorFactory {
  public:
    ::rocksdb::TablePropertiesCollector* CreateTablePropertiesCollector(
        ::rocksdb::TablePropertiesCollectorFactory::Context context) override {
        return new NewestSequence(context.level_at_creation);
    }
    const char* Name() const override { return "QvrNewestSequence"; }
};

// The number the table's properties note under `name`, none when they do not.
template <typename T>
std::optional<T> noted(const ::rocksdb::UserCollectedProperties& properties,
                       std::string_view name) {
    const auto it = properties.find(std::string(name));
    T n{};
    if (it == properties.end() ||
        std::from_chars(it->second.data(), it->second.data() + it->second.size(), n).ec !=
            std::errc())
        return std::nullopt;
    return n;
}

// Of the look or the open, which end the start: with what to do about a disk's error.
Error disk_error(const ::rocksdb::Status& st) {
    return from_rocksdb(with_disk_remedy(st.ToString()));
}

// The number of a file's name ("000123.sst" for the extension ".sst"), none for another name.
std::optional<uint64_t> file_number(std::string_view name, std::string_view ext) {
    uint64_t n = 0;
    if (!name.ends_with(ext)) return std::nullopt;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
    if (ec != std::errc() || std::string_view(end) != ext) return std::nullopt;
    return n;
}

std::string table_name(uint64_t number) {
    std::string name = std::to_string(number);
    return std::string(name.size() < 6 ? 6 - name.size() : 0, '0') + name + ".sst";
}

struct StoreFiles {
    std::vector<uint64_t> tables;
    // By number.
    std::map<uint64_t, std::string> logs;
    bool blobs = false;
    // The number of the newest OPTIONS file.
    uint64_t options = 0;
    LogSyncMarks marks;
};

::rocksdb::Status store_files(::rocksdb::Env& env, const std::string& dir, StoreFiles& out) {
    std::vector<std::string> children;
    ::rocksdb::Status st = env.GetChildren(dir, &children);
    if (!st.ok()) return st;
    for (const std::string& name : children) {
        if (auto n = file_number(name, ".sst")) out.tables.push_back(*n);
        if (auto n = file_number(name, ".log")) out.logs.emplace(*n, name);
        if (file_number(name, ".blob")) out.blobs = true;
        if (name.starts_with("OPTIONS-"))
            if (auto n = file_number(std::string_view(name).substr(8), ""))
                out.options = std::max(out.options, *n);
        (void)out.marks.note(name);
    }
    std::sort(out.tables.begin(), out.tables.end());
    return st;
}

// A span of sequence numbers, both ends held.
struct Span {
    uint64_t first;
    uint64_t last;
};

// A write batch's header: its first sequence number (8 bytes) and its count of writes (4).
constexpr size_t kBatchHeader = 12;

uint64_t fixed(std::string_view bytes, size_t at, size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i)
        v |= uint64_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
    return v;
}

// The sequence numbers each log holds, from the headers of its write batches (the first
// number and the count of writes), up to where RocksDB's replay of it would stop.
std::vector<Span> log_spans(::rocksdb::Env& env, const std::string& dir,
                            const std::map<uint64_t, std::string>& logs) {
    std::vector<Span> spans;
    for (const auto& [number, name] : logs) {
        std::optional<Span> span;
        (void)read_log(
            env, dir + "/" + name,
            [&span](std::string_view batch) {
                if (batch.size() < kBatchHeader) return true;
                const uint64_t first = fixed(batch, 0, 8);
                const uint64_t count = fixed(batch, 8, 4);
                if (count == 0) return true;
                const uint64_t last = first + count - 1;
                span = span ? Span{std::min(span->first, first), std::max(span->last, last)}
                            : Span{first, last};
                return true;
            },
            kBatchHeader);
        if (span) spans.push_back(*span);
    }
    return spans;
}

// The first write of the log at `path` (its first batch's first sequence number); none for a
// log that holds none.
std::optional<uint64_t> first_write(::rocksdb::Env& env, const std::string& path) {
    std::optional<uint64_t> first;
    (void)read_log(
        env, path,
        [&first](std::string_view batch) {
            if (batch.size() < kBatchHeader || fixed(batch, 8, 4) == 0) return true;
            first = fixed(batch, 0, 8);
            return false;
        },
        kBatchHeader);
    return first;
}

// Reads the logs the open replays (see `check_before_open`): the limits of their replay, or the
// store refused for damage a sync promised. Each log is judged by how it was written, whatever
// the setting of this start. Where no write was synced before the next was written (the
// defaults), no sync is known to have covered a part of the log, and only its first record is
// read: RocksDB's replay stops at damage by itself and the filter at a gap, but a log whose first
// record is lost would be replayed from the next block RocksDB can read, with no write before to
// tell the gap by.
Result<ReplayLimits> replay_limits(::rocksdb::Env& env, const std::string& dir,
                                   const ManifestTables& manifest, const StoreFiles& files) {
    const std::map<uint64_t, std::string>& logs = files.logs;
    ReplayLimits limits;
    // The damaged log, whose damage a newer log's write shows synced.
    const std::string* damaged = nullptr;
    uint64_t damaged_at = 0;
    for (auto it = logs.lower_bound(manifest.first_log); it != logs.end(); ++it) {
        const std::string path = dir + "/" + it->second;
        const bool synced = files.marks.synced(it->first);
        std::optional<uint64_t> next;
        const LogRead read = read_log(
            env, path,
            [&next, synced](std::string_view batch) {
                if (batch.size() >= kBatchHeader && fixed(batch, 8, 4) > 0)
                    next = fixed(batch, 0, 8) + fixed(batch, 8, 4);
                return synced;
            },
            kBatchHeader);
        if (!read.status.ok()) {
            // A log that went between the listing and the read is RocksDB's to judge.
            if (read.status.IsNotFound() || read.status.IsPathNotFound()) continue;
            return disk_error(read.status);
        }
        // Written after every write of the logs before, each synced first.
        if (damaged != nullptr && next)
            return damaged_store(dir, "Corruption: the log " + *damaged + " is damaged at offset " +
                                          std::to_string(damaged_at) + ", though the newer log " +
                                          it->second + " holds writes made after it was synced");
        if (read.end != LogEnd::Damaged) continue;
        limits.damaged[it->first] = next.value_or(0);
        if (!synced || !manifest.whole) continue;
        if (record_begins_after(env, path, read.damaged_at))
            return damaged_store(dir, "Corruption: the log " + it->second +
                                          " is damaged at offset " +
                                          std::to_string(read.damaged_at) +
                                          ", before a record written after it was synced");
        damaged = &it->second;
        damaged_at = read.damaged_at;
    }
    return limits;
}

// The store opened to read only over its tables alone, its logs read as empty: what RocksDB's
// reading of a MANIFEST lists, and the keys its tables hold. Opened at the first need, as an open
// reads every table's index; closed at the end of scope.
class TableLook {
  public:
    // `manifest`: as the look read it, a last record a power cut tore cut off.
    TableLook(::rocksdb::Env& env, const std::string& dir, const ::rocksdb::DBOptions& options,
              const ::rocksdb::ColumnFamilyOptions& family, const ManifestTables& manifest)
        : env_(env), dir_(dir), options_(options), family_(family), manifest_(manifest) {}
    ~TableLook() { close(); }
    TableLook(const TableLook&) = delete;
    TableLook& operator=(const TableLook&) = delete;

    Result<::rocksdb::DB*> db() {
        if (db_) return db_.get();
        std::optional<ReadCut> cut;
        if (manifest_.torn_at) cut = ReadCut{manifest_.file, *manifest_.torn_at};
        look_env_ = read_only_env(env_, true, std::move(cut));
        // With the store's own options: RocksDB 7.8's open to read only asserts, without logs
        // tracked in the MANIFEST, on a log the MANIFEST let go of.
        ::rocksdb::DBOptions read_options(options_);
        read_options.env = look_env_.get();
        read_options.listeners.clear();
        read_options.sst_file_manager.reset();
        const std::vector<::rocksdb::ColumnFamilyDescriptor> families{
            {::rocksdb::kDefaultColumnFamilyName, family_}};
        ::rocksdb::DB* raw = nullptr;
        (void)take_failed_read_open();
        ::rocksdb::Status st =
            ::rocksdb::DB::OpenForReadOnly(read_options, dir_, families, &handles_, &raw);
        if (!st.ok()) return open_failure(dir_, st, read_options);
        db_.reset(raw);
        return db_.get();
    }
    void close() {
        if (db_)
            for (::rocksdb::ColumnFamilyHandle* h : handles_)
                (void)db_->DestroyColumnFamilyHandle(h);
        handles_.clear();
        db_.reset();
    }

  private:
    ::rocksdb::Env& env_;
    const std::string& dir_;
    const ::rocksdb::DBOptions& options_;
    const ::rocksdb::ColumnFamilyOptions& family_;
    const ManifestTables& manifest_;
    std::unique_ptr<::rocksdb::Env> look_env_;
    std::vector<::rocksdb::ColumnFamilyHandle*> handles_;
    std::unique_ptr<::rocksdb::DB> db_;
};

// Of a MANIFEST a start began, what its first records say (see `StartRecords`). RocksDB 7.8's
// open numbers the log it makes just before the MANIFEST it begins, and writes an OPTIONS file
// after that MANIFEST's first records are synced; a MANIFEST begun as the old one grew past its
// bound or after a failed write is followed by none.
std::optional<StartRecords> start_records(const ManifestTables& manifest, const StoreFiles& files) {
    constexpr std::string_view kPrefix = "MANIFEST-";
    if (!manifest.begun_at || !manifest.file.starts_with(kPrefix)) return std::nullopt;
    const auto number = file_number(std::string_view(manifest.file).substr(kPrefix.size()), "");
    if (!number || *number == 0 || files.options <= *number) return std::nullopt;
    return StartRecords{*number - 1, *manifest.begun_at};
}

// What is judged by: the store's files, its MANIFEST, and where the writes of its listed tables
// lie.
struct Store {
    ::rocksdb::Env& env;
    const std::string& dir;
    const ManifestTables& manifest;
    const StoreFiles& files;
    TableLook& look;
    // The newest sequence number of every table the MANIFEST recorded, listed or let go of.
    uint64_t newest_recorded = 0;
    std::optional<StartRecords> start;
    // Of a MANIFEST not read whole: the sequence numbers of each log, read when first needed.
    std::optional<std::vector<Span>> logs = std::nullopt;
};

// Whether every key of the table `reader` reads is in the store, as a value or a deletion.
::rocksdb::Status keys_in_store(::rocksdb::SstFileReader& reader, ::rocksdb::DB& db, bool& all) {
    all = true;
    const std::unique_ptr<::rocksdb::Iterator> table(reader.NewIterator(::rocksdb::ReadOptions()));
    const std::unique_ptr<::rocksdb::Iterator> store(db.NewIterator(::rocksdb::ReadOptions()));
    for (table->SeekToFirst(); table->Valid(); table->Next()) {
        const ::rocksdb::Slice key = table->key();
        store->Seek(key);
        if (store->Valid() && store->key() == key) continue;
        if (!store->status().ok()) return store->status();
        std::vector<::rocksdb::KeyVersion> versions;
        ::rocksdb::Status st = ::rocksdb::GetAllKeyVersions(&db, key, key, 1, &versions);
        if (!st.ok()) return st;
        if (versions.empty()) {
            all = false;
            return st;
        }
    }
    return table->status();
}

// Whether a log that the unlisted table `number`, whose newest write is `newest`, was flushed
// from is still there, which makes the table a flush whose record never reached the disk. A flush
// takes the memtables of the logs before the one it switched to, which it makes before it takes a
// number for its table, and the logs it took are deleted only once its record is synced: so the
// logs the MANIFEST replays that come before the table are the ones it took (and the ones of
// flushes before it, none recorded either), and the one it switched to, whose writes are newer
// than the table's. A power cut can leave any of them empty; the oldest one is the table's own,
// or one before it, when it holds a write no newer than the table's, or when another comes after
// it, but for empty logs before which no write was lost (see `no_write_lost_before`), which a
// shutdown, a start or a switch left so. A table of writes made after the start that began the
// MANIFEST was flushed from that start's log or newer ones, never from the logs before it. A
// start's recovery writes a table too, from every log it replays and before it makes a new one: of
// one log, synced before the start (see `check_before_open`), that log holds its writes. Where the
// MANIFEST lost the flush's record, its logs are gone, and of the logs before the table only the
// one it switched to can be left, with newer writes or none. But where a kill came while RocksDB
// deleted them (the newest first) the oldest are left, as whole as a power cut can leave them, and
// that loss is not found.
bool flush_log_left(const Store& store, uint64_t number, uint64_t newest) {
    // The logs the MANIFEST replays before the table, and the first write of any it replays.
    size_t replayed = 0;
    bool oldest_empty = false;
    std::optional<uint64_t> first;
    uint64_t first_in = 0;
    const ReplayLimits known{{}, store.newest_recorded, store.start};
    uint64_t from = store.manifest.first_log;
    if (store.start && newest > store.start->sequence) from = std::max(from, store.start->log);
    for (auto it = store.files.logs.lower_bound(from); it != store.files.logs.end() && !first;
         ++it) {
        first = first_write(store.env, store.dir + "/" + it->second);
        first_in = it->first;
        if (it->first >= number) continue;
        if (replayed++ == 0) oldest_empty = !first;
    }
    if (replayed == 0) return false;
    if (!oldest_empty) return *first <= newest;
    // Empty logs before a write after which none was lost held none of the table's.
    if (first && no_write_lost_before(*first, known)) return first_in < number && *first <= newest;
    return replayed >= 2;
}

// Whether the MANIFEST's records retired the log that took the write `newest`: the log they start
// the replay from is there and holds a newer write. Each log takes the writes after those of the
// logs numbered before it, so `newest` went into a log before that one, whose writes a recorded
// flush put in tables: a table of them holds nothing the store lacks, though its record and the
// one that let it go may lie in a MANIFEST before this one (RocksDB begins a new one when the old
// one grows past its bound or a write into it failed) and no recorded table's writes be as new.
bool log_retired(const Store& store, uint64_t newest) {
    const auto first = store.files.logs.find(store.manifest.first_log);
    if (first == store.files.logs.end()) return false;
    const std::optional<uint64_t> write = first_write(store.env, store.dir + "/" + first->second);
    return write && *write > newest;
}

// Whether the unlisted table `number` holds writes the store lacks, which only a lost part of
// the MANIFEST leaves. The tables an open finds unlisted are:
// - the output of a flush not yet recorded: its writes are in the logs it was flushed from,
//   which are deleted only after its record, though a power cut can take those of their writes
//   that were never synced, which the table holds;
// - the output of a compaction not yet recorded, or never to be: one a kill or a power cut cut
//   short, and one that failed on a failing or full disk after its table was written (at the
//   directory's sync, the table's data sync or its open to be read back), which RocksDB leaves on
//   the disk while the store goes on, later compactions replacing its inputs. Its writes are in
//   its inputs, or in what their writes became since, shadowed or deleted;
// - the inputs of a compaction whose record let them go, left by a kill (or a failed deletion)
//   before their deletion: named as deleted by an edit of the MANIFEST. Their writes are in the
//   compaction's output, or shadowed: a compaction of deleted writes has no output, and its inputs
//   can be the newest tables, whose writes no listed table holds;
// - the output of a flush whose record was lost, its logs deleted after that record.
// Only that last kind holds writes the store lacks, or a compaction's output that read one.
// A flush's record comes after those of the flushes of older writes, and a compaction only
// moves recorded writes: so every write of a flush whose record was lost is newer than the newest
// of every table the MANIFEST recorded, and a table whose newest write is no newer is none, nor is
// one whose newest write went into a log the MANIFEST retired (see `log_retired`, and
// `flush_log_left` for a flush not yet recorded).
// A table shows it is a compaction's by sequence numbers 0, which only a compaction into the
// last level writes (to every write no newer than the oldest snapshot; a flush never does), or by
// the level it was made for, which tables note since the look reads it, above 0 (a flush's is 0).
// Its file number then tells what it was made of: RocksDB numbers a compaction's table after it
// chose the inputs among the tables then recorded, and notes its counter of file numbers in every
// edit just before writing it, so a compaction's table numbered below what an edit of the
// MANIFEST notes was made of tables recorded before that edit, and holds no write the MANIFEST as
// read lacks, whether its inputs are still there or not. Its keys may be gone from every listed
// table since (deleted, the deletion compacted away), or newer only in the log: no look at its keys
// could tell that from a loss, nor could its sequence numbers, set to 0 or older than the writes
// of tables that replaced it. Numbered past every edit, it was made of tables listed at the
// MANIFEST's end, as no edit was written since that could let them go: written with sequence
// numbers 0, it holds nothing the store lacks when each of its keys is in a listed table, as each
// key of a compaction's output is in its inputs, and a key in none of them shows an input whose
// synced record the MANIFEST lost.
// A table unreadable for damage (one a kill cut short while it was written, or of which a
// power cut kept some pages and not others: a recorded one was synced whole) and one written before
// tables noted their newest write are passed over, while damage met reading a whole one refuses.
Result<bool> holds_lost_writes(Store& store, uint64_t number) {
    if (store.manifest.let_go.contains(number)) return false;
    ::rocksdb::Options options;
    options.env = &store.env;
    ::rocksdb::SstFileReader reader(options);
    ::rocksdb::Status st = reader.Open(store.dir + "/" + table_name(number));
    if (st.IsCorruption()) return false;
    if (!st.ok()) return disk_error(st);
    const auto properties = reader.GetTableProperties();
    if (!properties) return false;
    const std::optional<uint64_t> newest =
        noted<uint64_t>(properties->user_collected_properties, kNewestSequence);
    if (!newest) return false;
    const bool compacted =
        *newest == 0 ||
        noted<int>(properties->user_collected_properties, kMadeForLevel).value_or(0) > 0;
    if (compacted && number < store.manifest.next_file) return false;
    if (*newest == 0) {
        // Its blocks read whole first: a power cut can keep some pages of an unsynced table and
        // not others, and what it lost is no damage of the store.
        st = reader.VerifyChecksum();
        if (st.IsCorruption()) return false;
        if (!st.ok()) return disk_error(st);
        Result<::rocksdb::DB*> db = store.look.db();
        if (!db) return db.error();
        bool all = false;
        st = keys_in_store(reader, **db, all);
        // A whole table, or the store, damaged within; or a file the MANIFEST lists gone (a blob
        // file, whose values only a read meets).
        if (st.IsCorruption()) return damaged_store(store.dir, st.ToString());
        if (st.IsPathNotFound())
            return damaged_store(store.dir, "Corruption: a file the MANIFEST lists is not there (" +
                                                st.ToString() + ")");
        if (!st.ok()) return disk_error(st);
        return !all;
    }
    if (*newest <= store.newest_recorded) return false;
    if (store.manifest.whole)
        return !flush_log_left(store, number, *newest) && !log_retired(store, *newest);
    // Without the MANIFEST's log numbers: the table is no loss when a log holds its newest write.
    if (!store.logs) store.logs = log_spans(store.env, store.dir, store.files.logs);
    const auto holds = [n = *newest](const Span& s) { return s.first <= n && n <= s.last; };
    return std::none_of(store.logs->begin(), store.logs->end(), holds);
}

// Syncs the file `name` of the store as it is.
::rocksdb::Status sync_file(::rocksdb::Env& env, const std::string& dir, const std::string& name) {
    std::unique_ptr<::rocksdb::WritableFile> file;
    ::rocksdb::Status st = env.ReopenWritableFile(dir + "/" + name, &file, ::rocksdb::EnvOptions());
    if (st.ok()) st = file->Sync();
    if (file) {
        ::rocksdb::Status closed = file->Close();
        if (st.ok()) st = closed;
    }
    return st;
}

// Cuts the file `name` of the store to `size`, synced.
::rocksdb::Status cut_file(::rocksdb::Env& env, const std::string& dir, const std::string& name,
                           uint64_t size) {
    std::unique_ptr<::rocksdb::WritableFile> file;
    ::rocksdb::Status st = env.ReopenWritableFile(dir + "/" + name, &file, ::rocksdb::EnvOptions());
    if (st.ok()) st = file->Truncate(size);
    if (st.ok()) st = file->Sync();
    if (file) {
        ::rocksdb::Status closed = file->Close();
        if (st.ok()) st = closed;
    }
    return st;
}

// Writes the DAMAGED file, synced, and syncs its directory.
::rocksdb::Status keep_refused(::rocksdb::Env& env, const std::string& dir,
                               const std::string& text) {
    std::unique_ptr<::rocksdb::WritableFile> file;
    ::rocksdb::Status st = env.NewWritableFile(dir + "/" + std::string(kDamagedMarker), &file,
                                               ::rocksdb::EnvOptions());
    if (st.ok()) st = file->Append(text + "\n");
    if (st.ok()) st = file->Sync();
    if (file) {
        ::rocksdb::Status closed = file->Close();
        if (st.ok()) st = closed;
    }
    if (st.ok()) st = sync_directory(env, dir);
    return st;
}

// A store found damaged now: refused, and kept refused by its DAMAGED file; refused with the
// disk's error when that cannot be written, as the store must not be opened without it.
Error found_damaged(::rocksdb::Env& env, const std::string& dir, const std::string& text) {
    ::rocksdb::Status st = keep_refused(env, dir, text);
    if (st.ok()) return damaged_store(dir, text);
    return Error::make(ErrorKind::Tx,
                       st.ToString() +
                           ": the file DAMAGED, which keeps a damaged store refused until a copy "
                           "is put back, could not be written, and the store was not opened. " +
                           damaged_store(dir, text).message());
}

// The lock of the store's directory, as RocksDB's open takes it, released at the end of scope.
class DirectoryLock {
  public:
    explicit DirectoryLock(::rocksdb::Env& env) : env_(env) {}
    ~DirectoryLock() {
        if (lock_ != nullptr) (void)env_.UnlockFile(lock_);
    }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    ::rocksdb::Status take(const std::string& dir) { return env_.LockFile(dir + "/LOCK", &lock_); }

  private:
    ::rocksdb::Env& env_;
    ::rocksdb::FileLock* lock_ = nullptr;
};

}  // namespace

std::shared_ptr<::rocksdb::TablePropertiesCollectorFactory> newest_sequence_collector() {
    return std::make_shared<NewestSequenceFactory>();
}

Error damaged_store(const std::string& dir, const std::string& text) {
    return Error::make(ErrorKind::Tx,
                       text +
                           ". The store's files are damaged, and it was not opened rather "
                           "than served without what the damage holds: restore the storage "
                           "directory " +
                           dir + " from a copy");
}

Error open_failure(const std::string& dir, const ::rocksdb::Status& st,
                   const ::rocksdb::DBOptions& options) {
    // RocksDB probes the file system by opening CURRENT for reading, and takes a failure of
    // that open which a second one does not meet for direct reads the file system cannot do.
    // The store asks for none: the failure was the disk's.
    if (st.IsInvalidArgument() && !options.use_direct_reads &&
        !options.use_direct_io_for_flush_and_compaction)
        if (std::string failed = take_failed_read_open(); !failed.empty())
            return from_rocksdb(with_disk_remedy(std::move(failed)));
    if (st.IsCorruption()) return damaged_store(dir, st.ToString());
    // CURRENT is written only once the MANIFEST it names is whole on the disk: one that
    // names a missing MANIFEST is damaged, or the MANIFEST was deleted.
    if (st.IsPathNotFound() && st.ToString().find("/MANIFEST-") != std::string::npos)
        return damaged_store(
            dir, "Corruption: CURRENT names a MANIFEST that is not there (" + st.ToString() + ")");
    return disk_error(st);
}

Result<ReplayLimits> check_before_open(const std::string& dir, const ::rocksdb::DBOptions& options,
                                       const ::rocksdb::ColumnFamilyOptions& family,
                                       bool synced_writes) {
    ::rocksdb::Env& env = *options.env;
    const std::string marker = dir + "/" + std::string(kDamagedMarker);
    ::rocksdb::Status st = env.FileExists(marker);
    if (st.ok()) {
        std::string text;
        (void)::rocksdb::ReadFileToString(&env, marker, &text);
        text = text.substr(0, text.find('\n'));
        // One a kill cut short while it was written.
        if (text.empty()) text = "Corruption: the store was found damaged at an earlier start";
        return damaged_store(dir, text);
    }
    if (!st.IsNotFound()) return disk_error(st);

    StoreFiles files;
    st = store_files(env, dir, files);
    if (st.IsNotFound()) {
        // A new store: one written with synced writes is made with its mark.
        if (!synced_writes) return ReplayLimits{};
        if (st = env.CreateDirIfMissing(dir); st.ok()) st = store_files(env, dir, files);
    }
    if (!st.ok()) return disk_error(st);
    // Nothing else opens the store while it is looked at, nor deletes what it lets go of.
    DirectoryLock lock(env);
    if (st = lock.take(dir); !st.ok()) return disk_error(st);
    st = env.FileExists(dir + "/CURRENT");
    if (st.IsNotFound()) {
        // A store is made with its CURRENT, and its first log and tables only after it: an open
        // would make a new, empty store beside them and delete the tables.
        if (files.tables.empty() && files.logs.empty() && !files.blobs) {
            if (st = mark_start(env, dir, files.marks, files.logs, synced_writes); !st.ok())
                return disk_error(st);
            return ReplayLimits{};
        }
        return found_damaged(env, dir,
                             "Corruption: CURRENT is missing from a store that holds table or "
                             "log files");
    }
    if (!st.ok()) return disk_error(st);

    const ManifestTables manifest = read_manifest_tables(env, dir);
    if (manifest.status.IsIOError() && !manifest.status.IsPathNotFound())
        return disk_error(manifest.status);

    TableLook look(env, dir, options, family, manifest);
    std::vector<uint64_t> unlisted;
    uint64_t newest_recorded = manifest.newest_recorded;
    if (manifest.whole) {
        for (uint64_t n : files.tables)
            if (!manifest.listed.contains(n)) unlisted.push_back(n);
    } else if (!files.tables.empty()) {
        // The tables RocksDB lists, as its open reads the MANIFEST, which it may refuse.
        Result<::rocksdb::DB*> db = look.db();
        if (!db) return db.error();
        std::vector<::rocksdb::LiveFileMetaData> live;
        (*db)->GetLiveFilesMetaData(&live);
        for (uint64_t n : files.tables)
            if (std::none_of(live.begin(), live.end(),
                             [n](const auto& f) { return f.file_number == n; }))
                unlisted.push_back(n);
        for (const auto& f : live) newest_recorded = std::max(newest_recorded, f.largest_seqno);
    }

    // With the background flush, a flushed table can hold writes that a kill took from the log
    // before it reached the disk, which that mode lets go of: no table is lost there.
    if (!options.manual_wal_flush) {
        Store store{
            env, dir, manifest, files, look, newest_recorded, start_records(manifest, files)};
        for (uint64_t n : unlisted) {
            Result<bool> lost = holds_lost_writes(store, n);
            if (!lost) return lost.error();
            if (*lost)
                return found_damaged(
                    env, dir,
                    "Corruption: the table file " + table_name(n) +
                        " holds writes that neither the store's MANIFEST nor its log holds: the "
                        "MANIFEST lost its last records");
        }
    }
    look.close();
    Result<ReplayLimits> limits = replay_limits(env, dir, manifest, files);
    if (!limits) return limits;
    limits->tables_newest = newest_recorded;
    limits->start = start_records(manifest, files);
    // A last record a power cut tore, which RocksDB would take for damage: cut off, as the
    // records the store acted on were whole on the disk before it (a table whose record was lost
    // so was found above).
    if (manifest.torn_at)
        if (st = cut_file(env, dir, manifest.file, *manifest.torn_at); !st.ok())
            return disk_error(st);
    // What was read of the MANIFEST, and the CURRENT that names it, can be a kill's, still
    // unsynced: put on the disk before anything is done after what they say, as RocksDB's open
    // deletes files only after its new MANIFEST is on the disk. Else a power cut could bring back
    // records that list the tables their later ones let go of, once those are deleted, or that
    // replay logs older than the one a later record starts from, still unsynced, behind newer
    // writes that were synced. Whenever the open replays a log, too: no later start then replays
    // a log the records read retired, such as the log of a failed write, which the next log
    // follows with a gap (RocksDB's resume retires it before that log takes writes, and the
    // filter would let go of them behind the gap).
    const auto manifest_on_disk = [&]() -> ::rocksdb::Status {
        ::rocksdb::Status synced =
            manifest.file.empty() ? ::rocksdb::Status::OK() : sync_file(env, dir, manifest.file);
        if (synced.ok()) synced = sync_directory(env, dir);
        return synced;
    };
    const auto replayed = files.logs.lower_bound(manifest.first_log);
    if (!unlisted.empty() || replayed != files.logs.end())
        if (st = manifest_on_disk(); !st.ok()) return disk_error(st);
    if (!unlisted.empty()) {
        for (uint64_t n : unlisted)
            if (st = env.DeleteFile(dir + "/" + table_name(n)); !st.ok() && !st.IsNotFound())
                return disk_error(st);
        if (st = sync_directory(env, dir); !st.ok()) return disk_error(st);
    }

    // The open writes what it replays of the logs into a table before its MANIFEST records it.
    // Of one log, the log is synced first: else a power cut in between could leave that table
    // beside the log emptied of its unsynced writes, which no later look could tell from the
    // table of a flush whose record the MANIFEST lost (see `flush_log_left`). Of more, the first
    // shows it. The log is the one to replay by the MANIFEST as read, which went on the disk
    // first: synced alone, the log could be replayed after the older logs of the MANIFEST's
    // synced records, emptied by the cut.
    if (manifest.whole && !options.manual_wal_flush && replayed != files.logs.end() &&
        std::next(replayed) == files.logs.end())
        if (st = sync_file(env, dir, replayed->second); !st.ok()) return disk_error(st);
    // Last, once nothing refused the store: this start's logs marked as written with its setting.
    if (st = mark_start(env, dir, files.marks, files.logs, synced_writes); !st.ok())
        return disk_error(st);
    return limits;
}

}  // namespace engine::kvs::rocksdb
