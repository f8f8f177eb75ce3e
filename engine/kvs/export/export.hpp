#pragma once
// The export of one database as query text in the current form: the import option, the
// database's definitions section by section, then each selected table's structure and its
// records in batches. Every line is one piece of the text channel. The writers only read,
// through the one transaction they are given.
//
// Names in the text are always written escaped (identifiers, record ids, object keys), so that
// a crafted name reads back as the same name and never as another statement; comment titles
// have their line breaks escaped so that they stay one line.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/err/result.hpp"
#include "engine/kvs/export/config.hpp"
#include "engine/kvs/rocksdb/backend.hpp"

namespace engine::sql {
class Value;
}

namespace engine::kvs {

class Transaction;
struct MigrationIssue;

namespace exporting {

// Where the text of one export goes, with the transaction it reads through.
struct Target {
    Transaction& tx;
    std::string_view ns;
    std::string_view db;
    const ExportConfig& config;
    TextSender& sender;
    // Records read from the store at a time; 0 is taken as 1.
    uint32_t batch_size;
};

// The import option section, then the users, accesses, params, functions and analyzers
// sections that the configuration asks for and that are not empty.
Status export_definitions(const Target& t);
// For each selected table: its structure section and, when records are asked for, its data.
Status export_tables(const Target& t);
// The whole export: both in turn for the current form, `export_v3` for the next version's.
Status export_database(const Target& t);

// The text sink of the next version's form: pieces of exactly `kPieceSize` bytes, cut wherever
// the buffer fills, and the rest as the last piece.
class ChunkWriter {
  public:
    static constexpr size_t kPieceSize = 16384;
    explicit ChunkWriter(TextSender& sender) : sender_(sender) { buffer_.reserve(kPieceSize); }
    void write_all(std::string_view text);
    // Sends what is left, when anything is.
    void finish();

  private:
    TextSender& sender_;
    std::string buffer_;
};

// The export in the next storage version's form; what the renderer finds on the way goes to
// `issues`. A receiver that leaves ends it with success before the next table or batch.
Status export_v3(const Target& t, std::vector<MigrationIssue>& issues);

// One batch of current records: at most two lines, the normal records first, then the
// relations.
Status write_regular_batch(const std::vector<KeyVal>& batch, TextSender& sender);
// One batch of versioned entries, framed in BEGIN and COMMIT lines every `batch_size` entries;
// the relations of the batch follow in a frame of their own.
Status write_versioned_batch(const std::vector<VersionedEntry>& batch, uint32_t batch_size,
                             TextSender& sender);

// An object whose "__" holds true and whose "in" and "out" hold record ids: an edge.
bool is_relation_record(const sql::Value& v);
// A version (nanoseconds since the Unix epoch, read as signed) as a UTC time stamp: seconds
// always, then 3, 6 or 9 digits of fraction when it is not zero, then "Z".
void write_version_timestamp(uint64_t version, std::string& out);
// Line feed and carriage return as \n and \r, U+0085, U+2028 and U+2029 as \u{....}; every
// other character unchanged.
void escape_line_breaks(std::string_view text, std::string& out);

}  // namespace exporting

}  // namespace engine::kvs
