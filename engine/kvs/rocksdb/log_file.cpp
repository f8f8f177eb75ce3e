#include "engine/kvs/rocksdb/log_file.hpp"

#include <memory>
#include <optional>
#include <string_view>

#include "engine/exe/crc32c.hpp"

namespace engine::kvs::rocksdb {
namespace {

constexpr size_t kBlockSize = 32768;
// Sum (4 bytes), length (2), type (1).
constexpr size_t kHeaderSize = 7;

enum RecordType : uint8_t { kZero = 0, kFull = 1, kFirst = 2, kMiddle = 3, kLast = 4 };

uint32_t fixed32(const char* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(p[i])} << (8 * i);
    return v;
}

// Fills `block` from `file` up to a whole block; shorter only at the file's end.
::rocksdb::Status read_block(::rocksdb::SequentialFile& file, std::string& block) {
    block.resize(kBlockSize);
    size_t have = 0;
    while (have < kBlockSize) {
        ::rocksdb::Slice got;
        ::rocksdb::Status s = file.Read(kBlockSize - have, &got, block.data() + have);
        if (!s.ok()) return s;
        if (got.empty()) break;
        if (got.data() != block.data() + have)
            std::copy(got.data(), got.data() + got.size(), block.data() + have);
        have += got.size();
    }
    block.resize(have);
    return ::rocksdb::Status::OK();
}

struct Header {
    size_t length;
    uint8_t type;
};

Header header_at(const char* h) {
    return {static_cast<uint8_t>(h[4]) | (size_t{static_cast<uint8_t>(h[5])} << 8),
            static_cast<uint8_t>(h[6])};
}

// Whether the record whose header is at `at` in `block` fits there and its sum holds.
bool sum_holds(std::string_view block, size_t at) {
    if (block.size() - at < kHeaderSize) return false;
    const char* h = block.data() + at;
    const Header head = header_at(h);
    if (kHeaderSize + head.length > block.size() - at) return false;
    const auto* typed = reinterpret_cast<const uint8_t*>(h + 6);
    return exe::mask_crc32c(exe::crc32c({typed, head.length + 1})) == fixed32(h);
}

bool begins_record(std::string_view block, size_t at) {
    const auto type = static_cast<uint8_t>(block[at + 6]);
    return (type == kFull || type == kFirst) && sum_holds(block, at);
}

// Whether a whole record begins in `block` at `from` or after. From the block's start, the
// records that follow each other are read in turn; past the first that does not hold, and past a
// `from` within the block, where the records begin is not known: every offset is tried (only the
// bytes of a record's kind pass the first test, so zeros cost little).
bool record_in_block(std::string_view block, size_t from) {
    size_t at = from;
    if (from == 0)
        for (; block.size() - at >= kHeaderSize && sum_holds(block, at);
             at += kHeaderSize + header_at(block.data() + at).length)
            if (begins_record(block, at)) return true;
    for (; at + kHeaderSize <= block.size(); ++at)
        if (begins_record(block, at)) return true;
    return false;
}

}  // namespace

LogRead read_log(::rocksdb::Env& env, const std::string& path,
                 const std::function<bool(std::string_view)>& record, size_t keep) {
    LogRead out;
    std::unique_ptr<::rocksdb::SequentialFile> file;
    out.status = env.NewSequentialFile(path, &file, ::rocksdb::EnvOptions());
    if (!out.status.ok()) return out;
    std::string block;
    std::string fragments;
    bool in_fragments = false;
    // Where the record read now begins (its first fragment).
    uint64_t record_at = 0;
    // Where room the writer never wrote begins, once met: the bytes after it must all be zeros.
    std::optional<uint64_t> unwritten;
    const auto damaged = [&out](uint64_t at) {
        out.end = LogEnd::Damaged;
        out.damaged_at = at;
        return out;
    };
    for (uint64_t offset = 0;; offset += kBlockSize) {
        out.status = read_block(*file, block);
        if (!out.status.ok()) return out;
        const bool last_block = block.size() < kBlockSize;
        size_t at = 0;
        if (unwritten) {
            if (block.find_first_not_of('\0') != std::string::npos) return damaged(*unwritten);
            if (last_block) return out;
            continue;
        }
        while (at < block.size()) {
            const size_t room = block.size() - at;
            // A header cut short: at a block's end the writer's padding, at the file's end a
            // write a kill cut short.
            if (room < kHeaderSize) break;
            const char* h = block.data() + at;
            const auto [length, type] = header_at(h);
            if (!in_fragments) record_at = offset + at;
            // Room RocksDB's writer made ahead and never wrote: the log ends there, with the
            // record of fragments it was in dropped. RocksDB reads it as the rest of the block
            // left empty and goes on at the next block, but its writer leaves no such room
            // before a later write: bytes after it are a later page kept where this one was
            // lost, and the log is damaged from the record it was in.
            if (type == kZero && length == 0) {
                unwritten = record_at;
                in_fragments = false;
                fragments.clear();
                if (block.find_first_not_of('\0', at) != std::string::npos)
                    return damaged(*unwritten);
                break;
            }
            if (kHeaderSize + length > room) {
                if (last_block) return out;  // The last record, cut short.
                return damaged(record_at);
            }
            if (type > kLast) {
                out.end = LogEnd::Unknown;
                return out;
            }
            if (!sum_holds(block, at)) return damaged(record_at);
            const std::string_view payload(h + kHeaderSize, length);
            at += kHeaderSize + length;
            switch (type) {
                case kFull:
                case kFirst:
                    // RocksDB's writer once left an empty first fragment at a block's end.
                    if (in_fragments && !fragments.empty()) return damaged(record_at);
                    record_at = offset + at - kHeaderSize - length;
                    if (type == kFull) {
                        in_fragments = false;
                        fragments.clear();
                        if (!record(payload.substr(0, keep))) return out;
                    } else {
                        in_fragments = true;
                        fragments.assign(payload.substr(0, keep));
                    }
                    break;
                case kMiddle:
                case kLast:
                    if (!in_fragments) return damaged(record_at);
                    if (fragments.size() < keep)
                        fragments.append(payload.substr(0, keep - fragments.size()));
                    if (type == kLast) {
                        in_fragments = false;
                        if (!record(fragments)) return out;
                        fragments.clear();
                    }
                    break;
                default:
                    return damaged(record_at);
            }
        }
        // A record whose fragments the file's end cut short is dropped, as RocksDB drops it.
        if (last_block) return out;
    }
}

bool record_begins_after(::rocksdb::Env& env, const std::string& path, uint64_t from) {
    std::unique_ptr<::rocksdb::SequentialFile> file;
    if (!env.NewSequentialFile(path, &file, ::rocksdb::EnvOptions()).ok()) return false;
    std::string block;
    for (uint64_t offset = 0;; offset += kBlockSize) {
        if (!read_block(*file, block).ok() || block.empty()) return false;
        if (offset + block.size() > from &&
            record_in_block(block, offset > from ? 0 : static_cast<size_t>(from - offset) + 1))
            return true;
        if (block.size() < kBlockSize) return false;
    }
}

}  // namespace engine::kvs::rocksdb
