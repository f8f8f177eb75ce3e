// What one insertion into an HNSW index of N elements costs under each stored layer form:
// - records: the index as it is, writing the node count and the records of the elements the
//   insertion touched (one chunk per element record);
// - pieces: the same insertion, then each layer rewritten whole in 100,000-byte pieces, as a
//   form that rewrites the layer on every save would (once per layer the insertion changed:
//   a lower bound, since an insertion saves a layer once per linking step).
// Both read back as the same joined bytes. Each insertion commits (N grows by the iterations
// run, a small part of it); the pieces go under the keys of another index, so that the index
// measured keeps reading its own form. The counter gives the bytes of pieces per insertion.
//
// QVR_HNSW_LAYER_BENCH_N sizes the index (10000), QVR_HNSW_LAYER_BENCH_DIM its vectors (16).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>

#include "engine/idx/vector/hnsw/index.hpp"
#include "engine/key/index/structure.hpp"
#include "engine/kvs/transaction.hpp"
#include "store_fixture.hpp"

namespace {

using namespace engine::idx::vector;

constexpr size_t kPiece = 100000;

size_t env_size(const char* name, size_t fallback) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::strtoull(v, nullptr, 10) : fallback;
}

engine::sql::Value random_value(std::mt19937_64& rng, size_t dim) {
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<engine::sql::Value> items;
    for (size_t i = 0; i < dim; ++i)
        items.emplace_back(static_cast<double>(static_cast<float>(u(rng))));
    return engine::sql::Value(engine::sql::Array(std::move(items)));
}

void put_be(engine::revision::Buffer& out, uint64_t v, size_t width) {
    for (size_t i = width; i-- > 0;) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct Index {
    size_t n = env_size("QVR_HNSW_LAYER_BENCH_N", 10000);
    size_t dim = env_size("QVR_HNSW_LAYER_BENCH_DIM", 16);
    std::string dir = bench::fresh_dir("hnsw-layer-bench");
    std::unique_ptr<bench::Backend::Db> db = bench::Backend::open(dir);
    engine::key::index::IndexKeyBase ikb{"ns", "db", "t", "ix"};
    engine::key::index::IndexKeyBase shadow{"ns", "db", "t", "pieces"};
    std::shared_ptr<hnsw::HnswIndex> index;
    std::mt19937_64 rng{2026};

    Index() {
        engine::sql::HnswParams p;
        p.dimension = static_cast<uint16_t>(dim);
        p.m = 12;
        p.m0 = 24;
        p.ef_construction = 150;
        auto tx = engine::kvs::Transaction::make(db->transaction(true, false));
        index = hnsw::HnswIndex::open(*tx, ikb, p).value();
        for (size_t i = 0; i < n; ++i) {
            if (i > 0 && i % 500 == 0) {
                bench::must(tx->commit().has_value(), "commit");
                tx = engine::kvs::Transaction::make(db->transaction(true, false));
            }
            bench::must(index
                            ->index_document(*tx, engine::sql::Id::number(static_cast<int64_t>(i)),
                                             {random_value(rng, dim)})
                            .has_value(),
                        "index_document");
        }
        bench::must(tx->commit().has_value(), "commit");
    }
    ~Index() {
        index.reset();
        db.reset();
        std::filesystem::remove_all(dir);
    }

    // Each layer's stored form cut into pieces and written: the bytes written.
    size_t write_pieces(engine::kvs::Transaction& tx) {
        size_t bytes = 0;
        const auto layers = index->graph().layers();
        for (size_t level = 0; level < layers.size(); ++level) {
            engine::revision::Buffer image;
            put_be(image, layers[level].size(), 4);
            for (const auto& [id, neighbours] : layers[level]) {
                put_be(image, id, 8);
                put_be(image, neighbours.size(), 2);
                for (auto nb : neighbours) put_be(image, nb, 8);
            }
            for (size_t at = 0, chunk = 0; at < image.size(); at += kPiece, ++chunk) {
                const size_t len = std::min(kPiece, image.size() - at);
                engine::revision::Buffer piece(image.begin() + static_cast<long>(at),
                                               image.begin() + static_cast<long>(at + len));
                const auto k = engine::key::index::Hl::encode(shadow, static_cast<uint16_t>(level),
                                                              static_cast<uint32_t>(chunk));
                bench::must(tx.set(k.value(), piece).has_value(), "set");
                bytes += len;
            }
        }
        return bytes;
    }
};

Index& shared_index() {
    static Index ix;
    return ix;
}

template <bool kPieces>
void BM_HnswInsertion(benchmark::State& state) {
    Index& ix = shared_index();
    size_t pieces = 0;
    int64_t next = static_cast<int64_t>(ix.n);
    for (auto _ : state) {
        auto tx = engine::kvs::Transaction::make(ix.db->transaction(true, false));
        bench::must(ix.index
                        ->index_document(*tx, engine::sql::Id::number(next++),
                                         {random_value(ix.rng, ix.dim)})
                        .has_value(),
                    "index_document");
        if (kPieces) pieces += ix.write_pieces(*tx);
        bench::must(tx->commit().has_value(), "commit");
    }
    state.counters["elements"] = static_cast<double>(ix.n);
    if (kPieces)
        state.counters["piece_bytes_per_insert"] =
            static_cast<double>(pieces) / static_cast<double>(state.iterations());
}

BENCHMARK_TEMPLATE(BM_HnswInsertion, false)->Name("hnsw_layer/records")->UseRealTime();
BENCHMARK_TEMPLATE(BM_HnswInsertion, true)->Name("hnsw_layer/pieces")->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
