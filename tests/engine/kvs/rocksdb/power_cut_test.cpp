// Power cuts: a file layer laid over the store's own records every write, sync, directory sync,
// rename and unlink the store makes, with its bytes, and rebuilds the store's directory as a power
// cut at a drawn point of them leaves it: what was synced is kept, and of what was not, none, all,
// what was written before a drawn earlier point (the disk wrote back in order), or a part of each
// file's tail drawn for that file alone (the kernel wrote back each file's pages apart, so that a
// newer log can keep more than an older one); directory entries as of the directory's last sync,
// as of a drawn later change (the file system's journal kept its changes in order) at or after the
// last sync of any file (a journalling file system's sync commits the names before it), or as of
// the directory's last sync but for the files synced since, which keep their own names alone (a
// file system that makes a synced file's own name durable before names made earlier). What
// RocksDB's own fault-injection file system does and more, drawn among every call of flushes,
// compactions, log switches and starts, under the defaults and with NIMBRAL_SYNC_DATA=true.
// A third of the cuts are started first under the other setting than the one they were written
// with, and a quarter of the trials start again after their kill under it (each log must be judged
// by how it was written, held to the promises of the setting that wrote it).
//
// After each cut the store must open, twice alike, and hold the writes of a prefix of the
// transactions that keeps every one the settings promised: with NIMBRAL_SYNC_DATA=true every one
// acknowledged, with the defaults every one acknowledged before a completed `shutdown` (which
// syncs the log). Of some cuts the store as a kill at that point leaves it is taken too, and its
// MANIFEST cut back to one of its earlier synced lengths, as damage leaves it: where RocksDB alone
// would open it short of the rows the whole store holds, every start must refuse it, and where it
// opens it whole, serve it whole or refuse it; but where a log the cut records replay is gone (a
// kill while RocksDB deleted a flush's logs: a power cut's files), refuse it or serve a prefix.
//
// A trial writes rounds of transactions with flushes and compactions, then starts again from a
// kill drawn within it and writes on. QVR_POWER_CUT_TRIALS=N runs N trials of each setting (1),
// QVR_POWER_CUT_SEED=S replays a trial's seed (printed on a failure: its settings, transactions
// and draws, while the store's background work may fall otherwise), QVR_POWER_CUT_CUTS=C draws C
// cuts of each recording (24), QVR_POWER_CUT_FULL=1 cuts at every point, QVR_POWER_CUT_KEEP=DIR
// leaves a copy of a store a check failed on (the first cut MANIFEST served otherwise than the
// whole store in DIR.damaged as it was before its first start, the whole one in DIR.whole),
// QVR_POWER_CUT_ALL=1 goes on past a failed cut and counts the findings by kind.

#include <rocksdb/db.h>
#include <rocksdb/file_system.h>
#include <rocksdb/sst_file_reader.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <tuple>

#include "damaged_stores.hpp"
#include "engine/kvs/rocksdb/log_file.hpp"
#include "engine/kvs/rocksdb/manifest.hpp"
#include "engine/kvs/rocksdb/store_file_system.hpp"
#include "engine/kvs/rocksdb/store_options.hpp"
#include "kvs_test_util.hpp"
#include "store_model.hpp"
#include "tests/drawn_seed.hpp"

namespace kvs_test::power_cut {
namespace {

using ::rocksdb::FileOptions;
using ::rocksdb::FSWritableFile;
using ::rocksdb::IODebugContext;
using ::rocksdb::IOOptions;
using ::rocksdb::IOStatus;
using ::rocksdb::Slice;

// What the layer saw, in the order the calls returned: each is recorded before its call returns
// to RocksDB, so a call that another waited for comes first.
enum class Op : uint8_t { Create, Write, Truncate, Sync, Rename, Delete, SyncDir, Mark };
// The test's own marks among them: a transaction begun and acknowledged, and the transactions
// acknowledged so far promised to outlast a power cut.
enum class Mark : uint8_t { Begin, Ack, Promised };

struct Event {
    Op op = Op::Mark;
    // The file written, truncated or synced, or made (Create); each made file has its own.
    uint64_t id = 0;
    // The name made (Create), renamed (Rename) or deleted (Delete), in the store's directory.
    std::string name;
    std::string to;
    // Where a write begins; the size a file is cut to; a mark's value.
    uint64_t at = 0;
    std::string bytes;
    // Made empty, where a reopen keeps what the file holds.
    bool fresh = false;
    Mark mark = Mark::Begin;
};
using Events = std::vector<Event>;

Event event(Op op, uint64_t id = 0, uint64_t at = 0, std::string bytes = {}) {
    Event e;
    e.op = op;
    e.id = id;
    e.at = at;
    e.bytes = std::move(bytes);
    return e;
}

class Recorder;

class RecordingFile final : public ::rocksdb::FSWritableFileOwnerWrapper {
  public:
    RecordingFile(std::unique_ptr<FSWritableFile> file, Recorder& rec, uint64_t id)
        : FSWritableFileOwnerWrapper(std::move(file)), rec_(rec), id_(id) {}
    IOStatus Append(const Slice& data, const IOOptions& o, IODebugContext* d) override;
    IOStatus Append(const Slice& data, const IOOptions& o, const ::rocksdb::DataVerificationInfo&,
                    IODebugContext* d) override {
        return Append(data, o, d);
    }
    IOStatus PositionedAppend(const Slice& data, uint64_t offset, const IOOptions& o,
                              IODebugContext* d) override;
    IOStatus PositionedAppend(const Slice& data, uint64_t offset, const IOOptions& o,
                              const ::rocksdb::DataVerificationInfo&, IODebugContext* d) override {
        return PositionedAppend(data, offset, o, d);
    }
    IOStatus Truncate(uint64_t size, const IOOptions& o, IODebugContext* d) override;
    IOStatus Sync(const IOOptions& o, IODebugContext* d) override;
    IOStatus Fsync(const IOOptions& o, IODebugContext* d) override;

  private:
    Recorder& rec_;
    const uint64_t id_;
};

// The layer itself, as the store's file hook: it fails nothing.
class Recorder final : public FileFaults, public std::enable_shared_from_this<Recorder> {
  public:
    // `history`: what made the files in `dir` as they are (the events up to a kill).
    explicit Recorder(std::string dir, Events history = {})
        : dir_(std::move(dir)), events_(std::move(history)) {
        for (const Event& e : events_) {
            next_id_ = std::max(next_id_, e.id + 1);
            if (e.op == Op::Create) live_[e.name] = e.id;
            if (e.op == Op::Rename && live_.contains(e.name)) {
                live_[e.to] = live_[e.name];
                live_.erase(e.name);
            }
            if (e.op == Op::Delete) live_.erase(e.name);
        }
    }
    int fail(FileCall, std::string_view) override { return 0; }
    std::shared_ptr<::rocksdb::FileSystem> over(
        std::shared_ptr<::rocksdb::FileSystem> store) override;

    void mark(Mark m, uint64_t value) {
        Event e = event(Op::Mark, 0, value);
        e.mark = m;
        record(std::move(e));
    }
    Events events() const {
        std::lock_guard lock(m_);
        return events_;
    }
    // The first call the rebuild could not follow, if any.
    std::string unmodelled() const {
        std::lock_guard lock(m_);
        return unmodelled_;
    }
    void unmodelled(const std::string& what) {
        std::lock_guard lock(m_);
        if (unmodelled_.empty()) unmodelled_ = what;
    }

    // The name of `path` in the store's directory; none for a path elsewhere.
    std::optional<std::string> local(const std::string& path) const {
        if (!path.starts_with(dir_ + "/")) return std::nullopt;
        std::string name = path.substr(dir_.size() + 1);
        while (name.starts_with('/')) name.erase(0, 1);
        return name;
    }
    bool is_dir(const std::string& path) const {
        std::string p = path;
        while (p.size() > 1 && p.ends_with('/')) p.pop_back();
        return p == dir_;
    }

    uint64_t created(const std::string& name, bool fresh) {
        std::lock_guard lock(m_);
        auto it = live_.find(name);
        uint64_t id = 0;
        if (!fresh && it != live_.end()) {
            id = it->second;
        } else {
            id = next_id_++;
            live_[name] = id;
        }
        Event e = event(Op::Create);
        e.id = id;
        e.name = name;
        e.fresh = fresh;
        events_.push_back(std::move(e));
        return id;
    }
    void renamed(const std::string& from, const std::string& to) {
        std::lock_guard lock(m_);
        if (auto it = live_.find(from); it != live_.end()) {
            live_[to] = it->second;
            live_.erase(it);
        }
        Event e = event(Op::Rename);
        e.name = from;
        e.to = to;
        events_.push_back(std::move(e));
    }
    void deleted(const std::string& name) {
        {
            std::lock_guard lock(m_);
            live_.erase(name);
            Event e = event(Op::Delete);
            e.name = name;
            events_.push_back(std::move(e));
        }
        changed_.notify_all();
    }
    // Waits until the store's directory holds one log: the flush that a memtable switch set off
    // has ended, as its logs go once its MANIFEST record is synced. False if that took `most`,
    // a bound only against a hang: the flush is certain to come.
    bool wait_for_one_log(std::chrono::seconds most) {
        std::unique_lock lock(m_);
        return changed_.wait_for(lock, most, [this] {
            return std::count_if(live_.begin(), live_.end(),
                                 [](const auto& f) { return f.first.ends_with(".log"); }) <= 1;
        });
    }
    void record(Event e) {
        std::lock_guard lock(m_);
        events_.push_back(std::move(e));
    }

  private:
    const std::string dir_;
    mutable std::mutex m_;
    std::condition_variable changed_;
    Events events_;
    std::map<std::string, uint64_t> live_;
    uint64_t next_id_ = 1;
    std::string unmodelled_;
};

IOStatus RecordingFile::Append(const Slice& data, const IOOptions& o, IODebugContext* d) {
    const uint64_t at = target()->GetFileSize(o, d);
    IOStatus s = target()->Append(data, o, d);
    if (s.ok()) rec_.record(event(Op::Write, id_, at, data.ToString()));
    return s;
}
IOStatus RecordingFile::PositionedAppend(const Slice& data, uint64_t offset, const IOOptions& o,
                                         IODebugContext* d) {
    IOStatus s = target()->PositionedAppend(data, offset, o, d);
    if (s.ok()) rec_.record(event(Op::Write, id_, offset, data.ToString()));
    return s;
}
IOStatus RecordingFile::Truncate(uint64_t size, const IOOptions& o, IODebugContext* d) {
    IOStatus s = target()->Truncate(size, o, d);
    if (s.ok()) rec_.record(event(Op::Truncate, id_, size));
    return s;
}
IOStatus RecordingFile::Sync(const IOOptions& o, IODebugContext* d) {
    IOStatus s = target()->Sync(o, d);
    if (s.ok()) rec_.record(event(Op::Sync, id_));
    return s;
}
IOStatus RecordingFile::Fsync(const IOOptions& o, IODebugContext* d) {
    IOStatus s = target()->Fsync(o, d);
    if (s.ok()) rec_.record(event(Op::Sync, id_));
    return s;
}

class RecordingDirectory final : public ::rocksdb::FSDirectoryWrapper {
  public:
    RecordingDirectory(std::unique_ptr<::rocksdb::FSDirectory> dir, Recorder& rec)
        : FSDirectoryWrapper(std::move(dir)), rec_(rec) {}
    IOStatus Fsync(const IOOptions& o, IODebugContext* d) override {
        IOStatus s = FSDirectoryWrapper::Fsync(o, d);
        if (s.ok()) rec_.record(event(Op::SyncDir));
        return s;
    }
    IOStatus FsyncWithDirOptions(const IOOptions& o, IODebugContext* d,
                                 const ::rocksdb::DirFsyncOptions& f) override {
        IOStatus s = FSDirectoryWrapper::FsyncWithDirOptions(o, d, f);
        if (s.ok()) rec_.record(event(Op::SyncDir));
        return s;
    }

  private:
    Recorder& rec_;
};

class RecordingFileSystem final : public ::rocksdb::FileSystemWrapper {
  public:
    RecordingFileSystem(std::shared_ptr<::rocksdb::FileSystem> store, std::shared_ptr<Recorder> rec)
        : FileSystemWrapper(std::move(store)), rec_(std::move(rec)) {}
    const char* Name() const override { return "QvrPowerCutRecorder"; }

    IOStatus NewWritableFile(const std::string& f, const FileOptions& o,
                             std::unique_ptr<FSWritableFile>* r, IODebugContext* d) override {
        return writable(f, true, target()->NewWritableFile(f, o, r, d), r);
    }
    IOStatus ReopenWritableFile(const std::string& f, const FileOptions& o,
                                std::unique_ptr<FSWritableFile>* r, IODebugContext* d) override {
        return writable(f, false, target()->ReopenWritableFile(f, o, r, d), r);
    }
    IOStatus ReuseWritableFile(const std::string& f, const std::string& old, const FileOptions& o,
                               std::unique_ptr<FSWritableFile>* r, IODebugContext* d) override {
        rec_->unmodelled("ReuseWritableFile " + f);
        return target()->ReuseWritableFile(f, old, o, r, d);
    }
    IOStatus NewRandomRWFile(const std::string& f, const FileOptions& o,
                             std::unique_ptr<::rocksdb::FSRandomRWFile>* r,
                             IODebugContext* d) override {
        if (rec_->local(f)) rec_->unmodelled("NewRandomRWFile " + f);
        return target()->NewRandomRWFile(f, o, r, d);
    }
    IOStatus Truncate(const std::string& f, size_t size, const IOOptions& o,
                      IODebugContext* d) override {
        if (rec_->local(f)) rec_->unmodelled("Truncate " + f);
        return target()->Truncate(f, size, o, d);
    }
    IOStatus LinkFile(const std::string& f, const std::string& t, const IOOptions& o,
                      IODebugContext* d) override {
        if (rec_->local(f)) rec_->unmodelled("LinkFile " + f);
        return target()->LinkFile(f, t, o, d);
    }
    IOStatus RenameFile(const std::string& f, const std::string& t, const IOOptions& o,
                        IODebugContext* d) override {
        IOStatus s = target()->RenameFile(f, t, o, d);
        const auto from = rec_->local(f);
        const auto to = rec_->local(t);
        if (s.ok() && from && to) rec_->renamed(*from, *to);
        if (s.ok() && from.has_value() != to.has_value()) rec_->unmodelled("RenameFile " + f);
        return s;
    }
    IOStatus DeleteFile(const std::string& f, const IOOptions& o, IODebugContext* d) override {
        IOStatus s = target()->DeleteFile(f, o, d);
        if (s.ok())
            if (auto name = rec_->local(f)) rec_->deleted(*name);
        return s;
    }
    IOStatus NewDirectory(const std::string& name, const IOOptions& o,
                          std::unique_ptr<::rocksdb::FSDirectory>* r, IODebugContext* d) override {
        IOStatus s = target()->NewDirectory(name, o, r, d);
        if (s.ok() && rec_->is_dir(name))
            *r = std::make_unique<RecordingDirectory>(std::move(*r), *rec_);
        return s;
    }

  private:
    IOStatus writable(const std::string& f, bool fresh, IOStatus s,
                      std::unique_ptr<FSWritableFile>* r) {
        if (!s.ok()) return s;
        const auto name = rec_->local(f);
        if (!name) return s;
        if (name->find('/') != std::string::npos) rec_->unmodelled("a file in a subdirectory " + f);
        const uint64_t id = rec_->created(*name, fresh);
        *r = std::make_unique<RecordingFile>(std::move(*r), *rec_, id);
        return s;
    }

    std::shared_ptr<Recorder> rec_;
};

std::shared_ptr<::rocksdb::FileSystem> Recorder::over(
    std::shared_ptr<::rocksdb::FileSystem> store) {
    return std::make_shared<RecordingFileSystem>(std::move(store), shared_from_this());
}

// A drawn power cut: the calls before `at` were made. Data written before `written` is on the disk
// whether it was synced or not (0: only what was synced; `at`: all of it); the directory's changes
// before `entries` are, which is at least those before its last sync. With `tails` (a seed), each
// file keeps a drawn part of its unsynced tail instead, apart from the others, as the kernel writes
// back each file's pages on its own: a newer file can keep more than an older one. With `pages`
// (a seed), each page of each file's unsynced tail is kept or not on its own, the file as long as
// it was written: a page not kept reads as zeros (the room a log holds ahead of its writes) or as
// its content at an earlier write into it (a page written back partly filled and filled again
// since), as the kernel and the drive's cache write back pages in no order. With
// `own_names`, the directory is as of its last sync but for the files synced since, each of which
// keeps the name it had at its sync, as a file system does that makes a synced file's own name
// durable and no other (names made earlier among them).
struct Cut {
    size_t at = 0;
    size_t written = 0;
    size_t entries = 0;
    uint64_t tails = 0;
    uint64_t pages = 0;
    bool own_names = false;
};

constexpr uint64_t kPage = 4096;
// RocksDB's log format, of the MANIFEST too: records in blocks, each with a header of a sum, a
// length and a type; one that a block's end cuts goes on as a record of its own in the next.
constexpr uint64_t kLogBlock = 32768;
constexpr uint64_t kRecordHeader = 7;

// The store's files as a cut leaves them, and the lengths at which each was synced.
struct Rebuilt {
    std::map<std::string, std::string> files;
    std::map<std::string, std::vector<uint64_t>> synced;
    // A write or cut below a synced length, which this rebuild does not follow.
    std::string problem;
};

Rebuilt rebuild(const Events& events, const Cut& cut) {
    struct Data {
        std::string bytes;
        uint64_t synced = 0;
        uint64_t kept = 0;
        std::vector<uint64_t> syncs;
        // The file's length after each write since its last sync.
        std::vector<uint64_t> lengths;
    };
    std::map<uint64_t, Data> data;
    std::map<std::string, uint64_t> dir;
    // Of `own_names`: every change, the directory as of its last sync, and the names of the files
    // synced since.
    std::map<std::string, uint64_t> all, as_synced, own;
    Rebuilt out;
    for (size_t i = 0; i < cut.at && i < events.size(); ++i) {
        const Event& e = events[i];
        const bool entry = cut.own_names || i < cut.entries;
        std::map<std::string, uint64_t>& names = cut.own_names ? all : dir;
        switch (e.op) {
            case Op::Create: {
                Data& d = data[e.id];
                if (e.fresh && !d.bytes.empty()) out.problem = "a file made again " + e.name;
                if (entry) names[e.name] = e.id;
                break;
            }
            case Op::Write: {
                Data& d = data[e.id];
                if (e.at < d.synced) out.problem = "a write below a synced length";
                if (d.bytes.size() < e.at + e.bytes.size()) d.bytes.resize(e.at + e.bytes.size());
                d.bytes.replace(e.at, e.bytes.size(), e.bytes);
                d.lengths.push_back(d.bytes.size());
                break;
            }
            case Op::Truncate: {
                Data& d = data[e.id];
                if (e.at < d.synced) out.problem = "a cut below a synced length";
                d.bytes.resize(e.at);
                d.kept = std::min<uint64_t>(d.kept, e.at);
                for (uint64_t& len : d.lengths) len = std::min<uint64_t>(len, e.at);
                break;
            }
            case Op::Sync: {
                Data& d = data[e.id];
                d.synced = d.bytes.size();
                d.syncs.push_back(d.synced);
                d.lengths.clear();
                for (const auto& [name, id] : all)
                    if (id == e.id) own[name] = id;
                break;
            }
            case Op::Rename:
                if (entry)
                    if (auto it = names.find(e.name); it != names.end()) {
                        names[e.to] = it->second;
                        names.erase(it);
                    }
                break;
            case Op::Delete:
                if (entry) names.erase(e.name);
                break;
            case Op::SyncDir:
                as_synced = all;
                own.clear();
                break;
            case Op::Mark:
                break;
        }
        if (i < cut.written && (e.op == Op::Write || e.op == Op::Create))
            data[e.id].kept = data[e.id].bytes.size();
    }
    if (cut.own_names) {
        dir = std::move(as_synced);
        for (const auto& [name, id] : own) {
            std::erase_if(dir, [id](const auto& entry) { return entry.second == id; });
            dir[name] = id;
        }
    }
    for (const auto& [name, id] : dir) {
        const Data& d = data[id];
        uint64_t keep = std::min<uint64_t>(std::max(d.synced, d.kept), d.bytes.size());
        if (cut.tails != 0 && d.synced < d.bytes.size()) {
            // None of the tail, all of it, or a part, drawn for each file alone.
            std::mt19937_64 tail(cut.tails ^ (id * 0x9E3779B97F4A7C15ull));
            const uint64_t unsynced = d.bytes.size() - d.synced;
            const uint64_t kind = tail() % 3;
            keep = d.synced + (kind == 0 ? 0 : kind == 1 ? unsynced : tail() % (unsynced + 1));
        }
        out.files[name] = d.bytes.substr(0, keep);
        if (cut.pages != 0 && d.synced < d.bytes.size()) {
            // Each page of the tail kept, lost to zeros, or as it was at an earlier write into
            // it; what was synced of it kept.
            std::mt19937_64 page(cut.pages ^ (id * 0x9E3779B97F4A7C15ull));
            std::string& bytes = out.files[name] = d.bytes;
            for (uint64_t p = d.synced / kPage * kPage; p < bytes.size(); p += kPage) {
                const uint64_t from = std::max(p, d.synced);
                const uint64_t end = std::min<uint64_t>(p + kPage, bytes.size());
                const uint64_t kind = page() % 3;
                if (kind == 0) continue;
                uint64_t lost = from;
                if (kind == 2) {
                    std::vector<uint64_t> earlier;
                    for (uint64_t len : d.lengths)
                        if (len > from && len < end) earlier.push_back(len);
                    if (!earlier.empty()) lost = earlier[page() % earlier.size()];
                }
                std::fill(bytes.begin() + static_cast<ptrdiff_t>(lost),
                          bytes.begin() + static_cast<ptrdiff_t>(end), '\0');
            }
        }
        out.synced[name] = d.syncs;
    }
    return out;
}

void write_files(const std::string& dir, const std::map<std::string, std::string>& files) {
    std::filesystem::create_directories(dir);
    for (const auto& [name, bytes] : files)
        std::ofstream(dir + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
}

// A fresh directory in memory where the machine has one: the layer keeps what a disk would, and
// the thousands of syncs of a trial cost nothing there.
class WorkDir {
  public:
    WorkDir() {
        std::error_code ec;
        const std::filesystem::path shm = "/dev/shm";
        const std::filesystem::path base =
            std::filesystem::is_directory(shm, ec) && ::access(shm.c_str(), W_OK) == 0
                ? shm
                : std::filesystem::temp_directory_path();
        std::string tmpl = (base / "kvs-power-cut-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) std::abort();
        path_ = tmpl;
    }
    ~WorkDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// The transactions of a trial, drawn: puts of values of every size (some into blob files),
// deletions, and now and then the deletion of every key of a range written so far; in some trials
// many small ones.
struct Put {
    std::string key;
    std::optional<std::string> value;
};
using Txn = std::vector<Put>;

void apply_txn(Model& m, const Txn& t) {
    for (const Put& p : t) {
        if (p.value)
            m[p.key] = *p.value;
        else
            m.erase(p.key);
    }
}

// With `small`, of one to three puts of small values: each a log record of its own, small enough
// that many of a log's blocks begin with a record, where RocksDB goes on after zeros.
Txn draw_txn(std::mt19937_64& rng, const Model& now, bool small = false) {
    Txn t;
    if (rng() % 10 == 0) {
        const std::string range = rng() % 2 == 0 ? "a/" : "z/";
        for (const auto& [k, v] : now)
            if (k.starts_with(range)) t.push_back({k, std::nullopt});
        return t;
    }
    for (size_t n = 1 + rng() % (small ? 3 : 40); n > 0; --n) {
        std::string key = (rng() % 2 == 0 ? "a/" : "z/") + std::to_string(rng() % 400);
        if (rng() % 6 == 0) {
            t.push_back({std::move(key), std::nullopt});
            continue;
        }
        static constexpr size_t kSizes[] = {1, 100, 511, 512, 2000, 3000};
        const size_t size = kSizes[rng() % (small ? 3 : std::size(kSizes))];
        t.push_back({std::move(key), std::string(size, static_cast<char>('a' + rng() % 26))});
    }
    return t;
}

// Waits, at most two seconds, for the flushes and compactions the writes set going.
void settle(const std::string& dir) {
    wait_for_background_work(dir, 40, std::chrono::milliseconds(50));
}

// A trial's course: its settings, its transactions and the contents after each first ones.
struct Trial {
    Env env;
    bool sync = false;
    // The calls of a recording between which an acknowledgement promises its transaction, and
    // every one before: a course with synced writes, and what it wrote before a course after it
    // with the other setting. None under the defaults.
    size_t synced_from = 0;
    size_t synced_to = 0;
    // Each commit waits for the flush it set off, if any, to end before the next: no flush meets
    // the writes after it, however slow the disk (for a test that looks for a flush alone).
    bool flushes_alone = false;
    std::vector<Txn> txns;
    std::vector<Model> after{Model{}};

    void add(Txn t) {
        after.push_back(after.back());
        apply_txn(after.back(), t);
        txns.push_back(std::move(t));
    }
};

// Commits the transactions from `from` on, each marked begun and acknowledged; with `promise`,
// shuts the store down after the last (which syncs the log and flushes) and marks them promised.
void commit(RocksdbDatastore& ds, Recorder& rec, const Trial& t, size_t from, size_t to,
            bool promise) {
    for (size_t i = from; i < to; ++i) {
        rec.mark(Mark::Begin, i);
        auto tx = ds.transaction(true, false);
        for (const Put& p : t.txns[i]) ASSERT_OK(p.value ? tx.set(p.key, *p.value) : tx.del(p.key));
        ASSERT_OK(tx.commit());
        rec.mark(Mark::Ack, i);
        if (t.flushes_alone) {
            ASSERT_TRUE(rec.wait_for_one_log(std::chrono::seconds(120)))
                << "the flush after transaction " << i << " never ended";
        }
    }
    if (promise) {
        ASSERT_OK(ds.shutdown());
        rec.mark(Mark::Promised, to);
    }
}

// What the transactions were at a point of a recording: begun before it, and promised.
struct Progress {
    size_t begun = 0;
    size_t promised = 0;
};
Progress progress(const Events& events, size_t at, size_t synced_from, size_t synced_to) {
    Progress p;
    for (size_t i = 0; i < at && i < events.size(); ++i) {
        const Event& e = events[i];
        if (e.op != Op::Mark) continue;
        if (e.mark == Mark::Begin) p.begun = e.at + 1;
        if (e.mark == Mark::Ack && i >= synced_from && i < synced_to)
            p.promised = std::max<size_t>(p.promised, e.at + 1);
        if (e.mark == Mark::Promised) p.promised = std::max<size_t>(p.promised, e.at);
    }
    return p;
}
Progress progress(const Events& events, size_t at, bool sync) {
    return progress(events, at, 0, sync ? events.size() : 0);
}
Progress progress(const Events& events, size_t at, const Trial& t) {
    return progress(events, at, t.synced_from, t.synced_to);
}

// The points of a recording at which no transaction is under way: where a kill leaves a store
// whose contents are known. After each call of the store's own work between transactions, or,
// where the recording has none (all of it came while transactions were written), right after
// each acknowledgement.
std::vector<size_t> quiet_points(const Events& events, size_t from) {
    std::vector<size_t> work, acks;
    bool in_txn = false;
    for (size_t i = 0; i < events.size(); ++i) {
        const bool mark = events[i].op == Op::Mark;
        if (mark && events[i].mark == Mark::Begin) in_txn = true;
        if (mark && events[i].mark == Mark::Ack) in_txn = false;
        if (in_txn || i + 1 < from) continue;
        if (!mark) work.push_back(i + 1);
        if (mark && events[i].mark == Mark::Ack) acks.push_back(i + 1);
    }
    return work.empty() ? acks : work;
}

// The files each event names, for drawing cuts by kind.
std::map<uint64_t, std::string> names_of(const Events& events) {
    std::map<uint64_t, std::string> out;
    for (const Event& e : events)
        if (e.op == Op::Create) out[e.id] = e.name;
    return out;
}

// The cuts of a recording from `from` on: points right after each call. Those between a table's
// sync and the sync of its MANIFEST record (a table's or blob file's sync, a directory sync, a
// write of the MANIFEST), the other calls of the store's own work, and the writes of commits to
// the log are drawn apart, so that the few of the first kind are met in every run.
std::vector<size_t> cut_points(const Events& events, size_t from, size_t count,
                               std::mt19937_64& rng) {
    const auto names = names_of(events);
    std::vector<size_t> window, work, commits;
    for (size_t i = from; i < events.size(); ++i) {
        const Event& e = events[i];
        if (e.op == Op::Mark) continue;
        const std::string name = e.id != 0 && names.contains(e.id) ? names.at(e.id) : e.name;
        const bool table = name.ends_with(".sst") || name.ends_with(".blob");
        if (e.op == Op::SyncDir || (e.op == Op::Sync && table) ||
            (e.op == Op::Write && name.starts_with("MANIFEST-")))
            window.push_back(i + 1);
        else if (e.op == Op::Write && name.ends_with(".log"))
            commits.push_back(i + 1);
        else
            work.push_back(i + 1);
    }
    if (std::getenv("QVR_POWER_CUT_FULL") != nullptr) {
        std::vector<size_t> all;
        for (const auto* v : {&window, &work, &commits})
            all.insert(all.end(), v->begin(), v->end());
        std::sort(all.begin(), all.end());
        return all;
    }
    std::vector<size_t> out;
    const auto take = [&](std::vector<size_t>& from_kind, size_t n) {
        std::shuffle(from_kind.begin(), from_kind.end(), rng);
        out.insert(out.end(), from_kind.begin(),
                   from_kind.begin() + static_cast<ptrdiff_t>(std::min(n, from_kind.size())));
    };
    take(window, count / 2);
    take(work, count - count / 2 - count / 6);
    take(commits, count / 6);
    std::sort(out.begin(), out.end());
    return out;
}

size_t last_dir_sync(const Events& events, size_t at) {
    for (size_t i = std::min(at, events.size()); i > 0; --i)
        if (events[i - 1].op == Op::SyncDir) return i;
    return 0;
}

// The point after the last sync of a file or of the directory before `at`: a journalling file
// system's sync commits every change of names before it.
size_t last_sync(const Events& events, size_t at) {
    for (size_t i = std::min(at, events.size()); i > 0; --i)
        if (events[i - 1].op == Op::SyncDir || events[i - 1].op == Op::Sync) return i;
    return 0;
}

// A cut at `at`, with what it keeps of unsynced data and unsynced directory changes drawn: the
// data synced only, all of it, what was written before a point, or each file's own part of its
// tail; the names as of the directory's last sync, all of them, as of a point after it or after
// the last sync of any file, or the synced files' own names.
Cut draw_cut(const Events& events, size_t at, std::mt19937_64& rng) {
    Cut c{at, 0, 0};
    const uint64_t data = rng() % 6;
    c.written = data <= 1 ? 0 : data == 2 ? at : data == 3 ? rng() % (at + 1) : 0;
    if (data == 4) c.tails = rng() | 1;
    if (data == 5) c.pages = rng() | 1;
    const size_t synced = last_dir_sync(events, at);
    const size_t committed = last_sync(events, at);
    const uint64_t entries = rng() % 5;
    c.entries = entries == 0   ? synced
                : entries == 1 ? at
                : entries == 2 ? synced + rng() % (at - synced + 1)
                               : committed + rng() % (at - committed + 1);
    if (entries == 4) {
        c.entries = synced;
        c.own_names = true;
    }
    return c;
}

const char* describe_cut(const Cut& c) {
    thread_local std::string text;
    text = "cut before call " + std::to_string(c.at) + ", unsynced data " +
           (c.tails != 0   ? "kept in part by each file (tails " + std::to_string(c.tails) + ")"
            : c.pages != 0 ? "kept or lost by each page (pages " + std::to_string(c.pages) + ")"
                           : "written before " + std::to_string(c.written) + " kept") +
           ", " +
           (c.own_names ? std::string("the synced files' own names and the directory as synced")
                        : "directory changes before " + std::to_string(c.entries) + " kept");
    return text.c_str();
}

// With QVR_POWER_CUT_ALL=1 the oracle goes on past a failed cut, to count what it finds.
bool count_all() {
    return std::getenv("QVR_POWER_CUT_ALL") != nullptr;
}
bool go_on() {
    return count_all() || !testing::Test::HasFailure();
}

// RocksDB's own log, not kept.
class NoLog final : public ::rocksdb::Logger {
    using ::rocksdb::Logger::Logv;
    void Logv(const char*, va_list) override {}
};

// The store at `dir` as RocksDB alone opens it, with the store's options but no look before: its
// contents, or none when RocksDB refuses it.
std::optional<Model> rocksdb_alone(const std::string& dir, const Env& env) {
    ::rocksdb::Options options = store_options(settings(env)).value().options;
    options.info_log = std::make_shared<NoLog>();
    options.env = store_env(nullptr).get();
    ::rocksdb::DB* raw = nullptr;
    if (!::rocksdb::DB::Open(options, dir, &raw).ok()) return std::nullopt;
    const std::unique_ptr<::rocksdb::DB> db(raw);
    Model out;
    const std::unique_ptr<::rocksdb::Iterator> it(db->NewIterator(::rocksdb::ReadOptions()));
    for (it->SeekToFirst(); it->Valid(); it->Next())
        if (!it->key().empty()) out.emplace(it->key().ToString(), it->value().ToString());
    if (!it->status().ok()) return std::nullopt;
    return out;
}

struct Tally {
    size_t cuts = 0;
    size_t tables_let_go = 0;
    size_t damaged = 0;
    size_t damaged_short = 0;
    size_t damaged_logs_left = 0;
    size_t damaged_logs_left_served = 0;
    // Of those, the ones RocksDB alone serves whole, a log they replay gone.
    size_t damaged_logs_gone_whole = 0;
    size_t damaged_served = 0;
    // The cuts drawn with per-file tails and with the synced files' own names, and the findings:
    // a store refused, served short of a promised transaction, or served with no prefix.
    size_t per_file_tails = 0;
    size_t own_names = 0;
    size_t refused = 0;
    size_t lost_promised = 0;
    size_t no_prefix = 0;
    // The cuts drawn with pages kept or lost each on its own (holes), and their findings.
    size_t holes = 0;
    size_t holes_refused = 0;
    size_t holes_lost_promised = 0;
    size_t holes_no_prefix = 0;
    // The cuts started first under the other setting than the recording's, and their findings.
    size_t other_setting = 0;
    size_t other_refused = 0;
    size_t other_lost_promised = 0;
    size_t other_no_prefix = 0;
    // The cuts of a course after a start under the other setting, and those refused.
    size_t other_course = 0;
    size_t other_course_refused = 0;
};

// The table files on the disk that the store's MANIFEST does not list.
size_t unlisted_tables(const std::string& dir) {
    const std::set<uint64_t> listed = read_manifest_tables(*store_env(nullptr), dir).listed;
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".sst" && !listed.contains(std::stoull(e.path().stem()))) ++n;
    return n;
}

// With QVR_POWER_CUT_KEEP=DIR, a copy of a store that fails a check is left there.
void keep_for_a_look(const std::string& dir) {
    const char* keep = std::getenv("QVR_POWER_CUT_KEEP");
    if (keep == nullptr) return;
    std::error_code ec;
    std::filesystem::remove_all(keep, ec);
    std::filesystem::copy(dir, keep, std::filesystem::copy_options::recursive, ec);
}

std::set<std::string> file_names(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

// With QVR_POWER_CUT_KEEP=DIR, the first store of the process whose cut MANIFEST a start served
// otherwise than the whole store is left in DIR.damaged as it was before its first start, from
// `files`, and the store before the cut in DIR.whole: apart from DIR, which each start's store
// overwrites, and from later ones, which QVR_POWER_CUT_ALL=1 meets.
void keep_files(const std::map<std::string, std::string>& files,
                const std::map<std::string, std::string>& whole) {
    static std::atomic<bool> kept{false};
    const char* keep = std::getenv("QVR_POWER_CUT_KEEP");
    if (keep == nullptr || kept.exchange(true)) return;
    for (const auto& [dir, bytes] : {std::pair{std::string(keep) + ".damaged", &files},
                                     std::pair{std::string(keep) + ".whole", &whole}}) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        write_files(dir, *bytes);
    }
}

// The state after the last transaction of `t` after which `key` is as `value` says (none:
// absent), as "after N"; "never" when no transaction left it so.
std::string last_state(const Trial& t, const std::string& key,
                       const std::optional<std::string>& value) {
    for (size_t i = t.after.size(); i > 0; --i) {
        const auto it = t.after[i - 1].find(key);
        const std::optional<std::string> there =
            it == t.after[i - 1].end() ? std::nullopt : std::optional(it->second);
        if (there == value) return "after " + std::to_string(i - 1);
    }
    return "never";
}

// What `found` holds otherwise than `held`: the keys missing, extra and changed, each with the
// last transaction after which it stood as each holds it, and whether `found` is the contents
// after some transaction.
std::string differences(const Model& found, const Model& held, const Trial& t) {
    std::string missing, extra, changed;
    size_t n_missing = 0, n_extra = 0, n_changed = 0;
    const auto add = [&t](std::string& to, size_t& n, const std::string& key,
                          const std::optional<std::string>& served,
                          const std::optional<std::string>& whole) {
        if (n++ < 8)
            to += " " + key + " (served as " + last_state(t, key, served) + ", whole as " +
                  last_state(t, key, whole) + ")";
    };
    for (const auto& [k, v] : held) {
        const auto it = found.find(k);
        if (it == found.end())
            add(missing, n_missing, k, std::nullopt, v);
        else if (it->second != v)
            add(changed, n_changed, k, it->second, v);
    }
    for (const auto& [k, v] : found)
        if (!held.contains(k)) add(extra, n_extra, k, v, std::nullopt);
    std::string out = std::to_string(n_missing) + " keys missing" + missing + "; " +
                      std::to_string(n_extra) + " extra" + extra + "; " +
                      std::to_string(n_changed) + " changed" + changed + "; ";
    const auto served = std::find(t.after.begin(), t.after.end(), found);
    const auto whole = std::find(t.after.begin(), t.after.end(), held);
    const auto state = [&t](auto it) {
        return it == t.after.end() ? std::string("no transaction's")
                                   : "transaction " + std::to_string(it - t.after.begin()) + "'s";
    };
    return out + "served the contents after " + state(served) + ", the whole store after " +
           state(whole) + " (of " + std::to_string(t.txns.size()) + ")";
}

// What the MANIFEST that CURRENT names in `dir` records, as read before an open.
std::string describe_manifest(const std::string& dir) {
    const ManifestTables m = read_manifest_tables(*store_env(nullptr), dir);
    const auto list = [](const std::set<uint64_t>& numbers) {
        std::string out;
        for (uint64_t n : numbers) out += " " + std::to_string(n);
        return out.empty() ? std::string(" none") : out;
    };
    return m.file + (m.whole ? " read whole" : " not read whole") + ", " + m.status.ToString() +
           ": first log " + std::to_string(m.first_log) + ", next file " +
           std::to_string(m.next_file) + ", newest recorded " + std::to_string(m.newest_recorded) +
           ", begun at " + (m.begun_at ? std::to_string(*m.begun_at) : std::string("none")) +
           ", tables listed" + list(m.listed) + ", let go of" + list(m.let_go) +
           (m.torn_at ? ", torn at " + std::to_string(*m.torn_at) : std::string()) + "\n";
}

// The files of the store at `dir`: each log with the sequence numbers of its writes, each table
// with the newest one it notes, the rest by name and size.
std::string describe_files(const std::string& dir) {
    std::string out;
    for (const std::string& name : file_names(dir)) {
        const std::string path = dir + "/" + name;
        out += "    " + name + " " + std::to_string(std::filesystem::file_size(path)) + " bytes";
        if (name.ends_with(".log")) {
            size_t batches = 0;
            std::optional<uint64_t> first, next;
            std::string gaps;
            const LogRead read = read_log(
                *store_env(nullptr), path,
                [&](std::string_view batch) {
                    if (batch.size() < 12) return true;
                    uint64_t seq = 0, count = 0;
                    for (int i = 0; i < 8; ++i) seq |= uint64_t{uint8_t(batch[i])} << (8 * i);
                    for (int i = 0; i < 4; ++i) count |= uint64_t{uint8_t(batch[8 + i])} << (8 * i);
                    ++batches;
                    if (next && seq != *next) gaps += " a gap before " + std::to_string(seq);
                    if (!first) first = seq;
                    next = seq + count;
                    return true;
                },
                12);
            out += ", " + std::to_string(batches) + " batches";
            if (first)
                out += ", writes " + std::to_string(*first) + " to " + std::to_string(*next - 1);
            out += gaps;
            if (read.end == LogEnd::Damaged)
                out += ", damaged at " + std::to_string(read.damaged_at);
        }
        if (name.ends_with(".sst")) {
            ::rocksdb::Options options;
            ::rocksdb::SstFileReader reader(options);
            if (!reader.Open(path).ok() || !reader.GetTableProperties()) {
                out += ", unreadable";
            } else {
                const auto& p = reader.GetTableProperties()->user_collected_properties;
                for (const char* noted : {"qvr.newest-sequence", "qvr.made-for-level"})
                    if (auto it = p.find(noted); it != p.end())
                        out += std::string(", ") + noted + " " + it->second;
            }
        }
        out += "\n";
    }
    return out;
}

// The lines of the store's information log at `dir` that tell what its start read, replayed and
// let go of.
std::string start_lines(const std::string& dir) {
    std::ifstream in(dir + "/LOG");
    std::string out, line;
    for (size_t n = 0; std::getline(in, line) && n < 60;) {
        if (line.find("Options.") != std::string::npos ||
            line.find("EVENT_LOG") != std::string::npos)
            continue;
        for (const char* word : {"Recovering", "recovered", "Recovered", "Level-0 table", "Delete",
                                 "delete", "WAL", "Corruption", "log #"}) {
            if (line.find(word) == std::string::npos) continue;
            out += "    " + line.substr(std::min<size_t>(line.find(' '), line.size())) + "\n";
            ++n;
            break;
        }
    }
    return out;
}

// The settings of `env` with NIMBRAL_SYNC_DATA the other way.
Env other_setting(Env env) {
    if (env.erase("NIMBRAL_SYNC_DATA") == 0) env.emplace("NIMBRAL_SYNC_DATA", "true");
    return env;
}

// Opens the store a cut left, twice: it must open, with the contents of a prefix of the
// transactions that holds every one promised, the same at each start. With `first_env`, the first
// start is made with those settings (the promises stay those of the recording's). Its contents.
std::optional<Model> expect_serves(const std::string& dir, const Trial& t, Progress p, Tally& tally,
                                   const Env* first_env = nullptr) {
    std::optional<Model> first;
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(testing::Message() << "start " << start << " after the cut"
                                        << (start == 0 && first_env ? ", the other setting" : ""));
        if (start == 0) {
            tally.tables_let_go += unlisted_tables(dir);
            keep_for_a_look(dir);
        }
        auto ds =
            RocksdbDatastore::open(dir, settings(start == 0 && first_env ? *first_env : t.env));
        if (!ds) {
            ++tally.refused;
            ADD_FAILURE() << "a store a power cut left is refused: " << describe(ds);
            return std::nullopt;
        }
        Model found = read_model(*ds);
        if (first) {
            EXPECT_TRUE(found == *first) << "the next start holds other records";
            continue;
        }
        const auto begin = t.after.begin() + static_cast<ptrdiff_t>(p.promised);
        const auto end =
            t.after.begin() + static_cast<ptrdiff_t>(std::min(p.begun, t.txns.size()) + 1);
        if (std::find(begin, end, found) == end) {
            // Told against the promised contents.
            const Model& promised = t.after[p.promised];
            for (const auto& [k, v] : promised) {
                auto it = found.find(k);
                if (it == found.end()) {
                    ++tally.lost_promised;
                    ADD_FAILURE() << "lost " << k << ", promised by transaction " << p.promised;
                    return std::nullopt;
                }
            }
            ++tally.no_prefix;
            ADD_FAILURE() << "holds no prefix of the transactions from the " << p.promised
                          << " promised to the " << p.begun << " begun";
            return std::nullopt;
        }
        first = std::move(found);
    }
    return first;
}

// The logs a store's MANIFEST replays that hold a write, oldest first.
std::vector<std::string> logs_with_writes(const std::string& dir) {
    const ManifestTables manifest = read_manifest_tables(*store_env(nullptr), dir);
    std::vector<std::string> out;
    std::set<uint64_t> numbers;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".log" && std::stoull(e.path().stem()) >= manifest.first_log)
            numbers.insert(std::stoull(e.path().stem()));
    for (uint64_t n : numbers) {
        std::string name = std::to_string(n);
        name = std::string(6 - std::min<size_t>(6, name.size()), '0') + name + ".log";
        bool any = false;
        (void)read_log(*store_env(nullptr), dir + "/" + name, [&any](std::string_view) {
            any = true;
            return false;
        });
        if (any) out.push_back(name);
    }
    return out;
}

// The logs with writes in the store at `dir` that a MANIFEST whose first log is `to` no longer
// replays. A log that holds none (a shutdown's flush, a start or a switch left it so) is no log a
// flush took.
std::set<uint64_t> logs_let_go(const std::string& dir, uint64_t to) {
    std::set<uint64_t> out;
    for (const std::string& name : logs_with_writes(dir))
        if (const uint64_t n = std::stoull(name); n < to) out.insert(n);
    return out;
}

// The logs with writes, numbered from `from` on, that a kill before call `at` of `events` finds
// deleted: of a MANIFEST whose first log is `from`, the logs it replays that are gone.
std::set<uint64_t> logs_deleted(const Events& events, size_t at, uint64_t from) {
    const auto names = names_of(events);
    std::map<std::string, bool> written;
    std::set<uint64_t> out;
    for (size_t i = 0; i < at && i < events.size(); ++i) {
        const Event& e = events[i];
        if (e.op == Op::Create && e.name.ends_with(".log")) written[e.name] = false;
        if (e.op == Op::Write && names.contains(e.id) && names.at(e.id).ends_with(".log"))
            written[names.at(e.id)] = true;
        if (e.op == Op::Delete && e.name.ends_with(".log") && written[e.name])
            if (const uint64_t n = std::stoull(e.name); n >= from) out.insert(n);
    }
    return out;
}

// The store as a kill at `at` leaves it, with its MANIFEST cut back to one of its earlier synced
// lengths (with `every`, to each of its record ends in turn, as RocksDB syncs the records of a
// start at once): where RocksDB alone opens it short of what the whole one holds, or refuses it,
// every start must refuse it as damaged; else a start may serve what the whole one holds. But for
// one killed while RocksDB deleted the logs that the records cut off let go of (it deletes the
// newest first): its files are those of a flush cut off by a power cut that emptied its last log,
// which is let go, and every start must only do the same, alike each time: refuse, or serve a
// prefix of the transactions. Such a store is known by a log its records replay being gone,
// whatever RocksDB alone serves: RocksDB replays the logs after it across the gap its writes
// leave, and serves the whole store's rows where later writes (deletions of every key of a range)
// shadow every one of them, while a start does as after the power cut whose files these are, which
// took the older log's tail: it serves the writes before the gap.
void check_damage(const std::string& work, const Events& events, size_t at, const Trial& t,
                  std::mt19937_64& rng, Tally& tally, bool every = false) {
    Rebuilt killed = rebuild(events, Cut{at, at, at});
    ASSERT_TRUE(killed.problem.empty()) << killed.problem;
    auto current = killed.files.find("CURRENT");
    if (current == killed.files.end() || !current->second.ends_with('\n')) return;
    const std::string manifest = current->second.substr(0, current->second.size() - 1);
    if (!killed.files.contains(manifest)) return;
    const std::string full = killed.files[manifest];
    std::vector<uint64_t> earlier = every ? manifest_record_ends(full) : killed.synced[manifest];
    std::erase_if(earlier, [&full](uint64_t len) { return len >= full.size(); });
    if (earlier.empty()) return;
    if (!every) earlier = {earlier[rng() % earlier.size()]};
    const Progress p = progress(events, at, true);
    const std::string whole = work + "/whole";
    std::filesystem::remove_all(whole);
    write_files(whole, killed.files);
    const uint64_t first_log = read_manifest_tables(*store_env(nullptr), whole).first_log;
    // A kill keeps every acknowledged transaction.
    const std::optional<Model> held = expect_serves(whole, t, p, tally);
    if (!held) return;
    for (const uint64_t len : earlier) {
        SCOPED_TRACE(testing::Message()
                     << "a kill before call " << at << ", " << manifest << " cut from "
                     << full.size() << " to " << len << " bytes");
        killed.files[manifest] = full.substr(0, len);
        const std::string alone = work + "/alone";
        const std::string damaged = work + "/damaged";
        for (const std::string& dir : {alone, damaged}) {
            std::filesystem::remove_all(dir);
            write_files(dir, killed.files);
        }
        const std::optional<Model> rocksdb = rocksdb_alone(alone, t.env);
        const bool short_of_rows = !rocksdb || *rocksdb != *held;
        if (short_of_rows) keep_for_a_look(damaged);
        const bool logs_left = !logs_let_go(damaged, first_log).empty();
        const std::set<uint64_t> gone =
            logs_deleted(events, at, read_manifest_tables(*store_env(nullptr), damaged).first_log);
        const bool logs_gone = !gone.empty();
        const bool unseen = logs_left && (short_of_rows || logs_gone);
        ++tally.damaged;
        if (unseen) ++tally.damaged_logs_left;
        if (unseen && !short_of_rows) ++tally.damaged_logs_gone_whole;
        if (short_of_rows && !logs_left) ++tally.damaged_short;
        std::optional<bool> opened;
        std::optional<Model> first_served;
        // The start's log tells what it replayed and let go of, for a start that serves otherwise.
        Env told = t.env;
        told["NIMBRAL_ROCKSDB_STORAGE_LOG_LEVEL"] = "info";
        for (int start = 0; start < 2; ++start) {
            SCOPED_TRACE(testing::Message() << "start " << start << " of the damaged store");
            const std::set<std::string> files_before = file_names(damaged);
            auto ds = RocksdbDatastore::open(damaged, settings(told));
            if (unseen) {
                if (opened) {
                    EXPECT_EQ(*opened, ds.has_value()) << "the next start does otherwise";
                } else if (ds) {
                    ++tally.damaged_logs_left_served;
                }
                opened = ds.has_value();
                if (!ds) continue;
                Model found = read_model(*ds);
                const auto end =
                    t.after.begin() + static_cast<ptrdiff_t>(std::min(p.begun, t.txns.size()) + 1);
                EXPECT_NE(std::find(t.after.begin(), end, found), end)
                    << "served no prefix of the transactions";
                if (first_served) {
                    EXPECT_TRUE(found == *first_served) << "the next start holds other records";
                }
                first_served = std::move(found);
                continue;
            }
            if (short_of_rows) {
                expect_refused_as_damaged(ds);
                if (ds) {
                    const Model found = read_model(*ds);
                    ADD_FAILURE() << "served " << found.size()
                                  << " records where the whole store holds " << held->size();
                }
                continue;
            }
            if (!ds) continue;
            if (start == 0) ++tally.damaged_served;
            const Model found = read_model(*ds);
            if (found == *held) continue;
            std::string let_go, made, gone_names;
            for (uint64_t n : gone) gone_names += " " + std::to_string(n);
            const std::set<std::string> files_after = file_names(damaged);
            for (const std::string& name : files_before)
                if (!files_after.contains(name)) let_go += " " + name;
            for (const std::string& name : files_after)
                if (!files_before.contains(name)) made += " " + name;
            // The store as it was before the first start, and before the cut.
            std::map<std::string, std::string> whole_files = killed.files;
            whole_files[manifest] = full;
            if (start == 0) keep_files(killed.files, whole_files);
            const std::string look = work + "/look";
            std::filesystem::remove_all(look);
            write_files(look, killed.files);
            const std::string cut_manifest = describe_manifest(look);
            write_files(look, whole_files);
            ADD_FAILURE() << "served other records than the whole store: "
                          << differences(found, *held, t) << "\n  the damaged store, before its "
                          << "first start:\n    " << cut_manifest << describe_files(look)
                          << "  the whole store's MANIFEST:\n    " << describe_manifest(look)
                          << "  logs it replays that were deleted:" << gone_names
                          << "\n  the start let go of" << let_go << ", made" << made
                          << "; its log:\n"
                          << start_lines(damaged);
        }
    }
}

// Every drawn cut of the recording `events` from `from` on.
void check_cuts(const Events& events, size_t from, const Trial& t, std::mt19937_64& rng,
                Tally& tally) {
    size_t count = 24;
    if (const char* v = std::getenv("QVR_POWER_CUT_CUTS")) count = std::strtoull(v, nullptr, 10);
    const std::vector<size_t> cuts = cut_points(events, from, count, rng);
    for (size_t n = 0; n < cuts.size() && go_on(); ++n) {
        const Cut cut = draw_cut(events, cuts[n], rng);
        // A third started first under the other setting: each log is judged by how it was
        // written, whatever the start's setting, as a user turns sync on after a power cut.
        const bool other = rng() % 3 == 0;
        SCOPED_TRACE(testing::Message()
                     << describe_cut(cut)
                     << (other ? ", first started under the other setting" : ""));
        const Rebuilt r = rebuild(events, cut);
        ASSERT_TRUE(r.problem.empty()) << r.problem;
        WorkDir work;
        const std::string dir = work.path() + "/store";
        write_files(dir, r.files);
        ++tally.cuts;
        if (cut.tails != 0) ++tally.per_file_tails;
        if (cut.own_names) ++tally.own_names;
        const Tally before = tally;
        const Env first_env = other_setting(t.env);
        (void)expect_serves(dir, t, progress(events, cut.at, t), tally,
                            other ? &first_env : nullptr);
        if (other) {
            ++tally.other_setting;
            tally.other_refused += tally.refused - before.refused;
            tally.other_lost_promised += tally.lost_promised - before.lost_promised;
            tally.other_no_prefix += tally.no_prefix - before.no_prefix;
        }
        if (cut.pages != 0) {
            ++tally.holes;
            tally.holes_refused += tally.refused - before.refused;
            tally.holes_lost_promised += tally.lost_promised - before.lost_promised;
            tally.holes_no_prefix += tally.no_prefix - before.no_prefix;
        }
        if (n % 3 == 0 && go_on()) check_damage(work.path(), events, cut.at, t, rng, tally);
    }
}

// Small memtables and tables, so that a few hundred writes make flushes, compactions, blob files
// and a start that writes the log it replays into a table; the rest drawn.
Env draw_settings(std::mt19937_64& rng, bool sync) {
    Env env{{"NIMBRAL_ROCKSDB_WRITE_BUFFER_SIZE", "64k"},
            {"NIMBRAL_ROCKSDB_TARGET_FILE_SIZE_BASE", "64k"},
            {"NIMBRAL_ROCKSDB_FILE_COMPACTION_TRIGGER", "2"},
            {"NIMBRAL_ROCKSDB_MIN_BLOB_SIZE", "1000"}};
    if (sync) env.emplace("NIMBRAL_SYNC_DATA", "true");
    if (rng() % 2 == 0) env.emplace("NIMBRAL_ROCKSDB_MIN_WRITE_BUFFER_NUMBER_TO_MERGE", "1");
    if (rng() % 4 == 0) env.emplace("NIMBRAL_ROCKSDB_ENABLE_BLOB_FILES", "false");
    if (rng() % 4 == 0) env.emplace("NIMBRAL_ROCKSDB_COMPACTION_STYLE", "universal");
    return env;
}

std::string describe_settings(const Env& env) {
    std::string out;
    for (const auto& [k, v] : env) out += (out.empty() ? "" : " ") + k + "=" + v;
    return out;
}

// One trial: rounds of transactions over a fresh store, some shut down after; then a start of the
// store as a kill at a drawn point of it left it, and more transactions. Every drawn cut of both.
void run_trial(uint64_t seed, bool sync, Tally& tally) {
    std::mt19937_64 rng(seed);
    Trial t;
    t.sync = sync;
    t.synced_to = sync ? SIZE_MAX : 0;
    t.env = draw_settings(rng, sync);
    // A third of the trials writes six times as many small transactions.
    const bool small = rng() % 3 == 0;
    const size_t scale = small ? 6 : 1;
    SCOPED_TRACE(describe_settings(t.env) + (small ? ", small transactions" : ""));
    for (size_t i = 0; i < 120 * scale; ++i) t.add(draw_txn(rng, t.after.back(), small));
    WorkDir work;
    const std::string first = work.path() + "/first";
    auto rec = std::make_shared<Recorder>(first);
    {
        auto ds = RocksdbDatastore::open(first, settings(t.env), rec);
        ASSERT_TRUE(ds.has_value()) << describe(ds);
        for (size_t from = 0; from < 100 * scale; from += 25 * scale) {
            commit(*ds, *rec, t, from, from + 25 * scale, rng() % 3 == 0);
            if (testing::Test::HasFatalFailure()) return;
            if (rng() % 2 == 0) settle(first);
        }
    }
    const Events first_events = rec->events();
    ASSERT_EQ(rec->unmodelled(), "");

    // The start after a kill at a drawn quiet point past the first transactions.
    size_t first_ack = 0;
    for (size_t i = 0; i < first_events.size() && first_ack == 0; ++i)
        if (first_events[i].op == Op::Mark && first_events[i].mark == Mark::Ack) first_ack = i;
    const std::vector<size_t> quiet = quiet_points(first_events, first_ack);
    ASSERT_FALSE(quiet.empty());
    const size_t kill = quiet[rng() % quiet.size()];
    const size_t acked = progress(first_events, kill, true).begun;
    // A quarter of the starts after the kill, and the course after them, with the other setting:
    // the store then holds logs of both, each to be judged by its own.
    const bool other = rng() % 4 == 0;
    SCOPED_TRACE(testing::Message()
                 << "killed before call " << kill << " of " << first_events.size() << ", " << acked
                 << " transactions acknowledged"
                 << (other ? ", started again under the other setting" : ""));
    const std::string second = work.path() + "/second";
    const Rebuilt killed = rebuild(first_events, Cut{kill, kill, kill});
    ASSERT_TRUE(killed.problem.empty()) << killed.problem;
    write_files(second, killed.files);
    // The transactions after the kill follow the ones it kept.
    Trial after_kill = t;
    if (other) {
        after_kill.env = other_setting(t.env);
        after_kill.sync = !sync;
        // What the first course synced stays promised; what it did not, until the first synced
        // write after it.
        after_kill.synced_from = sync ? 0 : kill;
        after_kill.synced_to = sync ? kill : SIZE_MAX;
    }
    after_kill.txns.resize(acked);
    after_kill.after.resize(acked + 1);
    for (size_t i = 0; i < 20 * scale; ++i)
        after_kill.add(draw_txn(rng, after_kill.after.back(), small));
    auto rec2 = std::make_shared<Recorder>(
        second, Events(first_events.begin(), first_events.begin() + static_cast<ptrdiff_t>(kill)));
    {
        auto ds = RocksdbDatastore::open(second, settings(after_kill.env), rec2);
        ASSERT_TRUE(ds.has_value()) << describe(ds);
        commit(*ds, *rec2, after_kill, acked, acked + 20 * scale, rng() % 2 == 0);
        if (testing::Test::HasFatalFailure()) return;
    }
    const Events second_events = rec2->events();
    ASSERT_EQ(rec2->unmodelled(), "");

    // The store as the first course left it started again, shut down cleanly after more
    // transactions (its flush leaves the log it switched to empty), and started once more.
    Trial after_shutdown = t;
    after_shutdown.txns.resize(100 * scale);
    after_shutdown.after.resize(100 * scale + 1);
    // Those after the last start small, so that a kill can find its records the last ones.
    for (size_t i = 0; i < 30 * scale; ++i)
        after_shutdown.add(draw_txn(rng, after_shutdown.after.back(), small || i >= 10 * scale));
    const std::string third = work.path() + "/third";
    write_files(third, rebuild(first_events,
                               Cut{first_events.size(), first_events.size(), first_events.size()})
                           .files);
    auto rec3 = std::make_shared<Recorder>(third, first_events);
    for (const auto& [from, to, promise] :
         {std::tuple{100 * scale, 110 * scale, true}, {110 * scale, 130 * scale, false}}) {
        auto ds = RocksdbDatastore::open(third, settings(t.env), rec3);
        ASSERT_TRUE(ds.has_value()) << describe(ds);
        commit(*ds, *rec3, after_shutdown, from, to, promise);
        if (testing::Test::HasFatalFailure()) return;
        // Its flushes and compactions done, so that the next start finds none to do.
        if (promise) settle(third);
    }
    const Events third_events = rec3->events();
    ASSERT_EQ(rec3->unmodelled(), "");

    {
        SCOPED_TRACE("the first course");
        check_cuts(first_events, 0, t, rng, tally);
    }
    {
        SCOPED_TRACE("the start after the kill and after");
        const Tally before = tally;
        check_cuts(second_events, kill, after_kill, rng, tally);
        if (other) {
            tally.other_course += tally.cuts - before.cuts;
            tally.other_course_refused += tally.refused - before.refused;
        }
    }
    {
        SCOPED_TRACE("the starts after a clean shutdown and after");
        check_cuts(third_events, first_events.size(), after_shutdown, rng, tally);
        // Every record of the last start's MANIFEST cut off in turn, the store killed after its
        // first transaction (before a flush, most likely) and after its last: those that retired
        // the shutdown's empty log among them.
        std::vector<size_t> kills;
        for (size_t i = 0; i < third_events.size(); ++i)
            if (third_events[i].op == Op::Mark && third_events[i].mark == Mark::Ack &&
                (third_events[i].at == 110 * scale || third_events[i].at + 1 == 130 * scale))
                kills.push_back(i + 1);
        for (const size_t kill : kills)
            if (go_on())
                check_damage(work.path(), third_events, kill, after_shutdown, rng, tally, true);
    }
}

void run(bool sync) {
    BlockingPool::init_global();
    size_t trials = 1;
    if (const char* v = std::getenv("QVR_POWER_CUT_TRIALS")) trials = std::strtoull(v, nullptr, 10);
    const uint64_t first = qvr_test::drawn_seed("QVR_POWER_CUT_SEED");
    Tally tally;
    for (size_t i = 0; i < trials && go_on(); ++i) {
        const uint64_t seed = first + i;
        SCOPED_TRACE(testing::Message() << "QVR_POWER_CUT_SEED=" << seed);
        run_trial(seed, sync, tally);
    }
    std::printf(
        "power cuts: %zu cuts, %zu unlisted tables let go; %zu damaged MANIFESTs: %zu short "
        "of rows (refused), %zu with logs they let go of left, short of rows or of a log they "
        "replay (%zu of them served, %zu whole to RocksDB alone), %zu served whole\n",
        tally.cuts, tally.tables_let_go, tally.damaged, tally.damaged_short,
        tally.damaged_logs_left, tally.damaged_logs_left_served, tally.damaged_logs_gone_whole,
        tally.damaged_served);
    std::printf(
        "power cuts: %zu with per-file tails, %zu with own names; %zu refused, %zu short of a "
        "promised transaction, %zu with no prefix\n",
        tally.per_file_tails, tally.own_names, tally.refused, tally.lost_promised, tally.no_prefix);
    std::printf(
        "power cuts: %zu with pages kept or lost each on its own: %zu refused, %zu short of a "
        "promised transaction, %zu with no prefix\n",
        tally.holes, tally.holes_refused, tally.holes_lost_promised, tally.holes_no_prefix);
    std::printf(
        "power cuts: %zu started first under the other setting: %zu refused, %zu short of a "
        "promised transaction, %zu with no prefix\n",
        tally.other_setting, tally.other_refused, tally.other_lost_promised, tally.other_no_prefix);
    std::printf("power cuts: %zu in a course after a start under the other setting: %zu refused\n",
                tally.other_course, tally.other_course_refused);
}

// The first event from `from` on that `match` holds of, with the name of its file; `events.size()`
// when none does.
template <typename F>
size_t find_event(const Events& events, size_t from, F match) {
    const auto names = names_of(events);
    for (size_t i = from; i < events.size(); ++i) {
        const Event& e = events[i];
        const std::string name = e.id != 0 && names.contains(e.id) ? names.at(e.id) : e.name;
        if (match(e, name)) return i;
    }
    return events.size();
}

// The small tables and memtables of the trials, with synced commits or not.
Trial fixed_trial(bool sync, size_t txns, uint64_t seed) {
    std::mt19937_64 rng(seed);
    Trial t;
    t.sync = sync;
    t.synced_to = sync ? SIZE_MAX : 0;
    t.env = {{"NIMBRAL_ROCKSDB_WRITE_BUFFER_SIZE", "64k"},
             {"NIMBRAL_ROCKSDB_TARGET_FILE_SIZE_BASE", "64k"},
             {"NIMBRAL_ROCKSDB_FILE_COMPACTION_TRIGGER", "2"},
             {"NIMBRAL_ROCKSDB_MIN_WRITE_BUFFER_NUMBER_TO_MERGE", "1"},
             {"NIMBRAL_ROCKSDB_ENABLE_BLOB_FILES", "false"}};
    if (sync) t.env.emplace("NIMBRAL_SYNC_DATA", "true");
    for (size_t i = 0; i < txns; ++i) t.add(draw_txn(rng, t.after.back()));
    return t;
}

// The recording of a fresh store at `dir` as it commits every transaction of `t`, waiting at the
// end for its background work where `wait` says so; with `promise`, shut down after the last.
Events record_commits(const std::string& dir, const Trial& t, bool wait, bool promise = false) {
    auto rec = std::make_shared<Recorder>(dir);
    {
        auto ds = RocksdbDatastore::open(dir, settings(t.env), rec);
        EXPECT_TRUE(ds.has_value()) << describe(ds);
        if (!ds) return {};
        commit(*ds, *rec, t, 0, t.txns.size(), promise);
        if (wait) settle(dir);
    }
    return rec->events();
}

// The recording of a start of the store a kill before call `kill` of `events` left at `dir`, its
// history first.
Events record_start_after_kill(const Events& events, size_t kill, const std::string& dir,
                               const Env& env) {
    write_files(dir, rebuild(events, Cut{kill, kill, kill}).files);
    auto rec = std::make_shared<Recorder>(
        dir, Events(events.begin(), events.begin() + static_cast<ptrdiff_t>(kill)));
    {
        auto ds = RocksdbDatastore::open(dir, settings(env), rec);
        EXPECT_TRUE(ds.has_value()) << describe(ds);
    }
    return rec->events();
}

// A start after a kill that came between a compaction's MANIFEST record and its sync deletes the
// compaction's inputs, which that record lets go of: a power cut in that start must not leave the
// MANIFEST without the record and the store without the tables it then lists (it was refused, a
// table file missing).
TEST(PowerCut, AStartDeletesTheTablesAnUnsyncedRecordLetGoOfOnlyOnceTheRecordIsOnTheDisk) {
    BlockingPool::init_global();
    Trial t = fixed_trial(true, 80, 7);
    WorkDir work;
    const Events events = record_commits(work.path() + "/first", t, true);
    ASSERT_FALSE(testing::Test::HasFailure());
    // The first write of the MANIFEST whose records let go of tables the synced part of it still
    // lists: a kill right after it.
    size_t kill = 0;
    for (size_t i = 0; i < events.size() && kill == 0; ++i) {
        if (events[i].op != Op::Write || !names_of(events)[events[i].id].starts_with("MANIFEST-"))
            continue;
        WorkDir look;
        write_files(look.path() + "/killed", rebuild(events, Cut{i + 1, i + 1, i + 1}).files);
        write_files(look.path() + "/synced", rebuild(events, Cut{i + 1, 0, i + 1}).files);
        const ManifestTables killed =
            read_manifest_tables(*store_env(nullptr), look.path() + "/killed");
        const ManifestTables synced =
            read_manifest_tables(*store_env(nullptr), look.path() + "/synced");
        for (uint64_t n : synced.listed)
            if (killed.let_go.contains(n) && !killed.listed.contains(n)) kill = i + 1;
    }
    ASSERT_GT(kill, 0u) << "no compaction";
    const Events after = record_start_after_kill(events, kill, work.path() + "/second", t.env);
    ASSERT_FALSE(testing::Test::HasFailure());
    // The directory sync after the look's deletion of the compaction's inputs.
    const size_t look_deleted =
        find_event(after, kill, [](const Event& e, const std::string& name) {
            return e.op == Op::Delete && name.ends_with(".sst");
        });
    ASSERT_LT(look_deleted, after.size()) << "the start deleted no table";
    const size_t synced = find_event(after, look_deleted, [](const Event& e, const std::string&) {
        return e.op == Op::SyncDir;
    });
    ASSERT_LT(synced, after.size());
    for (const Cut cut : {Cut{synced + 1, 0, synced + 1}, Cut{synced + 1, 0, look_deleted + 1}}) {
        SCOPED_TRACE(describe_cut(cut));
        WorkDir cut_dir;
        write_files(cut_dir.path(), rebuild(after, cut).files);
        Tally tally;
        (void)expect_serves(cut_dir.path(), t, progress(after, cut.at, true), tally);
    }
}

// A start writes what it replays of a log into a table before its MANIFEST records it. A power
// cut in between, after a kill that left the log's writes unsynced (the defaults), leaves the
// table beside the log as far as it was synced; with one log, that looked like a flush whose
// record the MANIFEST lost, and was refused for good. The start syncs the one log it replays
// first, so that the store opens with every write the kill kept.
TEST(PowerCut, ACutInAStartThatReplaysOneLogOpensWithTheWritesTheKillKept) {
    BlockingPool::init_global();
    // Fewer writes than a memtable holds: one log, no table.
    Trial t = fixed_trial(false, 0, 11);
    for (int i = 0; i < 6; ++i) {
        Txn txn;
        for (int k = 0; k < 20; ++k)
            txn.push_back({"k/" + std::to_string(i * 20 + k), std::string(200, 'a' + i)});
        t.add(std::move(txn));
    }
    WorkDir work;
    const Events events = record_commits(work.path() + "/first", t, false);
    ASSERT_FALSE(testing::Test::HasFailure());
    const size_t kill =
        find_event(events, 0,
                   [](const Event& e, const std::string&) {
                       return e.op == Op::Mark && e.mark == Mark::Ack && e.at + 1 == 6;
                   }) +
        1;
    ASSERT_LE(kill, events.size());
    const Rebuilt killed = rebuild(events, Cut{kill, kill, kill});
    WorkDir look;
    write_files(look.path(), killed.files);
    const uint64_t first_log = read_manifest_tables(*store_env(nullptr), look.path()).first_log;
    ASSERT_EQ(std::count_if(killed.files.begin(), killed.files.end(),
                            [first_log](const auto& f) {
                                return f.first.ends_with(".log") &&
                                       std::stoull(f.first) >= first_log;
                            }),
              1);
    ASSERT_FALSE(std::any_of(killed.files.begin(), killed.files.end(),
                             [](const auto& f) { return f.first.ends_with(".sst"); }));
    const Events after = record_start_after_kill(events, kill, work.path() + "/second", t.env);
    ASSERT_FALSE(testing::Test::HasFailure());
    // The start's table, synced.
    const size_t table = find_event(after, kill, [](const Event& e, const std::string& name) {
        return e.op == Op::Sync && name.ends_with(".sst");
    });
    ASSERT_LT(table, after.size()) << "the start wrote no table";
    // What was not synced lost, the table's entry in the directory kept.
    const Cut cut{table + 1, 0, table + 1};
    WorkDir cut_dir;
    write_files(cut_dir.path(), rebuild(after, cut).files);
    Tally tally;
    (void)expect_serves(cut_dir.path(), t, Progress{6, 6}, tally);
    EXPECT_EQ(tally.tables_let_go, 1u);
}

// A kill after a flush's MANIFEST record was written and before it was synced leaves, under the
// defaults, the flushed logs unsynced beside the one the record starts from. The start syncs that
// one log (see the test above): a power cut after that sync, with the record still unsynced, left
// the older logs emptied behind the newer one whole, and the start replayed the newer writes
// without the older (it served no prefix of the transactions). The record goes on the disk first.
TEST(PowerCut, ACutInAStartAfterAKillBeforeAFlushsRecordWasSyncedOpensWithAPrefix) {
    BlockingPool::init_global();
    Trial t = fixed_trial(false, 120, 13);
    // Flushes alone: no compaction's unrecorded output beside a flush's record, and no newer
    // memtable's log or table (the writes went on past a flush on a slow disk, and no flush fit).
    t.env["NIMBRAL_ROCKSDB_FILE_COMPACTION_TRIGGER"] = "1000";
    t.flushes_alone = true;
    WorkDir work;
    const Events events = record_commits(work.path() + "/first", t, false);
    ASSERT_FALSE(testing::Test::HasFailure());
    // The first write of the MANIFEST after which the records as written list every table and
    // start from one log, and the synced ones from an older log that is still there.
    const auto logs_from = [](const Rebuilt& r, uint64_t from) {
        std::vector<uint64_t> out;
        for (const auto& [name, bytes] : r.files)
            if (name.ends_with(".log") && std::stoull(name) >= from)
                out.push_back(std::stoull(name));
        return out;
    };
    size_t kill = 0;
    for (size_t i = 0; i < events.size() && kill == 0; ++i) {
        if (events[i].op != Op::Write || !names_of(events)[events[i].id].starts_with("MANIFEST-"))
            continue;
        WorkDir look;
        const Rebuilt killed = rebuild(events, Cut{i + 1, i + 1, i + 1});
        write_files(look.path() + "/killed", killed.files);
        write_files(look.path() + "/synced", rebuild(events, Cut{i + 1, 0, i + 1}).files);
        const ManifestTables k = read_manifest_tables(*store_env(nullptr), look.path() + "/killed");
        const ManifestTables s = read_manifest_tables(*store_env(nullptr), look.path() + "/synced");
        const bool all_listed =
            std::all_of(killed.files.begin(), killed.files.end(), [&k](const auto& f) {
                return !f.first.ends_with(".sst") || k.listed.contains(std::stoull(f.first));
            });
        if (k.whole && s.whole && all_listed && logs_from(killed, k.first_log).size() == 1 &&
            logs_from(killed, s.first_log).size() > 1)
            kill = i + 1;
    }
    ASSERT_GT(kill, 0u) << "no flush whose record a kill can leave unsynced";
    const size_t acked = progress(events, kill, true).begun;
    const Events after = record_start_after_kill(events, kill, work.path() + "/second", t.env);
    ASSERT_FALSE(testing::Test::HasFailure());
    // Every point of the start up to its new MANIFEST, what was not synced lost.
    const size_t made = find_event(after, kill, [](const Event& e, const std::string& name) {
        return e.op == Op::Create && name.starts_with("MANIFEST-");
    });
    ASSERT_LT(made, after.size());
    for (size_t at = kill + 1; at <= made; ++at) {
        for (const Cut cut : {Cut{at, 0, last_dir_sync(after, at)}, Cut{at, 0, at}}) {
            SCOPED_TRACE(describe_cut(cut));
            WorkDir cut_dir;
            write_files(cut_dir.path(), rebuild(after, cut).files);
            Tally tally;
            (void)expect_serves(cut_dir.path(), t, Progress{acked, 0}, tally);
            if (testing::Test::HasFailure()) return;
        }
    }
}

// The first point of `events` after the first write into a log at which a kill leaves two logs
// with writes for the store to replay, and tables listed or not as `tables` says; `events.size()`
// when there is none.
size_t two_logs_replayed(const Events& events, bool tables) {
    const auto names = names_of(events);
    std::set<uint64_t> written;
    for (size_t i = 0; i < events.size(); ++i) {
        const Event& e = events[i];
        if (e.op != Op::Write || !names.at(e.id).ends_with(".log") || !written.insert(e.id).second)
            continue;
        WorkDir look;
        write_files(look.path(), rebuild(events, Cut{i + 1, i + 1, i + 1}).files);
        const ManifestTables manifest = read_manifest_tables(*store_env(nullptr), look.path());
        if (manifest.listed.empty() != tables && logs_with_writes(look.path()).size() == 2)
            return i + 1;
    }
    return events.size();
}

// The fixed trial with memtables that are flushed three at a time: its first logs are replayed
// with no table written before them.
Trial unflushed_trial() {
    Trial t = fixed_trial(false, 120, 17);
    t.env["NIMBRAL_ROCKSDB_MIN_WRITE_BUFFER_NUMBER_TO_MERGE"] = "3";
    t.env["NIMBRAL_ROCKSDB_MAX_WRITE_BUFFER_NUMBER"] = "6";
    return t;
}

// Each file's unsynced tail is written back on its own: a power cut can keep a newer log's writes
// and not an older one's. The store must open with the transactions as far as they follow each
// other (it replayed both logs and served the newer transactions without the older ones), also
// where the older log was a new store's first, which holds its first transaction (the store was
// refused then as one of an outdated version, that transaction being the version).
TEST(PowerCut, ACutThatKeepsANewerLogAndNotAnOlderOneOpensWithThePrefixBeforeTheOlder) {
    BlockingPool::init_global();
    for (const bool tables : {false, true}) {
        SCOPED_TRACE(tables ? "after a flush" : "a new store's first log");
        const Trial t = tables ? fixed_trial(false, 120, 17) : unflushed_trial();
        WorkDir work;
        const Events events = record_commits(work.path() + "/first", t, false);
        ASSERT_FALSE(testing::Test::HasFailure());
        const size_t at = two_logs_replayed(events, tables);
        ASSERT_LT(at, events.size()) << "no point with two logs to replay";
        Rebuilt cut = rebuild(events, Cut{at, at, at});
        WorkDir cut_dir;
        write_files(cut_dir.path(), cut.files);
        const std::string older = logs_with_writes(cut_dir.path()).front();
        ASSERT_TRUE(cut.synced[older].empty()) << "the defaults synced a log";
        cut.files[older].clear();
        write_files(cut_dir.path(), cut.files);
        Tally tally;
        const std::optional<Model> served =
            expect_serves(cut_dir.path(), t, progress(events, at, false), tally);
        // A new store's newer writes went with its first log's.
        if (served && !tables) {
            EXPECT_TRUE(*served == t.after[0]);
        }
    }
}

// A file system that makes a synced file's own new name durable and not the names made before it
// let a start's table (of the logs a kill left) outlast the name of the newer of those logs, the
// older emptied: a table beside one empty log, which the look took for a flush whose MANIFEST
// record was lost, and refused the store for good. Only writes the defaults did not promise were
// lost: it must open, with a prefix.
TEST(PowerCut, ACutThatKeepsASyncedTablesNameAndNotTheLogsBeforeItOpensWithAPrefix) {
    BlockingPool::init_global();
    // No table for the look to delete, which would put the names on the disk.
    const Trial t = unflushed_trial();
    WorkDir work;
    const Events events = record_commits(work.path() + "/first", t, false);
    ASSERT_FALSE(testing::Test::HasFailure());
    const size_t kill = two_logs_replayed(events, false);
    ASSERT_LT(kill, events.size()) << "no point with two logs to replay";
    const Events after = record_start_after_kill(events, kill, work.path() + "/second", t.env);
    ASSERT_FALSE(testing::Test::HasFailure());
    const size_t table = find_event(after, kill, [](const Event& e, const std::string& name) {
        return e.op == Op::Sync && name.ends_with(".sst");
    });
    ASSERT_LT(table, after.size()) << "the start wrote no table";
    Cut cut{table + 1, 0, last_dir_sync(after, table + 1)};
    cut.own_names = true;
    SCOPED_TRACE(describe_cut(cut));
    WorkDir cut_dir;
    write_files(cut_dir.path(), rebuild(after, cut).files);
    Tally tally;
    (void)expect_serves(cut_dir.path(), t, Progress{progress(events, kill, false).begun, 0}, tally);
}

// Pages of a log reach the disk in no order: a power cut can keep a later one where the ones before
// it read as zeros, the room the log holds ahead of its writes. RocksDB reads a zero header as a
// block's end and goes on at the next block; a store whose first log lost its first pages served
// the writes after them without the ones before (its first transaction, the store's version among
// them in the tracker's, and the store was then refused for good). Under the defaults nothing of
// it was promised: it must open with a prefix, here none of the transactions, and also where the
// hole is in the middle of the log, with the ones before it; and the same when the next start has
// NIMBRAL_SYNC_DATA=true, as the log was written without syncs all the same (that start refused
// it, taking its own setting for the log's).
TEST(PowerCut, ALogWhoseEarlierPagesReadAsZerosOpensWithThePrefixBeforeThem) {
    BlockingPool::init_global();
    Trial t = fixed_trial(false, 120, 19);
    // One log, no table.
    t.env["NIMBRAL_ROCKSDB_WRITE_BUFFER_SIZE"] = "64m";
    WorkDir work;
    const Events events = record_commits(work.path() + "/first", t, false);
    ASSERT_FALSE(testing::Test::HasFailure());
    const Rebuilt whole = rebuild(events, Cut{events.size(), events.size(), events.size()});
    WorkDir look;
    write_files(look.path(), whole.files);
    const std::vector<std::string> logs = logs_with_writes(look.path());
    ASSERT_EQ(logs.size(), 1u);
    const uint64_t size = whole.files.at(logs.front()).size();
    ASSERT_GT(size, 40 * kPage) << "a log too short for a hole before a later page";
    const Env sync_on = other_setting(t.env);
    for (const uint64_t from : {uint64_t{0}, size / 2 / kPage * kPage}) {
        Rebuilt cut = whole;
        std::fill_n(cut.files[logs.front()].begin() + static_cast<ptrdiff_t>(from), 8 * kPage,
                    '\0');
        // Started next under the defaults, and with NIMBRAL_SYNC_DATA=true, as a user turns it
        // on after a power cut: the log was written without syncs either way (it was refused).
        std::optional<Model> under_defaults;
        for (const bool sync_start : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "zeros from " << from << ", started "
                         << (sync_start ? "with sync on" : "under the defaults"));
            WorkDir cut_dir;
            write_files(cut_dir.path(), cut.files);
            Tally tally;
            const std::optional<Model> served =
                expect_serves(cut_dir.path(), t, progress(events, events.size(), false), tally,
                              sync_start ? &sync_on : nullptr);
            if (!served) continue;
            if (sync_start) {
                EXPECT_TRUE(under_defaults && *served == *under_defaults)
                    << "served otherwise than a start under the defaults";
                continue;
            }
            under_defaults = served;
            if (from == 0) {
                EXPECT_TRUE(*served == t.after[0]);
            } else {
                EXPECT_FALSE(*served == t.after[0]) << "none of the transactions before the hole";
                EXPECT_FALSE(*served == t.after.back()) << "the transactions after the hole";
            }
        }
    }
}

// The first write of a MANIFEST after which a page's end is inside the payload of one of its
// records, the record's header whole before it (the records read from the file's start): the
// write's index and that end; `events.size()` when there is none.
std::pair<size_t, uint64_t> first_record_across_a_page_end(const Events& events) {
    const auto names = names_of(events);
    std::map<uint64_t, std::string> files;
    std::map<uint64_t, uint64_t> next_record;
    for (size_t i = 0; i < events.size(); ++i) {
        const Event& e = events[i];
        if (e.op != Op::Write || !names.at(e.id).starts_with("MANIFEST-")) continue;
        std::string& file = files[e.id];
        if (file.size() < e.at + e.bytes.size()) file.resize(e.at + e.bytes.size());
        file.replace(e.at, e.bytes.size(), e.bytes);
        uint64_t& at = next_record[e.id];
        for (;;) {
            // Fewer bytes than a header before a block's end are zeros: the next record begins
            // the next block.
            if (at % kLogBlock + kRecordHeader > kLogBlock) at = (at / kLogBlock + 1) * kLogBlock;
            if (at + kRecordHeader > file.size()) break;
            const auto byte = [&](uint64_t n) { return uint64_t{uint8_t(file[at + n])}; };
            const uint64_t payload = at + kRecordHeader;
            const uint64_t next = payload + (byte(4) | byte(5) << 8);
            const uint64_t page_end = (payload + kPage - 1) / kPage * kPage;
            if (page_end < std::min<uint64_t>(next, file.size())) return {i, page_end};
            if (next > file.size()) break;
            at = next;
        }
    }
    return {events.size(), 0};
}

// A MANIFEST record written and not yet synced can lose its later page to a power cut and keep its
// earlier one, its header there: RocksDB reads a record whose sum does not hold, and refused the
// store as damaged, though no sync had promised the record and the store had acted on none of it.
TEST(PowerCut, AManifestRecordACutTornBeforeItsSyncOpens) {
    BlockingPool::init_global();
    for (const bool sync : {false, true}) {
        SCOPED_TRACE(sync ? "NIMBRAL_SYNC_DATA=true" : "the defaults");
        // Last, a key that sorts after every other and is three pages long, flushed by the
        // shutdown after it: the MANIFEST record of the table that holds it names it as that
        // table's largest key, so that record spans more than two pages' ends, wherever the
        // records of the background work before it left the MANIFEST's end.
        Trial t = fixed_trial(sync, 120, 23);
        t.add(Txn{{"zz/" + std::string(3 * kPage, 'z'), std::string(100, 'v')}});
        WorkDir work;
        const Events events = record_commits(work.path() + "/first", t, false, true);
        ASSERT_FALSE(testing::Test::HasFailure());
        const auto [at, page_end] = first_record_across_a_page_end(events);
        ASSERT_LT(at, events.size()) << "the long key's table has no MANIFEST record past a page";
        const Event& torn = events[at];
        Rebuilt cut = rebuild(events, Cut{at + 1, at + 1, at + 1});
        std::string& manifest = cut.files[names_of(events).at(torn.id)];
        ASSERT_EQ(manifest.size(), torn.at + torn.bytes.size());
        std::fill(manifest.begin() + static_cast<ptrdiff_t>(page_end), manifest.end(), '\0');
        WorkDir cut_dir;
        write_files(cut_dir.path(), cut.files);
        Tally tally;
        (void)expect_serves(cut_dir.path(), t, progress(events, at + 1, sync), tally);
    }
}

// How many of the transactions `t/0`, `t/1`, ... the contents hold, as a prefix: none when they
// hold a later one without an earlier.
std::optional<size_t> prefix_of(const Model& m) {
    size_t n = 0;
    for (const auto& [k, v] : m)
        if (k.starts_with("t/")) ++n;
    for (size_t i = 0; i < n; ++i)
        if (!m.contains("t/" + std::to_string(100000 + i))) return std::nullopt;
    return n;
}

// A clean shutdown flushes the memtable and leaves the log it switched to empty, which stays
// through the next start and run. A kill in that run after its last acknowledgement, the start's
// MANIFEST cut back to each of its record ends: the records lost may be those that retired that
// log, and those of a flush in that run whose log is gone. Every cut is refused, or serves at
// least the prefix RocksDB's own open of the same files serves; where that open serves less than
// the whole MANIFEST does, or refuses, the cut is refused (but for a kill while a flush's logs were
// deleted, whose oldest are left).
TEST(PowerCut, AStartsManifestCutAfterACleanShutdownServesWhatRocksdbAloneServesOrIsRefused) {
    BlockingPool::init_global();
    const std::vector<Env> envs{
        {},
        {{"NIMBRAL_SYNC_DATA", "true"}},
        {{"NIMBRAL_ROCKSDB_COMPACTION_STYLE", "universal"}},
        // Small memtables: flushes in both runs, compactions.
        {{"NIMBRAL_ROCKSDB_WRITE_BUFFER_SIZE", "16k"},
         {"NIMBRAL_ROCKSDB_FILE_COMPACTION_TRIGGER", "2"},
         {"NIMBRAL_ROCKSDB_COMPACTION_STYLE", "universal"}},
        {{"NIMBRAL_ROCKSDB_WRITE_BUFFER_SIZE", "16k"}},
    };
    for (const Env& env : envs) {
        SCOPED_TRACE(describe_settings(env));
        Trial t;
        t.env = env;
        for (size_t i = 0; i < 140; ++i)
            t.add(Txn{{"t/" + std::to_string(100000 + i), std::string(200 + i % 700, 'v')}});
        WorkDir work;
        const std::string dir = work.path() + "/store";
        auto rec = std::make_shared<Recorder>(dir);
        {
            auto ds = RocksdbDatastore::open(dir, settings(env), rec);
            ASSERT_TRUE(ds.has_value()) << describe(ds);
            commit(*ds, *rec, t, 0, 100, true);
        }
        if (testing::Test::HasFatalFailure()) return;
        auto rec2 = std::make_shared<Recorder>(dir, rec->events());
        {
            auto ds = RocksdbDatastore::open(dir, settings(env), rec2);
            ASSERT_TRUE(ds.has_value()) << describe(ds);
            commit(*ds, *rec2, t, 100, 140, false);
        }
        if (testing::Test::HasFatalFailure()) return;
        const Events events = rec2->events();
        // After the last acknowledgement, or before a compaction the start set going deletes a
        // table, whichever comes first: the tables the start's records list are all there.
        const size_t from = rec->events().size();
        const size_t kill =
            std::min(find_event(events, from,
                                [](const Event& e, const std::string&) {
                                    return e.op == Op::Mark && e.mark == Mark::Ack && e.at == 139;
                                }) +
                         1,
                     find_event(events, from, [](const Event& e, const std::string& name) {
                         return e.op == Op::Delete && name.ends_with(".sst");
                     }));
        ASSERT_LE(kill, events.size());
        const size_t acked = progress(events, kill, true).promised;
        const std::string killed = work.path() + "/killed";
        write_files(killed, rebuild(events, Cut{kill, kill, kill}).files);
        const std::string manifest = current_manifest(killed);
        std::ifstream in(manifest, std::ios::binary);
        const std::vector<uint64_t> ends = manifest_record_ends(
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        ASSERT_FALSE(ends.empty());
        ASSERT_EQ(ends.back(), std::filesystem::file_size(manifest));
        const uint64_t first_log = read_manifest_tables(*store_env(nullptr), killed).first_log;
        // RocksDB's open writes the store it opens: each open is of a copy.
        const std::string uncut = work.path() + "/whole";
        std::filesystem::copy(killed, uncut);
        const std::optional<Model> whole = rocksdb_alone(uncut, env);
        ASSERT_TRUE(whole.has_value());
        ASSERT_GE(prefix_of(*whole).value_or(0), acked) << "a kill lost acknowledged transactions";
        size_t served_cuts = 0;
        for (const uint64_t end : ends) {
            SCOPED_TRACE(testing::Message() << manifest << " cut back to " << end << " of "
                                            << ends.back() << " bytes");
            const std::string alone = work.path() + "/alone";
            const std::string cut = work.path() + "/cut";
            for (const std::string& to : {alone, cut}) {
                std::filesystem::remove_all(to);
                std::filesystem::copy(killed, to);
                std::filesystem::resize_file(current_manifest(to), end);
            }
            const std::optional<Model> oracle = rocksdb_alone(alone, env);
            const bool short_of_rows = !oracle || *oracle != *whole;
            const bool logs_left = !logs_let_go(cut, first_log).empty();
            for (int start = 0; start < 2; ++start) {
                SCOPED_TRACE(testing::Message() << "start " << start);
                auto ds = RocksdbDatastore::open(cut, settings(env));
                if (short_of_rows && !logs_left) {
                    expect_refused_as_damaged(ds);
                    continue;
                }
                if (!ds) {
                    EXPECT_NE(end, ends.back()) << "refused: " << describe(ds);
                    continue;
                }
                const std::optional<size_t> served = prefix_of(read_model(*ds));
                ASSERT_TRUE(served.has_value()) << "served no prefix of the transactions";
                if (!short_of_rows) {
                    EXPECT_GE(*served, prefix_of(*oracle)) << "RocksDB alone serves more";
                }
                if (start == 0 && end != ends.back()) ++served_cuts;
            }
        }
        // A cut that serves the store: the one of the record that retired the shutdown's log.
        EXPECT_GT(served_cuts, 0u) << "no cut reached the case";
    }
}

// What the replay's reading of an empty log rests on: of the store's one family, a run leaves an
// empty log only as its newest. A flush of a memtable that holds no write makes no log, and a
// switch makes a new log only once the one it leaves holds a write; so an empty log before a log
// with writes is a shutdown's or a start's, before the start whose MANIFEST lists them, or one a
// power cut emptied. Flushes by size, by hand, of an empty memtable and twice in a row, under the
// defaults and with small buffers, over three runs with a clean shutdown between.
TEST(PowerCut, ARunLeavesAnEmptyLogOnlyAsItsNewest) {
    const std::vector<Env> envs{{},
                                {{"NIMBRAL_ROCKSDB_WRITE_BUFFER_SIZE", "16k"}},
                                {{"NIMBRAL_ROCKSDB_WRITE_BUFFER_SIZE", "16k"},
                                 {"NIMBRAL_ROCKSDB_COMPACTION_STYLE", "universal"}}};
    for (const Env& env : envs) {
        SCOPED_TRACE(describe_settings(env));
        WorkDir work;
        const std::string dir = work.path() + "/store";
        ::rocksdb::Options options = store_options(settings(env)).value().options;
        options.create_if_missing = true;
        options.info_log = std::make_shared<NoLog>();
        options.env = store_env(nullptr).get();
        // Each log on the disk, oldest first, and whether it holds a write; one deleted once its
        // flush is recorded can go while it is read.
        const auto logs = [&dir] {
            std::map<uint64_t, bool> out;
            for (const auto& e : std::filesystem::directory_iterator(dir)) {
                if (e.path().extension() != ".log") continue;
                bool any = false;
                const LogRead read =
                    read_log(*store_env(nullptr), e.path().string(), [&any](std::string_view) {
                        any = true;
                        return false;
                    });
                if (read.status.ok()) out.emplace(std::stoull(e.path().stem()), any);
            }
            return out;
        };
        for (int run = 0; run < 3; ++run) {
            ::rocksdb::DB* raw = nullptr;
            ASSERT_TRUE(::rocksdb::DB::Open(options, dir, &raw).ok());
            const std::unique_ptr<::rocksdb::DB> db(raw);
            // The start's log: the shutdown before it left the one before empty.
            const uint64_t started = logs().rbegin()->first;
            ::rocksdb::FlushOptions wait;
            for (int step = 0; step < 40; ++step) {
                SCOPED_TRACE(testing::Message() << "run " << run << ", step " << step);
                for (int i = 0; step % 4 != 3 && i < 60; ++i) {
                    const std::string key = "k" + std::to_string(run * 100000 + step * 100 + i);
                    ASSERT_TRUE(
                        db->Put(::rocksdb::WriteOptions(), key, std::string(300, 'v')).ok());
                }
                if (step % 3 == 0) {
                    ASSERT_TRUE(db->Flush(wait).ok());
                    // The second of two flushes in a row finds the memtable empty, and its log
                    // too: it makes no log.
                    const uint64_t newest = logs().rbegin()->first;
                    ASSERT_TRUE(db->Flush(wait).ok());
                    EXPECT_EQ(logs().rbegin()->first, newest);
                } else if (step % 5 == 0) {
                    ASSERT_TRUE(db->Flush(wait).ok());
                }
                if (step % 7 == 0) {
                    ASSERT_TRUE(db->FlushWAL(true).ok());
                }
                const std::map<uint64_t, bool> now = logs();
                ASSERT_FALSE(now.empty());
                for (auto it = now.lower_bound(started); std::next(it) != now.end(); ++it)
                    EXPECT_TRUE(it->second) << "the log " << it->first
                                            << " holds no write, though a newer one is there";
            }
        }
    }
}

TEST(PowerCut, EveryCutUnderTheDefaultsOpensWithAPrefixOfTheWritesThatHoldsThePromisedOnes) {
    run(false);
}

TEST(PowerCut, EveryCutWithSyncedWritesOpensWithEveryAcknowledgedWrite) {
    run(true);
}

}  // namespace
}  // namespace kvs_test::power_cut
