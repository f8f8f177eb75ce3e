// A library preloaded into the tracker by its fault tests: the system calls that write, sync,
// open, rename, truncate or allocate files of one folder, or read them, fail with the error that
// a control file names, for as long as it names it. The tracker's own code and the storage
// library both reach the disk through these calls, as they would on a failing or full device.
//
// Environment:
//   QVR_FAULT_DIR      the folder whose files fail (its absolute path, a prefix of theirs)
//   QVR_FAULT_ONLY     optional: only the files whose names end so fail (".blob")
//   QVR_FAULT_CONTROL  the control file: empty or missing for no fault, else one line
//                      "ERRNO CALL[,CALL...]" with ERRNO EIO or ENOSPC and CALL among write,
//                      sync, range_sync, open, rename, truncate, allocate and read.
// The control file is read again at most every few milliseconds.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

enum Call : unsigned {
    kWrite = 1,
    kSync = 2,
    kRangeSync = 4,
    kOpen = 8,
    kRename = 16,
    kTruncate = 32,
    kAllocate = 64,
    kRead = 128,
};

struct Fault {
    unsigned calls = 0;
    int error = 0;
};

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using ReadFn = ssize_t (*)(int, void*, size_t);
using CloseFn = int (*)(int);

std::mutex control_mutex;
std::atomic<int64_t> read_at{0};
std::atomic<unsigned> fault_calls{0};
std::atomic<int> fault_error{0};

int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

Fault parse(const char* text) {
    Fault f;
    char name[16] = {0};
    const char* p = text;
    size_t n = 0;
    while (*p && *p != ' ' && *p != '\n' && n + 1 < sizeof name) name[n++] = *p++;
    if (std::strcmp(name, "EIO") == 0)
        f.error = EIO;
    else if (std::strcmp(name, "ENOSPC") == 0)
        f.error = ENOSPC;
    else
        return {};
    static const struct {
        const char* word;
        Call call;
    } kWords[] = {{"write", kWrite},       {"sync", kSync},     {"range_sync", kRangeSync},
                  {"open", kOpen},         {"rename", kRename}, {"truncate", kTruncate},
                  {"allocate", kAllocate}, {"read", kRead}};
    while (*p == ' ') ++p;
    while (*p && *p != '\n') {
        const char* end = p;
        while (*end && *end != ',' && *end != '\n') ++end;
        for (const auto& w : kWords)
            if (std::strlen(w.word) == static_cast<size_t>(end - p) &&
                std::strncmp(w.word, p, static_cast<size_t>(end - p)) == 0)
                f.calls |= w.call;
        p = *end == ',' ? end + 1 : end;
    }
    return f;
}

// The fault in force, from the control file read at most every 5 ms.
Fault current() {
    const int64_t now = now_ms();
    if (now - read_at.load(std::memory_order_relaxed) >= 5) {
        std::lock_guard lock(control_mutex);
        if (now - read_at.load(std::memory_order_relaxed) >= 5) {
            Fault f;
            if (const char* path = std::getenv("QVR_FAULT_CONTROL")) {
                static const auto open_real = real<OpenFn>("open");
                static const auto read_real = real<ReadFn>("read");
                static const auto close_real = real<CloseFn>("close");
                const int fd = open_real(path, O_RDONLY | O_CLOEXEC);
                if (fd >= 0) {
                    char text[256] = {0};
                    const ssize_t got = read_real(fd, text, sizeof text - 1);
                    close_real(fd);
                    if (got > 0) f = parse(text);
                }
            }
            fault_calls.store(f.calls, std::memory_order_relaxed);
            fault_error.store(f.error, std::memory_order_relaxed);
            read_at.store(now, std::memory_order_relaxed);
        }
    }
    return {fault_calls.load(std::memory_order_relaxed), fault_error.load(std::memory_order_relaxed)};
}

// Whether `path`, relative to the working folder unless absolute, lies in the failing folder.
bool in_folder(const char* path) {
    const char* dir = std::getenv("QVR_FAULT_DIR");
    if (!dir || !*dir || !path) return false;
    char absolute[4096];
    if (path[0] != '/') {
        if (!getcwd(absolute, sizeof absolute)) return false;
        const size_t at = std::strlen(absolute);
        std::snprintf(absolute + at, sizeof absolute - at, "/%s", path);
        path = absolute;
    }
    if (std::strncmp(path, dir, std::strlen(dir)) != 0) return false;
    const char* only = std::getenv("QVR_FAULT_ONLY");
    const size_t n = std::strlen(path);
    const size_t k = only ? std::strlen(only) : 0;
    return k == 0 || (n >= k && std::strcmp(path + n - k, only) == 0);
}

bool fd_in_folder(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    return in_folder(path);
}

// Whether the call fails; errno is set when it does.
bool fails(Call call, int fd) {
    const Fault f = current();
    if (!(f.calls & call) || !fd_in_folder(fd)) return false;
    errno = f.error;
    return true;
}

bool path_fails(Call call, const char* path) {
    const Fault f = current();
    if (!(f.calls & call) || !in_folder(path)) return false;
    errno = f.error;
    return true;
}

bool opens_to_write(int flags) {
    return (flags & O_CREAT) || (flags & O_ACCMODE) != O_RDONLY;
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buf, size_t n) {
    static const auto f = real<ssize_t (*)(int, void*, size_t)>("read");
    if (fails(kRead, fd)) return -1;
    return f(fd, buf, n);
}

ssize_t pread(int fd, void* buf, size_t n, off_t at) {
    static const auto f = real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    if (fails(kRead, fd)) return -1;
    return f(fd, buf, n, at);
}

ssize_t pread64(int fd, void* buf, size_t n, off_t at) {
    static const auto f = real<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
    if (fails(kRead, fd)) return -1;
    return f(fd, buf, n, at);
}

ssize_t write(int fd, const void* buf, size_t n) {
    static const auto f = real<ssize_t (*)(int, const void*, size_t)>("write");
    if (fails(kWrite, fd)) return -1;
    return f(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
    static const auto f = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (fails(kWrite, fd)) return -1;
    return f(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) {
    static const auto f = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    if (fails(kWrite, fd)) return -1;
    return f(fd, buf, n, at);
}

ssize_t writev(int fd, const iovec* iov, int count) {
    static const auto f = real<ssize_t (*)(int, const iovec*, int)>("writev");
    if (fails(kWrite, fd)) return -1;
    return f(fd, iov, count);
}

ssize_t pwritev(int fd, const iovec* iov, int count, off_t at) {
    static const auto f = real<ssize_t (*)(int, const iovec*, int, off_t)>("pwritev");
    if (fails(kWrite, fd)) return -1;
    return f(fd, iov, count, at);
}

int fsync(int fd) {
    static const auto f = real<int (*)(int)>("fsync");
    if (fails(kSync, fd)) return -1;
    return f(fd);
}

int fdatasync(int fd) {
    static const auto f = real<int (*)(int)>("fdatasync");
    if (fails(kSync, fd)) return -1;
    return f(fd);
}

int sync_file_range(int fd, off_t at, off_t n, unsigned int flags) {
    static const auto f = real<int (*)(int, off_t, off_t, unsigned int)>("sync_file_range");
    if (fails(kRangeSync, fd)) return -1;
    return f(fd, at, n, flags);
}

int fallocate(int fd, int mode, off_t at, off_t n) {
    static const auto f = real<int (*)(int, int, off_t, off_t)>("fallocate");
    if (fails(kAllocate, fd)) return -1;
    return f(fd, mode, at, n);
}

int fallocate64(int fd, int mode, off_t at, off_t n) {
    static const auto f = real<int (*)(int, int, off_t, off_t)>("fallocate64");
    if (fails(kAllocate, fd)) return -1;
    return f(fd, mode, at, n);
}

int ftruncate(int fd, off_t n) {
    static const auto f = real<int (*)(int, off_t)>("ftruncate");
    if (fails(kTruncate, fd)) return -1;
    return f(fd, n);
}

int ftruncate64(int fd, off_t n) {
    static const auto f = real<int (*)(int, off_t)>("ftruncate64");
    if (fails(kTruncate, fd)) return -1;
    return f(fd, n);
}

int rename(const char* from, const char* to) {
    static const auto f = real<int (*)(const char*, const char*)>("rename");
    if (path_fails(kRename, from) || path_fails(kRename, to)) return -1;
    return f(from, to);
}

// The mode an opening call was given, when its flags say it was given one.
#define QVR_OPEN_MODE(flags)                           \
    mode_t mode = 0;                                   \
    if ((flags) & (O_CREAT | O_TMPFILE)) {             \
        va_list args;                                  \
        va_start(args, flags);                         \
        mode = static_cast<mode_t>(va_arg(args, int)); \
        va_end(args);                                  \
    }

int open(const char* path, int flags, ...) {
    static const auto f = real<OpenFn>("open");
    QVR_OPEN_MODE(flags)
    if (opens_to_write(flags) && path_fails(kOpen, path)) return -1;
    return f(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    static const auto f = real<OpenFn>("open64");
    QVR_OPEN_MODE(flags)
    if (opens_to_write(flags) && path_fails(kOpen, path)) return -1;
    return f(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    static const auto f = real<OpenatFn>("openat");
    QVR_OPEN_MODE(flags)
    if (opens_to_write(flags) && path_fails(kOpen, path)) return -1;
    return f(dirfd, path, flags, mode);
}

int __open_2(const char* path, int flags) {
    static const auto f = real<int (*)(const char*, int)>("__open_2");
    if (opens_to_write(flags) && path_fails(kOpen, path)) return -1;
    return f(path, flags);
}

int __open64_2(const char* path, int flags) {
    static const auto f = real<int (*)(const char*, int)>("__open64_2");
    if (opens_to_write(flags) && path_fails(kOpen, path)) return -1;
    return f(path, flags);
}

}  // extern "C"
