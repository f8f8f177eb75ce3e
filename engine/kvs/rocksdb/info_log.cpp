#include "engine/kvs/rocksdb/info_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>

namespace engine::kvs::rocksdb {

InfoLog::InfoLog(const std::string& dir, ::rocksdb::InfoLogLevel level,
                 std::shared_ptr<FileFaults> faults)
    : Logger(level), path_(dir + "/LOG"), faults_(std::move(faults)) {
    // The store's directory is made by the open that follows; the log comes first.
    (void)::mkdir(dir.c_str(), 0755);
    const std::string& path = path_;
    timeval now{};
    ::gettimeofday(&now, nullptr);
    const uint64_t micros = static_cast<uint64_t>(now.tv_sec) * 1000000u + now.tv_usec;
    (void)::rename(path.c_str(), (path + ".old." + std::to_string(micros)).c_str());
    do {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) lost_.fetch_add(1, std::memory_order_relaxed);
}

InfoLog::~InfoLog() {
    if (!closed_) (void)InfoLog::CloseImpl();
}

::rocksdb::Status InfoLog::CloseImpl() {
    closed_ = true;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return ::rocksdb::Status::OK();
}

// A line as RocksDB writes its own: local time to the microsecond, the thread, the message.
void InfoLog::Logv(const char* format, va_list ap) {
    if (fd_ < 0) {
        lost_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    timeval now{};
    ::gettimeofday(&now, nullptr);
    const time_t seconds = now.tv_sec;
    tm t{};
    ::localtime_r(&seconds, &t);
    // Most lines fit here; a longer one is cut, as RocksDB's own log cuts its lines too.
    char line[4096];
    int n = std::snprintf(line, sizeof line, "%04d/%02d/%02d-%02d:%02d:%02d.%06ld %llx ",
                          t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                          static_cast<long>(now.tv_usec),
                          static_cast<unsigned long long>(::syscall(SYS_gettid)));
    if (n < 0) n = 0;
    size_t used = static_cast<size_t>(n);
    if (used < sizeof line) {
        va_list copy;
        va_copy(copy, ap);
        const int m = std::vsnprintf(line + used, sizeof line - used, format, copy);
        va_end(copy);
        if (m > 0) used += static_cast<size_t>(m);
    }
    if (used > sizeof line - 1) used = sizeof line - 1;
    if (used == 0 || line[used - 1] != '\n') line[used++] = '\n';
    // One write per line: lines of different threads do not interleave in an appended file.
    if (faults_ && faults_->fail(FileCall::Write, path_) != 0) {
        lost_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    ssize_t w;
    do {
        w = ::write(fd_, line, used);
    } while (w < 0 && errno == EINTR);
    if (w != static_cast<ssize_t>(used)) lost_.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace engine::kvs::rocksdb
