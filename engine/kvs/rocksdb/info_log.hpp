#pragma once
// RocksDB's information log (LOG in the storage directory), written by the store itself. The
// one RocksDB makes writes through its file writer, whose assertions abort the process after a
// failed write (a full disk fails the log first); this one writes each line with one plain
// write and only counts the lines the disk refused. Private to this library.

#include <rocksdb/env.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/kvs/rocksdb/file_faults.hpp"

namespace engine::kvs::rocksdb {

class InfoLog final : public ::rocksdb::Logger {
  public:
    // Opens `dir`/LOG for appending, after moving an earlier one aside to LOG.old.<micros>,
    // the name RocksDB gives it, so that RocksDB keeps `keep_log_file_num` of them. A log that
    // cannot be opened writes nothing. `faults`, when given, is asked before each write.
    InfoLog(const std::string& dir, ::rocksdb::InfoLogLevel level,
            std::shared_ptr<FileFaults> faults = nullptr);
    ~InfoLog() override;

    using ::rocksdb::Logger::Logv;
    void Logv(const char* format, va_list ap) override;

    // The lines that could not be written, the log not opened counting as one.
    uint64_t lost() const { return lost_.load(std::memory_order_relaxed); }

  protected:
    ::rocksdb::Status CloseImpl() override;

  private:
    std::string path_;
    std::shared_ptr<FileFaults> faults_;
    int fd_ = -1;
    std::atomic<uint64_t> lost_{0};
};

}  // namespace engine::kvs::rocksdb
