#pragma once
// A hook the store's file system asks before each call it makes on the store's files, so that
// a test can make a chosen call fail as a failing or full disk would, or watch every call.

#include <cstdint>
#include <memory>
#include <string_view>

namespace rocksdb {
class FileSystem;
}

namespace engine::kvs::rocksdb {

// `SyncDirectory` is the sync of a directory that makes the files made or renamed in it last.
// `Delete` is the deletion of a file.
enum class FileCall : uint8_t {
    Open,
    Write,
    Sync,
    RangeSync,
    Truncate,
    Allocate,
    Rename,
    SyncDirectory,
    Delete
};

class FileFaults {
  public:
    virtual ~FileFaults() = default;
    // 0 lets the call run; an errno value makes it fail with that error instead.
    virtual int fail(FileCall call, std::string_view path) = 0;
    // Whether a full disk (ENOSPC) made up here fails writes into room a file has allocated
    // already too, which a real full disk does not.
    virtual bool fills_allocated_room() const { return true; }
    // The file system the store reaches its files through, given the store's own: a test may
    // lay one of its own over it, which sees every call with its bytes.
    virtual std::shared_ptr<::rocksdb::FileSystem> over(
        std::shared_ptr<::rocksdb::FileSystem> store) {
        return store;
    }
};

}  // namespace engine::kvs::rocksdb
