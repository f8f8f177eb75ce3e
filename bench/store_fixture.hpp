#pragma once
// What the store benchmarks share: a store of the engine's RocksDB backend and a raw RocksDB
// optimistic transaction database, each opened once in a fresh directory (removed when the
// run ends) and loaded with the same keys and value. Both keep the data in their memtables
// (64 MiB write buffers), so table and cache options do not enter a comparison.
//
// Store work may leave the calling thread (the backend iterates on its storage pool, RocksDB
// writes and cleans up on its own threads): the benchmarks are timed in wall time.

#include <benchmark/benchmark.h>
#include <rocksdb/options.h>
#include <rocksdb/utilities/optimistic_transaction_db.h>
#include <rocksdb/utilities/transaction.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/kvs/rocksdb/blocking_pool.hpp"
#include "engine/kvs/rocksdb/datastore.hpp"

namespace bench {

inline void must(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s failed\n", what);
        std::abort();
    }
}

// A fresh directory, removed when the run ends.
inline std::string temp_dir(const char* tag) {
    static std::vector<std::string> dirs;
    std::string tmpl = (std::filesystem::temp_directory_path() / tag).string() + "-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    if (dirs.empty())
        std::atexit([] {
            std::error_code ec;
            for (const auto& d : dirs) std::filesystem::remove_all(d, ec);
        });
    dirs.push_back(tmpl);
    return tmpl;
}

// The backend store with default settings but for the write buffer, loaded with `keys`, each
// holding `value`. Forward reads run on the storage pool, as in the engine.
inline engine::kvs::rocksdb::RocksdbDatastore* open_backend(const char* tag,
                                                            const std::vector<std::string>& keys,
                                                            std::string_view value) {
    using namespace engine::kvs::rocksdb;
    BlockingPool::init_global();
    auto env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    auto s = RocksdbSettings::from(env, SystemInfo::current());
    s.write_buffer_size = 64ull << 20;
    auto r = RocksdbDatastore::open(temp_dir(tag), s);
    must(r.has_value(), "open");
    auto* p = new RocksdbDatastore(std::move(r).value());
    auto tx = p->transaction(true, false);
    for (const auto& k : keys) must(tx.set(k, value).has_value(), "load");
    must(tx.commit().has_value(), "commit");
    return p;
}

// The raw database, loaded with `keys`, each holding `value`.
inline ::rocksdb::OptimisticTransactionDB* open_raw(const char* tag,
                                                    const std::vector<std::string>& keys,
                                                    std::string_view value) {
    ::rocksdb::Options o;
    o.create_if_missing = true;
    o.write_buffer_size = 64ull << 20;
    o.enable_pipelined_write = true;
    ::rocksdb::OptimisticTransactionDB* p = nullptr;
    must(::rocksdb::OptimisticTransactionDB::Open(o, temp_dir(tag), &p).ok(), "open raw");
    std::unique_ptr<::rocksdb::Transaction> tx(p->BeginTransaction({}));
    const ::rocksdb::Slice v(value.data(), value.size());
    for (const auto& k : keys) must(tx->Put(k, v).ok(), "load raw");
    must(tx->Commit().ok(), "commit raw");
    return p;
}

// A transaction of the raw database reading at a snapshot taken now, as the backend's do.
inline std::unique_ptr<::rocksdb::Transaction> raw_begin(::rocksdb::OptimisticTransactionDB& db) {
    ::rocksdb::OptimisticTransactionOptions t;
    t.set_snapshot = true;
    return std::unique_ptr<::rocksdb::Transaction>(db.BeginTransaction({}, t));
}

// Every store benchmark takes this (->Apply): timed in wall time, with the CPU column counting
// every thread of the process, so work handed to other threads shows in both.
inline void wall_time(benchmark::internal::Benchmark* b) {
    b->MeasureProcessCPUTime()->UseRealTime();
}

}  // namespace bench
