#include "engine/kvs/rocksdb/log_file.hpp"

#include <memory>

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

}  // namespace

LogRead read_log(::rocksdb::Env& env, const std::string& path,
                 const std::function<bool(std::string_view)>& record) {
    LogRead out;
    std::unique_ptr<::rocksdb::SequentialFile> file;
    out.status = env.NewSequentialFile(path, &file, ::rocksdb::EnvOptions());
    if (!out.status.ok()) return out;
    std::string block;
    std::string fragments;
    bool in_fragments = false;
    for (;;) {
        out.status = read_block(*file, block);
        if (!out.status.ok()) return out;
        const bool last_block = block.size() < kBlockSize;
        size_t at = 0;
        while (at < block.size()) {
            const size_t room = block.size() - at;
            // A header cut short: at a block's end the writer's padding, at the file's end a
            // write a kill cut short.
            if (room < kHeaderSize) break;
            const char* h = block.data() + at;
            const size_t length =
                static_cast<uint8_t>(h[4]) | (size_t{static_cast<uint8_t>(h[5])} << 8);
            const auto type = static_cast<uint8_t>(h[6]);
            // Room RocksDB's writer made ahead and never wrote: the rest of the block is empty.
            if (type == kZero && length == 0) {
                in_fragments = false;
                fragments.clear();
                break;
            }
            if (kHeaderSize + length > room) {
                if (last_block) return out;  // The last record, cut short.
                out.end = LogEnd::Damaged;
                return out;
            }
            if (type > kLast) {
                out.end = LogEnd::Unknown;
                return out;
            }
            const auto* typed = reinterpret_cast<const uint8_t*>(h + 6);
            if (exe::mask_crc32c(exe::crc32c({typed, length + 1})) != fixed32(h)) {
                out.end = LogEnd::Damaged;
                return out;
            }
            const std::string_view payload(h + kHeaderSize, length);
            at += kHeaderSize + length;
            switch (type) {
                case kFull:
                case kFirst:
                    // RocksDB's writer once left an empty first fragment at a block's end.
                    if (in_fragments && !fragments.empty()) {
                        out.end = LogEnd::Damaged;
                        return out;
                    }
                    if (type == kFull) {
                        in_fragments = false;
                        fragments.clear();
                        if (!record(payload)) return out;
                    } else {
                        in_fragments = true;
                        fragments.assign(payload);
                    }
                    break;
                case kMiddle:
                case kLast:
                    if (!in_fragments) {
                        out.end = LogEnd::Damaged;
                        return out;
                    }
                    fragments.append(payload);
                    if (type == kLast) {
                        in_fragments = false;
                        if (!record(fragments)) return out;
                        fragments.clear();
                    }
                    break;
                default:
                    out.end = LogEnd::Damaged;
                    return out;
            }
        }
        // A record whose fragments the file's end cut short is dropped, as RocksDB drops it.
        if (last_block) return out;
    }
}

}  // namespace engine::kvs::rocksdb
