#include "engine/kvs/rocksdb/manifest.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/kvs/rocksdb/log_file.hpp"

namespace engine::kvs::rocksdb {
namespace {

// The tags of a version edit's fields, as RocksDB 7.8 writes them.
enum Tag : uint32_t {
    kComparator = 1,
    kLogNumber = 2,
    kNextFileNumber = 3,
    kLastSequence = 4,
    kCompactCursor = 5,
    kDeletedFile = 6,
    kNewFile = 7,
    kPrevLogNumber = 9,
    kMinLogNumberToKeep = 10,
    kNewFile2 = 100,
    kNewFile3 = 102,
    kNewFile4 = 103,
    kColumnFamily = 200,
    kColumnFamilyAdd = 201,
    kColumnFamilyDrop = 202,
    kMaxColumnFamily = 203,
    kInAtomicGroup = 300,
    kBlobFileAddition = 400,
    kBlobFileGarbage = 401,
    // A field of a later release that an older one may pass over: a length and bytes follow.
    kSafeToIgnore = 1u << 13,
};
// The end of a new table's own fields, which each come as a tag and a length-prefixed value.
constexpr uint32_t kNewFileFieldsEnd = 1;
// The end of a blob file's own fields.
constexpr uint32_t kBlobFieldsEnd = 0;

struct Input {
    std::string_view rest;

    std::optional<uint64_t> varint() {
        uint64_t v = 0;
        for (int shift = 0; shift <= 63 && !rest.empty(); shift += 7) {
            const auto b = static_cast<uint8_t>(rest.front());
            rest.remove_prefix(1);
            v |= uint64_t{b & 0x7fu} << shift;
            if ((b & 0x80u) == 0) return v;
        }
        return std::nullopt;
    }
    bool skip_varints(int n) {
        for (int i = 0; i < n; ++i)
            if (!varint()) return false;
        return true;
    }
    bool skip_sized() {
        auto n = varint();
        if (!n || *n > rest.size()) return false;
        rest.remove_prefix(*n);
        return true;
    }
    // Fields of a tag and a length-prefixed value each, up to the tag `end`.
    bool skip_fields(uint32_t end) {
        for (;;) {
            auto tag = varint();
            if (!tag) return false;
            if (*tag == end) return true;
            if (!skip_sized()) return false;
        }
    }
};

struct Added {
    uint64_t number;
    TableSequences sequences;
};

struct Edit {
    std::vector<Added> added;
    std::vector<uint64_t> deleted;
    // The column family's oldest log with writes no table holds, and the oldest log kept.
    uint64_t log_number = 0;
    uint64_t next_file = 0;
    std::optional<uint64_t> last_sequence;
};

// The tables one edit adds and deletes; none when the edit holds a field not understood here
// or is cut short.
std::optional<Edit> parse_edit(std::string_view bytes) {
    Input in{bytes};
    Edit edit;
    while (!in.rest.empty()) {
        auto tag = in.varint();
        if (!tag) return std::nullopt;
        bool ok = true;
        switch (*tag) {
            case kComparator:
            case kColumnFamilyAdd:
                ok = in.skip_sized();
                break;
            case kLogNumber:
            case kMinLogNumberToKeep: {
                auto n = in.varint();
                ok = n.has_value();
                if (ok) edit.log_number = std::max(edit.log_number, *n);
                break;
            }
            case kNextFileNumber: {
                auto n = in.varint();
                ok = n.has_value();
                if (ok) edit.next_file = *n;
                break;
            }
            case kLastSequence: {
                auto n = in.varint();
                ok = n.has_value();
                if (ok) edit.last_sequence = *n;
                break;
            }
            case kPrevLogNumber:
            case kMaxColumnFamily:
            case kColumnFamily:
                ok = in.skip_varints(1);
                break;
            case kCompactCursor:
                ok = in.skip_varints(1) && in.skip_sized();
                break;
            case kDeletedFile: {
                auto level = in.varint();
                auto number = level ? in.varint() : std::nullopt;
                ok = number.has_value();
                if (ok) edit.deleted.push_back(*number);
                break;
            }
            // The first form names no sequence numbers; RocksDB 7.8 writes the last.
            case kNewFile2:
            case kNewFile3:
            case kNewFile4: {
                auto level = in.varint();
                auto number = level ? in.varint() : std::nullopt;
                ok = number && (*tag != kNewFile3 || in.skip_varints(1)) && in.skip_varints(1) &&
                     in.skip_sized() && in.skip_sized();
                auto oldest = ok ? in.varint() : std::nullopt;
                auto newest = oldest ? in.varint() : std::nullopt;
                ok = newest && (*tag != kNewFile4 || in.skip_fields(kNewFileFieldsEnd));
                if (ok) edit.added.push_back({*number, {*oldest, *newest}});
                break;
            }
            case kBlobFileAddition:
                ok = in.skip_varints(3) && in.skip_sized() && in.skip_sized() &&
                     in.skip_fields(kBlobFieldsEnd);
                break;
            case kBlobFileGarbage:
                ok = in.skip_varints(3) && in.skip_fields(kBlobFieldsEnd);
                break;
            default:
                // A dropped column family lets its tables go without naming them, and an
                // atomic group applies only once whole: the store makes neither.
                ok = (*tag & kSafeToIgnore) != 0 && in.skip_sized();
                break;
        }
        if (!ok) return std::nullopt;
    }
    return edit;
}

}  // namespace

ManifestTables read_manifest_tables(::rocksdb::Env& env, const std::string& dir) {
    ManifestTables out;
    std::string current;
    out.status = ::rocksdb::ReadFileToString(&env, dir + "/CURRENT", &current);
    if (!out.status.ok() || !current.ends_with('\n') || !current.starts_with("MANIFEST-"))
        return out;
    current.pop_back();
    out.file = current;
    bool understood = true;
    const LogRead read = read_log(env, dir + "/" + current, [&](std::string_view record) {
        std::optional<Edit> edit = parse_edit(record);
        if (!edit) return understood = false;
        // RocksDB applies an edit's deletions before its additions: a table moved to another
        // level is deleted from one and added to the other.
        for (uint64_t n : edit->deleted) {
            // A table deleted that is not there, or added twice, fails RocksDB's open too.
            if (out.listed.erase(n) == 0) return understood = false;
            out.sequences.erase(n);
            out.let_go.insert(n);
        }
        for (const Added& a : edit->added) {
            if (!out.listed.insert(a.number).second) return understood = false;
            out.sequences[a.number] = a.sequences;
            out.newest_recorded = std::max(out.newest_recorded, a.sequences.newest);
        }
        out.first_log = std::max(out.first_log, edit->log_number);
        if (!out.begun_at) out.begun_at = edit->last_sequence;
        out.next_file = std::max(out.next_file, edit->next_file);
        return true;
    });
    out.status = read.status;
    if (read.status.ok() && read.end == LogEnd::Damaged &&
        !record_begins_after(env, dir + "/" + current, read.damaged_at))
        out.torn_at = read.damaged_at;
    out.whole = understood && read.status.ok() && (read.end == LogEnd::Whole || out.torn_at);
    return out;
}

}  // namespace engine::kvs::rocksdb
