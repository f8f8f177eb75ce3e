// Nearest neighbours for a record user whose vectors a field permission binds: the table is
// scanned and every record measured on her view as its index measures (the vector converted to
// the index's element type, the index's distance), by an M-tree's condition and by an HNSW
// index's. Beside them, the same scan by root under a condition that names its distance (the
// vector built-ins' measure on the raw numbers), and root served by each index.
//
// 2,000 records of 16 elements (fixed seed), F32 for both indexes, Euclidean; k 10. Wall time.

#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "bench/engine_store.hpp"
#include "engine/exe/stack.hpp"
#include "engine/iam/auth.hpp"
#include "engine/syn/parser/entry.hpp"

namespace {

using namespace engine;

constexpr int kRecords = 2000;
constexpr int kDimension = 16;

std::string drawn_vector(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(-1, 1);
    std::string out;
    for (int i = 0; i < kDimension; ++i) out += (out.empty() ? "" : ", ") + std::to_string(u(rng));
    return "[" + out + "]";
}

struct Fixture {
    bench::EngineStore store{"knn-reader"};
    iam::Session root;
    iam::Session reader;
    std::string query_vector;

    Fixture() {
        store.ds->with_auth_enabled(true);
        root = iam::Session::for_level(sql::Level{sql::Level::Root{}}, sql::Role::Owner);
        root.ns = "bench";
        root.db = "bench";
        reader.au = std::make_shared<const sql::Auth>(sql::Auth{iam::make_actor(
            "user:reader", {}, sql::Level{sql::Level::Record{"bench", "bench", "user:reader"}})});
        reader.ac = "rec";
        reader.rd = exe::run_on_big_stack([] { return syn::value("user:reader"); }).value();
        reader.ns = "bench";
        reader.db = "bench";
        const std::string dim = std::to_string(kDimension);
        run(root,
            "DEFINE TABLE t PERMISSIONS FULL;"
            "DEFINE FIELD v ON t PERMISSIONS FOR select WHERE true;"
            "DEFINE INDEX m ON t FIELDS v MTREE DIMENSION " +
                dim + " DIST EUCLIDEAN TYPE F32; DEFINE INDEX h ON t FIELDS v HNSW DIMENSION " +
                dim + " DIST EUCLIDEAN TYPE F32;");
        std::mt19937_64 rng(2027);
        for (int batch = 0; batch < kRecords; batch += 200) {
            std::string writes;
            for (int i = batch; i < batch + 200; ++i)
                writes += "CREATE t:" + std::to_string(i + 1) + " SET v = " + drawn_vector(rng) +
                          " RETURN NONE;";
            run(root, writes);
        }
        query_vector = drawn_vector(rng);
        // Each of them finds its ten.
        for (const char* op : {"<|10|>", "<|10,40|>", "<|10,EUCLIDEAN|>"})
            for (const iam::Session* who : {&root, &reader}) {
                const std::string text =
                    std::string("SELECT VALUE id FROM t WHERE v ") + op + " " + query_vector;
                auto r = store.ds->execute(text, *who, std::nullopt);
                bench::must(r.has_value() && r->size() == 1 && r->front().result.has_value() &&
                                r->front().result->array() != nullptr &&
                                r->front().result->array()->size() == 10,
                            text.c_str());
            }
    }

    void run(const iam::Session& who, const std::string& text) const {
        auto r = store.ds->execute(text, who, std::nullopt);
        bench::must(r.has_value(), text.c_str());
        for (const auto& resp : *r) bench::must(resp.result.has_value(), text.c_str());
    }
};

Fixture& fixture() {
    static Fixture* f = new Fixture();
    return *f;
}

void knn(benchmark::State& state, bool as_reader, const char* op) {
    Fixture& f = fixture();
    const std::string text = std::string("SELECT id FROM t WHERE v ") + op + " " + f.query_vector;
    for (auto _ : state) f.run(as_reader ? f.reader : f.root, text);
}

void KnnReader_MTreeMeasure(benchmark::State& state) {
    knn(state, true, "<|10|>");
}
void KnnReader_HnswMeasure(benchmark::State& state) {
    knn(state, true, "<|10,40|>");
}
void KnnRoot_NamedDistanceScan(benchmark::State& state) {
    knn(state, false, "<|10,EUCLIDEAN|>");
}
void KnnRoot_MTree(benchmark::State& state) {
    knn(state, false, "<|10|>");
}
void KnnRoot_Hnsw(benchmark::State& state) {
    knn(state, false, "<|10,40|>");
}

BENCHMARK(KnnReader_MTreeMeasure)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(KnnReader_HnswMeasure)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(KnnRoot_NamedDistanceScan)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(KnnRoot_MTree)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(KnnRoot_Hnsw)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
