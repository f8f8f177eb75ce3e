// The M-tree index against the brute force on the same generated vectors (fixed seed): the
// exact k nearest by measuring every vector with the same distance, side by side in one run,
// queries per second of each and whether the index found the same distances for every query.
// The index builds through RocksDB transactions (committed every kBatch insertions) and
// searches through a read store and its node cache; the brute force measures vectors held in
// memory.
//
// QVR_MTREE_BENCH_N and QVR_MTREE_BENCH_DIM size the set (defaults 20000 and 8);
// QVR_MTREE_BENCH_CAPACITY the node capacity (default 40), QVR_MTREE_BENCH_CACHE the node
// cache size (default 100; 0 unbounded).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>

#include "engine/idx/trees/mtree/mtree_index.hpp"
#include "engine/idx/vector/distance.hpp"
#include "engine/kvs/transaction.hpp"
#include "store_fixture.hpp"

namespace {

using namespace engine::idx;

constexpr size_t kBatch = 200;
constexpr size_t kQueries = 200;
constexpr size_t kK = 10;

size_t env_size(const char* name, size_t fallback) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::strtoull(v, nullptr, 10) : fallback;
}

const engine::sql::Distance kEuclidean{engine::sql::Distance::Euclidean{}};

struct Data {
    size_t n = env_size("QVR_MTREE_BENCH_N", 20000);
    size_t dim = env_size("QVR_MTREE_BENCH_DIM", 8);
    std::vector<vector::Vector> points, queries;
    // Per query, the k smallest distances of the exact search.
    std::vector<std::vector<double>> truth;

    Data() {
        std::mt19937_64 rng(2026);
        std::uniform_real_distribution<double> u(-1, 1);
        const auto gen = [&] {
            std::vector<double> v(dim);
            for (double& x : v) x = u(rng);
            return vector::Vector(vector::Elements(std::move(v)));
        };
        for (size_t i = 0; i < n; ++i) points.push_back(gen());
        for (size_t i = 0; i < kQueries; ++i) queries.push_back(gen());
    }
};

const Data& data() {
    static const Data d;
    return d;
}

engine::sql::Value value_of(const vector::Vector& v) {
    std::vector<engine::sql::Value> items;
    for (double x : std::get<std::vector<double>>(v.elements())) items.emplace_back(x);
    return engine::sql::Value(engine::sql::Array(std::move(items)));
}

std::vector<double> brute_force(const vector::Vector& q) {
    std::vector<double> d;
    d.reserve(data().n);
    for (const vector::Vector& p : data().points) d.push_back(vector::calculate(kEuclidean, p, q));
    std::partial_sort(d.begin(), d.begin() + kK, d.end());
    d.resize(kK);
    return d;
}

struct MTree {
    std::string dir = bench::fresh_dir("mtree-bench");
    std::unique_ptr<bench::Backend::Db> db = bench::Backend::open(dir);
    IndexStores stores;
    engine::sql::MTreeParams params;
    const engine::key::index::IndexKeyBase base{"ns", "db", "t", "ix"};

    MTree() {
        params.dimension = static_cast<uint16_t>(data().dim);
        params.capacity = static_cast<uint16_t>(env_size("QVR_MTREE_BENCH_CAPACITY", 40));
        params.mtree_cache = static_cast<uint32_t>(env_size("QVR_MTREE_BENCH_CACHE", 100));
    }
    ~MTree() {
        db.reset();
        std::filesystem::remove_all(dir);
    }

    void build() {
        auto tx = engine::kvs::Transaction::make(db->transaction(true, false));
        for (size_t i = 0; i < data().n; ++i) {
            if (i > 0 && i % kBatch == 0) {
                bench::must(tx->commit().has_value(), "commit");
                tx = engine::kvs::Transaction::make(db->transaction(true, false));
            }
            auto ix =
                trees::MTreeIndex::open(*tx, stores, base, params, trees::StoreMode::Write).value();
            const engine::sql::Thing rid{"t", engine::sql::Id::number(static_cast<int64_t>(i))};
            bench::must(ix.index_document(*tx, rid, {value_of(data().points[i])}).has_value(),
                        "index_document");
            bench::must(ix.finish(*tx).has_value(), "finish");
        }
        bench::must(tx->commit().has_value(), "commit");
    }

    std::vector<std::vector<double>> search() {
        auto tx = engine::kvs::Transaction::make(db->transaction(false, false));
        std::vector<std::vector<double>> out;
        for (const vector::Vector& q : data().queries) {
            // Opened per query, as a statement opens it.
            auto ix =
                trees::MTreeIndex::open(*tx, stores, base, params, trees::StoreMode::Read).value();
            const auto found = ix.knn_search(*tx, vector::SharedVector(q), kK, nullptr).value();
            std::vector<double> d;
            for (const auto& [doc, dist] : found) d.push_back(dist);
            out.push_back(std::move(d));
        }
        (void)tx->cancel();
        return out;
    }
};

void BM_MTreeAgainstBruteForce(benchmark::State& state) {
    for (auto _ : state) {
        MTree tree;
        auto t0 = std::chrono::steady_clock::now();
        tree.build();
        state.counters["build_s"] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Once to warm the node cache, then timed.
        (void)tree.search();
        t0 = std::chrono::steady_clock::now();
        const auto found = tree.search();
        const double mtree_s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        t0 = std::chrono::steady_clock::now();
        std::vector<std::vector<double>> exact;
        for (const vector::Vector& q : data().queries) exact.push_back(brute_force(q));
        const double brute_s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        size_t equal = 0;
        for (size_t i = 0; i < kQueries; ++i) equal += found[i] == exact[i];
        state.counters["mtree_qps"] = kQueries / mtree_s;
        state.counters["brute_force_qps"] = kQueries / brute_s;
        state.counters["speedup"] = brute_s / mtree_s;
        state.counters["equal_results"] = static_cast<double>(equal) / kQueries;
    }
}

BENCHMARK(BM_MTreeAgainstBruteForce)->Name("mtree/vs_brute_force")->Iterations(1)->UseRealTime();

}  // namespace
