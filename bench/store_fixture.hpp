#pragma once
// The stores the store benchmarks compare: the engine's RocksDB backend (Backend) and a raw
// RocksDB optimistic transaction database (Raw), both made by one recipe, Store<Side>:
//
//   1. opened empty in a fresh directory of its own, with a kWriteBuffer write buffer;
//   2. every key of the Contents written once, all with the same value, in one transaction;
//   3. nothing flushed or compacted: the contents fit the write buffer many times over, so
//      they stay in the memtable and table and cache options do not enter a comparison.
//
// The directory goes with the store. No benchmark reads a store another one writes: each
// read-only benchmark reads a store of its own, and each timed iteration of a writing one
// rewrites a new store (on_fresh_store). So the order of a run changes no result.
//
// Store work may leave the calling thread (the backend iterates on its storage pool, RocksDB
// writes and cleans up on its own threads): the benchmarks are timed in wall time.

#include <benchmark/benchmark.h>
#include <rocksdb/options.h>
#include <rocksdb/utilities/optimistic_transaction_db.h>
#include <rocksdb/utilities/transaction.h>
#include <stdlib.h>

#include <cstdint>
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

// A new empty directory under the system's temporary one, named after `tag`.
inline std::string fresh_dir(const char* tag) {
    std::string tmpl = (std::filesystem::temp_directory_path() / tag).string() + "-XXXXXX";
    must(mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    return tmpl;
}

inline constexpr uint64_t kWriteBuffer = 64ull << 20;

// What a store holds: each key once, with `value`.
struct Contents {
    const std::vector<std::string>& keys;
    std::string_view value;

    // An eighth of the write buffer at most: RocksDB's bookkeeping of each entry comes on
    // top, and a writing benchmark adds a second version of every key.
    bool fits_memtable() const {
        uint64_t bytes = 0;
        for (const auto& k : keys) bytes += k.size() + value.size();
        return bytes * 8 < kWriteBuffer;
    }
};

// The engine's backend with default settings but for the write buffer. Forward reads run on
// the storage pool, as in the engine.
struct Backend {
    using Db = engine::kvs::rocksdb::RocksdbDatastore;

    static std::unique_ptr<Db> open(const std::string& dir) {
        using namespace engine::kvs::rocksdb;
        BlockingPool::init_global();
        auto env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        auto s = RocksdbSettings::from(env, SystemInfo::current());
        s.write_buffer_size = kWriteBuffer;
        auto r = Db::open(dir, s);
        must(r.has_value(), "open");
        return std::make_unique<Db>(std::move(r).value());
    }
    static auto begin_write(Db& db) { return db.transaction(true, false); }
    static void put(auto& tx, const std::string& k, std::string_view v) {
        must(tx.set(k, v).has_value(), "load");
    }
    static void commit(auto& tx) { must(tx.commit().has_value(), "commit"); }
};

// Raw RocksDB with the backend's write buffer and pipelined writes.
struct Raw {
    using Db = ::rocksdb::OptimisticTransactionDB;

    static std::unique_ptr<Db> open(const std::string& dir) {
        ::rocksdb::Options o;
        o.create_if_missing = true;
        o.write_buffer_size = kWriteBuffer;
        o.enable_pipelined_write = true;
        Db* p = nullptr;
        must(Db::Open(o, dir, &p).ok(), "open raw");
        return std::unique_ptr<Db>(p);
    }
    static auto begin_write(Db& db) {
        return std::unique_ptr<::rocksdb::Transaction>(db.BeginTransaction({}));
    }
    static void put(auto& tx, const std::string& k, std::string_view v) {
        must(tx->Put(k, ::rocksdb::Slice(v.data(), v.size())).ok(), "load raw");
    }
    static void commit(auto& tx) { must(tx->Commit().ok(), "commit raw"); }
};

// A store made by the recipe above, on either side.
template <typename Side>
class Store {
  public:
    Store(const char* tag, const Contents& contents) : dir_(fresh_dir(tag)), db_(Side::open(dir_)) {
        must(contents.fits_memtable(), "contents inside the memtable");
        auto tx = Side::begin_write(*db_);
        for (const auto& k : contents.keys) Side::put(tx, k, contents.value);
        Side::commit(tx);
    }
    ~Store() {
        db_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    typename Side::Db& db() { return *db_; }

  private:
    std::string dir_;
    std::unique_ptr<typename Side::Db> db_;
};

// Runs `work(db)` once per timed iteration, each time on a new store made by the recipe.
// Making and dropping the store are not timed.
template <typename Side, typename F>
void on_fresh_store(benchmark::State& state, const char* tag, const Contents& contents, F&& work) {
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<Store<Side>> store;
        store.emplace(tag, contents);
        state.ResumeTiming();
        work(store->db());
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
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
