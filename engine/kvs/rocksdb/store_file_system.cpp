#include "engine/kvs/rocksdb/store_file_system.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace engine::kvs::rocksdb {
namespace {

using ::rocksdb::FileOptions;
using ::rocksdb::FSWritableFile;
using ::rocksdb::IODebugContext;
using ::rocksdb::IOOptions;
using ::rocksdb::IOStatus;
using ::rocksdb::Slice;

// A failed call as RocksDB's own POSIX files word it ("While appending to file: <path>: <what
// the system says>"), with the subcodes its error handling reads: a full disk is NoSpace, which
// the store's file manager recovers from once space is free; a device error may pass, so it is
// retryable, which makes RocksDB resume by itself instead of refusing writes until a restart.
//
// A file that cannot be made for want of space is the exception: RocksDB 7.8 takes a full disk
// met while it switches to a new log as past resuming, where a passing device error met there is
// resumed from like any other, and the log in use is whole either way. So that failure is
// worded as the passing device error it is to the store (`creating`).
//
// A process out of descriptors (EMFILE, ENFILE) is no disk fault either: it passes once
// descriptors are free, so it is retryable too.
IOStatus io_error(std::string_view context, const std::string& path, int err,
                  bool creating = false) {
    const std::string what = std::string(context) + ": " + path;
    const char* reason = std::strerror(err);
    IOStatus s;
    switch (err) {
        case ENOSPC:
        case EDQUOT:
            s = creating ? IOStatus::IOError(what, reason) : IOStatus::NoSpace(what, reason);
            s.SetRetryable(true);
            return s;
        case ENOENT:
            return IOStatus::PathNotFound(what, reason);
        case EIO:
        case EAGAIN:
        case EBUSY:
        case EINTR:
        case ETIMEDOUT:
        case ENOMEM:
        case EMFILE:
        case ENFILE:
            s = IOStatus::IOError(what, reason);
            s.SetRetryable(true);
            return s;
        default:
            return IOStatus::IOError(what, reason);
    }
}

// A failure of RocksDB's own reading files, retryable when the process was out of descriptors,
// as `io_error` words ours: their text is all that tells.
IOStatus passing_if_short(IOStatus s) {
    if (s.ok() || !s.IsIOError()) return s;
    const std::string text = s.ToString();
    if (text.find(std::strerror(EMFILE)) != std::string::npos ||
        text.find(std::strerror(ENFILE)) != std::string::npos)
        s.SetRetryable(true);
    return s;
}

// The last open of a file for reading that failed on this thread (see `take_failed_read_open`).
thread_local std::string failed_read_open;

// Room a new log takes on the disk as it is made, or it is not made. RocksDB 7.8 allocates a
// log's room at its first write, a failure of that allocation passing unseen, and cannot resume
// from a failed write of a log whose memtable holds nothing yet (see `resumable` in
// datastore.cpp), as the first writes into a new one are: on a disk that filled since the log
// was made, those writes would fail so. A full disk fails no write into room allocated already,
// and a log that cannot be made is resumed from. This holds the first commits of any ordinary
// size; RocksDB allocates the rest as the log grows.
constexpr uint64_t kLogRoom = uint64_t{256} << 10;

// The call's injected failure, or 0.
int injected(FileFaults* faults, FileCall call, const std::string& path) {
    return faults != nullptr ? faults->fail(call, path) : 0;
}

// A file the store writes: every write goes to the system at once (RocksDB buffers above it),
// at the offset this file keeps, so an append after a failed one starts where the file ends.
class StoreWritableFile final : public FSWritableFile {
  public:
    // `room`: the bytes from the start allocated already.
    StoreWritableFile(std::string path, int fd, uint64_t size, uint64_t room,
                      const FileOptions& options, FileFaults* faults)
        : FSWritableFile(options),
          path_(std::move(path)),
          fd_(fd),
          size_(size),
          allocated_end_(room),
          allow_fallocate_(options.allow_fallocate),
          faults_(faults) {}
    ~StoreWritableFile() override {
        if (fd_ >= 0) (void)close_file();
    }

    using FSWritableFile::Append;
    using FSWritableFile::PositionedAppend;
    IOStatus Append(const Slice& data, const IOOptions&, IODebugContext*) override {
        return write_at(data, size_, "While appending to file");
    }
    IOStatus PositionedAppend(const Slice& data, uint64_t offset, const IOOptions&,
                              IODebugContext*) override {
        return write_at(data, offset, "While pwrite to file at offset " + std::to_string(offset));
    }
    IOStatus PositionedAppend(const Slice& data, uint64_t offset, const IOOptions& options,
                              const ::rocksdb::DataVerificationInfo&,
                              IODebugContext* dbg) override {
        return PositionedAppend(data, offset, options, dbg);
    }
    IOStatus Truncate(uint64_t size, const IOOptions&, IODebugContext*) override {
        int err = injected(faults_, FileCall::Truncate, path_);
        if (err == 0 && ::ftruncate(fd_, static_cast<off_t>(size)) != 0) err = errno;
        if (err != 0)
            return io_error("While ftruncate file to size " + std::to_string(size), path_, err);
        size_ = size;
        return IOStatus::OK();
    }
    IOStatus Close(const IOOptions&, IODebugContext*) override { return close_file(); }
    // Nothing is held here between the calls.
    IOStatus Flush(const IOOptions&, IODebugContext*) override { return IOStatus::OK(); }
    IOStatus Sync(const IOOptions&, IODebugContext*) override {
        return sync(::fdatasync, "While fdatasync");
    }
    IOStatus Fsync(const IOOptions&, IODebugContext*) override {
        return sync(::fsync, "While fsync");
    }
    bool IsSyncThreadSafe() const override { return true; }
    uint64_t GetFileSize(const IOOptions&, IODebugContext*) override { return size_; }

    IOStatus RangeSync(uint64_t offset, uint64_t nbytes, const IOOptions& options,
                       IODebugContext* dbg) override {
        if (!range_sync_) return FSWritableFile::RangeSync(offset, nbytes, options, dbg);
        int err = injected(faults_, FileCall::RangeSync, path_);
        if (err == 0 && ::sync_file_range(fd_, static_cast<off64_t>(offset),
                                          static_cast<off64_t>(nbytes), SYNC_FILE_RANGE_WRITE) != 0)
            err = errno;
        // Not offered here: the whole-file sync the writer ends with does the work.
        if (err == ENOSYS || err == EOPNOTSUPP) {
            range_sync_ = false;
            return FSWritableFile::RangeSync(offset, nbytes, options, dbg);
        }
        if (err != 0) return io_error("While sync_file_range", path_, err);
        return IOStatus::OK();
    }

    // Room ahead of the writes, past the file's end, so that appends seldom wait on the file
    // system's allocation; a failure only means they will.
    IOStatus Allocate(uint64_t offset, uint64_t len, const IOOptions&, IODebugContext*) override {
        if (!allow_fallocate_) return IOStatus::OK();
        int err = injected(faults_, FileCall::Allocate, path_);
        if (err == 0 && ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                                    static_cast<off_t>(len)) != 0)
            err = errno;
        if (err == EOPNOTSUPP || err == ENOSYS) {
            allow_fallocate_ = false;
            return IOStatus::OK();
        }
        if (err != 0)
            return io_error("While fallocate offset " + std::to_string(offset), path_, err);
        allocated_end_ = std::max(allocated_end_, offset + len);
        return IOStatus::OK();
    }

  private:
    IOStatus write_at(const Slice& data, uint64_t offset, std::string_view context) {
        const char* p = data.data();
        size_t left = data.size();
        uint64_t at = offset;
        while (left > 0) {
            int err = injected(faults_, FileCall::Write, path_);
            if ((err == ENOSPC || err == EDQUOT) && at + left <= allocated_end_ &&
                !faults_->fills_allocated_room())
                err = 0;
            ssize_t n = err == 0 ? ::pwrite(fd_, p, left, static_cast<off_t>(at)) : -1;
            if (n < 0) {
                if (err == 0) err = errno;
                if (err == EINTR) continue;
                // What did reach the file counts: the next append goes after it.
                size_ = std::max(size_, at);
                return io_error(context, path_, err);
            }
            p += n;
            left -= static_cast<size_t>(n);
            at += static_cast<uint64_t>(n);
        }
        size_ = std::max(size_, at);
        return IOStatus::OK();
    }

    IOStatus sync(int (*call)(int), std::string_view context) {
        int err = injected(faults_, FileCall::Sync, path_);
        if (err == 0 && call(fd_) != 0) err = errno;
        if (err != 0) return io_error(context, path_, err);
        return IOStatus::OK();
    }

    IOStatus close_file() {
        if (fd_ < 0) return IOStatus::OK();
        // Room allocated past the end goes back; best effort, as the file is whole without it.
        if (allocated_end_ > size_)
            (void)::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                              static_cast<off_t>(size_),
                              static_cast<off_t>(allocated_end_ - size_));
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0 && errno != EINTR) return io_error("While closing file", path_, errno);
        return IOStatus::OK();
    }

    std::string path_;
    int fd_;
    uint64_t size_;
    uint64_t allocated_end_;
    bool allow_fallocate_;
    bool range_sync_ = true;
    FileFaults* faults_;
};

// A directory the store syncs, its failures worded and classed as a file's are: a device error
// there is as passing as in a file.
class StoreDirectory final : public ::rocksdb::FSDirectory {
  public:
    StoreDirectory(std::string path, int fd, FileFaults* faults)
        : path_(std::move(path)), fd_(fd), faults_(faults) {}
    ~StoreDirectory() override {
        if (fd_ >= 0) ::close(fd_);
    }
    IOStatus Fsync(const IOOptions&, IODebugContext*) override {
        int err = injected(faults_, FileCall::SyncDirectory, path_);
        if (err == 0 && ::fsync(fd_) != 0) err = errno;
        // A file system that cannot sync a directory has nothing to sync.
        if (err == EINVAL || err == ENOTSUP) return IOStatus::OK();
        if (err != 0) return io_error(kSyncDirectoryContext, path_, err);
        return IOStatus::OK();
    }
    IOStatus Close(const IOOptions&, IODebugContext*) override {
        if (fd_ < 0) return IOStatus::OK();
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0 && errno != EINTR)
            return io_error("While closing directory", path_, errno);
        return IOStatus::OK();
    }

  private:
    std::string path_;
    int fd_;
    FileFaults* faults_;
};

class StoreFileSystem final : public ::rocksdb::FileSystemWrapper {
  public:
    explicit StoreFileSystem(std::shared_ptr<FileFaults> faults)
        : FileSystemWrapper(::rocksdb::FileSystem::Default()), faults_(std::move(faults)) {}

    const char* Name() const override { return "QvrStoreFileSystem"; }

    IOStatus NewWritableFile(const std::string& fname, const FileOptions& options,
                             std::unique_ptr<FSWritableFile>* result,
                             IODebugContext* dbg) override {
        if (!ours(options)) return target()->NewWritableFile(fname, options, result, dbg);
        return open_writable(fname, O_CREAT | O_TRUNC, options, result);
    }
    IOStatus ReopenWritableFile(const std::string& fname, const FileOptions& options,
                                std::unique_ptr<FSWritableFile>* result,
                                IODebugContext* dbg) override {
        if (!ours(options)) return target()->ReopenWritableFile(fname, options, result, dbg);
        return open_writable(fname, O_CREAT, options, result, true);
    }
    // A recycled log is renamed and written over from its start.
    IOStatus ReuseWritableFile(const std::string& fname, const std::string& old_fname,
                               const FileOptions& options, std::unique_ptr<FSWritableFile>* result,
                               IODebugContext* dbg) override {
        if (!ours(options))
            return target()->ReuseWritableFile(fname, old_fname, options, result, dbg);
        IOStatus s = RenameFile(old_fname, fname, options.io_options, dbg);
        if (!s.ok()) return s;
        return open_writable(fname, O_CREAT, options, result);
    }

    IOStatus NewSequentialFile(const std::string& fname, const FileOptions& options,
                               std::unique_ptr<::rocksdb::FSSequentialFile>* result,
                               IODebugContext* dbg) override {
        if (int err = injected(faults_.get(), FileCall::Open, fname))
            return io_error("While opening a file for sequentially reading", fname, err);
        return passing_if_short(target()->NewSequentialFile(fname, options, result, dbg));
    }
    IOStatus NewRandomAccessFile(const std::string& fname, const FileOptions& options,
                                 std::unique_ptr<::rocksdb::FSRandomAccessFile>* result,
                                 IODebugContext* dbg) override {
        IOStatus s;
        if (int err = injected(faults_.get(), FileCall::Open, fname))
            s = io_error("While open a file for random read", fname, err);
        else
            s = passing_if_short(target()->NewRandomAccessFile(fname, options, result, dbg));
        if (!s.ok()) failed_read_open = s.ToString();
        return s;
    }
    IOStatus NewDirectory(const std::string& name, const IOOptions&,
                          std::unique_ptr<::rocksdb::FSDirectory>* result,
                          IODebugContext*) override {
        result->reset();
        int fd;
        do {
            fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return io_error("While open directory", name, errno);
        *result = std::make_unique<StoreDirectory>(name, fd, faults_.get());
        return IOStatus::OK();
    }
    IOStatus DeleteFile(const std::string& fname, const IOOptions& options,
                        IODebugContext* dbg) override {
        if (int err = injected(faults_.get(), FileCall::Delete, fname))
            return io_error("While deleting file", fname, err);
        return target()->DeleteFile(fname, options, dbg);
    }
    IOStatus RenameFile(const std::string& src, const std::string& target_name,
                        const IOOptions& options, IODebugContext* dbg) override {
        if (int err = injected(faults_.get(), FileCall::Rename, src))
            return io_error("While renaming a file to " + target_name, src, err);
        return target()->RenameFile(src, target_name, options, dbg);
    }

  private:
    // Direct writes (which no setting asks for) are left to RocksDB. Memory-mapped ones are
    // not: a store mapped on a full disk dies of SIGBUS on its next write, and RocksDB asks for
    // them by default on files it writes outside its options (CURRENT), so writes are always
    // plain ones here.
    static bool ours(const FileOptions& options) { return !options.use_direct_writes; }

    IOStatus open_writable(const std::string& fname, int flags, const FileOptions& options,
                           std::unique_ptr<FSWritableFile>* result, bool at_end = false) {
        result->reset();
        int err = injected(faults_.get(), FileCall::Open, fname);
        int fd = -1;
        if (err == 0) {
            do {
                fd = ::open(fname.c_str(), flags | O_WRONLY | O_CLOEXEC, 0644);
            } while (fd < 0 && errno == EINTR);
            if (fd < 0) err = errno;
        }
        if (err != 0) return io_error(kCreateContext, fname, err, true);
        uint64_t size = 0;
        uint64_t room = 0;
        if (!at_end && options.allow_fallocate && fname.ends_with(".log")) {
            err = injected(faults_.get(), FileCall::Allocate, fname);
            if (err == 0 &&
                ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(kLogRoom)) != 0)
                err = errno;
            if (err == 0) {
                room = kLogRoom;
            } else if (err != EOPNOTSUPP && err != ENOSYS) {
                ::close(fd);
                (void)::unlink(fname.c_str());
                return io_error(kCreateContext, fname, err, true);
            }
        }
        if (at_end) {
            const off_t end = ::lseek(fd, 0, SEEK_END);
            if (end < 0) {
                err = errno;
                ::close(fd);
                return io_error("While lseek to the end of file", fname, err);
            }
            size = static_cast<uint64_t>(end);
        }
        *result =
            std::make_unique<StoreWritableFile>(fname, fd, size, room, options, faults_.get());
        return IOStatus::OK();
    }

    std::shared_ptr<FileFaults> faults_;
};

// The order in which names reach the disk, made the store's own: before a file is synced, the
// changes of names in its directory since that directory's last sync are synced. POSIX makes a
// name durable only by a sync of its directory, and some file systems (btrfs among them) make a
// synced file's own new name durable at its sync and no other: a table synced there can outlast the
// names of the logs made before it, which no look at the store after a power cut could tell from
// a MANIFEST that lost the record of that table. On a journalling file system a sync commits the
// names before it anyway, and the directory's sync finds nothing to write.
class NamesInOrder final : public ::rocksdb::FileSystemWrapper {
  public:
    explicit NamesInOrder(std::shared_ptr<::rocksdb::FileSystem> base)
        : FileSystemWrapper(std::move(base)) {}
    const char* Name() const override { return "QvrNamesInOrder"; }

    IOStatus NewWritableFile(const std::string& fname, const FileOptions& options,
                             std::unique_ptr<FSWritableFile>* result,
                             IODebugContext* dbg) override {
        return writable(fname, target()->NewWritableFile(fname, options, result, dbg), result);
    }
    IOStatus ReopenWritableFile(const std::string& fname, const FileOptions& options,
                                std::unique_ptr<FSWritableFile>* result,
                                IODebugContext* dbg) override {
        return writable(fname, target()->ReopenWritableFile(fname, options, result, dbg), result);
    }
    IOStatus ReuseWritableFile(const std::string& fname, const std::string& old_fname,
                               const FileOptions& options, std::unique_ptr<FSWritableFile>* result,
                               IODebugContext* dbg) override {
        return writable(fname, target()->ReuseWritableFile(fname, old_fname, options, result, dbg),
                        result);
    }
    IOStatus RenameFile(const std::string& src, const std::string& to, const IOOptions& options,
                        IODebugContext* dbg) override {
        changed(src);
        changed(to);
        return target()->RenameFile(src, to, options, dbg);
    }
    IOStatus LinkFile(const std::string& src, const std::string& to, const IOOptions& options,
                      IODebugContext* dbg) override {
        changed(to);
        return target()->LinkFile(src, to, options, dbg);
    }
    IOStatus DeleteFile(const std::string& fname, const IOOptions& options,
                        IODebugContext* dbg) override {
        changed(fname);
        return target()->DeleteFile(fname, options, dbg);
    }
    IOStatus NewDirectory(const std::string& name, const IOOptions& options,
                          std::unique_ptr<::rocksdb::FSDirectory>* result,
                          IODebugContext* dbg) override {
        IOStatus s = target()->NewDirectory(name, options, result, dbg);
        if (s.ok()) *result = std::make_unique<Directory>(std::move(*result), *this, name);
        return s;
    }

    // Syncs the directory `dir` unless every change of a name in it is on the disk, or a sync
    // under way puts it there: then once that sync ends. A file synced before the sync of its
    // directory ended could outlast the names made before it.
    IOStatus names_on_disk(const std::string& dir, const IOOptions& options, IODebugContext* dbg) {
        uint64_t covers = 0;
        {
            std::unique_lock lock(m_);
            Names& names = dirs_[dir];
            const uint64_t target = names.changes;
            cv_.wait(lock, [&] {
                return names.synced >= target || names.syncing == 0 || names.covering < target;
            });
            if (names.synced >= target) return IOStatus::OK();
            covers = begin_sync(names);
        }
        std::unique_ptr<::rocksdb::FSDirectory> directory;
        IOStatus s = target()->NewDirectory(dir, options, &directory, dbg);
        if (s.ok()) s = directory->Fsync(options, dbg);
        end_sync(dir, covers, s.ok());
        return s;
    }

  private:
    class File final : public ::rocksdb::FSWritableFileOwnerWrapper {
      public:
        File(std::unique_ptr<FSWritableFile> file, NamesInOrder& names, std::string dir)
            : FSWritableFileOwnerWrapper(std::move(file)), names_(names), dir_(std::move(dir)) {}

        // A directory that fails its sync leaves its names to the next sync, and the file's own
        // sync goes on: failing it would fail a log's writer where only the directory failed
        // (RocksDB's own sync of the directory after a table's fails then, and so does the flush).
        IOStatus Sync(const IOOptions& options, IODebugContext* dbg) override {
            (void)names_.names_on_disk(dir_, options, dbg);
            return target()->Sync(options, dbg);
        }
        IOStatus Fsync(const IOOptions& options, IODebugContext* dbg) override {
            (void)names_.names_on_disk(dir_, options, dbg);
            return target()->Fsync(options, dbg);
        }

        NamesInOrder& names_;
        const std::string dir_;
    };

    // A directory whose sync puts its names on the disk: none is left to sync before a file's.
    class Directory final : public ::rocksdb::FSDirectoryWrapper {
      public:
        Directory(std::unique_ptr<::rocksdb::FSDirectory> dir, NamesInOrder& names,
                  const std::string& path)
            : FSDirectoryWrapper(std::move(dir)), names_(names), path_(trimmed(path)) {}
        IOStatus Fsync(const IOOptions& options, IODebugContext* dbg) override {
            const uint64_t covers = names_.begin_sync(path_);
            IOStatus s = FSDirectoryWrapper::Fsync(options, dbg);
            names_.end_sync(path_, covers, s.ok());
            return s;
        }
        IOStatus FsyncWithDirOptions(const IOOptions& options, IODebugContext* dbg,
                                     const ::rocksdb::DirFsyncOptions& dir_options) override {
            const uint64_t covers = names_.begin_sync(path_);
            IOStatus s = FSDirectoryWrapper::FsyncWithDirOptions(options, dbg, dir_options);
            names_.end_sync(path_, covers, s.ok());
            return s;
        }

      private:
        NamesInOrder& names_;
        const std::string path_;
    };

    static std::string trimmed(std::string path) {
        while (path.size() > 1 && path.ends_with('/')) path.pop_back();
        return path;
    }
    static std::string parent(const std::string& path) {
        const size_t slash = path.find_last_of('/');
        return trimmed(slash == std::string::npos ? "." : path.substr(0, slash));
    }

    IOStatus writable(const std::string& fname, IOStatus s, std::unique_ptr<FSWritableFile>* r) {
        if (!s.ok()) return s;
        changed(fname);
        *r = std::make_unique<File>(std::move(*r), *this, parent(fname));
        return s;
    }
    // What is known of the names in one directory: its changes counted, and how many of them are
    // on the disk (a sync puts there the changes made before it began). None at first: a kill can
    // have left names that never reached it.
    struct Names {
        uint64_t changes = 1;
        uint64_t synced = 0;
        // The syncs under way, and the most changes one of them puts on the disk.
        int syncing = 0;
        uint64_t covering = 0;
    };

    void changed(const std::string& fname) {
        std::lock_guard lock(m_);
        ++dirs_[parent(fname)].changes;
    }
    // A sync of the directory begins: the changes it puts on the disk.
    uint64_t begin_sync(const std::string& dir) {
        std::lock_guard lock(m_);
        return begin_sync(dirs_[dir]);
    }
    uint64_t begin_sync(Names& names) {
        ++names.syncing;
        names.covering = std::max(names.covering, names.changes);
        return names.changes;
    }
    void end_sync(const std::string& dir, uint64_t covers, bool ok) {
        {
            std::lock_guard lock(m_);
            Names& names = dirs_[dir];
            if (ok) names.synced = std::max(names.synced, covers);
            if (--names.syncing == 0) names.covering = 0;
        }
        cv_.notify_all();
    }

    std::mutex m_;
    std::condition_variable cv_;
    // By directory, trimmed.
    std::map<std::string, Names> dirs_;
};

// A file read as empty.
class EmptySequentialFile final : public ::rocksdb::FSSequentialFile {
  public:
    IOStatus Read(size_t, const IOOptions&, Slice* result, char*, IODebugContext*) override {
        *result = Slice();
        return IOStatus::OK();
    }
    IOStatus Skip(uint64_t) override { return IOStatus::OK(); }
};

// A file read only up to a length.
class CutSequentialFile final : public ::rocksdb::FSSequentialFileOwnerWrapper {
  public:
    CutSequentialFile(std::unique_ptr<::rocksdb::FSSequentialFile> file, uint64_t size)
        : FSSequentialFileOwnerWrapper(std::move(file)), left_(size) {}
    IOStatus Read(size_t n, const IOOptions& options, Slice* result, char* scratch,
                  IODebugContext* dbg) override {
        IOStatus s = target()->Read(static_cast<size_t>(std::min<uint64_t>(n, left_)), options,
                                    result, scratch, dbg);
        if (s.ok()) left_ -= result->size();
        return s;
    }
    IOStatus Skip(uint64_t n) override {
        n = std::min(n, left_);
        left_ -= n;
        return target()->Skip(n);
    }

  private:
    uint64_t left_;
};

// The store's file system with every call that would change a file refused.
class ReadOnlyFileSystem final : public ::rocksdb::FileSystemWrapper {
  public:
    ReadOnlyFileSystem(const std::shared_ptr<::rocksdb::FileSystem>& base, bool tables_only,
                       std::optional<ReadCut> cut)
        : FileSystemWrapper(base), tables_only_(tables_only), cut_(std::move(cut)) {}
    const char* Name() const override { return "QvrReadOnlyFileSystem"; }

    IOStatus NewSequentialFile(const std::string& f, const FileOptions& options,
                               std::unique_ptr<::rocksdb::FSSequentialFile>* result,
                               IODebugContext* dbg) override {
        if (cut_ && f.ends_with("/" + cut_->name)) {
            IOStatus s = target()->NewSequentialFile(f, options, result, dbg);
            if (s.ok())
                *result = std::make_unique<CutSequentialFile>(std::move(*result), cut_->size);
            return s;
        }
        if (!tables_only_ || !f.ends_with(".log"))
            return target()->NewSequentialFile(f, options, result, dbg);
        // Still there, as a missing log that the MANIFEST tracks refuses the open.
        IOStatus s = target()->FileExists(f, options.io_options, dbg);
        if (s.ok()) *result = std::make_unique<EmptySequentialFile>();
        return s;
    }

    IOStatus NewWritableFile(const std::string& f, const FileOptions&,
                             std::unique_ptr<FSWritableFile>*, IODebugContext*) override {
        return refused("NewWritableFile", f);
    }
    IOStatus ReopenWritableFile(const std::string& f, const FileOptions&,
                                std::unique_ptr<FSWritableFile>*, IODebugContext*) override {
        return refused("ReopenWritableFile", f);
    }
    IOStatus ReuseWritableFile(const std::string& f, const std::string&, const FileOptions&,
                               std::unique_ptr<FSWritableFile>*, IODebugContext*) override {
        return refused("ReuseWritableFile", f);
    }
    IOStatus NewRandomRWFile(const std::string& f, const FileOptions&,
                             std::unique_ptr<::rocksdb::FSRandomRWFile>*,
                             IODebugContext*) override {
        return refused("NewRandomRWFile", f);
    }
    IOStatus DeleteFile(const std::string& f, const IOOptions&, IODebugContext*) override {
        return refused("DeleteFile", f);
    }
    IOStatus Truncate(const std::string& f, size_t, const IOOptions&, IODebugContext*) override {
        return refused("Truncate", f);
    }
    IOStatus CreateDir(const std::string& d, const IOOptions&, IODebugContext*) override {
        return refused("CreateDir", d);
    }
    // RocksDB asks for the store's directory, which is there.
    IOStatus CreateDirIfMissing(const std::string& d, const IOOptions& options,
                                IODebugContext* dbg) override {
        bool is_dir = false;
        if (target()->IsDirectory(d, options, &is_dir, dbg).ok() && is_dir) return IOStatus::OK();
        return refused("CreateDirIfMissing", d);
    }
    IOStatus DeleteDir(const std::string& d, const IOOptions&, IODebugContext*) override {
        return refused("DeleteDir", d);
    }
    IOStatus RenameFile(const std::string& f, const std::string&, const IOOptions&,
                        IODebugContext*) override {
        return refused("RenameFile", f);
    }
    IOStatus LinkFile(const std::string& f, const std::string&, const IOOptions&,
                      IODebugContext*) override {
        return refused("LinkFile", f);
    }
    IOStatus LockFile(const std::string& f, const IOOptions&, ::rocksdb::FileLock**,
                      IODebugContext*) override {
        return refused("LockFile", f);
    }
    IOStatus NewLogger(const std::string& f, const IOOptions&, std::shared_ptr<::rocksdb::Logger>*,
                       IODebugContext*) override {
        return refused("NewLogger", f);
    }

  private:
    const bool tables_only_;
    const std::optional<ReadCut> cut_;

    static IOStatus refused(std::string_view call, const std::string& name) {
        return IOStatus::NotSupported(
            "a look at the store changes none of its files (" + std::string(call) + ")", name);
    }
};

}  // namespace

std::string take_failed_read_open() {
    return std::exchange(failed_read_open, std::string());
}

std::shared_ptr<::rocksdb::FileSystem> store_file_system(std::shared_ptr<FileFaults> faults) {
    return std::make_shared<StoreFileSystem>(std::move(faults));
}

std::shared_ptr<::rocksdb::Env> store_env(std::shared_ptr<FileFaults> faults) {
    if (faults) {
        std::shared_ptr<::rocksdb::FileSystem> fs =
            std::make_shared<NamesInOrder>(faults->over(store_file_system(faults)));
        return std::shared_ptr<::rocksdb::Env>(::rocksdb::NewCompositeEnv(std::move(fs)));
    }
    // Every store of the process shares it, and so do RocksDB's threads that outlive a store.
    static ::rocksdb::Env* const shared =
        ::rocksdb::NewCompositeEnv(std::make_shared<NamesInOrder>(store_file_system(nullptr)))
            .release();
    return std::shared_ptr<::rocksdb::Env>(shared, [](::rocksdb::Env*) {});
}

::rocksdb::Status sync_directory(::rocksdb::Env& env, const std::string& dir) {
    std::unique_ptr<::rocksdb::Directory> directory;
    ::rocksdb::Status st = env.NewDirectory(dir, &directory);
    if (st.ok()) st = directory->Fsync();
    return st;
}

std::unique_ptr<::rocksdb::Env> read_only_env(::rocksdb::Env& env, bool tables_only,
                                              std::optional<ReadCut> cut) {
    return ::rocksdb::NewCompositeEnv(
        std::make_shared<ReadOnlyFileSystem>(env.GetFileSystem(), tables_only, std::move(cut)));
}

}  // namespace engine::kvs::rocksdb
