// Work that grows with its input under a statement's watch. SPLIT over arrays of growing length
// through the Datastore: its time grows with the length, one copy of the rest of the row per
// element (the complexity line should read N). The geometry relations of two rings of growing
// vertex counts, plain and counted on the watch of a statement that goes on: the pair shows what
// the counting costs. Wall time for SPLIT, whose work crosses to an engine thread.

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/store_fixture.hpp"
#include "engine/ds/datastore.hpp"
#include "engine/iam/session.hpp"
#include "engine/sql/ctx/context.hpp"
#include "engine/sql/ctx/watch.hpp"
#include "engine/sql/geometry/geometry.hpp"
#include "engine/sql/geometry/geometry_relations.hpp"

namespace {

using namespace engine;
using bench::must;

void BM_SplitOnAnArray(benchmark::State& state) {
    const std::string dir = bench::fresh_dir("clause-bench");
    {
        Result<ds::Datastore> opened = ds::Datastore::open("rocksdb://" + dir);
        must(opened.has_value(), "open");
        iam::Session session;
        session.ns = "b";
        session.db = "b";
        const std::string text = "RETURN array::len(SELECT * FROM [{ a: array::range(0, " +
                                 std::to_string(state.range(0)) +
                                 "), b: 'the rest of the row' }] SPLIT a)";
        for (auto _ : state) {
            auto r = opened->execute(text, session, std::nullopt);
            must(r.has_value() && r->size() == 1 && r->front().result.has_value(), "split");
            benchmark::DoNotOptimize(r);
        }
    }
    std::filesystem::remove_all(dir);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SplitOnAnArray)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 18)
    ->Complexity()
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A ring of `n` vertices on a circle of radius `r`.
sql::Polygon circle(int n, double r) {
    std::vector<sql::Coord> ring;
    ring.reserve(n + 1);
    for (int i = 0; i < n; ++i) {
        const double t = 2 * M_PI * i / n;
        ring.push_back({r * std::cos(t), r * std::sin(t)});
    }
    // Closed by the polygon.
    return sql::Polygon(sql::Line{std::move(ring)}, {});
}

// Two concentric rings: no edges meet, so every pair of edges is compared.
void relations(benchmark::State& state, bool watched) {
    const int n = static_cast<int>(state.range(0));
    const sql::Geometry inner(circle(n, 1)), outer(circle(n, 2));
    const sql::Context ctx;
    for (auto _ : state) {
        bool met = false;
        if (watched) {
            sql::Watch watch(ctx);
            met = sql::intersects(inner, outer, watch).value();
        } else {
            met = sql::intersects(inner, outer);
        }
        must(met, "intersects");
        benchmark::DoNotOptimize(met);
    }
}

void BM_PolygonsIntersect(benchmark::State& state) {
    relations(state, false);
}
void BM_PolygonsIntersectWatched(benchmark::State& state) {
    relations(state, true);
}
BENCHMARK(BM_PolygonsIntersect)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolygonsIntersectWatched)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
