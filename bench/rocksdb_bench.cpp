// The cost of the RocksDB backend layer: put, get and scan of 100k small keys through
// RocksdbTransaction, next to the same work on a raw RocksDB optimistic transaction.
// Compare each Backend/ benchmark with its Raw/ twin; the ratio is the layer's cost. How the
// stores are made, alike on both sides, is in store_fixture.hpp.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/store_fixture.hpp"
#include "engine/kvs/rocksdb/scanner.hpp"

namespace {

using namespace engine::kvs;
using namespace engine::kvs::rocksdb;

constexpr int kKeys = 100000;
const std::string kValue(32, 'v');

std::string key(int i) {
    char b[24];
    snprintf(b, sizeof b, "/*bench*k%08d", i);
    return b;
}

const std::vector<std::string>& all_keys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> v;
        v.reserve(kKeys);
        for (int i = 0; i < kKeys; ++i) v.push_back(key(i));
        return v;
    }();
    return keys;
}

using bench::must;
using BackendStore = bench::Store<bench::Backend>;
using RawStore = bench::Store<bench::Raw>;

bench::Contents contents() {
    return {all_keys(), kValue};
}

::rocksdb::ReadOptions raw_read_options(const ::rocksdb::Transaction& tx) {
    ::rocksdb::ReadOptions ro;
    ro.snapshot = tx.GetSnapshot();
    ro.async_io = true;
    return ro;
}

// Each timed iteration rewrites every key of a new store.
void BM_Put_Backend(benchmark::State& state) {
    bench::on_fresh_store<bench::Backend>(state, "rocksdb-bench-put", contents(), [](auto& ds) {
        auto tx = ds.transaction(true, false);
        for (const auto& k : all_keys()) benchmark::DoNotOptimize(tx.set(k, kValue));
        must(tx.commit().has_value(), "commit");
    });
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_Put_Raw(benchmark::State& state) {
    bench::on_fresh_store<bench::Raw>(state, "rocksdb-bench-put-raw", contents(), [](auto& db) {
        auto tx = bench::raw_begin(db);
        for (const auto& k : all_keys()) benchmark::DoNotOptimize(tx->Put(k, kValue));
        must(tx->Commit().ok(), "commit raw");
    });
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// The read-only benchmarks each read a store of their own, made on their first run.

void BM_Get_Backend(benchmark::State& state) {
    static BackendStore store("rocksdb-bench-get", contents());
    for (auto _ : state) {
        auto tx = store.db().transaction(false, false);
        for (const auto& k : all_keys()) {
            auto v = tx.get(k);
            benchmark::DoNotOptimize(v);
        }
        must(tx.cancel().has_value(), "cancel");
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_Get_Raw(benchmark::State& state) {
    static RawStore store("rocksdb-bench-get-raw", contents());
    for (auto _ : state) {
        auto tx = bench::raw_begin(store.db());
        auto ro = raw_read_options(*tx);
        for (const auto& k : all_keys()) {
            ::rocksdb::PinnableSlice v;
            auto s = tx->Get(ro, k, &v);
            std::string copy = v.ToString();  // get hands back its own copy too
            benchmark::DoNotOptimize(s);
            benchmark::DoNotOptimize(copy);
        }
        must(tx->Rollback().ok(), "rollback raw");
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

const KeyRange kAll{"/*bench*", "/*bench+"};

// getr: batches of NIMBRAL_NORMAL_FETCH_SIZE pairs, each a hand-off to the storage pool.
void BM_Scan_Backend_getr(benchmark::State& state) {
    static BackendStore store("rocksdb-bench-getr", contents());
    for (auto _ : state) {
        auto tx = store.db().transaction(false, false);
        auto pairs = tx.getr(kAll);
        must(pairs.has_value() && pairs->size() == kKeys, "getr");
        benchmark::DoNotOptimize(pairs);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_Scan_Backend_scanner(benchmark::State& state) {
    static BackendStore store("rocksdb-bench-scanner", contents());
    for (auto _ : state) {
        auto tx = store.db().transaction(false, false);
        auto s = stream(tx, kAll, std::nullopt, ScanDirection::Forward);
        size_t n = 0;
        for (;;) {
            auto item = s.next();
            must(item.has_value(), "scanner");
            if (!item.value()) break;
            ++n;
        }
        must(n == kKeys, "scanner count");
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// One reverse iterator on the calling thread; its twin is Scan_Raw_reverse.
void BM_Scan_Backend_scanr(benchmark::State& state) {
    static BackendStore store("rocksdb-bench-scanr", contents());
    for (auto _ : state) {
        auto tx = store.db().transaction(false, false);
        auto pairs = tx.scanr(kAll, kKeys);
        must(pairs.has_value() && pairs->size() == kKeys, "scanr");
        benchmark::DoNotOptimize(pairs);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// One iterator over the range, every pair copied out, as the backend's reads do.
void BM_Scan_Raw(benchmark::State& state) {
    static RawStore store("rocksdb-bench-scan-raw", contents());
    for (auto _ : state) {
        auto tx = bench::raw_begin(store.db());
        auto ro = raw_read_options(*tx);
        ::rocksdb::Slice lower(kAll.begin), upper(*kAll.end);
        ro.iterate_lower_bound = &lower;
        ro.iterate_upper_bound = &upper;
        std::unique_ptr<::rocksdb::Iterator> it(tx->GetIterator(ro));
        std::vector<std::pair<std::string, std::string>> pairs;
        for (it->Seek(lower); it->Valid(); it->Next())
            pairs.emplace_back(it->key().ToString(), it->value().ToString());
        must(it->status().ok() && pairs.size() == kKeys, "raw scan");
        benchmark::DoNotOptimize(pairs);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_Scan_Raw_reverse(benchmark::State& state) {
    static RawStore store("rocksdb-bench-scan-raw-reverse", contents());
    for (auto _ : state) {
        auto tx = bench::raw_begin(store.db());
        auto ro = raw_read_options(*tx);
        ::rocksdb::Slice lower(kAll.begin), upper(*kAll.end);
        ro.iterate_lower_bound = &lower;
        ro.iterate_upper_bound = &upper;
        std::unique_ptr<::rocksdb::Iterator> it(tx->GetIterator(ro));
        std::vector<std::pair<std::string, std::string>> pairs;
        for (it->SeekForPrev(upper); it->Valid(); it->Prev())
            pairs.emplace_back(it->key().ToString(), it->value().ToString());
        must(it->status().ok() && pairs.size() == kKeys, "raw reverse scan");
        benchmark::DoNotOptimize(pairs);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// The bare hand-off that every forward batch pays; the caller only waits, so only wall time
// shows it.
void BM_PoolHandOff(benchmark::State& state) {
    BlockingPool& pool = BlockingPool::init_global();
    int x = 0;
    for (auto _ : state) benchmark::DoNotOptimize(pool.run([&] { return ++x; }));
}

using bench::wall_time;
BENCHMARK(BM_Put_Backend)->Apply(wall_time)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Put_Raw)->Apply(wall_time)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Get_Backend)->Apply(wall_time)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Get_Raw)->Apply(wall_time)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan_Backend_getr)->Apply(wall_time)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan_Backend_scanner)->Apply(wall_time)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan_Backend_scanr)->Apply(wall_time)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan_Raw)->Apply(wall_time)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan_Raw_reverse)->Apply(wall_time)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PoolHandOff)->Apply(wall_time);

}  // namespace
