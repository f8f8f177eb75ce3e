#pragma once
// Stores whose MANIFEST lost the records of tables that hold writes found nowhere else, as
// damage leaves them: shared by the damage tests and the kill sweeps.

#include <rocksdb/write_batch.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/kvs/rocksdb/store_options.hpp"
#include "kvs_test_util.hpp"

namespace kvs_test {

// Where the MANIFEST is cut.
enum class ManifestCut {
    // Back to its size at the open before the last two tables were made.
    LastTables,
    // 40 or 60 bytes from its end, in the record of the last table.
    Last40Bytes,
    Last60Bytes,
    // A young store: the record of its first and only table cut by 40 bytes.
    FirstTable,
    // As LastTables, with nothing written after the tables: the log they switched to is empty,
    // as a power cut can leave the log of a flush whose record never reached the disk.
    LastTablesIdle,
};

inline const char* cut_name(ManifestCut cut) {
    switch (cut) {
        case ManifestCut::LastTables:
            return "the records of its last tables cut";
        case ManifestCut::Last40Bytes:
            return "cut by 40 bytes";
        case ManifestCut::Last60Bytes:
            return "cut by 60 bytes";
        case ManifestCut::FirstTable:
            return "a young store's first table cut";
        case ManifestCut::LastTablesIdle:
            return "the records of its last tables cut, nothing written after them";
    }
    return "?";
}

inline std::string current_manifest(const std::string& dir) {
    std::string name;
    std::ifstream(dir + "/CURRENT") >> name;
    return dir + "/" + name;
}

// Writes `n` records named `prefix` and a number, then flushes them into a table.
inline void flush_table(::rocksdb::DB& db, const std::string& prefix, int n) {
    ::rocksdb::WriteBatch batch;
    for (int i = 0; i < n; ++i)
        ASSERT_TRUE(batch
                        .Put(prefix + std::to_string(100000 + i),
                             std::string(100 + i % 300, static_cast<char>('a' + i % 26)))
                        .ok());
    ASSERT_TRUE(db.Write(::rocksdb::WriteOptions(), &batch).ok());
    ASSERT_TRUE(db.Flush(::rocksdb::FlushOptions()).ok());
}

// A store at `dir` whose MANIFEST lost the records of tables holding writes that neither its
// other tables nor its log hold, and (but for LastTablesIdle) with newer writes in the log after
// them, which the open replays. Made with the store's options, but for compactions, which would
// add records of their own at times of their own.
inline void make_cut_manifest_store(const std::string& dir, ManifestCut cut, const Env& env = {}) {
    std::string manifest;
    uintmax_t kept = 0;
    {
        auto so = store_options(settings(env));
        ASSERT_TRUE(so.has_value()) << describe(so);
        so->options.disable_auto_compactions = true;
        auto db = open_database(dir, *so);
        ASSERT_TRUE(db.has_value()) << describe(db);
        // A table before the cut, which the MANIFEST keeps.
        if (cut != ManifestCut::FirstTable) flush_table(**db, "kept/", 4000);
        manifest = current_manifest(dir);
        kept = std::filesystem::file_size(manifest);
        const int tables = cut == ManifestCut::FirstTable ? 1 : 2;
        for (int b = 0; b < tables; ++b) flush_table(**db, "lost" + std::to_string(b) + "/", 500);
        if (cut != ManifestCut::LastTablesIdle) {
            ASSERT_TRUE((*db)->Put(::rocksdb::WriteOptions(), "last", "x").ok());
        }
    }
    const uintmax_t size = std::filesystem::file_size(manifest);
    ASSERT_EQ(manifest, current_manifest(dir));
    ASSERT_GT(size, kept + 60);
    switch (cut) {
        case ManifestCut::LastTables:
        case ManifestCut::LastTablesIdle:
            std::filesystem::resize_file(manifest, kept);
            break;
        case ManifestCut::Last40Bytes:
        case ManifestCut::FirstTable:
            std::filesystem::resize_file(manifest, size - 40);
            break;
        case ManifestCut::Last60Bytes:
            std::filesystem::resize_file(manifest, size - 60);
            break;
    }
}

// Where each record of a MANIFEST that holds `bytes` ends: RocksDB's log format, in
// blocks of 32 KiB, each record headed by 7 bytes (sum, length, type), a long one in fragments.
inline std::vector<uint64_t> manifest_record_ends(std::string_view bytes) {
    constexpr uint64_t kBlock = 32768;
    constexpr uint64_t kHeader = 7;
    std::vector<uint64_t> ends;
    uint64_t at = 0;
    while (at + kHeader <= bytes.size()) {
        if (kBlock - at % kBlock < kHeader) {
            at += kBlock - at % kBlock;
            continue;
        }
        const uint64_t length = static_cast<uint8_t>(bytes[at + 4]) |
                                uint64_t{static_cast<uint8_t>(bytes[at + 5])} << 8;
        const auto type = static_cast<uint8_t>(bytes[at + 6]);
        if (type == 0 || at + kHeader + length > bytes.size()) break;
        at += kHeader + length;
        // A whole record, or the last fragment of one.
        if (type == 1 || type == 4) ends.push_back(at);
    }
    return ends;
}

// A start refused for damage, with what to do about it.
template <typename T>
void expect_refused_as_damaged(const Result<T>& r) {
    ASSERT_FALSE(r.has_value()) << "opened a store whose MANIFEST lost the records of tables";
    const std::string text = r.error().message();
    EXPECT_NE(text.find("Corruption"), std::string::npos) << text;
    EXPECT_NE(text.find("from a copy"), std::string::npos) << text;
}

}  // namespace kvs_test
