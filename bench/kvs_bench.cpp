// The cost of the engine transaction layer: put, get and scan of 50k records under typed
// record keys through Transaction, next to the same work on a raw RocksDB optimistic
// transaction with the keys encoded beforehand. Compare each Engine/ benchmark with its Raw/
// twin; the ratio is the layer's cost (lock, key encoding, backend checks). The Engine_encoded
// variants take already encoded keys, which isolates the cost of encoding. How the stores are
// made, alike on both sides, is in store_fixture.hpp.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/store_fixture.hpp"
#include "engine/key/thing/thing.hpp"
#include "engine/kvs/transaction.hpp"
#include "engine/revision/value.hpp"

namespace {

using namespace engine;
using namespace engine::kvs;
using namespace engine::kvs::rocksdb;

constexpr int kRecords = 50000;

using bench::must;

// The record ids, their encoded keys and one stored record value.
struct Data {
    std::vector<sql::Id> ids;
    std::vector<std::string> keys;
    std::string value;
    KeyRange table;

    Data() {
        for (int i = 0; i < kRecords; ++i) {
            ids.push_back(sql::Id::number(i));
            keys.push_back(
                to_key(key::thing::Thing("bench", "db", "t", ids.back()).encode().value()));
        }
        auto b = revision::to_bytes(sql::Value(sql::Strand(std::string(24, 'v')))).value();
        value.assign(b.begin(), b.end());
        table = key_range(key::thing::prefix("bench", "db", "t").value(),
                          key::thing::suffix("bench", "db", "t").value());
    }
};

const Data& data() {
    static const Data d;
    return d;
}

using EngineStore = bench::Store<bench::Backend>;
using RawStore = bench::Store<bench::Raw>;

bench::Contents contents() {
    return {data().keys, data().value};
}

std::shared_ptr<Transaction> engine_begin(RocksdbDatastore& ds, bool write) {
    return Transaction::make(ds.transaction(write, false));
}

// Each timed iteration rewrites every record of a new store.
void BM_Put_Engine(benchmark::State& state) {
    const Data& d = data();
    bench::on_fresh_store<bench::Backend>(state, "kvs-bench-put", contents(), [&](auto& ds) {
        auto tx = engine_begin(ds, true);
        for (const auto& id : d.ids)
            benchmark::DoNotOptimize(tx->set(key::thing::Thing("bench", "db", "t", id), d.value));
        must(tx->commit().has_value(), "commit");
    });
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_Put_Engine_encoded(benchmark::State& state) {
    const Data& d = data();
    bench::on_fresh_store<bench::Backend>(state, "kvs-bench-put", contents(), [&](auto& ds) {
        auto tx = engine_begin(ds, true);
        for (const auto& k : d.keys) benchmark::DoNotOptimize(tx->set(k, d.value));
        must(tx->commit().has_value(), "commit");
    });
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_Put_Raw(benchmark::State& state) {
    const Data& d = data();
    bench::on_fresh_store<bench::Raw>(state, "kvs-bench-put-raw", contents(), [&](auto& db) {
        auto tx = bench::raw_begin(db);
        for (const auto& k : d.keys) benchmark::DoNotOptimize(tx->Put(k, d.value));
        must(tx->Commit().ok(), "commit raw");
    });
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// The read-only benchmarks each read a store of their own, made on their first run.

void BM_Get_Engine(benchmark::State& state) {
    const Data& d = data();
    static EngineStore store("kvs-bench-get", contents());
    for (auto _ : state) {
        auto tx = engine_begin(store.db(), false);
        for (const auto& id : d.ids) {
            auto v = tx->get(key::thing::Thing("bench", "db", "t", id));
            benchmark::DoNotOptimize(v);
        }
        must(tx->cancel().has_value(), "cancel");
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_Get_Engine_encoded(benchmark::State& state) {
    const Data& d = data();
    static EngineStore store("kvs-bench-get-encoded", contents());
    for (auto _ : state) {
        auto tx = engine_begin(store.db(), false);
        for (const auto& k : d.keys) {
            auto v = tx->get(k);
            benchmark::DoNotOptimize(v);
        }
        must(tx->cancel().has_value(), "cancel");
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// Records read again in one transaction: answered by the cache. As many as the default cache
// holds (a record weighs 2 of its 10000).
void BM_GetRecord_Engine_cached(benchmark::State& state) {
    constexpr int kCached = 4000;
    const Data& d = data();
    static EngineStore store("kvs-bench-cached", contents());
    auto tx = engine_begin(store.db(), false);
    for (int i = 0; i < kCached; ++i)
        must(tx->get_record("bench", "db", "t", d.ids[i]).has_value(), "warm");
    for (auto _ : state) {
        for (int i = 0; i < kCached; ++i) {
            auto v = tx->get_record("bench", "db", "t", d.ids[i]);
            benchmark::DoNotOptimize(v);
        }
    }
    must(tx->cancel().has_value(), "cancel");
    state.SetItemsProcessed(state.iterations() * kCached);
}

void BM_Get_Raw(benchmark::State& state) {
    const Data& d = data();
    static RawStore store("kvs-bench-get-raw", contents());
    for (auto _ : state) {
        auto tx = bench::raw_begin(store.db());
        ::rocksdb::ReadOptions ro;
        ro.snapshot = tx->GetSnapshot();
        for (const auto& k : d.keys) {
            ::rocksdb::PinnableSlice v;
            auto s = tx->Get(ro, k, &v);
            std::string copy = v.ToString();  // the engine hands back its own copy too
            benchmark::DoNotOptimize(s);
            benchmark::DoNotOptimize(copy);
        }
        must(tx->Rollback().ok(), "rollback raw");
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// The table's records through a stream: batches of NIMBRAL_NORMAL_FETCH_SIZE pairs, each one
// locked read handed to the storage pool.
void BM_Scan_Engine_stream(benchmark::State& state) {
    const Data& d = data();
    static EngineStore store("kvs-bench-stream", contents());
    for (auto _ : state) {
        auto tx = engine_begin(store.db(), false);
        auto s = tx->stream(d.table, std::nullopt, ScanDirection::Forward);
        size_t n = 0;
        for (;;) {
            auto item = s.next();
            must(item.has_value(), "stream");
            if (!item.value()) break;
            ++n;
        }
        must(n == kRecords, "stream count");
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_Scan_Engine_getr(benchmark::State& state) {
    const Data& d = data();
    static EngineStore store("kvs-bench-getr", contents());
    for (auto _ : state) {
        auto tx = engine_begin(store.db(), false);
        auto pairs = tx->getr(d.table);
        must(pairs.has_value() && pairs->size() == kRecords, "getr");
        benchmark::DoNotOptimize(pairs);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_Scan_Raw(benchmark::State& state) {
    const Data& d = data();
    static RawStore store("kvs-bench-scan-raw", contents());
    for (auto _ : state) {
        auto tx = bench::raw_begin(store.db());
        ::rocksdb::ReadOptions ro;
        ro.snapshot = tx->GetSnapshot();
        ro.async_io = true;
        ::rocksdb::Slice lower(d.table.begin), upper(*d.table.end);
        ro.iterate_lower_bound = &lower;
        ro.iterate_upper_bound = &upper;
        std::unique_ptr<::rocksdb::Iterator> it(tx->GetIterator(ro));
        std::vector<std::pair<std::string, std::string>> pairs;
        for (it->Seek(lower); it->Valid(); it->Next())
            pairs.emplace_back(it->key().ToString(), it->value().ToString());
        must(it->status().ok() && pairs.size() == kRecords, "raw scan");
        benchmark::DoNotOptimize(pairs);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

using bench::wall_time;
BENCHMARK(BM_Put_Engine)->Apply(wall_time)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Put_Engine_encoded)->Apply(wall_time)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Put_Raw)->Apply(wall_time)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Get_Engine)->Apply(wall_time)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Get_Engine_encoded)->Apply(wall_time)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetRecord_Engine_cached)->Apply(wall_time)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Get_Raw)->Apply(wall_time)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan_Engine_stream)->Apply(wall_time)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan_Engine_getr)->Apply(wall_time)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan_Raw)->Apply(wall_time)->Unit(benchmark::kMillisecond);

}  // namespace
