#pragma once
// Writes in the form a RocksDB write batch holds them, which is also the form of its log
// records: a 12-byte header (a sequence number RocksDB fills in, then the count of records),
// then per record a tag, the key and, for a value, the value, each after its length as a
// varint32. Only writes of the default family, which is the one the store uses. A commit of
// thousands of writes builds them here in one pass: `WriteBatch::Put` costs several hundred
// instructions a write, most of it appending to its string piece by piece.

#include <rocksdb/write_batch.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace engine::kvs::rocksdb::batch_records {

inline constexpr size_t kHeader = 12;
inline constexpr char kDeletion = 0x0;
inline constexpr char kValue = 0x1;

inline char* put_varint32(char* at, uint32_t v) {
    while (v >= 0x80) {
        *at++ = static_cast<char>(v | 0x80);
        v >>= 7;
    }
    *at++ = static_cast<char>(v);
    return at;
}

inline char* put_bytes(char* at, std::string_view b) {
    at = put_varint32(at, static_cast<uint32_t>(b.size()));
    if (!b.empty()) std::memcpy(at, b.data(), b.size());
    return at + b.size();
}

// The most bytes a record of these sizes takes: a tag and two lengths of five bytes at most.
inline constexpr size_t most_bytes(size_t key, size_t val) {
    return 11 + key + val;
}

// Each writes its record at `at` and returns the end; room of `most_bytes` suffices.
inline char* put_value(char* at, std::string_view key, std::string_view val) {
    *at++ = kValue;
    return put_bytes(put_bytes(at, key), val);
}
inline char* put_deletion(char* at, std::string_view key) {
    *at++ = kDeletion;
    return put_bytes(at, key);
}

inline uint32_t count(std::string_view rep) {
    uint32_t n;
    std::memcpy(&n, rep.data() + 8, sizeof n);
    if constexpr (std::endian::native == std::endian::big) n = __builtin_bswap32(n);
    return n;
}
inline void set_count(std::string& rep, uint32_t n) {
    if constexpr (std::endian::native == std::endian::big) n = __builtin_bswap32(n);
    std::memcpy(rep.data() + 8, &n, sizeof n);
}

namespace detail {
class Replaced final : public ::rocksdb::WriteBatch {
  public:
    explicit Replaced(::rocksdb::WriteBatch&& from) : WriteBatch(std::move(from)) {}
    ::rocksdb::Status take(std::string&& rep, bool puts, bool deletions) {
        // A record of each kind added through the batch's own calls sets its flag; the bytes
        // it adds go with the rest.
        ::rocksdb::Status s;
        if (puts && !HasPut()) s = Put(::rocksdb::Slice(), ::rocksdb::Slice());
        if (s.ok() && deletions && !HasDelete()) s = Delete(::rocksdb::Slice());
        if (s.ok()) rep_ = std::move(rep);
        return s;
    }
    std::string bytes() && { return std::move(rep_); }
};
}  // namespace detail

// Gives `batch` the bytes `rep`: what it held, then records built here of puts (when `puts`)
// and deletions (when `deletions`). The batch's content flags, which RocksDB reads before it
// writes (whether it holds merges, for one), stay set as its own calls set them: a batch made
// from bytes would work them out from a pass over every record.
inline ::rocksdb::Status replace(::rocksdb::WriteBatch& batch, std::string&& rep, bool puts,
                                 bool deletions) {
    detail::Replaced r(std::move(batch));
    const ::rocksdb::Status s = r.take(std::move(rep), puts, deletions);
    batch = std::move(static_cast<::rocksdb::WriteBatch&>(r));
    return s;
}

// The bytes of a batch nothing will read again (written, or given up), with their room: the
// batch is left empty, fit only to be destroyed.
inline std::string release(::rocksdb::WriteBatch& batch) {
    detail::Replaced r(std::move(batch));
    return std::move(r).bytes();
}

}  // namespace engine::kvs::rocksdb::batch_records
