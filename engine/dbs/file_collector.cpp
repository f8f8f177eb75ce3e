/*
 * Keeps result rows on disk in a directory of their own and reads them back once, cut, sorted or
 * sampled. push appends each row to "re" as a length and its bytes, and its end offset to "ix".
 * take closes the writer, which flushes both files, then chooses a plain range, an external merge
 * sort through chunk files in "so", or a random sample. `writer_`, `readable_` and `taken_` hold
 * the state: rows can be read only after a successful close, and a push after a take starts over
 * with new files. The directory is removed with the collector.
 */
#include "engine/dbs/file_collector.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "engine/dbs/random.hpp"
#include "engine/err/wrapped.hpp"
#include "engine/revision/value.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/value/order_cmp.hpp"
#include "engine/sql/value/stable_sort.hpp"

namespace engine::dbs {

using sql::Value;
using Rows = std::vector<Value>;
namespace fs = std::filesystem;

namespace {

constexpr size_t kBufferSize = 8192;
constexpr uint32_t kNameAttempts = 65536;

// Has to be called straight after the failed system call, before another call can change errno.
Error errno_error() {
    return io_error(std::error_code(errno, std::generic_category()));
}

// A file that ends inside a record.
Error short_file() {
    return io_error(std::make_error_code(std::errc::io_error));
}

class TempNameCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "temporary directory"; }
    std::string message(int) const override { return "too many temporary files exist"; }
};

Error too_many_temp_files() {
    // Static because an error_code keeps only a pointer to its category, which must outlive the
    // returned error.
    static const TempNameCategory category;
    return io_error(std::error_code(static_cast<int>(std::errc::file_exists), category));
}

// Most significant byte first: 300 becomes six zero bytes, then 1 and 44. get_be64 reads the same
// order back.
void put_be64(uint8_t* out, uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

uint64_t get_be64(const uint8_t* in) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | in[i];
    return v;
}

// Sole owner of a descriptor, with -1 meaning none. A move leaves -1 behind, so exactly one object
// closes it.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

Result<Fd> open_file(const fs::path& p, int flags) {
    // The mode matters only when the flags create the file; it then gives access to the owner
    // alone.
    const int fd = ::open(p.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0) return errno_error();
    return Fd(fd);
}

// Appends through an 8192-byte buffer.
class BufWriter {
  public:
    explicit BufWriter(Fd fd) : fd_(std::move(fd)) { buf_.reserve(kBufferSize); }

    // What is buffered goes out before a piece that does not fit, which keeps the bytes in order.
    // With 8000 bytes held, a piece of 300 causes a flush and is then buffered, while one of 9000
    // causes a flush and is written directly. A piece of exactly 8192 skips the flush only when
    // the buffer is empty.
    Status write(const uint8_t* p, size_t n) {
        if (buf_.size() + n > kBufferSize) QVR_CHECK(flush());
        if (n >= kBufferSize) return write_all(p, n);
        buf_.insert(buf_.end(), p, p + n);
        return {};
    }
    // Nothing flushes on destruction, so a writer dropped without this call loses its buffered
    // bytes.
    Status flush() {
        QVR_CHECK(write_all(buf_.data(), buf_.size()));
        buf_.clear();
        return {};
    }

  private:
    Status write_all(const uint8_t* p, size_t n) {
        // write may accept fewer bytes than asked, so the rest is offered again; an interrupted
        // call is repeated.
        while (n > 0) {
            const ssize_t w = ::write(fd_.get(), p, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno_error();
            }
            p += w;
            n -= static_cast<size_t>(w);
        }
        return {};
    }

    Fd fd_;
    std::vector<uint8_t> buf_;
};

// Reads through an 8192-byte buffer; knows the file's size so that a damaged length is refused
// before anything is allocated for it.
class BufReader {
  public:
    static Result<BufReader> open(const fs::path& p) {
        Fd fd = QVR_TRY(open_file(p, O_RDONLY));
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return errno_error();
        return BufReader(std::move(fd), static_cast<uint64_t>(st.st_size));
    }

    // Discards the buffered bytes, which belong to the old position. `offset_` is the position of
    // the next byte handed out, not that of the descriptor, which runs ahead by what is buffered.
    Status seek(uint64_t offset) {
        if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return errno_error();
        pos_ = end_ = 0;
        offset_ = offset;
        return {};
    }
    // Seeking past the end succeeds, so the comparison keeps the subtraction from wrapping around.
    uint64_t remaining() const { return size_ > offset_ ? size_ - offset_ : 0; }

    Status read_exact(uint8_t* out, size_t n) {
        while (n > 0) {
            if (pos_ == end_) QVR_CHECK(fill());
            const size_t k = std::min(n, end_ - pos_);
            std::copy_n(buf_.data() + pos_, k, out);
            pos_ += k;
            offset_ += k;
            out += k;
            n -= k;
        }
        return {};
    }

    // One record: the length, then the row in its versioned form.
    Result<Value> read_record() {
        uint8_t len[8];
        QVR_CHECK(read_exact(len, 8));
        const uint64_t n = get_be64(len);
        // `offset_` is already past the length field, so only the bytes that can belong to the row
        // are compared.
        if (n > remaining()) return short_file();
        std::vector<uint8_t> bytes(static_cast<size_t>(n));
        QVR_CHECK(read_exact(bytes.data(), bytes.size()));
        return revision::from_bytes<Value>(bytes);
    }

  private:
    BufReader(Fd fd, uint64_t size) : fd_(std::move(fd)), size_(size), buf_(kBufferSize) {}

    // Called only when the buffer is used up and more bytes are needed, which is why the end of
    // the file is an error here and not a normal stop.
    Status fill() {
        for (;;) {
            const ssize_t r = ::read(fd_.get(), buf_.data(), buf_.size());
            if (r < 0) {
                if (errno == EINTR) continue;
                return errno_error();
            }
            if (r == 0) return short_file();
            pos_ = 0;
            end_ = static_cast<size_t>(r);
            return {};
        }
    }

    Fd fd_;
    uint64_t size_;
    uint64_t offset_ = 0;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0;
    size_t end_ = 0;
};

Result<BufWriter> create_file(const fs::path& p) {
    // O_EXCL refuses an existing file, so rows are never appended to old contents; files from an
    // earlier round must be removed first.
    Fd fd = QVR_TRY(open_file(p, O_WRONLY | O_CREAT | O_EXCL | O_APPEND));
    return BufWriter(std::move(fd));
}

// Writes a record (length, then the bytes) and returns the bytes it took in the file.
Result<uint64_t> write_record(BufWriter& w, const Value& row) {
    const revision::Buffer bytes = QVR_TRY(revision::to_bytes(row));
    uint8_t len[8];
    put_be64(len, bytes.size());
    QVR_CHECK(w.write(len, 8));
    QVR_CHECK(w.write(bytes.data(), bytes.size()));
    return 8 + bytes.size();
}

Result<fs::path> create_store_dir(const fs::path& parent) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (uint32_t attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = "NIMBRAL";
        // sizeof counts the closing zero byte, so 63 - 2 = 61 is the index of the last of the 62
        // characters.
        for (int i = 0; i < 6; ++i) name += kAlphabet[draw_up_to(sizeof(kAlphabet) - 2)];
        fs::path dir = parent / name;
        // mkdir both tests and claims the name in one step. Only a name already in use leads to
        // another attempt; any other error ends the search.
        if (::mkdir(dir.c_str(), 0700) == 0) return dir;
        if (errno != EEXIST) return errno_error();
    }
    return too_many_temp_files();
}

}  // namespace

namespace detail {

// Entry i of the index is the offset where record i ends, which is also where record i + 1 starts.
// Rows of 20 and 30 bytes take 28 and 38 with their lengths, so the entries are 28 and 66.
// `offset_` counts bytes still in the buffer as well.
class RecordWriter {
  public:
    RecordWriter(BufWriter index, BufWriter records)
        : index_(std::move(index)), records_(std::move(records)) {}

    Status push(const Value& row) {
        offset_ += QVR_TRY(write_record(records_, row));
        uint8_t end[8];
        put_be64(end, offset_);
        return index_.write(end, 8);
    }
    // Records first: an index entry never points past what "re" holds.
    Status flush() {
        QVR_CHECK(records_.flush());
        return index_.flush();
    }

  private:
    BufWriter index_;
    BufWriter records_;
    uint64_t offset_ = 0;
};

}  // namespace detail

FileCollector::FileCollector(fs::path dir, uint64_t sort_buffer_limit)
    : dir_(std::move(dir)), sort_buffer_limit_(sort_buffer_limit == 0 ? 1 : sort_buffer_limit) {}

FileCollector::~FileCollector() {
    // Closes the files before their directory is removed.
    writer_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);  // nothing of the store may outlive it; a failure changes nothing
}

Result<std::unique_ptr<FileCollector>> FileCollector::create(const fs::path& temporary_directory,
                                                             uint64_t sort_buffer_limit) {
    fs::path dir = QVR_TRY(create_store_dir(temporary_directory));
    // From here the collector owns the directory and removes it on every way out.
    std::unique_ptr<FileCollector> fc(new FileCollector(std::move(dir), sort_buffer_limit));
    QVR_CHECK(fc->open_writer());
    return fc;
}

Status FileCollector::open_writer() {
    BufWriter index = QVR_TRY(create_file(dir_ / "ix"));
    BufWriter records = QVR_TRY(create_file(dir_ / "re"));
    // Set only once both files are open, so a present writer can always take a full row.
    writer_ = std::make_unique<detail::RecordWriter>(std::move(index), std::move(records));
    return {};
}

Status FileCollector::push(const Value& row) {
    if (!writer_ && taken_) {
        // The rows were taken to be reshaped and come back: start over with new files.
        std::error_code ec;
        for (const char* name : {"ix", "re", "so"}) fs::remove_all(dir_ / name, ec);
        if (ec) return io_error(ec);
        QVR_CHECK(open_writer());
        // Cleared only after the new files are open; if opening fails, the next push tries the
        // restart again.
        taken_ = false;
        len_ = 0;
    }
    if (!writer_) return Error::make(ErrorKind::Internal, "No FileWriter available.");
    if (auto st = writer_->push(row); !st.has_value()) {
        writer_.reset();  // a partly written record cannot be continued
        return st;
    }
    // Counts only rows whose record and index entry were both accepted, since the readers rely on
    // `len_` for how many records to expect.
    ++len_;
    return {};
}

// Does nothing without a writer. The writer is dropped even when the flush fails, and the rows
// become readable only when it succeeds.
Status FileCollector::close_writer() {
    if (!writer_) return {};
    auto st = writer_->flush();
    writer_.reset();
    QVR_CHECK(std::move(st));
    readable_ = true;
    return {};
}

Result<Rows> FileCollector::take(sql::Watch& watch) {
    QVR_CHECK(close_writer());
    if (!readable_) return Rows{};
    // Makes the read a single one: a second take without new rows returns an empty list.
    readable_ = false;
    taken_ = true;
    const uint64_t start = start_.value_or(0);
    // Also keeps the subtraction below from wrapping. With 10 rows, start 4 and limit 3, `num` is
    // first 6 and then 3.
    if (start >= len_) return Rows{};
    uint64_t num = len_ - start;
    if (limit_ && *limit_ < num) num = *limit_;
    if (!ordering_) return read_range(watch, start, num);
    if (const auto* list = std::get_if<sql::OrderList>(&ordering_->v))
        return read_sorted(watch, *list, start, num);
    // Random rows have no first ones to skip, so START only lowers the number drawn: 10 rows with
    // start 4 and no limit give a sample of 6.
    return read_sample(watch, num);
}

Result<Rows> FileCollector::read_range(sql::Watch& watch, uint64_t first, uint64_t count) {
    Rows out;
    if (count == 0) return out;
    BufReader re = QVR_TRY(BufReader::open(dir_ / "re"));
    if (first > 0) {
        // The index entry before the first wanted row says where that row starts.
        BufReader ix = QVR_TRY(BufReader::open(dir_ / "ix"));
        // For first = 2 this seeks to byte 8, the entry of row 1, whose value is where row 2
        // begins. Row 0 has no entry before it and starts at byte 0.
        QVR_CHECK(ix.seek(8 * (first - 1)));
        uint8_t at[8];
        QVR_CHECK(ix.read_exact(at, 8));
        QVR_CHECK(re.seek(get_be64(at)));
    }
    // The reservation is capped, so a large count does not claim memory before rows have been
    // read.
    out.reserve(static_cast<size_t>(std::min<uint64_t>(count, 1024)));
    for (uint64_t i = first; i < len_ && out.size() < count; ++i) {
        QVR_CHECK(watch.step());
        out.push_back(QVR_TRY(re.read_record()));
    }
    return out;
}

Result<Rows> FileCollector::read_sample(sql::Watch& watch, uint64_t count) {
    // A reservoir of `count` rows drawn uniformly from all rows, then shuffled.
    Rows sample;
    BufReader re = QVR_TRY(BufReader::open(dir_ / "re"));
    for (uint64_t i = 0; i < len_; ++i) {
        QVR_CHECK(watch.step());
        Value row = QVR_TRY(re.read_record());
        if (i < count) {
            sample.push_back(std::move(row));
        } else if (const uint64_t j = draw_up_to(i); j < count) {
            sample[static_cast<size_t>(j)] = std::move(row);
        }
    }
    // Needed because an early row that is never replaced is still in the slot of its own position.
    for (size_t i = sample.size(); i-- > 1;)
        std::swap(sample[i], sample[static_cast<size_t>(draw_up_to(i))]);
    return sample;
}

// Memory holds at most one batch while the chunks are made, then one row per chunk plus the output
// during the merge.
Result<Rows> FileCollector::read_sorted(sql::Watch& watch, const sql::OrderList& list,
                                        uint64_t skip, uint64_t count) {
    const auto cmp = [&](const Value& a, const Value& b) { return sql::order_cmp(a, b, list); };
    const fs::path so = dir_ / "so";
    if (::mkdir(so.c_str(), 0700) != 0 && errno != EEXIST) return errno_error();

    // Sorted chunks of at most `sort_buffer_limit_` rows, each in a file of its own.
    struct Chunk {
        fs::path path;
        uint64_t rows = 0;
    };
    std::vector<Chunk> chunks;
    {
        BufReader re = QVR_TRY(BufReader::open(dir_ / "re"));
        Rows batch;
        uint64_t read = 0;
        // With 10 rows and a limit of 4, the chunks hold 4, 4 and 2 rows, in input order. The
        // merge needs that order to settle ties.
        while (read < len_) {
            batch.clear();
            while (read < len_ && batch.size() < sort_buffer_limit_) {
                QVR_CHECK(watch.step());
                batch.push_back(QVR_TRY(re.read_record()));
                ++read;
            }
            QVR_CHECK(
                sql::stable_sort_stepped(batch, cmp, [&](size_t n) { return watch.step(n); }));
            Chunk c{so / std::to_string(chunks.size()), batch.size()};
            BufWriter w = QVR_TRY(create_file(c.path));
            for (const Value& row : batch) QVR_CHECK(write_record(w, row));
            QVR_CHECK(w.flush());
            chunks.push_back(std::move(c));
        }
    }

    // Merge: the least head wins, the earlier chunk on ties, which keeps the sort stable.
    struct Head {
        BufReader reader;
        uint64_t left;
        std::optional<Value> row;
    };
    std::vector<Head> heads;
    heads.reserve(chunks.size());
    for (const Chunk& c : chunks) {
        Head h{QVR_TRY(BufReader::open(c.path)), c.rows, std::nullopt};
        if (h.left > 0) {
            h.row = QVR_TRY(h.reader.read_record());
            --h.left;
        }
        heads.push_back(std::move(h));
    }
    Rows out;
    uint64_t seen = 0;
    // Stops once enough rows are out, leaving the rest unread: skip 2 and count 3 merge five rows
    // and drop the first two.
    while (out.size() < count) {
        QVR_CHECK(watch.step(heads.size()));
        Head* best = nullptr;
        // Looks at every chunk for each row, which is why the step above is charged with the
        // number of heads.
        for (Head& h : heads)
            if (h.row && (!best || cmp(*h.row, *best->row) < 0)) best = &h;
        if (!best) break;
        Value row = std::move(*best->row);
        // Cleared explicitly because a moved-from optional still counts as holding a value, and a
        // finished chunk would go on competing.
        best->row.reset();
        if (best->left > 0) {
            best->row = QVR_TRY(best->reader.read_record());
            --best->left;
        }
        if (seen++ >= skip) out.push_back(std::move(row));
    }
    return out;
}

}  // namespace engine::dbs
