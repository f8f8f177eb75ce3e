// The HNSW index against hnswlib on the same generated vectors (fixed seed), same M and
// ef_construction: build time, queries per second and recall@10 at ef 40 and 100, and the
// smallest ef each side needs for a recall@10 of 0.9 and of 0.95 with its queries per second
// there (equal recall, not equal ef, is what the two answer alike), side by side in one run.
// Build times come as wall seconds and as the process's CPU seconds (steadier on a shared
// machine; ours includes RocksDB's background threads). Ours builds through RocksDB transactions
// (committed every kBatch insertions), writing the records of the elements each insertion touches;
// hnswlib builds in memory. Our queries walk the graph in memory too, but as a query does they read
// the stored state first (under the index's lock, held through the search) and each result's
// documents from the store.
//
// QVR_HNSW_BENCH_N and QVR_HNSW_BENCH_DIM size the set (defaults 5000 and 64);
// QVR_HNSW_BENCH_BUILD_ONLY=1 skips the queries (for counting the builds under callgrind).

#include <benchmark/benchmark.h>
#include <hnswlib/hnswlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <random>
#include <set>

#include "engine/idx/vector/hnsw/index.hpp"
#include "engine/kvs/transaction.hpp"
#include "store_fixture.hpp"

namespace {

using namespace engine::idx::vector;

constexpr size_t kBatch = 200;
constexpr size_t kQueries = 200;
constexpr size_t kPasses = 5;
constexpr size_t kK = 10;
constexpr uint8_t kM = 12;
constexpr uint16_t kEfc = 150;

size_t env_size(const char* name, size_t fallback) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::strtoull(v, nullptr, 10) : fallback;
}

struct Data {
    size_t n = env_size("QVR_HNSW_BENCH_N", 5000);
    size_t dim = env_size("QVR_HNSW_BENCH_DIM", 64);
    std::vector<std::vector<float>> points, queries;
    std::vector<std::set<size_t>> truth;

    Data() {
        std::mt19937_64 rng(2026);
        std::uniform_real_distribution<float> u(-1, 1);
        const auto gen = [&] {
            std::vector<float> v(dim);
            for (float& x : v) x = u(rng);
            return v;
        };
        for (size_t i = 0; i < n; ++i) points.push_back(gen());
        for (size_t i = 0; i < kQueries; ++i) queries.push_back(gen());
        for (const auto& q : queries) {
            std::vector<std::pair<float, size_t>> d;
            for (size_t i = 0; i < n; ++i) {
                float s = 0;
                for (size_t j = 0; j < dim; ++j) s += (points[i][j] - q[j]) * (points[i][j] - q[j]);
                d.emplace_back(s, i);
            }
            std::partial_sort(d.begin(), d.begin() + kK, d.end());
            std::set<size_t> top;
            for (size_t i = 0; i < kK; ++i) top.insert(d[i].second);
            truth.push_back(std::move(top));
        }
    }
};

const Data& data() {
    static const Data d;
    return d;
}

// The seconds of the fastest of `passes` runs of `pass` (told to count its hits on the first
// only): a short pass on a shared machine is easily slowed by others.
template <typename F>
double fastest_pass(size_t passes, F&& pass) {
    double best = 0;
    for (size_t p = 0; p < passes; ++p) {
        const auto t0 = std::chrono::steady_clock::now();
        pass(p == 0);
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (p == 0 || s < best) best = s;
    }
    return best;
}

engine::sql::Value value_of(const std::vector<float>& v) {
    std::vector<engine::sql::Value> items;
    for (float x : v) items.emplace_back(static_cast<double>(x));
    return engine::sql::Value(engine::sql::Array(std::move(items)));
}

struct Ours {
    std::string dir = bench::fresh_dir("hnsw-bench");
    std::unique_ptr<bench::Backend::Db> db = bench::Backend::open(dir);
    std::shared_ptr<hnsw::HnswIndex> index;

    ~Ours() {
        index.reset();
        db.reset();
        std::filesystem::remove_all(dir);
    }

    // Not inlined, so that callgrind can count it alone (--toggle-collect='*Ours::build*').
    [[gnu::noinline]] void build() {
        engine::sql::HnswParams p;
        p.dimension = static_cast<uint16_t>(data().dim);
        p.m = kM;
        p.m0 = 2 * kM;
        p.ef_construction = kEfc;
        const engine::key::index::IndexKeyBase ikb("ns", "db", "t", "ix");
        auto tx = engine::kvs::Transaction::make(db->transaction(true, false));
        index = hnsw::HnswIndex::open(*tx, ikb, p).value();
        for (size_t i = 0; i < data().n; ++i) {
            if (i > 0 && i % kBatch == 0) {
                bench::must(tx->commit().has_value(), "commit");
                tx = engine::kvs::Transaction::make(db->transaction(true, false));
            }
            const auto st =
                index->index_document(*tx, engine::sql::Id::number(static_cast<int64_t>(i)),
                                      {value_of(data().points[i])});
            bench::must(st.has_value(), "index_document");
        }
        bench::must(tx->commit().has_value(), "commit");
    }

    double recall(size_t ef, double& seconds, size_t passes = kPasses) {
        auto tx = engine::kvs::Transaction::make(db->transaction(false, false));
        size_t hits = 0;
        seconds = fastest_pass(passes, [&](bool count) {
            for (size_t qi = 0; qi < kQueries; ++qi) {
                std::vector<engine::sql::Number> q(data().queries[qi].begin(),
                                                   data().queries[qi].end());
                const auto qv = index->query_vector(q).value();
                // As a query does: the state checked and the graph searched under one lock.
                const auto search = [&] {
                    return index->search(*tx, qv, kK, static_cast<uint32_t>(ef), nullptr);
                };
                const auto found = index->with_current_state(*tx, search).value();
                // Documents are numbered in insertion order: document i is record i.
                if (count)
                    for (const auto& [doc, d] : found) hits += data().truth[qi].contains(doc);
            }
        });
        (void)tx->cancel();
        return static_cast<double>(hits) / (kK * kQueries);
    }
};

struct Peer {
    hnswlib::L2Space space{data().dim};
    std::unique_ptr<hnswlib::HierarchicalNSW<float>> index;

    [[gnu::noinline]] void build() {
        index = std::make_unique<hnswlib::HierarchicalNSW<float>>(&space, data().n, kM, kEfc);
        for (size_t i = 0; i < data().n; ++i) index->addPoint(data().points[i].data(), i);
    }

    double recall(size_t ef, double& seconds, size_t passes = kPasses) {
        index->setEf(ef);
        size_t hits = 0;
        seconds = fastest_pass(passes, [&](bool count) {
            for (size_t qi = 0; qi < kQueries; ++qi) {
                auto found = index->searchKnn(data().queries[qi].data(), kK);
                for (; count && !found.empty(); found.pop())
                    hits += data().truth[qi].contains(found.top().second);
            }
        });
        return static_cast<double>(hits) / (kK * kQueries);
    }
};

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The smallest ef (from k up) whose recall reaches `target`, found by bisection (recall grows
// with ef), and its queries per second; none past 1,000.
template <typename Side>
std::pair<size_t, double> ef_for_recall(Side& side, double target) {
    double seconds = 0;
    size_t lo = kK, hi = 1000;
    if (side.recall(hi, seconds) < target) return {0, 0};
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (side.recall(mid, seconds, 1) >= target)
            hi = mid;
        else
            lo = mid + 1;
    }
    (void)side.recall(lo, seconds);
    return {lo, kQueries / seconds};
}

template <typename Side>
void BM_HnswBuildAndQuery(benchmark::State& state) {
    // The vectors and the exact answers are made before either side's clock starts.
    (void)data();
    for (auto _ : state) {
        Side side;
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = process_cpu_seconds();
        side.build();
        state.counters["build_cpu_s"] = process_cpu_seconds() - c0;
        state.counters["build_s"] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (env_size("QVR_HNSW_BENCH_BUILD_ONLY", 0) != 0) continue;
        for (size_t ef : {40, 100}) {
            double seconds = 0;
            const double r = side.recall(ef, seconds);
            state.counters["recall@10_ef" + std::to_string(ef)] = r;
            state.counters["qps_ef" + std::to_string(ef)] = kQueries / seconds;
        }
        for (const auto& [target, name] : {std::pair{0.9, "r90"}, std::pair{0.95, "r95"}}) {
            const auto [ef, qps] = ef_for_recall(side, target);
            state.counters[std::string("ef_") + name] = static_cast<double>(ef);
            state.counters[std::string("qps_") + name] = qps;
        }
    }
}

BENCHMARK_TEMPLATE(BM_HnswBuildAndQuery, Ours)->Name("hnsw/ours")->Iterations(1)->UseRealTime();
BENCHMARK_TEMPLATE(BM_HnswBuildAndQuery, Peer)->Name("hnsw/hnswlib")->Iterations(1)->UseRealTime();

}  // namespace
