#pragma once
// The temporary-file result store of a SELECT ... TEMPFILES: rows go to disk as they arrive and
// are read back once iteration ends, directly by position, by a reservoir sample for
// ORDER BY RAND(), or through an external sort for an order list.
//
// The store owns a directory "NIMBRAL" + 6 random letters and digits inside the temporary
// directory holding "re" (each row as an 8-byte big-endian length and the row's versioned
// form) and "ix" (per row, the 8-byte big-endian offset in "re" where it ends), and "so" for the
// sort's chunk files. The directory goes with the store, whether the statement succeeds or not.
// File failures are `Io`, rows that cannot be written or read back `Revision`.
//
// A take ends the writing; a push after a take starts the store afresh with new files, so a
// statement may take the rows, reshape them (SPLIT) and push them back before the final take.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/sql/syntax/part.hpp"
#include "engine/sql/value/value.hpp"

namespace engine::dbs {

namespace detail {
class RecordWriter;
}

class FileCollector {
  public:
    // Creates the store directory and its files in `temporary_directory`. `sort_buffer_limit`
    // is the most rows one in-memory chunk of the external sort holds.
    static Result<std::unique_ptr<FileCollector>> create(
        const std::filesystem::path& temporary_directory, uint64_t sort_buffer_limit);
    ~FileCollector();
    FileCollector(const FileCollector&) = delete;
    FileCollector& operator=(const FileCollector&) = delete;

    // Appends one row. After a failed write every push fails with Internal ("No FileWriter
    // available.").
    Status push(const sql::Value& row);
    // The ordering and the START and LIMIT that the next take applies, replacing earlier ones.
    void set_ordering(sql::Ordering ordering) { ordering_ = std::move(ordering); }
    void set_start_limit(std::optional<uint32_t> start, std::optional<uint32_t> limit) {
        start_ = start;
        limit_ = limit;
    }
    // Ends the writing and reads the rows back, ordered and cut to START and LIMIT; START at or
    // past the number of rows gives none. A store whose writer was lost gives none. The reading
    // and sorting keep to the statement's watch.
    Result<std::vector<sql::Value>> take(sql::Watch& watch);

    // Rows written, before START and LIMIT.
    uint64_t len() const { return len_; }
    bool is_empty() const { return len_ == 0; }
    const std::filesystem::path& dir() const { return dir_; }

  private:
    FileCollector(std::filesystem::path dir, uint64_t sort_buffer_limit);
    Status open_writer();
    Status close_writer();
    Result<std::vector<sql::Value>> read_range(sql::Watch& watch, uint64_t first, uint64_t count);
    Result<std::vector<sql::Value>> read_sample(sql::Watch& watch, uint64_t count);
    Result<std::vector<sql::Value>> read_sorted(sql::Watch& watch, const sql::OrderList& list,
                                                uint64_t skip, uint64_t count);

    std::filesystem::path dir_;
    uint64_t sort_buffer_limit_;
    std::unique_ptr<detail::RecordWriter> writer_;
    bool readable_ = false;  // the writing ended cleanly and no take has read the rows yet
    bool taken_ = false;
    uint64_t len_ = 0;
    std::optional<sql::Ordering> ordering_;
    std::optional<uint32_t> start_;
    std::optional<uint32_t> limit_;
};

}  // namespace engine::dbs
